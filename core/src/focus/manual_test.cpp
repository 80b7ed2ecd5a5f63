/*
 * Tests the session log kept by hand: first the rules for times and notes as plain functions, then
 * adding, editing, moving and deleting through the core. A successful write is judged by the
 * values it returns or the order it leaves, and by its history label and the one notice it sends;
 * a refused one must leave table, history and listener as they were. Most tests are tables of
 * cases. The edit tests rebuild the database for every case, while the move cases run on from one
 * another.
 */
#include <gtest/gtest.h>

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
using testing::kDayMs;
using testing::kHourMs;
using testing::kMinuteMs;
using testing::outcome;
using testing::SessionRow;
using testing::utc;

// Needed for letters longer than one byte, since the std::string fill constructor repeats a single
// char.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(ManualFieldRules, Times) {
  // Read once, before the checks read the clock for themselves. Time passing in between only makes
  // a start less far ahead, so the case exactly a minute ahead still passes.
  const std::int64_t now = db::now_ms();
  // Two days back, so that neither the start nor an end a day later reaches the present, and only
  // the length and order rules can decide.
  const std::int64_t past = now - 2 * kDayMs;
  struct Case {
    const char* what;
    std::int64_t started_at;
    std::int64_t ended_at;
    std::string outcome;
  };
  // For the widest span a plain subtraction of the 64-bit minimum from the maximum would overflow.
  // The saturating one stops at the maximum, which is still over a day, so the case is refused for
  // its length. The case that starts too far ahead spans under an hour, so the length rule, which
  // is checked earlier, cannot answer for it.
  const Case cases[] = {
      {"no length", past, past, "ok"},
      {"exactly a day", past, past + kDayMs, "ok"},
      {"a millisecond over a day", past, past + kDayMs + 1, "неверные данные: сессия длиннее суток"},
      {"end before start", past, past - 1, "неверные данные: конец сессии раньше её начала"},
      {"the widest span does not wrap", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::max(), "неверные данные: сессия длиннее суток"},
      {"a minute ahead of the clock", now + kMinuteMs, now + kMinuteMs, "ok"},
      // A second rather than a millisecond over, so that the test cannot race the clock.
      {"more than a minute ahead", now + kMinuteMs + 1'000, now + kHourMs,
       "неверные данные: сессия начинается в будущем"},
      {"an end ahead of the clock", now - kHourMs, now + kHourMs, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(check_manual_times(c.started_at, c.ended_at)), c.outcome) << c.what;
}

TEST(ManualFieldRules, Note) {
  using Note = std::optional<std::string>;
  struct Case {
    const char* what;
    Note given;
    // A Result lets one table describe all three endings: a kept note, a success holding no note,
    // and a refusal whose message is compared.
    Result<Note> want;
  };
  // The limit counts characters after trimming, not bytes: 500 two-byte letters take 1000 bytes
  // and pass, and so do 500 letters with a blank on each side, 502 characters as given.
  const Case cases[] = {
      {"none", std::nullopt, Note()},
      {"blank", "  \t\n ", Note()},
      {"Unicode white space is trimmed", "\u3000 заметка\u00a0", Note("заметка")},
      {"500 letters between blanks", " " + std::string(500, 'a') + " ", Note(std::string(500, 'a'))},
      {"500 two-byte letters", repeated("ж", 500), Note(repeated("ж", 500))},
      {"501 letters", std::string(501, 'a'), fail_invalid("пометка длиннее 500 символов")},
      {"501 two-byte letters", repeated("ж", 501), fail_invalid("пометка длиннее 500 символов")},
  };
  for (const auto& c : cases) {
    auto got = check_note(c.given);
    if (c.want) {
      ASSERT_TRUE(got) << c.what << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.what;
    } else {
      EXPECT_EQ(outcome(got), c.want.error().message()) << c.what;
    }
  }
}

