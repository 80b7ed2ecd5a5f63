// What the shell holds of the "focus-notice" thread, which shows the "focus-mini"
// window while a session runs: the hidden-session slot it shares with the thread and
// the sending end of the thread's wake channel.
//
// The setup manages one FocusNoticeHandle (ManagedState::focus_notice) once the thread runs;
// before that, lookups find none and callers skip their wake. Every member may be
// called from any thread. Each takes one lock of its own and never another inside it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "recurrence/reminders.hpp"

namespace quembly_lib::focus_notice {

// Settings rows of the mini window: exactly "off" switches it off (any other value, or
// none, leaves it on); its outer position "x,y" in physical screen pixels, saved each
// time the thread removes it.
inline constexpr std::string_view kSwitchKey = "notify.focus";
inline constexpr std::string_view kPositionKey = "notify.focusMiniAt";

// The id of the session for which the mini window stays hidden; none at start and after
// a hide while nothing ran. Memory only: every start of the program begins with none.
class HiddenSession {
 public:
  std::optional<std::string> get() const;
  // Replaces the earlier value whole, so the thread never sees it half-written.
  void set(std::optional<std::string> id);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

using WakeSender = vindrel_core::reminders::WakeQueue::Sender;

class FocusNoticeHandle {
 public:
  // `hidden_for` is shared with the thread; `sender` is the only way to wake it.
  FocusNoticeHandle(std::shared_ptr<HiddenSession> hidden_for, WakeSender sender);

  // Hides the mini window for session `id` until that session ends (none: for no one).
  void hide_for_session(std::optional<std::string> id);
  // One wake. Sending to a thread that has ended is harmless and reports nothing.
  void wake();

 private:
  std::shared_ptr<HiddenSession> hidden_for_;
  std::mutex sender_mutex_;
  WakeSender sender_;
};

}  // namespace quembly_lib::focus_notice
