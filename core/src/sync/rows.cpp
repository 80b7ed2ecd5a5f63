/*
 * Loads rows of synced tables as cells and field clocks, derives keyed record and file ids, and
 * holds SQLite's foreign key checks off for a scope. LocalRowReader::open builds a SELECT from the
 * table's column list and read() unpacks the result by position, so the two must agree on column
 * order. Values go through cell_from_value and clock text through parse_clocks; column_clock then
 * answers from the parsed map or falls back to the row's own updated_at.
 */
#include "sync/rows.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "storage/change_capture.hpp"
#include "text/text.hpp"

namespace vindrel_core::sync {

namespace {

// A stored value as a Cell; text that is not UTF-8 cannot travel in a payload.
Result<Cell> cell_from_value(sql::Value value, std::string_view table, std::string_view column) {
  return std::visit(
      [&](auto&& v) -> Result<Cell> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, sql::Null>) {
          return Cell{Null{}};
        } else if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>) {
          return Cell{v};
        } else if constexpr (std::is_same_v<V, std::string>) {
          if (!text::is_valid_utf8(v)) {
            return fail(CoreError::db(SQLITE_MISMATCH, fmt::format("text of {}.{} is not UTF-8", table, column)));
          }
          return Cell{std::move(v)};
        } else {
          // Blobs are what is left, and their bytes move over unchecked because only text has to
          // be UTF-8.
          return Cell{std::move(v.bytes)};
        }
      },
      std::move(value));
}

// {"column": "clock", ...} into a map; anything else gives an empty map.
std::map<std::string, std::string> parse_clocks(std::string_view text) {
  std::map<std::string, std::string> out;
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next test covers bad JSON too.
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return out;
  for (const auto& [key, value] : json.items()) {
    // One value that is not a string drops the whole map: {"name":"x","id":5} gives no clocks at
    // all, not just "name".
    if (!value.is_string()) return {};
    out.emplace(key, value.get<std::string>());
  }
  return out;
}

}  // namespace

// The pointer leads into the caller's span, so it is good only while that storage stays in place.
const SyncedTable* find_table(std::span<const SyncedTable> tables, std::string_view name) {
  for (const auto& table : tables) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

std::string quote_name(std::string_view name) { return sql::quote_ident(name); }

Result<std::optional<LocalRow>> read_local_row(sql::Connection& conn, const SyncedTable& table, std::string_view pk) {
  VC_TRY_ASSIGN(LocalRowReader reader, LocalRowReader::open(conn, table));
  return reader.read(pk);
}

Result<LocalRowReader> LocalRowReader::open(sql::Connection& conn, const SyncedTable& table) {
  std::string columns;
  // Each name brings its own trailing comma, so field_clocks can follow directly in the SELECT.
  for (const auto& c : table.columns) columns += quote_name(c) + ", ";
  std::string query = fmt::format("SELECT {}field_clocks, dirty, server_version FROM {} WHERE {} = ?1", columns,
                                  quote_name(table.name), quote_name(table.pk));
  // One statement per table for the whole life of the connection: a round reads every
  // row it pushes or merges through here.
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  return LocalRowReader(table, std::move(stmt));
}

Result<std::optional<LocalRow>> LocalRowReader::read(std::string_view pk) {
  // Ready for the next key on every way out.
  struct Reset {
    sql::Statement& stmt;
    ~Reset() { stmt.reset(); }
  } reset{stmt_};
  const SyncedTable& table = *table_;
  VC_TRY(stmt_.bind(1, pk));
  VC_TRY_ASSIGN(bool found, stmt_.step());
  if (!found) return std::optional<LocalRow>();
  LocalRow row;
  row.cells.reserve(table.columns.size());
  // Follows the SELECT order of open(): with three data columns the cells are 0 to 2, field_clocks
  // 3, dirty 4 and server_version 5.
  int index = 0;
  for (const auto& c : table.columns) {
    VC_TRY_ASSIGN(Cell cell, cell_from_value(stmt_.column_value(index++), table.name, c));
    row.cells.emplace_back(c, std::move(cell));
  }
  VC_TRY_ASSIGN(row.field_clocks, stmt_.column_text(index++));
  row.clocks = parse_clocks(row.field_clocks);
  row.dirty = stmt_.column_int64(index++) != 0;
  row.server_version = stmt_.column_opt_int64(index);
  return std::optional<LocalRow>(std::move(row));
}

std::string fallback_clock(std::span<const Column> cells) {
  std::int64_t ms = 0;
  for (const auto& [name, cell] : cells) {
    if (name != "updated_at") continue;
    // A Real or Text updated_at leaves ms at 0, and the first column of that name ends the search.
    if (const auto* v = std::get_if<std::int64_t>(&cell)) ms = *v;
    break;
  }
  // Clamping keeps the time within its 13 digits, so clocks compared as text still sort by time.
  change_capture::HybridClock at{"", std::clamp<std::int64_t>(ms, 0, change_capture::kMaxClockMs), 0};
  return change_capture::clock_text(at);
}

std::string column_clock(const LocalRow& row, std::string_view column) {
  if (auto it = row.clocks.find(std::string(column)); it != row.clocks.end()) return it->second;
  return fallback_clock(row.cells);
}

Status delete_tombstone(sql::Connection& conn, std::string_view tbl, std::string_view pk) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("DELETE FROM sync_tombstones WHERE tbl = ?1 AND pk = ?2"));
  // Both parts are needed, since rows of different tables can share a pk.
  VC_TRY(stmt.bind_all(tbl, pk));
  return stmt.run();
}

namespace {

// kind 0 a 0 b, the text a record or file id is derived from.
std::string id_text(std::string_view kind, std::string_view a, std::optional<std::string_view> b) {
  std::string text(kind);
  text += '\0';
  text += a;
  // An absent b adds no separator while an empty one does, so the two cases give different texts.
  if (b) {
    text += '\0';
    text += *b;
  }
  return text;
}

}  // namespace

std::string record_id_for(const SyncContext& context, std::string_view table, std::string_view pk) {
  return crypto::record_id(context.record_id_key, id_text("record", table, pk));
}

std::string file_id_for(const SyncContext& context, std::string_view hash) {
  return crypto::record_id(context.record_id_key, id_text("file", hash, std::nullopt));
}

Result<ForeignKeysOff> ForeignKeysOff::enter(sql::Connection& conn) {
  // Inside a transaction SQLite ignores the switch: the caller would believe the
  // checks off while every out-of-order write of a page still failed.
  if (conn.in_transaction()) {
    return fail(CoreError::db(SQLITE_MISUSE, "foreign keys cannot be switched inside a transaction"));
  }
  VC_TRY(conn.exec("PRAGMA foreign_keys = 0"));
  return ForeignKeysOff(conn);
}

// Clearing the source leaves one guard responsible for switching the checks back on.
ForeignKeysOff::ForeignKeysOff(ForeignKeysOff&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

ForeignKeysOff::~ForeignKeysOff() {
  if (conn_) (void)conn_->exec("PRAGMA foreign_keys = 1");
}

Status ForeignKeysOff::restore() {
  sql::Connection* conn = std::exchange(conn_, nullptr);
  if (!conn) return {};
  return conn->exec("PRAGMA foreign_keys = 1");
}

}  // namespace vindrel_core::sync
