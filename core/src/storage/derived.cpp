/*
 * Keeps one row per index name in a temporary table, so the bookkeeping belongs to this connection
 * and disappears with it. The mark functions stamp a row with the present data version and a
 * filling code; state() later compares that stamp with the version of the moment. SQLite leaves
 * this number unchanged for the connection's own commits, so only foreign ones make a stamp
 * differ.
 */
#include "storage/derived.hpp"

namespace vindrel_core::derived {

namespace {

constexpr std::string_view kStateTable =
    "CREATE TABLE IF NOT EXISTS temp.derived_state (name TEXT PRIMARY KEY, data_version INTEGER NOT NULL, "
    "filling INTEGER NOT NULL DEFAULT 0)";

Result<std::int64_t> data_version(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("PRAGMA main.data_version"));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return fail_invalid("нет версии данных");
  std::int64_t version = stmt.column_int64(0);
  stmt.reset();
  return version;
}

// The `filling` column: what the index holds as of its data version.
enum Filling : std::int64_t { kComplete = 0, kPartly = 1, kNotYet = 2 };

// The upsert replaces both version and filling, so marking a name again moves it to the new state
// and leaves no second row.
Status mark(sql::Connection& conn, std::string_view name, Filling filling) {
  VC_TRY(conn.exec(kStateTable));
  VC_TRY_ASSIGN(std::int64_t version, data_version(conn));
  VC_TRY_ASSIGN(auto stmt, conn.cached("INSERT INTO temp.derived_state (name, data_version, filling) VALUES (?1, ?2, ?3) "
                                       "ON CONFLICT (name) DO UPDATE SET data_version = excluded.data_version, "
                                       "filling = excluded.filling"));
  VC_TRY(stmt.bind_all(name, version, static_cast<std::int64_t>(filling)));
  return stmt.run();
}

}  // namespace

Result<State> state(sql::Connection& conn, std::string_view name) {
  // Creating the table here lets a lookup work on a fresh connection or after forget_all() dropped
  // it; the name then has no row and reads as Stale.
  VC_TRY(conn.exec(kStateTable));
  VC_TRY_ASSIGN(std::int64_t version, data_version(conn));
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT data_version, filling FROM temp.derived_state WHERE name = ?1"));
  VC_TRY(stmt.bind_all(name));
  VC_TRY_ASSIGN(bool row, stmt.step());
  State out = State::Stale;
  // Tested before the version, because a pending mark outlives foreign commits: with version now
  // 6, a row (5, kNotYet) gives Pending, while (5, kPartly) and (5, kComplete) stay Stale.
  if (row && stmt.column_int64(1) == kNotYet) {
    out = State::Pending;
  } else if (row && stmt.column_int64(0) == version) {
    out = stmt.column_int64(1) == kPartly ? State::Filling : State::Current;
  }
  // The columns must be read before this reset, which discards the row.
  stmt.reset();
  return out;
}

Result<bool> is_current(sql::Connection& conn, std::string_view name) {
  VC_TRY_ASSIGN(State now, state(conn, name));
  return now == State::Current;
}

Status mark_current(sql::Connection& conn, std::string_view name) { return mark(conn, name, kComplete); }

Status mark_filling(sql::Connection& conn, std::string_view name) { return mark(conn, name, kPartly); }

Status mark_pending(sql::Connection& conn, std::string_view name) { return mark(conn, name, kNotYet); }

Status forget(sql::Connection& conn, std::string_view name) {
  VC_TRY(conn.exec(kStateTable));
  VC_TRY_ASSIGN(auto stmt, conn.cached("DELETE FROM temp.derived_state WHERE name = ?1"));
  VC_TRY(stmt.bind_all(name));
  return stmt.run();
}

Status forget_all(sql::Connection& conn) { return conn.exec("DROP TABLE IF EXISTS temp.derived_state"); }

}  // namespace vindrel_core::derived
