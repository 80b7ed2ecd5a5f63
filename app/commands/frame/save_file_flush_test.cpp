// A saved file counts as saved only once its folder is flushed after the rename
// (storage/folder_flush_testing.hpp): a program of its own, apart from app_tests.
#include "frame/save_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "storage/folder_flush_testing.hpp"
#include "storage/storage_testing.hpp"

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace testing = vindrel_core::testing;

TEST(SaveFile, FailsWhenItsFolderFlushFailsUnlessFoldersCannotBeFlushed) {
  for (const auto& c : testing::kFolderFlushCases) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "привычки.csv";
    std::ofstream(target) << "старая";
    const std::string bytes = "новая";

    std::expected<void, std::string> saved;
    const auto flushes = testing::with_folder_flushes_failing(c.folder_errno, [&] {
      saved = write_bytes_to_path(target.string(), std::as_bytes(std::span(bytes.data(), bytes.size())));
    });

    EXPECT_TRUE(testing::flushed_once(flushes, dir.path())) << c.what;
    EXPECT_EQ(!saved, c.fails) << c.what;
    if (!saved && c.fails) {
      EXPECT_EQ(saved.error(), fmt::format("файл не записался: {} (os error {})", std::strerror(c.folder_errno),
                                           c.folder_errno));
    }
    // The rename happened either way: the new content, and no temporary file beside it.
    EXPECT_EQ(testing::read_bytes(target), bytes) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