class FocusManual : public ::testing::Test, protected testing::FocusFixture {
 protected:
  // "old" is marked deleted and not removed, which gives the tests a task id that exists but may
  // not be used. The edit tests call this again by hand after each reset.
  void SetUp() override {
    add_task("t1", "Отчёт", "plum");
    add_task("t2", "Письмо");
    add_task("old", "Удалённая");
    delete_task("old");
  }
  // One call that must be refused, and leave the table, history and listener alone.
  template <class Call>
  void expect_refused(Call call, const std::string& error, const std::string& what) {
    // The snapshot holds every column, updated_at and dirty included, so a refused call that
    // merely stamped a row would show too.
    const std::string before = sessions_table();
    const std::size_t steps_before = steps();
    notices.clear();
    // The cases list the bare reason; the prefix common to invalid input is added here.
    EXPECT_EQ(outcome(call()), "неверные данные: " + error) << what;
    EXPECT_EQ(sessions_table(), before) << what;
    EXPECT_EQ(steps(), steps_before) << what;
    EXPECT_TRUE(notices.empty()) << what;
  }
  void expect_one_step(const char* label, const std::string& what) {
    EXPECT_EQ(last_label(), label) << what;
    // Exactly one notice naming exactly one kind is expected. The caller must therefore have
    // cleared notices, or made only direct fixture writes, before the call it is judging.
    EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::FocusSessions}})) << what;
  }
  std::vector<std::string> order() {
    auto locked = core->lock();
    auto keys = session_sibling_keys(locked.conn(), std::nullopt);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. The value_or below then turns a failed read into an
    // empty order instead of dereferencing an error.
    EXPECT_TRUE(keys);
    std::vector<std::string> ids;
    for (const auto& [id, key] : keys.value_or(sort_key::SiblingList{})) ids.push_back(id);
    return ids;
  }
};

TEST_F(FocusManual, AddWritesAFinishedSessionFirstInOrder) {
  insert({.id = "older", .started_at = 0, .ended_at = 5, .sort_key = "a"});
  const std::int64_t start = utc(2024, 5, 1, 10);
  auto added = add_session(*core, FocusKind::Focus, start, start + kHourMs, "t1", "  созвон ");
  ASSERT_TRUE(added) << added.error().message();
  expect_one_step("Новая сессия", "add");
  EXPECT_EQ(added->ended_at, start + kHourMs);
  EXPECT_EQ(added->duration_ms, kHourMs);
  EXPECT_EQ(added->task_title, "Отчёт");
  EXPECT_EQ(added->task_color, "plum");
  EXPECT_EQ(added->note, "созвон");
  EXPECT_EQ(added->paused_ms, 0);
  EXPECT_EQ(added->target_ms, std::nullopt);
  // The returned session must equal a fresh read of the row, so callers may use it without reading
  // again.
  EXPECT_EQ(*added, get(added->id));
  EXPECT_EQ(order(), (std::vector<std::string>{added->id, "older"}));

  // A session of no length is allowed: start and end are equal and the duration is 0. A note of
  // blanks is stored as no note.
  auto calm = add_session(*core, FocusKind::Meditation, start, start, std::nullopt, "   ");
  ASSERT_TRUE(calm) << calm.error().message();
  EXPECT_EQ(calm->duration_ms, 0);
  EXPECT_EQ(calm->note, std::nullopt);
  // Each new session goes to the front, ahead of the one added just before it.
  EXPECT_EQ(order(), (std::vector<std::string>{calm->id, added->id, "older"}));

  // Each add was one step of its own, so two undos take both back.
  undo();
  undo();
  EXPECT_EQ(order(), (std::vector<std::string>{"older"}));  // undoing an add removes the row
  // This counts deleted rows as well, which order() leaves out, so it shows that the rows are
  // really gone and not just marked.
  EXPECT_EQ(number("SELECT count(*) FROM focus_sessions"), 1);
}

