/*
 * Checks the zone code against known instants before and after the end of the compiled tables, and
 * the calendar arithmetic by round trips. Some expected values are literal milliseconds; others
 * are built with utc_ms and wall, which rest on days_from_civil, so a failure in the Civil test
 * can explain failures elsewhere. The zone tests read the system's zone database and need it
 * installed. Where DST changes, cases sit on both sides of the change or inside the gap or
 * overlap.
 */
#include "time/zones.hpp"

#include <gtest/gtest.h>

namespace vindrel_core::zones {
namespace {

using namespace date::literals;

TEST(Zones, FindsOnlyExactIanaNames) {
  for (const char* name : {"Europe/Moscow", "UTC", "America/New_York", "Asia/Kolkata", "Asia/Calcutta"}) {
    EXPECT_NE(find_zone(name), nullptr) << name;
  }
  // The refused names cover wrong case, files of the zone directory that are not zones, a bare
  // region, paths, an empty name and a trailing space.
  for (const char* name : {"europe/moscow", "EUROPE/MOSCOW", "localtime", "posixrules", "", "Europe",
                           "/usr/share/zoneinfo/UTC", "../UTC", "right/UTC", "posix/UTC", "Europe/Moscow "}) {
    EXPECT_EQ(find_zone(name), nullptr) << name;
  }
  EXPECT_EQ(find_zone("Europe/Moscow")->name(), "Europe/Moscow");
}

TEST(Zones, ParsesOnlyRealCalendarDays) {
  EXPECT_EQ(parse_date("2025-02-28"), 2025_y / 2 / 28);
  EXPECT_EQ(parse_date("2024-02-29"), 2024_y / 2 / 29);
  // 2000 is a leap year as a multiple of 400; 1900, refused below, is a multiple of 100 only.
  EXPECT_EQ(parse_date("2000-02-29"), 2000_y / 2 / 29);
  for (const char* bad : {"2025-02-29", "1900-02-29", "2025-02-31", "2025-04-31", "2025-13-01", "2025-00-10",
                          "2025-01-00", "2025-1-01", "2025-01-1", "25-01-01", "2025/01/01", "2025-01-01 ",
                          "２０２５-01-01", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;
  }
  EXPECT_EQ(format_date(2025_y / 3 / 7), "2025-03-07");
  // A year below 1000 must keep its leading zero, or the text would no longer have the ten
  // characters parse_date asks for.
  EXPECT_EQ(format_date(*parse_date("0999-12-31")), "0999-12-31");
}

// The zone name must exist, since the pointer is dereferenced at once. A missing start is reported
// and returned as 0, so the empty optional is not read.
std::int64_t start_ms(const char* zone, date::year_month_day day) {
  auto start = day_start(*find_zone(zone), day);
  EXPECT_TRUE(start.has_value());
  return start ? start->time_since_epoch().count() : 0;
}

TEST(Zones, DayStartHandlesSkippedAndRepeatedMidnight) {
  // Moscow, UTC+3: midnight is 21:00 UTC of the day before.
  EXPECT_EQ(start_ms("Europe/Moscow", 2025_y / 3 / 10), 1741554000000);
  // Santiago skips 00:00 on 2024-09-08 (clocks go 00:00 -> 01:00, UTC-4 -> UTC-3):
  // the day begins at 01:00 local, 04:00 UTC.
  EXPECT_EQ(start_ms("America/Santiago", 2024_y / 9 / 8), 1725768000000);
  // Havana repeats midnight on 2024-11-03 (01:00 CDT -> 00:00 CST): the earlier one,
  // 04:00 UTC (UTC-4).
  EXPECT_EQ(start_ms("America/Havana", 2024_y / 11 / 3), 1730606400000);
}

// Where midnight exists, the expected value is the day number times 86400, less the offset, in
// milliseconds. 2045-07-01 is day 27575, or 2382480000 s: Berlin at +7200 gives 2382472800 and
// Moscow at +10800 gives 2382469200.
TEST(Zones, DayStartFollowsTheRuleAfterTheCompiledTable) {
  struct Case {
    const char* zone;
    date::year_month_day day;
    std::int64_t expected;
  } cases[] = {
      {"Europe/Berlin", 2045_y / 7 / 1, 2382472800000},   // CEST: 22:00 UTC the day before
      {"Europe/Berlin", 2045_y / 1 / 1, 2366838000000},   // CET: 23:00 UTC
      {"Europe/Moscow", 2045_y / 7 / 1, 2382469200000},   // no daylight saving
      {"America/Santiago", 2040_y / 9 / 2, 2230171200000},  // midnight skipped: 01:00 at -03
      {"America/Havana", 2045_y / 11 / 5, 2393467200000},    // midnight repeated: the earlier
      {"Australia/Sydney", 2045_y / 1 / 1, 2366802000000},   // southern summer, +11
      {"Europe/Dublin", 2045_y / 7 / 1, 2382476400000},      // negative daylight saving rule
      {"Europe/Dublin", 2045_y / 1 / 1, 2366841600000},
  };
  for (const auto& c : cases) EXPECT_EQ(start_ms(c.zone, c.day), c.expected) << c.zone << " " << c.day;
}

std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}
// The same sum as utc_ms but in seconds, and read as a local clock time: it is input for resolve
// and instant_of, not an instant.
std::int64_t wall(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s;
}
std::string utc_text(std::int64_t ms) {
  return date::format("%FT%TZ", date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{ms}});
}

// The reference may be kept for the whole run because zones stay in the cache. The check does not
// stop the test, so the name has to be a real zone.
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
  // The negation of INT64_MIN does not fit in 64 bits, so even 0 minus it has to clamp.
  EXPECT_EQ(sub_sat(0, INT64_MIN), INT64_MAX);
  EXPECT_EQ(add_sat(-5, 3), -2);
}

