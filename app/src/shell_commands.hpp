// The application commands the shell answers itself (tray menu, autostart, focus
// mini, updates), the tray icon's handler and the other setup steps behind them.
#pragma once

#include <vector>

#include "bridge.hpp"
#include "tray.hpp"

namespace quembly_lib::lib {
class Shell;
}

namespace quembly_lib::shell_commands {

// "tray_menu", "autostart", "autostart_set", "focus_mini_open", "update_state",
// "update_check", "update_install".
std::vector<bridge::ShellCommand> all();
// Every other application command: the command table's invoke handler.
bridge::Bridge::Dispatch dispatcher(lib::Shell& shell);

void on_tray_icon_event(lib::Shell& shell, const tray::IconEvent& event);
// Creates the hidden "tray-menu" window; reports a failure on the standard error stream.
lib::AppWindow* open_tray_window(lib::Shell& shell);
// Switches the autostart entry on at the very first start; drops every error.
void apply_autostart_setting(lib::Shell& shell);
// The one check about 10 seconds after start-up.
void spawn_update_check(lib::Shell& shell);

}  // namespace quembly_lib::shell_commands
