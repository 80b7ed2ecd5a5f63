// Shifting schedules by calendar days across clock changes, and the three commands of
// the Gantt chart that store them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roadmaps/roadmaps.hpp"
#include "roadmaps/roadmaps_testing.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps {
namespace {

using testing::local_ms;
using testing::utc_ms;
using S = tasks::Schedule;

constexpr std::int64_t kHour = 3'600'000;

// New York is west of UTC (2024: forward 10 March 02:00, back 3 November 02:00); Berlin
// east (forward 31 March 02:00, back 27 October 03:00).
TEST(DayShifts, WallClockTimesSurviveClockChanges) {
  // An expected value is written as the start plus the hours that really pass, or as a local or
  // UTC time worked out by hand, so that it does not depend on the code under test.
  struct Case {
    const char* name;
    const char* zone;
    std::int64_t from;  // UTC ms
    std::int32_t days;
    std::int64_t to;  // UTC ms
  };
  // In the repeated hours the first pass is still summer time: 01:30 in New York on 3 November is
  // 05:30 UTC, its second pass 06:30; 02:30 in Berlin on 27 October is 00:30 UTC, then 01:30. In
  // Berlin's spring gap 02:30 is read as 03:30 summer time, which is 01:30 UTC.
  const Case cases[] = {
      {"west: 09:00 over the spring change is 23 h later", "America/New_York",
       local_ms("America/New_York", 2024, 3, 9, 9, 0), 1, local_ms("America/New_York", 2024, 3, 9, 9, 0) + 23 * kHour},
      {"west: 09:00 over the autumn change is 25 h later", "America/New_York",
       local_ms("America/New_York", 2024, 11, 2, 9, 0), 1, local_ms("America/New_York", 2024, 11, 2, 9, 0) + 25 * kHour},
      {"west: into the skipped hour lands after the gap", "America/New_York",
       local_ms("America/New_York", 2024, 3, 9, 2, 30), 1, local_ms("America/New_York", 2024, 3, 10, 3, 30)},
      {"west: into the repeated hour takes the first pass", "America/New_York",
       local_ms("America/New_York", 2024, 11, 2, 1, 30), 1, utc_ms(2024, 11, 3, 5, 30)},
      {"east: Friday 09:00 to Sunday over the spring change", "Europe/Berlin",
       local_ms("Europe/Berlin", 2024, 3, 29, 9, 0), 2, local_ms("Europe/Berlin", 2024, 3, 29, 9, 0) + 47 * kHour},
      {"east: into the skipped hour lands after the gap", "Europe/Berlin",
       local_ms("Europe/Berlin", 2024, 3, 30, 2, 30), 1, utc_ms(2024, 3, 31, 1, 30)},
      {"east: into the repeated hour takes the first pass (summer time)", "Europe/Berlin",
       local_ms("Europe/Berlin", 2024, 10, 26, 2, 30), 1, utc_ms(2024, 10, 27, 0, 30)},
      {"east: backwards over the autumn change", "Europe/Berlin", local_ms("Europe/Berlin", 2024, 10, 28, 9, 0), -2,
       local_ms("Europe/Berlin", 2024, 10, 26, 9, 0)},
      {"zero days reads the second pass of a repeated hour as the first", "Europe/Berlin",
       utc_ms(2024, 10, 27, 1, 30), 0, utc_ms(2024, 10, 27, 0, 30)},
      {"zero days reads the second pass as the first, west", "America/New_York", utc_ms(2024, 11, 3, 6, 30), 0,
       utc_ms(2024, 11, 3, 5, 30)},
      // Lord Howe skips half an hour (02:00 to 02:30, 6 October 2024): the skipped 02:15
      // is read an hour later, not the gap's length later.
      {"a half-hour gap is left by one hour", "Australia/Lord_Howe", local_ms("Australia/Lord_Howe", 2024, 10, 5, 2, 15),
       1, local_ms("Australia/Lord_Howe", 2024, 10, 6, 3, 15)},
      {"over the skipped day, two local days on", "Pacific/Apia", local_ms("Pacific/Apia", 2011, 12, 29, 10, 0), 2,
       local_ms("Pacific/Apia", 2011, 12, 31, 10, 0)},
      {"23:30 into the skipped day is read an hour later, on the next", "Pacific/Apia",
       local_ms("Pacific/Apia", 2011, 12, 29, 23, 30), 1, local_ms("Pacific/Apia", 2011, 12, 31, 0, 30)},
      {"back over the skipped day", "Pacific/Apia", local_ms("Pacific/Apia", 2011, 12, 31, 10, 0), -2,
       local_ms("Pacific/Apia", 2011, 12, 29, 10, 0)},
      {"milliseconds before the epoch", "UTC", -1, -1, -86'400'001},
  };
  for (const auto& c : cases) {
    // The zone pointer is dereferenced unchecked, so each name in the table must exist in the time
    // zone database of the machine that runs the tests.
    auto shifted = shift_instant_days(c.from, c.days, *zones::Zone::find(c.zone));
    ASSERT_TRUE(shifted) << c.name << ": " << shifted.error().message();
    EXPECT_EQ(*shifted, c.to) << c.name;
  }
}

// Samoa went from 29 December 2011 straight to 31 December: every time of the 30th is
// skipped, and so is the hour after it. The shift refuses rather than answer another day.
TEST(DayShifts, ATimeSkippedWithTheHourAfterItHasNoShift) {
  // Three ways onto the missing day are tried: by days from either side, through an interval, and
  // by naming the day directly.
  const auto& apia = *zones::Zone::find("Pacific/Apia");
  const std::int64_t ten = local_ms("Pacific/Apia", 2011, 12, 29, 10, 0);
  struct Case {
    const char* name;
    std::int64_t from;
    std::int32_t days;
  };
  // Both cases ask for 10:00 on the 30th. The retry an hour later asks for 11:00 on the same day,
  // which is skipped too, so neither finds an instant.
  const Case cases[] = {
      {"10:00 into the skipped day", ten, 1},
      {"back into the skipped day", local_ms("Pacific/Apia", 2011, 12, 31, 10, 0), -1},
  };
  for (const auto& c : cases) {
    auto shifted = shift_instant_days(c.from, c.days, apia);
    ASSERT_FALSE(shifted) << c.name << ": " << *shifted;
    EXPECT_EQ(shifted.error().message(), "неверные данные: в этот день в этом поясе такого времени нет") << c.name;
  }
  // One end that cannot be placed is enough to fail an interval; here 09:00 and 10:00 both fall on
  // the missing day.
  auto moved = shift_schedule(S::Interval{ten - kHour, ten}, 1, apia);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "неверные данные: в этот день в этом поясе такого времени нет");
  // move_instant_to_day takes a day number, so the date is converted first. This route skips the
  // day arithmetic of a shift but ends in the same resolve_local_time.
  auto onto_day = move_instant_to_day(ten, date::sys_days(date::year{2011} / 12 / 30).time_since_epoch().count(), apia);
  ASSERT_FALSE(onto_day);
  EXPECT_EQ(onto_day.error().message(), "неверные данные: в этот день в этом поясе такого времени нет");
}

