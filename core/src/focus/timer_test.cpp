/*
 * Drives the timer commands start, pause, resume, stop and discard against a fixture database and
 * checks the returned session together with the stored rows, the undo history and the change
 * notices. The commands read the clock themselves, so expected moments are either bracketed by
 * readings taken before and after the call, or made exact by rows stamped an hour ahead, where
 * clamping decides the result. Refused calls are compared with snapshots taken just before them.
 * Most rows are inserted directly with chosen times, while the state machine script lets each step
 * build on what the earlier ones left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "focus/focus.hpp"
#include "focus/focus_testing.hpp"
#include "storage/db.hpp"

namespace vindrel_core::focus {
namespace {

using events::ChangeKind;
using testing::kMinuteMs;
using testing::outcome;
using testing::SessionRow;

class FocusTimer : public ::testing::Test, protected testing::FocusFixture {
 protected:
  // Checks that a refused call left the table, the history and the listener alone.
  void expect_untouched(const std::string& table_before, std::size_t steps_before, const char* what) {
    // The caller takes both snapshots and clears `notices` before the call, since a notice left
    // from setup would fail the last check. pause and resume call recorder.touch before they
    // refuse, so an unchanged step count also shows that the touch of a refused call is dropped.
    EXPECT_EQ(sessions_table(), table_before) << what;
    EXPECT_EQ(steps(), steps_before) << what;
    EXPECT_TRUE(notices.empty()) << what;
  }
};

// Where another_runs is set, the call would be refused for the running session as well, so getting
// the argument error proves which check comes first. The first case goes further and names a task
// that does not exist.
TEST_F(FocusTimer, StartChecksItsArgumentsFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  add_task("old", "Старая");
  delete_task("old");
  struct Case {
    const char* what;
    bool another_runs;
    FocusKind kind;
    std::optional<std::string> task;
    std::optional<double> target;
    std::string error;
  };
  // The length becomes whole milliseconds before the range check: 0.9 turns into 0 and falls under
  // the minimum of 1, and 86'400'001 is one past the longest length accepted. NaN and infinity
  // have to land outside the range too.
  const Case cases[] = {
      // The argument checks come before the running session and the task are looked at.
      {"meditation with a task", true, FocusKind::Meditation, "missing", 600'000.0, "у медитации задачи нет"},
      {"meditation of 0 ms", true, FocusKind::Meditation, {}, 0.0, "длительность медитации вне разумных границ"},
      {"meditation under a millisecond", true, FocusKind::Meditation, {}, 0.9,
       "длительность медитации вне разумных границ"},
      {"meditation longer than a day", true, FocusKind::Meditation, {}, 86'400'001.0,
       "длительность медитации вне разумных границ"},
      {"negative meditation", true, FocusKind::Meditation, {}, -5.0, "длительность медитации вне разумных границ"},
      {"meditation of NaN ms", true, FocusKind::Meditation, {}, nan, "длительность медитации вне разумных границ"},
      {"meditation of infinite ms", true, FocusKind::Meditation, {}, inf, "длительность медитации вне разумных границ"},
      {"focus with a target of 0", true, FocusKind::Focus, {}, 0.0, "длительность задаётся только у медитации"},
      {"focus with a target", true, FocusKind::Focus, {}, 1'500.0, "длительность задаётся только у медитации"},
      {"while a session runs", true, FocusKind::Focus, {}, {}, "сессия уже идёт"},
      {"meditation while a session runs", true, FocusKind::Meditation, {}, 60'000.0, "сессия уже идёт"},
      {"deleted task", false, FocusKind::Focus, "old", {}, "задачи old нет"},
      {"missing task", false, FocusKind::Focus, "nope", {}, "задачи nope нет"},
  };
  // An ended session must not count as running. If it did, the two task cases at the end, which
  // have no other session, would report a running session instead of the task.
  insert({.id = "done", .started_at = 0, .ended_at = 5});
  for (const auto& c : cases) {
    // Removing the row lets the next case insert the same id again, and leaves nothing running for
    // the task cases.
    exec("DELETE FROM focus_sessions WHERE id = 'runs'");
    // The running session is a paused one, so the refusal also shows that a pause does not make
    // room for a new start.
    if (c.another_runs) insert({.id = "runs", .started_at = 100, .paused_at = 200});
    const std::string before = sessions_table();
    const std::size_t steps_before = steps();
    notices.clear();
    // The refusal arrives behind a common prefix, so the table holds only the part that tells the
    // checks apart.
    EXPECT_EQ(outcome(start(*core, c.kind, c.task, c.target)), "неверные данные: " + c.error) << c.what;
    expect_untouched(before, steps_before, c.what);
  }
}

TEST_F(FocusTimer, StartWritesARunningSessionFirstInOrder) {
  struct Case {
    const char* what;
    FocusKind kind;
    std::optional<std::string> task;
    std::optional<double> target;
    std::optional<std::int64_t> stored_target;
  };
  // Both ends of the allowed length are here, 1 ms and 86'400'000 ms. 1'500.9 is stored as 1'500:
  // cut, not rounded.
  const Case cases[] = {
      {"focus on a task", FocusKind::Focus, "t1", {}, {}},
      {"focus without a task", FocusKind::Focus, {}, {}, {}},
      {"meditation without a length", FocusKind::Meditation, {}, {}, {}},
      {"meditation of 1 ms", FocusKind::Meditation, {}, 1.0, 1},
      {"meditation of a day", FocusKind::Meditation, {}, 86'400'000.0, 86'400'000},
      {"a fraction is dropped", FocusKind::Meditation, {}, 1'500.9, 1'500},
  };
  for (const auto& c : cases) {
    // The session started by the previous case is still running and would make this start fail.
    reset();
    add_task("t1", "Отчёт", "sky");
    // Gives the new session a live row to sort before; the new key must come out below this "a".
    insert({.id = "older", .started_at = 0, .ended_at = 5, .sort_key = "a"});
    std::int64_t before = db::now_ms();
    auto started = start(*core, c.kind, c.task, c.target);
    std::int64_t after = db::now_ms();
    ASSERT_TRUE(started) << c.what << ": " << started.error().message();
    EXPECT_EQ(started->kind, c.kind) << c.what;
    EXPECT_GE(started->started_at, before) << c.what;
    EXPECT_LE(started->started_at, after) << c.what;
    EXPECT_EQ(started->ended_at, std::nullopt) << c.what;
    EXPECT_EQ(started->paused_at, std::nullopt) << c.what;
    EXPECT_EQ(started->paused_ms, 0) << c.what;
    EXPECT_EQ(started->duration_ms, std::nullopt) << c.what;
    EXPECT_EQ(started->task_id, c.task) << c.what;
    // The title is looked up through the task, so a session without a task has none.
    EXPECT_EQ(started->task_title, c.task ? std::optional<std::string>("Отчёт") : std::nullopt) << c.what;
    EXPECT_EQ(started->target_ms, c.stored_target) << c.what;
    EXPECT_LT(started->sort_key, "a") << c.what;  // before every live session
    // The session handed back must match a separate read of the row, including fields that are not
    // compared one by one above.
    EXPECT_EQ(*started, get(started->id)) << c.what;
    EXPECT_EQ(last_label(), "Старт сессии") << c.what;
    // One notice holding one kind: the insert is reported once, and a session on a task does not
    // report the task as changed.
    EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::FocusSessions}})) << c.what;
  }
}

// The script runs in order on one database, so its steps cannot be reordered or removed on their
// own. A step with a label must write exactly one undo step; a step without one must be refused
// and leave no trace.
TEST_F(FocusTimer, StateMachineAndItsRefusals) {
  using Step = std::function<std::string()>;
  // Turns a command into a step that yields text. discard returns a Status and the others a
  // session, and the generic call lets `outcome` take either.
  auto on = [this](auto call) -> Step { return [this, call] { return outcome(call(*core)); }; };
  const Step do_start = [this] { return outcome(start(*core, FocusKind::Focus, std::nullopt, std::nullopt)); };
  const Step do_pause = on([](db::Core& c) { return pause(c); });
  const Step do_resume = on([](db::Core& c) { return resume(c); });
  const Step do_stop = on([](db::Core& c) { return stop(c); });
  const Step do_discard = on([](db::Core& c) { return discard(c); });
  const std::string idle = "неверные данные: сейчас ничего не идёт";
  struct Case {
    const char* what;
    // Refers to the step objects declared above, which outlive the script.
    const Step& step;
    std::string outcome;
    std::optional<std::string> label;  // the undo label after a write
  };
  // A paused session still counts as running: start is refused and stop is accepted. After a stop
  // or a discard the commands are back to the idle refusal.
  const Case script[] = {
      {"pause with nothing running", do_pause, idle, {}},
      {"resume with nothing running", do_resume, idle, {}},
      {"stop with nothing running", do_stop, idle, {}},
      {"discard with nothing running", do_discard, idle, {}},
      {"start", do_start, "ok", "Старт сессии"},
      {"start again", do_start, "неверные данные: сессия уже идёт", {}},
      {"resume while running", do_resume, "неверные данные: сессия не на паузе", {}},
      {"pause", do_pause, "ok", "Пауза"},
      {"pause again", do_pause, "неверные данные: сессия уже на паузе", {}},
      {"start while paused", do_start, "неверные данные: сессия уже идёт", {}},
      {"resume", do_resume, "ok", "Продолжение сессии"},
      {"pause once more", do_pause, "ok", "Пауза"},
      {"stop while paused", do_stop, "ok", "Стоп сессии"},
      {"pause after the stop", do_pause, idle, {}},
      {"start the next", do_start, "ok", "Старт сессии"},
      {"discard", do_discard, "ok", "Сессия отброшена"},
      {"stop after the discard", do_stop, idle, {}},
  };
  for (const auto& c : script) {
    const std::string before = sessions_table();
    const std::size_t steps_before = steps();
    notices.clear();
    EXPECT_EQ(c.step(), c.outcome) << c.what;
    if (c.label) {
      EXPECT_EQ(last_label(), *c.label) << c.what;
      // The label alone would not prove a write, as an earlier step may have left the same one, so
      // the number of steps has to grow by one too.
      EXPECT_EQ(steps(), steps_before + 1) << c.what;
      EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::FocusSessions}})) << c.what;
    } else {
      expect_untouched(before, steps_before, c.what);
    }
  }
  // Two sessions were started. The stopped one stays live with an end; the discarded one is
  // soft-deleted and drops out of both counts.
  EXPECT_EQ(number("SELECT count(*) FROM focus_sessions WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM focus_sessions WHERE deleted_at IS NULL AND ended_at IS NOT NULL"), 1);
}

// The rows below are written with times relative to the clock, which the calls read
// themselves: each expectation allows for the milliseconds the call may take.
TEST_F(FocusTimer, PauseResumeAndStopCountFromTheClock) {
  const std::int64_t t = db::now_ms();
  // An hour-long session with 1'000 ms of finished pauses and an open pause of five minutes.
  // Resuming must add the open pause to the finished ones, plus whatever time has passed since
  // `t`.
  insert({.id = "s", .started_at = t - 60 * kMinuteMs, .paused_ms = 1'000, .paused_at = t - 5 * kMinuteMs});
  auto resumed = resume(*core);
  std::int64_t after = db::now_ms();
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(resumed->paused_at, std::nullopt);
  EXPECT_GE(resumed->paused_ms, 1'000 + 5 * kMinuteMs);
  EXPECT_LE(resumed->paused_ms, 1'000 + 5 * kMinuteMs + (after - t));

  std::int64_t before = db::now_ms();
  auto paused = pause(*core);
  after = db::now_ms();
  ASSERT_TRUE(paused);
  EXPECT_GE(*paused->paused_at, before);
  EXPECT_LE(*paused->paused_at, after);
  // Pausing stamps the beginning only. The total stays as it was until resume or stop closes the
  // pause.
  EXPECT_EQ(paused->paused_ms, resumed->paused_ms);

  // Stopping a paused session closes its pause at the end.
  exec(fmt::format("UPDATE focus_sessions SET paused_at = {}", t - 5 * kMinuteMs));
  before = db::now_ms();
  auto stopped = stop(*core);
  after = db::now_ms();
  ASSERT_TRUE(stopped) << stopped.error().message();
  ASSERT_TRUE(stopped->ended_at);
  EXPECT_GE(*stopped->ended_at, before);
  EXPECT_LE(*stopped->ended_at, after);
  EXPECT_EQ(stopped->paused_at, std::nullopt);
  // This is exact because it is worked out from the returned end. The cap at the session's length
  // does not interfere: the pauses come to a little over ten minutes of an hour.
  EXPECT_EQ(stopped->paused_ms, resumed->paused_ms + (*stopped->ended_at - (t - 5 * kMinuteMs)));
  EXPECT_EQ(stopped->duration_ms, *stopped->ended_at - stopped->started_at - stopped->paused_ms);
  EXPECT_TRUE(stopped->days.empty());
}

// All the starts lie ahead of the clock, so both clock readings fall below the lower bound and
// moment() returns the bound itself. That is why these expectations need no allowance for the time
// the call takes.
TEST_F(FocusTimer, AClockBehindTheSessionNeverPutsAMomentBeforeIt) {
  const std::int64_t ahead = db::now_ms() + 60 * kMinuteMs;  // stamped by a device whose clock runs ahead
  struct Case {
    const char* what;
    SessionRow row;
    std::function<Result<FocusSession>(db::Core&)> call;
    std::optional<std::int64_t> paused_at;
    std::optional<std::int64_t> ended_at;
    std::int64_t paused_ms;
  };
  // In the third case the end equals the start, so 5'000 ms of pause are capped to a length of 0.
  // In the fourth the end is the pause's beginning: nothing is added, 3 ms fit in a length of 10,
  // and the duration is 7. In the last the end is the start, the open pause would add 50 ms, and
  // the cap brings that back to 0.
  const Case cases[] = {
      {"pause at the start", {.id = "s", .started_at = ahead}, pause, ahead, std::nullopt, 0},
      {"resume before the pause began adds nothing",
       {.id = "s", .started_at = ahead - 10, .paused_ms = 7, .paused_at = ahead},
       resume, std::nullopt, std::nullopt, 7},
      {"stop at the start, the pause capped", {.id = "s", .started_at = ahead, .paused_ms = 5'000}, stop, std::nullopt,
       ahead, 0},
      {"stop at a pause that began ahead", {.id = "s", .started_at = ahead - 10, .paused_ms = 3, .paused_at = ahead},
       stop, std::nullopt, ahead, 3},
      // A pause stamped before the start does not hold the end back.
      {"stop with a pause before the start", {.id = "s", .started_at = ahead, .paused_at = ahead - 50}, stop,
       std::nullopt, ahead, 0},
  };
  for (const auto& c : cases) {
    // The cases share the id "s", and a command expects a single running session, so the previous
    // row has to go.
    reset();
    insert(c.row);
    auto done = c.call(*core);
    ASSERT_TRUE(done) << c.what << ": " << done.error().message();
    EXPECT_EQ(done->paused_at, c.paused_at) << c.what;
    EXPECT_EQ(done->ended_at, c.ended_at) << c.what;
    EXPECT_EQ(done->paused_ms, c.paused_ms) << c.what;
    // Pause and resume leave the session open, so there is a duration to check only after a stop.
    if (c.ended_at) {
      EXPECT_EQ(done->duration_ms, *c.ended_at - c.row.started_at - c.paused_ms) << c.what;
    }
  }
}

TEST_F(FocusTimer, DiscardDeletesTheOpenRowAndUndoBringsItBack) {
  insert({.id = "s", .started_at = 100, .paused_at = 200});
  ASSERT_TRUE(discard(*core));
  // quote() writes an empty column as the text NULL; joining a bare NULL with || would make the
  // whole result NULL. The end stays empty and the pause is kept, so the row still describes a
  // paused timer.
  EXPECT_EQ(text("SELECT quote(ended_at) || ' ' || quote(paused_at) || ' ' || (deleted_at = updated_at) || ' ' || "
                 "dirty FROM focus_sessions"),
            "NULL 200 1 1");
  auto none = running_session(*core);
  // Nothing running is a successful call with an empty result, not an error.
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  undo();
  auto back = running_session(*core);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->id, "s");
  // The timer comes back paused at the same moment, not resumed.
  EXPECT_EQ((*back)->paused_at, 200);
}

// stop writes the end and the pause total in one step, so a single undo has to put both back.
TEST_F(FocusTimer, UndoOfStopMakesTheSessionRunAgain) {
  insert({.id = "s", .started_at = 100});
  ASSERT_TRUE(stop(*core));
  undo();
  FocusSession s = get("s");
  EXPECT_EQ(s.ended_at, std::nullopt);
  EXPECT_EQ(s.paused_ms, 0);
}

}  // namespace
}  // namespace vindrel_core::focus
