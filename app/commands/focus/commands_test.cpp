// The focus commands and the focus CSV export through the headless tool's code path:
// one "name<TAB>json" line in, one "ok|err<TAB>json" line out, and the tool itself for
// saving with and without --save-path.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/answer_testing.hpp"
#include "frame/line_testing.hpp"
#include "frame/save_dialog.hpp"
#include "frame/tool_testing.hpp"
#include "json/writer.hpp"
#include "schema/typescript.hpp"
#include "storage/events.hpp"
#include "storage/storage_testing.hpp"
#include "time/zones.hpp"

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;
using vindrel_core::testing::read_bytes;

// Gives Unix milliseconds for a UTC date and time: whole days times 86,400 seconds, plus the time
// of day in seconds, times 1000. For example, 1970-01-02 00:01 is (86,400 + 60) * 1000 =
// 86,460,000.
std::int64_t utc_ms(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  return (vindrel_core::zones::days_from_civil({year, month, day}) * 86'400 + (hour * 60 + minute) * 60 + second) *
         1000;
}

// Moscow keeps UTC+3 all year. The period is 2024-03-01 local, bounded by its two
// midnights.
const std::int64_t kFrom = utc_ms(2024, 2, 29, 21, 0);
// Exactly 24 hours after kFrom. 2024 is a leap year, so the evening before 1 March is 29 February:
// 21:00 UTC on that day is 00:00 on 1 March in Moscow, and 21:00 UTC on 1 March is the next
// midnight there.
const std::int64_t kTo = utc_ms(2024, 3, 1, 21, 0);

using quembly_lib::testing::invalid;
// Builds the line for arguments that could not be read. The key is spelled as the page sends it,
// such as targetMs, and the command as the table has it. The reason is pasted in unchanged, so
// quotes inside it must already carry their backslashes.
std::string bad_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("err\t\"invalid args `{}` for command `{}`: {}\"", key, command, reason);
}

// Runs commands as text lines against a core of its own, with save dialogs that answer with one
// fixed path instead of asking anybody. Each test gets a new fixture, so rows, undo steps and
// files do not pass from one test to another.
class FocusCommands : public ::testing::Test,
                      protected vindrel_core::testing::CoreFixture,
                      protected quembly_lib::testing::CommandLines {
 protected:
  FocusCommands() : dialogs_(std::optional<std::string>(saved_.string())) {
    // The state receives bare pointers to the core and the dialogs; both belong to this fixture,
    // which keeps them alive for the whole test.
    state_.core.set(core.get());
    state_.dialogs.set(&dialogs_);
  }

  // Gives an empty text when the answer has no id, as with a null result; the comparison that uses
  // it then fails.
  std::string id_of(const json::Value& v) { return v.find("id") ? v.find("id")->as_string() : std::string(); }
  // The title is pasted into the JSON as it stands, so it must not contain quotes or backslashes.
  std::string create_task(std::string_view title) {
    return id_of(ok("task_create", fmt::format(R"({{"task":{{"title":"{}","color":"sky"}}}})", title)));
  }
  // The args of "focus_session_add"; `task` and `note` are JSON values.
  std::string add(std::string_view kind, std::int64_t started_at, std::int64_t ended_at, std::string_view task,
                  std::string_view note) {
    return id_of(ok("focus_session_add",
                    fmt::format(R"({{"kind":"{}","startedAt":{},"endedAt":{},"taskId":{},"note":{}}})", kind,
                                started_at, ended_at, task, note)));
  }
  // Reads the stored row directly, so an answer is compared with the database and not just with
  // another answer.
  std::int64_t column(std::string_view name, std::string_view id) {
    return number(fmt::format("SELECT {} FROM focus_sessions WHERE id = '{}'", name, id));
  }
  std::string sort_key(std::string_view id) {
    return text(fmt::format("SELECT sort_key FROM focus_sessions WHERE id = '{}'", id));
  }
  // Every row of the session table and the undo labels: what a refused call must leave.
  std::string state() {
    // In SQL, joining text with NULL gives NULL, and group_concat leaves NULL rows out. Each
    // column that can be empty is therefore replaced by '-' first; otherwise a running session,
    // which has no end, would drop out of the comparison. Sorting by the joined text makes the
    // result independent of the order in which rows are stored. The history labels are added so
    // that a stray undo step shows up as well.
    return text("SELECT group_concat(r, char(10)) FROM (SELECT id || kind || started_at || coalesce(ended_at, '-') || "
                "paused_ms || coalesce(paused_at, '-') || coalesce(task_id, '-') || coalesce(note, '-') || "
                "coalesce(target_ms, '-') || sort_key || updated_at || coalesce(deleted_at, '-') AS r "
                "FROM focus_sessions ORDER BY r)") +
           run("history_labels");
  }
  // The extra text is placed right after the time zone, so it has to begin with its own comma.
  std::string window_args(std::string_view extra = "") {
    return fmt::format(R"({{"fromMs":{},"toMs":{},"timezone":"Europe/Moscow"{}}})", kFrom, kTo, extra);
  }

  // The sessions of 2024-03-01 in Moscow, oldest first:
  // - 10:00–10:25:59 on a task, 25 minutes 59 seconds, with a note a spreadsheet would run;
  // - a meditation 12:00–12:15;
  // - a session left running since 15:00 (a row without an end);
  // - 23:50 to 00:20 of the next day without a task, its note holding a semicolon,
  //   quotes and a line break; it sticks out of the period by twenty minutes.
  void add_the_day() {
    // The comma in this title is there for the export: it forces quotes when the separator is a
    // comma and needs none when it is a semicolon.
    task_ = create_task("Отчёт, черновик");
    // Lasts 25 minutes 59 seconds, so rounding the minutes up or to the nearest would show 26 in
    // the export instead of 25. The spaces before the equals sign check that the note is trimmed
    // before the export looks at its first character.
    work_ = add("focus", utc_ms(2024, 3, 1, 7, 0), utc_ms(2024, 3, 1, 7, 25, 59), fmt::format("\"{}\"", task_),
                R"("  =итог ")");
    meditation_ = add("meditation", utc_ms(2024, 3, 1, 9, 0), utc_ms(2024, 3, 1, 9, 15), "null", "null");
    // Written straight into the table, because focus_session_add requires an end and focus_start
    // takes no start time. The columns not named here get their defaults, and no undo step comes
    // from this row.
    exec(fmt::format("INSERT INTO focus_sessions (id, started_at, sort_key, created_at, updated_at) "
                     "VALUES ('running', {}, 'x', 1, 1)",
                     utc_ms(2024, 3, 1, 12, 0)));
    // The backslashes belong to the JSON, so the stored note has real quotes and a real line
    // break. The session is added last, which puts it first in the manual order.
    late_ = add("focus", utc_ms(2024, 3, 1, 20, 50), utc_ms(2024, 3, 1, 21, 20), "null",
                R"("Звонок; \"срочно\"\nпотом")");
  }

  // These three members must stay in this order: saved_ is built from files_, and dialogs_ from
  // saved_, and members are initialised in the order they are declared.
  vindrel_core::testing::TempDir files_;
  const fs::path saved_ = files_.path() / "focus.csv";
  lib::FixedPathSaveDialogs dialogs_;
  std::string task_, work_, meditation_, late_;
};

