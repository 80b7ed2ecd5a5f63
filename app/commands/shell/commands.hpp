// The shell's own commands in the one command table: the focus mini window, the tray
// menu, autostart, the updater and the clipboard's picture. Each takes the application handle (app_handle.hpp)
// and makes its requests of it and of the state managed beside it; the shell answers
// them when the program runs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "frame/command_error.hpp"
#include "frame/command.hpp"
#include "json/record.hpp"
#include "shell/app_handle.hpp"
#include "shell/tray_action.hpp"
#include "shell/update_state.hpp"

namespace quembly_lib::commands {

// The answer of "autostart".
struct AutostartState {
  bool supported = true;  // this platform always has a start-up entry
  bool on = false;
};

void focus_mini_open(lib::AppHandle& app);
// "Скрыть" (false): the mini window stays hidden until the running session ends, by
// putting its id (none when nothing runs) in the focus-notice slot and waking the
// thread. "Не показывать" (true): stores "notify.focus" = "off" and touches no slot.
CommandResult<void> focus_mini_hide(AppState& app, bool forever);
// Hides the menu first, whatever the action, then shows the main window or quits.
void tray_menu(lib::AppHandle& app, tray::TrayAction action);
// A failed question reads as off.
AutostartState autostart(lib::AppHandle& app);
// Switches the entry, then records the choice in "app.autostart"; a refused switch
// writes nothing, a failed write leaves the switched entry as it is.
CommandResult<void> autostart_set(lib::AppHandle& app, bool on);
std::optional<updates::UpdateState> update_state(lib::AppHandle& app);
updates::UpdateState update_check(lib::AppHandle& app);
CommandResult<void> update_install(lib::AppHandle& app);
std::optional<std::string> clipboard_picture(lib::AppHandle& app);
CommandResult<void> clipboard_picture_put(lib::AppHandle& app, std::string data_url);

// Appends the shell's entries, which close the catalogue.
void add_shell_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands

namespace quembly_lib::lib {

// At start-up: switches the autostart entry on when "app.autostart" has no value yet
// (or cannot be read) and records "on" once that worked. Every error is dropped, so a
// failed switch is tried again at the next start; any stored value means decided.
void apply_autostart_setting(AppHandle& app);

}  // namespace quembly_lib::lib

namespace quembly_lib::json {

template <>
struct Record<tray::TrayAction> {
  using E = tray::TrayAction;
  static constexpr std::string_view name = "TrayAction";
  static constexpr std::string_view module = "quembly_lib::tray";
  static constexpr std::string_view doc = " Что выбрали в меню трея.";
  static constexpr UnitVariant<E> variants[] = {
      {"Open", E::Open, ""},
      {"Quit", E::Quit, ""},
      {"Dismiss", E::Dismiss, " Меню закрыли, ничего не выбрав: щелчок мимо, Esc."},
  };
};

template <>
struct Record<commands::AutostartState> {
  using T = commands::AutostartState;
  static constexpr std::string_view name = "AutostartState";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc = " Автозапуск: есть ли он на этой платформе и включён ли.";
  static constexpr auto fields = std::tuple{
      field("supported", &T::supported, " На телефоне автозапуска нет — переключатель не показывается."),
      field("on", &T::on),
  };
};

}  // namespace quembly_lib::json
