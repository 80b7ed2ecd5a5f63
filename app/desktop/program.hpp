// The desktop program: start-up, the setup of the application, and the window-thread
// services every other shell module reaches through `Shell`.
//
// Threads: GTK and WebKit are used on the window thread only. Code on other threads
// (command workers, the reminders and focus-notice threads, the change listener) hands
// window work over with `Shell::post`, which runs it on the window thread in the order
// it was posted.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_handle.hpp"
#include "frame/save_dialog.hpp"
#include "autostart.hpp"
#include "backup/restore.hpp"
#include "catalogue.hpp"
#include "config.hpp"
#include "storage/db.hpp"
#include "event_table.hpp"
#include "storage/events.hpp"
#include "frame/invoke.hpp"
#include "updates.hpp"
#include "recurrence/reminders.hpp"

namespace quembly_lib::bridge {
class Bridge;
}
namespace quembly_lib::tray_icon {
class TrayIcon;
}
namespace quembly_lib::focus_notice {
class FocusNoticeHandle;
}
namespace quembly_lib::sync {
class SyncThread;
}

namespace quembly_lib::lib {

struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Window events as the main window's handler sees them.
enum class WindowEvent { CloseRequested, Focused, Unfocused, Resized, Moved, Other };

class Shell {
 public:
  Shell(GtkApplication* app, std::vector<std::string> args, bool automation);
  ~Shell();

  GtkApplication* app() const { return app_; }
  const std::vector<std::string>& args() const { return args_; }
  bool automation() const { return automation_; }
  const config::Context& context() const { return context_; }

  // Runs `fn` on the window thread; from the window thread too, later, in order.
  void post(std::function<void()> fn);

  AppWindow* find_window(std::string_view label);
  AppWindow* create_window(const config::WindowEntry& entry, bool visible);
  // Destroys the window and its page (no close request reaches the page); nothing when
  // no window has the label.
  void destroy_window(std::string_view label);
  // The label of the window showing `view`; empty when none.
  std::string label_of(WebKitWebView* view) const;

  // Pushes an event to every page, or to the page of one window.
  void emit(std::string_view event, std::string_view payload_json, std::string_view only_label = {});
  // Pushes a typed event under the name the event table holds for its payload type.
  // The table is mounted first thing in the setup; a payload without an entry stops
  // the program.
  void emit_event(schema::PayloadId payload, std::string_view payload_json);

  // Ends the event loop with exit code 0 after saving the window states and letting the
  // main page finish its pending saves (at most a few seconds); with `restart`, lib::run
  // then starts the executable anew with the same arguments.
  void quit(bool restart = false);
  bool restart_requested() const { return restart_; }

  WebKitWebContext* web_context() const { return web_context_; }
  ManagedState& state() { return state_; }
  vindrel_core::db::Core* core() const { return core_.get(); }
  updates::Updates& updates() { return updates_; }
  const updates::Settings& update_settings() const { return update_settings_; }
  const autostart::Service& autostart() const { return autostart_; }
  bridge::Bridge& bridge() { return *bridge_; }
  // The reminders thread's wake sender; null until the setup started the thread.
  vindrel_core::reminders::WakeQueue::Sender* reminders_wake() { return reminders_wake_.get(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The setup of the first instance: mounts the schema's typed events first and
  // releases the schema when it returns. An error text stops the program.
  std::optional<std::string> setup(InterfaceSchema schema);
  // After the event loop: closes the "sync" thread's channel and waits for the thread,
  // which ends after the round it may be in.
  void stop_sync();

 private:
  void restore_window_state(AppWindow& w);
  void quit_after_first_paint(AppWindow& w);
  void save_window_states();

  GtkApplication* app_;
  std::vector<std::string> args_;
  bool automation_;
  config::Context context_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  ManagedState state_;
  EventTable events_;
  std::unique_ptr<vindrel_core::db::Core> core_;
  std::unique_ptr<AppHandle> app_handle_;
  std::unique_ptr<SaveDialogs> save_dialogs_;
  // The bytes of the backup file last picked, managed as "picked" for the restore.
  vindrel_core::backup::PickedBackup picked_;
  updates::Updates updates_;
  updates::Settings update_settings_;
  autostart::Service autostart_;
  std::unique_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<tray_icon::TrayIcon> tray_;
  std::unique_ptr<vindrel_core::reminders::WakeQueue::Sender> reminders_wake_;
  // Managed as focus_notice::kManagedName once the thread runs.
  std::unique_ptr<focus_notice::FocusNoticeHandle> focus_notice_;
  // Its trigger is managed as "worker" once the thread runs.
  std::unique_ptr<sync::SyncThread> sync_;
  std::filesystem::path data_dir_;
  bool restart_ = false;
  // Set by the first quit; the loop ends once the main page has finished its saves.
  bool quitting_ = false;
};

// The running executable's file.
std::filesystem::path executable_path();

// The script that hands one event to the listeners of a page.
std::string event_script(std::string_view event, std::string_view payload_json);

// One window's place, as the window-state file (".window-state.json" in the data
// folder) keeps it under the window's label.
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

// The program: single instance, setup, event loop. Returns the exit code.
int run(int argc, char** argv);

// The core's change listener: "core-changed" to every page, the wakes, and the "sync"
// thread's change signal (sent only while no round of that thread runs).
void emit_core_changed(Shell& shell, std::span<const vindrel_core::events::ChangeKind> kinds);
// {"kinds":[…]} of a change.
std::string core_changed_json(std::span<const vindrel_core::events::ChangeKind> kinds);
// Whether a change wakes the reminders thread (mask 0x800E over the kind indexes).
bool wakes_reminders(std::span<const vindrel_core::events::ChangeKind> kinds);
// Whether a change wakes the focus-notice thread: tasks, focus sessions or settings
// (mask 0x8042).
bool wakes_focus_notice(std::span<const vindrel_core::events::ChangeKind> kinds);

// Shows, un-minimises and focuses "main" when it exists, then wakes the focus-notice
// thread (also without "main").
void show_main_window(Shell& shell);
// Close requests hide "main"; closes, focus changes and size or minimise changes wake
// the focus-notice thread; gaining the focus also nudges the "sync" thread.
void on_main_window_event(Shell& shell, WindowEvent event);
// A later start of the program: only brings the main window forward.
void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace quembly_lib::lib
