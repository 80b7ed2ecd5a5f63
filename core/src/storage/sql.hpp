// A thin RAII layer over the SQLite C API: a connection, prepared statements with
// positional parameters, and typed values that keep SQLite's storage classes.
//
// A Connection is not thread-safe; the Core connection lock serialises its users.
// Statements borrow their connection and must not outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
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
  bool owned_ = true;  // cached statements stay with the connection
};

// How long a statement waits for a lock held by another connection (another process on
// the same file) before it fails with SQLITE_BUSY.
inline constexpr int kBusyTimeoutMs = 5000;

// Points each slot at the position of its column in the statement's result (the first
// column of that name), so a row reader looks names up once per statement. A column the
// statement lacks is the database error "no such column: {name}".
Status find_columns(const Statement& row, std::span<const std::pair<std::string_view, int*>> wanted);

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
  // Valid until the connection closes; not to be used by two callers at once.
  Result<Statement> cached(const std::string& sql);
  // Drops the cached statements (needed before a schema change invalidates them is not
  // required by SQLite, but before closing or restoring over the file).
  void clear_cache();

  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  DbError error(int code) const { return last_error(db_, code); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// Quotes an identifier for SQL: wrapped in double quotes, embedded quotes doubled.
std::string quote_ident(std::string_view name);

}  // namespace vindrel_core::sql
