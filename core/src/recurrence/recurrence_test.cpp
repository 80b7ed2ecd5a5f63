/*
 * Runs the recurrence operations against the Core that a Fixture holds and checks each outcome
 * from several sides: the returned value, the rows as raw SQL sees them, the undo steps and the
 * change notices. A typical test adds a task with a rule, writes exceptions or statuses, expands a
 * window and compares dates and UTC instants worked out by hand. Tables of cases run in a loop,
 * and where the cases share one Fixture, tasks from earlier rounds stay live and can turn up in
 * later windows. The split tests depend on expansion, since they prove a cut by listing both
 * halves. Counts without a deleted_at filter include soft-deleted rows on purpose.
 */
#include "recurrence/recurrence.hpp"

#include <functional>
#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "recurrence/recurrence_testing.hpp"

namespace vindrel_core::recurrence {
namespace {

using testing::Fixture;
using testing::utc_ms;
using tasks::Schedule;
using tasks::TaskStatus;

using testing::kDay;
using testing::kHour;

// The offset in force at local midnight decides, not the one later that day. On 30 March Berlin's
// midnight is still at +01:00, hence 23:00 UTC on the 29th, while in June it is at +02:00, hence
// 22:00. In Havana the skipped midnight becomes 01:00 at -04:00, which is 05:00 UTC.
TEST(LocalInstant, BeginningOfTheDay) {
  struct Case {
    const char* date;
    const char* zone;
    std::int64_t expected;
  } cases[] = {
      {"2025-06-01", "Europe/Berlin", utc_ms(2025, 5, 31, 22)},
      {"2025-03-30", "Europe/Berlin", utc_ms(2025, 3, 29, 23)},  // the change is at 02:00
      {"2025-03-09", "America/Havana", utc_ms(2025, 3, 9, 5)},   // midnight skipped: 01:00 CDT
      {"2025-11-02", "America/Havana", utc_ms(2025, 11, 2, 4)},  // midnight repeated: the earlier
      {"2041-03-10", "America/Havana", utc_ms(2041, 3, 10, 5)},  // past the compiled table
      {"2025-01-01", "Asia/Tokyo", utc_ms(2024, 12, 31, 15)},
  };
  for (const auto& c : cases) {
    // The pointer from Zone::find is used at once, so a new row must give the zone's exact name;
    // matching is by case, as the refusal of "europe/moscow" further down shows.
    auto at = local_instant(c.date, *rrule::Zone::find(c.zone));
    ASSERT_TRUE(at) << c.date << " " << at.error().message();
    EXPECT_EQ(*at, c.expected) << c.date << " " << c.zone;
  }
  // message() puts "неверные данные: " before the text, while text(), used by other tests, leaves
  // it out. The refused input is quoted with its line break escaped, so the message stays on one
  // line.
  auto bad = local_instant("2025-3-1\n", *rrule::Zone::find("UTC"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "неверные данные: дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-3-1\\n\"");
}

// Some rows carry a second fault to fix which check speaks first. The subtask also has an unknown
// zone, and the parent and the deadline task also have an unreadable rule, yet the answer is about
// the task. The order of the zone check and the start check is not pinned by any row.
TEST(SetRecurrence, ChecksInOrder) {
  Fixture f;
  auto parent = f.timed("Родитель", utc_ms(2025, 1, 6, 9), kHour);
  auto child = f.add_subtask("Подзадача", parent.id);
  auto lonely = f.timed("Одна", utc_ms(2025, 1, 6, 9), kHour);
  auto deadline = f.with_schedule("Срок", Schedule::Deadline{utc_ms(2025, 1, 6)});
  auto all_day = f.with_schedule("Весь день", Schedule::AllDay{"2025-01-06", "2025-01-06"});
  struct Case {
    std::string id;
    const char* rule;
    const char* zone;
    std::string message;
  } cases[] = {
      {"nope", "FREQ=DAILY", "UTC", "задачи nope нет"},
      {child.id, "FREQ=DAILY", "Nowhere/City", "подзадача не может повторяться"},
      {parent.id, "garbage", "UTC", "задача с подзадачами не может повторяться"},
      {lonely.id, "FREQ=DAILY", "europe/moscow", "неизвестный часовой пояс: europe/moscow"},
      {deadline.id, "garbage", "UTC", "у повторяющейся задачи должно быть начало: интервал или режим «весь день»"},
      {lonely.id, "FREQ=DAILY;BYDAY=XX", "UTC", "правило повторения не разобрать: неверная часть «BYDAY=XX»"},
      {all_day.id, "FREQ=DAILY;UNTIL=20250105", "UTC", "правило повторения не подходит задаче: UNTIL раньше начала серии"},
  };
  // Taken after the tasks are made, so the comparison below covers the refused calls alone.
  std::size_t steps = f.steps();
  for (const auto& c : cases) {
    auto set = set_recurrence(*f.core, c.id, c.rule, c.zone);
    ASSERT_FALSE(set) << c.rule;
    EXPECT_EQ(set.error().text(), c.message) << c.rule;
  }
  EXPECT_EQ(f.steps(), steps);
  // There is no filter on deleted_at, so a row that was inserted and then retired would be counted
  // too.
  EXPECT_EQ(f.number("SELECT count(*) FROM recurrences"), 0);
}

TEST(SetRecurrence, OneRowPerTaskRevivedAfterClear) {
  Fixture f;
  auto task = f.timed("Зарядка", utc_ms(2025, 1, 6, 9), kHour);
  // Lower-case keywords are accepted and are handed back unchanged rather than normalised, so
  // callers can compare the answer with what they sent.
  auto set = set_recurrence(*f.core, task.id, "freq=daily;interval=1", "Europe/Moscow");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(*set, (Recurrence{task.id, "freq=daily;interval=1", "Europe/Moscow"}));  // as given, byte for byte
  // Kept to show further down that setting a rule after a clear reuses this very row instead of
  // adding another.
  std::string id = f.text("SELECT id FROM recurrences");
  ASSERT_TRUE(set_recurrence(*f.core, task.id, "FREQ=WEEKLY", "Europe/Moscow"));
  EXPECT_EQ(f.number("SELECT count(*) FROM recurrences"), 1);
  EXPECT_EQ(f.last_label(), "Повторение задачи");

  // Both dates are Mondays reached by the weekly rule from 6 January. One exception and one status
  // are needed so that the clear has a row to retire in each table.
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-01-13"));
  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-01-20", TaskStatus::Done));
  std::size_t before_clear = f.notices.size();
  ASSERT_TRUE(clear_recurrence(*f.core, task.id));
  EXPECT_EQ(f.last_label(), "Снятие повторения");
  // Makes sure that back() below is a notice sent by the clear and not one left from the calls
  // before it.
  ASSERT_GT(f.notices.size(), before_clear);
  // The clear sends both kinds in one notice, and the comparison is of a vector, so their order
  // counts as well.
  EXPECT_EQ(f.notices.back(), (std::vector<events::ChangeKind>{events::ChangeKind::Recurrences,
                                                                events::ChangeKind::Occurrences}));
  // The star opens the Result and the optional inside is what gets tested: false means that there
  // is no live rule, not that the read failed.
  EXPECT_FALSE(*recurrence(*f.core, task.id));
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides WHERE deleted_at IS NULL"), 0);
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_status WHERE deleted_at IS NULL"), 0);

  // Undo brings the rule back with its exceptions and statuses.
  f.undo();
  EXPECT_TRUE(*recurrence(*f.core, task.id));
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides WHERE deleted_at IS NULL"), 1);
  // The undo made the rule and its exception live again, so a second clear is needed before the
  // revival below can be tested.
  ASSERT_TRUE(clear_recurrence(*f.core, task.id));

  // Setting again revives the same row; the retired exceptions stay retired.
  ASSERT_TRUE(set_recurrence(*f.core, task.id, "FREQ=DAILY", "Europe/Moscow"));
  EXPECT_EQ(f.text("SELECT id FROM recurrences WHERE deleted_at IS NULL"), id);
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides WHERE deleted_at IS NULL"), 0);

  // Clearing a task without a rule succeeds and still records its step.
  auto plain = f.timed("Без правила", utc_ms(2025, 1, 6, 9), kHour);
  // Even without a rule to retire, the clear adds one undo step, so the next undo takes back this
  // empty step and not the change before it.
  std::size_t steps = f.steps();
  ASSERT_TRUE(clear_recurrence(*f.core, plain.id));
  EXPECT_EQ(f.steps(), steps + 1);

  // A deleted task keeps its rule; an unknown id answers none.
  ASSERT_TRUE(tasks::delete_task(*f.core, task.id));
  // Reading the rule does not ask whether the task is live. Expansion does: for a deleted task
  // task_occurrences answers that there is no such task.
  EXPECT_TRUE(*recurrence(*f.core, task.id));
  EXPECT_FALSE(*recurrence(*f.core, "nope"));
}

// The series starts at 09:00 in Berlin, which is 08:00 UTC at +01:00. From 30 March the offset is
// +02:00, so the same wall clock gives 07:00 UTC. Adding 24 hours per step would drift to 10:00
// local. The window closes at 00:00 UTC on 1 April, before that day's occurrence.
TEST(Expansion, DailyAcrossDstKeepsWallClockAndOneKeyPerDay) {
  Fixture f;
  auto task = f.repeating("Зарядка", utc_ms(2025, 3, 28, 8), kHour, "FREQ=DAILY", "Europe/Berlin");
  auto list = task_occurrences(*f.core, task.id, utc_ms(2025, 3, 28), utc_ms(2025, 4, 1));
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& o : *list) got.emplace_back(o.date, o.time.get_if<OccurrenceTime::Timed>()->start_at);
  std::vector<std::pair<std::string, std::int64_t>> expected = {{"2025-03-28", utc_ms(2025, 3, 28, 8)},
                                                                {"2025-03-29", utc_ms(2025, 3, 29, 8)},
                                                                {"2025-03-30", utc_ms(2025, 3, 30, 7)},
                                                                {"2025-03-31", utc_ms(2025, 3, 31, 7)}};
  EXPECT_EQ(got, expected);
}

// Havana moves its clocks at midnight: skipped on 2025-03-09, repeated on 2025-11-02.
TEST(Expansion, MidnightSkippedAndRepeated) {
  Fixture f;
  // The expected starts show the uneven days: 9 March runs from 05:00 UTC to 04:00 UTC the next
  // day, 23 hours, and 2 November from 04:00 to 05:00, 25 hours. Each all-day window opens exactly
  // where its first day begins and closes after the third has begun, so a beginning that is an
  // hour off can lose or add a day.
  struct Case {
    const char* first_day;
    std::int64_t timed_start;  // 00:30 local on the first day, or 0 for an all-day series
    std::int64_t from, to;
    std::vector<std::pair<std::string, std::int64_t>> expected;  // date and start (all-day: its beginning)
  } cases[] = {
      {"2025-03-08", 0, utc_ms(2025, 3, 8, 5), utc_ms(2025, 3, 10, 4, 59),
       {{"2025-03-08", utc_ms(2025, 3, 8, 5)}, {"2025-03-09", utc_ms(2025, 3, 9, 5)}, {"2025-03-10", utc_ms(2025, 3, 10, 4)}}},
      {"2025-11-01", 0, utc_ms(2025, 11, 1, 4), utc_ms(2025, 11, 3, 5, 0),
       {{"2025-11-01", utc_ms(2025, 11, 1, 4)}, {"2025-11-02", utc_ms(2025, 11, 2, 4)}, {"2025-11-03", utc_ms(2025, 11, 3, 5)}}},
      // 00:30 on the skipped night does not exist: read with the offset before (-05:00).
      {"2025-03-08", utc_ms(2025, 3, 8, 5, 30), utc_ms(2025, 3, 8), utc_ms(2025, 3, 10, 12),
       {{"2025-03-08", utc_ms(2025, 3, 8, 5, 30)}, {"2025-03-09", utc_ms(2025, 3, 9, 5, 30)}, {"2025-03-10", utc_ms(2025, 3, 10, 4, 30)}}},
      // 00:30 on the repeated night happens twice: the earlier one counts, once.
      {"2025-11-01", utc_ms(2025, 11, 1, 4, 30), utc_ms(2025, 11, 1), utc_ms(2025, 11, 3, 12),
       {{"2025-11-01", utc_ms(2025, 11, 1, 4, 30)}, {"2025-11-02", utc_ms(2025, 11, 2, 4, 30)}, {"2025-11-03", utc_ms(2025, 11, 3, 5, 30)}}},
  };
  for (const auto& c : cases) {
    // A timed_start of 0 selects the all-day series. The one-minute length keeps timed occurrences
    // clear of each other and of the window's ends.
    auto task = c.timed_start ? f.repeating("Ночь", c.timed_start, 60'000, "FREQ=DAILY", "America/Havana")
                              : f.repeating_all_day("День", c.first_day, c.first_day, "FREQ=DAILY", "America/Havana");
    auto list = task_occurrences(*f.core, task.id, c.from, c.to);
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& o : *list) {
      if (auto timed = o.time.get_if<OccurrenceTime::Timed>()) {
        got.emplace_back(o.date, timed->start_at);
      } else {
        // An all-day occurrence carries only dates, so its beginning is computed here to fit the
        // same table. The fallback -1 equals no expected instant, so a failed conversion shows up
        // as a mismatch.
        got.emplace_back(o.date, local_instant(o.time.get_if<OccurrenceTime::AllDay>()->start_date,
                                               *rrule::Zone::find("America/Havana")).value_or(-1));
      }
    }
    EXPECT_EQ(got, c.expected) << c.first_day << " " << c.timed_start;
  }
}

// COUNT=5 gives 1 to 5 May, and the skipped first day still uses up one of the five: four
// occurrences remain and the last is still 5 May, not 6 May.
TEST(Expansion, ExceptionsOnFirstAndLastAndStatuses) {
  Fixture f;
  std::int64_t start = utc_ms(2025, 5, 1, 9);
  auto task = f.repeating("Полив", start, 2 * kHour, "FREQ=DAILY;COUNT=5", "UTC");
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-05-01"));  // the first
  ASSERT_TRUE(edit_occurrence(*f.core, task.id, "2025-05-05", OccurrencePatch{.title = "Последний"}));  // the last
  // Only the start is patched, by one hour. The end follows from the series' own two-hour length,
  // so 3 May runs from 10:00 to 12:00.
  ASSERT_TRUE(edit_occurrence(*f.core, task.id, "2025-05-03", OccurrencePatch{.start_at = start + 2 * kDay + kHour}));
  // Written by SQL because edit_occurrence refuses an empty patch. An edit row whose patch is NULL
  // must still expand: every value comes from the rule, yet the occurrence counts as overridden.
  f.exec("INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, created_at, updated_at) "
         "VALUES ('null-patch', '" + task.id + "', '2025-05-02', 'edit', NULL, 1, 1)");
  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-05-04", TaskStatus::Done));
  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-05-01", TaskStatus::Done));  // skipped: no effect

  auto list = task_occurrences(*f.core, task.id, start - kDay, start + 10 * kDay);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 4u);
  const auto& second = (*list)[0];
  EXPECT_EQ(second.date, "2025-05-02");
  EXPECT_TRUE(second.overridden);
  EXPECT_EQ(second.time, OccurrenceTime(OccurrenceTime::Timed{start + kDay, start + kDay + 2 * kHour}));
  const auto& moved = (*list)[1];
  EXPECT_EQ(moved.time, OccurrenceTime(OccurrenceTime::Timed{start + 2 * kDay + kHour, start + 2 * kDay + 3 * kHour}));
  EXPECT_EQ(moved.title, "Полив");
  const auto& done = (*list)[2];
  EXPECT_EQ(done.status, TaskStatus::Done);
  EXPECT_TRUE(done.completed_at);
  // A status lives apart from the exceptions, so marking an occurrence done does not make it
  // overridden.
  EXPECT_FALSE(done.overridden);
  const auto& last = (*list)[3];
  EXPECT_EQ(last.date, "2025-05-05");
  EXPECT_EQ(last.title, "Последний");
  EXPECT_EQ(last.status, TaskStatus::Open);
}

// Each three-day trip is found by its Moscow days. The window from 00:00 to 01:00 UTC on 8 March
// is 03:00 to 04:00 there, inside the trip of 8 to 10 March, while the first trip ended on 3
// March.
TEST(Expansion, AllDaySpanAndWindowEdges) {
  Fixture f;
  auto week = f.repeating_all_day("Поход", "2024-03-01", "2024-03-03", "FREQ=WEEKLY", "Europe/Moscow");
  auto list = task_occurrences(*f.core, week.id, utc_ms(2024, 3, 8), utc_ms(2024, 3, 8, 1));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().date, "2024-03-08");
  EXPECT_EQ(list->front().time, OccurrenceTime(OccurrenceTime::AllDay{"2024-03-08", "2024-03-10"}));

