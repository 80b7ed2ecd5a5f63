// A thin RAII layer over the SQLite C API: a connection, prepared statements with
// positional parameters, and typed values that keep SQLite's storage classes.
//
// A Connection is not thread-safe; the Core connection lock serialises its users.
// Statements borrow their connection and must not outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "storage/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vindrel_core::sql {

struct Blob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};

// One SQLite value with its storage class: NULL, INTEGER, REAL, TEXT or BLOB.
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

DbError last_error(sqlite3* db, int code);

class Statement {
 public:
  Statement() = default;
  // Owns `stmt` and finalizes it.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A statement of the connection's cache: shares it with the cache, and on going away
  // only resets it and clears its bindings.
  Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> cached) : db_(db), stmt_(cached.get()), cached_(std::move(cached)) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in "?1".
  Status bind(int index, const Value& value);
  Status bind(int index, std::int64_t value);
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::nullopt_t);
  Status bind(int index, const std::optional<std::string>& text);
  Status bind(int index, const std::optional<std::int64_t>& value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Advances; true while a row is available, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  void reset();

  int column_count() const;
  std::string column_name(int index) const;
  Value column_value(int index) const;
  // The same value, built in `out` itself: a row reader that keeps its values in place
  // saves the move of each one out of a temporary.
  void column_value_to(int index, Value& out) const;
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // TEXT as text; a non-text value is a Db error (SQLITE_MISMATCH).
  Result<std::string> column_text(int index) const;
  Result<std::optional<std::string>> column_opt_text(int index) const;
  std::optional<std::int64_t> column_opt_int64(int index) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Status check_bind(int code);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  // Set for a cached statement. Shared, so that the cache may drop its entry while a
  // caller still holds it: the last holder finalizes.
  std::shared_ptr<sqlite3_stmt> cached_;
};

// How many prepared statements a connection keeps for reuse. A session uses a few
// hundred fixed texts; the merge of pulled rows makes one update per set of changed
// columns, which without a bound would grow the cache for the life of the connection.
inline constexpr std::size_t kStatementCacheSize = 512;

// How long a statement waits for a lock held by another connection (another process on
// the same file) before it fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// Points each slot at the position of its column in the statement's result (the first
// column of that name), so a row reader looks names up once per statement. A column the
// statement lacks is the database error "no such column: {name}".
Status find_columns(const Statement& row, std::span<const std::pair<std::string_view, int*>> wanted);

// Every row of `stmt` as a Row: `find_columns(stmt)` gives the column positions once, on
// the first row, and `map_row(stmt, positions)` reads each row with them. The first error
// of either, or of a step, is the result. `expected_rows` only sizes the vector.
template <class Row, class FindColumns, class MapRow>
Result<std::vector<Row>> collect_rows(Statement& stmt, FindColumns&& find_columns, MapRow&& map_row,
                                      std::size_t expected_rows = 0) {
  using Columns = typename std::invoke_result_t<FindColumns&, const Statement&>::value_type;
  std::vector<Row> out;
  out.reserve(expected_rows);
  std::optional<Columns> columns;
  for (;;) {
    VC_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return out;
    const Statement& row = stmt;
    if (!columns) {
      VC_TRY_ASSIGN(columns, find_columns(row));
    }
    VC_TRY_ASSIGN(Row mapped, map_row(row, *columns));
    out.push_back(std::move(mapped));
  }
}

class Connection {
 public:
  // Opens read-write, creating the file when missing. ":memory:" gives an in-memory
  // database. Every connection waits up to kBusyTimeoutMs on a busy lock.
  static Result<Connection> open(const std::string& path);
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements (no parameters).
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // A statement kept prepared on the connection for reuse; reset and with bindings cleared.
  // The cache keeps the kStatementCacheSize texts used last and drops the least recently
  // used one beyond that; a dropped statement still held by a caller stays valid until
  // that caller lets it go. Not to be used by two callers at once.
  Result<Statement> cached(const std::string& sql);
  // Drops the cached statements (needed before a schema change invalidates them is not
  // required by SQLite, but before closing or restoring over the file).
  void clear_cache();

  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  DbError error(int code) const { return last_error(db_, code); }

 private:
  // Statement texts by use, the most recent first, and an index into that list.
  struct CachedStatement {
    std::string sql;
    std::shared_ptr<sqlite3_stmt> stmt;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using CacheOrder = std::list<CachedStatement>;

  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  CacheOrder cache_order_;
  std::unordered_map<std::string_view, CacheOrder::iterator, TextHash, std::equal_to<>> cache_;
};

// Quotes an identifier for SQL: wrapped in double quotes, embedded quotes doubled.
std::string quote_ident(std::string_view name);

}  // namespace vindrel_core::sql
