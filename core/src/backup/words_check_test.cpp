/*
 * Tests the reminder rule on two levels. A table feeds words_check_due fixed times, with no
 * storage involved; the fixture tests then go through real settings, writing, snoozing and proving
 * the words and reading the state back each time.
 */
#include "backup/words_check.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "backup/stored_key.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::backup {
namespace {

// 182 of these make 15,724,800,000 ms, the interval under test.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kChecked = 1'675'209'600'000;  // 2023-02-01 00:00 UTC
constexpr std::int64_t kCheckedInAugust = 1'690'848'000'000;  // 2023-08-01 00:00 UTC

struct DueCase {
  std::string name;
  bool has_key;
  WordsCheckTimes times;
  std::int64_t now;
  bool due;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the struct's raw bytes.
void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class WordsCheckDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(WordsCheckDue, FollowsTheIntervalAndTheSnooze) {
  const auto& c = GetParam();
  EXPECT_EQ(words_check_due(c.has_key, c.times, c.now), c.due);
}

// Times are offsets from a check, so each row can be worked by hand. In "snoozed" the check fell
// due on day 182 and it is day 189, but the snooze runs to day 190, hence false. In the rows near
// kMax the sum would overflow and is held at kMax, so kMax - 1 is still early and kMax itself is
// due.
INSTANTIATE_TEST_SUITE_P(
    Rule, WordsCheckDue,
    ::testing::Values(
        DueCase{"no_key_never_due", false, {std::nullopt, std::nullopt}, kChecked, false},
        DueCase{"no_key_never_due_even_long_after", false, {kChecked, std::nullopt}, kChecked + 400 * kDay, false},
        DueCase{"never_checked_is_due_at_once", true, {std::nullopt, std::nullopt}, kChecked, true},
        DueCase{"one_ms_before_182_days", true, {kChecked, std::nullopt}, kChecked + 182 * kDay - 1, false},
        DueCase{"exactly_182_days", true, {kChecked, std::nullopt}, kChecked + 182 * kDay, true},
        // Six calendar months are 181 days from 1 February and 184 days from 1 August.
        DueCase{"six_months_from_february_is_not_yet_due", true, {kChecked, std::nullopt}, kChecked + 181 * kDay,
                false},
        DueCase{"due_before_six_months_from_august", true, {kCheckedInAugust, std::nullopt},
                kCheckedInAugust + 182 * kDay, true},
        DueCase{"snoozed", true, {kChecked, kChecked + 190 * kDay}, kChecked + 189 * kDay, false},
        DueCase{"snooze_ends_exactly", true, {kChecked, kChecked + 190 * kDay}, kChecked + 190 * kDay, true},
        DueCase{"snooze_before_due_changes_nothing", true, {kChecked, kChecked + kDay}, kChecked + 182 * kDay, true},
        DueCase{"snooze_does_not_make_it_due", true, {kChecked, kChecked + kDay}, kChecked + 2 * kDay, false},
        DueCase{"checked_near_the_end_of_time_saturates", true, {kMax - 5, std::nullopt}, kMax - 1, false},
        DueCase{"at_the_end_of_time", true, {kMax - 5, std::nullopt}, kMax, true}),
    [](const auto& info) { return info.param.name; });

TEST(WordsCheckDueAt, IntervalAfterTheLastProof) {
  // The literals are written out here so that a changed interval constant fails the test instead
  // of moving along with it.
  EXPECT_EQ(words_check_due_at(std::nullopt), 15'724'800'000);
  EXPECT_EQ(words_check_due_at(kChecked), kChecked + 15'724'800'000);
  EXPECT_EQ(words_check_due_at(kMax - 1), kMax);
}

class WordsCheckOnCore : public ::testing::Test {
 protected:
  vindrel_core::testing::CoreFixture fx;
  // Reads the settings afresh on each call, so a test sees what was stored. A failed read is
  // recorded as a failure and gives empty times.
  WordsCheckTimes times() {
    auto read = read_words_check_times(*fx.core);
    EXPECT_TRUE(read) << read.error().message();
    return read.value_or(WordsCheckTimes{});
  }
};

TEST_F(WordsCheckOnCore, SnoozeSilencesForSevenDaysThenAProofClearsIt) {
  std::int64_t now = db::now_ms();
  // 200 days is past the 182-day interval, so the check is due until the snooze silences it.
  ASSERT_TRUE(settings::set_setting(*fx.core, kWordsCheckedAtSetting, std::to_string(now - 200 * kDay)));
  EXPECT_TRUE(words_check_due(true, times(), now));

  ASSERT_TRUE(snooze_words_check(*fx.core, now));
  EXPECT_EQ(times().snoozed_until, now + 604'800'000);
  // Both sides of the limit: one millisecond before the seven days end it is silent, at the exact
  // end it is due again.
  EXPECT_FALSE(words_check_due(true, times(), now + 7 * kDay - 1));
  EXPECT_TRUE(words_check_due(true, times(), now + 7 * kDay));

  ASSERT_TRUE(mark_words_checked(*fx.core));
  WordsCheckTimes after = times();
  // Proving the words has to remove the old snooze as well as set the new time.
  EXPECT_FALSE(after.snoozed_until);
  ASSERT_TRUE(after.checked_at);
  // The time is taken inside mark_words_checked, after now was read, so only a lower bound can be
  // tested.
  EXPECT_GE(*after.checked_at, now);
  EXPECT_FALSE(words_check_due(true, after, *after.checked_at + 182 * kDay - 1));
  EXPECT_TRUE(words_check_due(true, after, *after.checked_at + 182 * kDay));
}

TEST_F(WordsCheckOnCore, TextsThatAreNoNumbersCountAsAbsent) {
  ASSERT_TRUE(settings::set_setting(*fx.core, kWordsCheckedAtSetting, "soon"));
  // A fraction must not be read as 12: the whole text has to be a number.
  ASSERT_TRUE(settings::set_setting(*fx.core, kCheckSnoozedUntilSetting, "12.5"));
  WordsCheckTimes read = times();
  EXPECT_FALSE(read.checked_at);
  EXPECT_FALSE(read.snoozed_until);
  EXPECT_TRUE(words_check_due(true, read, db::now_ms()));
}

}  // namespace
}  // namespace vindrel_core::backup
