// The "sync" thread: when rounds come, on the pure schedule driven through a simulated
// clock, and what the running loop does around a round, with fake services.
#include "services/sync_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/record.hpp"

namespace quembly_lib::sync {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using vindrel_core::CoreError;
using vindrel_core::Result;
using vindrel_core::sync::RoundResult;
using vindrel_core::sync::SyncStatus;

// ---- The schedule.

struct Signal {
  milliseconds at;
  std::uint8_t value;
};
constexpr std::uint8_t kChanged = 0;
constexpr std::uint8_t kNudge = 1;

struct ScheduleCase {
  const char* name;
  std::vector<Signal> signals;    // in time order
  std::vector<Expiry> outcomes;   // of the expiries in turn; the last one repeats
  milliseconds round_takes;       // from an expiry to the end of its handling
  milliseconds until;             // expiries after this are not looked at
  std::vector<milliseconds> expiries;
};

std::ostream& operator<<(std::ostream& out, const ScheduleCase& c) { return out << c.name; }

// The loop's order of events on a clock that only moves forward: a signal that has
// arrived by the deadline is taken first, otherwise the deadline expires.
std::vector<milliseconds> simulate(const ScheduleCase& c) {
  const SteadyClock::time_point t0{};
  SyncSchedule schedule(t0);
  std::vector<milliseconds> expiries;
  std::size_t next_signal = 0;
  for (;;) {
    const milliseconds deadline = std::chrono::duration_cast<milliseconds>(schedule.deadline() - t0);
    if (next_signal < c.signals.size() && c.signals[next_signal].at <= deadline) {
      const Signal& s = c.signals[next_signal++];
      schedule.signal(s.value, t0 + s.at);
      continue;
    }
    if (deadline > c.until) return expiries;
    const Expiry outcome = c.outcomes[std::min(expiries.size(), c.outcomes.size() - 1)];
    expiries.push_back(deadline);
    const milliseconds ended = deadline + c.round_takes;
    schedule.expired(outcome, t0 + ended);
    // Signals sent during the handling wait in the channel and are taken when it ends.
    while (next_signal < c.signals.size() && c.signals[next_signal].at < ended) {
      schedule.signal(c.signals[next_signal++].value, t0 + ended);
    }
  }
}

std::vector<Signal> every(milliseconds from, milliseconds to, milliseconds step, std::uint8_t value) {
  std::vector<Signal> out;
  for (milliseconds at = from; at <= to; at += step) out.push_back({at, value});
  return out;
}

class SyncScheduleCases : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(SyncScheduleCases, RoundsComeWhenExpected) { EXPECT_EQ(simulate(GetParam()), GetParam().expiries); }

const ScheduleCase kScheduleCases[] = {
    {"signed_out_checks_at_once_then_every_180_s", {}, {Expiry::NoRound}, 0ms, 400s, {0ms, 180s, 360s}},
    {"nothing_pending_waits_180_s", {}, {Expiry::Settled}, 2s, 200s, {0ms, 182s}},
    {"changes_every_half_second_hold_the_round_until_1_s_after_the_last",
     every(500ms, 10s, 500ms, kChanged), {Expiry::Settled}, 0ms, 20s, {0ms, 11s}},
    {"a_change_half_a_second_before_the_planned_expiry_moves_it_later",
     {{179500ms, kChanged}}, {Expiry::Settled}, 0ms, 200s, {0ms, 180500ms}},
    {"a_nudge_3_s_after_a_settled_round_brings_the_next_10_s_after_its_end",
     {{5s, kNudge}}, {Expiry::Settled}, 2s, 100s, {0ms, 12s}},
    {"a_nudge_and_another_while_the_deadline_is_1_s_away_change_nothing",
     {{200ms, kNudge}, {300ms, kNudge}}, {Expiry::StillPending, Expiry::Settled}, 0ms, 100s, {0ms, 1s}},
    {"a_nudge_after_a_failed_round_brings_the_next_10_s_after_it",
     {{3s, kNudge}}, {Expiry::Failed}, 0ms, 30s, {0ms, 10s}},
    {"a_failed_round_waits_60_s", {}, {Expiry::Failed, Expiry::Settled}, 0ms, 100s, {0ms, 60s}},
    {"a_nudge_long_after_the_last_expiry_brings_the_round_now",
     {{100s, kNudge}}, {Expiry::Settled}, 0ms, 150s, {0ms, 100s}},
    {"a_nudge_never_postpones_a_change", {{1s, kChanged}, {1500ms, kNudge}}, {Expiry::Failed}, 0ms, 30s, {0ms, 2s}},
    {"pending_rows_repeat_every_second", {}, {Expiry::StillPending}, 0ms, 3500ms, {0ms, 1s, 2s, 3s}},
    // 2 sets the deadline to 21 s as a change does; 3 pulls it to 20.5 s as a nudge does.
    {"only_the_lowest_bit_counts", {{20s, 2}, {20500ms, 3}}, {Expiry::Settled}, 0ms, 30s, {0ms, 20500ms}},
    {"a_nudge_during_a_round_counts_from_the_end_of_that_round",
     {{1s, kNudge}}, {Expiry::Settled}, 3s, 100s, {0ms, 13s}},
};

INSTANTIATE_TEST_SUITE_P(Timing, SyncScheduleCases, ::testing::ValuesIn(kScheduleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncSchedule, HeldBackRowsDoNotRepeatEverySecond) {
  struct Case {
    const char* name;
    Result<SyncStatus> status;
    std::uint32_t held_back;
    Expiry expected;
  };
  const Case cases[] = {
      {"nothing pending", SyncStatus{true, 5, 0}, 0, Expiry::Settled},
      {"pending rows", SyncStatus{true, 5, 2}, 0, Expiry::StillPending},
      {"only the held-back rows", SyncStatus{true, 5, 3}, 3, Expiry::Settled},
      {"one beyond the held-back rows", SyncStatus{true, 5, 4}, 3, Expiry::StillPending},
      {"an unreadable status", std::unexpected(CoreError::db(1, "no")), 0, Expiry::Settled},
  };
  for (const auto& c : cases) EXPECT_EQ(after_good_round(c.status, c.held_back), c.expected) << c.name;
}

// ---- The running loop, with fake services.

class SyncLoop : public ::testing::Test {
 protected:
  // The fakes' answers, set before the loop starts.
  Result<bool> signed_in = true;
  Result<RoundResult> round = RoundResult{};
  Result<SyncStatus> status = SyncStatus{true, 1, 0};
  // Called inside the fake round, on the loop's thread.
  std::function<void()> during_round = [] {};

  SyncServices services(const std::atomic<bool>* busy) {
    SyncServices s;
    s.signed_in = [this] {
      note([this] { ++account_reads; });
      return signed_in;
    };
    s.round = [this, busy] {
      during_round();
      note([this, busy] {
        ++rounds;
        if (busy) busy_in_round = busy->load();
      });
      return round;
    };
    s.status = [this, busy] {
      note([this, busy] {
        ++status_reads;
        if (busy) busy_after_round = busy->load();
      });
      return status;
    };
    s.emit = [this](const SyncFinished& finished) {
      const std::string payload = json::to_json(finished);
      note([&] { events.push_back(payload); });
    };
    return s;
  }

  // Runs sync_loop on a thread of its own until `done` holds (at most 10 s), then drops
  // the only sender and waits for the loop to return.
  void run_loop_until(const std::function<bool()>& done) {
    std::optional<SignalSender> sender;
    std::optional<SignalReceiver> receiver;
    {
      auto [s, r] = make_signal_channel();
      sender.emplace(s);
      receiver.emplace(std::move(r));
    }
    std::atomic<bool> busy{false};
    const SyncServices s = services(&busy);
    std::thread thread([&] { sync_loop(*receiver, s, busy); });
    wait_for(done);
    sender.reset();
    thread.join();
    EXPECT_FALSE(busy.load());
  }

  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    const bool held = changed.wait_for(lock, 10s, done);
    EXPECT_TRUE(held) << "the loop did not get there";
    return held;
  }

  template <class F>
  void note(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int account_reads = 0;
  int rounds = 0;
  int status_reads = 0;
  std::optional<bool> busy_in_round;
  std::optional<bool> busy_after_round;
  std::vector<std::string> events;
};

TEST_F(SyncLoop, FirstRoundRunsAtOnceWhileBusyIsSet) {
  run_loop_until([this] { return !events.empty(); });
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(busy_in_round, true);
  EXPECT_EQ(busy_after_round, false);  // cleared before the status is read
  EXPECT_EQ(events, (std::vector<std::string>{R"({"ok":true,"error":null})"}));
}

TEST_F(SyncLoop, FailedRoundSendsTheErrorsDisplayedText) {
  round = std::unexpected(CoreError::invalid("запись не упаковалась: слишком длинная строка"));
  run_loop_until([this] { return !events.empty(); });
  EXPECT_EQ(status_reads, 0);
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"ok":false,"error":"неверные данные: запись не упаковалась: слишком длинная строка"})"}));
}

