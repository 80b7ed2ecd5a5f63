// The stored copies of files' bytes: a file each, in a folder of their own beside the
// database, named by the copy's stored_id. They live outside the database so that storing
// 25 MiB takes the writer only for the row that names the copy, not for the bytes: an upload
// is spooled to a file of no name in this folder, and keeping it gives that file its name.
//
// The database's row is what makes a copy part of the store. So a copy is written and
// flushed before its row names it, and removed only after the row that named it is
// committed gone; a crash between the two leaves a copy that no row names, which
// remove_all_but() clears at the next start.
//
// Every member is safe from any thread: each works on the folder's entries alone, and
// names are never reused (stored ids are random).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace plavo_sync {

class FileBytes {
 public:
  // Makes the folder when missing; throws std::runtime_error when it cannot. `durable`:
  // keep() returns only once the copy and its name are flushed to disk.
  FileBytes(std::filesystem::path dir, bool durable);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // A spool for an upload's body, read and written by its descriptor: a file of no name in
  // the folder, which goes with its descriptor, also when the process dies. -1 with errno
  // when none can be made.
  int open_spool() const;
  // Makes the first `size` bytes of the spool copy `id`: its name given to the spool
  // where the file system allows it, else copied into a file of that name. Throws
  // std::runtime_error when the bytes cannot be kept (a full disk).
  void keep(int spool_fd, std::int64_t size, std::int64_t id) const;
  // Copy `id` opened for reading, or -1 when there is none.
  int open(std::int64_t id) const;
  // Removes copy `id`, if there is one.
  void remove(std::int64_t id) const;
  // Removes every file of the folder but the copies in `named`: copies a crash left
  // before a row named them or after their row went, and spools it left mid-copy.
  // Gives how many went.
  std::int64_t remove_all_but(const std::set<std::int64_t>& named) const;

  // The file name of copy `id` in the folder.
  static std::string name_of(std::int64_t id);

 private:
  // Copies the spool's bytes into a file of the folder named `name`, through a name of
  // its own until they are all in and flushed, so that no copy is ever seen half written.
  void copy_into(int spool_fd, std::int64_t size, const std::string& name) const;
  void flush_folder() const;

  std::filesystem::path dir_;
  int dir_fd_ = -1;
  bool durable_ = true;
};

}  // namespace plavo_sync
