/*
 * Checks the habit figures at three depths: the met rule and the percentage on values built in
 * memory, the two streaks on marks stored through the fixture, and the table and statistics calls
 * end to end on a core. Where many cases share one set of checks they sit in parameter tables, and
 * gtest runs each row as a test of its own. The TEST_F cases build their habits by hand instead.
 * Today is passed in as a fixed day throughout, so the expected figures do not move with the
 * clock.
 */
#include "habits/window.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "habits/habits_testing.hpp"

namespace vindrel_core::habits {
namespace {

using testing::day;

// Builds a habit in memory with no database behind it. The rule and id stay at their defaults,
// which is enough for is_met, since it reads only the kind, the target and the direction.
Habit kind_of(HabitKind kind, std::optional<double> target = std::nullopt,
              HabitDirection direction = HabitDirection::AtLeast) {
  Habit h;
  h.kind = kind;
  h.target = target;
  h.direction = direction;
  h.started_on = "2024-03-01";
  return h;
}

TEST(MetRule, ByKindAndDirection) {
  // Comparing with NaN by >= or <= gives false, so a NaN mark or a NaN target fails the goal in
  // either direction without a check of its own in is_met.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    Habit habit;
    std::optional<double> value;
    bool met;
  };
  // The at-most rows keep 0 and no mark apart: a marked 0 is within the limit of 2 and meets the
  // goal, while an empty day never does. Without a target, value_or(0) turns the at-least test
  // into 0 >= 0, which holds.
  const Case cases[] = {
      {"yes/no without a mark", kind_of(HabitKind::Bool), std::nullopt, false},
      {"yes/no marked no", kind_of(HabitKind::Bool), 0, false},
      {"yes/no marked yes", kind_of(HabitKind::Bool), 1, true},
      {"at least 10, marked 10", kind_of(HabitKind::Number, 10), 10, true},
      {"at least 10, marked 9.5", kind_of(HabitKind::Number, 10), 9.5, false},
      {"at least 10, no mark", kind_of(HabitKind::Number, 10), std::nullopt, false},
      {"at most 2, marked 2", kind_of(HabitKind::Number, 2, HabitDirection::AtMost), 2, true},
      {"at most 2, marked 3", kind_of(HabitKind::Number, 2, HabitDirection::AtMost), 3, false},
      {"at most 2, marked 0", kind_of(HabitKind::Number, 2, HabitDirection::AtMost), 0, true},
      {"at most 2, no mark", kind_of(HabitKind::Number, 2, HabitDirection::AtMost), std::nullopt, false},
      {"no target counts as 0", kind_of(HabitKind::Number), 0, true},
      {"NaN mark", kind_of(HabitKind::Number, 1), nan, false},
      {"NaN target", kind_of(HabitKind::Number, nan, HabitDirection::AtMost), 0, false},
  };
  // The cases share one test body, so the case text is streamed into the failure to tell which row
  // broke, and EXPECT lets the later rows still run.
  for (const auto& c : cases) EXPECT_EQ(is_met(c.habit, c.value), c.met) << c.what;
}

// A run of days from 1 March 2024, one letter each: M planned and met, X planned and
// marked without meeting the goal, "." planned without a mark, u unplanned without a
// mark, U unplanned and met.
std::vector<HabitDay> pattern_days(std::string_view pattern) {
  std::vector<HabitDay> days;
  Day d = day("2024-03-01");
  for (char c : pattern) {
    // The met flag comes from the letter and not from is_met, so a percentage case depends on
    // window_percent alone. The value matters too: beyond today a day counts only if it carries
    // one, which is what separates X from a dot there.
    HabitDay h{day_text(d), c != 'u' && c != 'U', std::nullopt, c == 'M' || c == 'U'};
    if (c == 'M' || c == 'U') h.value = 1;
    if (c == 'X') h.value = 0;
    days.push_back(h);
    d += date::days(1);
  }
  return days;
}

struct PercentCase {
  // Becomes the last part of the gtest name, so it has to be unique within its table and made of
  // letters and digits, without spaces.
  std::string name;
  std::string pattern;
  // Handed to window_percent as the first counted day, that is, as the counting start already
  // worked out. It is compared with the days as text, which gives date order only for zero-padded
  // YYYY-MM-DD.
  std::string started_on;
  std::string today;
  int percent;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the struct.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const PercentCase& c, std::ostream* out) { *out << c.name; }

class WindowPercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(WindowPercentTest, MetAmongTheDaysThatCount) {
  const auto& c = GetParam();
  EXPECT_EQ(window_percent(c.started_on, pattern_days(c.pattern), day(c.today)), c.percent);
}

// The expected shares follow (200 * met + counted) / (2 * counted) in whole numbers. One of eight
// gives 208 / 16 = 13, 29 of 200 gives 6000 / 400 = 15, and one of two gives 202 / 4 = 50. In
// "M.X" with today on the first day, the dot is ahead and unmarked and drops out, while the X is
// ahead but marked and stays, so two days count.
INSTANTIATE_TEST_SUITE_P(
    Days, WindowPercentTest,
    ::testing::Values(PercentCase{"TwoOfThree", "MMX", "2024-03-01", "2024-03-03", 67},
                      PercentCase{"OneOfEightRoundsUp", "MXXXXXXX", "2024-03-01", "2024-03-31", 13},
                      PercentCase{"HalfWayInWholeNumbers", std::string(29, 'M') + std::string(171, 'X'), "2024-03-01",
                                  "2025-01-01", 15},
                      PercentCase{"NothingCounts", "uuU", "2024-03-01", "2024-03-03", 0},
                      PercentCase{"AllMet", "MuM", "2024-03-01", "2024-03-03", 100},
                      PercentCase{"UnmarkedFutureDaysWait", "M..", "2024-03-01", "2024-03-01", 100},
                      PercentCase{"MarkedFutureDaysCount", "M.X", "2024-03-01", "2024-03-01", 50},
                      PercentCase{"UnmarkedPastDaysCount", "M..", "2024-03-01", "2024-03-03", 33},
                      PercentCase{"DaysBeforeTheStartNeverCount", "XXM", "2024-03-03", "2024-03-03", 100},
                      PercentCase{"UnplannedMarksDoNotCount", "UXX", "2024-03-01", "2024-03-03", 0}),
    [](const auto& info) { return info.param.name; });

// A habit with its marks, and what is asked of it.
struct StreakCase {
  std::string name;
  std::string rule;
  std::string started_on;
  // Both ends of a range are marked, so 2024-03-01 to 2024-03-09 makes nine met days.
  std::vector<std::pair<std::string, std::string>> met;  // ranges of days marked 1
  // A 0 is a stored mark that misses the goal. A day in neither list has no mark at all, which
  // breaks a streak just the same unless that day is today.
  std::vector<std::string> missed;                       // days marked 0
  std::string today;
  std::uint32_t streak;
  BestStreak best;
};

void PrintTo(const StreakCase& c, std::ostream* out) { *out << c.name; }

// gtest builds a new object for each parameter, so every case begins with a fresh fixture and sees
// only the habit and marks it adds itself.
class StreakTest : public ::testing::TestWithParam<StreakCase>, protected testing::HabitFixture {};

TEST_P(StreakTest, CurrentAndBest) {
  const auto& c = GetParam();
  Habit habit = add("Привычка", c.rule, c.started_on);
  for (const auto& [first, last] : c.met) mark_range(habit, first, last);
  for (const auto& d : c.missed) mark(habit, d, 0);
  // Both streak functions take a bare connection and do no locking themselves, unlike window_rows
  // and habit_stats, so the test holds the core's lock while they run.
  auto locked = core->lock();
  auto streak = current_streak(locked.conn(), habit, day(c.today));
  ASSERT_TRUE(streak) << streak.error().message();
  EXPECT_EQ(*streak, c.streak);
  auto best = best_streak(locked.conn(), habit, day(c.today));
  ASSERT_TRUE(best) << best.error().message();
  // Length and day are compared separately, so a failure says which of the two is wrong and prints
  // it readably.
  EXPECT_EQ(best->length, c.best.length);
  EXPECT_EQ(best->last_day, c.best.last_day);
}

// The long runs make current_streak read more than its first stretch of 367 days. The 740-day run
// takes 367 days, then 367 more, then finds its last 6 in a third stretch, where the miss on
// 2020-12-31 ends it. The 731-day run has today open, so the first stretch gives 366 and the
// second, cut off at the start day, gives 365. With COUNT=5 nothing is planned after 5 March, so
// the empty days up to the 20th are skipped and the streak stays 5.
INSTANTIATE_TEST_SUITE_P(
    Marks, StreakTest,
    ::testing::Values(
        StreakCase{"TodayStillOpen", "FREQ=DAILY", "2024-03-01", {{"2024-03-01", "2024-03-09"}}, {}, "2024-03-10", 9,
                   {9, "2024-03-09"}},
        StreakCase{"TodayMet", "FREQ=DAILY", "2024-03-01", {{"2024-03-01", "2024-03-10"}}, {}, "2024-03-10", 10,
                   {10, "2024-03-10"}},
        StreakCase{"TodayMissedNeitherCountsNorBreaks", "FREQ=DAILY", "2024-03-01", {{"2024-03-01", "2024-03-09"}},
                   {"2024-03-10"}, "2024-03-10", 9, {9, "2024-03-09"}},
        StreakCase{"YesterdayMissedEndsIt", "FREQ=DAILY", "2024-03-01", {{"2024-03-01", "2024-03-08"}}, {},
                   "2024-03-10", 0, {8, "2024-03-08"}},
        StreakCase{"OnlyPlannedDaysCount", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "2024-01-01",
                   {{"2024-02-19", "2024-02-19"}, {"2024-02-21", "2024-02-21"}, {"2024-02-23", "2024-02-23"},
                    {"2024-02-26", "2024-02-26"}, {"2024-02-28", "2024-02-28"}, {"2024-03-01", "2024-03-01"},
                    {"2024-03-04", "2024-03-04"}, {"2024-03-06", "2024-03-06"}, {"2024-03-08", "2024-03-08"}},
                   {},
                   "2024-03-08",
                   9,
                   {9, "2024-03-08"}},
        StreakCase{"EqualRunsKeepTheEarlier", "FREQ=DAILY", "2024-03-01",
                   {{"2024-03-01", "2024-03-05"}, {"2024-03-10", "2024-03-14"}}, {}, "2024-03-20", 0,
                   {5, "2024-03-05"}},
        StreakCase{"EqualRunsWithTodayOpen", "FREQ=DAILY", "2024-03-01",
                   {{"2024-03-01", "2024-03-05"}, {"2024-03-10", "2024-03-14"}}, {}, "2024-03-15", 5,
                   {5, "2024-03-05"}},
        StreakCase{"AMarkBeforeTheStartBeginsTheWalk", "FREQ=DAILY", "2024-03-10", {{"2024-03-05", "2024-03-12"}}, {},
                   "2024-03-13", 8, {8, "2024-03-12"}},
        StreakCase{"StartAfterToday", "FREQ=DAILY", "2024-04-01", {}, {}, "2024-03-13", 0, {0, std::nullopt}},
        StreakCase{"NoMarks", "FREQ=DAILY", "2024-03-01", {}, {}, "2024-03-13", 0, {0, std::nullopt}},
        // Runs longer than a year and than a thousand days are counted whole.
        StreakCase{"TwoYearsEveryDay", "FREQ=DAILY", "2022-03-01", {{"2022-03-01", "2024-02-29"}}, {}, "2024-03-01",
                   731, {731, "2024-02-29"}},
        StreakCase{"ARunOf740Days", "FREQ=DAILY", "2020-01-01", {{"2021-01-01", "2023-01-10"}}, {}, "2023-01-10", 740,
                   {740, "2023-01-10"}},
        StreakCase{"TheBestRunMoreThanAThousandDaysIn", "FREQ=DAILY", "2020-01-01",
                   {{"2020-01-01", "2020-01-10"}, {"2022-10-01", "2023-01-31"}}, {}, "2023-02-05", 0,
                   {123, "2023-01-31"}},
        StreakCase{"ACountedRuleEnds", "FREQ=DAILY;COUNT=5", "2024-03-01", {{"2024-03-01", "2024-03-05"}}, {},
                   "2024-03-20", 5, {5, "2024-03-05"}}),
    [](const auto& info) { return info.param.name; });

// Every figure of one habit as the table and the panel show it, on 20 March 2024: the
// table's week of 14–20 March, the panel's week and its month.
struct FiguresCase {
  std::string name;
  std::string rule;
  std::string started_on;
  std::vector<std::pair<std::string, std::optional<double>>> marks;  // in order; none clears the day
  std::uint32_t streak;
  BestStreak best;
  // One number can serve three spans only because the counting start of each case falls on or
  // after 14 March, inside the week. An earlier start would let the month count days that the week
  // leaves out.
  int percent;  // the table's, the week's and the month's alike
};

void PrintTo(const FiguresCase& c, std::ostream* out) { *out << c.name; }

class HabitFiguresTest : public ::testing::TestWithParam<FiguresCase>, protected testing::HabitFixture {};

// Guards the rule that the streaks and the percentages begin at the same day, the earlier of the
// start day and the first mark. Each case goes through both public calls and must give the same
// figures in both.
TEST_P(HabitFiguresTest, CountTheSameDays) {
  const auto& c = GetParam();
  Habit habit = add("Привычка", c.rule, c.started_on);
  for (const auto& [on, value] : c.marks) mark(habit, on, value);
  auto table = window_rows(*core, "2024-03-14", "2024-03-20", "2024-03-20", false);
  ASSERT_TRUE(table) << table.error().message();
  ASSERT_EQ(table->size(), 1u);
  // The period runs on to 31 March, past today. The days from the 21st are unmarked, so
  // window_percent passes over them and the month agrees with the week.
  auto stats = habit_stats(*core, habit.id, "2024-03-01", "2024-03-31", "2024-03-20");
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ((*table)[0].streak, c.streak);
  EXPECT_EQ(stats->streak, c.streak);
  EXPECT_EQ(stats->best_streak, c.best.length);
  EXPECT_EQ(stats->best_streak_day, c.best.last_day);
  // The braces widen std::uint8_t to int, so a failure prints the percentage as a number and not
  // as a character.
  EXPECT_EQ(int{(*table)[0].percent}, c.percent);
  EXPECT_EQ(int{stats->week_percent}, c.percent);
  EXPECT_EQ(int{stats->period_percent}, c.percent);
}

// In ThreeOfFourDaysMet the mark on the 17th moves the counting start back from the 20th, so four
// days count and three are met, giving 75, while the empty 18th cuts the streak to 2. A mark of 0
// moves the start as well: from the 18th one day of three is met, giving 33. Once the mark on the
// 15th is cleared, the first mark left is the 19th, and with today still open that is one of two,
// or 50.
INSTANTIATE_TEST_SUITE_P(
    TickedBeforeTheStart, HabitFiguresTest,
    ::testing::Values(
        FiguresCase{"MadeTodayWithTheTwoDaysBeforeTicked", "FREQ=DAILY", "2024-03-20",
                    {{"2024-03-18", 1}, {"2024-03-19", 1}}, 2, {2, "2024-03-19"}, 67},
        FiguresCase{"ThreeOfFourDaysMet", "FREQ=DAILY", "2024-03-20",
                    {{"2024-03-17", 1}, {"2024-03-19", 1}, {"2024-03-20", 1}}, 2, {2, "2024-03-20"}, 75},
        FiguresCase{"AMissedMarkBeforeTheStartIsAMiss", "FREQ=DAILY", "2024-03-20",
                    {{"2024-03-18", 0}, {"2024-03-20", 1}}, 1, {1, "2024-03-20"}, 33},
        FiguresCase{"AClearedMarkDoesNotMoveTheStart", "FREQ=DAILY", "2024-03-20",
                    {{"2024-03-15", 1}, {"2024-03-15", std::nullopt}, {"2024-03-19", 1}}, 1, {1, "2024-03-19"}, 50},
        FiguresCase{"AMondayTickedBeforeAWednesdayStart", "FREQ=WEEKLY;BYDAY=MO", "2024-03-20",
                    {{"2024-03-18", 1}}, 1, {1, "2024-03-18"}, 100},
        // A counted rule is never moved back, so the days before its start are not planned.
        FiguresCase{"ACountedRulePlansNothingBeforeItsStart", "FREQ=DAILY;COUNT=30", "2024-03-19",
                    {{"2024-03-17", 1}, {"2024-03-19", 1}, {"2024-03-20", 1}}, 2, {2, "2024-03-20"}, 100},
        FiguresCase{"NoMarkBeforeTheStart", "FREQ=DAILY", "2024-03-18", {{"2024-03-18", 1}, {"2024-03-19", 1}}, 2,
                    {2, "2024-03-19"}, 67}),
    [](const auto& info) { return info.param.name; });

class WindowRowsTest : public ::testing::Test, protected testing::HabitFixture {
 protected:
  std::vector<HabitWindowRow> rows(std::string_view first, std::string_view last, std::string_view today,
                                   bool archived = false) {
    // Checked with EXPECT because ASSERT macros return without a value and cannot be used in a
    // function that returns one. On failure the caller gets an empty vector.
    auto r = window_rows(*core, first, last, today, archived);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(std::vector<HabitWindowRow>{});
  }
  // Returns the error text, or "answered" when the window is accepted, so one table can hold
  // refusals next to a window that must pass.
  std::string refusal(std::string_view first, std::string_view last, std::string_view today) {
    auto r = window_rows(*core, first, last, today, false);
    return r ? "answered" : r.error().message();
  }
};

TEST_F(WindowRowsTest, OneRowPerHabitWithItsDays) {
  Habit weekly = add("Понедельники", "FREQ=WEEKLY;BYDAY=MO", "2024-03-04");
  Habit less = add_numeric("Кофе", 2, HabitDirection::AtMost, "FREQ=DAILY", "2024-03-01");
  Habit archived = add("Архив");
  ASSERT_TRUE(set_archived(*core, archived.id, true));
  mark(weekly, "2024-03-05", 1);  // a Tuesday: met, but not planned
  mark(weekly, "2024-03-11", 1);
  mark(less, "2024-03-10", 3);
  mark(less, "2024-03-11", 2);

  // The window ends one day after today. The unmarked 12 March is therefore listed as a planned
  // day but left out of the percentage.
  auto answer = rows("2024-03-04", "2024-03-12", "2024-03-11");
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0].habit.name, "Понедельники");
  ASSERT_EQ(answer[0].days.size(), 9u);
  EXPECT_EQ(answer[0].days[1], (HabitDay{"2024-03-05", false, 1.0, true}));
  EXPECT_EQ(answer[0].days[7], (HabitDay{"2024-03-11", true, 1.0, true}));
  EXPECT_EQ(answer[0].percent, 50);  // 4 March missed, 11 March met
  // Going back from 11 March, the days between are not planned and are skipped, and the unmarked
  // Monday 4 March ends the run at one.
  EXPECT_EQ(answer[0].streak, 1);
  EXPECT_EQ(answer[1].days[6], (HabitDay{"2024-03-10", true, 3.0, false}));
  EXPECT_EQ(answer[1].days[7], (HabitDay{"2024-03-11", true, 2.0, true}));
  EXPECT_EQ(answer[1].days[8], (HabitDay{"2024-03-12", true, std::nullopt, false}));
  EXPECT_EQ(answer[1].percent, 13);  // 1 of the 8 days to today
  // 10 March has a mark of 3 against a limit of 2, so the run is 11 March alone.
  EXPECT_EQ(answer[1].streak, 1);

  auto with_archive = rows("2024-03-04", "2024-03-04", "2024-03-11", true);
  ASSERT_EQ(with_archive.size(), 3u);
  // Archived habits come after the live ones, so the archived row is last here.
  EXPECT_EQ(with_archive[2].habit.id, archived.id);
  EXPECT_EQ(with_archive[2].days.size(), 1u);
}

