// Recurrence, occurrence and time-window commands through the headless tool's code path.
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>

#include "frame/line.hpp"
#include "frame/line_testing.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "json/value.hpp"

namespace quembly_lib::commands {
namespace {

// 2024-03-18 09:00 in Europe/Berlin (UTC+1), a Monday.
constexpr std::int64_t kMonday0900 = 1710748800000;
// Milliseconds, as in the commands: 60 * 60 * 1000.
constexpr std::int64_t kHour = 3600000;
// A fixed 24 hours, not a calendar day. Berlin moves its clocks on 2024-03-31, so a window of 14
// such days from Monday 09:00 ends on 1 April at 10:00 local time.
constexpr std::int64_t kDay = 24 * kHour;

// Runs command lines against the fixture's core and builds the series that the tests share.
class RecurrenceToolTest : public ::testing::Test,
                           protected vindrel_core::testing::CoreFixture,
                           protected quembly_lib::testing::CommandLines {
 protected:
  // Points the command state at the current core. It is kept callable on its own because the
  // broken-series test replaces the database with `reset()` and must then attach the new core.
  void SetUp() override { state_.core.set(core.get()); }

  // A weekly 09:00–10:00 series on Mondays.
  std::string weekly(std::string_view rule = "FREQ=WEEKLY;BYDAY=MO;COUNT=10") {
    // The task comes first because a rule is attached to an existing task and takes its start from
    // that task's schedule. Doubled braces are fmt escapes for single ones.
    auto task = ok("task_create", fmt::format(R"({{"task":{{"title":"Йога","schedule":{{"kind":"interval",)"
                                              R"("start_at":{},"end_at":{}}}}}}})",
                                              kMonday0900, kMonday0900 + kHour));
    std::string id = task.find("id")->as_string();
    ok("task_set_recurrence", fmt::format(R"({{"taskId":"{}","rrule":"{}","timezone":"Europe/Berlin"}})", id, rule));
    return id;
  }
  // Returns the two bounds without surrounding braces, so that callers can place them beside other
  // keys; a caller passing only the window adds the braces itself.
  std::string window(std::int64_t from, std::int64_t to) {
    return fmt::format(R"("fromMs":{},"toMs":{})", from, to);
  }

};

TEST_F(RecurrenceToolTest, RuleReadsAndOccurrences) {
  EXPECT_EQ(run("recurrence", R"({"taskId":"nope"})"), "ok\tnull");
  std::string id = weekly();
  EXPECT_EQ(run("recurrence", fmt::format(R"({{"taskId":"{}"}})", id)),
            fmt::format("ok\t{{\"taskId\":\"{}\",\"rrule\":\"FREQ=WEEKLY;BYDAY=MO;COUNT=10\",\"timezone\":\"Europe/Berlin\"}}",
                        id));
  // Two weeks and an hour from the first start cover 18 March, 25 March and 1 April. The last one
  // falls after the clock change, so 09:00 local is 07:00 UTC instead of 08:00, still inside the
  // window.
  auto three = ok("task_occurrences",
                  fmt::format(R"({{"taskId":"{}",{}}})", id, window(kMonday0900, kMonday0900 + 14 * kDay + kHour)));
  ASSERT_EQ(three.as_array().size(), 3u);
  const auto& first = three.as_array()[0];
  EXPECT_EQ(first.find("date")->as_string(), "2024-03-18");
  EXPECT_EQ(first.find("time")->find("kind")->as_string(), "timed");
  EXPECT_EQ(first.find("time")->find("start_at")->as_uint(), static_cast<std::uint64_t>(kMonday0900));

  // Fractions truncate; a far bound saturates instead of failing.
  auto same = ok("task_occurrences", fmt::format(R"({{"taskId":"{}","fromMs":{}.7,"toMs":1e19}})", id, kMonday0900));
  // 1e19 is above the signed 64-bit maximum of about 9.22e18, so the end becomes that maximum and
  // all ten occurrences of COUNT=10 fit. The start loses its .7 and equals the first occurrence
  // exactly.
  EXPECT_EQ(same.as_array().size(), 10u);
  EXPECT_EQ(run("task_occurrences", R"({"taskId":"nope","fromMs":0,"toMs":1})"), "ok\t[]");
  // Reversed bounds give an empty list for a single task, while the commands over all tasks refuse
  // them.
  EXPECT_EQ(run("task_occurrences", fmt::format(R"({{"taskId":"{}","fromMs":5,"toMs":1}})", id)), "ok\t[]");

  // Searching from Tuesday 09:00 passes over the Monday already begun and finds the next one.
  auto next = ok("next_occurrence", fmt::format(R"({{"taskId":"{}","fromMs":{}}})", id, kMonday0900 + kDay));
  EXPECT_EQ(next.find("date")->as_string(), "2024-03-25");
}

TEST_F(RecurrenceToolTest, OccurrencesInWindowBoundsAndOrder) {
  EXPECT_EQ(run("occurrences_in_window", "{" + window(0, 1) + "}"), "ok\t[]");
  EXPECT_EQ(run("occurrences_in_window", "{" + window(2, 1) + "}"),
            "err\t{\"message\":\"неверные данные: начало окна позже конца\"}");
  std::string id = weekly();
  auto all_day = ok("task_create", R"({"task":{"title":"Отпуск","schedule":{"kind":"allDay","start_date":"2024-03-19","end_date":"2024-03-19"}}})");
  ok("task_set_recurrence", fmt::format(R"({{"taskId":"{}","rrule":"FREQ=DAILY;COUNT=2","timezone":"Europe/Berlin"}})",
                                        all_day.find("id")->as_string()));
  auto list = ok("occurrences_in_window", "{" + window(kMonday0900, kMonday0900 + 7 * kDay) + "}");
  // Two all-day dates plus the Mondays 18 and 25 March. The second Monday starts exactly at the
  // window's end, so the end bound is inclusive.
  ASSERT_EQ(list.as_array().size(), 4u);
  // All-day occurrences sort first (key 0), by date; then timed ones by start.
  EXPECT_EQ(list.as_array()[0].find("date")->as_string(), "2024-03-19");
  EXPECT_EQ(list.as_array()[1].find("date")->as_string(), "2024-03-20");
  EXPECT_EQ(list.as_array()[2].find("date")->as_string(), "2024-03-18");
  EXPECT_EQ(list.as_array()[3].find("date")->as_string(), "2024-03-25");
  // Equal bounds are a window too.
  EXPECT_EQ(ok("occurrences_in_window", "{" + window(kMonday0900, kMonday0900) + "}").as_array().size(), 1u);

}

// Each way a series can become unexpandable: the window answers keep the healthy
// series, and the broken one's own read still reports why.
TEST_F(RecurrenceToolTest, BrokenSeriesLeavesOnlyItselfOut) {
  // `break_series` damages the series whose id it receives; `error` is the message expected from
  // that series' own read, with {} standing for the id where the message names it.
  struct Case {
    std::string name;
    std::function<void(const std::string& id)> break_series;
    std::string error;
  };
  auto sql = [&](const std::string& text) { exec(text); };
  std::vector<Case> cases = {
      {"task deleted", [&](const std::string& id) { ok("task_delete", fmt::format(R"({{"id":"{}"}})", id)); },
       "задачи {} нет"},
      {"schedule without start",
       [&](const std::string& id) { sql(fmt::format("UPDATE tasks SET start_at = NULL WHERE id = '{}'", id)); },
       "у повторяющейся задачи должно быть начало: интервал или режим «весь день»"},
      {"exception out of order",
       [&](const std::string& id) {
         // The edit goes first so that a row exists in the overrides table; the UPDATE then
         // replaces its stored patch with one that starts at 10:00 and ends at 09:00.
         ok("occurrence_edit", fmt::format(R"({{"taskId":"{}","date":"2024-03-18","patch":{{"title":"x"}}}})", id));
         sql(fmt::format(R"(UPDATE occurrence_overrides SET patch = '{{"startAt":{},"endAt":{}}}' WHERE task_id = '{}')",
                         kMonday0900 + kHour, kMonday0900, id));
       },
       "у вхождения «с» позже «до»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();  // each case on a database of its own
    // After `reset()` the command state has to be pointed at the new core before any command runs.
    SetUp();
    std::string good = weekly();
    // Both series have the same title and start, so only the id tells them apart in the answers
    // below.
    std::string bad = weekly("FREQ=DAILY;COUNT=5");
    ok("task_create", fmt::format(R"({{"task":{{"title":"Сдать отчёт","schedule":{{"kind":"deadline","end_at":{}}}}}}})",
                                  kMonday0900 + 2 * kHour));
    c.break_series(bad);
    // A fatal assertion inside a helper returns from that helper only; without this check the loop
    // would go on with a half-built case.
    if (HasFatalFailure()) return;

    std::string span = window(kMonday0900, kMonday0900 + 7 * kDay);
    auto occurrences = ok("occurrences_in_window", "{" + span + "}");
    // The healthy weekly series gives 18 and 25 March, the latter exactly on the inclusive end.
    // The daily series would add more entries if it were not left out.
    ASSERT_EQ(occurrences.as_array().size(), 2u);
    for (const auto& o : occurrences.as_array()) EXPECT_EQ(o.find("taskId")->as_string(), good);

    auto items = ok("window_items", fmt::format(R"({{{},"timezone":"Europe/Berlin"}})", span));
    std::vector<std::string> titles;
    for (const auto& item : items.as_array()) {
      EXPECT_NE(item.find("taskId")->as_string(), bad);
      titles.push_back(item.find("title")->as_string());
    }
    // Items are ordered by time: the series on Monday at 09:00, the deadline at 11:00, then the
    // series a week later.
    EXPECT_EQ(titles, (std::vector<std::string>{"Йога", "Сдать отчёт", "Йога"}));

    auto overdue = ok("overdue_deadlines", fmt::format(R"({{"beforeMs":{},"timezone":"Europe/Berlin"}})",
                                                       kMonday0900 + kDay));
    ASSERT_EQ(overdue.as_array().size(), 1u);
    EXPECT_EQ(overdue.as_array()[0].find("title")->as_string(), "Сдать отчёт");

    // Only the first message has a place for the id; for the other two fmt ignores the extra
    // argument.
    std::string error = fmt::format(fmt::runtime(c.error), bad);
    EXPECT_EQ(run("task_occurrences", fmt::format(R"({{"taskId":"{}",{}}})", bad, span)),
              fmt::format("err\t{{\"message\":\"неверные данные: {}\"}}", error));
  }
}

TEST_F(RecurrenceToolTest, ExceptionsRestoreAndClear) {
  std::string id = weekly();
  // Finds the occurrence of a given date in a fresh read, so each check sees the effect of the
  // command just run. A null value means that the series has no occurrence on that date.
  auto occ = [&](std::string_view date) {
    auto list = ok("task_occurrences",
                   fmt::format(R"({{"taskId":"{}",{}}})", id, window(kMonday0900, kMonday0900 + 14 * kDay)));
    for (const auto& o : list.as_array()) {
      if (o.find("date")->as_string() == date) return o;
    }
    return json::Value();
  };
  // The key pairs have no braces, so the same text serves both the commands that need only the
  // date and those that add a patch or a status.
  std::string key = fmt::format(R"("taskId":"{}","date":"2024-03-25")", id);
  EXPECT_EQ(run("occurrence_skip", "{" + key + "}"), "ok\tnull");
  EXPECT_TRUE(occ("2024-03-25").is_null());
  EXPECT_EQ(run("occurrence_restore", "{" + key + "}"), "ok\tnull");
  EXPECT_FALSE(occ("2024-03-25").is_null());

  EXPECT_EQ(run("occurrence_edit", "{" + key + R"(,"patch":{"title":"Растяжка"}})"), "ok\tnull");
  EXPECT_EQ(occ("2024-03-25").find("title")->as_string(), "Растяжка");
  EXPECT_TRUE(occ("2024-03-25").find("overridden")->as_bool());
  EXPECT_NE(run("occurrence_edit", "{" + key + R"(,"patch":{"title":"a","title":"b"}})").find("duplicate field `title`"),
            std::string::npos);
  // Times in a patch must be whole numbers: 1.5 is refused here, whereas a fraction in a window
  // bound such as `fromMs` is cut off.
  EXPECT_NE(run("occurrence_edit", "{" + key + R"(,"patch":{"startAt":1.5}})")
                .find("invalid type: floating point `1.5`, expected i64"),
            std::string::npos);

  // The status is set while the edited title is still in place, so the restore that follows has
  // both kinds of change to deal with.
  EXPECT_EQ(run("occurrence_set_status", "{" + key + R"(,"status":"done"})"), "ok\tnull");
  EXPECT_EQ(run("occurrence_restore", "{" + key + "}"), "ok\tnull");
  // The done status survives a restore.
  EXPECT_EQ(occ("2024-03-25").find("status")->as_string(), "done");
  // Restoring a date that has no exception, here one beyond the series, succeeds and does nothing
  // visible.
  EXPECT_EQ(run("occurrence_restore", fmt::format(R"({{"taskId":"{}","date":"2030-01-01"}})", id)), "ok\tnull");

  EXPECT_EQ(run("task_clear_recurrence", fmt::format(R"({{"taskId":"{}"}})", id)), "ok\tnull");
  EXPECT_EQ(run("recurrence", fmt::format(R"({{"taskId":"{}"}})", id)), "ok\tnull");
  // Clearing is accepted for a task that does not exist, just as for one with a rule.
  EXPECT_EQ(run("task_clear_recurrence", R"({"taskId":"nope"})"), "ok\tnull");
}

TEST_F(RecurrenceToolTest, SplitCutsTheSeries) {
  std::string id = weekly();
  EXPECT_EQ(run("recurrence_split", fmt::format(R"({{"taskId":"{}","fromDate":"18.03.2024","patch":{{}}}})", id)),
            "err\t{\"message\":\"неверные данные: дата должна быть в виде ГГГГ-ММ-ДД, а не \\\"18.03.2024\\\"\"}");
  // 19 March 2024 is a Tuesday, so the Monday series has nothing there to split at.
  EXPECT_EQ(run("recurrence_split", fmt::format(R"({{"taskId":"{}","fromDate":"2024-03-19","patch":{{}}}})", id)),
            "err\t{\"message\":\"неверные данные: на эту дату вхождения нет\"}");
  EXPECT_NE(run("recurrence_split", fmt::format(R"({{"taskId":"{}","fromDate":"2024-03-25"}})", id))
                .find("missing required key patch"),
            std::string::npos);

  auto task = ok("recurrence_split", fmt::format(R"({{"taskId":"{}","fromDate":"2024-03-25","patch":{{}}}})", id));
  EXPECT_TRUE(task.find("parentId")->is_null());
  EXPECT_EQ(task.find("status")->as_string(), "open");
  EXPECT_TRUE(task.find("completedAt")->is_null());
  auto old_rule = ok("recurrence", fmt::format(R"({{"taskId":"{}"}})", id));
  // The old series ends one second before the split occurrence: 25 March 09:00 in Berlin is
  // 08:00:00 UTC, giving 07:59:59. UNTIL takes the place of COUNT=10, since the iCalendar standard
  // does not allow both in one rule.
  EXPECT_EQ(old_rule.find("rrule")->as_string(), "FREQ=WEEKLY;BYDAY=MO;UNTIL=20240325T075959Z");
  auto new_rule = ok("recurrence", fmt::format(R"({{"taskId":"{}"}})", task.find("id")->as_string()));
  EXPECT_TRUE(new_rule.find("rrule")->as_string().starts_with("FREQ=WEEKLY;BYDAY=MO"));
  // The new series must not inherit the end that was just given to the old one.
  EXPECT_EQ(new_rule.find("rrule")->as_string().find("UNTIL"), std::string::npos);
  EXPECT_EQ(run("history_labels", "{}"), "ok\t{\"undo\":\"Правка серии\",\"redo\":null}");
}

TEST_F(RecurrenceToolTest, WindowItemsAndOverdueDeadlines) {
  weekly();
  // This task has its calendar flag off, so it separates the unfiltered window from the calendar
  // view. The deadline is at 11:00 on the same Monday, two hours after the series starts.
  auto hidden = ok("task_create", fmt::format(R"({{"task":{{"title":"Скрытая","showInCalendar":false,)"
                                              R"("schedule":{{"kind":"deadline","end_at":{}}}}}}})",
                                              kMonday0900 + 2 * kHour));
  std::string args = fmt::format(R"({{{},"timezone":"Europe/Berlin"}})", window(kMonday0900, kMonday0900 + kDay));
  auto all = ok("window_items", args);
  EXPECT_EQ(all.as_array().size(), 2u);
  // The closing brace is cut off so that one more key can be added to the same arguments. A null
  // `view` must give the same count as leaving it out.
  auto with_null_view = ok("window_items", args.substr(0, args.size() - 1) + R"(,"view":null})");
  EXPECT_EQ(with_null_view.as_array().size(), 2u);
  auto calendar = ok("window_items", args.substr(0, args.size() - 1) + R"(,"view":"calendar"})");
  for (const auto& item : calendar.as_array()) EXPECT_NE(item.find("title")->as_string(), "Скрытая");
  // `occurrenceDate` tells the two kinds of item apart: set for an occurrence of a series, null
  // for an ordinary task.
  for (const auto& item : all.as_array()) {
    bool occurrence = item.find("title")->as_string() == "Йога";
    EXPECT_EQ(item.find("occurrenceDate")->is_null(), !occurrence);
  }
  EXPECT_NE(run("window_items", args.substr(0, args.size() - 1) + R"(,"view":"week"})").find("unknown variant `week`"),
            std::string::npos);
  EXPECT_EQ(run("window_items", fmt::format(R"({{{},"timezone":"UTC"}})", window(2, 1))),
            "err\t{\"message\":\"неверные данные: начало окна позже конца\"}");
  EXPECT_EQ(run("window_items", fmt::format(R"({{{},"timezone":"Nowhere/City"}})", window(1, 2))),
            "err\t{\"message\":\"неверные данные: неизвестный часовой пояс: Nowhere/City\"}");

  auto overdue = ok("overdue_deadlines", fmt::format(R"({{"beforeMs":{},"timezone":"Europe/Berlin"}})", kMonday0900 + kDay));
  // Only the deadline is listed, not the timed series that began earlier, and the calendar flag
  // does not keep a task out of this answer.
  ASSERT_EQ(overdue.as_array().size(), 1u);
  EXPECT_EQ(overdue.as_array()[0].find("taskId")->as_string(), hidden.find("id")->as_string());
}

}  // namespace
}  // namespace quembly_lib::commands