TEST_F(SyncLoop, WithoutAnAccountNoRoundRunsAndNoEventIsSent) {
  const Result<bool> cases[] = {false, std::unexpected(CoreError::invalid("хранилище ключей на этом устройстве недоступно"))};
  for (const auto& account : cases) {
    signed_in = account;
    account_reads = 0;
    run_loop_until([this] { return account_reads == 1; });
    EXPECT_EQ(rounds, 0);
    EXPECT_TRUE(events.empty()) << events.size();
  }
}

// The program's thread and trigger share one busy flag: an edit made while the round
// runs sends nothing, so no second round follows a second later.
TEST_F(SyncLoop, ThreadStopsCleanlyAndIgnoresChangesDuringItsRound) {
  std::optional<SyncThread> thread;
  std::atomic<SyncTrigger*> trigger{nullptr};
  during_round = [&] {
    if (SyncTrigger* t = trigger.load()) t->changed();
  };
  // The round waits for the trigger, so the change above is made inside it.
  bool started = false;
  round = RoundResult{};
  auto s = services(nullptr);
  auto fake_round = s.round;
  s.round = [&, fake_round] {
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 10s, [&] { return started; });
    }
    return fake_round();
  };
  thread.emplace(std::move(s));
  trigger = &thread->trigger();
  note([&] { started = true; });
  ASSERT_TRUE(wait_for([this] { return events.size() == 1; }));
  std::this_thread::sleep_for(1500ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(rounds, 1);
  }
  // Waiting for an expiry 180 s away, the thread still ends at once.
  const auto before = SteadyClock::now();
  thread->stop();
  EXPECT_LT(SteadyClock::now() - before, 1s);
  thread->trigger().nudge();  // lost without notice
  thread.reset();
  EXPECT_EQ(events.size(), 1u);
}


