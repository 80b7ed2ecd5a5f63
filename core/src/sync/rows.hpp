// What every step of a sync round shares: the round's keys and synced tables, one local
// row as the push and the merge read it, field clocks with their fallback, record and
// file ids, and guards that put the connection's foreign-key switch and the capture mute
// flag back on every way out.
//
// Functions that take a Connection expect the caller to hold the Core connection lock.
#pragma once


#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "sync/busy.hpp"
#include "sync/payload.hpp"

namespace vindrel_core::sync {

// The record schema this version writes and reads: the database schema of "0011_sync".
inline constexpr std::uint32_t kSyncSchema = 11;

using SyncedTable = db::TableInfo;

// Built once at the start of a round. The two keys zero themselves when the context goes.
struct SyncContext {
  std::string user_id;
  std::vector<SyncedTable> tables;
  crypto::Key data_key;
  crypto::KeyId key_id{};
  crypto::Key record_id_key;
  // The round's busy answers still to wait out, spent by the feed's and the push's
  // requests; the only part of the context a request changes.
  mutable BusyBudget busy;
};

// The synced table of that exact name, or null.
const SyncedTable* find_table(std::span<const SyncedTable> tables, std::string_view name);

// A table or column name for statement text: in double quotes, inner quotes doubled.
std::string quote_name(std::string_view name);

// One row of a synced table, soft-deleted or not.
struct LocalRow {
  std::vector<Column> cells;                   // one per data column, in table order
  std::string field_clocks;                    // the column's text exactly as read
  std::map<std::string, std::string> clocks;   // parsed from it; empty when it is not a JSON object of texts
  bool dirty = false;
  std::optional<std::int64_t> server_version;
};

// The row whose primary key is `pk`, or none. Text that is not UTF-8 is a Db error.
Result<std::optional<LocalRow>> read_local_row(sql::Connection& conn, const SyncedTable& table, std::string_view pk);

// Reads rows of one table as read_local_row does, through one statement held for the
// reader's life: a batch of rows then costs one statement lookup instead of one per
// row. Borrows the connection and the table.
class LocalRowReader {
 public:
  static Result<LocalRowReader> open(sql::Connection& conn, const SyncedTable& table);
  Result<std::optional<LocalRow>> read(std::string_view pk);

 private:
  LocalRowReader(const SyncedTable& table, sql::Statement stmt) : table_(&table), stmt_(std::move(stmt)) {}
  const SyncedTable* table_;
  sql::Statement stmt_;
};

// The clock a column has when none is stored: the Int "updated_at" among `cells`
// (0 when absent or of another kind), clamped to 0…9999999999999, as 13 digits, then
// "00000" and no node id (18 characters, so it loses to a real clock of the same time).
std::string fallback_clock(std::span<const Column> cells);
// The row's stored clock of `column`, else the fallback clock of its cells.
std::string column_clock(const LocalRow& row, std::string_view column);

// "DELETE FROM sync_tombstones WHERE tbl = ?1 AND pk = ?2"; deleting nothing succeeds.
Status delete_tombstone(sql::Connection& conn, std::string_view tbl, std::string_view pk);

// The server's name of a row: record_id(record_id_key, "record" 0 table 0 pk).
std::string record_id_for(const SyncContext& context, std::string_view table, std::string_view pk);
// The server's name of a picture file: record_id(record_id_key, "file" 0 hash).
std::string file_id_for(const SyncContext& context, std::string_view hash);

using change_capture::MuteCapture;

// PRAGMA foreign_keys = 0 for its lifetime, outside any transaction (enter() inside one
// is a Db error: SQLite would ignore the switch); restore() switches it back on and
// reports a failure, the destructor does so quietly if restore() was not called.
class ForeignKeysOff {
 public:
  static Result<ForeignKeysOff> enter(sql::Connection& conn);
  ForeignKeysOff(ForeignKeysOff&& other) noexcept;
  ForeignKeysOff& operator=(ForeignKeysOff&&) = delete;
  ~ForeignKeysOff();
  Status restore();

 private:
  explicit ForeignKeysOff(sql::Connection& conn) : conn_(&conn) {}
  sql::Connection* conn_;
};

}  // namespace vindrel_core::sync