  std::int64_t start = utc_ms(2025, 1, 1, 10);
  auto daily = f.repeating("Встреча", start, kHour, "FREQ=DAILY", "UTC");
  // The bounds are offsets from an occurrence lasting one hour. Both window ends are inclusive, so
  // touching at a single millisecond counts, and the empty row starts 1 ms after one occurrence
  // ends and stops 1 ms before the next begins. A reversed window is not an error here, whereas
  // occurrences_in_window refuses it.
  struct Case {
    std::int64_t from, to;
    std::size_t count;
  } cases[] = {
      {start + 30 * 60'000, start + 40 * 60'000, 1},  // began before, still lasting
      {start - kHour, start, 1},                       // starts exactly at the end
      {start + kHour, start + 2 * kHour, 1},           // ends exactly at the start
      {start + kHour + 1, start + kDay - 1, 0},
      {start + 2 * kHour, start + kHour + 1, 0},       // reversed ends: must cover the stretch
  };
  for (const auto& c : cases) {
    auto got = task_occurrences(*f.core, daily.id, c.from, c.to);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.count) << c.from - start << " " << c.to - start;
  }
}

// The window holds the hourly starts 100 to 3000, which is 2901 of them, and the answer stops
// after 1000, at hour 1099. The cap is spent on starts from the window on: counted from the
// beginning of the series, it would end at hour 999.
TEST(Expansion, CapsAtOneThousandStarts) {
  Fixture f;
  std::int64_t start = utc_ms(2025, 1, 1);
  auto hourly = f.repeating("Пульс", start, 60'000, "FREQ=HOURLY", "UTC");
  auto list = task_occurrences(*f.core, hourly.id, start + 100 * kHour, start + 3000 * kHour);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1000u);
  EXPECT_EQ(list->front().time.get_if<OccurrenceTime::Timed>()->start_at, start + 100 * kHour);
  EXPECT_EQ(list->back().time.get_if<OccurrenceTime::Timed>()->start_at, start + 1099 * kHour);
  // Extreme bounds saturate instead of overflowing.
  auto everything = task_occurrences(*f.core, hourly.id, INT64_MIN, INT64_MAX);
  ASSERT_TRUE(everything);
  EXPECT_LE(everything->size(), 1000u);
}

