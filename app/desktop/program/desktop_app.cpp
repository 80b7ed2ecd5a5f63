/*
 * Carries out what page commands, tray clicks and the delayed update check ask of the running
 * Shell. A page command goes from the dispatcher through `lib::invoke`, and the app handle made
 * here supplies desktop actions such as windows, clipboard, autostart and updates. Its show, hide
 * and quit actions are posted, because commands may run on worker threads. The tray functions call
 * GTK directly and therefore belong on the window thread. Manual and start-up update checks share
 * one path, which also reports its state to the pages as an event.
 */
#include "program/desktop_app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/config.hpp"
#include "program/fan_out.hpp"
#include "program/program.hpp"
#include "shell/update_state.hpp"
#include "services/clipboard.hpp"
#include "services/file_manager.hpp"
#include "services/updates.hpp"
#include "windows/monitors.hpp"

namespace quembly_lib::shell_commands {

using lib::Shell;

namespace {

// Returns the state to the caller and passes state JSON to the pages as a typed event, so the
// event table must be mounted before the first check.
updates::UpdateState check_now(Shell& shell) {
  return updates::check_for_update(&shell.updates(), shell.update_settings(), updates::curl_get,
                                   [&shell](const std::string& json) { shell.emit_event(updates::kUpdateStateId, json); });
}

class ShellApp final : public lib::AppHandle {
 public:
  explicit ShellApp(Shell& shell) : shell_(shell) {}

  // Dereferences the pointer unchecked, so the core must be open before a command asks for it.
  vindrel_core::db::Core& core() override { return *shell_.core(); }

  void show_main_window() override {
    shell_.windows().post([&shell = shell_] { lib::show_main_window(shell); });
  }
  void hide_window(std::string_view label) override {
    // The label is copied because the caller's view may be gone when the posted work runs. The
    // window is looked up only then, so one destroyed in the meantime is skipped.
    shell_.windows().post([&windows = shell_.windows(), label = std::string(label)] {
      if (windows::AppWindow* w = windows.find_window(label)) gtk_widget_hide(GTK_WIDGET(w->window));
    });
  }
  void quit() override {
    shell_.windows().post([&shell = shell_] { shell.quit(); });
  }

  std::expected<void, std::string> open_data_folder() override {
    auto info = vindrel_core::db::core_info(*shell_.core());
    if (!info) return std::unexpected(info.error().message());
    // "/a/b/x.db" gives "/a/b"; a bare "x.db" has no parent and takes the error return below.
    std::filesystem::path folder = std::filesystem::path(info->db_path).parent_path();
    if (folder.empty()) return std::unexpected(std::string("у базы нет папки"));
    return file_manager::open_folder(folder);
  }

  std::optional<std::string> clipboard_picture() override { return clipboard::read_picture(shell_.windows()); }
  std::expected<void, std::string> put_clipboard_picture(std::string_view data_url) override {
    return clipboard::write_picture(shell_.windows(), data_url);
  }

  std::expected<bool, std::string> autostart_enabled() override { return shell_.autostart().is_enabled(); }
  std::expected<void, std::string> set_autostart(bool on) override {
    return on ? shell_.autostart().enable() : shell_.autostart().disable();
  }

  std::optional<updates::UpdateState> last_update() override { return shell_.updates().last(); }
  updates::UpdateState check_for_update() override { return check_now(shell_); }
  std::expected<void, std::string> install_update() override {
    auto installed =
        updates::install_update(&shell_.updates(), shell_.update_settings(), updates::curl_get, lib::executable_path());
    // The new program is in place: end this one and start it anew (lib::run). The
    // restart is posted before the answer; the page may still see the answer while
    // the quit waits for its pending saves.
    if (installed) shell_.windows().post([&shell = shell_] { shell.quit(/*restart=*/true); });
    // After a failed install no quit is posted: the program keeps running and the caller gets the
    // error.
    return installed;
  }

