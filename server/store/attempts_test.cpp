// The attempt log on its own: exact counts and waits while every key fits, checked against
// the plain log of every event it replaced; counts never below the truth once keys are
// pushed out; a flood of made-up keys that neither erases a count nor grows the memory;
// ageing out, forgetting and giving back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/attempts.hpp"

namespace plavo_sync {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kWindow = 10 * kMinute;
// A moment of the real clock's range, so that the slices below it exist too.
constexpr std::int64_t kT0 = 1'700'000'000'000;

std::string made_up(std::size_t i) { return "made-up-" + std::to_string(i) + "@example.org"; }

struct ExactCase {
  const char* name;
  std::int64_t limit;
  std::vector<std::int64_t> events;  // after kT0
  std::int64_t now;                  // after kT0
  std::optional<std::int64_t> wait;
};

TEST(AccountAttempts, WhileEveryKeyFitsTheWaitIsWhatIsLeftOfTheWindow) {
  const ExactCase cases[] = {
      {"one short of the limit", 5, {0, 1000, 2000, 3000}, 4000, std::nullopt},
      {"at the limit: until the oldest leaves", 5, {0, 1000, 2000, 3000, 4000}, 5000, kWindow - 5000},
      {"a millisecond before the oldest leaves", 5, {0, 1000, 2000, 3000, 4000}, kWindow - 1, 1},
      {"the oldest has left", 5, {0, 1000, 2000, 3000, 4000}, kWindow, std::nullopt},
      {"noted past the limit: the newest decide", 2, {0, 10, 20}, 30, kWindow - 20},
      {"a limit of one", 1, {5000}, 6000, kWindow - 1000},
      {"all long gone", 3, {0, 1, 2}, 3 * kWindow, std::nullopt},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptLog log(c.limit, kWindow);
    for (const std::int64_t at : c.events) log.note("guessed@example.org", kT0 + at);
    EXPECT_EQ(log.wait_ms("guessed@example.org", kT0 + c.now), c.wait);
    EXPECT_EQ(log.wait_ms("other@example.org", kT0 + c.now), std::nullopt);
    EXPECT_FALSE(log.sketch_used());
  }
}

// The log the server kept before: every failure of every key in a queue, trimmed when the
// key is checked, refused while the queue holds the limit, the wait until its front leaves.
class PlainLog {
 public:
  PlainLog(std::int64_t limit, std::int64_t window) : limit_(limit), window_(window) {}
  std::optional<std::int64_t> wait_ms(const std::string& key, std::int64_t now) {
    auto& f = failures_[key];
    while (!f.empty() && f.front() + window_ <= now) f.pop_front();
    if (static_cast<std::int64_t>(f.size()) < limit_) return std::nullopt;
    return f.front() + window_ - now;
  }
  void note(const std::string& key, std::int64_t now) { failures_[key].push_back(now); }
  void forget(const std::string& key) { failures_.erase(key); }

