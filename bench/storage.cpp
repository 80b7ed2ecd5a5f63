// Cost of a real write step (transaction guard, snapshots, undo step, capture triggers,
// change notification) against the bare statements of the same write on the same
// connection. The "ratio" counter is step time / bare time; the goal is at most 3 for
// the small steps and a small multiple for the bulk ones.
//
// The bare statements write tables with the real table's own definition (constraints
// and indexes) holding the same rows, so the baseline pays for the same bytes, pages
// and checks and nothing else. The bare tables are created after the capture is
// installed and so have no capture triggers. A soft delete's bare form is the same
// UPDATE; a settings write's is an INSERT of the row as the step leaves it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "notes/notes.hpp"
#include "storage/db.hpp"
#include "storage/history.hpp"
#include "storage/settings.hpp"
#include "tasks/folders.hpp"

namespace {

using namespace vindrel_core;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::vector<sql::Value>>;

constexpr int kRows = 100;

void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().message());
}

template <class T>
T check(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// Replaces the first `from` in `text`; the definition must contain it.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("definition lacks " + from);
  return text.replace(at, from.size(), to);
}

// Creates "bare_<table>" from the table's own CREATE TABLE and CREATE INDEX texts.
void copy_table_definition(sql::Connection& conn, const std::string& table) {
  std::string copy = "bare_" + table;
  auto stmt = check(conn.prepare(
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?1 AND sql IS NOT NULL ORDER BY type = 'index'"));
  check(stmt.bind(1, table));
  std::vector<std::string> ddl;
  while (check(stmt.step())) {
    std::string type = check(stmt.column_text(0));
    std::string name = check(stmt.column_text(1));
    std::string text = check(stmt.column_text(2));
    // A table rebuilt by a migration keeps the quoted name of its ALTER TABLE RENAME.
    const std::string named = text.find("TABLE \"" + table + "\"") != std::string::npos ? "\"" + table + "\"" : table;
    if (type == "table") {
      ddl.push_back(replace_once(text, "TABLE " + named, "TABLE " + copy));
    } else if (type == "index") {
      text = replace_once(text, "INDEX " + name, "INDEX bare_" + name);
      const bool quoted_on = text.find("ON \"" + table + "\"") != std::string::npos;
      ddl.push_back(replace_once(text, quoted_on ? "ON \"" + table + "\"" : "ON " + table, "ON " + copy));
    }
  }
  if (ddl.empty() || !ddl.front().starts_with("CREATE TABLE")) throw std::runtime_error("no table " + table);
  for (const auto& text : ddl) check(conn.exec(text));
}

// Every column of the rows a query gives, in order.
Rows read_rows(sql::Statement& stmt) {
  Rows rows;
  while (check(stmt.step())) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < stmt.column_count(); ++i) row.push_back(stmt.column_value(i));
  }
  return rows;
}

// The automatic checkpoint (and its fsyncs) would land in whichever commit pushes the
// WAL past its threshold of 1000 pages, the step's or the bare one's, and swamp that
// sample. A checkpoint outside the timed parts every 16 iterations (well under 1000
// pages between them) keeps it out of both. The first commit after it starts the WAL
// over and syncs its header, so the untimed restore must write right after it.
void checkpoint_now_and_then(sql::Connection& conn, std::int64_t iteration) {
  if (iteration % 16 == 0) check(conn.exec("PRAGMA wal_checkpoint(PASSIVE)"));
}

// The bare write: one transaction, one INSERT per row, COMMIT.
void insert_bare(sql::Connection& conn, const std::string& insert_sql, const Rows& rows) {
  check(conn.exec("BEGIN"));
  for (const auto& row : rows) {
    auto insert = check(conn.cached(insert_sql));
    for (std::size_t i = 0; i < row.size(); ++i) check(insert.bind(static_cast<int>(i + 1), row[i]));
    check(insert.run());
  }
  check(conn.exec("COMMIT"));
}

