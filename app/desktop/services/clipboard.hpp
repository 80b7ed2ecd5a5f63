// The picture on the system clipboard, read with GTK for the pages: the web view gives a
// page's paste no clipboard picture, so the sketch editor asks the program for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace quembly_lib::clipboard
