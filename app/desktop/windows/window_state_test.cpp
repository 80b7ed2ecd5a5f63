/*
 * Checks both directions of the window-state text without a window or a file. The first test
 * compares the written text byte for byte, then reads it back; the second feeds saved_window
 * damaged or odd entries for "main" and compares what survives.
 */
#include "windows/window_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quembly_lib::windows {
namespace {

TEST(WindowStateFile, WrittenIndentedAndReadBack) {
  // No windows gives a bare pair of braces, without the line breaks of the filled form.
  EXPECT_EQ(window_states_text({}), "{}");
  // Values in member order: x, y, width, height, maximized, fullscreen, decorated. The negative x
  // must survive the round trip.
  const std::vector<std::pair<std::string, WindowState>> windows = {
      {"main", {-5, 20, 800, 600, false, true, true}},
      {"tray-menu", {1, 2, 3, 4, true, false, false}},
  };
  const std::string text = window_states_text(windows);
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"x\": -5,\n    \"y\": 20,\n    \"width\": 800,\n    \"height\": 600,\n"
            "    \"maximized\": false,\n    \"fullscreen\": true,\n    \"decorated\": true\n  },\n"
            "  \"tray-menu\": {\n    \"x\": 1,\n    \"y\": 2,\n    \"width\": 3,\n    \"height\": 4,\n"
            "    \"maximized\": true,\n    \"fullscreen\": false,\n    \"decorated\": false\n  }\n}");
  auto main = saved_window(text, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->size, (std::pair{800, 600}));
  EXPECT_EQ(main->position, (std::pair{-5, 20}));
  EXPECT_FALSE(main->maximized);
  EXPECT_TRUE(main->fullscreen);
  EXPECT_EQ(main->decorated, true);
  // A label the text lacks gives nothing, not a SavedWindow of defaults.
  EXPECT_FALSE(saved_window(text, "focus-mini"));
}

// A hand-edited or damaged file never stops the program: what cannot be used is left out.
TEST(WindowStateFile, UnusablePartsAreLeftOut) {
  struct Case {
    const char* name;
    std::string text;
    // Whether an object stands under the label at all; true even when no part of it is usable, as
    // in "wrong types".
    bool found;
    std::optional<std::pair<int, int>> size;
    std::optional<std::pair<int, int>> position;
    bool maximized;
    std::optional<bool> decorated;
  };
  // An unusable value costs only its own part: height 0 drops the size, while position (1, 2),
  // maximized and decorated stay. Text that fails to parse, as with the byte FF, gives nothing,
  // even for its good values.
  const Case cases[] = {
      {"not JSON", "{\"main\":", false, {}, {}, false, {}},
      {"not UTF-8", "{\"main\":{\"width\":5,\"height\":5,\"t\":\"\xFF\"}}", false, {}, {}, false, {}},
      {"not an object", R"({"main":[1]})", false, {}, {}, false, {}},
      {"wrong types", R"({"main":{"width":"800","height":600,"x":1.5,"y":2,"maximized":1,"decorated":"no"}})", true,
       {}, {}, false, {}},
      {"zero height", R"({"main":{"width":800,"height":0,"x":1,"y":2,"maximized":true,"decorated":false}})", true,
       {}, std::pair{1, 2}, true, false},
      {"fractional size", R"({"main":{"width":800.9,"height":600}})", true, std::pair{800, 600}, {}, false, {}},
      {"the last entry counts", R"({"main":{"width":1,"height":1},"main":{"width":2,"height":3}})", true,
       std::pair{2, 3}, {}, false, {}},
      {"byte order mark", "\xEF\xBB\xBF{\"main\":{\"width\":2,\"height\":3}}", true, std::pair{2, 3}, {}, false, {}},
  };
  for (const auto& c : cases) {
    auto saved = saved_window(c.text, "main");
    ASSERT_EQ(saved.has_value(), c.found) << c.name;
    if (!saved) continue;
    EXPECT_EQ(saved->size, c.size) << c.name;
    EXPECT_EQ(saved->position, c.position) << c.name;
    EXPECT_EQ(saved->maximized, c.maximized) << c.name;
    EXPECT_EQ(saved->decorated, c.decorated) << c.name;
  }
}

}  // namespace
}  // namespace quembly_lib::windows
