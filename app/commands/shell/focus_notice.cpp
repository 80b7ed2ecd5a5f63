/*
 * Hands the hidden session's id and the wakes over to the focus-notice thread, each behind a mutex
 * of its own. Callers set the id first and wake afterwards.
 */
#include "shell/focus_notice.hpp"

#include <utility>

namespace quembly_lib::focus_notice {

std::optional<std::string> HiddenSession::get() const {
  std::lock_guard lock(mutex_);
  // The copy is made before the lock is released.
  return id_;
}

void HiddenSession::set(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  id_ = std::move(id);
}

FocusNoticeHandle::FocusNoticeHandle(std::shared_ptr<HiddenSession> hidden_for, WakeSender sender)
    : hidden_for_(std::move(hidden_for)), sender_(std::move(sender)) {}

void FocusNoticeHandle::hide_for_session(std::optional<std::string> id) { hidden_for_->set(std::move(id)); }

void FocusNoticeHandle::wake() {
  std::lock_guard lock(sender_mutex_);
  sender_.send();
}

}  // namespace quembly_lib::focus_notice
