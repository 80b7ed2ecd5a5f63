/*
 * Checks how a recurrence rule, a start day and a range turn into planned days, and which rule
 * texts are accepted. Most cases build a Habit in memory, run planned_days on it and compare the
 * days as texts, so they need no stored data. Separate tests cover results longer than one page,
 * agreement between overlapping ranges, broken stored values, and the helpers that check a rule or
 * take one part out of it. Error messages are compared by their wording, so a changed text in the
 * schedule code has to be changed here too.
 */
#include "habits/schedule.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "habits/habits_testing.hpp"

namespace vindrel_core::habits {
namespace {

using testing::day;
using testing::planned_texts;

// planned_days reads only rrule and started_on, so the other fields can keep their defaults and
// the id is a mere filler.
Habit habit_with(std::string rule, std::string started_on) {
  Habit h;
  h.id = "h";
  h.rrule = std::move(rule);
  h.started_on = std::move(started_on);
  return h;
}

std::vector<std::string> planned(std::string rule, std::string started_on, std::string_view first,
                                 std::string_view last) {
  auto days = planned_days(habit_with(std::move(rule), std::move(started_on)), day(first), day(last));
  // An error also becomes an empty list below, so this check is what tells a failed expansion from
  // a case that rightly expects no days.
  EXPECT_TRUE(days) << days.error().message();
  return days ? planned_texts(*days) : std::vector<std::string>{};
}

// Builds the expected list by plain day steps, without any rule or anchor, so it stays independent
// of the expansion under test.
std::vector<std::string> every_day(std::string_view first, std::string_view last) {
  std::vector<std::string> out;
  for (Day d = day(first); d <= day(last); d += date::days(1)) out.push_back(day_text(d));
  return out;
}

// `first` and `last` are both part of the asked range, and `days` must be in ascending order
// because planned_texts walks the range forwards.
struct PlannedCase {
  std::string name;
  std::string rule;
  std::string started_on;
  std::string first;
  std::string last;
  std::vector<std::string> days;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlannedCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const PlannedCase& c, std::ostream* out) { *out << c.name; }

class PlannedDaysTest : public ::testing::TestWithParam<PlannedCase> {};

TEST_P(PlannedDaysTest, DaysOfTheRange) {
  const auto& c = GetParam();
  EXPECT_EQ(planned(c.rule, c.started_on, c.first, c.last), c.days);
}

// Each case name becomes part of a test name, so it must be unique and made of letters and digits.
// EverySecondDayKeepsItsPhase shows the anchor at work: from 10 March back to 1 March is 9 days,
// which takes 5 steps of 2, so the anchor is 29 February and the first planned day is 2 March. For
// MonthlyOnThe31stBeforeTheStart, February has no 31st and 31 January is still after 1 January, so
// the anchor falls back to 31 December 2023.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlannedDaysTest,
    ::testing::Values(
        PlannedCase{"DailyReachesBackBeforeTheStart", "FREQ=DAILY", "2024-03-10", "2024-03-01", "2024-03-15",
                    every_day("2024-03-01", "2024-03-15")},
        PlannedCase{"CountStartsAtTheStartDay", "FREQ=DAILY;COUNT=3", "2024-03-10", "2024-03-01", "2024-03-15",
                    {"2024-03-10", "2024-03-11", "2024-03-12"}},
        PlannedCase{"LowerCaseCountIsNotShiftedEither", "freq=daily;count=3", "2024-03-10", "2024-03-01", "2024-03-15",
                    {"2024-03-10", "2024-03-11", "2024-03-12"}},
        PlannedCase{"UntilEndsTheSeries", "FREQ=DAILY;UNTIL=20240312", "2024-03-10", "2024-03-01", "2024-03-15",
                    {"2024-03-10", "2024-03-11", "2024-03-12"}},
        PlannedCase{"EverySecondDayKeepsItsPhase", "FREQ=DAILY;INTERVAL=2", "2024-03-10", "2024-03-01", "2024-03-12",
                    {"2024-03-02", "2024-03-04", "2024-03-06", "2024-03-08", "2024-03-10", "2024-03-12"}},
        PlannedCase{"IntervalWithAPlusSign", "FREQ=DAILY;INTERVAL=+3", "2024-03-10", "2024-03-01", "2024-03-12",
                    {"2024-03-01", "2024-03-04", "2024-03-07", "2024-03-10"}},
        PlannedCase{"WeeklyKeepsWeekdayAndParity", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO", "2024-03-11", "2024-02-01",
                    "2024-03-31", {"2024-02-12", "2024-02-26", "2024-03-11", "2024-03-25"}},
        PlannedCase{"WeekdaysOfARangeWhollyBeforeTheStart", "FREQ=WEEKLY;BYDAY=SA,SU", "2024-03-10", "2024-01-01",
                    "2024-01-10", {"2024-01-06", "2024-01-07"}},
        PlannedCase{"RangeWhollyBeforeTheStart", "FREQ=DAILY", "2024-03-10", "2024-01-01", "2024-01-03",
                    {"2024-01-01", "2024-01-02", "2024-01-03"}},
        PlannedCase{"CountedRuleBeforeItsStartIsEmpty", "FREQ=DAILY;COUNT=3", "2024-03-10", "2024-01-01",
                    "2024-01-10", {}},
        PlannedCase{"HourlyRuleIsNotShifted", "FREQ=HOURLY;INTERVAL=12", "2024-03-10", "2024-03-08", "2024-03-11",
                    {"2024-03-10", "2024-03-11"}},
        // A start on the 31st stays on the 31st: months without one are skipped, before
        // the start as after it.
        PlannedCase{"MonthlyOnThe31stBeforeTheStart", "FREQ=MONTHLY", "2024-03-31", "2024-01-01", "2024-04-30",
                    {"2024-01-31", "2024-03-31"}},
        PlannedCase{"MonthlyOnThe31stFromTheStart", "FREQ=MONTHLY", "2024-03-31", "2024-03-31", "2024-06-30",
                    {"2024-03-31", "2024-05-31"}},
        PlannedCase{"MonthlyOnThe30thSkipsFebruary", "FREQ=MONTHLY", "2024-04-30", "2023-12-01", "2024-05-31",
                    {"2023-12-30", "2024-01-30", "2024-03-30", "2024-04-30", "2024-05-30"}},
        PlannedCase{"YearlyOnTheLeapDay", "FREQ=YEARLY", "2024-02-29", "2019-01-01", "2029-12-31",
                    {"2020-02-29", "2024-02-29", "2028-02-29"}},
        PlannedCase{"EveryThirdMonthKeepsItsPhase", "FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=15", "2024-04-15",
                    "2023-09-01", "2024-12-31", {"2023-10-15", "2024-01-15", "2024-04-15", "2024-07-15", "2024-10-15"}},
        PlannedCase{"LastFridayOfTheMonth", "FREQ=MONTHLY;BYDAY=-1FR", "2024-03-01", "2024-01-01", "2024-04-30",
                    {"2024-01-26", "2024-02-23", "2024-03-29", "2024-04-26"}},
        // Habit days are UTC dates: the night the clocks change in Europe or America is
        // a day like any other.
        PlannedCase{"DailyAcrossTheSpringChange", "FREQ=DAILY", "2024-03-01", "2024-03-30", "2024-04-01",
                    {"2024-03-30", "2024-03-31", "2024-04-01"}},
        PlannedCase{"WeeklyAcrossTheAutumnChange", "FREQ=WEEKLY;BYDAY=SU", "2024-10-01", "2024-10-20", "2024-11-10",
                    {"2024-10-20", "2024-10-27", "2024-11-03", "2024-11-10"}},
        PlannedCase{"AnHourOfTheDayPlansTheLastDayToo", "FREQ=DAILY;BYHOUR=9", "2024-03-01", "2024-03-01",
                    "2024-03-03", {"2024-03-01", "2024-03-02", "2024-03-03"}},
        PlannedCase{"AHourlyRulePlansEachDayOnce", "FREQ=HOURLY", "2024-03-01", "2024-03-01", "2024-03-02",
                    {"2024-03-01", "2024-03-02"}},
        PlannedCase{"RangeEndingBeforeACountedStart", "FREQ=DAILY;COUNT=2", "2024-03-10", "2024-03-10", "2024-03-10",
                    {"2024-03-10"}}),
    [](const auto& info) { return info.param.name; });

TEST(PlannedDays, LongRangesAreNotCutAtAThousandDays) {
  // Twelve hundred days from the start: every one is planned, though one RRULE query
  // answers at most a thousand.
  auto days = planned("FREQ=DAILY", "2020-01-01", "2020-01-01", "2023-04-14");
  // The first query returns a full page of 1000 starts, so the loop asks again from the last one;
  // the second returns 200, and a short page ends it.
  ASSERT_EQ(days.size(), 1200u);
  EXPECT_EQ(days.back(), "2023-04-14");
  auto hours = planned_days(habit_with("FREQ=HOURLY", "2024-01-01"), day("2024-01-01"), day("2024-03-31"));
  ASSERT_TRUE(hours);
  // January, February and March 2024 give 31 + 29 + 31 days. The pages hold 1000, 1000 and 184
  // starts, and the first ends at 15:00 on 11 February, so this also shows that a day split
  // between two pages is counted once.
  EXPECT_EQ(hours->count(), 91u);  // 2184 hourly starts, one planned day each
}

TEST(PlannedDays, DaysDoNotDependOnWhereTheRangeBegins) {
  // What a range plans for a day is what any longer or shorter range through that day
  // plans for it; the habits screen and the statistics read different ranges.
  const std::pair<std::string, std::string> habits[] = {
      {"FREQ=MONTHLY", "2024-03-31"},          {"FREQ=MONTHLY;INTERVAL=2", "2024-01-30"},
      {"FREQ=YEARLY", "2024-02-29"},           {"FREQ=DAILY;INTERVAL=3", "2024-05-17"},
      {"FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,FR", "2024-06-04"}, {"FREQ=MONTHLY;BYDAY=2WE", "2024-02-14"},
      {"FREQ=DAILY;COUNT=40", "2024-04-01"},
  };
  for (const auto& [rule, started_on] : habits) {
    // The widest range serves as the reference. Its anchor is worked out from 2019-01-01, while
    // each shorter range below works out its own, so a shift that lost the rule's phase would make
    // the two disagree.
    auto whole = planned_days(habit_with(rule, started_on), day("2019-01-01"), day("2026-12-31"));
    ASSERT_TRUE(whole) << rule;
    // Steps of 37 days are no multiple of 7, so the beginnings move through the weekdays as well
    // as through the months, falling both before and after the start days. The latest possible end
    // is 2026-12-18, inside the reference range; this matters because contains() answers false for
    // days outside its range.
    for (Day first = day("2019-01-01"); first <= day("2026-06-01"); first += date::days(37)) {
      Day last = first + date::days(200);
      auto part = planned_days(habit_with(rule, started_on), first, last);
      ASSERT_TRUE(part) << rule;
      for (Day d = first; d <= last; d += date::days(1)) {
        // ASSERT stops at the first differing day; one wrong phase would otherwise report a long
        // run of days.
        ASSERT_EQ(part->contains(d), whole->contains(d)) << rule << " from " << started_on << ", range from "
                                                         << day_text(first) << ", day " << day_text(d);
      }
    }
  }
}

TEST(PlannedDays, BrokenStoredStartOrRule) {
  // 30 February has the right shape but is no calendar day, so the start is refused before the
  // rule is looked at.
  auto bad_day = planned_days(habit_with("FREQ=DAILY", "2024-02-30"), day("2024-03-01"), day("2024-03-05"));
  ASSERT_FALSE(bad_day);
  EXPECT_EQ(bad_day.error().message(), "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-30");
  // The range begins on the start day, so the anchor is not past its end and the rule does get
  // parsed.
  auto bad_rule = planned_days(habit_with("FREQ=SOMETIMES", "2024-03-01"), day("2024-03-01"), day("2024-03-05"));
  ASSERT_FALSE(bad_rule);
  // Only the prefix is compared, since the rest is the reason given by the RRULE layer.
  EXPECT_TRUE(bad_rule.error().message().starts_with("неверные данные: расписание привычки не разобрать: "))
      << bad_rule.error().message();
  // A range that ends before a counted series begins never reads its rule.
  EXPECT_TRUE(planned_days(habit_with("FREQ=SOMETIMES;COUNT=2", "2024-03-01"), day("2024-01-01"), day("2024-01-05")));
}

TEST(CheckSchedule, ReturnsTheTrimmedRuleOrTheReason) {
  struct Case {
    std::string rule;
    std::string started_on;
    std::string answer;  // the rule to store, or the error text
  };
  // The row with an empty rule and month 13 fixes the order of the checks: a blank rule is
  // reported before a bad start day. The second row shows that trimming covers Unicode spaces such
  // as U+00A0 and U+2003, not just ASCII ones.
  const Case cases[] = {
      {"   FREQ=WEEKLY;BYDAY=MO  ", "2024-03-04", "FREQ=WEEKLY;BYDAY=MO"},
      {"\u00a0FREQ=DAILY\u2003", "2024-03-04", "FREQ=DAILY"},
      {"   ", "2024-03-04", "неверные данные: расписание привычки не может быть пустым"},
      {"", "2024-13-01", "неверные данные: расписание привычки не может быть пустым"},
      {"FREQ=DAILY", "2024-02-30", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-30"},
      {"FREQ=DAILY", "2024-3-4", "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-3-4"},
      {"INTERVAL=2", "2024-03-04", "неверные данные: расписание привычки не разобрать: в правиле нет FREQ"},
      {"FREQ=DAILY;UNTIL=20240101", "2024-03-04",
       "неверные данные: расписание привычки не подходит: UNTIL раньше начала серии"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30", "2024-03-04",
       "неверные данные: расписание привычки не подходит: ни в одном месяце правила нет такого числа"},
      {"FREQ=DAILY", "2600-01-01",
       "неверные данные: расписание привычки не подходит: начало серии должно быть между 1 и 2582 годом"},
  };
  for (const auto& c : cases) {
    auto checked = check_schedule(c.rule, c.started_on);
    // Success and failure are both reduced to one text, so a rule accepted where an error was
    // expected, or the reverse, shows up as a plain mismatch.
    EXPECT_EQ(checked ? *checked : checked.error().message(), c.answer) << c.rule << " from " << c.started_on;
  }
}

TEST(RuleParts, FirstPartWithTheKey) {
  struct Case {
    std::string rule;
    std::string key;
    std::optional<std::string> value;
  };
  // The first matching part wins even when its value is empty, so "INTERVAL=;INTERVAL=4" gives ""
  // and not "4"; anchor_for then counts that interval as 1. The lower-case row finds nothing,
  // which is why anchor_for upper-cases a rule before asking for its parts. Empty parts between
  // semicolons are passed over.
  const Case cases[] = {
      {"FREQ=WEEKLY; INTERVAL=3", "INTERVAL=", "3"},
      {"FREQ=WEEKLY", "INTERVAL=", std::nullopt},
      {"INTERVAL=;INTERVAL=4", "INTERVAL=", ""},
      {"FREQ=DAILY;interval=2", "INTERVAL=", std::nullopt},
      {";;FREQ=DAILY;", "FREQ=", "DAILY"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule_parts(c.rule, c.key), c.value) << c.rule;
}

}  // namespace
}  // namespace vindrel_core::habits