TEST_F(FocusCommands, TimerRunsPausesAndStopsOneSession) {
  const std::string task = create_task("Отчёт");
  // Creating the task has sent a notice of its own. Clearing the list here lets the count at the
  // end cover the timer alone.
  notices.clear();
  EXPECT_EQ(run("focus_running"), "ok\tnull");

  const std::string started =
      run("focus_start", fmt::format(R"({{"kind":"focus","taskId":"{}","targetMs":null}})", task));
  // The id and the start time are made by the command, so both are read from the single row
  // without an end and put into the expected answer.
  const std::string id = text("SELECT id FROM focus_sessions WHERE ended_at IS NULL");
  const std::int64_t start = column("started_at", id);
  EXPECT_EQ(started, fmt::format("ok\t{{\"id\":\"{}\",\"kind\":\"focus\",\"startedAt\":{},\"endedAt\":null,"
                                 "\"pausedMs\":0,\"pausedAt\":null,\"taskId\":\"{}\",\"taskTitle\":\"Отчёт\","
                                 "\"taskColor\":\"sky\",\"note\":null,\"targetMs\":null,\"durationMs\":null,"
                                 "\"days\":[],\"sortKey\":\"{}\"}}",
                                 id, start, task, sort_key(id)));
  // The whole line is compared, so a running session has to be described the same way by the
  // command that starts it and the one that asks for it.
  EXPECT_EQ(run("focus_running"), started);
  // taskId and targetMs are left out, and the call still gets as far as the check for a running
  // session: at the frame, a missing nullable argument reads as null.
  EXPECT_EQ(run("focus_start", R"({"kind":"focus"})"), invalid("сессия уже идёт"));
  EXPECT_EQ(run("focus_resume"), invalid("сессия не на паузе"));

  const std::string paused = run("focus_pause");
  // While paused, the moment of the pause is stored and pausedMs stays at 0. The length of the
  // pause is added only on resuming.
  EXPECT_NE(paused.find(fmt::format("\"endedAt\":null,\"pausedMs\":0,\"pausedAt\":{},", column("paused_at", id))),
            std::string::npos)
      << paused;
  EXPECT_EQ(run("focus_pause"), invalid("сессия уже на паузе"));
  const std::string resumed = run("focus_resume");
  // The pause is measured by the clock and differs from run to run, so the stored value is
  // expected rather than a fixed one.
  EXPECT_NE(resumed.find(fmt::format("\"pausedMs\":{},\"pausedAt\":null,", column("paused_ms", id))), std::string::npos)
      << resumed;

  const std::string stopped = run("focus_stop");
  const std::int64_t end = column("ended_at", id), pause = column("paused_ms", id);
  EXPECT_NE(stopped.find(fmt::format("\"startedAt\":{},\"endedAt\":{},\"pausedMs\":{},\"pausedAt\":null,", start, end,
                                     pause)),
            std::string::npos)
      << stopped;
  // The duration is the time between start and end less the pauses. The list of days stays empty
  // because stopping a session is not given a time zone; focus_sessions is given one and fills it.
  EXPECT_NE(stopped.find(fmt::format("\"durationMs\":{},\"days\":[],", end - start - pause)), std::string::npos)
      << stopped;
  EXPECT_EQ(run("focus_running"), "ok\tnull");
  EXPECT_EQ(run("focus_stop"), invalid("сейчас ничего не идёт"));

  // A meditation's chosen length loses its fraction; then it is thrown away.
  const std::string meditation = run("focus_start", R"({"kind":"meditation","taskId":null,"targetMs":1500.9})");
  EXPECT_NE(meditation.find(R"("kind":"meditation",)"), std::string::npos) << meditation;
  EXPECT_NE(meditation.find(R"("taskId":null,"taskTitle":null,"taskColor":null,"note":null,"targetMs":1500,)"),
            std::string::npos)
      << meditation;
  EXPECT_EQ(run("focus_discard"), "ok\tnull");
  EXPECT_EQ(run("focus_running"), "ok\tnull");
  // A discarded session keeps its row: it is marked as deleted and never receives an end.
  EXPECT_EQ(number("SELECT count(*) FROM focus_sessions WHERE deleted_at IS NOT NULL AND ended_at IS NULL"), 1);
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Сессия отброшена\",\"redo\":null}");

  // start, pause, resume, stop, start, discard: one notice each, of sessions alone.
  using vindrel_core::events::ChangeKind;
  // The refused calls and the questions about the running session send no notice, so exactly six
  // are expected.
  EXPECT_EQ(notices, std::vector<std::vector<ChangeKind>>(6, {ChangeKind::FocusSessions}));
}

