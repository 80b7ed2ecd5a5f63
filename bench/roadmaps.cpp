// "roadmap_board" for a roadmap of 200 milestones holding 2,000 tasks (deadlines,
// intervals, all-day spans and undated ones; every fifth task also lies in a second
// roadmap) and joined by 400 arrows, against the floor: plain SELECTs of the same rows
// (the roadmap, its milestones, every task through its placement, the arrows), each
// column read once, run right after each board so that both see the same load. The
// "ratio" counter is roadmap_board over that floor; the goal is at most 3. The time per
// iteration holds both.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"

namespace {

using namespace vindrel_core;

constexpr int kMilestones = 200;
// Task numbers run to 200 * 10 - 1 = 1999, which fits the four-digit ids and sort keys in build();
// past 9999 the text order of the keys would no longer follow the numbers.
constexpr int kTasksPerMilestone = 10;
// Must not exceed 200 * 199 / 2 = 19,900, the number of distinct forward pairs of milestones:
// above that the drawing loop in build() finds no pair left and does not end.
constexpr int kArrows = 400;
constexpr std::int64_t kBase = 1'717'200'000'000;  // 2024-06-01 UTC
constexpr std::int64_t kHourMs = 3'600'000;

// Turns a failed status into an exception, so a half-filled board is never measured.
void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().message());
}

// Fills an in-memory database inside one transaction and hands over its owner. The lock and the
// prepared statements are locals declared after the owner, so they are released on return, before
// floor_once() asks for the lock.
std::unique_ptr<db::Core> build() {
  auto opened = db::Core::open_in_memory();
  if (!opened) throw std::runtime_error(opened.error().message());
  auto out = std::move(*opened);
  auto locked = out->lock();
  sql::Connection& conn = locked.conn();
  check(conn.exec("BEGIN"));
  check(conn.exec("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES "
                  "('board', 'План', 'V', 0, 0), ('other', 'Другой', 'k', 0, 0);"
                  "INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) "
                  "VALUES ('elsewhere', 'other', 'Там', 'V', 0, 0)"));
  auto milestone = conn.prepare("INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) "
                                "VALUES (?1, 'board', ?2, ?3, 0, 0)");
  auto task = conn.prepare("INSERT INTO tasks (id, title, sort_key, all_day, start_at, end_at, start_date, end_date, "
                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 0)");
  auto place = conn.prepare("INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, 0, 0)");
  auto arrow = conn.prepare("INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, "
                            "updated_at) VALUES (?1, ?2, ?3, 0, 0)");
  if (!milestone || !task || !place || !arrow) throw std::runtime_error("prepare");
  for (int m = 0; m < kMilestones; ++m) {
    const std::string mid = fmt::format("m{:03}", m);
    milestone->reset();
    check(milestone->bind_all(mid, fmt::format("Этап {}", m), fmt::format("k{:03}", m)));
    check(milestone->run());
    for (int t = 0; t < kTasksPerMilestone; ++t) {
      // Numbers tasks across the whole board: milestone 3, task 4 is 34. The kind, dates and
      // second placement all derive from this number, so each build gives the same data.
      const int n = m * kTasksPerMilestone + t;
      const std::string tid = fmt::format("t{:04}", n);
      // Steps of five hours that start over after 97 tasks, so times stay within 20 days of the
      // base. Task 100 gives 100 % 97 = 3, hence 15:00 UTC on the first day.
      const std::int64_t at = kBase + static_cast<std::int64_t>(n % 97) * 5 * kHourMs;
      // The remainder keeps the day between 1 and 28, valid in any month: task 30 gives 1 + 30 %
      // 28 = 3, hence 2024-07-03.
      const std::string day = fmt::format("2024-07-{:02}", 1 + n % 28);
      // Declared afresh for each task, so a date set for one cannot carry over to the next; an
      // undated task leaves all four empty.
      std::optional<std::int64_t> start_at, end_at;
      std::optional<std::string> start_date, end_date;
      switch (n % 4) {
        case 0:  // deadline
          end_at = at;
          break;
        case 1:  // interval
          start_at = at;
          end_at = at + 2 * kHourMs;
          break;
        case 2:  // all-day span
          start_date = day;
          end_date = day;
          break;
        default:  // undated
          break;
      }
      task->reset();
      check(task->bind_all(tid, fmt::format("Задача {}", n), fmt::format("k{:04}", n), n % 4 == 2, start_at, end_at,
                           start_date, end_date));
      check(task->run());
      place->reset();
      check(place->bind_all(fmt::format("{}-{}", mid, tid), mid, tid, fmt::format("k{:02}", t)));
      check(place->run());
      // Since 4 and 5 share no factor, the 400 tasks chosen here hold 100 of each kind. These
      // placements belong to the other roadmap and must not show up in the board's counts.
      if (n % 5 == 0) {
        place->reset();
        check(place->bind_all(fmt::format("elsewhere-{}", tid), "elsewhere", tid, fmt::format("k{:04}", n)));
        check(place->run());
      }
    }
  }
  // Arrows only forward in milestone order: no cycle.
  int drawn = 0;
  // Takes the nearest pairs first: step 1 gives 199 arrows, step 2 gives 198, and step 3 only the
  // last three, from m000 to m003 up to m002 to m005. Each pair of step and start occurs once, so
  // no arrow is doubled.
  for (int step = 1; drawn < kArrows; ++step) {
    for (int from = 0; from + step < kMilestones && drawn < kArrows; from += 1) {
      arrow->reset();
      check(arrow->bind_all(fmt::format("a{}", drawn), fmt::format("m{:03}", from), fmt::format("m{:03}", from + step)));
      check(arrow->run());
      ++drawn;
    }
  }
  check(conn.exec("COMMIT"));
  return out;
}

