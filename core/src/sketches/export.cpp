// Exported pictures: the PNG or SVG the page rendered, checked, given a file name the
// file system takes, and written where the user chose.
//
// The user's folder is not ours (storage/part_file.hpp): a file appears whole or not at
// all, and a new name is claimed by a rename that fails on anything already there rather
// than by a test before the write.
#include "sketches/sketches.hpp"
#include "sketches/internal.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "storage/part_file.hpp"
#include "text/base64.hpp"
#include "text/text.hpp"

namespace vindrel_core::sketches {

namespace {

namespace fs = std::filesystem;

constexpr DataUrlTexts kExportTexts{"файл должен прийти строкой data:", "файл должен быть в base64"};

std::string open_failed(int err) { return fmt::format("файл не открылся на запись: {} (os error {})", std::strerror(err), err); }
std::string write_failed(int err) { return fmt::format("файл не записался: {} (os error {})", std::strerror(err), err); }

// Decodes the next scalar value of UTF-8 text; an ill-formed byte reads as itself
// (kept, one byte long) so that nothing of the name is lost.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = c & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<ExportPicture> decode_export_url(std::string_view url) {
  VC_TRY_ASSIGN(DataUrlParts parts, split_data_url(url, kExportTexts));
  std::string_view extension;
  if (parts.mime == "image/png") {
    extension = "png";
  } else if (parts.mime == "image/svg+xml") {
    extension = "svg";
  } else {
    return fail_invalid(fmt::format("такой экспорт не поддерживается: {}", parts.mime));
  }
  if (parts.payload.size() > kMaxExportBase64) return fail_invalid("файл больше 64 МБ");
  auto bytes = text::base64_decode(parts.payload);
  if (!bytes) return fail_invalid("файл не декодируется");
  if (bytes->empty()) return fail_invalid("пустой файл");
  return ExportPicture{extension, std::move(*bytes)};
}

std::string safe_file_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto [cp, len] = next_char(name, i);
    if (cp < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(cp)) && cp != 0) {
      replaced.push_back('-');
    } else if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      replaced.push_back(' ');
    } else {
      replaced.append(name.substr(i, len));
    }
    i += len;
  }
  // Repeated until nothing changes, so that dots and spaces in turn (". . .") leave
  // nothing rather than a lone dot.
  std::string_view s = replaced;
  for (std::string_view before; before.size() != s.size();) {
    before = s;
    s = text::trim(trim_dots(text::trim(s)));
  }
  s = text::first_chars(s, kMaxExportNameChars);
  if (s.empty()) return std::string(kDefaultName);
  return std::string(s);
}

std::expected<void, std::string> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto failed = part_file::replace_through_part(target, bytes);
  if (!failed) return {};
  if (failed->step == part_file::ReplaceFailure::Step::Open) return std::unexpected(open_failed(failed->error));
  return std::unexpected(write_failed(failed->error));
}

std::expected<fs::path, std::string> write_new_file(const fs::path& folder, std::string_view stem,
                                                    std::string_view extension, std::span<const std::uint8_t> bytes) {
  fs::path candidate = folder / fmt::format("{}.{}", stem, extension);
  part_file::PartFile part = part_file::write_part(candidate, bytes);
  if (part.error != 0) return std::unexpected(write_failed(part.error > 0 ? part.error : -part.error));
  for (std::uint64_t counter = 2;; ++counter) {
    const int err = part_file::rename_no_replace(part.path, candidate);
    if (err == 0) {
      // The new name reaches the disk only with its folder.
      if (const int flush_err = part_file::flush_folder_of(candidate); flush_err != 0) {
        return std::unexpected(write_failed(flush_err));
      }
      return candidate;
    }
    if (err != EEXIST) {
      ::unlink(part.path.c_str());
      return std::unexpected(write_failed(err));
    }
    candidate = folder / fmt::format("{} ({}).{}", stem, counter, extension);
  }
}

}  // namespace vindrel_core::sketches
