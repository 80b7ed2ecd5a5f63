/*
 * Replaces a target file with the given bytes by way of a temporary file beside it.
 * write_bytes_to_path has local_path turn the target into a plain path, settles the mode, then
 * writes, flushes, renames and flushes the folder, in that order. Failures up to the creation of
 * the temporary file are worded by open_failed, later ones by write_failed. From that creation
 * until the rename succeeds, each error path removes the temporary file.
 */
#include "frame/save_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "storage/part_file.hpp"

namespace quembly_lib::commands {

namespace {

std::string open_failed(std::string_view why) { return fmt::format("файл не открылся на запись: {}", why); }
std::string write_failed(std::string_view why) { return fmt::format("файл не записался: {}", why); }
std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The URL scheme of RFC 3986 (a letter, then letters, digits, "+", "-", "."), or none.
std::optional<std::string_view> scheme_of(std::string_view text) {
  if (text.empty() || !ascii_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// Percent-decoding of a URL part; none for a broken escape, an escaped NUL or an
// escaped "/" (which would name another path than the one written).
std::optional<std::string> unescape(std::string_view part) {
  auto hex = [](char c) -> int {
    if (ascii_digit(c)) return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out.push_back(part[i]);
      continue;
    }
    // An escape needs two characters after the "%": in "a%4" i is 1 and 1 + 2 reaches the size 3,
    // so it is refused. "%20" passes and gives 2 * 16 + 0 = 32, a space.
    if (i + 2 >= part.size()) return std::nullopt;
    int high = hex(part[i + 1]), low = hex(part[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char c = static_cast<char>(high * 16 + low);
    if (c == '\0' || c == '/') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

// A "file" URL names a path on this machine: "file:/path", "file:///path" or
// "file://localhost/path".
std::expected<std::string, std::string> local_path(std::string_view target) {
  if (!names_url(target)) return std::string(target);
  auto scheme = scheme_of(target);
  // names_url has just found a scheme, so the optional holds a value here.
  if (!iequals(*scheme, "file")) return std::unexpected(std::string("cannot use a URL to load files on desktop and iOS"));
  std::string_view rest = target.substr(scheme->size() + 1);
  if (!rest.starts_with('/')) return std::unexpected(std::string("invalid file URL"));
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // The host runs up to the next slash: "///a" has become "/a" and leaves the host empty,
    // "//localhost/a" leaves "localhost". The slash stays in rest as the start of the path.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::unexpected(std::string("invalid file URL"));
    auto decoded = unescape(rest.substr(0, slash));
    if (!decoded) return std::unexpected(std::string("invalid file URL"));
    host = std::move(*decoded);
    rest.remove_prefix(slash);
  }
  if (!host.empty() && !iequals(host, "localhost")) return std::unexpected(std::string("invalid file URL"));
  auto path = unescape(rest);
  if (!path) return std::unexpected(std::string("invalid file URL"));
  return std::move(*path);
}

}  // namespace

bool names_url(std::string_view target) { return !target.starts_with('/') && scheme_of(target).has_value(); }

std::expected<void, std::string> write_bytes_to_path(std::string_view target, std::span<const std::byte> bytes) {
  auto path = local_path(target);
  if (!path) return std::unexpected(open_failed(path.error()));

  // An existing file keeps its mode, and one we may not write stays as it is.
  mode_t mode = 0666;
  struct stat st {};
  // A stat that fails for whatever reason is treated as a new file; if the folder is missing,
  // mkostemp below fails and reports it.
  if (::stat(path->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(open_failed(os_text(EISDIR)));
    // rename asks for write permission on the folder, not on the file, so without this check a
    // read-only file would be replaced.
    if (::access(path->c_str(), W_OK) != 0) return std::unexpected(open_failed(os_text(errno)));
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // An umask of 022 turns 0666 into 0644, the mode an ordinarily created file would get.
    mode &= ~mask;
  }

  const std::filesystem::path fs_path(*path);
  // rename cannot cross file systems, so the temporary file must share the target's folder:
  // "/d/out.csv" gives "/d/.out.csv.XXXXXX", whose X's mkostemp overwrites in place.
  std::string temp = (fs_path.parent_path() / ("." + fs_path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_failed(os_text(errno)));

  // The error number is passed in by value because close and unlink may change errno.
  auto fail_write = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(os_text(err)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_write(errno);
    if (n == 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(write_failed("failed to write whole buffer"));
    }
    // write may take fewer bytes than asked, so the next round goes on from here.
    done += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600, hence the fchmod. The fsync must come before the
  // rename, or a crash could leave the target's name on content that never reached the disk.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail_write(errno);
  // fail_write is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(os_text(err)));
  }
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(os_text(err)));
  }
  // The rename reaches the disk only with its folder: a folder that was not flushed may
  // come back from a power cut with the old file, or none.
  if (const int err = vindrel_core::part_file::flush_folder_of(fs_path); err != 0) {
    // The new content already stands under the target's name at this point; the error does not
    // bring the old file back.
    return std::unexpected(write_failed(os_text(err)));
  }
  return {};
}

}  // namespace quembly_lib::commands
