#include "sync/trigger.hpp"

namespace quembly_lib::sync {

SyncTrigger::SyncTrigger(std::shared_ptr<std::atomic<bool>> busy, SignalSender sender)
    : busy_(std::move(busy)), sender_(std::move(sender)) {}

void SyncTrigger::nudge() { send(SyncSignal::Nudge); }

void SyncTrigger::changed() {
  if (busy_->load()) return;
  send(SyncSignal::Changed);
}

void SyncTrigger::close() {
  std::lock_guard lock(sender_mutex_);
  sender_.reset();
}

void SyncTrigger::send(SyncSignal signal) {
  std::lock_guard lock(sender_mutex_);
  // A closed trigger or an ended thread: the signal is lost, and nobody is told.
  if (sender_) (void)sender_->send(static_cast<std::uint8_t>(signal));
}

}  // namespace quembly_lib::sync
