// The window-state file (".window-state.json" in the data folder): each window's place
// under its label, written when the program quits and read when a window is created.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quembly_lib::windows {

inline constexpr const char* kWindowStateFile = ".window-state.json";

// One window's place, as the file keeps it.
struct WindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false, fullscreen = false, decorated = true;
};
// The file: an object by label in the given order, indented by two spaces.
std::string window_states_text(const std::vector<std::pair<std::string, WindowState>>& windows);
// What the file says of one window, each part only where it can be used: a size only
// with both sides above zero, a place only with both coordinates integers. Text that
// is not JSON, or no object under the label, gives nothing; a value of the wrong type
// counts as absent.
struct SavedWindow {
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
  bool fullscreen = false;
  std::optional<bool> decorated;
};
std::optional<SavedWindow> saved_window(std::string_view file_text, std::string_view label);

}  // namespace quembly_lib::windows
