// The live timer: start, pause, resume, stop and discard of the running session. Each is
// one transaction and one undo step of the one row.
#include <algorithm>

#include "focus/focus.hpp"
#include "focus/internal.hpp"
#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::focus {

namespace {

// The moment a timer command stands for: `issued`, read before waiting for the lock,
// brought into [low, max(now, low)], with `now` read inside the transaction. A command
// that waited keeps the moment it was given; a clock set back, or a start stamped by a
// device whose clock runs ahead, never puts a pause or an end before `low`.
std::int64_t moment(std::int64_t issued, std::int64_t now, std::int64_t low) {
  return std::clamp(issued, low, std::max(now, low));
}

// Reads the running session for a command that needs one.
Result<FocusSession> running(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto id, running_session_id(conn));
  if (!id) return fail_invalid("сейчас ничего не идёт");
  return get_session(conn, *id);
}

template <class... Args>
Status run(sql::Connection& conn, const std::string& query, const Args&... args) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  VC_TRY(stmt.bind_all(args...));
  return stmt.run();
}

}  // namespace

std::int64_t pause_at_end(const FocusSession& session, std::int64_t ended_at) {
  std::int64_t paused = session.paused_ms;
  if (session.paused_at && ended_at > *session.paused_at) {
    paused = zones::add_sat(paused, zones::sub_sat(ended_at, *session.paused_at));
  }
  return std::min(paused, zones::sub_sat(ended_at, session.started_at));
}

Result<FocusSession> start(db::Core& core, FocusKind kind, std::optional<std::string> task_id,
                           std::optional<double> target_ms) {
  std::optional<std::int64_t> target;
  if (kind == FocusKind::Meditation) {
    if (task_id) return fail_invalid("у медитации задачи нет");
    if (target_ms) {
      target = saturating_ms(*target_ms);
      if (*target < 1 || *target > kMaxMeditationMs) return fail_invalid("длительность медитации вне разумных границ");
    }
  } else if (target_ms) {
    return fail_invalid("длительность задаётся только у медитации");
  }

  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    VC_TRY_ASSIGN(auto running_id, running_session_id(conn));
    if (running_id) return fail_invalid("сессия уже идёт");
    if (task_id) VC_TRY(check_task_exists(conn, *task_id));
    std::string id = db::new_id();
    std::int64_t now = db::now_ms();
    VC_TRY_ASSIGN(std::string key, session_sort_key(conn));
    VC_TRY(recorder.touch(kSessionsTable, id));
    VC_TRY(run(conn,
               "INSERT INTO focus_sessions (id, kind, started_at, task_id, target_ms, sort_key, created_at, "
               "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?3, ?3)",
               id, kind_text(kind), now, task_id, target, key));
    recorder.set_label("Старт сессии");
    return get_session(conn, id);
  });
}

Result<FocusSession> pause(db::Core& core) {
  std::int64_t issued = db::now_ms();
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    VC_TRY_ASSIGN(FocusSession session, running(conn));
    VC_TRY(recorder.touch(kSessionsTable, session.id));
    std::int64_t now = db::now_ms();
    if (session.paused_at) return fail_invalid("сессия уже на паузе");
    std::int64_t paused_at = moment(issued, now, session.started_at);
    VC_TRY(run(conn, "UPDATE focus_sessions SET paused_at = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", session.id,
               paused_at, now));
    recorder.set_label("Пауза");
    return get_session(conn, session.id);
  });
}

Result<FocusSession> resume(db::Core& core) {
  std::int64_t issued = db::now_ms();
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    VC_TRY_ASSIGN(FocusSession session, running(conn));
    VC_TRY(recorder.touch(kSessionsTable, session.id));
    std::int64_t now = db::now_ms();
    if (!session.paused_at) return fail_invalid("сессия не на паузе");
    std::int64_t pause = moment(issued, now, *session.paused_at) - *session.paused_at;
    VC_TRY(run(conn,
               "UPDATE focus_sessions SET paused_ms = ?2, paused_at = NULL, updated_at = ?3, dirty = 1 WHERE id = ?1",
               session.id, zones::add_sat(session.paused_ms, pause), now));
    recorder.set_label("Продолжение сессии");
    return get_session(conn, session.id);
  });
}

Result<FocusSession> stop(db::Core& core) {
  std::int64_t issued = db::now_ms();
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<FocusSession> {
    VC_TRY_ASSIGN(FocusSession session, running(conn));
    VC_TRY(recorder.touch(kSessionsTable, session.id));
    std::int64_t now = db::now_ms();
    bool paused_in_session = session.paused_at && *session.paused_at >= session.started_at;
    std::int64_t ended_at = moment(issued, now, paused_in_session ? *session.paused_at : session.started_at);
    VC_TRY(run(conn,
               "UPDATE focus_sessions SET ended_at = ?2, paused_ms = ?3, paused_at = NULL, updated_at = ?4, dirty = 1 "
               "WHERE id = ?1",
               session.id, ended_at, pause_at_end(session, ended_at), now));
    recorder.set_label("Стоп сессии");
    return get_session(conn, session.id);
  });
}

Status discard(db::Core& core) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(FocusSession session, running(conn));
    VC_TRY(recorder.touch(kSessionsTable, session.id));
    // The end stays empty: the row is only deleted softly, so undo brings the timer back.
    VC_TRY(run(conn, "UPDATE focus_sessions SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE id = ?1", session.id,
               db::now_ms()));
    recorder.set_label("Сессия отброшена");
    return {};
  });
}

}  // namespace vindrel_core::focus
