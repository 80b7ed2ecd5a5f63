// A replace through a part file whose folder flush fails as a failing disk or a file
// system without folder flushes makes it fail. Such a failure cannot be had on demand
// from a real disk, so this program's own fsync answers for folders with the errno a case
// sets and hands every other flush to the system's.
#include "storage/part_file.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "storage/storage_testing.hpp"

namespace {

// Set and read by the test thread only; part_file flushes on the caller's thread.
struct FolderFlushes {
  int fail_with = 0;  // the errno a folder's fsync answers, 0 to let the system's answer
  int count = 0;
  struct stat last {};  // the folder flushed last
};
FolderFlushes g_folder_flushes;

}  // namespace

// The static library's call resolves to the executable's own definition before libc's.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_folder_flushes.count;
    g_folder_flushes.last = st;
    if (g_folder_flushes.fail_with != 0) {
      errno = g_folder_flushes.fail_with;
      return -1;
    }
  }
  return real(fd);
}

namespace vindrel_core::part_file {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;

TEST(ReplaceThroughPart, AFailedFolderFlushIsTheWritesFailureUnlessFoldersCannotBeFlushed) {
  struct Case {
    const char* what;
    int folder_errno;
    std::optional<int> reported;  // the FlushFolder failure's errno, none for success
  };
  const Case cases[] = {
      {"flushed", 0, std::nullopt},
      {"the disk fails", EIO, EIO},
      {"the disk is full", ENOSPC, ENOSPC},
      {"folders cannot be flushed", EINVAL, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "копия.plavo";
    std::ofstream(target) << "старая";
    g_folder_flushes = FolderFlushes{c.folder_errno};

    const auto failed = replace_through_part(target, bytes_of("новая"));
    g_folder_flushes.fail_with = 0;

    // The folder flushed is the target's, once, after the rename.
    struct stat folder {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    EXPECT_EQ(g_folder_flushes.count, 1) << c.what;
    EXPECT_EQ(g_folder_flushes.last.st_ino, folder.st_ino) << c.what;
    EXPECT_EQ(g_folder_flushes.last.st_dev, folder.st_dev) << c.what;
    EXPECT_EQ(failed.has_value(), c.reported.has_value()) << c.what;
    if (failed && c.reported) {
      EXPECT_EQ(failed->step, ReplaceFailure::Step::FlushFolder) << c.what;
      EXPECT_EQ(failed->path, target) << c.what;
      EXPECT_EQ(failed->error, *c.reported) << c.what << ": " << std::strerror(failed->error);
    }
    // The rename happened either way: the new content, and no part file left beside it.
    EXPECT_EQ(testing::read_bytes(target), "новая") << c.what;
    EXPECT_TRUE(testing::files_matching(dir.path(), ".part").empty()) << c.what;
  }
}

}  // namespace
}  // namespace vindrel_core::part_file
