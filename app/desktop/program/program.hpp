// The desktop program: the single instance, the setup of the application, quitting and
// restarting, and the fan-out of the core's changes and the main window's events to the
// pages and the program's threads. `Shell` owns every part of the running program; the
// window thread's services are its `windows()`.
//
// Threads: as windows/windows.hpp says; `emit_event` may be called from any thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restore.hpp"
#include "catalogue.hpp"
#include "event_table.hpp"
#include "shell/app_handle.hpp"
#include "frame/invoke.hpp"
#include "managed_state.hpp"
#include "frame/save_dialog.hpp"
#include "recurrence/reminders.hpp"
#include "services/autostart.hpp"
#include "services/updates.hpp"
#include "storage/db.hpp"
#include "windows/windows.hpp"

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

class Shell {
 public:
  Shell(GtkApplication* app, std::vector<std::string> args, bool automation);
  ~Shell();

  const std::vector<std::string>& args() const { return args_; }
  windows::Windows& windows() { return windows_; }

  // Pushes a typed event under the name the event table holds for its payload type.
  // The table is mounted first thing in the setup; a payload without an entry stops
  // the program.
  void emit_event(schema::PayloadId payload, std::string_view payload_json);

  // Ends the event loop with exit code 0 after saving the window states and letting the
  // main page finish its pending saves (at most a few seconds); with `restart`, lib::run
  // then starts the executable anew with the same arguments.
  void quit(bool restart = false);
  bool restart_requested() const { return restart_; }

  ManagedState& state() { return state_; }
  vindrel_core::db::Core* core() const { return core_.get(); }
  updates::Updates& updates() { return updates_; }
  const updates::Settings& update_settings() const { return update_settings_; }
  const autostart::Service& autostart() const { return autostart_; }
  // Whether a tray host shows the icon now; false before the setup made the icon.
  bool tray_host_present() const;
  // The reminders thread's wake sender; null until the setup started the thread.
  vindrel_core::reminders::WakeQueue::Sender* reminders_wake() { return reminders_wake_.get(); }

  // The setup of the first instance: mounts the schema's typed events first and
  // releases the schema when it returns. An error text stops the program.
  std::optional<std::string> setup(InterfaceSchema schema);
  // After the event loop: closes the "sync" thread's channel and waits for the thread,
  // which ends after the round it may be in.
  void stop_sync();

 private:
  // Once the main page has loaded: hands the start-up's heap back and makes the tray
  // menu's window after Home's first whole frame; under --automation with
  // --exit-after-first-paint, reports "home-whole", "home-settled" and "tray-menu" on the
  // standard output as each comes (the start-up benchmark times them) and then quits.
  void on_main_page_loaded(WebKitWebView* view);
  // The hidden "tray-menu" window, kept for the whole run; nothing when it exists.
  void make_tray_menu();

  std::vector<std::string> args_;
  windows::Windows windows_;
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
  // Managed as `focus_notice` once the thread runs.
  std::unique_ptr<focus_notice::FocusNoticeHandle> focus_notice_;
  // Its trigger is managed as "worker" once the thread runs.
  std::unique_ptr<sync::SyncThread> sync_;
  bool restart_ = false;
  // Set by the first quit; the loop ends once the main page has finished its saves.
  bool quitting_ = false;
};

// The running executable's file.
std::filesystem::path executable_path();
// Replaces this process with the executable started with `argv`; returns only when that
// fails, after saying so on the standard error stream.
void exec_again(int argc, char** argv);

// The program: single instance, setup, event loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace quembly_lib::lib
