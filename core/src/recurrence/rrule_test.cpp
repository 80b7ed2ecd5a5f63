#include "recurrence/rrule.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vindrel_core::rrule {
namespace {

std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}

const Zone& zone(const char* name) {
  const Zone* z = Zone::find(name);
  EXPECT_NE(z, nullptr) << name;
  return *z;
}

TEST(Civil, UtcTextAndCalendarBounds) {
  EXPECT_EQ(format_utc_basic(utc_ms(2025, 3, 5, 5, 59, 59) + 999), "20250305T055959Z");
  EXPECT_EQ(format_utc_basic(-1), "19691231T235959Z");
  EXPECT_TRUE(in_calendar(utc_ms(262142, 12, 31)));
  EXPECT_FALSE(in_calendar(INT64_MAX));
  EXPECT_FALSE(in_calendar(INT64_MIN));
}

TEST(Rule, RefusesWhatItCannotRead) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2025, 1, 6, 8);
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "неверные данные: правило повторения не разобрать: правило пустое"},
      {"  ", "неверные данные: правило повторения не разобрать: правило пустое"},
      {"INTERVAL=2", "неверные данные: правило повторения не разобрать: в правиле нет FREQ"},
      {"FREQ=DAILY;FOO=1", "неверные данные: правило повторения не разобрать: неверная часть «FOO=1»"},
      {"FREQ=SOMETIMES", "неверные данные: правило повторения не разобрать: неверная часть «FREQ=SOMETIMES»"},
      {"FREQ=DAILY;COUNT=2;UNTIL=20250301T000000Z",
       "неверные данные: правило повторения не разобрать: COUNT и UNTIL вместе"},
      {"FREQ=WEEKLY;BYDAY=1MO",
       "неверные данные: правило повторения не разобрать: номер дня в BYDAY бывает только при FREQ=MONTHLY или "
       "FREQ=YEARLY"},
      {"FREQ=DAILY;UNTIL=20250105T235959Z", "неверные данные: правило повторения не подходит задаче: UNTIL раньше начала серии"},
      {"FREQ=DAILY;UNTIL=20250105", "неверные данные: правило повторения не подходит задаче: UNTIL раньше начала серии"},
      {"FREQ=DAILY;UNTIL=20250106T085959", "неверные данные: правило повторения не подходит задаче: UNTIL раньше начала серии"},
      {"FREQ=MINUTELY;BYMONTH=6",
       "неверные данные: правило повторения не разобрать: при FREQ=MINUTELY и FREQ=SECONDLY части BYMONTH, "
       "BYMONTHDAY, BYDAY, BYYEARDAY и BYWEEKNO не поддерживаются"},
      {"FREQ=SECONDLY;BYHOUR=3", "неверные данные: правило повторения не разобрать: при FREQ=SECONDLY часть BYHOUR не поддерживается"},
      {"FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
       "неверные данные: правило повторения не подходит задаче: ни в одном месяце правила нет такого числа"},
      // Refused by the rule check itself: libical would search for years before giving up.
      {"FREQ=MONTHLY;BYDAY=53MO",
       "неверные данные: правило повторения не подходит задаче: в месяце не бывает дня недели с номером 53"},
      {"FREQ=MONTHLY;BYDAY=-53FR",
       "неверные данные: правило повторения не подходит задаче: в месяце не бывает дня недели с номером -53"},
      {"FREQ=MONTHLY;BYDAY=1MO,6MO",
       "неверные данные: правило повторения не подходит задаче: в месяце не бывает дня недели с номером 6"},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-6SU",
       "неверные данные: правило повторения не подходит задаче: в месяце не бывает дня недели с номером -6"},
  };
  for (std::int64_t year : {-5, 0, 2583, 9999}) {
    auto far = Rule::parse("FREQ=DAILY", berlin, utc_ms(year, 6, 1));
    ASSERT_FALSE(far) << year;
    EXPECT_EQ(far.error().text(), "правило повторения не подходит задаче: начало серии должно быть между 1 и 2582 годом");
  }
  for (const auto& c : cases) {
    auto rule = Rule::parse(c.text, berlin, start);
    ASSERT_FALSE(rule) << c.text;
    EXPECT_EQ(rule.error().message(), c.message) << c.text;
  }
  // The largest ordinals that can name a day are still accepted.
  for (const char* text : {"FREQ=MONTHLY;BYDAY=5MO", "FREQ=MONTHLY;BYDAY=-5FR", "FREQ=YEARLY;BYDAY=53MO",
                           "FREQ=YEARLY;BYMONTH=3;BYDAY=5SU"}) {
    auto rule = Rule::parse(text, berlin, start);
    EXPECT_TRUE(rule) << text << " " << rule.error().message();
  }
  // UNTIL exactly at the start, in each form, is the one-occurrence series.
  for (const char* text : {"FREQ=DAILY;UNTIL=20250106T080000Z", "FREQ=DAILY;UNTIL=20250106", "FREQ=DAILY;UNTIL=20250106T090000"}) {
    auto rule = Rule::parse(text, berlin, start);
    ASSERT_TRUE(rule) << text << " " << rule.error().message();
    EXPECT_EQ(rule->starts_between(start - 1, utc_ms(2026, 1, 1), 10), std::vector<std::int64_t>{start}) << text;
  }
}

