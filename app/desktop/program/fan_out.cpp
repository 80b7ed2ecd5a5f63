/*
 * Turns a committed change or a main-window event into a page event and thread wakes. For a
 * change, emit_core_changed gathers the receivers the shell manages at that moment and hands them
 * to fan_out_change, which alone decides order and filtering. That part needs no Shell, so plain
 * lambdas can stand in for the receivers. Window events skip that path and wake the focus-notice
 * thread directly, whatever kinds last changed.
 */
#include "program/fan_out.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "json/record.hpp"
#include "program/program.hpp"
#include "storage/records.hpp"
#include "services/sync_thread.hpp"
#include "shell/commands.hpp"
#include "shell/focus_notice.hpp"
#include "tray/tray.hpp"

namespace quembly_lib::lib {

using vindrel_core::events::ChangeKind;

namespace {

// The kinds that wake each thread, by name: a kind added anywhere in ChangeKind's order
// leaves both sets as they are.
constexpr ChangeKind kWakeReminders[] = {ChangeKind::Tasks, ChangeKind::Recurrences, ChangeKind::Occurrences,
                                         ChangeKind::Settings};
constexpr ChangeKind kWakeFocusNotice[] = {ChangeKind::Tasks, ChangeKind::FocusSessions, ChangeKind::Settings};

// One match is enough: for {Folders, Tasks} against kWakeReminders, Folders is not found, Tasks
// is, and the answer is true. An empty change matches nothing, so it wakes neither filtered
// thread.
bool any_of(std::span<const ChangeKind> changed, std::span<const ChangeKind> wanted) {
  for (ChangeKind kind : changed) {
    if (std::ranges::find(wanted, kind) != wanted.end()) return true;
  }
  return false;
}

}  // namespace

void Shell::emit_event(schema::PayloadId payload, std::string_view payload_json) {
  auto name = events_.name_of(payload);
  if (!name) {
    std::fprintf(stderr, "typed-event table holds no event for payload id %016llx%016llx\n",
                 static_cast<unsigned long long>(payload.first), static_cast<unsigned long long>(payload.second));
    // Without an entry there is no name to emit under, so the process ends here instead of
    // dropping the event unnoticed.
    std::abort();
  }
  windows_.emit(*name, payload_json);
}

std::string core_changed_json(std::span<const ChangeKind> kinds) {
  return json::to_json(commands::CoreChanged{{kinds.begin(), kinds.end()}});
}

bool wakes_reminders(std::span<const ChangeKind> kinds) { return any_of(kinds, kWakeReminders); }
bool wakes_focus_notice(std::span<const ChangeKind> kinds) { return any_of(kinds, kWakeFocusNotice); }

namespace {

// Skipped while the setup has not managed the handle yet.
void wake_focus_notice(Shell& shell) {
  if (auto* notice = shell.state().focus_notice.get()) {
    notice->wake();
  }
}

// Skipped while the setup has not managed the trigger yet.
sync::SyncTrigger* sync_trigger(Shell& shell) { return shell.state().worker.get(); }

}  // namespace

void fan_out_change(std::span<const ChangeKind> kinds, const ChangeReceivers& to) {
  if (to.pages) to.pages(core_changed_json(kinds));
  // No kind filter here: a change of Notes alone wakes neither of the threads below but still
  // signals "sync".
  if (to.sync) to.sync();
  if (to.focus_notice && wakes_focus_notice(kinds)) to.focus_notice();
  if (to.reminders && wakes_reminders(kinds)) to.reminders();
}

void emit_core_changed(Shell& shell, std::span<const ChangeKind> kinds) {
  // Runs on the committing thread under the core's listener lock: no core lock here.
  ChangeReceivers to;
  to.pages = [&shell](const std::string& json) { shell.emit_event(commands::kCoreChangedId, json); };
  // The pointer is read once and captured, so the null test and the later call see the same
  // trigger. The same holds for the two receivers below.
  if (auto* trigger = sync_trigger(shell)) to.sync = [trigger] { trigger->changed(); };
  if (auto* notice = shell.state().focus_notice.get()) to.focus_notice = [notice] { notice->wake(); };
  if (auto* wake = shell.reminders_wake()) to.reminders = [wake] { wake->send(); };
  fan_out_change(kinds, to);
}

void show_main_window(Shell& shell) {
  if (windows::AppWindow* main = shell.windows().find_window("main")) {
    gtk_widget_show(GTK_WIDGET(main->window));
    // Showing a window does not restore a minimised one, so this step is needed before it is
    // presented.
    gtk_window_deiconify(main->window);
    gtk_window_present(main->window);
  }
  wake_focus_notice(shell);
}

void on_main_window_event(Shell& shell, windows::WindowEvent event) {
  switch (event) {
    case windows::WindowEvent::CloseRequested:
      // Asked anew at each close, because a hidden window can be reached again from the tray only
      // while a host shows the icon.
      if (tray::close_action(shell.tray_host_present()) == tray::CloseAction::Quit) {
        shell.quit();
        return;
      }
      // The program stays in the tray.
      if (windows::AppWindow* main = shell.windows().find_window("main")) gtk_widget_hide(GTK_WIDGET(main->window));
      wake_focus_notice(shell);
      return;
    case windows::WindowEvent::Focused:
      if (auto* trigger = sync_trigger(shell)) trigger->nudge();
      wake_focus_notice(shell);
      return;
    case windows::WindowEvent::Unfocused:
    case windows::WindowEvent::Resized:
      wake_focus_notice(shell);
      return;
    // Listed by name with no default, so a compiler that checks enum switches can point out a
    // newly added event.
    case windows::WindowEvent::Moved:
    case windows::WindowEvent::Other:
      return;
  }
}


}  // namespace quembly_lib::lib