TEST_F(WindowRowsTest, TheStreakLooksPastTheWindow) {
  Habit habit = add("Чтение", "FREQ=DAILY", "2023-01-01");
  mark_range(habit, "2023-01-01", "2024-03-10");
  // This window holds today, so the walk starts with its days from 1 to 11 March and then reads
  // 11, 22, 44 and more days further back until it reaches the start day. From 1 January 2023 to
  // 10 March 2024 there are 365 + 70 = 435 met days, and the open 11 March adds none.
  auto answer = rows("2024-03-01", "2024-03-31", "2024-03-11");
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].streak, 435);
  // The window's days are of no use to the streak here, so streak_over reads its own first stretch
  // of 367 days up to today. Both paths must arrive at the same number.
  auto later = rows("2024-01-01", "2024-01-07", "2024-03-11");  // a window that does not hold today
  EXPECT_EQ(later[0].streak, 435);
}

TEST_F(WindowRowsTest, ABrokenRuleLeavesTheOthersStanding) {
  Habit good = add("Хорошая");
  mark(good, "2024-03-02", 1);
  // Rows as another device may leave them: a rule this engine cannot read, a start day
  // that is no day.
  exec("INSERT INTO habits (id, name, kind, rrule, started_on, sort_key, created_at, updated_at) VALUES "
       "('broken-rule', 'Правило', 'bool', 'FREQ=SOMETIMES', '2024-03-01', 'x', 1, 1), "
       "('broken-day', 'День', 'bool', 'FREQ=DAILY', '2024-02-30', 'y', 1, 1)");
  // The unreadable rule gets a mark inside the window, to show that its marks still reach the
  // table although no day of it is planned.
  exec("INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) VALUES "
       "('e', 'broken-rule', '2024-03-02', 1, 1, 1)");
  auto answer = rows("2024-03-01", "2024-03-03", "2024-03-03");
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0].percent, 33);
  EXPECT_EQ(answer[1].habit.id, "broken-rule");
  // Met comes from the mark alone and planned from the rule, so the day shows as met and
  // unplanned. It adds nothing to the percentage or the streak, which stay at 0.
  EXPECT_EQ(answer[1].days[1], (HabitDay{"2024-03-02", false, 1.0, true}));
  EXPECT_EQ(answer[1].percent, 0);
  EXPECT_EQ(answer[1].streak, 0);
  // window_rows tries planned_days before it reads the counting start. The bad start day is thus
  // caught as an Invalid error that empties the plan; read first, it would fail the whole table.
  EXPECT_EQ(answer[2].habit.id, "broken-day");

  // For a single habit the same faults are reported instead of being shown as zeros.
  for (std::string id : {"broken-rule", "broken-day"}) {
    auto stats = habit_stats(*core, id, "2024-03-01", "2024-03-03", "2024-03-03");
    ASSERT_FALSE(stats) << id;
  }
  EXPECT_EQ(habit_stats(*core, "broken-day", "2024-03-01", "2024-03-03", "2024-03-03").error().message(),
            "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-30");
  // Still editable and deletable.
  auto fixed = update_habit(*core, "broken-rule", HabitPatch{.rrule = "FREQ=DAILY"});
  ASSERT_TRUE(fixed) << fixed.error().message();
  // Replacing the rule is enough for the statistics to answer again.
  EXPECT_TRUE(habit_stats(*core, "broken-rule", "2024-03-01", "2024-03-03", "2024-03-03"));
  // The patch leaves the bad start day as stored, and changing only the name must still go
  // through.
  ASSERT_TRUE(update_habit(*core, "broken-day", HabitPatch{.name = "Новое имя"}));
  ASSERT_TRUE(delete_habit(*core, "broken-day"));
}