TEST(DayShifts, DatesMoveOnTheCalendarAndStopAtTheFourDigitYears) {
  struct Case {
    const char* name;
    const char* date;
    std::int32_t days;
    const char* expected;  // the date, or the error text
  };
  // The last two years of the range are hit from inside: 9999-12-31 plus 1 and 0000-01-01 minus 1.
  // The largest shift would overflow a 32-bit day sum; in 64 bits it is simply out of range.
  const Case cases[] = {
      {"into a leap day", "2024-02-28", 1, "2024-02-29"},
      {"over a non-leap February", "2023-02-28", 1, "2023-03-01"},
      {"back to a leap day", "2024-03-01", -1, "2024-02-29"},
      {"a date that does not exist", "2024-02-30", 1, "неверные данные: дата 2024-02-30 не в виде ГГГГ-ММ-ДД"},
      {"past year 9999", "9999-12-31", 1, "неверные данные: дата вне допустимых значений"},
      {"before year 0", "0000-01-01", -1, "неверные данные: дата вне допустимых значений"},
      {"the largest shift", "2024-01-01", std::numeric_limits<std::int32_t>::max(),
       "неверные данные: дата вне допустимых значений"},
  };
  for (const auto& c : cases) {
    auto r = shift_date_days(c.date, c.days);
    // One column holds either outcome, so a case that fails where a date was expected shows its
    // error text in the mismatch.
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
  }
  const auto& utc = *zones::Zone::find("UTC");
  // The instant itself is in range; it is the shifted day, the first of the year 10000, that is
  // refused.
  EXPECT_EQ(shift_instant_days(utc_ms(9999, 12, 31, 12, 0), 1, utc).error().message(),
            "неверные данные: момент времени вне допустимых значений");
  // Both ends move by three calendar days and cross the end of the month on their own: 30 March
  // becomes 2 April, 2 April becomes 5 April.
  EXPECT_EQ(shift_schedule(S::AllDay{"2024-03-30", "2024-04-02"}, 3, utc).value(),
            std::optional<S>(S::AllDay{"2024-04-02", "2024-04-05"}));
  // A schedule without dates is a success holding an empty optional. Calling value() also proves
  // that it is not an error.
  EXPECT_EQ(shift_schedule(S::None{}, 3, utc).value(), std::optional<S>());
}

