#include "tasks/search_index.hpp"

#include <cstdint>
#include <exception>
#include <utility>

#include <sqlite3.h>

#include "storage/derived.hpp"
#include "text/text.hpp"

namespace vindrel_core::tasks::search_index {
namespace {

// The tokenizer ends a text at NUL, so a title holding one would lose what follows.
// Indexed as U+FFFD instead, which no needle the index answers contains: a needle can
// then neither match across it nor miss what comes after it.
std::string indexed_text(std::string_view title) {
  std::string folded = text::search_fold(title);
  if (folded.find('\0') == std::string::npos) return folded;
  std::string out;
  out.reserve(folded.size() + 8);
  for (char c : folded) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// plavo_fold(title): the indexed form of a title, for the fill and the triggers.
void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!bytes) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto size = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
  try {
    std::string folded = indexed_text(std::string_view(bytes, size));
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception&) {
    // Never let an exception unwind through SQLite; the statement fails instead.
    sqlite3_result_error_nomem(ctx);
  }
}

Status register_fold(sql::Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.raw(), "plavo_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &sql_fold, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(CoreError::db(conn.error(rc)));
  return {};
}

// The triggers name the FTS table unqualified: SQLite forbids a schema prefix on the
// table a trigger writes, and a TEMP trigger finds temp tables first. The insert
// clears the rowid before writing it: a REPLACE on tasks deletes the old row without a
// delete trigger, and its rowid may come back for the new row. The same clearing lets
// the triggers run while the fill has not reached a row: whatever they wrote, the fill
// passes over.
constexpr std::string_view kCreate = R"sql(
DROP TRIGGER IF EXISTS temp.task_search_insert;
DROP TRIGGER IF EXISTS temp.task_search_update;
DROP TRIGGER IF EXISTS temp.task_search_delete;
DROP TABLE IF EXISTS temp.task_search;
DROP TABLE IF EXISTS temp.task_search_fill;
CREATE VIRTUAL TABLE temp.task_search USING fts5(folded, tokenize = 'trigram case_sensitive 1');
CREATE TABLE temp.task_search_fill (upto INTEGER NOT NULL);
INSERT INTO temp.task_search_fill VALUES (0);
CREATE TEMP TRIGGER task_search_insert AFTER INSERT ON main.tasks BEGIN
  DELETE FROM task_search WHERE rowid = new.rowid;
  INSERT INTO task_search (rowid, folded) VALUES (new.rowid, plavo_fold(new.title));
END;
CREATE TEMP TRIGGER task_search_update AFTER UPDATE OF title ON main.tasks BEGIN
  DELETE FROM task_search WHERE rowid = old.rowid;
  INSERT INTO task_search (rowid, folded) VALUES (new.rowid, plavo_fold(new.title));
END;
CREATE TEMP TRIGGER task_search_delete AFTER DELETE ON main.tasks BEGIN
  DELETE FROM task_search WHERE rowid = old.rowid;
END;
)sql";

// The last rowid of the next at most ?2 tasks after rowid ?1; NULL when none is left.
constexpr std::string_view kFillEnd =
    "SELECT max(rowid) FROM (SELECT rowid FROM main.tasks WHERE rowid > ?1 ORDER BY rowid LIMIT ?2)";
// Indexes the tasks of rowids in (?1, ?2] that no trigger has indexed yet.
constexpr std::string_view kFill =
    "INSERT INTO temp.task_search (rowid, folded) SELECT t.rowid, plavo_fold(t.title) FROM main.tasks AS t "
    "WHERE t.rowid > ?1 AND t.rowid <= ?2 AND NOT EXISTS (SELECT 1 FROM temp.task_search AS s WHERE s.rowid = t.rowid)";

Status create(sql::Connection& conn) {
  VC_TRY(register_fold(conn));
  return conn.exec(kCreate);
}

