// A replace through a part file whose folder flush fails as a failing disk or a file
// system without folder flushes makes it fail (storage/folder_flush_testing.hpp).
#include "storage/part_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "storage/folder_flush_testing.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::part_file {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;

TEST(ReplaceThroughPart, AFailedFolderFlushIsTheWritesFailureUnlessFoldersCannotBeFlushed) {
  for (const auto& c : testing::kFolderFlushCases) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "копия.plavo";
    std::ofstream(target) << "старая";

    std::optional<ReplaceFailure> failed;
    const auto flushes = testing::with_folder_flushes_failing(
        c.folder_errno, [&] { failed = replace_through_part(target, bytes_of("новая")); });

    // The folder flushed is the target's, once, after the rename.
    EXPECT_TRUE(testing::flushed_once(flushes, dir.path())) << c.what;
    EXPECT_EQ(failed.has_value(), c.fails) << c.what;
    if (failed && c.fails) {
      EXPECT_EQ(failed->step, ReplaceFailure::Step::FlushFolder) << c.what;
      EXPECT_EQ(failed->path, target) << c.what;
      EXPECT_EQ(failed->error, c.folder_errno) << c.what << ": " << std::strerror(failed->error);
    }
    // The rename happened either way: the new content, and no part file left beside it.
    EXPECT_EQ(testing::read_bytes(target), "новая") << c.what;
    EXPECT_TRUE(testing::files_matching(dir.path(), ".part").empty()) << c.what;
  }
}

}  // namespace
}  // namespace vindrel_core::part_file
