/*
 * Tests the allow list and the decision built on it. The first test fixes the shape of the list,
 * the second runs check() over a table of commands, windows and page origins, and the third feeds
 * the list back into check(). Adding or removing a grant changes the expected count, and a new
 * name has to go in at its place in byte order.
 */
#include "bridge/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quembly_lib::permissions {
namespace {

TEST(Permissions, GrantHasNinetySevenCommandsInByteOrder) {
  auto names = allowed_commands();
  EXPECT_EQ(names.size(), 97u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Sorting puts equal names side by side and is_sorted accepts equal neighbours, so this search
  // is what rules out duplicates.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(Permissions, AllowListDecidesFrameworkCommandsOnly) {
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  // Near misses matter most here: "Minimize" and "minimize " with a trailing space are refused, so
  // names must match byte for byte. "settings" is a window without grants. "task_create" passes
  // from a local page but is refused from a remote one, although it has no plugin prefix.
  const Case cases[] = {
      {"plugin:window|start_dragging", "main", true, true},
      {"plugin:window|minimize", "main", true, true},
      {"plugin:window|toggle_maximize", "main", true, true},
      {"plugin:window|close", "main", true, true},
      {"plugin:window|is_maximized", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", true, true},
      {"plugin:app|version", "main", true, true},
      {"plugin:event|listen", "tray-menu", true, true},
      {"plugin:event|emit_to", "focus-mini", true, true},
      {"plugin:resources|close", "focus-mini", true, true},
      {"plugin:window|start_dragging", "focus-mini", true, true},
      {"plugin:notification|is_permission_granted", "main", true, true},
      {"plugin:notification|notify", "main", true, false},
      {"plugin:window|show", "main", true, false},
      {"plugin:window|hide", "tray-menu", true, false},
      {"plugin:window|set_focus", "focus-mini", true, false},
      {"plugin:window|set_size", "main", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:autostart|enable", "main", true, false},
      {"plugin:dialog|open", "main", true, false},
      {"plugin:fs|read_file", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:window-state|save_window_state", "main", true, false},
      {"plugin:window|minimize", "settings", true, false},
      {"plugin:app|version", "main", false, false},
      {"plugin:window|Minimize", "main", true, false},
      {"plugin:window|minimize ", "main", true, false},
      {"task_create", "main", true, true},
      {"autostart_set", "tray-menu", true, true},
      {"tray_menu", "focus-mini", true, true},
      {"task_create", "main", false, false},
  };
  for (const auto& c : cases) {
    auto refusal = check(c.command, c.window, c.local);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.command << " in " << c.window;
    if (refusal) {
      // The refusal repeats the command exactly as it was passed in, trailing space included.
      EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// One list serves all three windows; a grant meant for a single window would fail here.
TEST(Permissions, EveryGrantedCommandPassesInEachWindow) {
  for (const char* window : {"main", "tray-menu", "focus-mini"}) {
    for (auto name : allowed_commands()) EXPECT_FALSE(check(name, window, true)) << name << " in " << window;
  }
}

}  // namespace
}  // namespace quembly_lib::permissions
