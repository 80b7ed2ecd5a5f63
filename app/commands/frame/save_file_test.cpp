/*
 * Runs write_bytes_to_path against real files and checks both the returned text and what is left
 * on disk. Each test gets a folder of its own from the SaveFile fixture, so counting its entries
 * shows whether a temporary file stayed behind. Failures are provoked through the system itself: a
 * missing folder, a read-only file, a file-size limit.
 */
#include "frame/save_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;

std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process id and the test's name make the folder unique, so tests running in parallel
// processes do not see each other's files.
struct SaveFile : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("plavo-save-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override {
    // Owner rights are added back first, since remove_all cannot empty a folder it may not write
    // to.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir);
  }
  // Counts hidden names too, so a leftover ".out.csv." temporary file would raise the result above
  // 1.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
};

TEST_F(SaveFile, WritesExactlyTheNewBytes) {
  struct Case {
    const char* name;
    std::string old_content;  // empty: no file before
    std::string bytes;
  };
  const Case cases[] = {
      {"new file", "", "Привычка;Дата\n"},
      {"over a longer file", std::string(10000, 'x'), "short"},
      {"zero bytes empty an existing file", "old", ""},
      {"zero bytes create a file", "", ""},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / "out.csv";
    // Clears the previous case's output, so that an empty old_content really means no file before
    // the save.
    fs::remove(target);
    if (!c.old_content.empty()) std::ofstream(target) << c.old_content;
    auto result = write_bytes_to_path(target.string(), as_bytes(c.bytes));
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_TRUE(fs::exists(target)) << c.name;
    EXPECT_EQ(slurp(target), c.bytes) << c.name;
    EXPECT_EQ(entries(), 1u) << c.name << ": no temporary file is left behind";
  }
}

TEST_F(SaveFile, FileUrlsAreLocalPathsAndOtherUrlsAreRefused) {
  const fs::path target = dir / "backup file.pvbak";
  // The URL carries "%20" where the path has a space, so the file is found under target only if
  // the escape was decoded.
  const std::string url = "file://" + (dir / "backup%20file.pvbak").string();
  ASSERT_TRUE(write_bytes_to_path(url, as_bytes("PVBK")));
  EXPECT_EQ(slurp(target), "PVBK");

  struct Case {
    std::string target;
    std::string error;
  };
  // Each case stops at a different check in local_path: the scheme is not "file", the host is
  // neither empty nor "localhost", and no slash follows the colon.
  const Case cases[] = {
      {"https://example.com/x.csv", "файл не открылся на запись: cannot use a URL to load files on desktop and iOS"},
      {"file://remote-host/x.csv", "файл не открылся на запись: invalid file URL"},
      {"file:relative.csv", "файл не открылся на запись: invalid file URL"},
  };
  for (const auto& c : cases) {
    auto result = write_bytes_to_path(c.target, as_bytes("x"));
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error(), c.error) << c.target;
  }
}

TEST_F(SaveFile, OpenFailuresNameTheSystemError) {
  const fs::path readonly = dir / "readonly.csv";
  std::ofstream(readonly) << "keep";
  fs::permissions(readonly, fs::perms::owner_read);
  // Permission bits do not hold root back, so the read-only case below can fail as expected only
  // for another user.
  const bool root = ::geteuid() == 0;

  // stat fails here, so the target counts as new, and the error 2 comes from creating the
  // temporary file in a folder that does not exist.
  auto missing = write_bytes_to_path((dir / "no-such-folder" / "x.csv").string(), as_bytes("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "файл не открылся на запись: No such file or directory (os error 2)");

  auto folder = write_bytes_to_path(dir.string(), as_bytes("x"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("файл не открылся на запись: ")) << folder.error();

  if (!root) {  // root may write anything
    auto denied = write_bytes_to_path(readonly.string(), as_bytes("new"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), "файл не открылся на запись: Permission denied (os error 13)");
    EXPECT_EQ(slurp(readonly), "keep");
  }
}

TEST_F(SaveFile, AFailedWriteLeavesTheOldFileWhole) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  const fs::path target = dir / "backup.pvbak";
  std::ofstream(target) << "old backup";
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets write
  // return EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // With a limit of 4 the first write can store 4 bytes, and the next one, starting at offset 4,
  // fails with error 27. Only the soft limit is lowered, so it can be raised again afterwards.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = write_bytes_to_path(target.string(), as_bytes("new backup, longer than four bytes"));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  // Limit and handler are put back before the assertions, because a failed ASSERT returns at once
  // and would leave them changed for later tests.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "файл не записался: File too large (os error 27)");
  EXPECT_EQ(slurp(target), "old backup");
  EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(SaveFile, KeepsTheModeOfAnExistingFile) {
  const fs::path target = dir / "script.sh";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0750);
  ASSERT_TRUE(write_bytes_to_path(target.string(), as_bytes("new")));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 0750 differs both from the 0600 of a fresh temporary file and from what 0666 under a umask can
  // give, so only a copied mode passes.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

}  // namespace
}  // namespace quembly_lib::commands
