// What the rest of the application holds of the "sync" thread: the one-byte signals it
// is woken with and `SyncTrigger`, the managed state ("worker") through which the change
// listener, the main window and "sync_nudge" reach it.
//
// Every member may be called from any thread. The thread itself lives in the desktop
// program (app/desktop/services/sync_thread.hpp); the headless tool holds a trigger with
// no thread behind it, whose signals are lost without notice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "storage/signals.hpp"

namespace quembly_lib::sync {

// The thread reads only the lowest bit: even is a change, odd a nudge.
enum class SyncSignal : std::uint8_t {
  Changed = 0,  // local data changed
  Nudge = 1,    // a good moment to sync
};

// The channel is the program's one wake channel (storage/signals.hpp).
using vindrel_core::signals::make_signal_channel;
using vindrel_core::signals::SignalReceiver;
using vindrel_core::signals::SignalSender;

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
