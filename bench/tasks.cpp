// Task writes through the core against the bare statement of the same row, and the
// folder list in every order against a plain SELECT of the same rows. Each benchmark
// reports `ratio` = core time / bare time (goals: writes <= 3, reads <= 4).
//
// The bare writes run on a plain connection to a database of the same schema, set up
// as the core sets up its own (WAL, synchronous NORMAL, foreign keys) but without the
// change capture's triggers: those are part of what a core write costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "tasks/folders.hpp"
#include "tasks/task_sort.hpp"
#include "tasks/tasks.hpp"

namespace {

using namespace vindrel_core;
using Clock = std::chrono::steady_clock;

// A database file in a fresh temporary folder, removed at the end.
struct TempDb {
  std::filesystem::path dir;
  std::unique_ptr<db::Core> core;

  explicit TempDb(const char* name) {
    dir = std::filesystem::temp_directory_path() / fmt::format("plavo-bench-{}-{}", name, getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = db::Core::open_file(dir / "vindrel.db");
    if (!opened) {
      fmt::print(stderr, "open failed: {}\n", opened.error().debug());
      std::abort();
    }
    core = std::move(*opened);
  }
  ~TempDb() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
  void exec(const std::string& sql) {
    auto locked = core->lock();
    if (!locked->exec(sql)) std::abort();
  }
};

template <class T>
T must(Result<T> result) {
  if (!result) {
    fmt::print(stderr, "{}\n", result.error().debug());
    std::abort();
  }
  return std::move(*result);
}

void must(Status status) {
  if (!status) {
    fmt::print(stderr, "{}\n", status.error().debug());
    std::abort();
  }
}

// The same schema in its own file, written through a plain connection.
struct BareDb {
  TempDb file;
  sql::Connection conn;

  explicit BareDb(const char* name) : file(name) {
    file.core.reset();
    conn = must(sql::Connection::open((file.dir / "vindrel.db").string()));
    must(db::configure_connection(conn));
  }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State& state, Clock::duration core, Clock::duration bare) {
  state.counters["core_us"] = benchmark::Counter(seconds(core) * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(seconds(bare) * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = seconds(core) / seconds(bare);
}

// The one-row transaction that the core's write wraps.
Status bare_write(sql::Connection& conn, const std::string& sql_text, const auto&... args) {
  VC_TRY(conn.exec("BEGIN DEFERRED"));
  VC_TRY_ASSIGN(auto stmt, conn.cached(sql_text));
  VC_TRY(stmt.bind_all(args...));
  VC_TRY(stmt.run());
  return conn.exec("COMMIT");
}

constexpr int kTasksPerFolder = 200;

void BM_TaskCreate(benchmark::State& state) {
  TempDb core_db("create-core");
  BareDb bare_db("create-bare");
  Clock::duration core_time{}, bare_time{};
  std::string folder;
  int in_folder = kTasksPerFolder;
  std::int64_t n = 0;
  for (auto _ : state) {
    // Bounded sibling lists, so the figure does not drift with the iteration count.
    if (in_folder == kTasksPerFolder) {
      folder = must(folders::create_folder(*core_db.core, "F", std::nullopt, sort_key::Position::last())).id;
      in_folder = 0;
    }
    ++in_folder;
    tasks::NewTask input;
    input.title = "Купить хлеб";
    input.folder_id = folder;
    input.schedule = tasks::Schedule::Interval{1741554000000, 1741557600000};

    auto start = Clock::now();
    benchmark::DoNotOptimize(must(tasks::create_task(*core_db.core, input)));
    core_time += Clock::now() - start;

    std::string id = db::new_id();
    start = Clock::now();
    must(bare_write(bare_db.conn,
                    "INSERT INTO tasks (id, title, start_at, end_at, show_in_calendar, sort_key, created_at, "
                    "updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?6)",
                    std::string_view(id), std::string_view(input.title), std::int64_t{1741554000000},
                    std::int64_t{1741557600000}, std::string_view("V"), ++n));
    bare_time += Clock::now() - start;
  }
  report(state, core_time, bare_time);
}
BENCHMARK(BM_TaskCreate);

void BM_TaskMove(benchmark::State& state) {
  TempDb core_db("move-core");
  BareDb bare_db("move-bare");
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    tasks::NewTask input;
    input.title = fmt::format("Задача {}", i);
    ids.push_back(must(tasks::create_task(*core_db.core, input)).id);
  }
  must(bare_db.conn.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) "
      "SELECT printf('t%03d', i), 'Задача', printf('k%03d', i), 1, 1 FROM n"));
  Clock::duration core_time{}, bare_time{};
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::string& id = ids[turn % ids.size()];
    auto start = Clock::now();
    auto moved = must(tasks::move_task(*core_db.core, id, std::nullopt, std::nullopt,
                                       turn % 2 ? sort_key::Position::first() : sort_key::Position::last()));
    core_time += Clock::now() - start;

