/*
 * Holds the day arithmetic of focus sessions against real time zones: where a local day begins,
 * which day an instant falls on, how a duration is divided over days and how much of it lies in a
 * window. Expected instants are given in UTC and expected days as calendar dates, so each row of a
 * table can be checked by hand from the zone's offset. Many cases sit on clock changes, where a
 * day lasts 23 or 25 hours or its midnight is skipped or repeated. The window cases need no zone,
 * because they compare instants alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "focus/focus.hpp"
#include "focus/focus_testing.hpp"
#include "storage/db.hpp"

namespace vindrel_core::focus {
namespace {

using testing::kHourMs;
using testing::utc;
using testing::zone;

// Counts days from 1970-01-01, as local_day_number() does, so 2 January 1970 is 1.
std::int64_t day_number(std::int64_t year, unsigned month, unsigned day) {
  return zones::days_from_civil({year, month, day});
}

TEST(LocalDayStart, IsTheFirstInstantOfTheLocalDate) {
  // One local day and the instant at which it must begin, both independent of the code under test.
  struct Case {
    const char* what;
    const char* zone;
    std::int64_t day;
    std::int64_t start;
    bool left_out = false;  // a day the zone skipped has no instant of its own
  };
  // New York is five hours behind UTC in winter, so 15 January starts at 05:00 UTC; after the
  // spring change it is four hours behind, and 11 March starts at 04:00. The day of the change
  // still starts with the old offset, at 05:00, which leaves it 23 hours. Zones ahead of UTC start
  // on the previous UTC date: Berlin's 31 March begins at 23:00 on the 30th.
  const Case cases[] = {
      {"UTC", "UTC", day_number(2024, 1, 1), utc(2024, 1, 1)},
      {"New York, an ordinary winter day", "America/New_York", day_number(2024, 1, 15), utc(2024, 1, 15, 5)},
      {"New York, the 23-hour spring day", "America/New_York", day_number(2024, 3, 10), utc(2024, 3, 10, 5)},
      {"New York, after the spring change", "America/New_York", day_number(2024, 3, 11), utc(2024, 3, 11, 4)},
      {"New York, the 25-hour autumn day", "America/New_York", day_number(2024, 11, 3), utc(2024, 11, 3, 4)},
      {"New York, after the autumn change", "America/New_York", day_number(2024, 11, 4), utc(2024, 11, 4, 5)},
      {"Berlin, the spring day", "Europe/Berlin", day_number(2024, 3, 31), utc(2024, 3, 30, 23)},
      {"Berlin, after the spring change", "Europe/Berlin", day_number(2024, 4, 1), utc(2024, 3, 31, 22)},
      {"Berlin, the autumn day", "Europe/Berlin", day_number(2024, 10, 27), utc(2024, 10, 26, 22)},
      {"Sydney, the April change back", "Australia/Sydney", day_number(2024, 4, 7), utc(2024, 4, 6, 13)},
      {"Sydney, after the April change", "Australia/Sydney", day_number(2024, 4, 8), utc(2024, 4, 7, 14)},
      {"Sydney, the October change", "Australia/Sydney", day_number(2024, 10, 6), utc(2024, 10, 5, 14)},
      {"Tehran, a half-hour offset", "Asia/Tehran", day_number(2022, 3, 22), utc(2022, 3, 21, 20, 30)},
      // Midnight skipped: the day starts at the change, which the clock shows as 01:00.
      {"Santiago, midnight skipped", "America/Santiago", day_number(2024, 9, 8), utc(2024, 9, 8, 4)},
      {"Santiago, midnight skipped under the rule after the table", "America/Santiago", day_number(2040, 9, 2),
       utc(2040, 9, 2, 4)},
      {"Havana, midnight skipped", "America/Havana", day_number(2024, 3, 10), utc(2024, 3, 10, 5)},
      {"Beirut, midnight skipped", "Asia/Beirut", day_number(2024, 3, 31), utc(2024, 3, 30, 22)},
      {"Sao Paulo in 2018, midnight skipped", "America/Sao_Paulo", day_number(2018, 11, 4), utc(2018, 11, 4, 3)},
      // Midnight repeated (01:00 back to 00:00): the earlier of the two.
      {"Havana, midnight repeated", "America/Havana", day_number(2024, 11, 3), utc(2024, 11, 3, 4)},
      // Samoa left out 30 December 2011: that day begins and ends at the same instant.
      {"Apia, the day left out", "Pacific/Apia", day_number(2011, 12, 30), utc(2011, 12, 30, 10), true},
      {"Apia, the day after it", "Pacific/Apia", day_number(2011, 12, 31), utc(2011, 12, 30, 10)},
  };
  for (const auto& c : cases) {
    const zones::Zone& z = zone(c.zone);
    std::int64_t start = local_day_start_ms(z, c.day);
    // The message gives the error in whole hours, which makes a wrongly chosen offset easy to
    // spot; an error below one hour prints as 0.
    EXPECT_EQ(start, c.start) << c.what << ": " << (start - c.start) / kHourMs << " h off";
    // The skipped 30 December in Apia starts at the same instant as the 31st, and that instant
    // reads as the 31st, so the round trip cannot hold for it.
    if (!c.left_out) {
      EXPECT_EQ(local_day_number(z, start), c.day) << c.what;
    }
    // One millisecond earlier must be an earlier date, which proves that the start is the first
    // instant. Were the later of Havana's two midnights returned, the millisecond before it would
    // still read 00:59 on the same day. The check is "less than", not "one less", because the day
    // before Apia's 31 December is the 29th.
    EXPECT_LT(local_day_number(z, start - 1), c.day) << c.what;
  }
}

TEST(LocalDayNumber, InstantsOutsideTheCalendarStandForNow) {
  const zones::Zone& z = zone("UTC");
  // The UTC day number of the present, taken before the calls so that they can be at most a little
  // later.
  std::int64_t today = db::now_ms() / 86'400'000;
  // One millisecond before 1970 belongs to day −1. Division that truncates toward zero would put
  // it on day 0.
  EXPECT_EQ(local_day_number(z, -1), -1);
  // The first and the last day of the readable calendar still count as themselves; the loop below
  // steps just past each edge and then to the limits of the integer type.
  EXPECT_EQ(local_day_number(z, utc(-262'143, 1, 1)), day_number(-262'143, 1, 1));
  EXPECT_EQ(local_day_number(z, utc(262'142, 12, 31, 23, 59)), day_number(262'142, 12, 31));
  for (std::int64_t outside : {utc(-262'143, 1, 1) - 1, utc(262'143, 1, 1), std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()}) {
    std::int64_t got = local_day_number(z, outside);
    EXPECT_TRUE(got == today || got == today + 1) << outside;  // midnight may pass meanwhile
  }
}

// One session and its expected parts in day order. The case states the pause, not the duration,
// and the test derives the duration from it.
struct PartsCase {
  std::string name;
  std::string zone;
  std::int64_t started_at;
  std::int64_t ended_at;
  std::int64_t paused_ms;
  std::vector<FocusDayPart> parts;
};

// Prints a case by its name in failure messages; it must share the namespace of PartsCase to be
// found.
void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class DayParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(DayParts, SpreadTheDurationByWallClockShareAndAddUp) {
  const PartsCase& c = GetParam();
  // A pause longer than the session gives 0, not a negative duration. The template argument is
  // spelled out because the literal 0 is an int and the difference is a 64-bit value.
  std::int64_t duration = std::max<std::int64_t>(0, c.ended_at - c.started_at - c.paused_ms);
  auto parts = day_parts(c.started_at, c.ended_at, duration, zone(c.zone));
  EXPECT_EQ(parts, c.parts);
  // The sum is compared with the duration separately, so a slip in the expected parts themselves
  // would also be noticed.
  std::int64_t sum = 0;
  for (const auto& part : parts) sum += part.ms;
  EXPECT_EQ(sum, duration);
}

// A short name that keeps the table of cases readable.
constexpr std::int64_t kH = kHourMs;

// From 23:00 to 01:00 with ten minutes of pause, 110 minutes are spread over 120, so each side of
// midnight gets 55 minutes, or 3,300,000 ms. Santiago's 23 to 02 lasts two hours, since the clock
// jumps from 00:00 to 01:00. Apia's left-out day has no wall-clock time and gets no part. A
// session paused throughout still touches two days and has two parts of 0, while one of zero
// length has a single part.
INSTANTIATE_TEST_SUITE_P(
    Zones, DayParts,
    ::testing::Values(
        PartsCase{"NewYork_23_to_01", "America/New_York", utc(2024, 1, 16, 4), utc(2024, 1, 16, 6), 0,
                  {{"2024-01-15", kH}, {"2024-01-16", kH}}},
        PartsCase{"NewYork_23_to_01_with_ten_minutes_pause", "America/New_York", utc(2024, 1, 16, 4),
                  utc(2024, 1, 16, 6), 600'000, {{"2024-01-15", 3'300'000}, {"2024-01-16", 3'300'000}}},
        PartsCase{"NewYork_over_the_23_hour_day", "America/New_York", utc(2024, 3, 9, 17), utc(2024, 3, 11, 16), 0,
                  {{"2024-03-09", 12 * kH}, {"2024-03-10", 23 * kH}, {"2024-03-11", 12 * kH}}},
        PartsCase{"NewYork_over_the_25_hour_day", "America/New_York", utc(2024, 11, 2, 16), utc(2024, 11, 4, 17), 0,
                  {{"2024-11-02", 12 * kH}, {"2024-11-03", 25 * kH}, {"2024-11-04", 12 * kH}}},
        // 48 h over 49 h of wall clock: 12/49, 25/49 rounded, the last day the rest.
        PartsCase{"NewYork_over_the_25_hour_day_with_an_hour_pause", "America/New_York", utc(2024, 11, 2, 16),
                  utc(2024, 11, 4, 17), kH,
                  {{"2024-11-02", 42'318'367}, {"2024-11-03", 88'163'265}, {"2024-11-04", 42'318'368}}},
        PartsCase{"NewYork_the_whole_23_hour_day_ending_at_midnight", "America/New_York", utc(2024, 3, 10, 5),
                  utc(2024, 3, 11, 4), 0, {{"2024-03-10", 23 * kH}}},
        PartsCase{"Berlin_night_of_the_spring_change", "Europe/Berlin", utc(2024, 3, 30, 21), utc(2024, 3, 31, 2), 0,
                  {{"2024-03-30", 2 * kH}, {"2024-03-31", 3 * kH}}},
        // Ends at local midnight after 12 h, 24 h and 25 h: three rounded shares would
        // come to one millisecond short; the last day with time in it takes the rest.
        PartsCase{"Berlin_three_days_ending_at_midnight_after_the_autumn_change", "Europe/Berlin",
                  utc(2024, 10, 25, 10), utc(2024, 10, 27, 23), 4,
                  {{"2024-10-25", 43'199'999}, {"2024-10-26", 86'399'998}, {"2024-10-27", 89'999'999}}},
        PartsCase{"Sydney_over_the_April_change_back", "Australia/Sydney", utc(2024, 4, 6, 9), utc(2024, 4, 7, 22), 0,
                  {{"2024-04-06", 4 * kH}, {"2024-04-07", 25 * kH}, {"2024-04-08", 8 * kH}}},
        PartsCase{"Sydney_night_of_the_October_change", "Australia/Sydney", utc(2024, 10, 5, 13),
                  utc(2024, 10, 5, 17), 0, {{"2024-10-05", kH}, {"2024-10-06", 3 * kH}}},
        PartsCase{"Santiago_23_to_02_over_the_skipped_midnight", "America/Santiago", utc(2024, 9, 8, 3),
                  utc(2024, 9, 8, 5), 0, {{"2024-09-07", kH}, {"2024-09-08", kH}}},
        PartsCase{"Beirut_23_to_02_over_the_skipped_midnight", "Asia/Beirut", utc(2024, 3, 30, 21),
                  utc(2024, 3, 30, 23), 0, {{"2024-03-30", kH}, {"2024-03-31", kH}}},
        PartsCase{"Havana_over_the_repeated_midnight", "America/Havana", utc(2024, 11, 3, 3, 30),
                  utc(2024, 11, 3, 5, 30), 0, {{"2024-11-02", kH / 2}, {"2024-11-03", 3 * kH / 2}}},
        PartsCase{"Apia_over_the_day_left_out", "Pacific/Apia", utc(2011, 12, 30, 9), utc(2011, 12, 30, 11), 0,
                  {{"2011-12-29", kH}, {"2011-12-31", kH}}},
        PartsCase{"zero_length_has_one_empty_part", "Europe/Berlin", utc(2024, 5, 1, 22, 30), utc(2024, 5, 1, 22, 30),
                  0, {{"2024-05-02", 0}}},
        PartsCase{"paused_throughout", "Europe/Berlin", utc(2024, 5, 1, 21), utc(2024, 5, 1, 23), 2 * kH,
                  {{"2024-05-01", 0}, {"2024-05-02", 0}}}),
    [](const ::testing::TestParamInfo<PartsCase>& info) { return info.param.name; });

TEST(WindowShare, IsTheWallClockShareOfTheDuration) {
  // 10:00–12:00 with half an hour of pause: 5,400,000 ms over 7,200,000 ms.
  FocusSession session;
  // The share is worked out from the start, the end and the duration; the pause is set so that the
  // session agrees with itself.
  session.started_at = utc(2024, 5, 1, 10);
  session.ended_at = utc(2024, 5, 1, 12);
  session.paused_ms = kH / 2;
  session.duration_ms = 5'400'000;
  // 4 ms with 2 ms of pause: one millisecond of wall clock carries half a millisecond.
  FocusSession tiny;
  // The window from 103 covers one of the four milliseconds, and 1 × 2 / 4 is 0.5, which must
  // round to 1.
  tiny.started_at = 100;
  tiny.ended_at = 104;
  tiny.paused_ms = 2;
  tiny.duration_ms = 2;
  // Copied from the finished session and then stripped of its end and duration, the two values
  // whose absence makes the share 0.
  FocusSession running = session;
  running.ended_at.reset();
  running.duration_ms.reset();

  struct Case {
    const char* what;
    // A reference, so the sessions above must outlive the table.
    const FocusSession& session;
    std::int64_t from;
    std::int64_t to;
    std::int64_t share;
  };
  // From 10:30 to 11:00 is 1,800,000 of 7,200,000 ms, a quarter, and a quarter of 5,400,000 is
  // 1,350,000. Windows that touch the session at one instant overlap it by 0 ms and get nothing,
  // although both bounds are inclusive.
  const Case cases[] = {
      {"second half and beyond", session, utc(2024, 5, 1, 11), utc(2024, 5, 1, 13), 2'700'000},
      {"window inside the session", session, utc(2024, 5, 1, 10, 30), utc(2024, 5, 1, 11), 1'350'000},
      {"window around the session", session, utc(2024, 5, 1), utc(2024, 5, 2), 5'400'000},
      {"window ending at the start", session, utc(2024, 5, 1, 9), utc(2024, 5, 1, 10), 0},
      {"window starting at the end", session, utc(2024, 5, 1, 12), utc(2024, 5, 1, 13), 0},
      {"window after the session", session, utc(2024, 5, 1, 13), utc(2024, 5, 1, 14), 0},
      {"half a millisecond rounds away from zero", tiny, 103, 200, 1},
      {"running session", running, utc(2024, 5, 1), utc(2024, 5, 2), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(window_share(c.session, c.from, c.to), c.share) << c.what;
}

}  // namespace
}  // namespace vindrel_core::focus
