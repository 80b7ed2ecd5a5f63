/*
 * Checks which entries a time window and an overdue query return, and in which order. A test seeds
 * a Fixture with plain tasks, subtasks and repeating series, then passes its core to window_items
 * or overdue_deadlines and compares the result as a list of strings. Series are changed through
 * the recurrence calls, while states such as an unusable zone are written straight into the tables
 * with SQL. An entry made by a recurrence carries an occurrence date, shown as a suffix on the
 * title, and this tells it from a plain task with the same name.
 */
#include "recurrence/timeline.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "recurrence/recurrence_testing.hpp"

namespace vindrel_core::timeline {
namespace {

using testing::Fixture;
using testing::utc_ms;
using tasks::Schedule;
using tasks::TaskStatus;
using tasks::TaskView;

using testing::kDay;
using testing::kHour;

// Flattens a result to "title" or "title@date". An error fails the expectation and yields an empty
// list, so the caller can go on comparing without dereferencing a failed result.
std::vector<std::string> titles(const Result<std::vector<WindowItem>>& items) {
  std::vector<std::string> out;
  EXPECT_TRUE(items) << items.error().message();
  if (items) {
    for (const auto& item : *items) out.push_back(item.title + (item.occurrence_date ? "@" + *item.occurrence_date : ""));
  }
  return out;
}

TEST(Window, PlainTasksMeetTheClosedWindow) {
  Fixture f;
  // Moscow is UTC+3, so 21:00 UTC on the 10th is local midnight of the 11th, and `to` is local
  // midnight of the 12th.
  std::int64_t from = utc_ms(2025, 6, 10, 21), to = utc_ms(2025, 6, 11, 21);  // a Moscow day
  f.with_schedule("срок в конце", Schedule::Deadline{to});
  // One millisecond past the closed end is enough to stay out; a deadline exactly at `to` is still
  // in.
  f.with_schedule("срок позже", Schedule::Deadline{to + 1});
  // Ends exactly at `from`. Touching the first instant counts as meeting the window, though the
  // entry anchors an hour earlier.
  f.with_schedule("до начала", Schedule::Interval{from - kHour, from});
  // The 12th begins in Moscow exactly at `to`, so this day enters through the closed end.
  f.with_schedule("весь день назавтра", Schedule::AllDay{"2025-06-12", "2025-06-12"});
  f.with_schedule("весь день вчера", Schedule::AllDay{"2025-06-09", "2025-06-11"});
  f.with_schedule("день-срок", Schedule::AllDayDeadline{"2025-06-11"});
  f.with_schedule("без времени", Schedule::None{});
  auto items = window_items(*f.core, from, to, "Europe/Moscow", std::nullopt);
  // Sorted by anchor: local midnight of the 9th, the hour before the window, local
  // midnight of the 11th, then two entries at the end ordered by title bytes.
  EXPECT_EQ(titles(items), (std::vector<std::string>{"весь день вчера", "до начала", "день-срок",
                                                     "весь день назавтра", "срок в конце"}));

  // A window with equal ends is valid and selects what touches that instant. Entries whose last
  // day is the 11th are gone, so a day does not reach into the midnight that follows it.
  auto point = window_items(*f.core, to, to, "Europe/Moscow", std::nullopt);
  EXPECT_EQ(titles(point), (std::vector<std::string>{"весь день назавтра", "срок в конце"}));
  // Both rows name an unknown zone, but the first also has its ends reversed. Its message shows
  // that the order of the ends is reported before the zone.
  struct Case {
    std::int64_t from, to;
    const char* zone;
    const char* message;
  } errors[] = {
      {2, 1, "Nowhere/City", "начало окна позже конца"},
      {1, 2, "Nowhere/City", "неизвестный часовой пояс: Nowhere/City"},
  };
  for (const auto& c : errors) {
    auto failed = window_items(*f.core, c.from, c.to, c.zone, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.message);
  }
  // The widest possible window must still succeed, so a margin added to either end may not
  // overflow into an error.
  EXPECT_TRUE(window_items(*f.core, INT64_MIN, INT64_MAX, "UTC", std::nullopt));
}

TEST(Window, SeriesViewsAndProgress) {
  Fixture f;
  std::int64_t day = utc_ms(2025, 6, 11);
  auto series = f.repeating("Серия", day + 9 * kHour, kHour, "FREQ=DAILY", "UTC");
  auto hidden = f.with_schedule("Скрытая", Schedule::Interval{day + 10 * kHour, day + 11 * kHour}, false);
  auto parent = f.with_schedule("Родитель", Schedule::Interval{day + 12 * kHour, day + 13 * kHour});
  // This subtask gets no schedule, so it has no entry of its own in the window, yet it counts in
  // the parent's progress: one done of two.
  f.add_subtask("Готовая", parent.id);
  auto sub = f.add_subtask("Со временем", parent.id, Schedule::Deadline{day + 14 * kHour});
  f.exec("UPDATE tasks SET status = 'done', completed_at = 1 WHERE title = 'Готовая'");

  // The window is closed, so subtracting one millisecond ends it at the last instant of the day,
  // not at the next midnight.
  auto all = window_items(*f.core, day, day + kDay - 1, "UTC", std::nullopt);
  EXPECT_EQ(titles(all), (std::vector<std::string>{"Серия@2025-06-11", "Скрытая", "Родитель", "Со временем"}));
  ASSERT_TRUE(all);
  const auto& parent_item = (*all)[2];
  EXPECT_EQ(parent_item.subtasks_done, 1u);
  EXPECT_EQ(parent_item.subtasks_total, 2u);
  EXPECT_EQ((*all)[3].task_id, sub.id);
  EXPECT_EQ((*all)[3].subtasks_total, 0u);
  // The occurrence carries its own concrete times: a 09:00 start plus the one-hour duration gives
  // 09:00 to 10:00 on that date.
  EXPECT_EQ((*all)[0].schedule, Schedule(Schedule::Interval{day + 9 * kHour, day + 10 * kHour}));

  EXPECT_EQ(titles(window_items(*f.core, day, day + kDay - 1, "UTC", TaskView::Calendar)),
            (std::vector<std::string>{"Серия@2025-06-11", "Родитель"}));
  // The flag sits on the series' task row, and clearing it removes the occurrences from the
  // Calendar view as well.
  f.exec("UPDATE tasks SET show_in_calendar = 0 WHERE id = '" + series.id + "'");
  EXPECT_EQ(titles(window_items(*f.core, day, day + kDay - 1, "UTC", TaskView::Calendar)),
            (std::vector<std::string>{"Родитель"}));

  // Without a live rule the task is plain again.
  ASSERT_TRUE(recurrence::clear_recurrence(*f.core, series.id));
  // An instant window at 09:00 singles out the former series, since the other entries start at
  // 10:00 or later.
  auto plain = window_items(*f.core, day + 9 * kHour, day + 9 * kHour, "UTC", std::nullopt);
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_FALSE(plain->front().occurrence_date);
}

TEST(Window, StableOrderByAnchorThenTitleBytes) {
  Fixture f;
  std::int64_t at = utc_ms(2025, 6, 11, 9);
  // Titles compare as bytes: uppercase ASCII precedes lowercase, "ab" precedes its extension
  // "abc", and UTF-8 Cyrillic, with lead bytes above the ASCII range, comes last.
  for (const char* title : {"Яблоко", "abc", "ab", "Ab", "Zz"}) f.with_schedule(title, Schedule::Deadline{at});
  f.repeating("ab", at, 0, "FREQ=DAILY", "UTC");
  f.with_schedule("ab", Schedule::Interval{at, at + kHour});  // pushed after the first "ab", before the occurrence
  auto items = window_items(*f.core, at, at, "UTC", std::nullopt);
  ASSERT_TRUE(items);
  std::vector<std::string> order;
  for (const auto& item : *items) order.push_back(item.title + (item.occurrence_date ? "*" : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"Ab", "Zz", "ab", "ab", "ab*", "abc", "Яблоко"}));
  // The two plain "ab" entries tie on both anchor and title, so their schedule kinds are what
  // reveals that they kept creation order.
  EXPECT_TRUE((*items)[2].schedule.is<Schedule::Deadline>());
  EXPECT_TRUE((*items)[3].schedule.is<Schedule::Interval>());
}

TEST(Window, AllDayOccurrencesAnchorInTheirOwnZone) {
  Fixture f;
  // Tokyo midnight of June 12 is 15:00 UTC on June 11, Moscow midnight 21:00 UTC.
  f.repeating_all_day("Токио", "2025-06-12", "2025-06-12", "FREQ=YEARLY", "Asia/Tokyo");
  // Lies between the two midnights. Were the Tokyo occurrence anchored in the requested Moscow
  // zone, it would move to 21:00 UTC and come after this entry.
  f.with_schedule("Между", Schedule::Deadline{utc_ms(2025, 6, 11, 18)});
  f.with_schedule("Москва", Schedule::AllDay{"2025-06-12", "2025-06-12"});
  EXPECT_EQ(titles(window_items(*f.core, utc_ms(2025, 6, 11, 12), utc_ms(2025, 6, 12, 12), "Europe/Moscow", std::nullopt)),
            (std::vector<std::string>{"Токио@2025-06-12", "Между", "Москва"}));
}

// A daily task from Friday 25 December 2026 07:00 (Moscow); single occurrences dragged to
// other days, as the Calendar does with «Только это». Each is in the window its edited
// time falls in, wherever its own date lies, also before the series' first start.
TEST(Window, AnOccurrenceMovedIntoTheWindowIsThere) {
  Fixture f;
  const char* zone = "Europe/Moscow";  // UTC+3 all year
  const std::int64_t seven = utc_ms(2026, 12, 25, 4);
  auto timed = f.repeating("Утро", seven, kHour, "FREQ=DAILY", zone);
  auto all_day = f.repeating_all_day("День", "2026-12-25", "2026-12-25", "FREQ=DAILY", zone);
  // `date` names the occurrence by the day the rule gives it, and `start` is where it goes. Both
  // ends are patched to keep the hour's length. A failed ASSERT here leaves just the lambda, not
  // the test.
  auto move_timed = [&](const char* date, std::int64_t start) {
    recurrence::OccurrencePatch patch;
    patch.start_at = start;
    patch.end_at = start + kHour;
    ASSERT_TRUE(recurrence::edit_occurrence(*f.core, timed.id, date, patch));
  };
  move_timed("2026-12-28", seven - 4 * kDay);   // to Monday 21 December
  move_timed("2027-01-05", seven - 9 * kDay);   // to 16 December, the week before the series
  move_timed("2026-12-26", seven + 10 * kDay);  // out to 4 January
  recurrence::OccurrencePatch day_patch;
  day_patch.start_date = "2026-12-22";
  day_patch.end_date = "2026-12-22";
  ASSERT_TRUE(recurrence::edit_occurrence(*f.core, all_day.id, "2026-12-29", day_patch));
  // An edit of a date the rule does not make shows nowhere.
  f.exec("INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, created_at, updated_at) "
         "SELECT 'stray', '" + timed.id + "', '2026-12-20', 'edit', patch, 1, 1 FROM occurrence_overrides "
         "WHERE task_id = '" + timed.id + "' AND occurrence_date = '2026-12-28'");

  const std::int64_t week = utc_ms(2026, 12, 20, 21);  // Monday 21 December, Moscow midnight
  struct Case {
    const char* name;
    std::int64_t from, to;
    std::vector<std::string> titles;
  };
  // Entries keep the rule's date in their label and sort by the edited time. In the first week 28
  // December comes first because it now starts on the 21st, and the timed entry of the 26th is
  // missing because it went to 4 January. The stray row copies the patch of 28 December, so if it
  // counted, Monday alone would hold two entries.
  const Case cases[] = {
      {"the week of 21 December", week, week + 7 * kDay - 1,
       {"Утро@2026-12-28", "День@2026-12-29", "День@2026-12-25", "Утро@2026-12-25", "День@2026-12-26",
        "День@2026-12-27", "Утро@2026-12-27"}},
      {"the week before the series", week - 7 * kDay, week - 1, {"Утро@2027-01-05"}},
      {"Monday alone", week, week + kDay - 1, {"Утро@2026-12-28"}},
      {"the week of 4 January", week + 14 * kDay, week + 21 * kDay - 1,
       {"День@2027-01-04", "Утро@2027-01-04", "Утро@2026-12-26", "День@2027-01-05", "День@2027-01-06",
        "Утро@2027-01-06", "День@2027-01-07", "Утро@2027-01-07", "День@2027-01-08", "Утро@2027-01-08",
        "День@2027-01-09", "Утро@2027-01-09", "День@2027-01-10", "Утро@2027-01-10"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(window_items(*f.core, c.from, c.to, zone, std::nullopt)), c.titles) << c.name;
    // This fixture holds nothing but series, so the recurrence query must find as many occurrences
    // as the window has items.
    auto occurrences = recurrence::occurrences_in_window(*f.core, c.from, c.to);
    ASSERT_TRUE(occurrences) << c.name;
    EXPECT_EQ(occurrences->size(), c.titles.size()) << c.name;
  }
}

TEST(Window, OneBrokenSeriesLeavesOnlyItselfOut) {
  Fixture f;
  std::int64_t day = utc_ms(2025, 6, 11);
  f.repeating("Живая", day + 9 * kHour, kHour, "FREQ=DAILY", "UTC");
  auto broken_zone = f.repeating("Пояс", day + 9 * kHour, kHour, "FREQ=DAILY", "UTC");
  f.exec("UPDATE recurrences SET timezone = 'Mars/Base' WHERE task_id = '" + broken_zone.id + "'");
  auto broken_rule = f.repeating("Правило", day + 9 * kHour, kHour, "FREQ=DAILY", "UTC");
  // The rule now ends in 2000, long before the series starts in 2025, so it cannot produce even
  // its first occurrence.
  f.exec("UPDATE recurrences SET rrule = 'FREQ=DAILY;UNTIL=20000101T000000Z' WHERE task_id = '" + broken_rule.id + "'");
  f.with_schedule("Обычная", Schedule::Deadline{day + 10 * kHour});
  // The read as a whole succeeds, and neither damaged series falls back to a plain entry at its
  // stored time.
  EXPECT_EQ(titles(window_items(*f.core, day, day + kDay, "UTC", std::nullopt)),
            (std::vector<std::string>{"Живая@2025-06-11", "Обычная"}));
}

TEST(Overdue, UndoneDeadlinesBeforeTheLimit) {
  Fixture f;
  std::int64_t before = utc_ms(2025, 6, 10, 21);  // the beginning of June 11 in Moscow
  f.with_schedule("на миг раньше", Schedule::Deadline{before - 1});
  // The limit is exclusive: a deadline exactly at `before` is not overdue yet, while one a
  // millisecond earlier is.
  f.with_schedule("ровно", Schedule::Deadline{before});
  f.with_schedule("вчера", Schedule::AllDayDeadline{"2025-06-10"});
  f.with_schedule("сегодня", Schedule::AllDayDeadline{"2025-06-11"});
  auto doing = f.with_schedule("в работе", Schedule::Deadline{before - kDay});
  ASSERT_TRUE(tasks::set_task_status(*f.core, doing.id, TaskStatus::Doing));
  auto done = f.with_schedule("сделано", Schedule::Deadline{before - kDay});
  ASSERT_TRUE(tasks::set_task_status(*f.core, done.id, TaskStatus::Done));
  // Finished intervals and day ranges stay out, because the list takes deadlines alone.
  f.with_schedule("интервал", Schedule::Interval{before - 3 * kHour, before - 2 * kHour});
  f.with_schedule("дни", Schedule::AllDay{"2025-06-08", "2025-06-09"});
  f.with_schedule("скрытая", Schedule::Deadline{before - 2 * kDay}, false, false);
  auto parent = f.with_schedule("родитель", Schedule::None{});
  f.add_subtask("подзадача", parent.id, Schedule::Deadline{before - 5 * kHour});
  auto repeating = f.repeating("повтор", before - 10 * kDay, kHour, "FREQ=DAILY", "UTC");
  // Without a start the row reads as a deadline ten days back, less an hour. The live rule still
  // keeps it out of the first list; once the rule is cleared below, it becomes the oldest entry.
  f.exec("UPDATE tasks SET start_at = NULL WHERE id = '" + repeating.id + "'");

  auto items = overdue_deadlines(*f.core, before, "Europe/Moscow");
  // "в работе" and "вчера" share an anchor, Moscow midnight of the 10th, so title bytes decide:
  // the space sorts before the Cyrillic letter.
  EXPECT_EQ(titles(items), (std::vector<std::string>{"скрытая", "в работе", "вчера", "подзадача", "на миг раньше"}));
  ASSERT_TRUE(recurrence::clear_recurrence(*f.core, repeating.id));
  EXPECT_EQ(titles(overdue_deadlines(*f.core, before, "Europe/Moscow")).front(), "повтор");

  // The limit day follows the zone: in Los Angeles it is still June 10.
  auto west = titles(overdue_deadlines(*f.core, before, "America/Los_Angeles"));
  // The limit is 14:00 on June 10 there, so a deadline for that whole day is still running. A
  // deadline given as an instant does not depend on the zone.
  EXPECT_EQ(std::count(west.begin(), west.end(), "вчера"), 0);
  EXPECT_EQ(std::count(west.begin(), west.end(), "в работе"), 1);
  auto unknown = overdue_deadlines(*f.core, before, "Moscow");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "неизвестный часовой пояс: Moscow");
}

TEST(Overdue, EqualAnchorsOrderByTitle) {
  Fixture f;
  // 10:00 UTC is the beginning of June 1 in a zone ten hours behind.
  f.with_schedule("b", Schedule::Deadline{utc_ms(2025, 6, 1, 10)});
  f.with_schedule("a", Schedule::AllDayDeadline{"2025-06-01"});
  EXPECT_EQ(titles(overdue_deadlines(*f.core, utc_ms(2025, 6, 3), "Pacific/Honolulu")),
            (std::vector<std::string>{"a", "b"}));
  // Finding nothing before the limit is a success with an empty list, not an error.
  EXPECT_TRUE(overdue_deadlines(*f.core, utc_ms(2000, 1, 1), "UTC")->empty());
}

}  // namespace
}  // namespace vindrel_core::timeline
