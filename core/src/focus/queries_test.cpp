/*
 * Checks the window, per-day, per-task and summary reads of focus sessions against rows inserted
 * through the fixture's database. A test first inserts sessions at fixed UTC instants, or relative
 * to the current clock where running time matters, then calls one read and compares the whole
 * result or its error text. Related inputs sit in tables whose label is printed when a row fails.
 * The rows are chosen to land on edges: a session that only touches a window, a pause, a deleted
 * row, a clock change or a day missing from a zone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "focus/focus.hpp"
#include "focus/focus_testing.hpp"
#include "storage/db.hpp"

namespace vindrel_core::focus {
namespace {

using testing::kDayMs;
using testing::kHourMs;
using testing::kMinuteMs;
using testing::outcome;
using testing::SessionRow;
using testing::utc;

class FocusQueries : public ::testing::Test, protected testing::FocusFixture {
 protected:
  // Reduces a window to its session ids so that a case can compare content and order at once. It
  // returns a value, so a failed read is recorded with EXPECT and continues with an empty list,
  // since gtest's ASSERT macros work only in functions returning void.
  std::vector<std::string> ids_between(std::int64_t from, std::int64_t to) {
    auto sessions = sessions_between(*core, from, to, "UTC");
    EXPECT_TRUE(sessions) << sessions.error().message();
    std::vector<std::string> ids;
    for (const auto& s : sessions.value_or(std::vector<FocusSession>{})) ids.push_back(s.id);
    return ids;
  }
};

TEST_F(FocusQueries, WindowsIncludeBothBounds) {
  const auto at = [](std::int64_t hour, std::int64_t minute = 0) { return utc(2024, 5, 1, hour, minute); };
  insert({.id = "a", .started_at = at(10), .ended_at = at(11)});
  insert({.id = "b", .started_at = at(11), .ended_at = at(12)});
  insert({.id = "zero", .started_at = at(13), .ended_at = at(13)});
  // Still running although paused: a row without an end counts as open whatever its pause says, so
  // this one belongs to each window that ends at 14:00 or later.
  insert({.id = "run", .started_at = at(14), .paused_at = at(15)});
  insert({.id = "gone", .started_at = at(10), .ended_at = at(11), .deleted_at = at(16)});
  struct Case {
    const char* what;
    std::int64_t from;
    std::int64_t to;
    std::vector<std::string> ids;
  };
  // The overlap test is start <= to and end >= from. For the window 11:00–11:00, "a" matches
  // through its end and "b" through its start, and "b" comes first because it started later.
  // "gone" has the same times as "a" and must not appear in either of the windows that find "a".
  const Case cases[] = {
      {"one instant where two sessions meet", at(11), at(11), {"b", "a"}},
      {"a session ending at the window's start", at(12), at(12, 30), {"b"}},
      {"between sessions", at(12, 30), at(12, 59), {}},
      {"a zero-length session at the instant", at(13), at(13), {"zero"}},
      {"a zero-length session outside", at(13, 1), at(13, 30), {}},
      {"a running session starting at the window's end", at(13, 30), at(14), {"run"}},
      {"a running session overlaps every later window", at(20), at(23), {"run"}},
      {"the whole day, newest start first", at(0), at(23), {"run", "zero", "b", "a"}},
      {"before everything", at(0), at(9, 59), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_between(c.from, c.to), c.ids) << c.what;
}

TEST_F(FocusQueries, SessionsCarryDayPartsInTheRequestedZone) {
  add_task("t1", "Отчёт", "sky");
  // 23:00–01:00 in Berlin (UTC+2 in May), with ten minutes of pause.
  insert({.id = "night", .started_at = utc(2024, 5, 1, 21), .ended_at = utc(2024, 5, 1, 23), .paused_ms = 10 * kMinuteMs,
          .task_id = "t1"});
  insert({.id = "run", .started_at = utc(2024, 5, 2, 8), .paused_at = utc(2024, 5, 2, 9)});
  auto berlin = sessions_between(*core, utc(2024, 5, 1), utc(2024, 5, 3), "Europe/Berlin");
  ASSERT_TRUE(berlin) << berlin.error().message();
  ASSERT_EQ(berlin->size(), 2u);
  EXPECT_EQ((*berlin)[0].id, "run");
  // A session without an end gets neither a duration nor day parts. The totals depend on this:
  // they skip sessions with no duration and sum only the parts that exist.
  EXPECT_EQ((*berlin)[0].duration_ms, std::nullopt);
  EXPECT_TRUE((*berlin)[0].days.empty());
  const FocusSession& night = (*berlin)[1];
  EXPECT_EQ(night.task_title, "Отчёт");
  EXPECT_EQ(night.task_color, "sky");
  EXPECT_EQ(night.duration_ms, 110 * kMinuteMs);
  // Two hours less the ten-minute pause leave 110 minutes. Berlin's midnight, 22:00 UTC, halves
  // the span, so each day gets 55: the pause is spread over the session in proportion, not charged
  // to one day.
  EXPECT_EQ(night.days, (std::vector<FocusDayPart>{{"2024-05-01", 55 * kMinuteMs}, {"2024-05-02", 55 * kMinuteMs}}));

  auto in_utc = sessions_between(*core, utc(2024, 5, 1), utc(2024, 5, 3), "UTC");
  ASSERT_TRUE(in_utc);
  // Read in UTC the same session runs from 21:00 to 23:00 and crosses no midnight, so a single
  // part holds the full 110 minutes.
  EXPECT_EQ((*in_utc)[1].days, (std::vector<FocusDayPart>{{"2024-05-01", 110 * kMinuteMs}}));
}

TEST_F(FocusQueries, WindowRefusals) {
  struct Case {
    const char* what;
    std::int64_t from;
    std::int64_t to;
    const char* zone;
    std::string error;
  };
  // The first case has both a reversed window and an unknown zone, which pins the order of the
  // checks: the bounds are compared before the zone is looked up.
  const Case cases[] = {
      {"end before start, checked before the zone", 10, 9, "Nowhere/City", "начало окна позже конца"},
      {"unknown zone", 9, 10, "Nowhere/City", "неизвестный часовой пояс: Nowhere/City"},
      {"zone names are exact", 9, 10, "europe/berlin", "неизвестный часовой пояс: europe/berlin"},
  };
  // The task totals and the summary fetch their sessions through sessions_between, so the three
  // calls must refuse with the same text.
  for (const auto& c : cases) {
    const std::string want = "неверные данные: " + c.error;
    EXPECT_EQ(outcome(sessions_between(*core, c.from, c.to, c.zone)), want) << c.what;
    EXPECT_EQ(outcome(task_totals(*core, c.from, c.to, c.zone)), want) << c.what;
    EXPECT_EQ(outcome(summary(*core, c.from, c.to, c.zone)), want) << c.what;
  }
  // Equal bounds are a valid window of one instant; only an end strictly before the start is
  // refused.
  EXPECT_EQ(outcome(sessions_between(*core, 10, 10, "UTC")), "ok");
}

TEST_F(FocusQueries, DayTotalsHaveOneEntryPerDay) {
  // 23:00–01:00 local across the first day of March, and two hours over the night the
  // clocks go forward in Berlin (01:00–04:00 local, 2025-03-30).
  insert({.id = "edge", .started_at = utc(2025, 2, 28, 22), .ended_at = utc(2025, 3, 1, 0)});
  // The clock reads three hours later at the end, but only two hours pass, and elapsed time is
  // what the day must show.
  insert({.id = "dst", .started_at = utc(2025, 3, 30, 0), .ended_at = utc(2025, 3, 30, 2)});
  // A running session inside the period has no day parts, so 10 March must stay at zero.
  insert({.id = "run", .started_at = utc(2025, 3, 10, 8)});
  auto march = day_totals(*core, "2025-03-01", "2025-03-31", "Europe/Berlin");
  ASSERT_TRUE(march) << march.error().message();
  ASSERT_EQ(march->size(), 31u);
  for (std::size_t i = 0; i < march->size(); ++i) {
    const FocusDayPart& entry = (*march)[i];
    EXPECT_EQ(entry.day, fmt::format("2025-03-{:02}", i + 1));
    // "edge" also yields an hour for 28 February. That day is outside the requested period, so its
    // part is dropped and 1 March keeps one hour.
    std::int64_t want = entry.day == "2025-03-01" ? kHourMs : entry.day == "2025-03-30" ? 2 * kHourMs : 0;
    EXPECT_EQ(entry.ms, want) << entry.day;
  }
}

TEST_F(FocusQueries, DayTotalsFollowTheZonesDays) {
  // The 25-hour day in New York, all of it.
  insert({.id = "ny", .started_at = utc(2024, 11, 3, 4), .ended_at = utc(2024, 11, 4, 5)});
  // An hour on each side of the midnight Santiago skips: 23:00–24:00 and 01:00–02:00.
  insert({.id = "santiago-before", .started_at = utc(2024, 9, 8, 3), .ended_at = utc(2024, 9, 8, 4)});
  insert({.id = "santiago-after", .started_at = utc(2024, 9, 8, 4), .ended_at = utc(2024, 9, 8, 5)});
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* zone;
    std::vector<FocusDayPart> totals;
  };
  // All cases read the same three sessions. The New York one ends exactly at the local midnight
  // opening 4 November, so that day gets 0. The lone Santiago day begins at 04:00 UTC, where
  // "santiago-before" ends, so that session is read but adds nothing. For Samoa's missing day the
  // window's end falls before its start, so no sessions are read, yet the day still has its zero
  // entry.
  const Case cases[] = {
      {"New York autumn change", "2024-11-02", "2024-11-04", "America/New_York",
       {{"2024-11-02", 0}, {"2024-11-03", 25 * kHourMs}, {"2024-11-04", 0}}},
      {"Santiago skipped midnight", "2024-09-07", "2024-09-08", "America/Santiago",
       {{"2024-09-07", kHourMs}, {"2024-09-08", kHourMs}}},
      {"Santiago, the day after the skipped midnight alone", "2024-09-08", "2024-09-08", "America/Santiago",
       {{"2024-09-08", kHourMs}}},
      {"the day Samoa left out", "2011-12-30", "2011-12-30", "Pacific/Apia", {{"2011-12-30", 0}}},
  };
  for (const auto& c : cases) {
    auto totals = day_totals(*core, c.from, c.to, c.zone);
    ASSERT_TRUE(totals) << c.what << ": " << totals.error().message();
    EXPECT_EQ(*totals, c.totals) << c.what;
  }
}

TEST_F(FocusQueries, DayTotalsRefusals) {
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* zone;
    std::string error;
  };
  // The order of checks shows here too: the first day is parsed, then the last, then the two are
  // compared, and the zone comes at the end. That is why reversed days with an unknown zone report
  // the period.
  const Case cases[] = {
      {"day-month-year", "31.12.2025", "2025-12-31", "UTC", "день должен быть в виде ГГГГ-ММ-ДД, а не 31.12.2025"},
      {"not a calendar day", "2025-02-29", "2025-03-01", "UTC", "день должен быть в виде ГГГГ-ММ-ДД, а не 2025-02-29"},
      {"both wrong: the first is named", "1.1.2025", "2.1.2025", "UTC",
       "день должен быть в виде ГГГГ-ММ-ДД, а не 1.1.2025"},
      {"wrong last day", "2025-01-01", "2025-1-2", "UTC", "день должен быть в виде ГГГГ-ММ-ДД, а не 2025-1-2"},
      {"last day first", "2025-03-02", "2025-03-01", "Nowhere/City", "начало периода позже конца"},
      {"unknown zone", "2025-03-01", "2025-03-02", "Nowhere/City", "неизвестный часовой пояс: Nowhere/City"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(day_totals(*core, c.from, c.to, c.zone)), "неверные данные: " + c.error) << c.what;
  }
}

TEST_F(FocusQueries, TaskTotalsGroupByTaskAndByTitle) {
  add_task("t1", "Отчёт", "sky");
  add_task("t2", "Письмо", "rose");
  delete_task("t2");  // its sessions keep its title
  const auto at = [](std::int64_t hour, std::int64_t minute = 0) { return utc(2024, 5, 1, hour, minute); };
  // Builds a finished session from a start and a length: 45 minutes from 19:00 ends at 19:45.
  const auto session = [&](const char* id, std::int64_t from, std::int64_t minutes) {
    return SessionRow{.id = id, .started_at = from, .ended_at = from + minutes * kMinuteMs};
  };
  // These helpers take the row by value and return the changed copy, so they can be nested around
  // one session.
  auto with_task = [](SessionRow row, const char* task) { row.task_id = task; return row; };
  auto with_note = [](SessionRow row, const char* note) { row.note = note; return row; };
  auto meditation = [](SessionRow row) { row.kind = "meditation"; return row; };

  // Newest start first, the order the rows are made in.
  insert(meditation(with_note(session("m2", at(20), 5), "тишина")));
  insert(meditation(session("m1", at(19), 45)));
  insert(with_note(session("fm", at(18, 30), 10), "Медитация"));  // focus time, whatever its note says
  insert({.id = "run", .started_at = at(18), .task_id = "t1"});
  insert(with_task(session("a2", at(17), 30), "t1"));
  insert(with_task(session("a1", at(16), 60), "t1"));
  insert(with_note(session("n2", at(15), 10), "звонки"));
  insert(with_note(session("n1", at(14), 20), "  звонки\t"));
  insert(session("b2", at(13), 15));
  insert(with_note(session("b1", at(12), 15), "   "));
  insert(with_task(session("p", at(11), 40), "t2"));
  // Key enforcement is off just for the next insert, because "ghost" names a task that does not
  // exist. Without a task title the row falls back to the trimmed note, but it is still keyed by
  // the task id.
  exec("PRAGMA foreign_keys = OFF");  // a session whose task row never arrived
  insert(with_note(with_task(session("g", at(10), 50), "ghost"), " чужая "));
  exec("PRAGMA foreign_keys = ON");
  // Two hours from 23:00 the day before: only the hour inside the window counts.
  insert(with_task(SessionRow{.id = "half", .started_at = utc(2024, 4, 30, 23), .ended_at = at(1)}, "t2"));
  // Ends exactly at the window's start, so the inclusive query returns it but its share is zero.
  // It must leave t1 at 90 minutes.
  insert(with_task(SessionRow{.id = "edge", .started_at = utc(2024, 4, 30, 22), .ended_at = at(0)}, "t1"));
  insert(with_task(session("gone", at(9), 30), "t1"));
  exec("UPDATE focus_sessions SET deleted_at = 1 WHERE id = 'gone'");

  // The upper bound is inclusive, so the day ends one millisecond before the next midnight.
  auto totals = task_totals(*core, at(0), utc(2024, 5, 2) - 1, "UTC");
  ASSERT_TRUE(totals) << totals.error().message();
  // t2 is 40 minutes of "p" plus the 60 of "half" inside the window; t1 is 30 + 60. Meditations
  // merge whatever their notes say, 5 + 45. Trimming joins the two "звонки" notes, 10 + 20, and a
  // blank note joins the session with none, 15 + 15. The focus row titled "Медитация" stays apart
  // because the kind is part of the key.
  const std::vector<FocusTaskTotal> want = {
      {"t2", "Письмо", "rose", FocusKind::Focus, 100 * kMinuteMs},
      {"t1", "Отчёт", "sky", FocusKind::Focus, 90 * kMinuteMs},
      // Equal totals keep the order in which their rows were made: newest session first.
      {std::nullopt, "Медитация", std::nullopt, FocusKind::Meditation, 50 * kMinuteMs},
      {"ghost", "чужая", std::nullopt, FocusKind::Focus, 50 * kMinuteMs},
      {std::nullopt, "звонки", std::nullopt, FocusKind::Focus, 30 * kMinuteMs},
      {std::nullopt, "Без задачи", std::nullopt, FocusKind::Focus, 30 * kMinuteMs},
      {std::nullopt, "Медитация", std::nullopt, FocusKind::Focus, 10 * kMinuteMs},
  };
  EXPECT_EQ(*totals, want);
}

TEST_F(FocusQueries, TaskTimesCountRunningSessionsUpToNow) {
  for (const char* id : {"t1", "t2", "t3", "t4"}) add_task(id, id);
  const std::int64_t now = db::now_ms();
  insert({.id = "t2-done", .started_at = 1'000, .ended_at = 61'000, .paused_ms = 1'000, .task_id = "t2"});
  insert({.id = "t1-done", .started_at = 2'000, .ended_at = 5'000, .task_id = "t1"});
  // Paused ten minutes ago after a minute of pauses: 49 minutes, whenever it is read.
  insert({.id = "t1-paused", .started_at = now - kHourMs, .paused_ms = kMinuteMs, .paused_at = now - 10 * kMinuteMs,
          .task_id = "t1"});
  insert({.id = "t3-running", .started_at = now - kHourMs, .paused_ms = kMinuteMs, .task_id = "t3"});
  insert({.id = "t1-gone", .started_at = 3'000, .ended_at = 9'000, .task_id = "t1", .deleted_at = 10});
  insert({.id = "t4-done", .started_at = 3'000, .ended_at = 9'000, .task_id = "t4"});

  std::int64_t before = db::now_ms();
  // t1 is asked for twice but must be answered once, with its time not doubled. An id without
  // sessions gets no entry, and t4 has time but was not asked for.
  auto times = task_times(*core, {"t3", "t1", "t2", "t1", "no-sessions"});
  std::int64_t after = db::now_ms();
  ASSERT_TRUE(times) << times.error().message();
  ASSERT_EQ(times->size(), 3u);
  // In the order of each task's first session.
  EXPECT_EQ((*times)[0], (FocusTaskTime{"t2", 59'000, 1'000, 61'000, false}));
  const FocusTaskTime& t1 = (*times)[1];
  EXPECT_EQ(t1.task_id, "t1");
  // The finished session gives 3,000 ms. For the paused one, 60 minutes since the start lose one
  // minute of earlier pauses and the ten of the open pause. The open pause grows as fast as the
  // clock, so the result is exact whenever the read happens.
  EXPECT_EQ(t1.total_ms, 3'000 + 49 * kMinuteMs);
  EXPECT_EQ(t1.first_start_at, 2'000);
  // The end of a running session is the moment taken inside the call, even while it is paused.
  // That moment can only be bracketed by readings before and after.
  EXPECT_GE(t1.last_end_at, before);
  EXPECT_LE(t1.last_end_at, after);
  EXPECT_TRUE(t1.running);
  const FocusTaskTime& t3 = (*times)[2];
  EXPECT_EQ(t3.task_id, "t3");
  EXPECT_TRUE(t3.running);
  EXPECT_EQ(t3.last_end_at, t1.last_end_at);  // one moment for the whole answer
  // With no open pause the time grows with the clock, so the expected value is derived from the
  // returned end rather than from a constant.
  EXPECT_EQ(t3.total_ms, t3.last_end_at - (now - kHourMs) - kMinuteMs);
}

TEST_F(FocusQueries, TaskTimesLimit) {
  std::vector<std::string> ids(kMaxTaskIds);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = fmt::format("t{}", i);
  // Exactly kMaxTaskIds ids pass and one more is refused. The length of the given list is what
  // counts, before duplicates are merged.
  EXPECT_EQ(outcome(task_times(*core, ids)), "ok");
  ids.push_back("one-more");
  EXPECT_EQ(outcome(task_times(*core, ids)), "неверные данные: слишком много задач в одном запросе");
  auto none = task_times(*core, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FocusQueries, SummaryCountsFinishedSessionsByShare) {
  const auto at = [](std::int64_t hour, std::int64_t minute = 0) { return utc(2024, 5, 1, hour, minute); };
  // Its active time is 90 minutes, and the window from 11:00 covers half of its span, hence 45
  // minutes.
  insert({.id = "half", .started_at = at(10), .ended_at = at(12), .paused_ms = 30 * kMinuteMs});  // 2,700,000 inside
  insert({.id = "calm", .started_at = at(12), .ended_at = at(12, 30), .kind = "meditation"});
  insert({.id = "edge", .started_at = at(9), .ended_at = at(11)});  // touches the window: no time, but counts
  insert({.id = "zero", .started_at = at(12, 45), .ended_at = at(12, 45)});
  insert({.id = "run", .started_at = at(12, 50)});
  insert({.id = "after", .started_at = at(14), .ended_at = at(15)});
  auto got = summary(*core, at(11), at(13), "UTC");
  ASSERT_TRUE(got) << got.error().message();
  // The four sessions are "half", "calm", "edge" and "zero". The longest is "edge" with its full
  // two hours, though none of them lie in the window: the maximum uses whole durations while the
  // totals use shares. Meditation time is also part of total_ms.
  EXPECT_EQ(*got, (FocusSummary{.total_ms = 2'700'000 + 30 * kMinuteMs,
                                .sessions = 4,
                                .longest_ms = 2 * kHourMs,
                                .meditation_ms = 30 * kMinuteMs,
                                .meditation_count = 1,
                                .days = 1}));

  // "run" overlaps this window too, but being unfinished it counts for nothing. The day is still
  // counted, since days come from the bounds and not from sessions.
  auto empty = summary(*core, at(20), at(21), "UTC");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, FocusSummary{.days = 1});
}

TEST_F(FocusQueries, SummaryDaysAreTheDaysLivedInTheZone) {
  const std::int64_t now = db::now_ms();
  struct Case {
    const char* what;
    std::int64_t from;
    std::int64_t to;
    const char* zone;
    std::uint32_t days;
  };
  // Days are counted by local date, both ends included. In Moscow, three hours ahead of UTC, the
  // first period starts on 2 May at 01:00 and so touches two dates instead of three. A period that
  // runs past now is cut at now: three days back plus today make 4. For one starting tomorrow,
  // today minus tomorrow plus one gives 0.
  const Case cases[] = {
      {"a past period in UTC", utc(2024, 5, 1, 22), utc(2024, 5, 3, 1), "UTC", 3},
      {"the same instants in Moscow", utc(2024, 5, 1, 22), utc(2024, 5, 3, 1), "Europe/Moscow", 2},
      {"began three days ago, ends next week", now - 3 * kDayMs, now + 7 * kDayMs, "UTC", 4},
      {"entirely in the future", now + kDayMs, now + 7 * kDayMs, "UTC", 0},
  };
  for (const auto& c : cases) {
    auto got = summary(*core, c.from, c.to, c.zone);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    EXPECT_EQ(got->days, c.days) << c.what;
  }
}

}  // namespace
}  // namespace vindrel_core::focus
