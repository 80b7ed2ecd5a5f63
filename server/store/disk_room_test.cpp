// The room kept on a disk of its own (a small tmpfs): promises counted together, the
// reserve's blocks held, given back a piece at a time when the disk is all but full, and
// made whole once there is room again.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/disk_room.hpp"
#include "store/refusal.hpp"
#include "testing/harness.hpp"

namespace plavo_sync::testing {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A tmpfs of `bytes` at `at`, unmounted when it goes.
class Tmpfs {
 public:
  Tmpfs(std::filesystem::path at, std::int64_t bytes) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

bool refused(const std::function<void()>& f) {
  try {
    f();
  } catch (const Refused& r) {
    EXPECT_EQ(r.refusal, Refusal::insufficient_storage);
    return true;
  }
  return false;
}

// Writes `bytes` into a file of its own at `path`; false when the disk refused them.
bool write_file(const std::filesystem::path& path, std::int64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const std::string chunk(static_cast<std::size_t>(kMiB), 'x');
  bool ok = true;
  for (std::int64_t left = bytes; ok && left > 0; left -= kMiB) {
    const auto n = static_cast<std::size_t>(std::min(left, kMiB));
    ok = ::write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
  }
  ::close(fd);
  return ok;
}

TEST(DiskRoom, PromisesCountTogetherUntilTheirBytesAreWrittenOrGiveBack) {
  TempDir dir;
  Tmpfs disk(dir.path() / "disk", 64 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  // The floor 16 MiB below what is free, the reserve empty: about 16 MiB to promise.
  const auto room = std::make_shared<DiskRoom>(dir.path() / "disk", dir.path() / "disk" / "reserve", 48 * kMiB, 0, 0);
  std::optional<DiskRoom::Promise> first = room->promise(10 * kMiB);
  EXPECT_TRUE(refused([&] { room->promise(10 * kMiB); })) << "two promises together passed the floor";
  // Written, the first's bytes are counted by the file system itself, not twice.
  ASSERT_TRUE(write_file(dir.path() / "disk" / "first", 4 * kMiB));
  first->written(4 * kMiB);
  // 60 MiB free, 6 of them promised still: 6 MiB more fit above the floor, 7 do not.
  EXPECT_FALSE(refused([&] { room->promise(5 * kMiB); })) << "the bytes written were counted twice";
  EXPECT_TRUE(refused([&] { room->promise(7 * kMiB); })) << "what the first has still to write was not counted";
  first.reset();
  EXPECT_FALSE(refused([&] { room->promise(10 * kMiB); })) << "a promise that went still held its room";
}

TEST(DiskRoom, TheReserveIsHeldGivenBackWhenTheDiskIsFullAndMadeAgain) {
  TempDir dir;
  Tmpfs disk(dir.path() / "disk", 64 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  const auto at = dir.path() / "disk";
  const auto room = std::make_shared<DiskRoom>(at, at / "reserve", 16 * kMiB, 0, 8 * kMiB);
  EXPECT_EQ(room->reserve_held(), 8 * kMiB);
  EXPECT_EQ(std::filesystem::file_size(at / "reserve"), static_cast<std::uintmax_t>(8 * kMiB));
  // Another program takes every byte left.
  EXPECT_FALSE(write_file(at / "filler", 64 * kMiB));
  ASSERT_LT(*room->free_bytes(), kMiB);
  EXPECT_TRUE(refused([&] { room->promise(1); })) << "new bytes took the reserve";
  room->make_room_for_write();
  EXPECT_EQ(room->reserve_held(), 7 * kMiB);
  EXPECT_GE(*room->free_bytes(), kMiB) << "the piece given back is not free";
  room->make_room_for_write();  // room enough for a write now: nothing more given back
  EXPECT_EQ(room->reserve_held(), 7 * kMiB);
  // The other program gives back all but what leaves half a MiB above the floor: the
  // piece the reserve lacks still counts as taken, for new bytes and for its remaking.
  const auto filler = static_cast<std::int64_t>(std::filesystem::file_size(at / "filler"));
  const std::int64_t given_back = 16 * kMiB + kMiB / 2 - *room->free_bytes();
  std::filesystem::resize_file(at / "filler", static_cast<std::uintmax_t>(filler - given_back));
  EXPECT_TRUE(refused([&] { room->promise(kMiB / 4); })) << "new bytes took the room the reserve lacks";
  room->restore_reserve();
  EXPECT_EQ(room->reserve_held(), 7 * kMiB) << "remade below the floor";
  std::filesystem::remove(at / "filler");
  room->restore_reserve();
  EXPECT_EQ(room->reserve_held(), 8 * kMiB);
  EXPECT_GE(std::filesystem::file_size(at / "reserve"), static_cast<std::uintmax_t>(8 * kMiB));
  // What a new start finds of it is held still.
  const auto again = std::make_shared<DiskRoom>(at, at / "reserve", 16 * kMiB, 0, 8 * kMiB);
  EXPECT_EQ(again->reserve_held(), 8 * kMiB);
}

}  // namespace
}  // namespace plavo_sync::testing
