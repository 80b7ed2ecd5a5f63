/*
 * Checks the recurrence layer from the bottom up: saturating and calendar arithmetic, zone
 * offsets, wall-clock resolution, and finally parsed rules expanded into start times. Expected
 * values are built from civil dates by two helpers, one giving UTC instants in milliseconds and
 * the other wall-clock seconds with no zone applied, so the two must not be mixed. Zones are
 * looked up by name and passed to the rule parser together with a start instant; the resulting
 * rule is then queried over time windows whose bounds are both exclusive. Many expectations sit
 * exactly on a boundary, such as a DST switch, an UNTIL or a window edge, where an error of one
 * second or one millisecond changes the result.
 */
#include "rrule.hpp"

#include <gtest/gtest.h>


namespace vindrel_core::rrule {
namespace {

std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}
// Same sum as utc_ms but left in seconds, since Zone::resolve and instant_of take wall-clock
// seconds. wall(1970, 1, 2) is 86400 in whichever zone it is later read.
std::int64_t wall(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s;
}

const Zone& zone(const char* name) {
  const Zone* z = Zone::find(name);
  EXPECT_NE(z, nullptr) << name;
  return *z;
}

TEST(Saturating, ClampsAtTheExtremes) {
  EXPECT_EQ(add_sat(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(add_sat(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(sub_sat(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(sub_sat(INT64_MAX, -1), INT64_MAX);
  // The true result, 2^63, is one above INT64_MAX. Subtraction therefore cannot be done by
  // negating b and adding, because -INT64_MIN does not fit in 64 bits.
  EXPECT_EQ(sub_sat(0, INT64_MIN), INT64_MAX);
  EXPECT_EQ(add_sat(-5, 3), -2);
}

TEST(Civil, RoundTripsAndFormats) {
  // Day -719468 is 0000-03-01, -1 is the last day of 1969 and 11016 is the leap day 2000-02-29.
  // The largest value falls around year 262071, close to the calendar's upper limit.
  for (std::int64_t days : {-1000000000LL, -719468LL, -1LL, 0LL, 11016LL, 20000LL, 95000000LL}) {
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days);
  }
  EXPECT_EQ(format_civil(civil_from_days(0)), "1970-01-01");
  EXPECT_EQ(format_civil({2024, 2, 29}), "2024-02-29");
  // The 999 extra milliseconds must be dropped, not rounded up to 06:00:00.
  EXPECT_EQ(format_utc_basic(utc_ms(2025, 3, 5, 5, 59, 59) + 999), "20250305T055959Z");
  // One millisecond before the epoch has to floor to second -1. Division truncating toward zero
  // would give second 0 and print 19700101T000000Z.
  EXPECT_EQ(format_utc_basic(-1), "19691231T235959Z");
  EXPECT_TRUE(in_calendar(utc_ms(262142, 12, 31)));
  EXPECT_FALSE(in_calendar(INT64_MAX));
  EXPECT_FALSE(in_calendar(INT64_MIN));
}

TEST(Zone, UnknownNamesAreRefused) {
  // Lookup is exact, including case: "europe/berlin" fails although Europe/Berlin exists.
  // Path-like and empty names give nullptr as well.
  for (const char* name : {"", "Mars/Olympus", "europe/berlin", "localtime", "../etc/passwd"}) {
    EXPECT_EQ(Zone::find(name), nullptr) << name;
  }
}

// The compiled tables end in 2037; the footer rule must carry DST on after that.
TEST(Zone, OffsetsStayRightAfter2037) {
  struct Case {
    const char* zone;
    std::int64_t at_ms;
    // Seconds east of UTC, so New York in summer is -4 * 3600.
    std::int64_t offset;
  } cases[] = {
      {"Europe/Berlin", utc_ms(2040, 7, 1), 7200},
      {"Europe/Berlin", utc_ms(2040, 1, 1), 3600},
      {"Europe/Berlin", utc_ms(2040, 3, 25, 0, 59, 59), 3600},  // last Sunday of March, 01:00 UTC
      {"Europe/Berlin", utc_ms(2040, 3, 25, 1), 7200},
      {"Europe/Berlin", utc_ms(2040, 10, 28, 0, 59, 59), 7200},
      {"Europe/Berlin", utc_ms(2040, 10, 28, 1), 3600},
      {"Europe/Berlin", utc_ms(2500, 8, 1), 7200},
      {"America/New_York", utc_ms(2050, 7, 4), -4 * 3600},
      {"America/New_York", utc_ms(2050, 12, 25), -5 * 3600},
      {"Australia/Sydney", utc_ms(2045, 1, 15), 11 * 3600},  // southern summer spans New Year
      {"Australia/Sydney", utc_ms(2045, 7, 15), 10 * 3600},
      {"Australia/Lord_Howe", utc_ms(2045, 1, 15), 11 * 3600},
      {"Australia/Lord_Howe", utc_ms(2045, 7, 15), 10 * 3600 + 1800},
      {"Asia/Jerusalem", utc_ms(2041, 6, 1), 3 * 3600},  // rule time 26:00
      {"Asia/Jerusalem", utc_ms(2041, 12, 1), 2 * 3600},
      {"America/Santiago", utc_ms(2042, 1, 10), -3 * 3600},  // rule time 24:00
      {"America/Santiago", utc_ms(2042, 7, 10), -4 * 3600},
      {"America/Nuuk", utc_ms(2044, 7, 10), -3600},  // negative rule time
      {"Asia/Tokyo", utc_ms(2060, 7, 1), 9 * 3600},
      {"UTC", utc_ms(2060, 7, 1), 0},
      {"Europe/Berlin", utc_ms(2030, 7, 1), 7200},
      {"Europe/Berlin", utc_ms(1990, 1, 1), 3600},
  };
  for (const auto& c : cases) {
    // offset_at takes seconds while the table holds milliseconds. The division is exact because
    // every at_ms is built from whole seconds.
    EXPECT_EQ(zone(c.zone).offset_at(c.at_ms / 1000), c.offset) << c.zone << " " << format_utc_basic(c.at_ms);
  }
}

TEST(Zone, FooterAgreesWithTheTableWhereBothExist) {
  // 2037 is still in the table; the same rule a year later must give the same pattern.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Jerusalem"}) {
    const Zone& z = zone(name);
    // Neither year is a leap year, so the same day index means the same month and day in both.
    // Sampling at 12:00 UTC keeps clear of the hours at which these four zones switch.
    for (int day = 0; day < 365; day += 3) {
      std::int64_t t2037 = (days_from_civil({2037, 1, 1}) + day) * 86400 + 43200;
      std::int64_t t2043 = (days_from_civil({2043, 1, 1}) + day) * 86400 + 43200;
      // Same weekday pattern: 2037 and 2043 both start on a Thursday.
      EXPECT_EQ(z.offset_at(t2037), z.offset_at(t2043)) << name << " day " << day;
    }
  }
}

TEST(Zone, ResolvesGapsAndOverlaps) {
  struct Case {
    const char* zone;
    std::int64_t local;
    // Number of instants showing this wall time: 0 in a gap, 1 normally, 2 in an overlap. With 1,
    // earlier and later must be the same instant.
    int count;
    std::int64_t earlier_ms;  // or the gap instant
    // Not compared for gap rows, where it is just 0.
    std::int64_t later_ms;
  } cases[] = {
      {"Europe/Berlin", wall(2025, 3, 30, 2, 30), 0, utc_ms(2025, 3, 30, 1, 30), 0},
      {"Europe/Berlin", wall(2025, 10, 26, 2, 30), 2, utc_ms(2025, 10, 26, 0, 30), utc_ms(2025, 10, 26, 1, 30)},
      {"Europe/Berlin", wall(2025, 6, 1, 12), 1, utc_ms(2025, 6, 1, 10), utc_ms(2025, 6, 1, 10)},
      {"Europe/Berlin", wall(2040, 3, 25, 2, 30), 0, utc_ms(2040, 3, 25, 1, 30), 0},
      {"Europe/Berlin", wall(2040, 10, 28, 2, 30), 2, utc_ms(2040, 10, 28, 0, 30), utc_ms(2040, 10, 28, 1, 30)},
      {"America/New_York", wall(2025, 3, 9, 2, 15), 0, utc_ms(2025, 3, 9, 7, 15), 0},
      // Midnight skipped: Havana springs forward at 00:00.
      {"America/Havana", wall(2025, 3, 9, 0, 0), 0, utc_ms(2025, 3, 9, 5), 0},
      // Midnight repeated: Havana falls back at 01:00 to 00:00.
      {"America/Havana", wall(2025, 11, 2, 0, 30), 2, utc_ms(2025, 11, 2, 4, 30), utc_ms(2025, 11, 2, 5, 30)},
  };
  for (const auto& c : cases) {
    // Berlin 02:30 on 2025-03-30 does not exist; read with the +01:00 in force before the gap it
    // is 01:30 UTC. On 2025-10-26 the same wall time occurs twice: 00:30 UTC at +02:00, then 01:30
    // UTC at +01:00.
    LocalMapping m = zone(c.zone).resolve(c.local);
    EXPECT_EQ(m.count, c.count) << c.zone << " " << c.local;
    if (c.count == 0) {
      EXPECT_EQ(m.gap_instant * 1000, c.earlier_ms) << c.zone;
      // instant_of must agree with resolve: the gap instant here, and the earlier of the two
      // instants for a repeated time in the other branch.
      EXPECT_EQ(zone(c.zone).instant_of(c.local) * 1000, c.earlier_ms);
    } else {
      EXPECT_EQ(m.earlier * 1000, c.earlier_ms) << c.zone;
      EXPECT_EQ(m.later * 1000, c.later_ms) << c.zone;
      EXPECT_EQ(zone(c.zone).instant_of(c.local) * 1000, c.earlier_ms);
    }
  }
}

TEST(Rule, RefusesWhatItCannotRead) {
  const Zone& berlin = zone("Europe/Berlin");
  // This is 09:00 on the Berlin clock, so a floating UNTIL of 08:59:59 that day is already one
  // second too early, although its digits are later than the 08:00 UTC start.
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
  };
  // Years 0 and 2583 lie directly outside the accepted range of 1 to 2582; the other two are
  // further out on each side.
  for (std::int64_t year : {-5, 0, 2583, 9999}) {
    auto far = Rule::parse("FREQ=DAILY", berlin, utc_ms(year, 6, 1));
    ASSERT_FALSE(far) << year;
    EXPECT_EQ(far.error().text(), "правило повторения не подходит задаче: начало серии должно быть между 1 и 2582 годом");
  }
  for (const auto& c : cases) {
    auto rule = Rule::parse(c.text, berlin, start);
    ASSERT_FALSE(rule) << c.text;
    // message() includes the leading "неверные данные: " category, while text(), used for the year
    // check above, returns the wording without it.
    EXPECT_EQ(rule.error().message(), c.message) << c.text;
  }
  // UNTIL exactly at the start, in each form, is the one-occurrence series.
  for (const char* text : {"FREQ=DAILY;UNTIL=20250106T080000Z", "FREQ=DAILY;UNTIL=20250106", "FREQ=DAILY;UNTIL=20250106T090000"}) {
    auto rule = Rule::parse(text, berlin, start);
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // rule that parsed.
    ASSERT_TRUE(rule) << text << " " << rule.error().message();
    // UNTIL is inclusive. The lower bound is exclusive, hence start - 1, and the limit of 10
    // leaves room for surplus starts to show up.
    EXPECT_EQ(rule->starts_between(start - 1, utc_ms(2026, 1, 1), 10), std::vector<std::int64_t>{start}) << text;
  }
}

TEST(Rule, DailyKeepsWallClockAcrossDst) {
  struct Case {
    const char* zone;
    std::int64_t start_ms;    // 09:00 local on the first day
    // Across a spring change the two days last 47 hours, across an autumn one 49. In Berlin 08:00
    // UTC becomes 07:00 UTC in March, and 07:00 becomes 08:00 in October.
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
    // The limit of 3 matters in spring: the fourth start comes an hour less than three days after
    // the first, so it still lies inside this window.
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
  // The skipped day is kept rather than dropped, and its shifted reading does not carry over: the
  // day after is again 02:30 local, now 00:30 UTC.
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
  // The fourth start would be 2025-03-05 01:00:00 UTC, one second after UNTIL, so three remain.
  auto starts = rule->starts_between(start - 1, utc_ms(2025, 4, 1), 100);
  std::vector<std::int64_t> expected = {start, utc_ms(2025, 3, 3, 1), utc_ms(2025, 3, 4, 1)};
  EXPECT_EQ(starts, expected);
  // A date UNTIL counts the local day; a floating one the wall clock.
  auto by_date = Rule::parse("FREQ=DAILY;UNTIL=20250303", ny, start);
  ASSERT_TRUE(by_date);
  // The third start is 20:00 on March 3 in New York but already March 4 in UTC. Comparing UTC
  // dates would leave only two.
  EXPECT_EQ(by_date->starts_between(start - 1, utc_ms(2025, 4, 1), 100).size(), 3u);
  auto floating = Rule::parse("FREQ=DAILY;UNTIL=20250304T195959", ny, start);
  ASSERT_TRUE(floating);
  // The fourth start shows 20:00:00 on March 4 locally, one second past this UNTIL.
  EXPECT_EQ(floating->starts_between(start - 1, utc_ms(2025, 4, 1), 100).size(), 3u);
}

TEST(Rule, CountAndLimits) {
  const Zone& berlin = zone("Europe/Berlin");
  std::int64_t start = utc_ms(2025, 1, 6, 8);
  auto counted = Rule::parse("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", berlin, start);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->count(), 10);
  EXPECT_EQ(counted->starts_between(start - 1, utc_ms(2030, 1, 1), 1000).size(), 10u);
  // The instant asked about is itself the third start, and the comparison is strict, so it is not
  // counted.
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
  // The window opens at the whole second, 250 ms before the first start. The third start falls 250
  // ms after the window closes.
  EXPECT_EQ(fraction->starts_between(start, start + 2 * 86'400'000LL, 5),
            (std::vector<std::int64_t>{start + 250, start + 86'400'250LL}));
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
  // This is 23:30:17 in Berlin on a leap day, so the yearly February 29 rule matches its own
  // start.
  std::int64_t start = utc_ms(2024, 2, 29, 22, 30, 17);
  for (const char* text : rules) {
    auto rule = Rule::parse(text, berlin, start);
    ASSERT_TRUE(rule) << text;
    // A window a few days past the start for sub-daily rules, a year past for the others.
    std::string_view rule_text(text);
    bool sub_daily = rule_text.starts_with("FREQ=HOURLY") || rule_text.starts_with("FREQ=MINUTELY");
    // 2024-03-04 is a Monday, which gives the hourly BYDAY=MO rule starts in its window. The other
    // window opens half an hour before Berlin's spring change, so the jump lands right beside a
    // DST switch.
    std::int64_t from = sub_daily ? utc_ms(2024, 3, 4, 3) : utc_ms(2025, 3, 30, 0, 30);
    // The long window must reach past 2028-02-29, the next occurrence of the leap-day rule after
    // the start; a shorter one would leave that rule with no starts.
    std::int64_t to = sub_daily ? utc_ms(2024, 3, 5) : utc_ms(2028, 6, 1);
    auto jumped = rule->starts_between(from, to, 1000);
    // Asking from just before DTSTART leaves nothing to jump over, so this list is the reference.
    // Its larger limit keeps the early starts from using up the 1000 that are compared.
    auto walked = rule->starts_between(start - 1, to, Rule::kStepBudget);
    // Drops s == from too, matching the exclusive lower bound of starts_between.
    std::erase_if(walked, [&](std::int64_t s) { return s <= from; });
    // Plain FREQ=DAILY has 1159 starts in its window, so the reference has to be cut to the same
    // earliest 1000.
    if (walked.size() > 1000) walked.resize(1000);
    // Without this, two empty lists would count as a match.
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
  // The window opens about 126 million seconds after the start, while 20000 steps of one second
  // cover under six hours. Running out of budget yields an empty list, not an error.
  EXPECT_TRUE(counted->starts_between(utc_ms(2024, 1, 1), utc_ms(2024, 2, 1), 1000).empty());
  // Tests that the optional is empty, which is different from a count of zero.
  EXPECT_FALSE(counted->count_before(utc_ms(2024, 1, 1)));
  // Without COUNT the walk jumps to the window.
  struct Case {
    const char* text;
    std::int64_t from;
    // From 2020 to 2031 is 4018 days, a multiple of 7, so the 7-second rule has a start exactly at
    // the window's open edge and the first one returned is 7 seconds later. From 2020 to 2030 is
    // 87672 hours, 2 more than a multiple of 5, so the next 5-hour start is at 03:00.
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
    // Even the slowest rule here gives 1000 starts within about 209 days, so the limit ends the
    // list, not the window or the step budget.
    ASSERT_EQ(starts.size(), 1000u) << c.text;
    EXPECT_EQ(starts.front(), c.first) << c.text;
  }
}

}  // namespace
}  // namespace vindrel_core::rrule