// Each test starts with roadmap r1 and two milestones, m1 for the test's tasks and one that stays
// without any.
class ShiftCommands : public ::testing::Test, protected testing::RoadmapFixture {
 protected:
  ShiftCommands() {
    roadmap("r1");
    milestone("m1", "r1");
    milestone("empty", "r1", "k");
  }
  template <class F>
  void expect_refused(F&& call, std::string_view text) {
    // The stored state is captured around the call, so a command that reports an error after
    // writing part of its work fails the test as well.
    const std::string before = state();
    auto r = call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("неверные данные: {}", text));
    EXPECT_EQ(state(), before);
  }
  // Reads the stored schedule back instead of trusting a command's return value. The id must
  // belong to an existing task, as the result is dereferenced unchecked.
  S schedule(std::string_view id) { return tasks::get_task(*core, id).value()->schedule; }
};

TEST_F(ShiftCommands, MilestoneShiftMovesEveryDatedTaskInOneStep) {
  // Three days on from Friday 29 March is Monday 1 April, across Berlin's change of 31 March:
  // 09:00 stays 09:00 although just 71 hours pass.
  const std::int64_t nine = local_ms("Europe/Berlin", 2024, 3, 29, 9, 0);
  task("deadline", "end_at", std::to_string(nine));
  task("interval", "start_at, end_at", fmt::format("{}, {}", nine, nine + kHour));
  task("allday", "all_day, start_date, end_date", "1, '2024-03-30', '2024-04-02'");
  task("undated");
  task("removed", "end_at", std::to_string(nine));
  for (const char* id : {"deadline", "interval", "allday", "undated", "removed"}) place("m1", id);
  // The link to the milestone is marked deleted, not the task, so the task still exists but must
  // no longer move with m1.
  exec("UPDATE milestone_tasks SET deleted_at = 5 WHERE task_id = 'removed'");
  const std::string before = state();
  auto moved = shift_milestone(*core, "m1", 3, "Europe/Berlin");
  ASSERT_TRUE(moved) << moved.error().message();
  // Counts the deadline, the interval and the all-day task. The undated one is in the milestone
  // but has nothing to move, and the removed one is no longer in it.
  EXPECT_EQ(*moved, 3u);
  EXPECT_EQ(last_label(), "Сдвиг этапа");
  EXPECT_EQ(schedule("deadline"), S(S::Deadline{local_ms("Europe/Berlin", 2024, 4, 1, 9, 0)}));
  EXPECT_EQ(schedule("allday"), S(S::AllDay{"2024-04-02", "2024-04-05"}));
  EXPECT_EQ(schedule("removed"), S(S::Deadline{nine}));
  undo();
  std::string after = state();
  // One undo must bring back the whole milestone. Whatever follows the last newline of each dump
  // is left out of the comparison.
  EXPECT_EQ(after.substr(0, after.rfind('\n')), before.substr(0, before.rfind('\n')));

  const std::size_t steps_before = steps();
  // Neither the milestone nor the zone exists: a shift by zero returns before looking at them and
  // records no step.
  EXPECT_EQ(shift_milestone(*core, "nowhere", 0, "Nowhere/Zone").value(), 0u);
  EXPECT_EQ(steps(), steps_before);
  // Unlike the shift by zero, a real shift of a milestone without tasks moves nothing yet adds one
  // step.
  EXPECT_EQ(shift_milestone(*core, "empty", 2, "UTC").value(), 0u);
  EXPECT_EQ(steps(), steps_before + 1);
}

