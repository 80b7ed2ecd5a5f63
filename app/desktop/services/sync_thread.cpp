/*
 * Runs sync rounds on one thread, driven by a single deadline. sync_loop() sleeps until that
 * deadline or a signal: a signal only moves the deadline, while reaching it runs handle_expiry(),
 * whose outcome sets the next wait. SyncThread owns the thread and the trigger that feeds it, and
 * core_sync_services() binds the loop's callbacks to the core. The busy flag is shared between the
 * thread and the trigger.
 */
#include "services/sync_thread.hpp"

#include <algorithm>
#include <utility>

#include "account/devices.hpp"
#include "sync/busy.hpp"
#include "storage/db.hpp"

namespace quembly_lib::sync {

using vindrel_core::Result;

// Entries the round held back do not count as work left: with 3 held back, 3 pending is Settled
// and 4 is StillPending. A status that cannot be read also counts as Settled.
Expiry after_good_round(const Result<vindrel_core::sync::SyncStatus>& status, std::uint32_t held_back) {
  return status && status->pending > held_back ? Expiry::StillPending : Expiry::Settled;
}

void SyncSchedule::signal(std::uint8_t value, SteadyClock::time_point now) {
  // Only the lowest bit is examined. Each change restarts the full delay, so a burst of changes
  // leads to one round after it goes quiet.
  if ((value & 1u) == static_cast<std::uint8_t>(SyncSignal::Changed)) {
    deadline_ = now + kChangeDelay;
    return;
  }
  // Any other signal can bring the deadline forward but not push it back, and keeps kNudgeSpacing
  // from the last expiry. With a spacing of, say, 10 s and an expiry at 100 s, a nudge at 104 s
  // gives 110 s.
  const SteadyClock::time_point earliest = last_expiry_ ? *last_expiry_ + kNudgeSpacing : now;
  deadline_ = std::min(deadline_, std::max(now, earliest));
}

void SyncSchedule::expired(Expiry outcome, SteadyClock::time_point now) {
  std::chrono::seconds wait = kIdleWait;
  switch (outcome) {
    case Expiry::NoRound:
    case Expiry::Settled: wait = kIdleWait; break;
    case Expiry::StillPending: wait = kPendingWait; break;
    case Expiry::Failed: wait = kFailedWait; break;
  }
  last_expiry_ = now;
  deadline_ = now + wait;
}

namespace {

// One expiry: the account, then the round and its report when someone is signed in.
Expiry handle_expiry(const SyncServices& services, std::atomic<bool>& busy) {
  auto signed_in = services.signed_in();
  // An account that cannot be read is treated like nobody signed in.
  if (!signed_in || !*signed_in) return Expiry::NoRound;  // no round, no event
  busy.exchange(true);
  auto round = services.round();
  // Cleared before the event goes out, so a listener that looks at the flag does not find this
  // round still marked as running.
  busy.exchange(false);
  Expiry outcome = Expiry::Failed;
  SyncFinished finished;
  if (round) {
    outcome = after_good_round(services.status(), round->held_back);
    finished.ok = true;
  } else {
    finished.error = round.error().message();
  }
  services.emit(finished);
  return outcome;
}

}  // namespace

void sync_loop(SignalReceiver& signals, const SyncServices& services, std::atomic<bool>& busy) {
  SyncSchedule schedule(SteadyClock::now());
  for (;;) {
    const auto received = signals.receive_until(schedule.deadline());
    switch (received.kind) {
      case SignalReceiver::Received::Kind::Closed: return;
      case SignalReceiver::Received::Kind::Signal: schedule.signal(received.value, SteadyClock::now()); break;
      case SignalReceiver::Received::Kind::Timeout: {
        const Expiry outcome = handle_expiry(services, busy);
        // The time is taken again after the round, so the next wait counts from its end, however
        // long it took.
        schedule.expired(outcome, SteadyClock::now());
        break;
      }
    }
  }
}

// cut_waits_ is copied here because services is moved into the thread's lambda below. The flag is
// a shared_ptr so that it lives until both the thread and the trigger have let go of it.
SyncThread::SyncThread(SyncServices services) : cut_waits_(services.cut_waits) {
  auto busy = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_signal_channel();
  thread_ = threads::start_thread(
      {"sync", "поток сверки не запустился"},
      [services = std::move(services), busy, receiver = std::move(receiver)]() mutable {
        sync_loop(receiver, services, *busy);
      });
  trigger_ = std::make_unique<SyncTrigger>(std::move(busy), std::move(sender));
}

SyncThread::~SyncThread() { stop(); }

// The order matters: busy waits are cut first so that a round stuck in one can end, then closing
// the channel ends the loop, and waits are restored only once the thread is joined. Resetting
// thread_ makes a second call, such as the destructor's, do nothing.
void SyncThread::stop() {
  if (!thread_) return;
  if (cut_waits_) cut_waits_(true);
  trigger_->close();
  thread_->join();
  thread_.reset();
  if (cut_waits_) cut_waits_(false);
}

// The callbacks hold core by reference, so it must outlive the SyncThread using them, including
// its stop(), which calls cut_waits.
SyncServices core_sync_services(vindrel_core::db::Core& core, std::function<void(const SyncFinished&)> emit) {
  SyncServices services;
  services.signed_in = [&core]() -> Result<bool> {
    auto status = vindrel_core::account::account_status(core);
    if (!status) return std::unexpected(std::move(status).error());
    return status->signed_in;
  };
  services.round = [&core] { return vindrel_core::sync::run_sync_round(core); };
  services.status = [&core] { return vindrel_core::sync::sync_status(core); };
  services.emit = std::move(emit);
  services.cut_waits = [&core](bool cut) {
    if (cut) {
      vindrel_core::sync::cut_busy_waits(core);
    } else {
      vindrel_core::sync::resume_busy_waits(core);
    }
  };
  return services;
}

}  // namespace quembly_lib::sync