TEST(Rule, DailyKeepsWallClockAcrossDst) {
  struct Case {
    const char* zone;
    std::int64_t start_ms;    // 09:00 local on the first day
    std::int64_t third_ms;    // 09:00 local two days later, across the change
  } cases[] = {
      {"Europe/Berlin", utc_ms(2025, 3, 29, 8), utc_ms(2025, 3, 31, 7)},
      {"Europe/Berlin", utc_ms(2025, 10, 25, 7), utc_ms(2025, 10, 27, 8)},
      {"America/New_York", utc_ms(2025, 3, 8, 14), utc_ms(2025, 3, 10, 13)},
      {"Europe/Berlin", utc_ms(2040, 3, 24, 8), utc_ms(2040, 3, 26, 7)},  // past the table
      {"Australia/Sydney", utc_ms(2046, 10, 5, 23), utc_ms(2046, 10, 7, 22)},
  };
  for (const auto& c : cases) {
    auto rule = Rule::parse("FREQ=DAILY", zone(c.zone), c.start_ms);
    ASSERT_TRUE(rule);
    auto starts = rule->starts_between(c.start_ms - 1, c.start_ms + 3 * 86'400'000LL, 3);
    ASSERT_EQ(starts.size(), 3u) << c.zone;
    EXPECT_EQ(starts[0], c.start_ms);
    EXPECT_EQ(starts[2], c.third_ms) << c.zone;
  }
}

TEST(Rule, GapTimesTakeTheOffsetBeforeTheGap) {
  // 02:30 daily in Berlin: on the spring-forward day it is read with +01:00 (03:30 CEST).
  auto rule = Rule::parse("FREQ=DAILY", zone("Europe/Berlin"), utc_ms(2025, 3, 29, 1, 30));
  ASSERT_TRUE(rule);
  auto starts = rule->starts_between(utc_ms(2025, 3, 29), utc_ms(2025, 4, 1), 10);
  std::vector<std::int64_t> expected = {utc_ms(2025, 3, 29, 1, 30), utc_ms(2025, 3, 30, 1, 30),
                                        utc_ms(2025, 3, 31, 0, 30)};
  EXPECT_EQ(starts, expected);
}

TEST(Rule, UtcUntilIsReadInTheRulesZone) {
  // 20:00 in New York is 01:00 UTC the next day; a naive comparison of the floating
  // 2025-03-04T20:00 against UNTIL 2025-03-05T00:59:59Z would keep the fourth start.
  const Zone& ny = zone("America/New_York");
  std::int64_t start = utc_ms(2025, 3, 2, 1);
  auto rule = Rule::parse("FREQ=DAILY;UNTIL=20250305T005959Z", ny, start);
  ASSERT_TRUE(rule);
  auto starts = rule->starts_between(start - 1, utc_ms(2025, 4, 1), 100);
  std::vector<std::int64_t> expected = {start, utc_ms(2025, 3, 3, 1), utc_ms(2025, 3, 4, 1)};
  EXPECT_EQ(starts, expected);
  // A date UNTIL counts the local day; a floating one the wall clock.
  auto by_date = Rule::parse("FREQ=DAILY;UNTIL=20250303", ny, start);
  ASSERT_TRUE(by_date);
  EXPECT_EQ(by_date->starts_between(start - 1, utc_ms(2025, 4, 1), 100).size(), 3u);
  auto floating = Rule::parse("FREQ=DAILY;UNTIL=20250304T195959", ny, start);
  ASSERT_TRUE(floating);
  EXPECT_EQ(floating->starts_between(start - 1, utc_ms(2025, 4, 1), 100).size(), 3u);
}