// A series with more starts per day than the engine walk allows still answers the
// window, far from its start: every second for a secondly rule.
TEST(Expansion, DenseSeriesAnswerTheirWindowFarFromTheStart) {
  Fixture f;
  std::int64_t start = utc_ms(2025, 6, 1, 8);
  struct Case {
    const char* name;
    const char* rule;
    std::int64_t step_ms;
    std::int64_t from;
  } cases[] = {
      {"secondly, an hour on", "FREQ=SECONDLY", 1000, start + kHour},
      {"secondly, two days on", "FREQ=SECONDLY", 1000, start + 2 * kDay},
      {"every fourth second, a day on", "FREQ=SECONDLY;INTERVAL=4", 4000, start + kDay},
      {"minutely by every second, a week on", "FREQ=MINUTELY;BYSECOND=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,"
       "19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,"
       "56,57,58,59", 1000, start + 7 * kDay},
  };
  for (const auto& c : cases) {
    // These tasks stay in the fixture after their round. The window query at the end of the test
    // relies on them to have something left to answer.
    auto task = f.repeating(c.name, start, 500, c.rule, "Europe/Moscow");
    std::int64_t to = c.from + 60'000;
    auto list = task_occurrences(*f.core, task.id, c.from, to);
    ASSERT_TRUE(list) << c.name << ": " << list.error().message();
    std::vector<std::int64_t> got, expected;
    for (const auto& occ : *list) got.push_back(occ.time.get_if<OccurrenceTime::Timed>()->start_at);
    // The end is included, so a one-second step gives 61 starts for the minute and a four-second
    // step gives 16. The length of 500 ms keeps out the occurrence before the window, which ends
    // at least half a second earlier.
    for (std::int64_t at = c.from; at <= to; at += c.step_ms) expected.push_back(at);
    EXPECT_EQ(got, expected) << c.name;
    // Past the end of the occurrence at `from` (they last half a second).
    auto next = next_occurrence(*f.core, task.id, c.from + 600);
    ASSERT_TRUE(next) << c.name << ": " << next.error().message();
    ASSERT_TRUE(next->has_value()) << c.name;
    EXPECT_EQ((*next)->time.get_if<OccurrenceTime::Timed>()->start_at, c.from + c.step_ms) << c.name;
  }
  // With COUNT the walk must begin at the start; too far from it the answer is a clear
  // refusal, and the window of every series leaves only this one out.
  auto counted = f.repeating("Со счётом", start, 500, "FREQ=SECONDLY;COUNT=2000000000", "Europe/Moscow");
  const std::string refusal = "неверные данные: правило повторения не подходит задаче: до этого времени у серии "
                              "слишком много повторений, их не перебрать";
  auto far = task_occurrences(*f.core, counted.id, start + 2 * kDay, start + 2 * kDay + 60'000);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), refusal);
  auto far_next = next_occurrence(*f.core, counted.id, start + 2 * kDay);
  ASSERT_FALSE(far_next);
  EXPECT_EQ(far_next.error().message(), refusal);
  auto near = task_occurrences(*f.core, counted.id, start + kHour, start + kHour + 60'000);
  ASSERT_TRUE(near) << near.error().message();
  EXPECT_EQ(near->size(), 61u);
  auto window = occurrences_in_window(*f.core, start + 2 * kDay, start + 2 * kDay + 10'000);
  ASSERT_TRUE(window) << window.error().message();
  for (const auto& occ : *window) EXPECT_NE(occ.task_id, counted.id);
  // Without this check the loop above would also pass on an empty window.
  EXPECT_FALSE(window->empty());
}

TEST(Expansion, BrokenSeriesFailsAloneButIsLeftOutOfWindows) {
  Fixture f;
  std::int64_t start = utc_ms(2025, 2, 1, 9);
  auto good = f.repeating("Хорошая", start, kHour, "FREQ=DAILY", "UTC");
  auto bad_patch = f.repeating("Порченая правка", start, kHour, "FREQ=DAILY", "UTC");
  // The patch is valid JSON but starts at 10 and ends at 5. It goes in by SQL because
  // edit_occurrence would refuse it, and this single row on 2 February makes the expansion of the
  // whole series fail.
  f.exec("INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, created_at, updated_at) VALUES "
         "('x1', '" + bad_patch.id + "', '2025-02-02', 'move', '{\"startAt\":10,\"endAt\":5}', 1, 1)");
  auto gone = f.repeating("Удалённая", start, kHour, "FREQ=DAILY", "UTC");
  ASSERT_TRUE(tasks::delete_task(*f.core, gone.id));
  auto no_start = f.repeating("Без начала", start, kHour, "FREQ=DAILY", "UTC");
  // Removing the start by SQL leaves a live rule on a task that no longer has a beginning, a state
  // that set_recurrence refuses to create.
  f.exec("UPDATE tasks SET start_at = NULL WHERE id = '" + no_start.id + "'");

  struct Case {
    std::string id;
    std::string message;
  } cases[] = {
      {bad_patch.id, "у вхождения «с» позже «до»"},
      {gone.id, "задачи " + gone.id + " нет"},
      {no_start.id, "у повторяющейся задачи должно быть начало: интервал или режим «весь день»"},
  };
  for (const auto& c : cases) {
    auto own = task_occurrences(*f.core, c.id, start, start + 3 * kDay);
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().text(), c.message);
  }
  auto all = occurrences_in_window(*f.core, start, start + 2 * kDay);
  ASSERT_TRUE(all) << all.error().message();
  // These are 1, 2 and 3 February; the third starts exactly at the window's end and still counts.
  ASSERT_EQ(all->size(), 3u);
  for (const auto& o : *all) EXPECT_EQ(o.task_id, good.id);
}

// All-day occurrences sort with 0 in place of a start, so both of them, even that of 2 April, come
// before the timed one of 1 April. A caller that wants a day-by-day list has to regroup the
// answer.
TEST(Expansion, WindowOrderAndNextOccurrence) {
  Fixture f;
  auto timed = f.repeating("Утро", utc_ms(2025, 4, 1, 6), kHour, "FREQ=DAILY", "UTC");
  auto all_day = f.repeating_all_day("День", "2025-04-01", "2025-04-01", "FREQ=DAILY", "UTC");
  auto all = occurrences_in_window(*f.core, utc_ms(2025, 4, 1), utc_ms(2025, 4, 2, 12));
  ASSERT_TRUE(all);
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& o : *all) order.emplace_back(o.task_id, o.date);
  std::vector<std::pair<std::string, std::string>> expected = {{all_day.id, "2025-04-01"},
                                                               {all_day.id, "2025-04-02"},
                                                               {timed.id, "2025-04-01"},
                                                               {timed.id, "2025-04-02"}};
  EXPECT_EQ(order, expected);
  auto reversed = occurrences_in_window(*f.core, 2, 1);
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().text(), "начало окна позже конца");

  // In progress at fromMs; none within 366 days once UNTIL has passed.
  auto next = next_occurrence(*f.core, timed.id, utc_ms(2025, 4, 3, 6, 30));
  // Two levels are checked: the call succeeded, and it found an occurrence. At 06:30 the one
  // running from 06:00 to 07:00 still touches the window, so the answer is 3 April and not the
  // next morning.
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->date, "2025-04-03");
  // UNTIL falls at 00:00 UTC on 5 April, so the last occurrence is the one of 4 April at 06:00.
  // Asking from 6 April finds nothing, which is a success with an empty optional.
  auto ending = f.repeating("Кончится", utc_ms(2025, 4, 1, 6), kHour, "FREQ=DAILY;UNTIL=20250405T000000Z", "UTC");
  auto none = next_occurrence(*f.core, ending.id, utc_ms(2025, 4, 6));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Only success is asserted. Adding the 366-day horizon to INT64_MAX must saturate, or the end of
  // the window would overflow.
  EXPECT_TRUE(next_occurrence(*f.core, ending.id, INT64_MAX));
}

