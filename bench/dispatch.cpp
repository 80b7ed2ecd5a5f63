// Dispatch overhead of a small read ("task"): the headless tool's code path (parse the
// line and arguments, route, read, call, write the answer) against calling the core
// operation directly. BM_TaskRatio reports dispatch time / direct time as "ratio".
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "frame/line.hpp"
#include "storage/db.hpp"
#include "frame/invoke.hpp"
#include "managed_state.hpp"
#include "tasks/tasks.hpp"

namespace {

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / "plavo-bench-dispatch";
    std::filesystem::remove_all(dir);
    core = std::move(*vindrel_core::db::Core::open(dir));
    // The state is given a bare pointer, so `core` keeps ownership and has to outlive every call
    // made through `state`.
    state.core.set(core.get());
    vindrel_core::tasks::NewTask input;
    input.title = "Прочитать книгу";
    input.description = "Глава 3";
    input.schedule = vindrel_core::tasks::Schedule::Interval{1734000000000, 1734003600000};
    // The id exists only once the task is created, so the request line is built after this step.
    id = vindrel_core::tasks::create_task(*core, input)->id;
    // Command name, tab, JSON arguments: the form `answer_line` takes. Building it once here keeps
    // string assembly out of the timed loops.
    line = "task\t{\"id\":\"" + id + "\"}";
  }
  // The database is closed before its directory is deleted; left to member destruction, `core`
  // would go only after this body.
  ~Fixture() {
    core.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<vindrel_core::db::Core> core;
  quembly_lib::lib::ManagedState state;
  std::string id;
  std::string line;
};

// Created on first use and shared by the three benchmarks, so they all read the same task.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TaskDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(vindrel_core::tasks::get_task(*f.core, f.id));
}
BENCHMARK(BM_TaskDirect);

void BM_TaskDispatch(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(quembly_lib::commands::answer_line(f.state, f.line));
}
BENCHMARK(BM_TaskDispatch);

// Runs both paths in turn within one iteration, so a change in machine load falls on both. The
// library's own time covers the pair.
void BM_TaskRatio(benchmark::State& state) {
  auto& f = fixture();
  using Clock = std::chrono::steady_clock;
  Clock::duration direct{}, dispatch{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(vindrel_core::tasks::get_task(*f.core, f.id));
    // One reading ends the direct call and starts the dispatched one.
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(quembly_lib::commands::answer_line(f.state, f.line));
    auto t2 = Clock::now();
    direct += t1 - t0;
    dispatch += t2 - t1;
  }
  // The counts are integers, so without the casts 3,000 over 2,000 would give 1 instead of 1.5.
  state.counters["ratio"] = static_cast<double>(dispatch.count()) / static_cast<double>(direct.count());
}
BENCHMARK(BM_TaskRatio);

}  // namespace

BENCHMARK_MAIN();
