#include "storage/part_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "storage/db.hpp"

namespace vindrel_core::part_file {

namespace fs = std::filesystem;

namespace {

fs::path part_path(const fs::path& target) {
  const std::string name = target.filename().string();
  const std::string id = db::new_id();
  std::string part = fmt::format("{}.{}.part", name, id);
  // A long Cyrillic name already takes 240 bytes.
  if (part.size() > 255) part = fmt::format(".{}.part", id);
  return target.parent_path() / part;
}

}  // namespace

PartFile write_part(const fs::path& target, std::span<const std::uint8_t> bytes) {
  PartFile part{part_path(target)};
  const int fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    part.error = errno;
    return part;
  }
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(part.path.c_str());
    part.error = -err;  // negative: the file opened, the write failed
  }
  return part;
}

int flush_folder_of(const fs::path& file) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // A folder we may write but not read cannot be opened for its flush; the save is there,
  // and a refusal would tell the user otherwise.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const int err = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  // A file system that cannot flush folders at all keeps a rename as it keeps any.
  return err == EINVAL ? 0 : err;
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::optional<ReplaceFailure> replace_through_part(const fs::path& target, std::span<const std::uint8_t> bytes) {
  using Step = ReplaceFailure::Step;
  // A folder cannot be replaced by a file; say so before writing anything beside it.
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return ReplaceFailure{Step::Open, target, EISDIR};
  PartFile part = write_part(target, bytes);
  if (part.error > 0) return ReplaceFailure{Step::Open, part.path, part.error};
  if (part.error < 0) return ReplaceFailure{Step::Write, part.path, -part.error};
  // A replaced file keeps its permissions, as the other saves keep them.
  if (exists && S_ISREG(st.st_mode)) ::chmod(part.path.c_str(), st.st_mode & 07777);
  // rename() replaces the name itself: a link there is replaced, its target untouched.
  if (::rename(part.path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.path.c_str());
    return ReplaceFailure{Step::Rename, target, err};
  }
  // The rename reaches the disk only with its folder: a folder that was not flushed may
  // come back from a power cut with the old file, or none.
  if (const int err = flush_folder_of(target); err != 0) return ReplaceFailure{Step::FlushFolder, target, err};
  return std::nullopt;
}

}  // namespace vindrel_core::part_file