TEST_F(FocusManual, AddRefusals) {
  const std::int64_t start = utc(2024, 5, 1, 10);
  struct Case {
    const char* what;
    FocusKind kind;
    std::int64_t started_at;
    std::int64_t ended_at;
    std::optional<std::string> task;
    std::optional<std::string> note;
    std::string error;
  };
  const Case cases[] = {
      // Refused before the task is looked up, so even an unknown task gets this text.
      {"meditation with a task", FocusKind::Meditation, start, start + 1, "nope", {}, "у медитации задачи нет"},
      {"end before start", FocusKind::Focus, start, start - 1, {}, {}, "конец сессии раньше её начала"},
      {"longer than a day", FocusKind::Focus, start, start + kDayMs + 1, {}, {}, "сессия длиннее суток"},
      {"in the future", FocusKind::Focus, db::now_ms() + kHourMs, db::now_ms() + 2 * kHourMs, {}, {},
       "сессия начинается в будущем"},
      {"note too long", FocusKind::Focus, start, start + 1, {}, std::string(501, 'n'), "пометка длиннее 500 символов"},
      {"deleted task", FocusKind::Focus, start, start + 1, "old", {}, "задачи old нет"},
      {"missing task", FocusKind::Focus, start, start + 1, "nope", {}, "задачи nope нет"},
  };
  // Gives the snapshots an existing row to compare, so a change to another session would be
  // noticed too.
  insert({.id = "kept", .started_at = 0, .ended_at = 5});
  for (const auto& c : cases) {
    // The call is passed as a lambda because the snapshots must be taken before it runs. No reset
    // is needed between cases, since a refused call leaves nothing behind.
    expect_refused([&] { return add_session(*core, c.kind, c.started_at, c.ended_at, c.task, c.note); }, c.error,
                   c.what);
  }
}

// The sessions an edit starts from, written at explicit times.
struct EditFixture {
  static constexpr std::int64_t kStart = 1'714'557'600'000;  // 2024-05-01 10:00 UTC
  // Fixed when the fixture is built, so rows and expected values worked out from it agree to the
  // millisecond, however long the test runs.
  std::int64_t now = db::now_ms();

  // Finished, an hour with ten minutes of pause, on a task, with a note.
  SessionRow finished() const {
    return {.id = "s", .started_at = kStart, .ended_at = kStart + kHourMs, .paused_ms = 10 * kMinuteMs,
            .task_id = "t1", .note = "старая"};
  }
  // The pause of 7 ms lets a refusal sit on the very edge: an end 6 ms after the start leaves a
  // span one millisecond too short.
  SessionRow running() const { return {.id = "s", .started_at = now - 2 * kHourMs, .paused_ms = 7}; }
  // Running, paused half an hour ago after a minute of earlier pauses.
  SessionRow paused() const {
    // An end ten minutes ago closes the pause after 20 minutes, 1 + 20 = 21 in all. An end 40
    // minutes ago falls before the pause began and adds nothing, leaving 1. With the start moved
    // to 30 minutes ago and the end to now, 1 + 30 = 31 minutes are capped at the span of 30.
    return {.id = "s", .started_at = now - 2 * kHourMs, .paused_ms = kMinuteMs, .paused_at = now - 30 * kMinuteMs};
  }
  // A timer stopped three days after it was started, paused for two and a half of them.
  SessionRow forgotten() const {
    // The pause is 216'000'000 ms, longer than any span an edit may leave. Cut to an hour, the
    // session keeps min(216'000'000, 3'600'000) = 3'600'000 ms of pause; cut to its last day, it
    // keeps 86'400'000. Without that shrinking both edits would be refused because the pause
    // exceeds the session.
    return {.id = "s", .started_at = kStart, .ended_at = kStart + 3 * kDayMs, .paused_ms = 5 * kDayMs / 2};
  }
  SessionRow meditation() const {
    return {.id = "s", .started_at = kStart, .ended_at = kStart + kHourMs, .kind = "meditation"};
  }
  SessionRow orphan() const {
    // The row is inserted directly, so it can point at a deleted task, which add_session would
    // refuse.
    return {.id = "s", .started_at = kStart, .ended_at = kStart + kHourMs, .task_id = "old"};
  }
};

// A field not named in a patch is left unset, and the stored value is kept. The rules still apply
// to the merged result, so a new start alone can be refused against the old end.
FocusPatch with_start(std::int64_t started_at) { return {.started_at = started_at}; }
FocusPatch with_end(std::int64_t ended_at) { return {.ended_at = ended_at}; }
FocusPatch with_times(std::int64_t started_at, std::int64_t ended_at) {
  return {.started_at = started_at, .ended_at = ended_at};
}
// There are two levels here: the field being set means "change this", and the optional inside it
// says to what. with_task(std::nullopt) therefore removes the task, while a patch without the
// field keeps it.
FocusPatch with_task(std::optional<std::string> task) { return {.task_id = Clearable<std::string>(task)}; }
FocusPatch with_note(std::optional<std::string> note) { return {.note = Clearable<std::string>(note)}; }

