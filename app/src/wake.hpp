// A wake channel: senders signal, one receiving thread waits with a time-out. Signals
// are counted only as "at least one"; closing ends the receiver's waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quembly_lib::lib {

class WakeChannel {
 public:
  enum class Wait { Woken, TimedOut, Closed };

  void wake() {
    std::lock_guard lock(mutex_);
    pending_ = true;
    cv_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  // Waits until woken, `timeout` passed or the channel closed; takes every pending wake.
  Wait wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return pending_ || closed_; });
    if (closed_) return Wait::Closed;
    if (pending_) {
      pending_ = false;
      return Wait::Woken;
    }
    return Wait::TimedOut;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool closed_ = false;
};

}  // namespace quembly_lib::lib