// Indexes the next at most `budget` tasks; true once every task is in.
Result<bool> fill(sql::Connection& conn, std::int64_t budget) {
  VC_TRY_ASSIGN(auto upto_stmt, conn.cached("SELECT upto FROM temp.task_search_fill"));
  VC_TRY_ASSIGN(bool has_row, upto_stmt.step());
  if (!has_row) return fail_invalid("нет отметки заполнения поиска");
  std::int64_t upto = upto_stmt.column_int64(0);
  upto_stmt.reset();
  VC_TRY_ASSIGN(auto end_stmt, conn.cached(std::string(kFillEnd)));
  VC_TRY(end_stmt.bind_all(upto, budget));
  VC_TRY(end_stmt.step());
  bool done = end_stmt.column_is_null(0);
  std::int64_t end = done ? upto : end_stmt.column_int64(0);
  end_stmt.reset();
  if (done) return true;
  VC_TRY_ASSIGN(auto fill_stmt, conn.cached(std::string(kFill)));
  VC_TRY(fill_stmt.bind_all(upto, end));
  VC_TRY(fill_stmt.run());
  VC_TRY_ASSIGN(auto mark_stmt, conn.cached("UPDATE temp.task_search_fill SET upto = ?1"));
  VC_TRY(mark_stmt.bind_all(end));
  VC_TRY(mark_stmt.run());
  return false;
}

// Search order, as three terms so the inner and outer queries cannot drift apart.
#define PLAVO_SEARCH_ORDER "t.status = 'done', t.updated_at DESC, t.id DESC"

// The live tasks in search order, rowids only, at most ?1: the whole answer for the
// empty needle.
const std::string kAllQuery =
    "WITH hits AS (SELECT t.rowid AS hit FROM main.tasks AS t WHERE t.deleted_at IS NULL "
    "ORDER BY " PLAVO_SEARCH_ORDER " LIMIT ?1) "
    "SELECT t.* FROM hits CROSS JOIN main.tasks AS t ON t.rowid = hits.hit ORDER BY " PLAVO_SEARCH_ORDER;

// Every live task's rowid and title in search order, for the scan.
const std::string kScanQuery =
    "SELECT t.rowid, t.title FROM main.tasks AS t WHERE t.deleted_at IS NULL ORDER BY " PLAVO_SEARCH_ORDER;

const std::string kRowQuery = "SELECT * FROM main.tasks WHERE rowid = ?1";

// A read transaction around one search, or nothing inside the caller's transaction.
// Rolled back when left on an error; the index built inside goes with it, and with it
// the mark that it is current.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(sql::Connection& conn) {
    if (conn.in_transaction()) return ReadTransaction(nullptr);
    VC_TRY(conn.exec("BEGIN DEFERRED"));
    return ReadTransaction(&conn);
  }
  ReadTransaction(ReadTransaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ~ReadTransaction() {
    if (conn_) (void)conn_->exec("ROLLBACK");
  }
  Status commit() {
    sql::Connection* conn = std::exchange(conn_, nullptr);
    return conn ? conn->exec("COMMIT") : Status{};
  }

 private:
  explicit ReadTransaction(sql::Connection* conn) : conn_(conn) {}
  sql::Connection* conn_;
};

// The rowids of live tasks whose folded title holds `needle`, in search order, at most
// `limit`: the path for needles the index refuses. Titles are folded one by one and the
// scan stops at the limit.
Result<std::vector<std::int64_t>> scan(sql::Connection& conn, std::string_view needle, std::size_t limit) {
  std::vector<std::int64_t> out;
  VC_TRY_ASSIGN(auto stmt, conn.cached(kScanQuery));
  while (out.size() < limit) {
    VC_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    VC_TRY_ASSIGN(std::string title, stmt.column_text(1));
    if (text::search_fold(title).find(needle) != std::string::npos) out.push_back(stmt.column_int64(0));
  }
  stmt.reset();
  return out;
}

Result<std::vector<Task>> load_rows(sql::Connection& conn, const std::vector<std::int64_t>& rowids) {
  std::vector<Task> out;
  out.reserve(rowids.size());
  for (std::int64_t rowid : rowids) {
    VC_TRY_ASSIGN(auto stmt, conn.cached(kRowQuery));
    VC_TRY(stmt.bind(1, rowid));
    VC_TRY_ASSIGN(std::vector<Task> row, collect_tasks(stmt, 1));
    // Same transaction as the scan, so the row is there.
    for (auto& task : row) out.push_back(std::move(task));
  }
  return out;
}

