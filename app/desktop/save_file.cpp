/*
 * Replaces a file's content in one step: the bytes go to a temporary file beside the target, which
 * is flushed and then renamed over it. Until the rename the old content stays untouched, and the
 * failure paths after the temporary file is created delete it. The target may be a plain path or a
 * file URL, which is turned into a path first.
 */
#include "save_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quembly_lib::commands {

namespace {

std::string open_failed(std::string_view why) { return fmt::format("файл не открылся на запись: {}", why); }
std::string write_failed(std::string_view why) { return fmt::format("файл не записался: {}", why); }
std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::expected<std::string, std::string> local_path(std::string_view target) {
  std::string text(target);
  if (!text.empty() && text[0] != '/') {
    if (char* scheme = g_uri_parse_scheme(text.c_str())) {
      const bool is_file = g_ascii_strcasecmp(scheme, "file") == 0;
      g_free(scheme);
      if (!is_file) return std::unexpected(std::string("cannot use a URL to load files on desktop and iOS"));
      GError* error = nullptr;
      char* host = nullptr;
      char* path = g_filename_from_uri(text.c_str(), &host, &error);
      // Only a path on this machine is a local path.
      const bool local = path && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0);
      std::string out = path ? path : "";
      g_free(path);
      g_free(host);
      g_clear_error(&error);
      if (!local) return std::unexpected(std::string("invalid file URL"));
      return out;
    }
  }
  return text;
}

}  // namespace

std::expected<void, std::string> write_bytes_to_path(std::string_view target, std::span<const std::byte> bytes) {
  auto path = local_path(target);
  if (!path) return std::unexpected(open_failed(path.error()));

  // An existing file keeps its mode, and one we may not write stays as it is.
  mode_t mode = 0666;
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(open_failed(os_text(EISDIR)));
    // The rename needs rights on the folder, not on the file, so without this check a read-only
    // file would be replaced.
    if (::access(path->c_str(), W_OK) != 0) return std::unexpected(open_failed(os_text(errno)));
    mode = st.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 a new
    // file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }

  const std::filesystem::path fs_path(*path);
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  std::string temp = (fs_path.parent_path() / ("." + fs_path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_failed(os_text(errno)));

  // The error number is passed by value, since close and unlink may overwrite errno before the
  // message is built.
  auto fail_write = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(write_failed(os_text(err)));
  };
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so each round continues from `done`. With no bytes
  // the loop is skipped and the target becomes an empty file.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_write(errno);
    if (n == 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(write_failed("failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  // mkostemp creates the file with mode 0600, hence the explicit mode. The data is flushed before
  // the rename so that the new name does not reach the disk ahead of its content.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail_write(errno);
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
  // The rename itself reaches the disk with the folder.
  if (int dir = ::open(fs_path.parent_path().empty() ? "." : fs_path.parent_path().c_str(), O_RDONLY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quembly_lib::commands