// A round sleeping out a busy server's 30 s when the program quits: stop() cuts the wait
// before it joins, and lets the waits wait again once the thread is gone. The bound is
// set by a stop() that finds no round under way.
TEST_F(SyncLoop, StopCutsARoundsBusyWaitBeforeJoining) {
  const auto timed_stop = [](SyncThread& thread) {
    const auto before = SteadyClock::now();
    thread.stop();
    return SteadyClock::now() - before;
  };
  std::optional<SyncThread> idle;
  idle.emplace(services(nullptr));
  ASSERT_TRUE(wait_for([this] { return events.size() == 1; }));
  const auto floor = timed_stop(*idle);

  bool cut = false;
  bool in_wait = false;
  std::vector<bool> cuts;
  auto s = services(nullptr);
  auto fake_round = s.round;
  s.round = [&, fake_round] {
    std::unique_lock lock(mutex);
    in_wait = true;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return cut; });
    lock.unlock();
    return fake_round();
  };
  s.cut_waits = [&](bool value) { note([&] { cut = value; cuts.push_back(value); }); };
  std::optional<SyncThread> waiting;
  waiting.emplace(std::move(s));
  ASSERT_TRUE(wait_for([&] { return in_wait; }));
  const auto took = timed_stop(*waiting);
  EXPECT_LT(took, floor + 500ms) << "stop() took " << std::chrono::duration<double>(took).count() << " s, one with no "
                                 << "round " << std::chrono::duration<double>(floor).count() << " s";
  EXPECT_EQ(cuts, (std::vector<bool>{true, false})) << "cut before the join, resumed after it";
  waiting.reset();
  EXPECT_EQ(cuts.size(), 2u) << "a stopped thread cuts nothing more as it goes";
}

}  // namespace
}  // namespace quembly_lib::sync
