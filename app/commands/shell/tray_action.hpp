// What the tray menu page asks for ("tray_menu"). Kept apart from the tray's window
// code so the command table and its catalogue can describe it without a display.
#pragma once

namespace quembly_lib::tray {

enum class TrayAction { Open, Quit, Dismiss };

}  // namespace quembly_lib::tray
