// Cost of a real write step (transaction guard, snapshots, undo step, capture triggers,
// change notification) against a bare INSERT + COMMIT of the same rows on the same
// connection. The "ratio" counter is step time / bare time; the goal is at most 3.
//
// "The same rows" means the rows exactly as the step leaves them, every column, written
// into a table with the real table's own definition (constraints and indexes), so the
// baseline pays for the same bytes, pages and checks and nothing else. The bare tables
// are created after the capture is installed and so have no capture triggers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "storage/bulk_delete.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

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
    if (type == "table") {
      ddl.push_back(replace_once(text, "TABLE " + table, "TABLE " + copy));
    } else if (type == "index") {
      text = replace_once(text, "INDEX " + name, "INDEX bare_" + name);
      ddl.push_back(replace_once(text, "ON " + table, "ON " + copy));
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
    copy_table_definition(locked.conn(), "notes");
    copy_table_definition(locked.conn(), "settings");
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
  const std::string insert_sql = insert_all_columns("bare_notes", 11);
  double step_total = 0, bare_total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    Rows rows;
    {
      auto locked = f.core->lock();
      checkpoint_now_and_then(locked.conn(), n++);
      check(locked->exec("UPDATE notes SET deleted_at = NULL; DELETE FROM bare_notes;"));
    }
    f.core->sync_muted()->store(!capture);
    auto start = Clock::now();
    check(notes::delete_notes(*f.core, ids));
    double step = seconds_since(start);
    f.core->sync_muted()->store(true);  // the untimed restore is not captured
    {
      auto locked = f.core->lock();
      auto select = check(locked->prepare("SELECT * FROM notes ORDER BY id"));
      rows = read_rows(select);
      if (rows.size() != static_cast<std::size_t>(kRows) || rows.front().size() != 11) {
        throw std::runtime_error("the notes table is not the shape this benchmark copies");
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

}  // namespace

BENCHMARK_MAIN();
