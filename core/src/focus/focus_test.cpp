/*
 * Tests the reading half of the focus module on a real SQLite table: which row counts as running,
 * how a stored row becomes a FocusSession, which stored values make a read fail, and in what order
 * sessions are listed. Tests with stored data first write raw rows through the fixture, then pass
 * a connection or the core itself to the function under test. The fixture's insert and get lock
 * the core themselves, so the tests finish with them before taking a lock of their own.
 */
#include "focus/focus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "focus/focus_testing.hpp"
#include "storage/db.hpp"

namespace vindrel_core::focus {
namespace {

using testing::exec_or_fail;
using testing::outcome;
using testing::SessionRow;

class FocusRecords : public ::testing::Test, protected testing::FocusFixture {};

TEST_F(FocusRecords, RunningSessionIdIsTheLiveOpenRowThatStartedLast) {
  struct Case {
    const char* name;
    std::vector<SessionRow> rows;
    std::optional<std::string> running;
  };
  const Case cases[] = {
      {"empty table", {}, std::nullopt},
      {"one running", {{.id = "a", .started_at = 100}}, "a"},
      {"a paused session still runs", {{.id = "a", .started_at = 100, .paused_at = 150}}, "a"},
      {"only finished", {{.id = "a", .started_at = 100, .ended_at = 200}}, std::nullopt},
      {"only deleted", {{.id = "a", .started_at = 100, .deleted_at = 300}}, std::nullopt},
      // Two open rows brought together by a sync: the later start wins, whatever the
      // order of insertion or of the ids.
      {"newest of two running", {{.id = "z-late", .started_at = 500}, {.id = "a-early", .started_at = 100}}, "z-late"},
      {"newest of two running, inserted the other way",
       {{.id = "a-early", .started_at = 100}, {.id = "z-late", .started_at = 500}},
       "z-late"},
      // Later rows that ended or were deleted do not hide the older running one.
      {"ended and deleted rows ignored",
       {{.id = "running", .started_at = 100},
        {.id = "finished", .started_at = 400, .ended_at = 450},
        {.id = "discarded", .started_at = 900, .deleted_at = 950}},
       "running"},
  };
  // Without reset() the rows of earlier cases would still compete: "only finished" would find the
  // open row "a" left by the case before it. The lock taken below ends with each pass, before the
  // next reset and insert.
  for (const auto& c : cases) {
    reset();
    for (const auto& row : c.rows) insert(row);
    auto locked = core->lock();
    auto id = running_session_id(locked.conn());
    ASSERT_TRUE(id) << c.name << ": " << id.error().message();
    // Two levels are compared here: the call succeeded, and its value may still be nullopt. No
    // running session is an answer, not an error.
    EXPECT_EQ(*id, c.running) << c.name;
  }
}

TEST_F(FocusRecords, DatabaseFailureIsDb) {
  // With the table gone the query itself fails, which must surface as a Db error and not look like
  // "nothing is running".
  exec("DROP TABLE focus_sessions");
  auto locked = core->lock();
  auto id = running_session_id(locked.conn());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), CoreError::Kind::Db);
}

