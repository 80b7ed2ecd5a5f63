#include "windows/web_context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quembly_lib::windows {
namespace {

// What the engine's processes are given, from what the environment held; the program
// started again by this one (an update's restart) finds its own settings there.
TEST(AllocatorTunables, OursFirstTheirsWinNoneTwice) {
  const std::string ours = allocator_tunables(nullptr);
  ASSERT_NE(ours.find("glibc.malloc.trim_threshold="), std::string::npos);
  ASSERT_NE(ours.find("glibc.malloc.arena_max="), std::string::npos);
  const struct {
    std::string given;
    std::string expected;
  } cases[] = {
      {"", ours},
      {"glibc.malloc.arena_max=4", ours + ":glibc.malloc.arena_max=4"},
      {ours, ours},
      {ours + ":glibc.malloc.tcache_count=0", ours + ":glibc.malloc.tcache_count=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allocator_tunables(c.given.c_str()), c.expected) << c.given;
    // Starting again changes nothing further.
    EXPECT_EQ(allocator_tunables(allocator_tunables(c.given.c_str()).c_str()), c.expected) << c.given;
  }
}

}  // namespace
}  // namespace quembly_lib::windows