TEST(Rule, CountAndLimits) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2025, 1, 6, 8);
  auto counted = Rule::parse("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", berlin, start);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->count(), 10);
  EXPECT_EQ(counted->starts_between(start - 1, utc_ms(2030, 1, 1), 1000).size(), 10u);
  EXPECT_EQ(counted->count_before(utc_ms(2025, 1, 13, 8)), 2);  // Jan 6 and Jan 8
  auto endless = Rule::parse("FREQ=HOURLY", berlin, start);
  ASSERT_TRUE(endless);
  EXPECT_FALSE(endless->count());
  auto first = endless->starts_between(start - 1, utc_ms(2030, 1, 1), 1000);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.front(), start);
  EXPECT_EQ(first.back(), start + 999 * 3'600'000LL);
  // Milliseconds of the start are kept on every start.
  auto fraction = Rule::parse("FREQ=DAILY", berlin, start + 250);
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->starts_between(start, start + 2 * 86'400'000LL, 5),
            (std::vector<std::int64_t>{start + 250, start + 86'400'250LL}));
}

// A counted start is the first start even where the rule's parts would not give it, and a
// COUNT includes it; as a phase it only anchors the rule.
TEST(Rule, ACountedStartIsTheFirstStart) {
  const Zone& moscow = zone("Europe/Moscow");
  std::int64_t thursday = utc_ms(2027, 3, 11, 6);  // 09:00 in Moscow
  std::int64_t friday = thursday + 86'400'000LL, monday = thursday + 4 * 86'400'000LL;
  std::int64_t wednesday = thursday + 6 * 86'400'000LL;
  std::int64_t far = utc_ms(2028, 1, 1);
  struct Case {
    const char* rule;
    std::int64_t start;
    Rule::Start counts;
    std::vector<std::int64_t> first_four;
    std::optional<std::int64_t> before_next_week;  // count_before Monday 15 March 09:00
  } cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", thursday, Rule::Start::Counts, {thursday, friday, monday, wednesday}, 2},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", thursday, Rule::Start::Phase, {friday, monday, wednesday, wednesday + 2 * 86'400'000LL}, 1},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=3", thursday, Rule::Start::Counts, {thursday, friday, monday}, 2},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=1", thursday, Rule::Start::Counts, {thursday}, 1},
      // A start the rule gives is given once, and counted once.
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=3", friday, Rule::Start::Counts, {friday, monday, wednesday}, 1},
      {"FREQ=MONTHLY;BYMONTHDAY=1", thursday, Rule::Start::Counts, {thursday, utc_ms(2027, 4, 1, 6), utc_ms(2027, 5, 1, 6), utc_ms(2027, 6, 1, 6)}, 1},
  };
  for (const auto& c : cases) {
    auto rule = Rule::parse(c.rule, moscow, c.start, c.counts);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(rule->starts_between(c.start - 1, far, 4), c.first_four) << c.rule;
    EXPECT_EQ(rule->count_before(monday), c.before_next_week) << c.rule;
    // A range after the start does not hold it, and a jump ahead gives what the walk gives.
    auto later = rule->starts_between(c.start, far, 3);
    auto walked = rule->starts_between(c.start - 1, far, 4);
    std::erase(walked, c.start);
    walked.resize(std::min<std::size_t>(walked.size(), 3));
    EXPECT_EQ(later, walked) << c.rule;
  }
  auto counted = Rule::parse("FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=3", moscow, thursday, Rule::Start::Counts);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->last_start_bound(), monday);
}

