// The tray icon's click rules and the placement of the tray menu window.
//
// The icon is a StatusNotifierItem on the session bus (tray_icon.hpp); this module is
// the part without any platform: which click does what, and where the 208 × 100 menu
// goes. Placement works in physical pixels of the monitor under the pointer, so a
// monitor with another scale factor never decides the position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/tray_action.hpp"

namespace quembly_lib::tray {

inline constexpr int kMenuWidth = 208;   // logical pixels
inline constexpr int kMenuHeight = 100;  // logical pixels

enum class Button { Left, Right, Middle };
enum class ButtonState { Up, Down };
enum class EventKind { Click, DoubleClick, Enter, Move, Leave };

struct IconEvent {
  EventKind kind = EventKind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  double x = 0;  // pointer, physical screen pixels
  double y = 0;
};

enum class IconAction { None, ShowMain, OpenMenu };

// Only a released single click acts: left shows the main window, right opens the menu.
IconAction action_for(const IconEvent& event);

struct Monitor {
  std::int32_t x = 0;  // top-left corner, physical pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  double scale = 1.0;  // physical per logical pixel, positive
};

struct Point {
  double x = 0;
  double y = 0;
};

// The menu's top-left corner in physical pixels for a right click at (px, py): its
// bottom-right corner sits at the pointer, kept inside the left and top edges of the
// monitor holding the pointer (the first such in `monitors`; else `primary`; else no
// monitor, scale 1). `monitors` is empty when the query failed.
Point place_menu(double px, double py, std::span<const Monitor> monitors, std::optional<Monitor> primary);

std::optional<TrayAction> tray_action_from_name(std::string_view name);

enum class CloseAction { Hide, Quit };

// What closing the main window does. With a tray host the icon brings the window back and
// its menu ends the program, so closing only hides. Without one (stock GNOME has none) a
// hidden window would leave the program running with no window, no icon and no way to end
// it, so closing ends the program as the menu's "quit" does.
CloseAction close_action(bool tray_host_present);

}  // namespace quembly_lib::tray
