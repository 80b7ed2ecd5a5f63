// The session log kept by hand: sessions entered after the fact, edits of times, task
// and note, and the manual order.
#include <algorithm>

#include <fmt/format.h>

#include "focus/focus.hpp"
#include "focus/internal.hpp"
#include "storage/db.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::focus {

Status check_manual_times(std::int64_t started_at, std::int64_t ended_at) {
  if (ended_at < started_at) return fail_invalid("конец сессии раньше её начала");
  if (zones::sub_sat(ended_at, started_at) > kMaxManualSpanMs) return fail_invalid("сессия длиннее суток");
  // Only the start is held to the clock: a session begun in the past may be entered
  // with its planned end.
  if (started_at > zones::add_sat(db::now_ms(), kFutureSlackMs)) return fail_invalid("сессия начинается в будущем");
  return {};
}

Result<std::optional<std::string>> check_note(const std::optional<std::string>& note) {
  if (!note) return std::optional<std::string>();
  std::string_view trimmed = text::trim(*note);
  if (trimmed.empty()) return std::optional<std::string>();
  if (text::char_count(trimmed) > kMaxNoteChars) {
    return fail_invalid(fmt::format("пометка длиннее {} символов", kMaxNoteChars));
  }
  return std::optional<std::string>(trimmed);
}

Result<FocusSession> add_session(db::Core& core, FocusKind kind, std::int64_t started_at, std::int64_t ended_at,
                                 std::optional<std::string> task_id, std::optional<std::string> note) {
  VC_TRY(check_manual_times(started_at, ended_at));
  if (task_id && kind == FocusKind::Meditation) return fail_invalid("у медитации задачи нет");
  VC_TRY_ASSIGN(std::optional<std::string> clean_note, check_note(note));

  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    if (task_id) VC_TRY(check_task_exists(conn, *task_id));
    std::string id = db::new_id();
    std::int64_t now = db::now_ms();
    VC_TRY_ASSIGN(std::string key, session_sort_key(conn));
    VC_TRY(recorder.touch(kSessionsTable, id));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO focus_sessions (id, kind, started_at, ended_at, task_id, note, "
                                           "sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
    VC_TRY(insert.bind_all(id, kind_text(kind), started_at, ended_at, task_id, clean_note, key, now));
    VC_TRY(insert.run());
    recorder.set_label("Новая сессия");
    return get_session(conn, id);
  });
}

Result<FocusSession> update_session(db::Core& core, std::string_view id, FocusPatch patch) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    VC_TRY_ASSIGN(FocusSession session, get_session(conn, id));
    const bool was_running = !session.ended_at;
    const bool was_overlong =
        session.ended_at && zones::sub_sat(*session.ended_at, session.started_at) > kMaxManualSpanMs;

    if (patch.started_at) session.started_at = *patch.started_at;
    if (patch.ended_at) session.ended_at = *patch.ended_at;
    // A running session keeps running without an end in the patch; its start is free,
    // since no end bounds it yet.
    if (session.ended_at) {
      const std::int64_t ended_at = *session.ended_at;
      VC_TRY(check_manual_times(session.started_at, ended_at));
      const std::int64_t span = ended_at - session.started_at;
      if (was_running && session.paused_at) {
        // Ending a paused session closes its pause at the end, as stopping it does; a
        // finished row cannot stay paused.
        session.paused_ms = pause_at_end(session, ended_at);
        session.paused_at.reset();
      } else if (was_overlong) {
        // A timer left running for days may hold a pause of days. Shortening it to a
        // span that may be kept must not be refused for that pause, or such a session
        // could never be corrected: the pause shrinks to the new span.
        session.paused_ms = std::min(session.paused_ms, span);
      }
      if (session.paused_ms > span) return fail_invalid("пауза длиннее самой сессии");
    }

    if (patch.task_id) session.task_id = *patch.task_id;
    // The kept task is checked too: a session whose task was deleted takes a new task or none.
    if (session.task_id) {
      if (session.kind == FocusKind::Meditation) return fail_invalid("у медитации задачи нет");
      VC_TRY(check_task_exists(conn, *session.task_id));
    }
    // A kept note stays as stored, unchecked.
    if (patch.note) {
      VC_TRY_ASSIGN(session.note, check_note(*patch.note));
    }

    VC_TRY(recorder.touch(kSessionsTable, session.id));
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE focus_sessions SET started_at = ?2, ended_at = ?3, task_id = ?4, "
                                           "note = ?5, paused_ms = ?6, paused_at = ?7, updated_at = ?8, dirty = 1 "
                                           "WHERE id = ?1"));
    VC_TRY(update.bind_all(session.id, session.started_at, session.ended_at, session.task_id, session.note,
                           session.paused_ms, session.paused_at, db::now_ms()));
    VC_TRY(update.run());
    recorder.set_label("Правка сессии");
    return get_session(conn, session.id);
  });
}

Status move_session(db::Core& core, std::string_view id, sort_key::Position position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(get_session(conn, id));
    VC_TRY_ASSIGN(auto siblings, session_sibling_keys(conn, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kSessionsTable, id));
    // The order is not an edit of the session: updated_at stays.
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE focus_sessions SET sort_key = ?2, dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(id, key));
    VC_TRY(update.run());
    recorder.set_label("Перенос сессии");
    return {};
  });
}

Status delete_session(db::Core& core, std::string_view id) { return delete_sessions(core, {std::string(id)}); }

}  // namespace vindrel_core::focus