// The rough bound is read from the text alone; it must never lie before a start the
// engine gives, in zones far from UTC and across changes of their clocks.
TEST(Rule, RoughLastStartLiesAfterEveryStart) {
  struct Case {
    const char* text;
    const char* zone;
    std::int64_t start;
  };
  const Case cases[] = {
      {"FREQ=DAILY;COUNT=20", "Europe/Berlin", utc_ms(2025, 3, 20, 1, 30)},  // 02:30 on the day of the gap
      {"FREQ=DAILY;INTERVAL=3;COUNT=7", "America/New_York", utc_ms(2025, 10, 30, 6)},
      {"FREQ=WEEKLY;COUNT=5", "Pacific/Kiritimati", utc_ms(2025, 1, 1, 10)},
      {"freq=weekly;interval=2;count=4;wkst=su", "Pacific/Pago_Pago", utc_ms(2025, 2, 1, 23)},
      {"FREQ=DAILY;UNTIL=20250305T005959Z", "America/New_York", utc_ms(2025, 3, 2, 1)},
      {"FREQ=DAILY;UNTIL=20250303", "Pacific/Kiritimati", utc_ms(2025, 3, 1, 11)},
      {"FREQ=DAILY;UNTIL=20250304T235959", "Pacific/Pago_Pago", utc_ms(2025, 3, 1, 11)},
      {"FREQ=MONTHLY;BYMONTHDAY=31;UNTIL=20251231", "Europe/Moscow", utc_ms(2025, 1, 31, 9)},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;UNTIL=20400301T000000Z", "UTC", utc_ms(2024, 2, 29, 12)},
      {"FREQ=HOURLY;INTERVAL=5;UNTIL=20250110T120000Z", "Asia/Kolkata", utc_ms(2025, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rule = Rule::parse(c.text, zone(c.zone), c.start);
    ASSERT_TRUE(rule) << rule.error().message();
    auto starts = rule->starts_between(c.start - 1, utc_ms(2100, 1, 1), 10'000);
    ASSERT_FALSE(starts.empty());
    auto rough = rough_last_start_bound(c.text, c.start);
    ASSERT_TRUE(rough);
    EXPECT_GE(*rough, starts.back());
  }
  // Where the text alone does not bound the starts, or the engine may read it otherwise,
  // there is no rough bound: the caller expands the rule instead.
  for (const char* text : {"FREQ=DAILY", "FREQ=MONTHLY;COUNT=3", "FREQ=DAILY;BYDAY=MO;COUNT=3", "FREQ=YEARLY;COUNT=2",
                           "FREQ=DAILY;COUNT=0", "FREQ=DAILY;COUNT=x", "FREQ=DAILY;UNTIL=2025-03-05",
                           "FREQ=DAILY;UNTIL=20250101;UNTIL=20300101", "FREQ=DAILY;COUNT=3;UNTIL=20250101",
                           "FREQ=DAILY;FOO=1;COUNT=3", "RRULE:FREQ=DAILY;COUNT=3", "FREQ=HOURLY;COUNT=3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(rough_last_start_bound(text, utc_ms(2025, 1, 1)));
  }
}

// Jumping ahead must give the starts a walk from DTSTART gives.
TEST(Rule, JumpingAheadMatchesTheWalk) {
  const char* rules[] = {"FREQ=DAILY",
                         "FREQ=DAILY;INTERVAL=3",
                         "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TH",
                         "FREQ=MONTHLY;BYMONTHDAY=31",
                         "FREQ=MONTHLY;BYDAY=-1FR",
                         "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
                         "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
                         "FREQ=HOURLY;INTERVAL=5",
                         "FREQ=HOURLY;BYDAY=MO",
                         "FREQ=MINUTELY;INTERVAL=7",
                         "FREQ=DAILY;UNTIL=20260601T000000Z"};
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2024, 2, 29, 22, 30, 17);
  for (const char* text : rules) {
    auto rule = Rule::parse(text, berlin, start);
    ASSERT_TRUE(rule) << text;
    // A window a few days past the start for sub-daily rules, a year past for the others.
    std::string_view rule_text(text);
    bool sub_daily = rule_text.starts_with("FREQ=HOURLY") || rule_text.starts_with("FREQ=MINUTELY");
    std::int64_t from = sub_daily ? utc_ms(2024, 3, 4, 3) : utc_ms(2025, 3, 30, 0, 30);
    std::int64_t to = sub_daily ? utc_ms(2024, 3, 5) : utc_ms(2028, 6, 1);
    auto jumped = rule->starts_between(from, to, 1000);
    auto walked = rule->starts_between(start - 1, to, Rule::kStepBudget);
    std::erase_if(walked, [&](std::int64_t s) { return s <= from; });
    if (walked.size() > 1000) walked.resize(1000);
    EXPECT_FALSE(jumped.empty()) << text;
    EXPECT_EQ(jumped, walked) << text;
  }
}

TEST(Rule, WorkIsBounded) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2020, 1, 1);
  // COUNT forbids jumping: a walk of years of seconds is cut by the step budget, like the cap.
  auto counted = Rule::parse("FREQ=SECONDLY;COUNT=2000000000", berlin, start);
  ASSERT_TRUE(counted);
  EXPECT_TRUE(counted->starts_between(utc_ms(2024, 1, 1), utc_ms(2024, 2, 1), 1000).empty());
  EXPECT_FALSE(counted->count_before(utc_ms(2024, 1, 1)));
  // Without COUNT the walk jumps to the window.
  struct Case {
    const char* text;
    std::int64_t from;
    std::int64_t first;
  } cases[] = {
      {"FREQ=MINUTELY", utc_ms(2029, 6, 1, 10, 0, 30), utc_ms(2029, 6, 1, 10, 1)},
      {"FREQ=SECONDLY;INTERVAL=7", utc_ms(2031, 1, 1), utc_ms(2031, 1, 1) + 7000},
      {"FREQ=HOURLY;INTERVAL=5", utc_ms(2030, 1, 1), utc_ms(2030, 1, 1, 3)},
  };
  for (const auto& c : cases) {
    auto rule = Rule::parse(c.text, berlin, start);
    ASSERT_TRUE(rule) << c.text;
    auto starts = rule->starts_between(c.from, utc_ms(2040, 1, 1), 1000);
    ASSERT_EQ(starts.size(), 1000u) << c.text;
    EXPECT_EQ(starts.front(), c.first) << c.text;
  }
}

// Rules with more starts per day than the step budget: the walk must begin at the asked
// range, not a day before it, and give every start a plain count of seconds gives.
TEST(Rule, DenseRulesReachAnyRange) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2025, 6, 1, 8, 0, 3);
  std::string every_second_of_minute, every_minute;
  for (int i = 0; i < 60; ++i) {
    every_second_of_minute += fmt::format("{}{}", i ? "," : "", i);
    every_minute += fmt::format("{}{}", i ? "," : "", i);
  }
  struct Case {
    std::string text;
    std::int64_t step_s;  // the starts are start + k * step_s
  } cases[] = {
      {"FREQ=SECONDLY", 1},
      {"FREQ=SECONDLY;INTERVAL=4", 4},
      {"FREQ=MINUTELY;BYSECOND=" + every_second_of_minute, 1},
      {"FREQ=HOURLY;BYMINUTE=" + every_minute + ";BYSECOND=" + every_second_of_minute, 1},
  };
  struct Range {
    const char* name;
    std::int64_t after;
    std::size_t limit;
  } ranges[] = {
      {"an hour after the start", start + 3'600'000 + 500, 1000},
      {"23 hours after the start", start + 23 * 3'600'000LL + 1500, 1000},
      {"two days after the start", start + 2 * 86'400'000LL - 250, 1000},
      {"a year after the start", utc_ms(2026, 7, 14, 12), 1000},
      {"two minutes only", start + 40 * 86'400'000LL, 1000},
  };
  for (const auto& c : cases) {
    auto rule = Rule::parse(c.text, berlin, start);
    ASSERT_TRUE(rule) << c.text << " " << rule.error().message();
    for (const auto& r : ranges) {
      std::int64_t before = std::string_view(r.name) == "two minutes only" ? r.after + 120'000 : r.after + 86'400'000;
      std::vector<std::int64_t> expected;
      std::int64_t step_ms = c.step_s * 1000;
      std::int64_t k = floor_div(r.after - start, step_ms) + 1;
      for (std::int64_t at = start + k * step_ms; at < before && expected.size() < r.limit; at += step_ms) {
        expected.push_back(at);
      }
      auto starts = rule->starts_reaching(r.after, before, r.limit);
      ASSERT_TRUE(starts) << c.text << ", " << r.name << ": " << starts.error().message();
      EXPECT_EQ(*starts, expected) << c.text << ", " << r.name;
      EXPECT_EQ(rule->starts_between(r.after, before, r.limit), expected) << c.text << ", " << r.name;
    }
  }
}

