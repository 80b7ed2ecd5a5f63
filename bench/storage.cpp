// Cost of a real write step (transaction guard, snapshots, undo step, capture triggers,
// change notification) against a bare INSERT + COMMIT of the same rows on the same
// connection. The "ratio" counter is step time / bare time; the goal is at most 3.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bulk_delete.hpp"
#include "db.hpp"
#include "settings.hpp"

namespace {

using namespace vindrel_core;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100;

struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<db::Core> core;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("plavo-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    auto opened = db::Core::open(dir);
    if (!opened) throw std::runtime_error(opened.error().message());
    core = std::move(*opened);
    core->set_listener([](std::span<const events::ChangeKind>) {});
    auto locked = core->lock();
    check(locked->exec(
        "CREATE TABLE bare_notes (id TEXT PRIMARY KEY, text TEXT NOT NULL, pinned INTEGER NOT NULL, color TEXT, "
        "task_id TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER);"
        "CREATE TABLE bare_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);"));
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
  static void check(const Status& s) {
    if (!s) throw std::runtime_error(s.error().message());
  }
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
  double step_total = 0, bare_total = 0;
  for (auto _ : state) {
    {
      auto locked = f.core->lock();
      Fixture::check(locked->exec("UPDATE notes SET deleted_at = NULL; DELETE FROM bare_notes;"));
    }
    f.core->sync_muted()->store(!capture);
    auto start = Clock::now();
    Fixture::check(notes::delete_notes(*f.core, ids));
    double step = seconds_since(start);
    f.core->sync_muted()->store(true);  // the untimed restore is not captured

    start = Clock::now();
    {
      auto locked = f.core->lock();
      sql::Connection& conn = locked.conn();
      Fixture::check(conn.exec("BEGIN"));
      for (const auto& id : ids) {
        auto insert = conn.cached("INSERT INTO bare_notes (id, text, pinned, color, task_id, created_at, updated_at, "
                                  "deleted_at) VALUES (?1, ?2, 0, NULL, NULL, 1, ?3, ?3)");
        Fixture::check(insert->bind_all(id, "заметка", db::now_ms()));
        Fixture::check(insert->run());
      }
      Fixture::check(conn.exec("COMMIT"));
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
  double step_total = 0, bare_total = 0;
  std::int64_t n = 0;
  for (auto _ : state) {
    std::string value = std::to_string(++n);
    auto start = Clock::now();
    Fixture::check(settings::set_setting(*f.core, "appearance.theme", value));
    double step = seconds_since(start);

    start = Clock::now();
    {
      auto locked = f.core->lock();
      sql::Connection& conn = locked.conn();
      Fixture::check(conn.exec("BEGIN"));
      auto insert = conn.cached("INSERT OR REPLACE INTO bare_settings (key, value, updated_at) VALUES (?1, ?2, ?3)");
      Fixture::check(insert->bind_all("appearance.theme", value, db::now_ms()));
      Fixture::check(insert->run());
      Fixture::check(conn.exec("COMMIT"));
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