TEST_F(FocusManual, UpdateRefusals) {
  const EditFixture f;
  const std::int64_t start = EditFixture::kStart;
  struct Case {
    const char* what;
    SessionRow row;
    // Separate from the row's own id, so that a case can ask for a session that is not there.
    std::string id;
    FocusPatch patch;
    std::string error;
  };
  // The pause rule is tried one millisecond short: ten minutes of pause, 600'000 ms, against a
  // span of 599'999. Where several rules could refuse, the order of checks picks the message:
  // times, then pause, task and note. That is why a harmless note on the three-day session is
  // answered with its length, and why an edit of only the note fails on a deleted task.
  const Case cases[] = {
      {"unknown session", f.finished(), "nope", with_note("x"), "сессии nope нет"},
      {"the id of a task", f.finished(), "t1", with_note("x"), "сессии t1 нет"},
      {"end before start", f.finished(), "s", with_end(start - 1), "конец сессии раньше её начала"},
      {"start after the kept end", f.finished(), "s", with_start(start + kHourMs + 1),
       "конец сессии раньше её начала"},
      {"longer than a day", f.finished(), "s", with_end(start + kDayMs + 1), "сессия длиннее суток"},
      {"in the future", f.finished(), "s", with_times(f.now + kHourMs, f.now + 2 * kHourMs),
       "сессия начинается в будущем"},
      {"shorter than its pause", f.finished(), "s", with_end(start + 10 * kMinuteMs - 1),
       "пауза длиннее самой сессии"},
      {"missing task", f.finished(), "s", with_task("nope"), "задачи nope нет"},
      {"deleted task", f.finished(), "s", with_task("old"), "задачи old нет"},
      {"note too long", f.finished(), "s", with_note(std::string(501, 'n')), "пометка длиннее 500 символов"},
      {"a running session ended shorter than its pause", f.running(), "s", with_end(f.running().started_at + 6),
       "пауза длиннее самой сессии"},
      {"a running session ended more than a day after its start", f.running(), "s",
       with_times(f.now - kDayMs - 1, f.now), "сессия длиннее суток"},
      {"the kept task of a session was deleted", f.orphan(), "s", with_note("новая"), "задачи old нет"},
      {"a task for a meditation", f.meditation(), "s", with_task("t1"), "у медитации задачи нет"},
      // An overlong stored session is judged by its times even when only the note changes.
      {"a note on an overlong session", f.forgotten(), "s", with_note("забыл"), "сессия длиннее суток"},
      {"an overlong session still too long", f.forgotten(), "s", with_end(start + kDayMs + 1), "сессия длиннее суток"},
  };
  for (const auto& c : cases) {
    reset();
    // gtest runs SetUp only once, before the test body, so after each reset the tasks have to be
    // put back by hand.
    SetUp();
    insert(c.row);
    expect_refused([&] { return update_session(*core, c.id, c.patch); }, c.error, c.what);
  }
  reset();
  // A deleted session is answered exactly like an unknown id.
  insert({.id = "gone", .started_at = 0, .ended_at = 5, .deleted_at = 9});
  expect_refused([&] { return update_session(*core, "gone", with_note("x")); }, "сессии gone нет", "deleted session");
}

