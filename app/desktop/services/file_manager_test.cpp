/*
 * Points PATH at a directory without xdg-open so that the spawn fails, then checks the exact error
 * text; PATH is put back before the assertions, since ASSERT_FALSE can leave the test early.
 */
#include "services/file_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quembly_lib::file_manager {
namespace {

TEST(FileManager, AnOpenerThatCannotStartGivesTheSystemText) {
  const char* saved = std::getenv("PATH");
  std::string saved_path = saved ? saved : "";
  setenv("PATH", "/nonexistent-plavo-bin", 1);
  auto opened = open_folder("/tmp");
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "не удалось открыть папку: No such file or directory");
}

}  // namespace
}  // namespace quembly_lib::file_manager