TEST_F(WindowRowsTest, RefusedWindows) {
  add("Привычка");
  struct Case {
    std::string first, last, today, error;
  };
  // The three days are read before the span is checked, so 2024-13-01 is reported as a malformed
  // day and not as a window that ends before it starts. The length counts both ends: 2014-01-01 to
  // 2024-01-08 is 3652 days of whole years plus 8, exactly 3660, and one day more is refused.
  const Case cases[] = {
      {"2024-03-02", "2024-03-01", "2024-03-01", "неверные данные: начало окна позже конца"},
      {"2024-13-01", "2024-03-01", "2024-03-01", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-13-01"},
      {"2024-03-01", "2024-02-30", "2024-03-01", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-30"},
      {"2024-03-01", "2024-03-02", "2024/03/01", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024/03/01"},
      {"2014-01-01", "2024-01-09", "2024-03-01", "неверные данные: окно длиннее 3660 дней"},
      {"2014-01-01", "2024-01-08", "2024-03-01", "answered"},  // 3660 days exactly
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.first, c.last, c.today), c.error) << c.first << " " << c.last;
}

TEST_F(WindowRowsTest, Statistics) {
  Habit empty = add("Пусто");
  // A habit without marks has valid figures, not an error: zeros and no best day, with one entry
  // in days for each of the 31 days.
  auto none = habit_stats(*core, empty.id, "2024-03-01", "2024-03-31", "2024-03-20");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->entries, 0u);
  EXPECT_EQ(none->streak, 0u);
  EXPECT_EQ(none->best_streak, 0u);
  EXPECT_EQ(none->best_streak_day, std::nullopt);
  EXPECT_EQ(none->week_percent, 0);
  EXPECT_EQ(none->period_percent, 0);
  EXPECT_EQ(none->days.size(), 31u);

  Habit habit = add("Бег");
  mark_range(habit, "2024-03-01", "2024-03-05");
  mark_range(habit, "2024-03-10", "2024-03-14");
  auto stats = habit_stats(*core, habit.id, "2024-03-01", "2024-03-31", "2024-03-15");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->streak, 5u);
  EXPECT_EQ(stats->best_streak, 5u);
  // The runs ending on 5 and 14 March are both five days long, and the earlier one keeps the title
  // because a later run has to be strictly longer to replace it.
  EXPECT_EQ(stats->best_streak_day, "2024-03-05");
  EXPECT_EQ(stats->week_percent, 71);    // 9 to 15 March: five of seven, today included
  EXPECT_EQ(stats->period_percent, 67);  // ten of the fifteen days up to today
  EXPECT_EQ(stats->entries, 10u);
  ASSERT_EQ(stats->days.size(), 31u);
  EXPECT_EQ(stats->days[0], (HabitDay{"2024-03-01", true, 1.0, true}));

  // A period wholly ahead counts only what is already marked.
  mark(habit, "2024-04-02", 0);
  auto ahead = habit_stats(*core, habit.id, "2024-04-01", "2024-04-03", "2024-03-15");
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->period_percent, 0);
  // A day ahead is still reported as planned; only the percentage passes over it while it has no
  // mark.
  EXPECT_TRUE(ahead->days[0].planned);

  struct Case {
    std::string id, from, to, error;
  };
  // An unknown id is refused by the habit lookup, which comes after the days and the span have
  // been checked. A day without zero padding, such as 2024-3-2, is refused too, since the
  // percentages compare days as text.
  const Case cases[] = {
      {habit.id, "2024-03-02", "2024-03-01", "неверные данные: начало периода позже конца"},
      {habit.id, "2014-01-01", "2024-01-09", "неверные данные: период длиннее 3660 дней"},
      {"nope", "2024-03-01", "2024-03-02", "неверные данные: привычки nope нет"},
      {habit.id, "2024-03-01", "2024-3-2", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-3-2"},
  };
  for (const auto& c : cases) {
    auto refused = habit_stats(*core, c.id, c.from, c.to, "2024-03-15");
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vindrel_core::habits
