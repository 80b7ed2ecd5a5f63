// The picture on the system clipboard, read and written with GTK for the pages: the web
// view gives a page's paste no clipboard picture and takes none from a page's copy, so the
// sketch editor asks the program for both.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "windows/windows.hpp"

namespace quembly_lib::clipboard {

// The clipboard types taken as they are, most wanted first; any other picture type the
// toolkit can read is taken as a PNG of its pixels.
inline constexpr std::string_view kPictureTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp"};

// "data:{mime};base64,…" of `bytes` when their first bytes are those of a `mime` picture
// (one of kPictureTypes); none otherwise, so a clipboard owner that names one type and
// hands another is not believed.
std::optional<std::string> picture_data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

// Reads the clipboard on the window thread and waits for it there: the picture as a data
// URL, or none when the clipboard holds no picture. Blocks the calling thread, so the
// core's connection lock must not be held across it.
std::optional<std::string> read_picture(windows::Windows& windows);

// The bytes of a "data:image/png;base64,…" URL whose bytes are a PNG; otherwise the text
// the user sees.
std::expected<std::vector<std::uint8_t>, std::string> png_of_data_url(std::string_view url);

// Makes the program the clipboard's owner with the PNG of `url`, offered as "image/png"
// byte for byte, on the window thread, and waits for that. The program answers pastes
// until another owner takes the clipboard; a clipboard manager may keep a copy after the
// program ends. The error is the text the user sees.
std::expected<void, std::string> write_picture(windows::Windows& windows, std::string_view url);

}  // namespace quembly_lib::clipboard