// The two times and the two links treat null differently: null keeps startedAt and endedAt, since
// a finished session must have both, but clears taskId and note. A key that is left out keeps its
// value in either case, and an unknown key is ignored.
TEST_F(FocusCommands, PatchKeysLeftOutKeepAndNullClears) {
  const std::string task = create_task("Отчёт");
  const std::int64_t start = utc_ms(2024, 3, 1, 7, 0), end = utc_ms(2024, 3, 1, 8, 0);
  // The start is sent with .9 after it and comes back whole: the frame takes instants as
  // floating-point numbers and the fraction is dropped. The spaces around the note are trimmed.
  const std::string added = run("focus_session_add", fmt::format(R"({{"kind":"focus","startedAt":{}.9,"endedAt":{},)"
                                                                 R"("taskId":"{}","note":"  план  "}})",
                                                                 start, end, task));
  const std::string id = text("SELECT id FROM focus_sessions");
  EXPECT_EQ(added, fmt::format("ok\t{{\"id\":\"{}\",\"kind\":\"focus\",\"startedAt\":{},\"endedAt\":{},"
                               "\"pausedMs\":0,\"pausedAt\":null,\"taskId\":\"{}\",\"taskTitle\":\"Отчёт\","
                               "\"taskColor\":\"sky\",\"note\":\"план\",\"targetMs\":null,\"durationMs\":3600000,"
                               "\"days\":[],\"sortKey\":\"{}\"}}",
                               id, start, end, task, sort_key(id)));

  // Only a part of the answer is compared, the part that the patch should have changed or kept.
  struct Case {
    std::string patch;
    std::string expect;  // a part of the answer after the patch
  };
  // The rows run in order on one session, so each starts from what the rows before it left. After
  // the note is set to "итог", clearing the task must still show that note. The last row gives the
  // patch as an array in field order, startedAt, endedAt, taskId, note: its first null keeps the
  // start, 60,000 moves the end one minute later, and the last two nulls clear the task and the
  // note.
  const Case cases[] = {
      {R"({})", fmt::format(R"("startedAt":{},"endedAt":{},)", start, end)},
      {R"({})", fmt::format(R"("taskId":"{}","taskTitle":"Отчёт","taskColor":"sky","note":"план",)", task)},
      {R"({"startedAt":null,"endedAt":null,"unknownKey":1})",
       fmt::format(R"("startedAt":{},"endedAt":{},)", start, end)},
      {R"({"note":null})", fmt::format(R"("taskId":"{}","taskTitle":"Отчёт","taskColor":"sky","note":null,)", task)},
      {R"({"note":"  итог "})", R"("note":"итог",)"},
      {R"({"taskId":null})", R"("taskId":null,"taskTitle":null,"taskColor":null,"note":"итог",)"},
      {fmt::format(R"({{"taskId":"{}"}})", task), fmt::format(R"("taskId":"{}","taskTitle":"Отчёт",)", task)},
      {fmt::format(R"({{"startedAt":{}}})", start + 600'000),
       fmt::format(R"("startedAt":{},"endedAt":{},)", start + 600'000, end)},
      {fmt::format(R"([null,{},null,null])", end + 60'000),
       fmt::format(R"("endedAt":{},"pausedMs":0,"pausedAt":null,"taskId":null,"taskTitle":null,"taskColor":null,)"
                   R"("note":null,)",
                   end + 60'000)},
  };
  for (const auto& c : cases) {
    // The patch is inserted as JSON without quotes, which lets the same format carry both the
    // objects and the array.
    const std::string line = run("focus_session_update", fmt::format(R"({{"id":"{}","patch":{}}})", id, c.patch));
    EXPECT_NE(line.find(c.expect), std::string::npos) << c.patch << " -> " << line;
  }
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Правка сессии\",\"redo\":null}");
}

TEST_F(FocusCommands, OrderAndDeletionOfSessions) {
  add_the_day();
  // Reads the manual order from the sort keys, with the id deciding between equal ones. The
  // running session is left out because its key was written by hand.
  auto order = [&] {
    return text("SELECT group_concat(id, ' ') FROM (SELECT id FROM focus_sessions WHERE deleted_at IS NULL AND "
                "id <> 'running' ORDER BY sort_key, id)");
  };
  // A new session comes first.
  EXPECT_EQ(order(), fmt::format("{} {} {}", late_, meditation_, work_));
  // Moving the late session to the end turns late, meditation, work into meditation, work, late;
  // the other two keep their order.
  EXPECT_EQ(run("focus_session_move", fmt::format(R"({{"id":"{}","position":{{"kind":"last"}}}})", late_)), "ok\tnull");
  EXPECT_EQ(order(), fmt::format("{} {} {}", meditation_, work_, late_));
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Перенос сессии\",\"redo\":null}");

  EXPECT_EQ(run("focus_session_delete", fmt::format(R"({{"id":"{}"}})", work_)), "ok\tnull");
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Удаление сессии\",\"redo\":null}");
  // The bulk delete of Core storage takes sessions too, as one step.
  EXPECT_EQ(run("focus_sessions_delete", fmt::format(R"({{"ids":["{}","{}","{}"]}})", meditation_, late_, late_)),
            "ok\tnull");
  // The late session was named twice in that call. The repeat is accepted, and the deletion is
  // still a single undo step.
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Удаление сессий\",\"redo\":null}");
  // Lists the ids as the page sees them, newest start first, which has nothing to do with the
  // manual order above.
  auto listed = [&] {
    std::vector<std::string> ids;
    const json::Value sessions = ok("focus_sessions", window_args());
    for (const auto& s : sessions.as_array()) ids.push_back(id_of(s));
    return ids;
  };
  // The running session was not among the deleted ids, and it is listed although it has no end.
  EXPECT_EQ(listed(), std::vector<std::string>{"running"});
  // One undo brings back both sessions of the bulk delete but not the first one, which an earlier
  // step had deleted. The listing then goes by start, 23:50, 15:00, 12:00, while the manual order
  // is again as it was before the deletion.
  EXPECT_EQ(run("undo"), "ok\t\"Удаление сессий\"");
  EXPECT_EQ(listed(), (std::vector<std::string>{late_, "running", meditation_}));
  EXPECT_EQ(order(), fmt::format("{} {}", meditation_, late_));
}

TEST_F(FocusCommands, QueriesOfAPeriod) {
  add_the_day();
  // Starting at 23:50, the late session has 10 minutes (600,000 ms) on 1 March and 20 minutes
  // (1,200,000 ms) on 2 March. Its durationMs is the sum of the two, even though the period ends
  // at midnight.
  const std::string sessions = run("focus_sessions", window_args());
  // Newest start first; the late session is listed whole with its parts on both days.
  EXPECT_TRUE(sessions.starts_with(fmt::format(
      "ok\t[{{\"id\":\"{}\",\"kind\":\"focus\",\"startedAt\":{},\"endedAt\":{},\"pausedMs\":0,\"pausedAt\":null,"
      "\"taskId\":null,\"taskTitle\":null,\"taskColor\":null,\"note\":\"Звонок; \\\"срочно\\\"\\nпотом\","
      "\"targetMs\":null,\"durationMs\":1800000,\"days\":[{{\"day\":\"2024-03-01\",\"ms\":600000}},"
      "{{\"day\":\"2024-03-02\",\"ms\":1200000}}],\"sortKey\":\"{}\"}},{{\"id\":\"running\",",
      late_, utc_ms(2024, 3, 1, 20, 50), utc_ms(2024, 3, 1, 21, 20), sort_key(late_))))
      << sessions;
  // The running session has no duration and no parts by day, so it adds nothing to the totals
  // below.
  EXPECT_NE(sessions.find("\"durationMs\":null,\"days\":[],\"sortKey\":\"x\"},"), std::string::npos) << sessions;

  // 1 March adds up to 1,559,000 for the task, 900,000 for the meditation and the 600,000 before
  // midnight: 3,059,000. A day without sessions is still listed, with zero.
  EXPECT_EQ(run("focus_day_totals", R"({"fromDay":"2024-02-29","toDay":"2024-03-02","timezone":"Europe/Moscow"})"),
            "ok\t[{\"day\":\"2024-02-29\",\"ms\":0},{\"day\":\"2024-03-01\",\"ms\":3059000},"
            "{\"day\":\"2024-03-02\",\"ms\":1200000}]");
  // Only the time inside the period counts here, so the late session gives 600,000 and not
  // 1,800,000. The largest total comes first. Without a task, a session appears under its note,
  // and the meditation under a fixed title.
  EXPECT_EQ(run("focus_task_totals", window_args()),
            fmt::format("ok\t[{{\"taskId\":\"{}\",\"title\":\"Отчёт, черновик\",\"color\":\"sky\",\"kind\":\"focus\","
                        "\"ms\":1559000}},{{\"taskId\":null,\"title\":\"Медитация\",\"color\":null,"
                        "\"kind\":\"meditation\",\"ms\":900000}},{{\"taskId\":null,"
                        "\"title\":\"Звонок; \\\"срочно\\\"\\nпотом\",\"color\":null,\"kind\":\"focus\","
                        "\"ms\":600000}}]",
                        task_));
  // This query has no period and covers the task's whole history. An id given twice yields one
  // row, and an id without sessions yields none.
  EXPECT_EQ(run("focus_task_times", fmt::format(R"({{"taskIds":["{}","{}","other"]}})", task_, task_)),
            fmt::format("ok\t[{{\"taskId\":\"{}\",\"totalMs\":1559000,\"firstStartAt\":{},\"lastEndAt\":{},"
                        "\"running\":false}}]",
                        task_, utc_ms(2024, 3, 1, 7, 0), utc_ms(2024, 3, 1, 7, 25, 59)));
  EXPECT_EQ(run("focus_task_times", R"({"taskIds":[]})"), "ok\t[]");
  // The total is cut to the period, but the longest session is measured whole: 1,800,000. The
  // count of 3 leaves out the running session, and the 2 days include 2 March, which only the end
  // of the late session reaches.
  EXPECT_EQ(run("focus_summary", window_args()),
            "ok\t{\"totalMs\":3059000,\"sessions\":3,\"longestMs\":1800000,\"meditationMs\":900000,"
            "\"meditationCount\":1,\"days\":2}");
}

TEST_F(FocusCommands, RefusedCallsLeaveTheDatabaseAsItWas) {
  const std::string task = create_task("Отчёт");
  const std::string id = add("focus", utc_ms(2024, 3, 1, 7, 0), utc_ms(2024, 3, 1, 8, 0), "null", "null");
  // Taken once, before the first refused call. No row may change it, so one snapshot serves the
  // whole table.
  const std::string before = state();
  // The arguments that the export rows share; a row adds its own bounds in front.
  const std::string csv = R"("timezone":"Europe/Moscow","separator":"comma","suggestedName":"x.csv")";
  // Built here because the list is too long to write out. It shows that 5001 ids are refused, not
  // where the limit lies.
  const std::vector<std::string> too_many(5001, "\"t\"");
  // A row holds a command, its arguments and the complete answer. bad_args rows fail while the
  // arguments are being read, and invalid rows are refused by the command itself, after the
  // arguments were accepted.
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Several numbers sit just past a limit: 86,400,001 ms is one more than 24 hours,
  // 9223372036854775808 is one more than the largest i64, and the end at 07:01 on 2 March makes a
  // session of 24 hours and one minute. Times in a patch are whole numbers, so 1.5 and even
  // 60000.0 are refused there, although the same times as direct arguments may have a fraction.
  const Case cases[] = {
      {"focus_start", R"({"kind":"Focus"})",
       bad_args("kind", "focus_start", "unknown variant `Focus`, expected `focus` or `meditation`")},
      {"focus_start", R"({"kind":"pause"})",
       bad_args("kind", "focus_start", "unknown variant `pause`, expected `focus` or `meditation`")},
      {"focus_start", R"({"taskId":null})",
       bad_args("kind", "focus_start", "command focus_start missing required key kind")},
      {"focus_start", R"({"kind":"focus","targetMs":"5"})",
       bad_args("targetMs", "focus_start", R"(invalid type: string \"5\", expected f64)")},
      {"focus_start", R"({"kind":"meditation","taskId":"nope"})", invalid("у медитации задачи нет")},
      {"focus_start", R"({"kind":"focus","targetMs":0})", invalid("длительность задаётся только у медитации")},
      {"focus_start", R"({"kind":"meditation","targetMs":86400001})",
       invalid("длительность медитации вне разумных границ")},
      {"focus_start", R"({"kind":"focus","taskId":"nope"})", invalid("задачи nope нет")},
      {"focus_pause", "{}", invalid("сейчас ничего не идёт")},
      {"focus_resume", "{}", invalid("сейчас ничего не идёт")},
      {"focus_stop", "{}", invalid("сейчас ничего не идёт")},
      {"focus_discard", "{}", invalid("сейчас ничего не идёт")},
      {"focus_session_add",
       fmt::format(R"({{"kind":"focus","startedAt":{},"endedAt":{},"taskId":null,"note":null}})", 2000, 1999),
       invalid("конец сессии раньше её начала")},
      {"focus_session_add", R"({"kind":"meditation","startedAt":1000,"endedAt":2000,"taskId":"nope","note":null})",
       invalid("у медитации задачи нет")},
      {"focus_session_add", R"({"kind":"focus","startedAt":1000,"taskId":null,"note":null})",
       bad_args("endedAt", "focus_session_add", "command focus_session_add missing required key endedAt")},
      {"focus_session_add", R"({"kind":"focus","startedAt":"1000","endedAt":2000})",
       bad_args("startedAt", "focus_session_add", R"(invalid type: string \"1000\", expected f64)")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"startedAt":1.5}}}})", id),
       bad_args("patch", "focus_session_update", "invalid type: floating point `1.5`, expected i64")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"endedAt":60000.0}}}})", id),
       bad_args("patch", "focus_session_update", "invalid type: floating point `60000.0`, expected i64")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"endedAt":9223372036854775808}}}})", id),
       bad_args("patch", "focus_session_update", "invalid value: integer `9223372036854775808`, expected i64")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"taskId":5}}}})", id),
       bad_args("patch", "focus_session_update", "invalid type: integer `5`, expected a string")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":1}})", id),
       bad_args("patch", "focus_session_update", "invalid type: integer `1`, expected struct FocusPatch")},
      {"focus_session_update", fmt::format(R"({{"id":"{}"}})", id),
       bad_args("patch", "focus_session_update", "command focus_session_update missing required key patch")},
      {"focus_session_update", R"({"id":"nope","patch":{}})", invalid("сессии nope нет")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"taskId":"nope"}}}})", id),
       invalid("задачи nope нет")},
      {"focus_session_update", fmt::format(R"({{"id":"{}","patch":{{"endedAt":{}}}}})", id, utc_ms(2024, 3, 2, 7, 1)),
       invalid("сессия длиннее суток")},
      {"focus_session_move", fmt::format(R"({{"id":"{}","position":{{"kind":"before","id":"{}"}}}})", id, id),
       invalid(fmt::format("соседа {} нет в списке", id))},
      {"focus_session_delete", R"({"id":"nope"})", invalid("сессии nope нет")},
      {"focus_sessions_delete", fmt::format(R"({{"ids":["{}","missing"]}})", id), invalid("сессии missing нет")},
      {"focus_sessions", R"({"fromMs":2,"toMs":1,"timezone":"Europe/Moscow"})", invalid("начало окна позже конца")},
      {"focus_sessions", R"({"fromMs":1,"toMs":2,"timezone":"Mars/Base"})",
       invalid("неизвестный часовой пояс: Mars/Base")},
      {"focus_sessions", R"({"fromMs":1,"timezone":"Europe/Moscow"})",
       bad_args("toMs", "focus_sessions", "command focus_sessions missing required key toMs")},
      {"focus_day_totals", R"({"fromDay":"31.12.2025","toDay":"2025-12-31","timezone":"Europe/Moscow"})",
       invalid("день должен быть в виде ГГГГ-ММ-ДД, а не 31.12.2025")},
      {"focus_day_totals", R"({"fromDay":"2025-12-31","toDay":"2025-12-30","timezone":"Europe/Moscow"})",
       invalid("начало периода позже конца")},
      {"focus_task_totals", R"({"fromMs":2,"toMs":1,"timezone":"Europe/Moscow"})", invalid("начало окна позже конца")},
      {"focus_summary", R"({"fromMs":1,"toMs":2,"timezone":"moscow"})", invalid("неизвестный часовой пояс: moscow")},
      {"focus_task_times", fmt::format(R"({{"taskIds":[{}]}})", fmt::join(too_many, ",")),
       invalid("слишком много задач в одном запросе")},
      {"focus_task_times", R"({"taskIds":"t"})",
       bad_args("taskIds", "focus_task_times", R"(invalid type: string \"t\", expected a sequence)")},
      {"focus_csv_save", fmt::format(R"({{"fromMs":2,"toMs":1,{}}})", csv), invalid("начало окна позже конца")},
      {"focus_csv_save",
       R"({"fromMs":1,"toMs":2,"timezone":"Nowhere","separator":"comma","suggestedName":"x.csv"})",
       invalid("неизвестный часовой пояс: Nowhere")},
      {"focus_csv_save",
       R"({"fromMs":1,"toMs":2,"timezone":"Europe/Moscow","separator":"tab","suggestedName":"x.csv"})",
       bad_args("separator", "focus_csv_save", "unknown variant `tab`, expected `comma` or `semicolon`")},
      {"focus_csv_save", R"({"fromMs":1,"toMs":2,"timezone":"Europe/Moscow","separator":"comma"})",
       bad_args("suggestedName", "focus_csv_save", "command focus_csv_save missing required key suggestedName")},
  };
  // Some answers also show which check comes first. A meditation with an unknown task is refused
  // for having a task at all, before the task is looked up. A session placed before itself finds
  // no such neighbour. A bulk delete with one known and one missing id deletes neither.
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args), c.answer) << c.command << " " << c.args;
    // Compared after each call and not once at the end, so a call that wrote something is reported
    // next to its own arguments.
    EXPECT_EQ(state(), before) << c.command << " " << c.args;
  }
  // The refused exports fail before anything is saved, so the fixed path was never written to.
  EXPECT_FALSE(fs::exists(saved_));
}

