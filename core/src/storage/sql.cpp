/*
 * Turns SQLite calls and their result codes into Status and Result values. A Connection hands out
 * Statements that are either owned by one caller or shared with its cache of recently used texts.
 * The caller binds parameters, steps, and reads columns while step gives true. Every Statement
 * lets go of its handle through one helper, which finalizes an owned handle but resets a shared
 * one for its next user. Error texts live on the connection, so they are read right after the
 * failing call, before any reset or close.
 */
#include "storage/sql.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <utility>

namespace vindrel_core::sql {

// `db` may be null, as after an open that could not allocate a connection; the text then comes
// from the code alone.
DbError last_error(sqlite3* db, int code) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // sqlite3_errmsg describes the last failing call; fall back to the code's text.
  if (db && sqlite3_errcode(db) != code && code != SQLITE_OK) msg = sqlite3_errstr(code);
  return DbError{code, msg ? msg : "unknown error"};
}

namespace {

// A null `stmt` marks a default-made or moved-from Statement and needs nothing. A cached one is
// rewound and unbound, so its next user starts at the first row without old parameter values.
void release(sqlite3_stmt* stmt, std::shared_ptr<sqlite3_stmt>& cached) {
  if (!stmt) return;
  if (!cached) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // Comes last: if the cache has dropped its entry, this may be the last reference, and letting it
  // go finalizes the handle used just above.
  cached.reset();
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), cached_(std::move(other.cached_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Lets go of the current handle before it is overwritten; the self-check keeps a self-move
    // from releasing the very handle it should keep.
    release(stmt_, cached_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = std::move(other.cached_);
  }
  return *this;
}

Statement::~Statement() { release(stmt_, cached_); }

Status Statement::check_bind(int code) {
  if (code == SQLITE_OK) return {};
  return fail(CoreError::db(last_error(db_, code)));
}

Status Statement::bind(int index, const Value& value) {
  return std::visit([&](const auto& v) -> Status {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, Null>) {
      return check_bind(sqlite3_bind_null(stmt_, index));
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      return check_bind(sqlite3_bind_int64(stmt_, index, v));
    } else if constexpr (std::is_same_v<T, double>) {
      return check_bind(sqlite3_bind_double(stmt_, index, v));
    } else if constexpr (std::is_same_v<T, std::string>) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's value may be
      // gone by the time of the step.
      return check_bind(sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    } else {
      return check_bind(sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT));
    }
  }, value);
}

Status Statement::bind(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(stmt_, index, value)); }
Status Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(stmt_, index, value)); }
Status Statement::bind(int index, std::string_view text) {
  return check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, std::nullopt_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }
Status Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}
Status Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Read before the reset, which is another call on the connection and may change its recorded
  // error. The bindings survive that reset.
  DbError err = last_error(db_, rc);
  sqlite3_reset(stmt_);
  return fail(CoreError::db(std::move(err)));
}

