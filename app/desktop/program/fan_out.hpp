// Where the core's changes and the main window's events go: "core-changed" to every
// page, and the wakes of the reminders, focus-notice and "sync" threads.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "storage/events.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::lib {

class Shell;

// Who hears of a change. A receiver left empty (not managed yet) is skipped.
struct ChangeReceivers {
  std::function<void(const std::string& payload_json)> pages;  // "core-changed"
  std::function<void()> sync;          // the "sync" thread's change signal
  std::function<void()> focus_notice;  // a wake of the focus-notice thread
  std::function<void()> reminders;     // a wake of the reminders thread
};
// Tells them in this order: the pages first, so that what a page re-reads is never behind
// a thread's reaction, then the "sync" signal, then the wakes of the focus-notice and
// reminders threads for the kinds each of them reads (at most one wake each).
void fan_out_change(std::span<const vindrel_core::events::ChangeKind> kinds, const ChangeReceivers& to);

// The core's change listener: fan_out_change to the shell's pages and threads; the
// "sync" thread's change signal is sent only while no round of that thread runs.
void emit_core_changed(Shell& shell, std::span<const vindrel_core::events::ChangeKind> kinds);
// {"kinds":[…]} of a change.
std::string core_changed_json(std::span<const vindrel_core::events::ChangeKind> kinds);
// Whether a change wakes the reminders thread: tasks, recurrences, occurrences or
// settings.
bool wakes_reminders(std::span<const vindrel_core::events::ChangeKind> kinds);
// Whether a change wakes the focus-notice thread: tasks, focus sessions or settings.
bool wakes_focus_notice(std::span<const vindrel_core::events::ChangeKind> kinds);

// Shows, un-minimises and focuses "main" when it exists, then wakes the focus-notice
// thread (also without "main").
void show_main_window(Shell& shell);
// Close requests hide "main" while a tray host shows the icon, and quit without one;
// closes, focus changes and size or minimise changes wake the focus-notice thread;
// gaining the focus also nudges the "sync" thread.
void on_main_window_event(Shell& shell, windows::WindowEvent event);

}  // namespace quembly_lib::lib