TEST_F(ShiftCommands, AFailingTaskLeavesTheWholeMilestoneUnmoved) {
  // The first task can move, to 2024-01-06, while the last would land in the year 10000. Placing
  // them in this order puts a good update ahead of the failure, and that update must not survive.
  task("first", "all_day, end_date", "1, '2024-01-01'");
  task("last", "all_day, end_date", "1, '9999-12-30'");
  place("m1", "first", "1");
  place("m1", "last", "2");
  expect_refused([&] { return shift_milestone(*core, "m1", 5, "UTC"); }, "дата вне допустимых значений");
  // Zone names are matched with their case, so a small letter makes this one unknown.
  expect_refused([&] { return shift_milestone(*core, "m1", 5, "Europe/moscow"); },
                 "неизвестный часовой пояс: Europe/moscow");
}

TEST_F(ShiftCommands, TaskShiftByZeroReadsTheWallClockAgain) {
  // The second 02:30 of Berlin's autumn change comes back as the first: the same wall
  // clock, the one reading every shift gives it.
  const std::int64_t second_pass = utc_ms(2024, 10, 27, 1, 30);
  // 01:30 UTC comes half an hour after Berlin went back to winter time, so it shows 02:30 for the
  // second time; the first time was an hour earlier.
  task("t1", "end_at", std::to_string(second_pass));
  task("undated");
  auto same = shift_task(*core, "t1", 0, "Europe/Berlin");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->schedule, S(S::Deadline{second_pass - kHour}));
  EXPECT_EQ(last_label(), "Перенос задачи");
  const std::size_t steps_before = steps();
  // Succeeds without a history step, in contrast to a milestone shift that moves nothing.
  EXPECT_TRUE(shift_task(*core, "undated", 4, "UTC"));
  EXPECT_EQ(steps(), steps_before);
  exec("UPDATE tasks SET deleted_at = 5 WHERE id = 'undated'");
  expect_refused([&] { return shift_task(*core, "undated", 1, "UTC"); }, "задачи undated нет");
}