    // The same key the move stored: moves to the ends lengthen keys, and the row's size
    // is part of what both sides write.
    start = Clock::now();
    must(bare_write(bare_db.conn, "UPDATE tasks SET sort_key = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1",
                    std::string_view(fmt::format("t{:03}", turn % 100 + 1)), std::string_view(moved.sort_key),
                    static_cast<std::int64_t>(turn)));
    bare_time += Clock::now() - start;
    ++turn;
  }
  report(state, core_time, bare_time);
}
BENCHMARK(BM_TaskMove);

// One create into a folder of 100,000 tasks against one into a folder of 100 in the
// same file, each iteration doing both: `ratio` = big-folder time / small-folder time
// (goal <= 2). Arg 0 appends, 1 puts the task first, 2 puts it before the middle task.
// The created task is soft-deleted again outside the timing, so both folders keep their
// size and their keys however many iterations run.
void BM_TaskCreateAtScale(benchmark::State& state) {
  constexpr int kBig = 100'000;
  constexpr int kSmall = 100;
  TempDb db("create-scale");
  std::string big = must(folders::create_folder(*db.core, "Большая", std::nullopt, sort_key::Position::last())).id;
  std::string small = must(folders::create_folder(*db.core, "Малая", std::nullopt, sort_key::Position::last())).id;
  auto fill = [&](const std::string& folder, int n, char prefix) {
    // Keys of one width ending in "V", so every one is a valid neighbour.
    db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO tasks (id, title, start_at, end_at, folder_id, sort_key, created_at, updated_at) "
        "SELECT printf('{}%06d', i), printf('Задача %d', i), 1741554000000 + i * 60000, "
        "1741557600000 + i * 60000, '{}', printf('k%06dV', i), i, i FROM n",
        n, prefix, folder));
  };
  fill(big, kBig, 'b');
  fill(small, kSmall, 's');
  auto position = [&](char prefix, int n) {
    switch (state.range(0)) {
      case 1: return sort_key::Position::first();
      case 2: return sort_key::Position::before(fmt::format("{}{:06}", prefix, n / 2));
      default: return sort_key::Position::last();
    }
  };
  auto create = [&](const std::string& folder, const sort_key::Position& at, Clock::duration& total) {
    tasks::NewTask input;
    input.title = "Купить хлеб";
    input.folder_id = folder;
    input.position = at;
    input.schedule = tasks::Schedule::Interval{1741554000000, 1741557600000};
    auto start = Clock::now();
    auto task = must(tasks::create_task(*db.core, input));
    total += Clock::now() - start;
    db.exec(fmt::format("UPDATE tasks SET deleted_at = 1 WHERE id = '{}'", task.id));
  };
  sort_key::Position big_at = position('b', kBig), small_at = position('s', kSmall);
  Clock::duration big_time{}, small_time{};
  for (auto _ : state) {
    create(big, big_at, big_time);
    create(small, small_at, small_time);
  }
  state.counters["big_us"] = benchmark::Counter(seconds(big_time) * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["small_us"] = benchmark::Counter(seconds(small_time) * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = seconds(big_time) / seconds(small_time);
}
BENCHMARK(BM_TaskCreateAtScale)->Arg(0)->Arg(1)->Arg(2)->ArgName("position");

// "tasks_search" on a file of 100,000 tasks against one of 1,000, each iteration
// searching both: `ratio` = time on 100k / time on 1k (goal <= 3). Arg 0 is a miss (a
// needle no title holds), 1 a hit of five tasks. The index is built by a first search
// before timing; `build_ms` is that build on the 100k file.
struct SearchFile {
  TempDb db;
  double build_ms = 0;

  SearchFile(const char* name, int tasks) : db(name) {
    // Titles of everyday words and a number, as people write them.
    static constexpr const char* kWords[] = {"Купить",   "молоко",  "Позвонить", "маме",     "Отчёт",
                                             "за",       "квартал", "Записаться", "к врачу", "Оплатить",
                                             "счёт",     "Забрать", "посылку",   "Подготовить", "презентацию",
                                             "Полить",   "цветы",   "Встреча",   "с командой", "Починить",
                                             "кран",     "Сдать",   "книги",     "в библиотеку", "Черновик"};
    std::mt19937 rng(static_cast<unsigned>(tasks));
    auto word = [&] { return kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)]; };
    auto locked = db.core->lock();
    sql::Connection& conn = locked.conn();
    must(conn.exec("BEGIN"));
    for (int i = 0; i < tasks; ++i) {
      // Five of them, spread through the file, are the hit.
      std::string title = i % (tasks / 5) == tasks / 10 ? fmt::format("Продлить страховку ОСАГО {}", i)
                                                         : fmt::format("{} {} {}", word(), word(), i);
      bool done = i % 4 == 0;
      auto stmt = must(conn.cached(
          "INSERT INTO tasks (id, title, status, completed_at, sort_key, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, 'V', ?5, ?5)"));
      must(stmt.bind_all(std::string_view(fmt::format("t{:06}", i)), std::string_view(title),
                         std::string_view(done ? "done" : "open"),
                         done ? std::optional<std::int64_t>(i) : std::optional<std::int64_t>(), std::int64_t{i}));
      must(stmt.run());
    }
    must(conn.exec("COMMIT"));
  }

  std::size_t search(const std::string& needle) { return must(tasks::search_tasks(*db.core, needle, 50)).size(); }
};

