/*
 * Handles the commands that need the running shell and not only the core: the tray menu,
 * autostart, the main window and updates. all lists them with the place each runs in, and
 * dispatcher passes commands on to lib::invoke with the shell's state. Answers go through respond
 * with a success flag and JSON text. The tray window is created on the first request, then hidden
 * and found again by its name. The setting "app.autostart" links autostart_set with
 * apply_autostart_setting, and check_now serves both the command and the delayed check at
 * start-up.
 */
#include "shell_commands.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "commands/command_error.hpp"
#include "config.hpp"
#include "json/record.hpp"
#include "lib.hpp"
#include "settings.hpp"
#include "updates.hpp"

namespace quembly_lib::json {

// Lets Args read the menu's choice straight into the enum, so it has to stand before tray_menu.
// The names are the words pages send, and they share one type, which is why a plain array is
// enough.
template <>
struct Record<tray::TrayAction> {
  using E = tray::TrayAction;
  static constexpr std::string_view name = "TrayAction";
  static constexpr std::string_view module = "quembly_lib::tray";
  static constexpr std::string_view doc = " Что просит меню трея.";
  static constexpr schema::SourceLocation location{"app/src/tray.hpp", 62, 1};
  static constexpr UnitVariant<E> variants[] = {
      {"Open", E::Open, " Показать главное окно."},
      {"Quit", E::Quit, " Выйти из программы."},
      {"Dismiss", E::Dismiss, " Только закрыть меню."},
  };
};

}  // namespace quembly_lib::json

namespace quembly_lib::shell_commands {

using lib::Payload;
using lib::Respond;
using lib::Shell;

namespace {

// A failure of the command frame travels as a plain JSON string.
std::string frame_error(const std::string& text) { return nlohmann::json(text).dump(); }

// Answers for commands without a result: success is the JSON null, failure is the {"message":
// text} object. Argument errors do not pass through here, as they go out as a plain string from
// frame_error.
void respond_unit(const Respond& respond, const commands::CommandResult<void>& result) {
  if (result) {
    respond(true, "null");
  } else {
    respond(false, commands::command_error_value(result.error()));
  }
}

// Reads the choice first, so a request with a bad action changes nothing and leaves the menu open.
void tray_menu(Shell& shell, Payload payload, Respond respond) {
  commands::Args args("tray_menu", payload);
  auto action = args.read<tray::TrayAction>("action");
  if (!action) {
    respond(false, frame_error(action.error()));
    return;
  }
  // Hidden before the action, so the menu does not stay over the main window. It is not destroyed,
  // which lets on_tray_icon_event find it again under the same name.
  if (lib::AppWindow* menu = shell.find_window("tray-menu")) gtk_widget_hide(GTK_WIDGET(menu->window));
  switch (*action) {
    case tray::TrayAction::Open: lib::show_main_window(shell); break;
    case tray::TrayAction::Quit: shell.quit(); break;
    case tray::TrayAction::Dismiss: break;
  }
  respond(true, "null");
}

void autostart_state(Shell& shell, Payload, Respond respond) {
  auto on = shell.autostart().is_enabled();
  // If is_enabled gives no value, the answer is "on":false and the command still succeeds. The
  // doubled braces are how fmt writes single ones.
  respond(true, fmt::format(R"({{"supported":true,"on":{}}})", on && *on ? "true" : "false"));
}

void autostart_set(Shell& shell, Payload payload, Respond respond) {
  commands::Args args("autostart_set", payload);
  auto on = args.read<bool>("on");
  if (!on) {
    respond(false, frame_error(on.error()));
    return;
  }
  // The system entry is changed before the setting is written, so if it fails the stored choice
  // stays as it was.
  auto changed = *on ? shell.autostart().enable() : shell.autostart().disable();
  if (!changed) {
    respond_unit(respond, std::unexpected(commands::CommandError{changed.error()}));
    return;
  }
  // "off" is stored as well and not removed: any stored value tells apply_autostart_setting that
  // the choice has been made, so the next start does not switch autostart back on.
  auto written = vindrel_core::settings::set_setting(*shell.core(), "app.autostart", *on ? "on" : "off");
  if (!written) {
    respond_unit(respond, std::unexpected(commands::to_command_error(std::move(written).error())));
    return;
  }
  respond(true, "null");
}

void focus_mini_open(Shell& shell, Payload, Respond respond) {
  lib::show_main_window(shell);
  respond(true, "null");
}

void update_state(Shell& shell, Payload, Respond respond) {
  auto last = shell.updates().last();
  // Before any check has finished there is no last state, and the page receives null.
  respond(true, last ? updates::to_json(*last) : "null");
}

// Gives the state back to its caller and also hands the updater a callback that emits
// "update-state", so windows that did not ask can follow along.
updates::UpdateState check_now(Shell& shell) {
  return updates::check_for_update(&shell.updates(), shell.update_settings(), updates::curl_get,
                                   [&shell](const std::string& json) { shell.emit("update-state", json); });
}

void update_check(Shell& shell, Payload, Respond respond) { respond(true, updates::to_json(check_now(shell))); }

void update_install(Shell& shell, Payload, Respond respond) {
  auto installed = updates::install_update(&shell.updates(), shell.update_settings(), updates::curl_get, lib::executable_path());
  if (!installed) {
    respond_unit(respond, std::unexpected(commands::CommandError{installed.error()}));
    return;
  }
  // The new program is in place: end this one and start it anew (lib::run).
  shell.post([&shell] { shell.quit(/*restart=*/true); });
}

}  // namespace

// GTK may be used only from its own thread, so the commands that touch windows run on
// WindowThread. The two update commands that use the network go to the pool, where waiting does
// not freeze the interface. Note that autostart_state is published as "autostart".
std::vector<bridge::ShellCommand> all() {
  using bridge::Place;
  return {
      {"tray_menu", Place::WindowThread, tray_menu},
      {"autostart", Place::Worker, autostart_state},
      {"autostart_set", Place::Worker, autostart_set},
      {"focus_mini_open", Place::WindowThread, focus_mini_open},
      {"update_state", Place::WindowThread, update_state},
      {"update_check", Place::Pool, update_check},
      {"update_install", Place::Pool, update_install},
  };
}

// The returned function refers to the shell and does not own it, so the shell must outlive it.
bridge::Bridge::Dispatch dispatcher(Shell& shell) {
  return [&shell](std::string_view command, Payload payload, Respond respond) {
    lib::invoke(shell.state(), command, payload, std::move(respond));
  };
}

namespace {

// The monitors in physical pixels, in the display's order.
std::vector<tray::Monitor> physical_monitors(GdkDisplay* display) {
  std::vector<tray::Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int s = gdk_monitor_get_scale_factor(m);
    // GDK reports geometry in logical pixels: a monitor at x 1920 of 1920 by 1080 with scale 2
    // becomes x 3840 and 3840 by 2160. The casts are needed because braces refuse a silent change
    // from int to unsigned.
    out.push_back({g.x * s, g.y * s, static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s),
                   static_cast<double>(s)});
  }
  return out;
}

}  // namespace