TEST(Rule, CountedDenseRuleIsRightOrRefusedClearly) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2025, 6, 1, 8);
  auto counted = Rule::parse("FREQ=SECONDLY;COUNT=2000000000", berlin, start);
  ASSERT_TRUE(counted);
  // Within the budget of the start the walk from DTSTART answers every second.
  auto near = counted->starts_reaching(start + 3'600'000, start + 3'610'000, 1000);
  ASSERT_TRUE(near) << near.error().message();
  ASSERT_EQ(near->size(), 9u);
  EXPECT_EQ(near->front(), start + 3'601'000);
  EXPECT_EQ(near->back(), start + 3'609'000);
  // COUNT forbids jumping: two days on, the answer is a refusal, not an empty list.
  auto far = counted->starts_reaching(start + 2 * 86'400'000LL, start + 2 * 86'400'000LL + 60'000, 1000);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "неверные данные: правило повторения не подходит задаче: до этого времени у серии "
                                   "слишком много повторений, их не перебрать");
  // A series that ends before the range is complete, however far the range lies.
  auto short_series = Rule::parse("FREQ=SECONDLY;COUNT=50", berlin, start);
  ASSERT_TRUE(short_series);
  auto after_end = short_series->starts_reaching(utc_ms(2030, 1, 1), utc_ms(2030, 1, 2), 1000);
  ASSERT_TRUE(after_end);
  EXPECT_TRUE(after_end->empty());
}

}  // namespace
}  // namespace vindrel_core::rrule
