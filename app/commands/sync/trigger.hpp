// What the rest of the application holds of the "sync" thread: the one-byte signals it
// is woken with, their channel, and `SyncTrigger`, the managed state ("worker") through
// which the change listener, the main window and "sync_nudge" reach it.
//
// The channel is unbounded, first in first out, with any number of senders and one
// receiver. A send never blocks and never drops a signal while the receiver lives; it
// fails only once the receiver is gone, and every sender ignores that. The receiver sees
// the channel closed once every sender is gone and the queued signals are taken.
//
// Every member may be called from any thread. The thread itself lives in the desktop
// program (app/desktop/services/sync_thread.hpp); the headless tool holds a trigger with no thread
// behind it, whose signals are lost without notice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quembly_lib::sync {

// The thread reads only the lowest bit: even is a change, odd a nudge.
enum class SyncSignal : std::uint8_t {
  Changed = 0,  // local data changed
  Nudge = 1,    // a good moment to sync
};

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
  bool send(std::uint8_t value);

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
  // `deadline` (monotonic). Closed once no sender is left and nothing is queued.
  Received receive_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<detail::SignalQueue> queue_;
};

std::pair<SignalSender, SignalReceiver> make_signal_channel();

class SyncTrigger {
 public:
  // `busy` is shared with the thread, which sets it while it runs a round.
  SyncTrigger(std::shared_ptr<std::atomic<bool>> busy, SignalSender sender);

  // SyncSignal::Nudge; a failed send is ignored.
  void nudge();
  // SyncSignal::Changed, only while no round of the thread runs: a round's own change
  // notifications (records applied from the server) must not wake it for another round.
  void changed();
  // Drops the sending end, so the thread sees its channel closed; later signals are lost.
  void close();

 private:
  void send(SyncSignal signal);

  std::shared_ptr<std::atomic<bool>> busy_;
  std::mutex sender_mutex_;  // held only for one send
  std::optional<SignalSender> sender_;
};

}  // namespace quembly_lib::sync
