#include "store/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace plavo_sync {

namespace {

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("file bytes: " + what + ": " + std::strerror(errno));
}

// Copy `id` from a name the folder holds; none for any other name.
bool parse_name(std::string_view name, std::int64_t& id) {
  if (name.size() != 16) return false;
  std::uint64_t value = 0;
  for (const char c : name) {
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint64_t>(c - 'a' + 10);
    else return false;
  }
  id = static_cast<std::int64_t>(value);
  return true;
}

bool flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

FileBytes::FileBytes(std::filesystem::path dir, bool durable) : dir_(std::filesystem::absolute(dir)), durable_(durable) {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) throw std::runtime_error("file bytes: cannot make " + dir_.string() + ": " + ec.message());
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw failure("cannot open " + dir_.string());
}

FileBytes::~FileBytes() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string FileBytes::name_of(std::int64_t id) {
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(static_cast<std::uint64_t>(id)));
  return name;
}

int FileBytes::open_spool() const {
  int fd = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, its name removed at once. keep()
  // then copies it, since a file whose last name went cannot be named again.
  std::string tmpl = (dir_ / ".spool-XXXXXX").string();
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

void FileBytes::keep(int spool_fd, std::int64_t size, std::int64_t id) const {
  const std::string name = name_of(id);
  // The bytes reach the disk before any name does, so a name never stands for bytes a
  // power cut took.
  if (durable_ && !flush(spool_fd)) throw failure("cannot flush a spool");
  // Naming an unnamed file needs its path through /proc: AT_EMPTY_PATH would need a
  // privilege the server does not have.
  const std::string proc = "/proc/self/fd/" + std::to_string(spool_fd);
  struct stat st {};
  const bool whole = ::fstat(spool_fd, &st) == 0 && st.st_size == size;
  if (whole && ::linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (durable_) flush_folder();
    return;
  }
  copy_into(spool_fd, size, name);
}

void FileBytes::copy_into(int spool_fd, std::int64_t size, const std::string& name) const {
  std::string tmpl = (dir_ / ".copy-XXXXXX").string();
  const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (out < 0) throw failure("cannot make a copy in " + dir_.string());
  const auto give_up = [&](const char* what) {
    const std::runtime_error error = failure(what);
    ::close(out);
    ::unlink(tmpl.c_str());
    throw error;
  };
  std::vector<char> buffer(256 * 1024);
  for (std::int64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(buffer.size())));
    const ssize_t n = ::pread(spool_fd, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the spool holds less than it was said to
      give_up("cannot read a spool");
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) give_up("cannot write a copy");
      done += w;
    }
    at += n;
  }
  if (durable_ && !flush(out)) give_up("cannot flush a copy");
  // A link, not a rename, so that a name already taken is refused rather than replaced.
  if (::link(tmpl.c_str(), (dir_ / name).c_str()) != 0) give_up("cannot name a copy");
  ::close(out);
  ::unlink(tmpl.c_str());
  if (durable_) flush_folder();
}

void FileBytes::flush_folder() const {
  if (!flush(dir_fd_)) throw failure("cannot flush " + dir_.string());
}

int FileBytes::open(std::int64_t id) const {
  return ::openat(dir_fd_, name_of(id).c_str(), O_RDONLY | O_CLOEXEC);
}

void FileBytes::remove(std::int64_t id) const {
  // Not flushed: a removal a power cut undoes leaves a copy no row names, which the next
  // start clears.
  ::unlinkat(dir_fd_, name_of(id).c_str(), 0);
}

std::int64_t FileBytes::remove_all_but(const std::set<std::int64_t>& named) const {
  std::int64_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    std::error_code ignored;  // one that cannot go is tried again at the next start
    if (!entry.is_regular_file(ignored)) continue;
    std::int64_t id = 0;
    if (parse_name(entry.path().filename().string(), id) && named.contains(id)) continue;
    if (std::filesystem::remove(entry.path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace plavo_sync