TEST(Exceptions, RowsAreRevivedNotDuplicated) {
  Fixture f;
  auto task = f.repeating("Полив", utc_ms(2025, 5, 1, 9), kHour, "FREQ=DAILY", "UTC");
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-05-02"));
  // Repeating a skip succeeds and leaves one row. The count below takes in retired rows too, so it
  // also rules out a retire followed by an insert.
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-05-02"));
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides"), 1);
  EXPECT_EQ(f.last_label(), "Пропуск вхождения");
  std::string id = f.text("SELECT id FROM occurrence_overrides");

  // A patch without a title is stored as "move", and one with a title as "edit". The stored JSON
  // keeps all five keys, with null for a field that takes the rule's value.
  OccurrencePatch move{.start_at = utc_ms(2025, 5, 2, 11), .end_at = utc_ms(2025, 5, 2, 12)};
  ASSERT_TRUE(edit_occurrence(*f.core, task.id, "2025-05-02", move));
  EXPECT_EQ(f.last_label(), "Правка вхождения");
  EXPECT_EQ(f.text("SELECT kind FROM occurrence_overrides"), "move");
  EXPECT_EQ(f.text("SELECT patch FROM occurrence_overrides"),
            fmt::format(R"({{"title":null,"startAt":{},"endAt":{},"startDate":null,"endDate":null}})", *move.start_at,
                        *move.end_at));
  // An edit replaces the stored patch as a whole. The start and end moved just before become null
  // again, so a caller that wants to keep them must send them along with the title.
  ASSERT_TRUE(edit_occurrence(*f.core, task.id, "2025-05-02", OccurrencePatch{.title = "Тихо \"так\""}));
  EXPECT_EQ(f.text("SELECT kind FROM occurrence_overrides"), "edit");
  EXPECT_EQ(f.text("SELECT patch FROM occurrence_overrides"),
            R"({"title":"Тихо \"так\"","startAt":null,"endAt":null,"startDate":null,"endDate":null})");

  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-05-02", TaskStatus::Done));
  ASSERT_TRUE(restore_occurrence(*f.core, task.id, "2025-05-02"));
  EXPECT_EQ(f.last_label(), "Возврат вхождения");
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_status WHERE status = 'done' AND deleted_at IS NULL"), 1);
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-05-02"));
  // Skip, move, edit, restore and skip again have all gone through the same row. The last skip
  // also had to clear the patch left by the edit.
  EXPECT_EQ(f.text("SELECT id FROM occurrence_overrides WHERE deleted_at IS NULL AND patch IS NULL"), id);

  // A restore that matches no row still records a step, which notifies nothing.
  std::size_t steps = f.steps(), notices = f.notices.size();
  // The date of a restore is not parsed: a text that matches no row is a success here, while
  // skip_occurrence refuses such a text as an invalid date.
  ASSERT_TRUE(restore_occurrence(*f.core, task.id, "not a date"));
  EXPECT_EQ(f.steps(), steps + 1);
  EXPECT_EQ(f.notices.size(), notices);

  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-05-02", TaskStatus::Doing));
  // Leaving Done must clear completed_at, which the earlier mark had set; the same row now holds
  // the new status with no completion time.
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_status WHERE completed_at IS NULL AND status = 'doing'"), 1);
  auto missing = skip_occurrence(*f.core, "nope", "2025-05-02");
  ASSERT_FALSE(missing);
  // The unknown task shows up as a database error, unlike in set_recurrence and split_recurrence,
  // which answer that there is no such task. Callers cannot expect the same text from all of them.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Db);
}