 private:
  Shell& shell_;
};

}  // namespace

std::unique_ptr<lib::AppHandle> make_app_handle(Shell& shell) { return std::make_unique<ShellApp>(shell); }

bridge::Bridge::Dispatch dispatcher(Shell& shell) {
  // `respond` is moved on, so answering is up to `invoke` from here. The shell is held by
  // reference and must outlive the dispatcher.
  return [&shell](std::string_view command, lib::Payload payload, lib::Respond respond) {
    lib::invoke(shell.state(), command, payload, std::move(respond));
  };
}

namespace {

void show_menu(GtkWindow* menu) {
  gtk_widget_show(GTK_WIDGET(menu));
  gtk_window_present(menu);
}

// Key of a mark on the menu's window, set while a click waits for the page to load; only null or
// non-null matters.
constexpr const char* kAwaitsLoad = "plavo-menu-awaits-load";

void show_menu_once_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer menu) {
  // The signal also fires for earlier load stages, which must not show the menu.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnecting first keeps a later reload of the page from popping the menu up unasked.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&show_menu_once_loaded), menu);
  g_object_set_data(G_OBJECT(menu), kAwaitsLoad, nullptr);
  show_menu(GTK_WINDOW(menu));
}

}  // namespace

bool tray_menu_awaits_load(GtkWindow* menu) { return g_object_get_data(G_OBJECT(menu), kAwaitsLoad) != nullptr; }

void on_tray_icon_event(Shell& shell, const tray::IconEvent& event) {
  switch (tray::action_for(event)) {
    case tray::IconAction::None: return;
    case tray::IconAction::ShowMain: lib::show_main_window(shell); return;
    case tray::IconAction::OpenMenu: break;
  }
  // The setup makes the menu's window once Home is whole; a click before that makes it.
  windows::AppWindow* menu = shell.windows().find_window("tray-menu");
  // Creation can fail too, and then the click has no effect beyond the logged message.
  if (!menu) menu = open_tray_window(shell);
  if (!menu) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(menu->window));
  std::optional<tray::Monitor> primary;
  if (GdkMonitor* p = gdk_display_get_primary_monitor(display)) primary = windows::physical_bounds(p);
  const tray::Point corner = tray::place_menu(event.x, event.y, windows::physical_monitors(display), primary);
  // GDK positions are physical pixels divided by the window's own scale.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(menu->window)));
  // With scale 2, a corner x of 3001 becomes 1500, as the cast drops the fraction. The move comes
  // before showing, so the menu appears in its place.
  gtk_window_move(menu->window, static_cast<int>(corner.x / scale), static_cast<int>(corner.y / scale));
  if (webkit_web_view_is_loading(menu->view)) {
    // The menu's page is still loading; an empty see-through window would take the clicks.
    g_signal_handlers_disconnect_by_func(menu->view, reinterpret_cast<gpointer>(&show_menu_once_loaded), menu->window);
    g_object_set_data(G_OBJECT(menu->window), kAwaitsLoad, GINT_TO_POINTER(1));
    // The earlier handler was removed above, so repeated clicks during one load leave a single
    // connection, and the menu opens where the last click put it.
    g_signal_connect(menu->view, "load-changed", G_CALLBACK(show_menu_once_loaded), menu->window);
    return;
  }
  show_menu(menu->window);
}

// The window starts hidden, leaving the caller to place and show it; null means it could not be
// created.
windows::AppWindow* open_tray_window(Shell& shell) {
  windows::AppWindow* w = shell.windows().create_window(config::tray_menu_window(), false);
  if (!w) std::fprintf(stderr, "меню трея не создалось: %s\n", "окно не создано");
  return w;
}

void spawn_update_check(Shell& shell) {
  std::thread([&shell] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // The returned state is dropped here, since the pages learn of it through the event.
    check_now(shell);
  }).detach();
}

}  // namespace quembly_lib::shell_commands