TEST_F(FocusCommands, CsvSaveWritesTheChosenFile) {
  add_the_day();
  // The stream is a temporary, closed at the end of this statement, so the old text is on disk
  // before the export runs.
  std::ofstream(saved_) << "an older, longer file that the export replaces whole, and then some more";
  const std::string steps = run("history_labels");
  auto save = [&](std::string_view separator) {
    // An empty suggested name is accepted; with these dialogs the path is fixed anyway.
    return run("focus_csv_save", window_args(fmt::format(R"(,"separator":"{}","suggestedName":"")", separator)));
  };
  std::string written;
  // The path is written as a JSON string in the way the answer should carry it, so any characters
  // that need escaping match.
  json::write_string(written, saved_.string());
  // The late session is written whole although the period ends at the midnight inside
  // it; the running one is left out.
  EXPECT_EQ(save("semicolon"), "ok\t" + written);
  // Times are in the zone asked for, and minutes are whole minutes rounded down. The note that
  // begins with an equals sign gets an apostrophe in front, which keeps a spreadsheet from running
  // it as a formula. The last note is quoted, with its own quotes doubled. The file opens with the
  // UTF-8 byte order mark, and its rows go from the oldest session to the newest, the reverse of
  // focus_sessions.
  EXPECT_EQ(read_bytes(saved_),
            "\xEF\xBB\xBF"
            "начало;конец;минут;задача;пометка;вид\n"
            "2024-03-01 10:00;2024-03-01 10:25;25;Отчёт, черновик;'=итог;фокус\n"
            "2024-03-01 12:00;2024-03-01 12:15;15;;;медитация\n"
            "2024-03-01 23:50;2024-03-02 00:20;30;;\"Звонок; \"\"срочно\"\"\nпотом\";фокус\n");
  EXPECT_EQ(save("comma"), "ok\t" + written);
  // With a comma as separator the task's title needs quotes, which it did not need above. The last
  // note keeps its quotes for the sake of the quotes and the line break inside it.
  EXPECT_EQ(read_bytes(saved_),
            "\xEF\xBB\xBF"
            "начало,конец,минут,задача,пометка,вид\n"
            "2024-03-01 10:00,2024-03-01 10:25,25,\"Отчёт, черновик\",'=итог,фокус\n"
            "2024-03-01 12:00,2024-03-01 12:15,15,,,медитация\n"
            "2024-03-01 23:50,2024-03-02 00:20,30,,\"Звонок; \"\"срочно\"\"\nпотом\",фокус\n");
  EXPECT_EQ(run("history_labels"), steps);  // an export writes nothing to the database

  // A period without finished sessions: the header alone.
  EXPECT_EQ(run("focus_csv_save", fmt::format(R"({{"fromMs":{},"toMs":{},"timezone":"UTC","separator":"comma",)"
                                              R"("suggestedName":"x.csv"}})",
                                              kTo + 3'600'000, kTo + 7'200'000)),
            "ok\t" + written);
  // The period lies one to two hours after kTo, and the late session ended 20 minutes after it.
  // This text is much shorter than the file it replaces, so leftover bytes would show here.
  EXPECT_EQ(read_bytes(saved_), "\xEF\xBB\xBF" "начало,конец,минут,задача,пометка,вид\n");

  // Dialogs without a path behave like a user who cancels.
  lib::FixedPathSaveDialogs cancelled(std::nullopt);
  state_.dialogs.set(&cancelled);
  // The earlier export is removed first; otherwise the file would exist whether or not the
  // cancelled call wrote it.
  fs::remove(saved_);
  EXPECT_EQ(save("comma"), "ok\tnull");
  EXPECT_FALSE(fs::exists(saved_));
}