Status Statement::run() {
  for (;;) {
    VC_TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

// sqlite3_reset alone keeps the bindings, so a parameter left unbound in the next run would reuse
// its old value; after clearing it is NULL.
void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

Status find_columns(const Statement& row, std::span<const std::pair<std::string_view, int*>> wanted) {
  // -1 means not found yet and also wipes positions from an earlier statement. With result columns
  // (name, n, name), the slot for "name" becomes 0 and stays 0 at i = 2, because it is no longer
  // negative.
  for (const auto& [column, slot] : wanted) *slot = -1;
  for (int i = 0; i < row.column_count(); ++i) {
    std::string name = row.column_name(i);
    for (const auto& [column, slot] : wanted) {
      if (name == column && *slot < 0) *slot = i;
    }
  }
  for (const auto& [column, slot] : wanted) {
    if (*slot < 0) return fail(CoreError::db(SQLITE_ERROR, fmt::format("no such column: {}", column)));
  }
  return {};
}

Value Statement::column_value(int index) const {
  Value out;
  column_value_to(index, out);
  return out;
}

void Statement::column_value_to(int index, Value& out) const {
  // One column lookup for type and contents, where each sqlite3_column_* call finds the
  // column again and checks the connection's error state (a quarter of the time of reading
  // the undo rows of a bulk delete went there). The value object is only safe to read
  // while nothing else uses the connection, which its lock already ensures.
  sqlite3_value* v = sqlite3_column_value(stmt_, index);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: out.emplace<std::int64_t>(sqlite3_value_int64(v)); return;
    case SQLITE_FLOAT: out.emplace<double>(sqlite3_value_double(v)); return;
    case SQLITE_TEXT: {
      // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
      // Passing the length keeps any NUL characters inside the text.
      auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      out.emplace<std::string>(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      return;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(v));
      int n = sqlite3_value_bytes(v);
      // For an empty blob SQLite gives a null pointer and n is 0, which makes an empty range.
      out.emplace<Blob>(Blob{std::vector<std::uint8_t>(p, p + n)});
      return;
    }
    default: out.emplace<Null>(); return;
  }
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
// SQLite converts here instead of failing: NULL reads as 0 and the text '12' as 12. Where NULL
// matters, use column_is_null or column_opt_int64.
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

namespace {

// The text of a column whose value object is `v`, or a mismatch error naming it.
Result<std::string> text_value(const Statement& row, sqlite3_value* v, int index) {
  // Checked before the text is asked for, since sqlite3_value_text would convert a number to text
  // instead of refusing it. NULL is a mismatch here too.
  if (sqlite3_value_type(v) != SQLITE_TEXT) {
    return fail(CoreError::db(SQLITE_MISMATCH, "column " + row.column_name(index) + " is not text"));
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

}  // namespace

// The column_text family looks its column up once, as column_value does.
Result<std::string> Statement::column_text(int index) const {
  return text_value(*this, sqlite3_column_value(stmt_, index), index);
}

Result<std::optional<std::string>> Statement::column_opt_text(int index) const {
  sqlite3_value* v = sqlite3_column_value(stmt_, index);
  // NULL is handled first because text_value would report it as a mismatch.
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string text, text_value(*this, v, index));
  return std::optional<std::string>(std::move(text));
}

std::optional<std::int64_t> Statement::column_opt_int64(int index) const {
  sqlite3_value* v = sqlite3_column_value(stmt_, index);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(v);
}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    DbError err = last_error(db, rc);
    // A failed open usually still yields a handle, which has to be closed; its message is taken
    // first.
    sqlite3_close_v2(db);
    return fail(CoreError::db(std::move(err)));
  }
  // Later errors carry the detailed code, for example 2067 for a unique constraint instead of
  // plain 19. Comparing with a primary code needs the low byte: 2067 & 0xff = 19.
  sqlite3_extended_result_codes(db, 1);
  // Set here, before the first statement, so that even the pragmas of opening wait for
  // another process's lock instead of failing with SQLITE_BUSY.
  if (rc = sqlite3_busy_timeout(db, kBusyTimeoutMs); rc != SQLITE_OK) {
    DbError err = last_error(db, rc);
    sqlite3_close_v2(db);
    return fail(CoreError::db(std::move(err)));
  }
  return Connection(db);
}

// The index's keys view the texts in the list's nodes, which a move of the list keeps
// in place.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_order_(std::move(other.cache_order_)),
      cache_(std::move(other.cache_)) {
  other.cache_order_.clear();
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_order_ = std::move(other.cache_order_);
    cache_ = std::move(other.cache_);
    other.cache_order_.clear();
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::clear_cache() {
  // The index goes first, because its keys view texts owned by the list's nodes. Statements still
  // held by callers keep their handles through the shared pointer.
  cache_.clear();
  cache_order_.clear();
}

void Connection::close() {
  // Cached statements are finalized before the close, since sqlite3_close_v2 keeps a connection
  // alive until its last statement is gone.
  clear_cache();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise. A failing
  // statement ends the batch, and outside a transaction the earlier ones stay committed.
  std::string text(sql);
  char* errmsg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &errmsg);
  if (rc == SQLITE_OK) return {};
  DbError err{rc, errmsg ? errmsg : sqlite3_errstr(rc)};
  sqlite3_free(errmsg);
  return fail(CoreError::db(std::move(err)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles only the first statement of the text and drops the position of the rest; batches go
  // through exec.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(CoreError::db(last_error(db_, rc)));
  return Statement(db_, stmt);
}

Result<Statement> Connection::cached(const std::string& sql) {
  if (auto it = cache_.find(std::string_view(sql)); it != cache_.end()) {
    // Splicing moves the node to the front without invalidating iterators, so the index entry
    // stays right.
    cache_order_.splice(cache_order_.begin(), cache_order_, it->second);
    return Statement(db_, it->second->stmt);
  }
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) return fail(CoreError::db(last_error(db_, rc)));
  std::shared_ptr<sqlite3_stmt> stmt(raw, sqlite3_finalize);
  // Reached only after a successful prepare, so a bad text evicts nothing. With 512 entries, a new
  // text drops the back one and the size returns to 512. The index entry is erased first, while
  // the text its key views still exists.
  if (cache_.size() >= kStatementCacheSize) {
    cache_.erase(std::string_view(cache_order_.back().sql));
    cache_order_.pop_back();
  }
  cache_order_.push_front({sql, stmt});
  // The key views the text inside the list node, not the argument, which may end with the call.
  cache_.emplace(std::string_view(cache_order_.front().sql), cache_order_.begin());
  return Statement(db_, std::move(stmt));
}

// Counts the rows of the latest completed INSERT, UPDATE or DELETE, so read it before running
// another.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // The name a"b becomes "a""b", so a quote inside it cannot end the identifier early.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vindrel_core::sql