TEST_F(FocusManual, UpdateResults) {
  const EditFixture f;
  const std::int64_t start = EditFixture::kStart;
  // The fields an edit may change, as they should be stored afterwards; an empty optional means
  // the column must be NULL.
  struct Want {
    std::int64_t started_at;
    std::optional<std::int64_t> ended_at;
    std::int64_t paused_ms;
    std::optional<std::int64_t> paused_at;
    std::optional<std::string> task_id;
    std::optional<std::string> note;
  };
  struct Case {
    const char* what;
    SessionRow row;
    FocusPatch patch;
    Want want;
  };
  // The start of a running session can go back as far as 0, because the time rules are applied
  // only once there is an end. Several cases sit exactly on a limit that is still allowed: a span
  // equal to the pause, and a length of exactly one day.
  const Case cases[] = {
      {"the note is trimmed", f.finished(), with_note("  новая "),
       {start, start + kHourMs, 10 * kMinuteMs, {}, "t1", "новая"}},
      {"a blank note removes it", f.finished(), with_note(" "), {start, start + kHourMs, 10 * kMinuteMs, {}, "t1", {}}},
      {"null note and task remove them", f.finished(),
       {.task_id = Clearable<std::string>(std::optional<std::string>()),
        .note = Clearable<std::string>(std::optional<std::string>())},
       {start, start + kHourMs, 10 * kMinuteMs, {}, {}, {}}},
      {"an empty patch keeps everything", f.finished(), {},
       {start, start + kHourMs, 10 * kMinuteMs, {}, "t1", "старая"}},
      {"another task", f.finished(), with_task("t2"), {start, start + kHourMs, 10 * kMinuteMs, {}, "t2", "старая"}},
      {"a span equal to the pause", f.finished(), with_end(start + 10 * kMinuteMs),
       {start, start + 10 * kMinuteMs, 10 * kMinuteMs, {}, "t1", "старая"}},
      {"exactly a day", f.finished(), with_end(start + kDayMs), {start, start + kDayMs, 10 * kMinuteMs, {}, "t1", "старая"}},
      {"a running session's start is free", f.running(), with_start(0), {0, {}, 7, {}, {}, {}}},
      {"a paused session stays paused with a new start", f.paused(), with_start(f.now - 3 * kHourMs),
       {f.now - 3 * kHourMs, {}, kMinuteMs, f.now - 30 * kMinuteMs, {}, {}}},
      {"an end stops a running session", f.running(), with_end(f.now),
       {f.running().started_at, f.now, 7, {}, {}, {}}},
      // Ending a paused session closes the open pause at the end, as stopping does.
      {"an end closes an open pause", f.paused(), with_end(f.now - 10 * kMinuteMs),
       {f.paused().started_at, f.now - 10 * kMinuteMs, kMinuteMs + 20 * kMinuteMs, {}, {}, {}}},
      {"an end before the pause began adds nothing", f.paused(), with_end(f.now - 40 * kMinuteMs),
       {f.paused().started_at, f.now - 40 * kMinuteMs, kMinuteMs, {}, {}, {}}},
      {"a closed pause is capped at the span", f.paused(), with_times(f.now - 30 * kMinuteMs, f.now),
       {f.now - 30 * kMinuteMs, f.now, 30 * kMinuteMs, {}, {}, {}}},
      // A session stopped days late can be cut to what really happened; its pause of
      // days shrinks to the new span.
      {"an overlong session shortened to an hour", f.forgotten(), with_end(start + kHourMs),
       {start, start + kHourMs, kHourMs, {}, {}, {}}},
      {"an overlong session cut to its last day", f.forgotten(), with_start(start + 2 * kDayMs),
       {start + 2 * kDayMs, start + 3 * kDayMs, kDayMs, {}, {}, {}}},
      {"a meditation without a task", f.meditation(), with_task(std::nullopt),
       {start, start + kHourMs, 0, {}, {}, {}}},
      {"an orphan takes no task", f.orphan(), with_task(std::nullopt), {start, start + kHourMs, 0, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    reset();
    SetUp();
    insert(c.row);
    notices.clear();
    auto updated = update_session(*core, "s", c.patch);
    EXPECT_TRUE(updated) << c.what << ": " << updated.error().message();
    // Moves on to the next case instead of stopping the test, so one failure does not hide the
    // others; the checks below need a value.
    if (!updated) continue;
    expect_one_step("Правка сессии", c.what);
    EXPECT_EQ(*updated, get("s")) << c.what;
    EXPECT_EQ(updated->started_at, c.want.started_at) << c.what;
    EXPECT_EQ(updated->ended_at, c.want.ended_at) << c.what;
    EXPECT_EQ(updated->paused_ms, c.want.paused_ms) << c.what;
    EXPECT_EQ(updated->paused_at, c.want.paused_at) << c.what;
    EXPECT_EQ(updated->task_id, c.want.task_id) << c.what;
    EXPECT_EQ(updated->note, c.want.note) << c.what;
    EXPECT_EQ(updated->sort_key, c.row.sort_key) << c.what;
    // Rows are inserted with updated_at = 1, so a larger value proves the stamp. It holds for the
    // empty patch as well, which still writes the row and records a step.
    EXPECT_EQ(number("SELECT updated_at > 1 AND dirty = 1 FROM focus_sessions"), 1) << c.what;
  }
}

TEST_F(FocusManual, MoveReordersWithoutStampingTheEdit) {
  insert({.id = "a", .started_at = 0, .ended_at = 1, .sort_key = "a"});
  insert({.id = "b", .started_at = 0, .ended_at = 1, .sort_key = "b"});
  insert({.id = "c", .started_at = 0, .ended_at = 1, .sort_key = "c"});
  struct Case {
    const char* what;
    std::string id;
    sort_key::Position position;
    std::string outcome;
    std::vector<std::string> order;
  };
  using sort_key::Position;
  // The table is not reset between cases, so each starts from the order the one before it left: b
  // c a, then b a c, a c b, and b a c again, which the refusals must keep. Adding or reordering
  // cases changes the expectations after them. A session cannot be its own neighbour, because it
  // is left out of the list in which the neighbour is looked up.
  const Case cases[] = {
      {"first to last", "a", Position::last(), "ok", {"b", "c", "a"}},
      {"before a neighbour", "a", Position::before("c"), "ok", {"b", "a", "c"}},
      {"after a neighbour", "b", Position::after("c"), "ok", {"a", "c", "b"}},
      {"to the front", "b", Position::first(), "ok", {"b", "a", "c"}},
      {"before itself", "a", Position::before("a"), "неверные данные: соседа a нет в списке", {"b", "a", "c"}},
      {"after itself", "a", Position::after("a"), "неверные данные: соседа a нет в списке", {"b", "a", "c"}},
      {"unknown neighbour", "a", Position::after("zz"), "неверные данные: соседа zz нет в списке", {"b", "a", "c"}},
      {"unknown session", "zz", Position::first(), "неверные данные: сессии zz нет", {"b", "a", "c"}},
      {"a task is no session", "t1", Position::first(), "неверные данные: сессии t1 нет", {"b", "a", "c"}},
  };
  for (const auto& c : cases) {
    const std::string before = sessions_table();
    const std::size_t steps_before = steps();
    notices.clear();
    EXPECT_EQ(outcome(move_session(*core, c.id, c.position)), c.outcome) << c.what;
    // Only the order is checked, not the keys, so the way new keys are chosen may change freely.
    EXPECT_EQ(order(), c.order) << c.what;
    if (c.outcome == "ok") {
      expect_one_step("Перенос сессии", c.what);
    } else {
      EXPECT_EQ(sessions_table(), before) << c.what;
      EXPECT_EQ(steps(), steps_before) << c.what;
    }
  }
  // insert wrote updated_at = 1, so the count of 3 shows that no move stamped a row. "c" is never
  // moved; its dirty mark is the one it got on insertion.
  EXPECT_EQ(number("SELECT count(*) FROM focus_sessions WHERE updated_at = 1 AND dirty = 1"), 3);
}

TEST_F(FocusManual, DeleteAndItsUndoKeepThePlace) {
  insert({.id = "a", .started_at = 0, .ended_at = 1, .sort_key = "a"});
  insert({.id = "b", .started_at = 0, .ended_at = 1, .sort_key = "b"});
  insert({.id = "run", .started_at = 10, .sort_key = "c"});
  ASSERT_TRUE(delete_session(*core, "a"));
  expect_one_step("Удаление сессии", "delete");
  EXPECT_EQ(order(), (std::vector<std::string>{"b", "run"}));
  // A running session is deleted like any other and then no longer runs.
  ASSERT_TRUE(delete_session(*core, "run"));
  auto running = running_session(*core);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);
  // The refused deletes stand between the real ones and the undos on purpose: had either recorded
  // a step, the two undos below would not reach both deletions.
  expect_refused([&] { return delete_session(*core, "a"); }, "сессии a нет", "deleted twice");
  expect_refused([&] { return delete_session(*core, "t1"); }, "сессии t1 нет", "a task's id");

  undo();
  undo();
  // "a" comes back at the front and "run" at the end, so each returned to its old place in the
  // order.
  EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "run"}));
}

}  // namespace
}  // namespace vindrel_core::focus