TEST(Civil, RoundTripsAndFormats) {
  // -719468 is 0000-03-01, where the shifted day count is 0, and 11016 is 2000-02-29, the last day
  // of a 400-year era. The large values check years far beyond four digits.
  for (std::int64_t days : {-1000000000LL, -719468LL, -1LL, 0LL, 11016LL, 20000LL, 95000000LL}) {
    EXPECT_EQ(days_from_civil(civil_from_days(days)), days);
  }
  EXPECT_EQ(format_civil(civil_from_days(0)), "1970-01-01");
  EXPECT_EQ(format_civil({2024, 2, 29}), "2024-02-29");
  // Years 0 to 9999 take the handwritten path of format_civil; 10000 and the negative years go
  // through fmt, and both must pad alike.
  struct Case {
    CivilDate date;
    const char* text;
  } cases[] = {
      {{0, 1, 1}, "0000-01-01"},     {{7, 3, 9}, "0007-03-09"},         {{9999, 12, 31}, "9999-12-31"},
      {{10000, 1, 1}, "10000-01-01"}, {{-1, 12, 31}, "-0001-12-31"},     {{-12345, 6, 5}, "-12345-06-05"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_civil(c.date), c.text) << c.text;
}

TEST(Zone, UnknownNamesAreRefused) {
  for (const char* name : {"", "Mars/Olympus", "europe/berlin", "localtime", "../etc/passwd"}) {
    EXPECT_EQ(Zone::find(name), nullptr) << name;
  }
  // The zone behind a date::time_zone is the one found by name.
  EXPECT_EQ(&Zone::of(*find_zone("Europe/Berlin")), Zone::find("Europe/Berlin"));
}

// The compiled tables end in 2037; the footer rule must carry DST on after that.
TEST(Zone, OffsetsStayRightAfter2037) {
  // The Berlin pairs one second apart fix the change to the exact second, which fails if a rule
  // time is read with the wrong one of the two offsets. Tokyo and UTC have no daylight rule, and
  // the 2030 and 1990 rows are still answered by the table.
  struct Case {
    const char* zone;
    std::int64_t at_ms;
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
    EXPECT_EQ(zone(c.zone).offset_at(c.at_ms / 1000), c.offset) << c.zone << " " << utc_text(c.at_ms);
  }
}

TEST(Zone, FooterAgreesWithTheTableWhereBothExist) {
  // 2037 is still in the table; the same rule a year later must give the same pattern.
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Jerusalem"}) {
    const Zone& z = zone(name);
    // Neither year is a leap year, so equal day numbers are equal dates. 43200 puts each sample at
    // noon UTC, hours away from the changes in these zones.
    for (int day = 0; day < 365; day += 3) {
      std::int64_t t2037 = (days_from_civil({2037, 1, 1}) + day) * 86400 + 43200;
      std::int64_t t2043 = (days_from_civil({2043, 1, 1}) + day) * 86400 + 43200;
      // Same weekday pattern: 2037 and 2043 both start on a Thursday.
      EXPECT_EQ(z.offset_at(t2037), z.offset_at(t2043)) << name << " day " << day;
    }
  }
}

TEST(Zone, ResolvesGapsAndOverlaps) {
  // In a gap the expected instant uses the offset before it: 02:15 in New York at -5 h is 07:15
  // UTC. In an overlap both offsets apply: 00:30 in Havana is 04:30 UTC at -4 h and 05:30 UTC at
  // -5 h.
  struct Case {
    const char* zone;
    std::int64_t local;
    int count;
    std::int64_t earlier_ms;  // or the gap instant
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
    LocalMapping m = zone(c.zone).resolve(c.local);
    EXPECT_EQ(m.count, c.count) << c.zone << " " << c.local;
    // In a gap `earlier` and `later` hold no instant, so only gap_instant is compared and the 0 in
    // the last column is not used.
    if (c.count == 0) {
      EXPECT_EQ(m.gap_instant * 1000, c.earlier_ms) << c.zone;
      EXPECT_EQ(zone(c.zone).instant_of(c.local) * 1000, c.earlier_ms);
    } else {
      EXPECT_EQ(m.earlier * 1000, c.earlier_ms) << c.zone;
      EXPECT_EQ(m.later * 1000, c.later_ms) << c.zone;
      // For a repeated time instant_of has to pick the first of the two instants; for an ordinary
      // time there is only one.
      EXPECT_EQ(zone(c.zone).instant_of(c.local) * 1000, c.earlier_ms);
    }
  }
}

}  // namespace
}  // namespace vindrel_core::zones