std::string insert_all_columns(const std::string& table, int columns) {
  std::string params;
  for (int i = 1; i <= columns; ++i) params += fmt::format("{}?{}", i > 1 ? ", " : "", i);
  return fmt::format("INSERT INTO {} VALUES ({})", table, params);
}

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<db::Core> core;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("plavo-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    core = check(db::Core::open(dir));
    core->set_listener([](std::span<const events::ChangeKind>) {});
    auto locked = core->lock();
    for (const char* table : {"notes", "settings", "folders", "tasks"}) copy_table_definition(locked.conn(), table);
    for (int i = 0; i < kRows; ++i) {
      check(locked->exec(fmt::format("INSERT INTO notes (id, text, created_at, updated_at) "
                                     "VALUES ('{}', 'заметка {}', 1, 1)",
                                     note_id(i), i)));
    }
  }
  ~Fixture() {
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static std::string note_id(int i) { return fmt::format("note-{:03}", i); }
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Argument 1: capture triggers on (the real cost); 0: muted, to show what they add.
void BM_BulkDelete100(benchmark::State& state) {
  Fixture f;
  bool capture = state.range(0) != 0;
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) ids.push_back(Fixture::note_id(i));
  const std::string id_list = db::json_text_array(ids);
  double step_total = 0, bare_total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    {
      auto locked = f.core->lock();
      checkpoint_now_and_then(locked.conn(), n++);
      f.core->sync_muted()->store(true);  // the untimed restore is not captured
      check(locked->exec("UPDATE notes SET deleted_at = NULL; DELETE FROM bare_notes; "
                         "INSERT INTO bare_notes SELECT * FROM notes;"));
    }
    f.core->sync_muted()->store(!capture);
    auto start = Clock::now();
    check(notes::delete_notes(*f.core, ids));
    double step = seconds_since(start);

    start = Clock::now();
    {
      auto locked = f.core->lock();
      check(locked->exec("BEGIN"));
      auto update = check(locked->cached("UPDATE bare_notes SET deleted_at = ?1, updated_at = ?1, dirty = 1 "
                                         "WHERE id IN (SELECT value FROM json_each(?2)) AND deleted_at IS NULL"));
      check(update.bind_all(db::now_ms(), std::string_view(id_list)));
      check(update.run());
      check(locked->exec("COMMIT"));
    }
    double bare = seconds_since(start);
    step_total += step;
    bare_total += bare;
    state.SetIterationTime(step);
  }
  state.counters["ratio"] = step_total / bare_total;
  state.counters["bare_us"] = benchmark::Counter(bare_total * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_BulkDelete100)->ArgName("capture")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SettingsWrite(benchmark::State& state) {
  Fixture f;
  const std::string insert_sql = insert_all_columns("bare_settings", 9);
  double step_total = 0, bare_total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string value = std::to_string(++n);
    {
      auto locked = f.core->lock();
      checkpoint_now_and_then(locked.conn(), n);
      // Holds last iteration's row (the first iteration has no checkpoint), so it writes.
      check(locked->exec("DELETE FROM bare_settings"));
    }
    auto start = Clock::now();
    check(settings::set_setting(*f.core, "appearance.theme", value));
    double step = seconds_since(start);
    Rows rows;
    {
      auto locked = f.core->lock();
      auto select = check(locked->prepare("SELECT * FROM settings WHERE key = 'appearance.theme'"));
      rows = read_rows(select);
      if (rows.size() != 1 || rows.front().size() != 9) {
        throw std::runtime_error("the settings table is not the shape this benchmark copies");
      }
    }

    start = Clock::now();
    {
      auto locked = f.core->lock();
      insert_bare(locked.conn(), insert_sql, rows);
    }
    double bare = seconds_since(start);
    step_total += step;
    bare_total += bare;
    state.SetIterationTime(step);
  }
  state.counters["ratio"] = step_total / bare_total;
  state.counters["bare_us"] = benchmark::Counter(bare_total * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SettingsWrite)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Deleting a folder of N tasks and undoing it, against the bare statements of both: one
