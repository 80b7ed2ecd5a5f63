#include "store/disk_room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "store/refusal.hpp"

namespace plavo_sync {
namespace {

// Below this much free, a write may not find room for what it adds to the database's log
// and file: a login adds a few pages, a push of deletions a few dozen, far less than this.
constexpr std::int64_t kRoomForAWrite = std::int64_t{1} << 20;
// What the reserve gives back at a time: room for that write and the ones after it, while
// the rest stays held for later ones.
constexpr std::int64_t kPieceGivenBack = std::int64_t{1} << 20;

}  // namespace

DiskRoom::DiskRoom(std::filesystem::path dir, std::filesystem::path reserve_file, std::int64_t floor_bytes,
                   std::int64_t share_bytes, std::int64_t reserve_bytes)
    : dir_(std::move(dir)), reserve_file_(std::move(reserve_file)), floor_bytes_(floor_bytes),
      share_bytes_(share_bytes), reserve_bytes_(reserve_bytes) {
  reserve_fd_ = ::open(reserve_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (reserve_fd_ < 0) {
    throw std::runtime_error("cannot open the disk reserve " + reserve_file_.string() + ": " + std::strerror(errno));
  }
  // What an earlier run left of it is held still: its blocks are there.
  struct stat st {};
  if (::fstat(reserve_fd_, &st) == 0) reserve_held_ = std::min<std::int64_t>(st.st_size, reserve_bytes_);
  std::lock_guard lock(mutex_);
  if (const auto free = free_bytes()) restore_locked(*free);
}

DiskRoom::~DiskRoom() {
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

std::optional<std::int64_t> DiskRoom::free_bytes() const {
  struct statvfs fs {};
  if (::statvfs(dir_.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

std::int64_t DiskRoom::reserve_held() const {
  std::lock_guard lock(mutex_);
  return reserve_held_;
}

void DiskRoom::restore_locked(std::int64_t free) {
  const std::int64_t missing = reserve_bytes_ - reserve_held_;
  if (missing <= 0 || free - missing < floor_bytes_) return;
  // The blocks themselves, not a sparse length: a file system that cannot allocate them
  // ahead gets them written by posix_fallocate.
  if (::posix_fallocate(reserve_fd_, 0, reserve_bytes_) == 0) {
    reserve_held_ = reserve_bytes_;
  } else if (::ftruncate(reserve_fd_, reserve_held_) != 0) {
    // Left longer than held, it holds more than counted, which refuses nothing wrongly.
  }
}

void DiskRoom::restore_reserve() {
  std::lock_guard lock(mutex_);
  if (const auto free = free_bytes()) restore_locked(*free);
}

void DiskRoom::make_room_for_write() {
  std::lock_guard lock(mutex_);
  const auto free = free_bytes();
  if (!free || *free >= kRoomForAWrite || reserve_held_ == 0) return;
  const std::int64_t keep = std::max<std::int64_t>(0, reserve_held_ - kPieceGivenBack);
  if (::ftruncate(reserve_fd_, keep) == 0) reserve_held_ = keep;
}

DiskRoom::Promise DiskRoom::promise(std::int64_t more, const std::function<bool()>& holds_the_most) {
  const auto room_left = [&](std::int64_t free) { return free - promised_ - (reserve_bytes_ - reserve_held_) - more; };
  bool below_share = false;
  {
    std::lock_guard lock(mutex_);
    const auto free = free_bytes();
    // Unknown free space refuses nothing: a write that finds the disk full is refused then.
    if (!free) return Promise(shared_from_this(), 0);
    restore_locked(*free);
    const std::int64_t left = room_left(*free);
    if (left < floor_bytes_) throw Refused(Refusal::insufficient_storage);
    below_share = left < share_bytes_;
  }
  // Asked without the lock: it reads the database, and no write should wait for that.
  if (below_share && holds_the_most && holds_the_most()) throw Refused(Refusal::insufficient_storage);
  std::lock_guard lock(mutex_);
  // Counted again with what was promised meanwhile, so that two promises at once cannot
  // each find the room that only one of them has.
  if (const auto free = free_bytes(); free && room_left(*free) < floor_bytes_) {
    throw Refused(Refusal::insufficient_storage);
  }
  promised_ += more;
  return Promise(shared_from_this(), more);
}

DiskRoom::Promise::Promise(Promise&& other) noexcept
    : room_(std::move(other.room_)), bytes_(std::exchange(other.bytes_, 0)) {}

DiskRoom::Promise& DiskRoom::Promise::operator=(Promise&& other) noexcept {
  if (this != &other) {
    give_back();
    room_ = std::move(other.room_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

DiskRoom::Promise::~Promise() { give_back(); }

void DiskRoom::Promise::written(std::int64_t n) {
  if (!room_) return;
  n = std::min(n, bytes_);
  std::lock_guard lock(room_->mutex_);
  room_->promised_ -= n;
  bytes_ -= n;
}

void DiskRoom::Promise::give_back() {
  if (!room_ || bytes_ == 0) return;
  std::lock_guard lock(room_->mutex_);
  room_->promised_ -= bytes_;
  bytes_ = 0;
}

}  // namespace plavo_sync