using quembly_lib::testing::run_tool;
using quembly_lib::testing::ToolRun;

TEST(FocusCsvThroughTheTool, SavePathChoosesTheFileAndItsAbsenceCancels) {
  vindrel_core::testing::TempDir dir;
  // Both runs use this directory, so the second one finds the session that the first one stored.
  const fs::path data = dir.path() / "data";
  const fs::path target = dir.path() / "фокус.csv";
  // Two commands, one to a line, with a tab between name and arguments. The session runs from
  // 06:05:30 to 06:50:29 UTC, 44 minutes 59 seconds, so the file must say 44 although the printed
  // times, 09:05 and 09:50, are 45 minutes apart.
  const std::string input = fmt::format(
      "focus_session_add\t{{\"kind\":\"focus\",\"startedAt\":{},\"endedAt\":{},\"taskId\":null,"
      "\"note\":\"Созвон, итоги\"}}\n"
      "focus_csv_save\t{{\"fromMs\":{},\"toMs\":{},\"timezone\":\"Europe/Moscow\",\"separator\":\"comma\","
      "\"suggestedName\":\"фокус.csv\"}}\n",
      utc_ms(2024, 3, 1, 6, 5, 30), utc_ms(2024, 3, 1, 6, 50, 29), kFrom, kTo);
  // The paths stand in single quotes because they go into a command line. The tool's error output
  // goes to a file, which is shown if the exit code is wrong.
  ToolRun saving = run_tool("--data-dir '" + data.string() + "' --save-path '" + target.string() + "'", input,
                            dir.path() / "err");
  EXPECT_EQ(saving.exit_code, 0) << read_bytes(dir.path() / "err");
  std::string path_json;
  json::write_string(path_json, target.string());
  // Only the end is compared, since the first line carries a generated id. The line feed at the
  // front makes sure the path is a line of its own.
  EXPECT_TRUE(saving.out.ends_with("\nok\t" + path_json + "\n")) << saving.out;
  EXPECT_EQ(read_bytes(target),
            "\xEF\xBB\xBF"
            "начало,конец,минут,задача,пометка,вид\n"
            "2024-03-01 09:05,2024-03-01 09:50,44,,\"Созвон, итоги\",фокус\n");

  fs::remove(target);
  // The same input without --save-path: the session is added again, the export counts as
  // cancelled, and that is a normal answer with exit code 0, not an error.
  ToolRun cancelled = run_tool("--data-dir '" + data.string() + "'", input, dir.path() / "err");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_TRUE(cancelled.out.ends_with("\nok\tnull\n")) << cancelled.out;
  EXPECT_FALSE(fs::exists(target));
}