// Built on the first call and shared by both benchmarks. They call it before their timed loops, so
// filling the database is not measured, and the library's repeated calls of a benchmark function
// reuse it.
db::Core& core() {
  static std::unique_ptr<db::Core> built = build();
  return *built;
}

// The floor: the same rows as the board reads them, every column once, nothing computed.
std::size_t floor_once(db::Core& c) {
  // The lock and the four prepares below happen on every call, so their cost is part of the floor.
  // A full pass sees 1 + 200 + 2,000 + 400 = 2,601 rows.
  auto locked = c.lock();
  std::size_t seen = 0;
  auto read_all = [&](sql::Statement& stmt) {
    // A step that fails ends the loop just as the last row does. The values go to DoNotOptimize
    // because otherwise the compiler could drop reads whose results are unused.
    while (stmt.step().value_or(false)) {
      for (int i = 0; i < stmt.column_count(); ++i) benchmark::DoNotOptimize(stmt.column_value(i));
      ++seen;
    }
  };
  auto roadmap = locked->prepare("SELECT id, name, sort_key FROM roadmaps WHERE id = 'board' AND deleted_at IS NULL");
  auto milestones = locked->prepare("SELECT id, roadmap_id, title, color, canvas_x, canvas_y, canvas_w, canvas_h, "
                                    "collapsed, sort_key FROM milestones WHERE roadmap_id = 'board' AND "
                                    "deleted_at IS NULL ORDER BY sort_key");
  // Filtering on the milestone's roadmap leaves out the placements under "elsewhere", so a task
  // lying in both roadmaps is read once: 2,000 rows, not 2,400.
  auto tasks = locked->prepare("SELECT t.* FROM milestones AS m JOIN milestone_tasks AS mt ON mt.milestone_id = m.id "
                               "JOIN tasks AS t ON t.id = mt.task_id WHERE m.roadmap_id = 'board' AND "
                               "m.deleted_at IS NULL AND mt.deleted_at IS NULL AND t.deleted_at IS NULL");
  auto links = locked->prepare("SELECT l.id, l.from_milestone_id, l.to_milestone_id FROM milestone_links AS l "
                               "JOIN milestones AS m ON m.id = l.from_milestone_id WHERE m.roadmap_id = 'board' "
                               "AND l.deleted_at IS NULL");
  if (!roadmap || !milestones || !tasks || !links) throw std::runtime_error("prepare");
  read_all(*roadmap);
  read_all(*milestones);
  read_all(*tasks);
  read_all(*links);
  return seen;
}

void BM_RoadmapBoard(benchmark::State& state) {
  db::Core& c = core();
  // The floor runs beside every board, so both see the same load on the machine.
  double spent = 0, floor = 0;
  std::size_t tasks = 0, links = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto board = roadmaps::roadmap_board(c, "board", "Europe/Berlin");
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!board) {
      state.SkipWithError(board.error().message().c_str());
      break;
    }
    // The clock restarts after the error check, so neither sum includes it, nor the counting
    // below.
    began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_once(c));
    floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Counted anew for each board, so the counters report the size of one board, 2,000 tasks and
    // 400 links, and not a sum over iterations.
    tasks = 0;
    for (const auto& view : board->milestones) tasks += view.tasks.size();
    links = board->links.size();
    benchmark::DoNotOptimize(board);
  }
  state.counters["tasks"] = static_cast<double>(tasks);
  state.counters["links"] = static_cast<double>(links);
  state.counters["floor_ms"] = floor * 1000 / static_cast<double>(state.iterations());
  // A ratio of sums, in which the iteration count cancels out, so slow iterations weigh more:
  // boards of 6 and 2 ms over floors of 2 and 1 ms give 8 / 3, about 2.67, not the mean of 3 and
  // 2.
  state.counters["ratio"] = spent / floor;
}

// The floor without a board before each pass; set beside "floor_ms", it shows what running right
// after a board does to the floor.
void BM_Floor(benchmark::State& state) {
  db::Core& c = core();
  for (auto _ : state) benchmark::DoNotOptimize(floor_once(c));
}

// The given name replaces the function's in reports, and a benchmark filter has to match it.
BENCHMARK(BM_RoadmapBoard)->Name("roadmap_board")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because it defines main, which must be a global function.
BENCHMARK_MAIN();