// Only OpenMenu leaves the switch; the other outcomes return from inside it. The menu window is
// then found or created, placed beside the click and shown.
void on_tray_icon_event(Shell& shell, const tray::IconEvent& event) {
  switch (tray::action_for(event)) {
    case tray::IconAction::None: return;
    case tray::IconAction::ShowMain: lib::show_main_window(shell); return;
    case tray::IconAction::OpenMenu: break;
  }
  lib::AppWindow* menu = shell.find_window("tray-menu");
  if (!menu) menu = open_tray_window(shell);
  // Creation can fail, and open_tray_window has already reported it, so the click is dropped.
  if (!menu) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(menu->window));
  std::optional<tray::Monitor> primary;
  // GDK may know of no primary monitor; the optional then stays empty and place_menu is told so.
  if (GdkMonitor* p = gdk_display_get_primary_monitor(display)) {
    GdkRectangle g;
    gdk_monitor_get_geometry(p, &g);
    const int s = gdk_monitor_get_scale_factor(p);
    primary = tray::Monitor{g.x * s, g.y * s, static_cast<std::uint32_t>(g.width * s),
                            static_cast<std::uint32_t>(g.height * s), static_cast<double>(s)};
  }
  const tray::Point corner = tray::place_menu(event.x, event.y, physical_monitors(display), primary);
  // GDK positions are physical pixels divided by the window's own scale.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(menu->window)));
  // With a scale of 2, a corner at 3000, 400 becomes 1500, 200. The window is moved before it is
  // shown, so it does not appear at its previous place first.
  gtk_window_move(menu->window, static_cast<int>(corner.x / scale), static_cast<int>(corner.y / scale));
  gtk_widget_show(GTK_WIDGET(menu->window));
  gtk_window_present(menu->window);
}

// Creates the menu window without showing it; returns null after a message on stderr if that
// fails.
lib::AppWindow* open_tray_window(Shell& shell) {
  lib::AppWindow* w = shell.create_window(config::tray_menu_window(), false);
  if (!w) std::fprintf(stderr, "меню трея не создалось: %s\n", "окно не создано");
  return w;
}

// Turns autostart on at the first start and records it. The test asks whether a value is stored,
// not which one, so a stored "off" is respected just like "on".
void apply_autostart_setting(Shell& shell) {
  auto value = vindrel_core::settings::get_setting(*shell.core(), "app.autostart");
  if (value && *value) return;  // decided once; never touched again at start-up
  // Nothing is stored when enabling fails, so the next start tries again.
  if (!shell.autostart().enable()) return;
  (void)vindrel_core::settings::set_setting(*shell.core(), "app.autostart", "on");
}

// Waits ten seconds on a thread of its own, so start-up is not held back by the network. The
// returned state is dropped here; pages learn of it from the "update-state" event or by asking
// update_state.
void spawn_update_check(Shell& shell) {
  std::thread([&shell] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    check_now(shell);
  }).detach();
}

}  // namespace quembly_lib::shell_commands
