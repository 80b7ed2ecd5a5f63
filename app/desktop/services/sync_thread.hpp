// The "sync" thread of the program: keeps this device level with the sync server without
// the user asking. It sleeps until its deadline or the next signal (sync/trigger.hpp);
// at each expiry it runs one round when an account is signed in and tells every page the
// outcome with "sync-finished".
//
// When the next round comes is decided by `SyncSchedule`, a pure value over monotonic
// time points, so the timing is tested without sleeping. The loop around it takes its
// services as functions: the program gives the core's, tests give fakes.
//
// The thread writes nothing to the standard error stream: a failed round reaches the
// pages only as "sync-finished" with the error's displayed text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sync/sync_records.hpp"
#include "storage/error.hpp"
#include "sync/records.hpp"
#include "sync/round.hpp"
#include "sync/trigger.hpp"
#include "threads/start_thread.hpp"

namespace vindrel_core::db {
class Core;
}

namespace quembly_lib::sync {

using SteadyClock = std::chrono::steady_clock;

// Waits after an expiry, and the two signal rules.
inline constexpr std::chrono::seconds kIdleWait{180};     // signed out, nothing pending
inline constexpr std::chrono::seconds kPendingWait{1};    // rows still to send
inline constexpr std::chrono::seconds kFailedWait{60};    // the round failed
inline constexpr std::chrono::seconds kChangeDelay{1};    // after the last local change
inline constexpr std::chrono::seconds kNudgeSpacing{10};  // from the end of the last expiry

// What one expiry came to.
enum class Expiry {
  NoRound,       // signed out, or the account could not be read
  Settled,       // the round succeeded and leaves nothing it could still send
  StillPending,  // the round succeeded and rows wait that another round can send
  Failed,        // the round failed
};

// After a good round: rows wait beyond those the round held back (too large, refused
// in its last pass), which another round a second later would not send either. A status
// that cannot be read counts as nothing pending.
Expiry after_good_round(const vindrel_core::Result<vindrel_core::sync::SyncStatus>& status,
                        std::uint32_t held_back);

class SyncSchedule {
 public:
  // The first expiry comes at `start`, at once.
  explicit SyncSchedule(SteadyClock::time_point start) : deadline_(start) {}

  SteadyClock::time_point deadline() const { return deadline_; }

  // A change moves the deadline to 1 s after it, sooner or later than before; a nudge
  // brings it back to no later than the later of now and 10 s after the last expiry
  // ended, and never postpones it. Only the lowest bit of the value counts.
  void signal(std::uint8_t value, SteadyClock::time_point now);
  // The expiry that ended at `now`.
  void expired(Expiry outcome, SteadyClock::time_point now);

 private:
  SteadyClock::time_point deadline_;
  std::optional<SteadyClock::time_point> last_expiry_;  // none before the first
};

// What the loop calls; each but cut_waits may be called only from the thread.
struct SyncServices {
  // account::account_status's signedIn; an error counts as signed out.
  std::function<vindrel_core::Result<bool>()> signed_in;
  std::function<vindrel_core::Result<vindrel_core::sync::RoundResult>()> round;
  std::function<vindrel_core::Result<vindrel_core::sync::SyncStatus>()> status;
  // "sync-finished"; a failure to emit is the emitter's to ignore.
  std::function<void(const SyncFinished&)> emit;
  // Ends the round's waits on a busy server at once and lets none begin (true), or lets
  // them wait again (false); SyncThread::stop() calls it from its own thread around the
  // join. May be empty.
  std::function<void(bool)> cut_waits;
};

// The thread's body, until the channel closes. `busy` is set exactly while the round
// runs.
void sync_loop(SignalReceiver& signals, const SyncServices& services, std::atomic<bool>& busy);

// The running thread with its trigger. Destroying it (or stop()) cuts the round's waits on
// a busy server, closes the channel and joins the thread, which ends after the round it
// may be in: a quit waits for a request under way, never for the server's Retry-After.
class SyncThread {
 public:
  // Starts a thread named "sync"; a thread that cannot start stops the program with
  // "поток сверки не запустился".
  explicit SyncThread(SyncServices services);
  ~SyncThread();
  SyncThread(const SyncThread&) = delete;
  SyncThread& operator=(const SyncThread&) = delete;

  // Managed as "worker".
  SyncTrigger& trigger() { return *trigger_; }
  void stop();

 private:
  std::unique_ptr<SyncTrigger> trigger_;
  std::function<void(bool)> cut_waits_;
  // Joined by stop(), which empties it.
  std::optional<threads::Thread> thread_;
};

// The services of the running program over its core; `emit` sends "sync-finished".
SyncServices core_sync_services(vindrel_core::db::Core& core, std::function<void(const SyncFinished&)> emit);

}  // namespace quembly_lib::sync