TEST(FocusCatalogue, EntriesSitWhereTheirNumbersSayWithTheirSignatures) {
  // 51–65 right after the habit commands, then the two CSV exports, habits first.
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const std::vector<std::string_view> block = {
      "focus_running",        "focus_start",        "focus_pause",          "focus_resume",
      "focus_stop",           "focus_discard",      "focus_session_add",    "focus_session_update",
      "focus_session_move",   "focus_session_delete", "focus_sessions",     "focus_day_totals",
      "focus_task_totals",    "focus_task_times",   "focus_summary",        "habits_csv_save",
      "focus_csv_save"};
  // The index just after the last habit command, counted from 0, so number 51 in the catalogue is
  // index 50 here. If habit_entry_count is missing, the search gives the end of the list, and the
  // size check below stops the test.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "habit_entry_count") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  // Comparing by offset from the habit commands reports the first name out of place, with its
  // position in the block.
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;
  // The account entries follow the exports.
  EXPECT_EQ(names[first + block.size()], "account_status");
  for (auto name : block) {
    const CommandSpec* spec = find_command(name);
    ASSERT_TRUE(spec) << name;
    EXPECT_EQ(spec->kind, Kind::InCall) << name;
    EXPECT_EQ(spec->available, nullptr) << name;
    // Both sides are true or false, so the check works in two directions: these four names must
    // have documentation, and the other thirteen must have none.
    EXPECT_EQ(!spec->doc.empty(), name == "focus_session_move" || name == "focus_task_times" ||
                                      name == "habits_csv_save" || name == "focus_csv_save")
        << name;
  }

  // What the pages' client gets: camelCase arguments, nullables where the pages may
  // send null, millisecond numbers, and a patch whose task and note can be cleared.
  const std::string client = schema::render_typescript(lib::build_interface_schema());
  // Whole signatures are searched for, so a changed name, type, order or default fails. Only
  // targetMs has a default, and a command that returns nothing shows as null, matching the "ok"
  // lines with null above. In FocusPatch each key is both optional and nullable, which gives the
  // page three choices: leave it out, send null or send a value.
  for (std::string_view expected : {
           "  focusRunning(): Promise<CommandResult<FocusSession | null>> {\n",
           "  focusStart(kind: FocusKind, taskId: string | null, targetMs: number | null = null): "
           "Promise<CommandResult<FocusSession>> {\n",
           "  focusDiscard(): Promise<CommandResult<null>> {\n",
           "  focusSessionAdd(kind: FocusKind, startedAt: number, endedAt: number, taskId: string | null, "
           "note: string | null): Promise<CommandResult<FocusSession>> {\n",
           "  focusSessionUpdate(id: string, patch: FocusPatch): Promise<CommandResult<FocusSession>> {\n",
           "  focusDayTotals(fromDay: string, toDay: string, timezone: string): "
           "Promise<CommandResult<FocusDayPart[]>> {\n",
           "  focusTaskTimes(taskIds: string[]): Promise<CommandResult<FocusTaskTime[]>> {\n",
           "  focusSummary(fromMs: number, toMs: number, timezone: string): Promise<CommandResult<FocusSummary>> {\n",
           "  focusCsvSave(fromMs: number, toMs: number, timezone: string, separator: CsvSeparator, "
           "suggestedName: string): Promise<CommandResult<string | null>> {\n",
           "    return envelope<string | null>(invoke(\"focus_csv_save\", { fromMs, toMs, timezone, separator, "
           "suggestedName }));\n",
           "export type FocusPatch = {\n  startedAt?: number | null;\n  endedAt?: number | null;\n"
           "  taskId?: string | null;\n  note?: string | null;\n};\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