void BM_TaskSearchAtScale(benchmark::State& state) {
  static SearchFile big("search-big", 100'000);
  static SearchFile small("search-small", 1'000);
  static bool warmed = [] {
    for (SearchFile* file : {&big, &small}) {
      auto start = Clock::now();
      file->search("жираф");
      file->build_ms = seconds(Clock::now() - start) * 1e3;
    }
    return true;
  }();
  benchmark::DoNotOptimize(warmed);

  const std::string needle = state.range(0) == 0 ? "жираф" : "осаго";
  const std::size_t expected = state.range(0) == 0 ? 0 : 5;
  state.SetLabel(state.range(0) == 0 ? "miss" : "hit");
  Clock::duration big_time{}, small_time{};
  for (auto _ : state) {
    auto start = Clock::now();
    std::size_t in_big = big.search(needle);
    big_time += Clock::now() - start;
    start = Clock::now();
    std::size_t in_small = small.search(needle);
    small_time += Clock::now() - start;
    if (in_big != expected || in_small != expected) {
      fmt::print(stderr, "search for {} found {} and {}, not {}\n", needle, in_big, in_small, expected);
      std::abort();
    }
  }
  state.counters["big_ms"] = benchmark::Counter(seconds(big_time) * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["small_ms"] = benchmark::Counter(seconds(small_time) * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = seconds(big_time) / seconds(small_time);
  state.counters["build_ms"] = big.build_ms;
  state.counters["small_build_ms"] = small.build_ms;
}
BENCHMARK(BM_TaskSearchAtScale)->Arg(0)->Arg(1)->ArgName("hit")->Unit(benchmark::kMillisecond);

// 10,000 tasks in one folder: a tenth of them subtasks, every schedule kind, titles
// in mixed case and script.
struct BigFolder {
  TempDb db{"folder"};
  std::string folder;

  BigFolder() {
    folder = must(folders::create_folder(*db.core, "Большая", std::nullopt, sort_key::Position::last())).id;
    db.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9000) "
        "INSERT INTO tasks (id, title, importance, all_day, start_at, end_at, start_date, end_date, "
        "show_in_calendar, folder_id, sort_key, created_at, updated_at) "
        "SELECT printf('t%05d', i), printf('%s %d', CASE i % 3 WHEN 0 THEN 'Ёлка' WHEN 1 THEN 'купить' "
        "ELSE 'Zebra' END, (i * 7919) % 10007), i % 5, i % 4 = 3, "
        "CASE i % 4 WHEN 1 THEN 1741554000000 + i * 60000 END, "
        "CASE i % 4 WHEN 1 THEN 1741557600000 + i * 60000 WHEN 2 THEN 1741554000000 + i * 30000 END, "
        "CASE WHEN i % 8 = 3 THEN '2025-03-10' END, CASE i % 4 WHEN 3 THEN '2025-03-1' || (i % 10) END, "
        "1, '{}', printf('k%05d', i), (i * 104729) % 1000003, 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO tasks (id, title, parent_id, folder_id, show_in_tasks, sort_key, created_at, updated_at) "
        "SELECT printf('s%05d', i), printf('под %d', i), printf('t%05d', i * 9), '{}', i % 7 <> 0, 'V', i, 1 "
        "FROM n;"
        "UPDATE tasks SET show_in_tasks = 0 WHERE id LIKE 't%' AND CAST(substr(id, 2) AS INTEGER) % 50 = 0;",
        folder, folder));
  }
};

BigFolder& big_folder() {
  static BigFolder instance;
  return instance;
}

Status plain_select(sql::Connection& conn, const std::string& folder) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT * FROM tasks WHERE deleted_at IS NULL AND folder_id = ?1 "
                                       "ORDER BY sort_key"));
  VC_TRY(stmt.bind(1, std::string_view(folder)));
  while (true) {
    VC_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return {};
    for (int i = 0; i < stmt.column_count(); ++i) benchmark::DoNotOptimize(stmt.column_value(i));
  }
}

void BM_FolderTasks(benchmark::State& state) {
  auto sort = static_cast<task_sort::TaskSort>(state.range(0));
  state.SetLabel(std::string(task_sort::sort_name(sort)));
  BigFolder& big = big_folder();
  Clock::duration core_time{}, bare_time{};
  for (auto _ : state) {
    auto start = Clock::now();
    auto list = must(task_sort::folder_tasks(*big.db.core, big.folder, sort, state.range(1) != 0, "Europe/Moscow"));
    core_time += Clock::now() - start;
    benchmark::DoNotOptimize(list);

    auto locked = big.db.core->lock();
    start = Clock::now();
    must(plain_select(locked.conn(), big.folder));
    bare_time += Clock::now() - start;
  }
  report(state, core_time, bare_time);
}
BENCHMARK(BM_FolderTasks)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"sort", "desc"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