 private:
  std::int64_t limit_, window_;
  std::map<std::string, std::deque<std::int64_t>> failures_;
};

TEST(AccountAttempts, WhileEveryKeyFitsItAnswersAsThePlainLogOfEveryEvent) {
  // As the store drives it: a key is counted only when it may try, and now and then a
  // success forgets it. Steps of up to 10 s take keys in and out of the window.
  std::mt19937_64 random(7);
  AttemptLog log(5, kWindow);
  PlainLog plain(5, kWindow);
  std::int64_t now = kT0;
  int refusals = 0;
  for (int step = 0; step < 20'000; ++step) {
    now += std::uniform_int_distribution<std::int64_t>(0, 10'000)(random);
    const std::string key = "user-" + std::to_string(random() % 8) + "@example.org";
    const auto expected = plain.wait_ms(key, now);
    ASSERT_EQ(log.wait_ms(key, now), expected) << "step " << step;
    if (expected) {
      ++refusals;
    } else if (random() % 10 == 0) {
      log.forget(key);
      plain.forget(key);
    } else {
      log.note(key, now);
      plain.note(key, now);
    }
  }
  EXPECT_GT(refusals, 1000) << "the walk never came near the limit";
  EXPECT_FALSE(log.sketch_used());
}

TEST(AccountAttempts, KeysPushedOutAreNeverCountedLowerThanTheTruth) {
  // Room for 8 keys among 200: nearly every key is pushed out between its events. The
  // truth is every event of every key since it was last forgotten.
  std::mt19937_64 random(11);
  constexpr std::int64_t kLimit = 3;
  AttemptLog log(kLimit, kWindow, 8);
  std::map<std::string, std::vector<std::int64_t>> truth;
  std::int64_t now = kT0;
  int refused_truly = 0;
  for (int step = 0; step < 50'000; ++step) {
    now += std::uniform_int_distribution<std::int64_t>(0, 2000)(random);
    const std::string key = made_up(random() % 200);
    auto& events = truth[key];
    std::erase_if(events, [&](std::int64_t t) { return t + kWindow <= now; });
    std::optional<std::int64_t> true_wait;
    if (static_cast<std::int64_t>(events.size()) >= kLimit) true_wait = events[events.size() - kLimit] + kWindow - now;
    const auto wait = log.wait_ms(key, now);
    if (true_wait) {
      ++refused_truly;
      ASSERT_TRUE(wait.has_value()) << "step " << step << ": let in " << *true_wait << " ms early";
      ASSERT_GE(*wait, *true_wait) << "step " << step;
    }
    const auto choice = random() % 20;
    if (choice == 0) {
      log.forget(key);
      events.clear();
    } else if (!wait) {
      log.note(key, now);
      events.push_back(now);
    }
  }
  EXPECT_TRUE(log.sketch_used());
  EXPECT_GT(refused_truly, 100) << "the walk never came near the limit";
}

struct FloodCase {
  const char* name;
  std::int64_t limit, window;
  std::size_t max_keys;
};

TEST(AccountAttempts, AFloodOfMadeUpKeysNeitherErasesACountNorGrowsTheLog) {
  const FloodCase cases[] = {
      {"failed logins per e-mail", 5, kWindow, AttemptLog::kMaxKeys},
      {"failed logins per address", 100, kWindow, 4096},
      {"new accounts per address", 10, 60 * kMinute, 4096},
  };
  for (const FloodCase& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptLog log(c.limit, c.window, c.max_keys);
    ASSERT_EQ(log.max_keys(), c.max_keys);
    // One key one event short of the limit, one at it.
    for (std::int64_t i = 0; i < c.limit - 1; ++i) log.note("short", kT0 + i);
    for (std::int64_t i = 0; i < c.limit; ++i) log.note("locked", kT0 + i);
    const std::int64_t locked_until = kT0 + c.window;  // its oldest event leaves then
    // Ten times the cap, one event each, within a tenth of the window.
    const std::size_t flood = 10 * c.max_keys;
    const std::int64_t flood_start = kT0 + c.limit;
    for (std::size_t i = 0; i < flood; ++i) {
      const auto at = static_cast<std::int64_t>(i) * (c.window / 10) / static_cast<std::int64_t>(flood);
      log.note(made_up(i), flood_start + at);
    }
    const std::int64_t now = flood_start + c.window / 10;
    EXPECT_TRUE(log.sketch_used());
    EXPECT_EQ(log.exact_keys(), c.max_keys);
    EXPECT_LE(log.memory_bytes(), log.memory_bound());
    std::printf("[ figures  ] %s, limit %lld, %zu keys kept exactly: %zu bytes held, %zu at most\n", c.name,
                static_cast<long long>(c.limit), c.max_keys, log.memory_bytes(), log.memory_bound());

    const auto locked = log.wait_ms("locked", now);
    ASSERT_TRUE(locked.has_value()) << "the flood let a locked key in";
    EXPECT_GE(*locked, locked_until - now);
    EXPECT_EQ(log.wait_ms("locked", now + *locked - 1).has_value(), true);
    log.note("short", now);
    const auto short_wait = log.wait_ms("short", now);
    ASSERT_TRUE(short_wait.has_value()) << "the flood erased the count of a key one short of the limit";
    EXPECT_GE(*short_wait, locked_until - now);

    // Once the flood and the keys have aged out, every key is let in again.
    const std::int64_t later = now + c.window + c.window / AttemptLog::kSlices + 1;
    EXPECT_EQ(log.wait_ms("locked", later), std::nullopt);
    EXPECT_EQ(log.wait_ms("short", later), std::nullopt);
    EXPECT_EQ(log.exact_keys(), 0u);
    EXPECT_LE(log.memory_bytes(), log.memory_bound());
  }
}

TEST(AccountAttempts, KeysOfTheirOwnStayClearOfTheCountsPushedOut) {
  // 300,000 events pushed into the sketch within one slice, then 20,000 keys that never
  // failed: a refused one is what sharing the counters costs, measured under one in 10^6.
  AttemptLog log(5, kWindow);
  const std::size_t pushed_out = 300'000;
  for (std::size_t i = 0; i < log.max_keys() + pushed_out; ++i) {
    log.note(made_up(i), kT0 + static_cast<std::int64_t>(i) / 10'000);
  }
  const std::int64_t now = kT0 + kMinute * 5;
  int refused = 0;
  for (int i = 0; i < 20'000; ++i) {
    refused += log.wait_ms("honest-" + std::to_string(i) + "@example.org", now).has_value();
  }
  std::printf("[ figures  ] %zu events pushed out: %d of 20000 fresh keys refused\n", pushed_out, refused);
  EXPECT_LE(refused, 1);
}

TEST(AccountAttempts, EntriesLeaveOnceTheirEventsHaveAgedOut) {
  AttemptLog log(5, kWindow);
  for (int i = 0; i < 100; ++i) log.note(made_up(i), kT0 + i);
  log.note("late", kT0 + kWindow / 2);
  EXPECT_EQ(log.exact_keys(), 101u);
  // Any call walks the old end of the list: the hundred go, the late one stays.
  EXPECT_EQ(log.wait_ms("late", kT0 + kWindow + 100), std::nullopt);
  EXPECT_EQ(log.exact_keys(), 1u);
  EXPECT_EQ(log.wait_ms("late", kT0 + kWindow / 2 + kWindow), std::nullopt);
  EXPECT_EQ(log.exact_keys(), 0u);
}

TEST(AccountAttempts, ForgetAndWithdrawTakeBackOnlyWhatTheyName) {
  AttemptLog log(3, kWindow);
  for (int i = 0; i < 3; ++i) {
    log.note("a", kT0 + i);
    log.note("b", kT0 + i);
  }
  ASSERT_TRUE(log.wait_ms("a", kT0 + 10).has_value());
  log.forget("a");
  EXPECT_EQ(log.wait_ms("a", kT0 + 10), std::nullopt);
  EXPECT_TRUE(log.wait_ms("b", kT0 + 10).has_value()) << "forgetting one key touched another";

  log.withdraw("b", kT0 + 7);  // no event of b at that moment
  EXPECT_TRUE(log.wait_ms("b", kT0 + 10).has_value());
  log.withdraw("b", kT0 + 1);
  EXPECT_EQ(log.wait_ms("b", kT0 + 10), std::nullopt);
  // The two left are the ones at kT0 and kT0 + 2: with one more, the wait runs from kT0.
  log.note("b", kT0 + 10);
  EXPECT_EQ(log.wait_ms("b", kT0 + 10), kWindow - 10);
  for (int i : {0, 2, 10}) log.withdraw("b", kT0 + i);
  EXPECT_EQ(log.exact_keys(), 0u);
}

TEST(AccountAttempts, LimitsOutsideTheirBoundsAreRefused) {
  EXPECT_THROW(AttemptLog(0, kWindow), std::invalid_argument);
  EXPECT_THROW(AttemptLog(AttemptLog::kMaxLimit + 1, kWindow), std::invalid_argument);
  EXPECT_THROW(AttemptLog(5, 0), std::invalid_argument);
  // A large limit is kept for fewer keys, not in more memory.
  EXPECT_EQ(AttemptLog(AttemptLog::kMaxLimit, kWindow).max_keys(), AttemptLog::kMaxExactTimes / AttemptLog::kMaxLimit);
}

TEST(AccountAttempts, ALogThatForgetsWhatItPushesOutNeverRefusesAFreshKey) {
  // Per-address failures: 16,384 addresses at their limit of 100 each through a log of
  // 4,096 exact keys, which pushes out three for each it keeps. Pushed-out addresses are
  // forgotten, so a fresh one is never refused and the memory stays that of the exact
  // part. (Kept in a sketch, their events would have refused about one fresh key in a
  // thousand.)
  constexpr std::size_t kKeys = 16'384;
  AttemptLog log(100, kWindow, 4096, AttemptLog::Overflow::forget);
  for (std::size_t key = 0; key < kKeys; ++key) {
    for (int i = 0; i < 100; ++i) log.note(made_up(key), kT0 + static_cast<std::int64_t>(key) / 100);
  }
  EXPECT_FALSE(log.sketch_used());
  EXPECT_TRUE(log.wait_ms(made_up(kKeys - 1), kT0 + kMinute).has_value()) << "a key kept exactly lost its count";
  int refused = 0;
  for (int i = 0; i < 10'000; ++i) refused += log.wait_ms("fresh-" + std::to_string(i), kT0 + kMinute).has_value();
  EXPECT_EQ(refused, 0);
}

// The exact log against the plain list of every event, on the cases that decide a wait.
TEST(ExactAttempts, CountsWaitsAndTakingBackAreExact) {
  ExactAttemptLog log(3, kWindow);
  for (int i = 0; i < 2; ++i) log.note("a", kT0 + i * kMinute);
  EXPECT_EQ(log.wait_ms("a", kT0 + 2 * kMinute), std::nullopt) << "two of three";
  log.note("a", kT0 + 2 * kMinute);
  EXPECT_EQ(log.wait_ms("a", kT0 + 3 * kMinute), kWindow - 3 * kMinute) << "until the first leaves";
  // A fourth event replaces the oldest: the wait now runs from the second.
  log.note("a", kT0 + 4 * kMinute);
  EXPECT_EQ(log.wait_ms("a", kT0 + 4 * kMinute), kWindow - 3 * kMinute);
  EXPECT_EQ(log.wait_ms("a", kT0 + kMinute + kWindow), std::nullopt) << "the second aged out";

  log.withdraw("a", kT0 + 7);  // no event at that moment
  EXPECT_EQ(log.keys(), 1u);
  log.note("b", kT0 + kWindow + 2 * kMinute);
  log.withdraw("b", kT0 + kWindow + 2 * kMinute);
  log.forget("a");
  EXPECT_EQ(log.keys(), 0u) << "withdrawing the last event and forgetting leave nothing";

  // Keys whose events have all aged out leave as calls come, whatever key the call names.
  for (int i = 0; i < 1000; ++i) log.note(made_up(static_cast<std::size_t>(i)), kT0 + 2 * kWindow + i);
  EXPECT_EQ(log.keys(), 1000u);
  EXPECT_EQ(log.wait_ms("other", kT0 + 3 * kWindow + 500), std::nullopt);
  EXPECT_EQ(log.keys(), 499u);
  EXPECT_THROW(ExactAttemptLog(0, kWindow), std::invalid_argument);
}

}  // namespace
}  // namespace plavo_sync