Result<std::vector<Task>> query_tasks(sql::Connection& conn, const std::string& sql_text, const auto&... args) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(sql_text));
  VC_TRY(stmt.bind_all(args...));
  return collect_tasks(stmt);
}

}  // namespace

const std::string kMatchQuery =
    "WITH hits AS (SELECT t.rowid AS hit FROM task_search AS s CROSS JOIN main.tasks AS t ON t.rowid = s.rowid "
    "WHERE s.task_search MATCH ?1 AND t.deleted_at IS NULL ORDER BY " PLAVO_SEARCH_ORDER " LIMIT ?2) "
    "SELECT t.* FROM hits CROSS JOIN main.tasks AS t ON t.rowid = hits.hit ORDER BY " PLAVO_SEARCH_ORDER;

#undef PLAVO_SEARCH_ORDER

std::optional<std::string> match_phrase(std::string_view needle) {
  if (!text::is_valid_utf8(needle) || text::char_count(needle) < 3) return std::nullopt;
  for (std::string_view odd : {std::string_view("\0", 1), std::string_view("\xEF\xBF\xBD"),
                               std::string_view("\xEF\xBF\xBE"), std::string_view("\xEF\xBF\xBF")}) {
    if (needle.find(odd) != std::string_view::npos) return std::nullopt;
  }
  std::string phrase = "\"";
  for (char c : needle) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

Status ensure_current(sql::Connection& conn) {
  VC_TRY_ASSIGN(bool current, derived::is_current(conn, kIndexName));
  if (current) return {};
  VC_TRY(create(conn));
  VC_TRY(fill(conn, INT64_MAX));
  return derived::mark_current(conn, kIndexName);
}

Result<bool> warm_turn(sql::Connection& conn, std::int64_t budget) {
  VC_TRY_ASSIGN(derived::State state, derived::state(conn, kIndexName));
  switch (state) {
    case derived::State::Current: return true;
    case derived::State::Stale:
    case derived::State::Pending:
      VC_TRY(create(conn));
      VC_TRY(derived::mark_filling(conn, kIndexName));
      return false;
    case derived::State::Filling: break;
  }
  VC_TRY_ASSIGN(bool filled, fill(conn, budget));
  if (!filled) return false;
  VC_TRY(derived::mark_current(conn, kIndexName));
  return true;
}

derived::WarmStep warm_step() {
  // About 10 ms of a turn on a desktop: folding a title and writing its trigrams.
  constexpr std::int64_t kTasksPerTurn = 2'000;
  return {kIndexName, [](sql::Connection& conn) { return warm_turn(conn, kTasksPerTurn); }};
}

Result<std::vector<Task>> search(sql::Connection& conn, std::string_view needle, std::size_t limit) {
  if (limit == 0) return std::vector<Task>{};
  auto bound = static_cast<std::int64_t>(limit);
  VC_TRY_ASSIGN(auto tx, ReadTransaction::begin(conn));
  VC_TRY_ASSIGN(derived::State state, derived::state(conn, kIndexName));
  bool filled = state != derived::State::Filling && state != derived::State::Pending;
  std::vector<Task> out;
  if (needle.empty()) {
    VC_TRY_ASSIGN(out, query_tasks(conn, kAllQuery, bound));
  } else if (auto phrase = match_phrase(needle); phrase && filled) {
    VC_TRY(ensure_current(conn));
    VC_TRY_ASSIGN(out, query_tasks(conn, kMatchQuery, std::string_view(*phrase), bound));
  } else {
    // Also until the warm-up has filled the index: the scan needs none of it.
    VC_TRY_ASSIGN(auto rowids, scan(conn, needle, limit));
    VC_TRY_ASSIGN(out, load_rows(conn, rowids));
  }
  VC_TRY(tx.commit());
  return out;
}

}  // namespace vindrel_core::tasks::search_index
