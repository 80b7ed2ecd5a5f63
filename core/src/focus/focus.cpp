/*
 * Turns rows of the focus session table into FocusSession values and answers the lookups that
 * other session code builds on, such as which session runs and whether a task exists. A session
 * query passes through collect_sessions(), which finds the column positions once with columns_of()
 * and then maps each row with map_row(). The duration and the day parts are computed there from
 * the stored times. A failed read travels up as an error result, so one malformed required field
 * fails the whole query instead of yielding a partial list.
 */
#include "focus/focus.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "focus/internal.hpp"
#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::focus {

namespace {

CoreError not_an_integer(const sql::Statement& row, int index) {
  return CoreError::db(SQLITE_MISMATCH, fmt::format("column {} is not an integer", row.column_name(index)));
}

// Column positions of one session query, found by name once per statement.
struct Columns {
  // SQLite counts columns from 0, so −1 stands for a position not yet looked up.
  int id = -1, kind = -1, started_at = -1, ended_at = -1, paused_ms = -1, paused_at = -1, task_id = -1,
      task_title = -1, task_color = -1, note = -1, target_ms = -1, sort_key = -1;
};

// Each name is paired with the field that receives its position, so the order of columns in the
// query does not matter. A new column needs a field in Columns, an entry here and a read in
// map_row().
Result<Columns> columns_of(const sql::Statement& row) {
  Columns c;
  std::pair<std::string_view, int*> wanted[] = {
      {"id", &c.id},           {"kind", &c.kind},       {"started_at", &c.started_at},
      {"ended_at", &c.ended_at}, {"paused_ms", &c.paused_ms}, {"paused_at", &c.paused_at},
      {"task_id", &c.task_id}, {"task_title", &c.task_title}, {"task_color", &c.task_color},
      {"note", &c.note},       {"target_ms", &c.target_ms}, {"sort_key", &c.sort_key},
  };
  VC_TRY(sql::find_columns(row, wanted));
  return c;
}

// The task's title and colour only decorate the session: a value that is not text
// reads as none instead of failing the list.
std::optional<std::string> decoration(const sql::Statement& row, int index) {
  // A failed read becomes none, the same as NULL.
  return row.column_opt_text(index).value_or(std::nullopt);
}

// A null zone means that no day parts are wanted.
Result<FocusSession> map_row(const sql::Statement& row, const Columns& c, const zones::Zone* zone) {
  FocusSession s;
  VC_TRY_ASSIGN(s.id, row.column_text(c.id));
  VC_TRY_ASSIGN(s.started_at, integer_column(row, c.started_at));
  VC_TRY_ASSIGN(s.ended_at, optional_integer_column(row, c.ended_at));
  VC_TRY_ASSIGN(s.paused_ms, integer_column(row, c.paused_ms));
  VC_TRY_ASSIGN(s.paused_at, optional_integer_column(row, c.paused_at));
  VC_TRY_ASSIGN(s.task_id, row.column_opt_text(c.task_id));
  s.task_title = decoration(row, c.task_title);
  s.task_color = decoration(row, c.task_color);
  VC_TRY_ASSIGN(s.note, row.column_opt_text(c.note));
  VC_TRY_ASSIGN(s.target_ms, optional_integer_column(row, c.target_ms));
  VC_TRY_ASSIGN(s.sort_key, row.column_text(c.sort_key));
  VC_TRY_ASSIGN(std::string kind, row.column_text(c.kind));
  VC_TRY_ASSIGN(s.kind, parse_kind(kind));

  // A running session, paused or not, has neither: the pages count its length
  // themselves, and a number taken here would be stale at once.
  if (!s.ended_at) return s;
  // From 10:00 to 12:00 with half an hour of pause gives 5,400,000 ms. The subtractions saturate,
  // because extreme stored times could overflow plain arithmetic. A pause longer than the span
  // would go below zero and is cut to 0.
  std::int64_t duration = zones::sub_sat(zones::sub_sat(*s.ended_at, s.started_at), s.paused_ms);
  s.duration_ms = duration < 1 ? 0 : duration;
  if (zone) s.days = day_parts(s.started_at, *s.ended_at, *s.duration_ms, *zone);
  return s;
}

}  // namespace