TEST(Exceptions, EditsThatExpansionCouldNotReadAreRefused) {
  Fixture f;
  std::int64_t start = utc_ms(2025, 5, 1, 9);
  auto task = f.repeating("Полив", start, kHour, "FREQ=DAILY", "UTC");
  // The first row has both a bad date and an empty patch, and the empty patch is reported. The
  // last row is checked against the rule: on 2 May the series starts at start + kDay, so an end 1
  // ms earlier is refused although the patch itself holds no start.
  struct Case {
    const char* date;
    OccurrencePatch patch;
    std::string message;
  } cases[] = {
      {"bad", {}, "правка вхождения пустая"},
      {"2025/5/2", {.title = "x"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025/5/2\""},
      {"2025-05-02", {.start_date = "2025/05/02"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025/05/02\""},
      // The patch keeps its dates as written, so only the strict form goes in.
      {"2025-05-02", {.start_date = "2025-5-2"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-5-2\""},
      {"2025-05-02", {.start_at = start + kDay + 2, .end_at = start + kDay + 1}, "у вхождения «с» позже «до»"},
      // Only the end, before the start the rule gives that day.
      {"2025-05-02", {.end_at = start + kDay - 1}, "у вхождения «с» позже «до»"},
  };
  for (const auto& c : cases) {
    auto edited = edit_occurrence(*f.core, task.id, c.date, c.patch);
    ASSERT_FALSE(edited) << c.date;
    EXPECT_EQ(edited.error().text(), c.message);
  }
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides"), 0);
  // Only the end, after that start, is fine.
  EXPECT_TRUE(edit_occurrence(*f.core, task.id, "2025-05-02", OccurrencePatch{.end_at = start + kDay + 1}));
}

// A day text is read as "%Y-%m-%d" reads it; a key that would not sort as the stored ones
// ("2025-5-2" after "2025-05-15") is then refused by the tables' check, not stored.
TEST(Exceptions, LaxDaysPassTheReadAndMeetTheTablesCheck) {
  Fixture f;
  auto task = f.repeating("Полив", utc_ms(2025, 5, 1, 9), kHour, "FREQ=DAILY", "UTC");
  struct Case {
    const char* name;
    std::function<Status()> write;
  } cases[] = {
      {"skip", [&] { return skip_occurrence(*f.core, task.id, "2025-5-02"); }},
      {"edit", [&] { return edit_occurrence(*f.core, task.id, "2025-05-2", OccurrencePatch{.title = "x"}); }},
      {"status", [&] { return set_occurrence_status(*f.core, task.id, "2025-5-2", TaskStatus::Done); }},
  };
  for (const auto& c : cases) {
    Status written = c.write();
    ASSERT_FALSE(written) << c.name;
    // The kind tells the two refusals apart: these dates were read without complaint and then
    // stopped by the table, while those in the next loop fail in the reading, with a text of their
    // own.
    EXPECT_EQ(written.error().kind(), CoreError::Kind::Db) << c.name << ": " << written.error().message();
  }
  // The reading tolerates a missing leading zero and nothing else here: other separators, spaces
  // at either end, trailing characters, and days or months that the calendar does not have are
  // refused.
  for (const char* refused : {"2025/05/02", "2025-05-02 ", " 2025-05-02", "2025-05-02x", "2025-02-30", "2025-13-01"}) {
    Status skipped = skip_occurrence(*f.core, task.id, refused);
    ASSERT_FALSE(skipped) << refused;
    EXPECT_EQ(skipped.error().message(),
              std::string("неверные данные: дата должна быть в виде ГГГГ-ММ-ДД, а не \"") + refused + "\"");
  }
  EXPECT_EQ(f.number("SELECT count(*) FROM occurrence_overrides") + f.number("SELECT count(*) FROM occurrence_status"), 0);
}

// The cut day is compared with the stored keys as text, so a lax one is read as its day.
TEST(Split, ALaxCutDayHandsOnTheSameRowsAsItsDay) {
  Fixture f;
  auto task = f.repeating("Полив", utc_ms(2025, 5, 1, 9), kHour, "FREQ=DAILY", "UTC");
  for (const char* day : {"2025-05-03", "2025-05-15", "2025-05-20"}) ASSERT_TRUE(skip_occurrence(*f.core, task.id, day));
  // Compared as written, "2025-5-9" would sort after "2025-05-20", because '5' is greater than '0'
  // at the sixth character, and no exception would go to the new series. Read as 9 May, the cut
  // hands on 15 and 20 May and leaves 3 May behind.
  auto made = split_recurrence(*f.core, task.id, "2025-5-9", OccurrencePatch{});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->schedule, Schedule(Schedule::Interval{utc_ms(2025, 5, 9, 9), utc_ms(2025, 5, 9, 10)}));
  EXPECT_EQ(f.text("SELECT group_concat(occurrence_date, ',') FROM (SELECT occurrence_date FROM occurrence_overrides "
                   "WHERE task_id = '" + made->id + "' ORDER BY occurrence_date)"),
            "2025-05-15,2025-05-20");
}

TEST(PatchJson, ReadsStrictlyAndRoundTrips) {
  // The fields are given in their declared order, so reordering OccurrencePatch would change what
  // this means. The start of -5 shows that instants before 1970 survive the round trip.
  OccurrencePatch full{"Т", -5, 7, "2025-01-01", "2025-01-02"};
  auto back = parse_patch(patch_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
  // A key that the patch does not know is ignored, and keys that are missing read the same as
  // null.
  auto extra = parse_patch(R"({"title":null,"other":1,"endAt":9})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, (OccurrencePatch{.end_at = 9}));
  // Numbers must be written as integers: 1e3 is refused although its value is whole, and
  // 9223372036854775808 is one more than INT64_MAX. A repeated key and a top-level array fail as
  // well, so a damaged row is not half-read.
  for (const char* text : {R"({"startAt":1.5})", R"({"startAt":1e3})", R"({"endAt":9223372036854775808})",
                           R"({"title":1})", R"({"title":"a","title":"b"})", "[", "[]"}) {
    auto parsed = parse_patch(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().text().starts_with("правка вхождения испорчена: ")) << text;
  }
}

TEST(RuleText, PartsWithoutEnd) {
  static constexpr std::string_view kBoth[] = {"UNTIL", "COUNT"};
  static constexpr std::string_view kCount[] = {"COUNT"};
  EXPECT_EQ(rule_parts_without_end("FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", kCount), "FREQ=WEEKLY;BYDAY=MO,WE");
  // Keys are trimmed and compared without regard to case, and empty or blank parts vanish with
  // them. Parts that stay keep their own spaces, as the next check shows.
  EXPECT_EQ(rule_parts_without_end("FREQ=DAILY; count =3;;  ;until=20250101T000000Z", kBoth), "FREQ=DAILY");
  EXPECT_EQ(rule_parts_without_end(" FREQ=DAILY ;INTERVAL=2", kBoth), " FREQ=DAILY ;INTERVAL=2");
  // Nothing is left of this rule once COUNT is gone, yet the separator is still written, so the
  // result begins with ";".
  EXPECT_EQ(end_rule_at("COUNT=3", utc_ms(2025, 3, 5, 5, 59, 59)), ";UNTIL=20250305T055959Z");
  EXPECT_EQ(end_rule_at("FREQ=WEEKLY;UNTIL=20300101T000000Z", utc_ms(2025, 3, 5, 5, 59, 59)),
            "FREQ=WEEKLY;UNTIL=20250305T055959Z");
  EXPECT_EQ(ms_from_number(1.9), 1);
  EXPECT_EQ(ms_from_number(-1.9), -1);
  // Converting a double that is out of range to an integer is undefined in C++, so the limits have
  // to be tested before the cast. The same holds for NaN, which becomes 0.
  EXPECT_EQ(ms_from_number(1e300), INT64_MAX);
  EXPECT_EQ(ms_from_number(-1e300), INT64_MIN);
  EXPECT_EQ(ms_from_number(std::nan("")), 0);
}

std::vector<std::string> dates_of(db::Core& core, const std::string& id, std::int64_t from, std::int64_t to) {
  std::vector<std::string> out;
  auto list = task_occurrences(core, id, from, to);
  // ASSERT_TRUE cannot be used here, because it returns without a value and this function returns
  // a vector. After a failure the caller therefore gets an empty list, on which back() must not be
  // called.
  EXPECT_TRUE(list) << list.error().message();
  if (list) {
    for (const auto& o : *list) out.push_back(o.date);
  }
  return out;
}

// The fifth occurrence is at 13:00 UTC, so the old rule ends one second earlier, at 12:59:59. An
// UNTIL naming only the day would leave 5 June in both halves; with the exact instant, the two
// lists together hold 1 to 7 June once each.
TEST(Split, WestOfUtcTheCutOccurrenceIsInOneHalfOnly) {
  Fixture f;
  // 09:00 in New York (13:00 UTC): the old series' UTC UNTIL must not keep the fifth day.
  std::int64_t start = utc_ms(2025, 6, 1, 13);
  auto task = f.repeating("Пробежка", start, kHour, "FREQ=DAILY", "America/New_York");
  auto made = split_recurrence(*f.core, task.id, "2025-06-05", OccurrencePatch{});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(f.last_label(), "Правка серии");
  EXPECT_EQ(recurrence(*f.core, task.id)->value().rrule, "FREQ=DAILY;UNTIL=20250605T125959Z");
  auto new_rule = recurrence(*f.core, made->id);
  ASSERT_TRUE(new_rule && *new_rule);
  EXPECT_EQ(**new_rule, (Recurrence{made->id, "FREQ=DAILY", "America/New_York"}));
  EXPECT_EQ(made->schedule, Schedule(Schedule::Interval{utc_ms(2025, 6, 5, 13), utc_ms(2025, 6, 5, 14)}));
  EXPECT_EQ(made->status, TaskStatus::Open);

  std::int64_t from = utc_ms(2025, 5, 30), to = utc_ms(2025, 6, 8);
  EXPECT_EQ(dates_of(*f.core, task.id, from, to),
            (std::vector<std::string>{"2025-06-01", "2025-06-02", "2025-06-03", "2025-06-04"}));
  EXPECT_EQ(dates_of(*f.core, made->id, from, to),
            (std::vector<std::string>{"2025-06-05", "2025-06-06", "2025-06-07"}));

  // One undo takes back the whole split: the old rule loses its UNTIL, and the new task's row is
  // gone altogether, not merely soft-deleted, since the count has no filter.
  f.undo();
  EXPECT_EQ(recurrence(*f.core, task.id)->value().rrule, "FREQ=DAILY");
  EXPECT_EQ(f.number("SELECT count(*) FROM tasks WHERE id = '" + made->id + "'"), 0);
}

// A meeting moved off the rule's days with all the following ones stands where it was
// put: the new series' start is its first occurrence. Moved onto another of the rule's
// days, it is there once.
TEST(Split, TheMovedOccurrenceStandsWhereItWasPut) {
  std::int64_t monday = utc_ms(2027, 3, 1, 6);  // 09:00 in Moscow
  // The week is taken in Moscow time: 21:00 UTC on 7 March is midnight on the 8th. One millisecond
  // is taken off the end because windows include their last instant.
  std::int64_t week = utc_ms(2027, 3, 7, 21), week_end = utc_ms(2027, 3, 14, 21) - 1;  // 8-14 March
  // Wednesday 10 March, the day of the cut, appears in neither list. The old series stops before
  // the rule's own time on that day, not before the time the meeting was moved to; otherwise
  // Wednesday would still be shown.
  struct Case {
    std::int64_t moved_to;
    std::vector<std::string> week_dates;
    std::vector<std::string> new_series;  // to Thursday 18 March
  } cases[] = {
      // Thursday
      {utc_ms(2027, 3, 11, 6), {"2027-03-08", "2027-03-11", "2027-03-12"}, {"2027-03-11", "2027-03-12", "2027-03-15", "2027-03-17"}},
      // Friday, a day of the rule
      {utc_ms(2027, 3, 12, 6), {"2027-03-08", "2027-03-12"}, {"2027-03-12", "2027-03-15", "2027-03-17"}},
  };
  for (const auto& c : cases) {
    // A new Fixture for each case is required, since occurrences_in_window answers for every
    // repeating task and would mix in the series of the previous round.
    Fixture f;
    auto task = f.repeating("Планёрка", monday, kHour, "FREQ=WEEKLY;BYDAY=MO,WE,FR", "Europe/Moscow");
    auto made = split_recurrence(*f.core, task.id, "2027-03-10",
                                 OccurrencePatch{.start_at = c.moved_to, .end_at = c.moved_to + kHour});
    ASSERT_TRUE(made) << made.error().message();
    auto window = occurrences_in_window(*f.core, week, week_end);
    ASSERT_TRUE(window) << window.error().message();
    std::vector<std::string> dates;
    for (const auto& o : *window) dates.push_back(o.date);
    EXPECT_EQ(dates, c.week_dates);
    EXPECT_EQ(window->at(1).task_id, made->id);
    EXPECT_EQ(window->at(1).time, (OccurrenceTime{OccurrenceTime::Timed{c.moved_to, c.moved_to + kHour}}));
    // The series goes on by its rule after the moved meeting.
    EXPECT_EQ(dates_of(*f.core, made->id, c.moved_to, utc_ms(2027, 3, 18)), c.new_series);
  }
}

TEST(Split, CountIsCarriedAndUntilKept) {
  Fixture f;
  std::int64_t monday = utc_ms(2025, 1, 6, 6);  // 09:00 in Moscow
  auto counted = f.repeating("Йога", monday, kHour, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10", "Europe/Moscow");
  // The series runs 6, 8, 13 and 15 January, so three occurrences stay before the cut and COUNT=10
  // becomes 7 for the new rule. The old rule changes COUNT for UNTIL. The seven that remain,
  // counted from 15 January, end on 5 February.
  auto made = split_recurrence(*f.core, counted.id, "2025-01-15", OccurrencePatch{});  // the fourth
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(recurrence(*f.core, counted.id)->value().rrule, "FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20250115T055959Z");
  EXPECT_EQ(recurrence(*f.core, made->id)->value().rrule, "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=7");
  std::int64_t far = utc_ms(2026, 1, 1);
  EXPECT_EQ(dates_of(*f.core, counted.id, monday - kDay, far).size(), 3u);
  auto rest = dates_of(*f.core, made->id, monday - kDay, far);
  ASSERT_EQ(rest.size(), 7u);
  EXPECT_EQ(rest.back(), "2025-02-05");

  auto until = f.repeating("До весны", monday, kHour, "FREQ=DAILY;UNTIL=20250120T000000Z", "Europe/Moscow");
  auto cut = split_recurrence(*f.core, until.id, "2025-01-10", OccurrencePatch{});
  ASSERT_TRUE(cut) << cut.error().message();
  // UNTIL names a fixed instant, so it holds for the second half without any recalculation. The
  // last start before 00:00 UTC on 20 January is 06:00 on the 19th.
  EXPECT_EQ(recurrence(*f.core, cut->id)->value().rrule, "FREQ=DAILY;UNTIL=20250120T000000Z");
  EXPECT_EQ(dates_of(*f.core, cut->id, monday, far).back(), "2025-01-19");
}

TEST(Split, RefusalsChangeNothing) {
  Fixture f;
  std::int64_t monday = utc_ms(2025, 1, 6, 9);
  auto task = f.repeating("Планёрка", monday, kHour, "FREQ=WEEKLY;BYDAY=MO;UNTIL=20250301T000000Z", "UTC");
  auto plain = f.timed("Обычная", monday, kHour);
  // The date alone is not enough for a cut: 14 January is a Tuesday, and 3 March is a Monday but
  // lies after UNTIL. The first occurrence cannot be cut either, because the old series would then
  // have to end before it starts.
  struct Case {
    std::string id;
    const char* date;
    OccurrencePatch patch;
    std::string message;
  } cases[] = {
      {task.id, "6.1.2025", {}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"6.1.2025\""},
      {"nope", "2025-01-13", {}, "задачи nope нет"},
      {plain.id, "2025-01-13", {}, "задача не повторяется"},
      {task.id, "2025-01-14", {}, "на эту дату вхождения нет"},
      {task.id, "2025-03-03", {}, "на эту дату вхождения нет"},
      {task.id, "2025-01-06", {}, "правило повторения не подходит задаче: UNTIL раньше начала серии"},
      // The new series would start after its own UNTIL.
      {task.id, "2025-01-13", {.start_at = utc_ms(2025, 3, 2), .end_at = utc_ms(2025, 3, 2, 1)},
       "правило повторения не подходит задаче: UNTIL раньше начала серии"},
  };
  std::size_t steps = f.steps();
  for (const auto& c : cases) {
    auto made = split_recurrence(*f.core, c.id, c.date, c.patch);
    ASSERT_FALSE(made) << c.date;
    EXPECT_EQ(made.error().text(), c.message) << c.date;
  }
  EXPECT_EQ(f.steps(), steps);
  // Both tasks come from the setup above. A new task inserted before a late refusal has to be
  // rolled back, and the count would show it even if it were soft-deleted.
  EXPECT_EQ(f.number("SELECT count(*) FROM tasks"), 2);
  EXPECT_EQ(recurrence(*f.core, task.id)->value().rrule, "FREQ=WEEKLY;BYDAY=MO;UNTIL=20250301T000000Z");
  // A patched end before the start is the tasks table's refusal.
  auto bad = split_recurrence(*f.core, task.id, "2025-01-13", OccurrencePatch{.start_at = monday + 8 * kDay, .end_at = 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Db);
}

TEST(Split, AllDayExceptionsAndPlace) {
  Fixture f;
  // This task and the one added after the series give it a neighbour on each side, so that the
  // place of the new task can be compared in both directions.
  auto before = f.timed("Перед", utc_ms(2025, 1, 1), kHour);
  auto task = f.repeating_all_day("Дача", "2025-03-01", "2025-03-03", "FREQ=WEEKLY", "Europe/Moscow");
  auto after = f.timed("После", utc_ms(2025, 1, 1), kHour);
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-03-15"));
  ASSERT_TRUE(edit_occurrence(*f.core, task.id, "2025-03-22", OccurrencePatch{.title = "Дача с гостями"}));
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-03-08"));
  ASSERT_TRUE(skip_occurrence(*f.core, task.id, "2025-03-29"));
  // Skipped and then restored, 29 March leaves a retired row dated after the cut, which shows
  // below what a split does with such rows.
  ASSERT_TRUE(restore_occurrence(*f.core, task.id, "2025-03-29"));
  ASSERT_TRUE(set_occurrence_status(*f.core, task.id, "2025-03-22", TaskStatus::Done));

  // The cut day is itself skipped, and the split still accepts it, because the rule has an
  // occurrence there. The new task takes the three-day length, 15 to 17 March, and the skip of the
  // 15th goes over to it.
  auto made = split_recurrence(*f.core, task.id, "2025-03-15", OccurrencePatch{});
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->schedule, Schedule(Schedule::AllDay{"2025-03-15", "2025-03-17"}));
  // Each row is printed as date, whether it belongs to the new task, and whether it is live.
  // "2025-03-15:1:1" is thus a live row handed to the new series, and "2025-03-29:0:0" a retired
  // one that stayed with the old task.
  auto owners = [&](const std::string& table) {
    return f.text("SELECT group_concat(occurrence_date || ':' || (task_id = '" + made->id + "') || ':' || "
                  "(deleted_at IS NULL), ',') FROM (SELECT * FROM " + table + " ORDER BY occurrence_date)");
  };
  EXPECT_EQ(owners("occurrence_overrides"), "2025-03-08:0:1,2025-03-15:1:1,2025-03-22:1:1,2025-03-29:0:0");
  EXPECT_EQ(owners("occurrence_status"), "2025-03-22:1:1");

  // The new task sits strictly between the old one and its next sibling.
  std::string old_key = f.get(task.id).sort_key, next_key = f.get(after.id).sort_key;
  EXPECT_LT(old_key, made->sort_key);
  EXPECT_LT(made->sort_key, next_key);
  EXPECT_LT(f.get(before.id).sort_key, old_key);
  EXPECT_EQ(made->folder_id, task.folder_id);

  // Undo gives the rows back to the old task and removes the new one.
  f.undo();
  EXPECT_EQ(owners("occurrence_overrides"), "2025-03-08:0:1,2025-03-15:0:1,2025-03-22:0:1,2025-03-29:0:0");
  EXPECT_EQ(f.number("SELECT count(*) FROM recurrences WHERE task_id = '" + made->id + "'"), 0);
  EXPECT_EQ(recurrence(*f.core, task.id)->value().rrule, "FREQ=WEEKLY");

  // A timed series cut with only a new start keeps its length.
  auto timed = f.repeating("Кино", utc_ms(2025, 4, 1, 18), 90 * 60'000, "FREQ=DAILY", "UTC");
  // With no end in the patch, the 90 minutes of the old series are added to the new start: 19:00
  // becomes 19:00 to 20:30.
  auto moved = split_recurrence(*f.core, timed.id, "2025-04-03", OccurrencePatch{.start_at = utc_ms(2025, 4, 3, 19)});
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->schedule, Schedule(Schedule::Interval{utc_ms(2025, 4, 3, 19), utc_ms(2025, 4, 3, 20, 30)}));
}

}  // namespace
}  // namespace vindrel_core::recurrence
