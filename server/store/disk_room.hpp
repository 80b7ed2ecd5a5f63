// The room the server keeps on the file system of its data folder, whatever else writes
// there, beside the free pages the database keeps (Store::keep_pages_in_reserve), which a
// program that goes on writing cannot take. Two things keep it:
// - A reserve of its own: a file beside the database, `reserve_bytes` long, whose blocks
//   the server holds while the disk has room. When a write finds the disk all but full
//   (another program took the rest), the reserve gives back a piece before that write, so
//   that what frees space and what signs in (deletions, logins, refreshes, logouts) finds
//   room that nobody else could take from it while it was held. It is made whole again as
//   soon as the disk has room for it above the floor.
// - Promises: new bytes (a push that adds, an announcement, an upload's spool, a new
//   account) are promised before they are written, and a promise is refused
//   insufficient_storage when, with every promise still being written counted, it would
//   leave less than `floor_bytes` free, or the reserve short of what it holds. Below
//   `share_bytes` free, new bytes are refused first to whoever holds the most (the caller
//   tells, see promise()), so that a network filling the disk does not leave others
//   without room.
// Safe from any thread; a Promise may outlive the Store whose DiskRoom gave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace plavo_sync {

class DiskRoom : public std::enable_shared_from_this<DiskRoom> {
 public:
  // `dir` is a folder on the file system measured; `reserve_file` the reserve's path there.
  DiskRoom(std::filesystem::path dir, std::filesystem::path reserve_file, std::int64_t floor_bytes,
           std::int64_t share_bytes, std::int64_t reserve_bytes);
  ~DiskRoom();
  DiskRoom(const DiskRoom&) = delete;
  DiskRoom& operator=(const DiskRoom&) = delete;

  // Bytes promised and not yet written, given back as they are written (written()) and the
  // rest when the promise goes.
  class Promise {
   public:
    Promise() = default;
    Promise(Promise&& other) noexcept;
    Promise& operator=(Promise&& other) noexcept;
    ~Promise();
    // `n` of its bytes are on the disk now: the file system counts them itself.
    void written(std::int64_t n);

   private:
    friend class DiskRoom;
    Promise(std::shared_ptr<DiskRoom> room, std::int64_t bytes) : room_(std::move(room)), bytes_(bytes) {}
    void give_back();
    std::shared_ptr<DiskRoom> room_;
    std::int64_t bytes_ = 0;
  };

  // Promises `more` new bytes, or refuses them insufficient_storage: when they would leave
  // less than the floor free, promises and the reserve's missing part counted as taken; or
  // less than the share watermark and `holds_the_most` (asked only then) says the caller
  // holds the most. Makes the reserve whole first when the disk has room for it.
  Promise promise(std::int64_t more, const std::function<bool()>& holds_the_most = {});

  // Before any write: when the disk has less than a write of sessions or deletions can
  // need, gives back a piece of the reserve for it.
  void make_room_for_write();

  // Makes the reserve whole when the disk has room for it above the floor.
  void restore_reserve();

  // The free bytes of the file system now; none when it cannot be measured.
  std::optional<std::int64_t> free_bytes() const;
  // What the reserve holds now.
  std::int64_t reserve_held() const;

 private:
  // With mutex_ held.
  void restore_locked(std::int64_t free);

  const std::filesystem::path dir_, reserve_file_;
  const std::int64_t floor_bytes_, share_bytes_, reserve_bytes_;
  // Taken for a moment around a measure and what it decides; nothing else is waited for
  // under it but the reserve file's own calls.
  mutable std::mutex mutex_;
  std::int64_t promised_ = 0;
  std::int64_t reserve_held_ = 0;
  int reserve_fd_ = -1;
};

}  // namespace plavo_sync
