// The program's side of the application commands: the application handle the command
// table's shell commands call (app_handle.hpp), the dispatcher into the table, the
// tray icon's handler and the other setup steps behind them.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "bridge/bridge.hpp"
#include "shell/app_handle.hpp"
#include "tray/tray.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::lib {
class Shell;
}

namespace quembly_lib::shell_commands {

// The application handle of a running shell, managed as "app".
std::unique_ptr<lib::AppHandle> make_app_handle(lib::Shell& shell);
// Every application command: the command table's invoke handler.
bridge::Bridge::Dispatch dispatcher(lib::Shell& shell);

void on_tray_icon_event(lib::Shell& shell, const tray::IconEvent& event);
// Whether a click is waiting for the menu's page to load before the menu shows: the
// window's one frame out of sight after that load (the setup's priming) is then left out,
// as it would move the asked-for menu away and hide it.
bool tray_menu_awaits_load(GtkWindow* menu);
// Creates the hidden "tray-menu" window, which the setup does once Home is whole and keeps
// for the whole run; reports a failure on the standard error stream.
windows::AppWindow* open_tray_window(lib::Shell& shell);
// The one check about 10 seconds after start-up.
void spawn_update_check(lib::Shell& shell);

}  // namespace quembly_lib::shell_commands
