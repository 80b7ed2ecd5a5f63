// Where the core's changes and the main window's events go: "core-changed" to every
// page, and the wakes of the reminders, focus-notice and "sync" threads.
#pragma once

#include <span>
#include <string>

#include "storage/events.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::lib {

class Shell;

// The core's change listener: "core-changed" to every page, the wakes, and the "sync"
// thread's change signal (sent only while no round of that thread runs).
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
// Close requests hide "main"; closes, focus changes and size or minimise changes wake
// the focus-notice thread; gaining the focus also nudges the "sync" thread.
void on_main_window_event(Shell& shell, windows::WindowEvent event);

}  // namespace quembly_lib::lib
