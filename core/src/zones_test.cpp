#include "zones.hpp"

#include <gtest/gtest.h>

namespace vindrel_core::zones {
namespace {

using namespace date::literals;

TEST(Zones, FindsOnlyExactIanaNames) {
  for (const char* name : {"Europe/Moscow", "UTC", "America/New_York", "Asia/Kolkata", "Asia/Calcutta"}) {
    EXPECT_NE(find_zone(name), nullptr) << name;
  }
  for (const char* name : {"europe/moscow", "EUROPE/MOSCOW", "localtime", "posixrules", "", "Europe",
                           "/usr/share/zoneinfo/UTC", "../UTC", "right/UTC", "posix/UTC", "Europe/Moscow "}) {
    EXPECT_EQ(find_zone(name), nullptr) << name;
  }
  EXPECT_EQ(find_zone("Europe/Moscow")->name(), "Europe/Moscow");
}

TEST(Zones, ParsesOnlyRealCalendarDays) {
  EXPECT_EQ(parse_date("2025-02-28"), 2025_y / 2 / 28);
  EXPECT_EQ(parse_date("2024-02-29"), 2024_y / 2 / 29);
  EXPECT_EQ(parse_date("2000-02-29"), 2000_y / 2 / 29);
  for (const char* bad : {"2025-02-29", "1900-02-29", "2025-02-31", "2025-04-31", "2025-13-01", "2025-00-10",
                          "2025-01-00", "2025-1-01", "2025-01-1", "25-01-01", "2025/01/01", "2025-01-01 ",
                          "２０２５-01-01", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;
  }
  EXPECT_EQ(format_date(2025_y / 3 / 7), "2025-03-07");
  EXPECT_EQ(format_date(*parse_date("0999-12-31")), "0999-12-31");
}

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

}  // namespace
}  // namespace vindrel_core::zones