TEST_F(FocusRecords, GetSessionCarriesTheTaskButNoDays) {
  add_task("t1", "Отчёт", "rose");
  // Duration is the span less the pause: 61'000 - 1'000 - 10'000 = 50'000.
  insert({.id = "done", .started_at = 1'000, .ended_at = 61'000, .paused_ms = 10'000, .task_id = "t1", .note = "n"});
  insert({.id = "paused", .started_at = 2'000, .paused_ms = 5, .paused_at = 3'000});
  // The pause fills the whole span, 100 of 100 ms, so the duration comes to exactly 0 and is still
  // present, unlike that of an open session.
  insert({.id = "over-paused", .started_at = 0, .ended_at = 100, .paused_ms = 100});
  insert({.id = "calm", .started_at = 0, .ended_at = 10, .kind = "meditation", .target_ms = 600'000});
  insert({.id = "gone", .started_at = 0, .ended_at = 10, .deleted_at = 20});
  delete_task("t1");  // the session still shows its task's title and colour

  FocusSession done = get("done");
  EXPECT_EQ(done.kind, FocusKind::Focus);
  EXPECT_EQ(done.task_id, "t1");
  EXPECT_EQ(done.task_title, "Отчёт");
  EXPECT_EQ(done.task_color, "rose");
  EXPECT_EQ(done.note, "n");
  EXPECT_EQ(done.duration_ms, 50'000);
  // Day parts need a time zone, and get_session is given none.
  EXPECT_TRUE(done.days.empty());
  EXPECT_EQ(done.sort_key, "V");

  FocusSession paused = get("paused");
  EXPECT_EQ(paused.ended_at, std::nullopt);
  EXPECT_EQ(paused.paused_at, 3'000);
  EXPECT_EQ(paused.duration_ms, std::nullopt);
  EXPECT_EQ(paused.task_title, std::nullopt);
  EXPECT_EQ(get("over-paused").duration_ms, 0);
  FocusSession calm = get("calm");
  EXPECT_EQ(calm.kind, FocusKind::Meditation);
  EXPECT_EQ(calm.target_ms, 600'000);

  auto locked = core->lock();
  // A deleted session and an id that never existed give the same message, so a caller cannot tell
  // them apart.
  for (const char* id : {"gone", "missing"}) {
    auto read = get_session(locked.conn(), id);
    ASSERT_FALSE(read) << id;
    EXPECT_EQ(read.error().message(), fmt::format("неверные данные: сессии {} нет", id));
  }
}

TEST_F(FocusRecords, StoredValuesThatCannotBeReadFail) {
  // All cases share this one row: each spoils one column, and the end of the loop body repairs it.
  insert({.id = "s", .started_at = 0, .ended_at = 10});
  struct Case {
    const char* what;
    const char* change;
    std::string error;
  };
  const Case cases[] = {
      {"unknown kind", "UPDATE focus_sessions SET kind = 'nap'", "неверные данные: неизвестный вид сессии: nap"},
      {"start as text", "UPDATE focus_sessions SET started_at = 'noon'",
       "ошибка базы данных: column started_at is not an integer"},
      {"end as a real", "UPDATE focus_sessions SET ended_at = 10.5",
       "ошибка базы данных: column ended_at is not an integer"},
  };
  for (const auto& c : cases) {
    // SQLite skips CHECK constraints while this is on, so the bad values can be stored. Neither
    // 'noon' nor 10.5 converts to an integer without loss, so they keep their text and real
    // storage classes, and the read has to notice that.
    exec("PRAGMA ignore_check_constraints = 1");
    exec(c.change);
    auto locked = core->lock();
    auto read = get_session(locked.conn(), "s");
    ASSERT_FALSE(read) << c.what;
    // Only the beginning is compared, so a database message may carry more detail after the
    // expected text.
    EXPECT_EQ(read.error().message().substr(0, c.error.size()), c.error) << c.what;
    // Restores all three columns, so that the next case fails for its own bad value alone. It runs
    // on the connection already held, since the lock lasts to the end of the pass.
    exec_or_fail(locked.conn(), "UPDATE focus_sessions SET kind = 'focus', started_at = 0, ended_at = 10");
  }
}

TEST_F(FocusRecords, KindTexts) {
  EXPECT_EQ(kind_text(FocusKind::Focus), "focus");
  EXPECT_EQ(kind_text(FocusKind::Meditation), "meditation");
  EXPECT_EQ(parse_kind("meditation"), FocusKind::Meditation);
  // Parsing is case-sensitive: the capital letter alone makes this text unknown.
  EXPECT_EQ(outcome(parse_kind("Focus")), "неверные данные: неизвестный вид сессии: Focus");
}

TEST_F(FocusRecords, TaskMustBeLive) {
  add_task("live", "Живая");
  add_task("old", "Старая");
  // delete_task only sets deleted_at and the row stays, so the check has to look at the mark and
  // not merely at whether the id exists.
  delete_task("old");
  auto locked = core->lock();
  EXPECT_TRUE(check_task_exists(locked.conn(), "live"));
  EXPECT_EQ(outcome(check_task_exists(locked.conn(), "old")), "неверные данные: задачи old нет");
  EXPECT_EQ(outcome(check_task_exists(locked.conn(), "none")), "неверные данные: задачи none нет");
}

TEST_F(FocusRecords, RunningSessionReadsWithoutATransaction) {
  auto none = running_session(*core);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  insert({.id = "old", .started_at = 100, .ended_at = 200});
  insert({.id = "now", .started_at = 300, .paused_at = 350});
  auto running = running_session(*core);
  // The first test is for the call, the second for the optional inside it; both must hold before
  // the double dereference below.
  ASSERT_TRUE(running && *running);
  EXPECT_EQ((*running)->id, "now");
  EXPECT_EQ((*running)->paused_at, 350);
  EXPECT_TRUE((*running)->days.empty());
  // The fixture's insert writes straight to the table and not through write_step, so a step or
  // notice seen here could only come from running_session.
  EXPECT_EQ(steps(), 0u);
  EXPECT_TRUE(notices.empty());
}

TEST_F(FocusRecords, ManualOrderSkipsDeletedAndTheExcepted) {
  insert({.id = "b", .started_at = 0, .ended_at = 1, .sort_key = "m"});
  // Inserted after "b" with the same key, so the expected a, b order cannot come from the order of
  // insertion.
  insert({.id = "a", .started_at = 0, .ended_at = 1, .sort_key = "m"});
  insert({.id = "c", .started_at = 0, .ended_at = 1, .sort_key = "k"});
  insert({.id = "d", .started_at = 0, .ended_at = 1, .deleted_at = 5, .sort_key = "0"});
  auto locked = core->lock();
  auto all = session_sibling_keys(locked.conn(), std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (sort_key::SiblingList{{"c", "k"}, {"a", "m"}, {"b", "m"}}));  // equal keys in id order
  auto without = session_sibling_keys(locked.conn(), std::string("a"));
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, (sort_key::SiblingList{{"c", "k"}, {"b", "m"}}));
  // The key meant for a new session must sort before the smallest live key, "k", which puts new
  // sessions at the front.
  auto key = session_sort_key(locked.conn());
  ASSERT_TRUE(key);
  EXPECT_LT(*key, "k");
}

}  // namespace
}  // namespace vindrel_core::focus
