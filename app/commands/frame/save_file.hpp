// Saving the finished bytes of an export or backup to the file the user chose.
//
// The bytes go to a temporary file in the target's folder, are flushed to disk and
// then renamed over the target, so a failure part-way never leaves the old file
// truncated: either the old content or the new one is there. The folder is flushed after
// the rename (part_file::flush_folder_of), and a flush that failed is the save's failure.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quembly_lib::commands {

// `target` is a local path or a "file" URL. The error is the text the page sees:
// "файл не открылся на запись: {}" or "файл не записался: {}".
std::expected<void, std::string> write_bytes_to_path(std::string_view target, std::span<const std::byte> bytes);

// True when `target` is written as a URL (a scheme and ":"; "file:///…" among them)
// rather than as a path: what write_bytes_to_path reads as a URL.
bool names_url(std::string_view target);

}  // namespace quembly_lib::commands