Result<std::int64_t> integer_column(const sql::Statement& row, int index) {
  // The type is checked first because SQLite would otherwise convert silently: NULL would read as
  // 0 and the text "12abc" as 12.
  if (sqlite3_column_type(row.raw(), index) != SQLITE_INTEGER) return fail(not_an_integer(row, index));
  return row.column_int64(index);
}

Result<std::optional<std::int64_t>> optional_integer_column(const sql::Statement& row, int index) {
  int type = sqlite3_column_type(row.raw(), index);
  // NULL is a valid absence here; text, a real number or a blob is still an error.
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(not_an_integer(row, index));
  return std::optional<std::int64_t>(row.column_int64(index));
}

// These texts must stay in step with parse_kind(), which accepts exactly these two.
std::string_view kind_text(FocusKind kind) { return kind == FocusKind::Focus ? "focus" : "meditation"; }

Result<FocusKind> parse_kind(std::string_view stored) {
  if (stored == "focus") return FocusKind::Focus;
  if (stored == "meditation") return FocusKind::Meditation;
  return fail_invalid(fmt::format("неизвестный вид сессии: {}", stored));
}

// The zone is captured as a pointer, so it must stay alive until the rows are collected.
Result<std::vector<FocusSession>> collect_sessions(sql::Statement& stmt, const zones::Zone* zone) {
  return sql::collect_rows<FocusSession>(
      stmt, columns_of, [zone](const sql::Statement& row, const Columns& columns) { return map_row(row, columns, zone); });
}

Result<std::optional<std::string>> running_session_id(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(
                               "SELECT id FROM focus_sessions WHERE ended_at IS NULL AND deleted_at IS NULL "
                               "ORDER BY started_at DESC LIMIT 1"));
  VC_TRY_ASSIGN(bool row, stmt.step());
  // No row means that nothing runs, which is a normal answer and not an error.
  if (!row) return std::optional<std::string>();
  VC_TRY_ASSIGN(auto id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

Result<FocusSession> get_session(sql::Connection& conn, std::string_view id) {
  // The condition is appended as text, so kSelectSessions must call the session table "s" and end
  // in white space.
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kSelectSessions) + "WHERE s.id = ?1 AND s.deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(auto found, collect_sessions(stmt, nullptr));
  if (found.empty()) return fail_invalid(fmt::format("сессии {} нет", id));
  return std::move(found.front());
}

Status check_task_exists(sql::Connection& conn, std::string_view task_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT 1 FROM tasks WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, task_id));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return fail_invalid(fmt::format("задачи {} нет", task_id));
  return {};
}

Result<sort_key::SiblingList> session_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except) {
  // A null ?1 must be tested for by itself: "id <> NULL" is never true in SQL, so without that
  // test the list would be empty when no session is excepted.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM focus_sessions WHERE deleted_at IS NULL "
                                       "AND (?1 IS NULL OR id <> ?1) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, except));
  return db::read_id_sort_keys(stmt);
}

Result<std::string> session_sort_key(sql::Connection& conn) {
  // The new session is not stored yet, so there is none to leave out.
  VC_TRY_ASSIGN(auto siblings, session_sibling_keys(conn, std::nullopt));
  return sort_key::key_for_position(siblings, sort_key::Position::first());
}

Result<std::optional<FocusSession>> running_session(db::Core& core) {
  // One lock covers both lookups. Were it released between them, the session could be deleted
  // after its id was found, and get_session() would then report an error instead of none.
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto id, running_session_id(locked.conn()));
  if (!id) return std::optional<FocusSession>();
  VC_TRY_ASSIGN(FocusSession session, get_session(locked.conn(), *id));
  return std::optional<FocusSession>(std::move(session));
}

}  // namespace vindrel_core::focus
