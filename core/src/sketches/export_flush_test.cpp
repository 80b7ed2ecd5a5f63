// A new export file is saved only once its folder is flushed after the rename that claims
// its name (storage/folder_flush_testing.hpp).
#include "sketches/sketches.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/folder_flush_testing.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::sketches {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;

TEST(ExportWrites, ANewFileFailsWhenItsFolderFlushFailsUnlessFoldersCannotBeFlushed) {
  for (const auto& c : testing::kFolderFlushCases) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "Схема.png") << "было";

    std::expected<fs::path, std::string> written;
    const auto flushes = testing::with_folder_flushes_failing(
        c.folder_errno, [&] { written = write_new_file(dir.path(), "Схема", "png", bytes_of("новая")); });

    EXPECT_TRUE(testing::flushed_once(flushes, dir.path())) << c.what;
    EXPECT_EQ(!written, c.fails) << c.what;
    if (!written && c.fails) {
      EXPECT_EQ(written.error(), fmt::format("файл не записался: {} (os error {})", std::strerror(c.folder_errno),
                                             c.folder_errno));
    }
    // The name was claimed either way, next to the file that was there.
    EXPECT_EQ(testing::read_bytes(dir.path() / "Схема (2).png"), "новая") << c.what;
    EXPECT_EQ(testing::read_bytes(dir.path() / "Схема.png"), "было") << c.what;
    EXPECT_TRUE(testing::files_matching(dir.path(), ".part").empty()) << c.what;
  }
}

}  // namespace
}  // namespace vindrel_core::sketches
