/*
 * Joins senders and one receiver through a shared queue guarded by one mutex, which lives until
 * the last end lets go of it. Senders count themselves in and out, and the receiver sleeps until a
 * signal is queued, the count is zero or its deadline passes.
 */
#include "storage/signals.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace vindrel_core::signals {

namespace detail {

struct SignalQueue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::uint8_t> signals;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

SignalSender::SignalSender(std::shared_ptr<detail::SignalQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

// Delegates so that the copy is counted too; its destructor will take one off.
SignalSender::SignalSender(const SignalSender& other) : SignalSender(other.queue_) {}

SignalSender::~SignalSender() {
  {
    std::lock_guard lock(queue_->mutex);
    if (--queue_->senders > 0) return;
  }
  queue_->arrived.notify_all();  // the last sender: the receiver sees the channel closed
}

bool SignalSender::send(std::uint8_t value) {
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiver_alive) return false;
    queue_->signals.push_back(value);
  }
  queue_->arrived.notify_one();
  return true;
}

SignalReceiver::SignalReceiver(std::shared_ptr<detail::SignalQueue> queue) : queue_(std::move(queue)) {}

SignalReceiver::~SignalReceiver() {
  if (!queue_) return;  // moved from
  std::lock_guard lock(queue_->mutex);
  // From here send returns false, and clearing drops signals nobody can read while senders keep
  // the queue alive.
  queue_->receiver_alive = false;
  queue_->signals.clear();
}

SignalReceiver::Received SignalReceiver::receive_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(queue_->mutex);
  // Queued signals first, so none is skipped for an expiry that is already due.
  auto ready = [&] { return !queue_->signals.empty() || queue_->senders == 0; };
  if (deadline) {
    // steady_clock: a wall-clock change neither shortens nor stretches the wait.
    queue_->arrived.wait_until(lock, *deadline, ready);
  } else {
    queue_->arrived.wait(lock, ready);
  }
  // Tested before the sender count, so signals left by senders already gone are still delivered.
  if (!queue_->signals.empty()) {
    const std::uint8_t value = queue_->signals.front();
    queue_->signals.pop_front();
    return {Received::Kind::Signal, value};
  }
  return {queue_->senders == 0 ? Received::Kind::Closed : Received::Kind::Timeout, 0};
}

std::pair<SignalSender, SignalReceiver> make_signal_channel() {
  auto queue = std::make_shared<detail::SignalQueue>();
  // SignalSender has no move, so the pair copies it: the count goes to 2 and falls back to 1 with
  // the temporary. The receiver is moved, and its emptied temporary leaves the queue open.
  return {SignalSender(queue), SignalReceiver(queue)};
}

}  // namespace vindrel_core::signals