TEST_F(ShiftCommands, BoundsAreCheckedBeforeTheyAreSet) {
  const std::int64_t evening = local_ms("Europe/Berlin", 2024, 5, 1, 18, 0);
  task("deadline", "end_at", std::to_string(evening));
  // Fifteen hours after 18:00 is 09:00 on 2 May, so this interval fits on two consecutive days but
  // not on one.
  task("interval", "start_at, end_at", fmt::format("{}, {}", evening, evening + 15 * kHour));
  task("allday", "all_day, start_date, end_date", "1, '2024-05-01', '2024-05-02'");
  task("allday_deadline", "all_day, end_date", "1, '2024-05-01'");
  task("undated");
  struct Refused {
    const char* name;
    const char* task;
    const char* start;
    const char* end;
    const char* zone;
    const char* error;
  };
  // Where several things are wrong at once, the expected text fixes the order of the checks: the
  // first case has reversed dates, an unknown zone and an unknown task, and must name the dates.
  const Refused refused[] = {
      {"end before start, before anything else", "nowhere", "2024-05-10", "2024-05-09", "Nowhere/Zone",
       "«с» не может быть позже «до»"},
      {"unknown zone", "deadline", "2024-05-09", "2024-05-09", "Nowhere/Zone", "неизвестный часовой пояс: Nowhere/Zone"},
      {"a day that does not exist", "deadline", "2024-02-30", "2024-03-01", "UTC", "дата 2024-02-30 не в виде ГГГГ-ММ-ДД"},
      {"an interval whose end would come first", "interval", "2024-05-09", "2024-05-09", "Europe/Berlin",
       "«с» не может быть позже «до»"},
      {"a removed task", "nowhere", "2024-05-09", "2024-05-09", "UTC", "задачи nowhere нет"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_refused([&] { return set_task_bounds(*core, c.task, c.start, c.end, c.zone); }, c.error);
  }

  struct Set {
    const char* task;
    S expected;
  };
  // The same bounds act differently by kind: deadlines take the later day alone, an undated task
  // becomes an all-day one, and the timed deadline keeps its 18:00.
  const Set set[] = {
      {"deadline", S::Deadline{local_ms("Europe/Berlin", 2024, 5, 9, 18, 0)}},
      {"allday", S::AllDay{"2024-05-07", "2024-05-09"}},
      {"allday_deadline", S::AllDayDeadline{"2024-05-09"}},
      {"undated", S::AllDay{"2024-05-07", "2024-05-09"}},
  };
  for (const auto& c : set) {
    auto task = set_task_bounds(*core, c.task, "2024-05-07", "2024-05-09", "Europe/Berlin");
    ASSERT_TRUE(task) << c.task << ": " << task.error().message();
    EXPECT_EQ(task->schedule, c.expected) << c.task;
    EXPECT_EQ(last_label(), "Границы задачи");
  }

  // Days without their leading zeros name a day: enough for the times of a deadline or an
  // interval, while an all-day task keeps its dates as sent and so takes the padded form.
  auto lax = set_task_bounds(*core, "deadline", "2024-06-1", "2024-06-4", "Europe/Berlin");
  ASSERT_TRUE(lax) << lax.error().message();
  EXPECT_EQ(lax->schedule, S(S::Deadline{local_ms("Europe/Berlin", 2024, 6, 4, 18, 0)}));
  auto lax_interval = set_task_bounds(*core, "interval", "2024-6-10", "2024-6-11", "Europe/Berlin");
  ASSERT_TRUE(lax_interval) << lax_interval.error().message();
  // The refused attempt above left the interval untouched, so its 18:00 and 09:00 are still there
  // to be carried to 10 and 11 June.
  EXPECT_EQ(lax_interval->schedule, S(S::Interval{local_ms("Europe/Berlin", 2024, 6, 10, 18, 0),
                                                  local_ms("Europe/Berlin", 2024, 6, 11, 9, 0)}));
  // The dates can be read as days and pass the first parse; the stricter check made before storing
  // refuses them, because an all-day task would keep this text.
  expect_refused([&] { return set_task_bounds(*core, "allday", "2024-06-1", "2024-06-4", "UTC"); },
                 "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2024-06-1\"");
  // As text, '-' sorts before '.', so these bounds pass the comparison and the second date is then
  // refused by the parser.
  expect_refused([&] { return set_task_bounds(*core, "deadline", "2024-06-01", "2024.06.04", "UTC"); },
                 "дата 2024.06.04 не в виде ГГГГ-ММ-ДД");
}

}  // namespace
}  // namespace vindrel_core::roadmaps
