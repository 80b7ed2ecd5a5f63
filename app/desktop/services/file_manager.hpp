// Opening a folder in the desktop's file manager (xdg-open). The process is started and
// left to run; a background thread reaps it, so it never lingers as a zombie.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quembly_lib::file_manager {

// The error is the text the user sees: "не удалось открыть папку: {system text}".
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace quembly_lib::file_manager
