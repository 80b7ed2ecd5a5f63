// The one channel the program's threads are woken through: one-byte signals, unbounded,
// first in first out, with any number of senders and one receiver. The reminders and
// focus-notice threads read it as bursts of wakes (reminders::WakeQueue), the "sync"
// thread reads each signal's value (sync::SyncTrigger).
//
// A send never blocks and never drops a signal while the receiver lives; it fails only
// once the receiver is gone, and every sender ignores that. The receiver sees the channel
// closed once every sender is gone and the queued signals are taken. Every member may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace vindrel_core::signals {

namespace detail {
struct SignalQueue;
}

class SignalSender {
 public:
  explicit SignalSender(std::shared_ptr<detail::SignalQueue> queue);
  SignalSender(const SignalSender& other);
  SignalSender& operator=(const SignalSender&) = delete;
  ~SignalSender();

  // False when the receiver is gone (the signal is lost).
  bool send(std::uint8_t value = 0);

 private:
  std::shared_ptr<detail::SignalQueue> queue_;
};

class SignalReceiver {
 public:
  explicit SignalReceiver(std::shared_ptr<detail::SignalQueue> queue);
  SignalReceiver(SignalReceiver&&) = default;
  ~SignalReceiver();

  struct Received {
    enum class Kind { Signal, Timeout, Closed };
    Kind kind = Kind::Timeout;
    std::uint8_t value = 0;  // with Kind::Signal
  };
  // The oldest queued signal, even when `deadline` has passed; else waits for one until
  // `deadline` (monotonic; none waits without one). Closed once no sender is left and
  // nothing is queued.
  Received receive_until(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::shared_ptr<detail::SignalQueue> queue_;
};

std::pair<SignalSender, SignalReceiver> make_signal_channel();

}  // namespace vindrel_core::signals