// UPDATE per table for the delete, and for the undo one UPDATE per table that puts the
// columns the delete changed back.
//
// Writing the undo's rows back with one multi-row UPDATE … FROM (VALUES …) per table
// and chunk of 500 rows instead of one cached UPDATE per row was tried: no faster at
// 1k, 10k or 100k rows (the row writes, their indexes and the capture's triggers are
// the cost, not the statements), so the undo keeps its one statement per row.
void BM_FolderDeleteAndUndo(benchmark::State& state) {
  Fixture f;
  const auto count = static_cast<int>(state.range(0));
  std::string folder = check(folders::create_folder(*f.core, "Большая", std::nullopt, sort_key::Position::last())).id;
  std::vector<std::string> ids;
  {
    auto locked = f.core->lock();
    check(locked->exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO tasks (id, title, folder_id, sort_key, created_at, updated_at) "
        "SELECT printf('t%06d', i), 'Задача ' || i, '{}', printf('k%06d', i), i, i FROM n;"
        "INSERT INTO bare_folders SELECT * FROM folders; INSERT INTO bare_tasks SELECT * FROM tasks;",
        count, folder)));
    for (int i = 1; i <= count; ++i) ids.push_back(fmt::format("t{:06}", i));
  }
  const std::string id_list = db::json_text_array(ids);
  double delete_total = 0, undo_total = 0, bare_delete_total = 0, bare_undo_total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    {
      auto locked = f.core->lock();
      check(locked->exec("PRAGMA wal_checkpoint(PASSIVE)"));
      // The first commit after the checkpoint starts the WAL over and syncs its header;
      // an untimed write takes that, or the timed delete would pay for it and its bare
      // statements not.
      check(locked->exec("UPDATE bare_folders SET updated_at = updated_at + 1"));
    }
    auto start = Clock::now();
    check(folders::delete_folder(*f.core, folder));
    double step = seconds_since(start);
    start = Clock::now();
    check(history::undo(*f.core));
    double undo = seconds_since(start);

    auto locked = f.core->lock();
    start = Clock::now();
    check(locked->exec("BEGIN"));
    {
      auto tasks = check(locked->cached("UPDATE bare_tasks SET folder_id = NULL, updated_at = ?2, dirty = 1 "
                                        "WHERE folder_id = ?1 AND deleted_at IS NULL"));
      check(tasks.bind_all(std::string_view(folder), ++n));
      check(tasks.run());
      auto folders = check(locked->cached("UPDATE bare_folders SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                          "WHERE id = ?1"));
      check(folders.bind_all(std::string_view(folder), n));
      check(folders.run());
    }
    check(locked->exec("COMMIT"));
    double bare_delete = seconds_since(start);
    start = Clock::now();
    check(locked->exec("BEGIN"));
    {
      auto tasks = check(locked->cached("UPDATE bare_tasks SET folder_id = ?1, updated_at = 1, dirty = 0 "
                                        "WHERE id IN (SELECT value FROM json_each(?2))"));
      check(tasks.bind_all(std::string_view(folder), std::string_view(id_list)));
      check(tasks.run());
      auto folders = check(locked->cached("UPDATE bare_folders SET deleted_at = NULL, updated_at = 1, dirty = 0 "
                                          "WHERE id = ?1"));
      check(folders.bind(1, std::string_view(folder)));
      check(folders.run());
    }
    check(locked->exec("COMMIT"));
    double bare_undo = seconds_since(start);

    delete_total += step;
    undo_total += undo;
    bare_delete_total += bare_delete;
    bare_undo_total += bare_undo;
    state.SetIterationTime(step + undo);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["delete_ms"] = delete_total * 1e3 / iterations;
  state.counters["undo_ms"] = undo_total * 1e3 / iterations;
  state.counters["delete_ratio"] = delete_total / bare_delete_total;
  state.counters["undo_ratio"] = undo_total / bare_undo_total;
  state.counters["ratio"] = (delete_total + undo_total) / (bare_delete_total + bare_undo_total);
}
BENCHMARK(BM_FolderDeleteAndUndo)->ArgName("tasks")->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderDeleteAndUndo)->ArgName("tasks")->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
