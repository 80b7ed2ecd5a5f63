// The JSON writer alone: the answer of a large window (about 1 MB of window items, as
// "window_items" hands the pages for a busy month) against the floor of appending the
// same bytes, item by item, to a string that starts at the same capacity. The floor
// pays for the bytes and the buffer's growth and nothing else, so "ratio" is what the
// field walk, number formatting and string escaping add. Goal: a few milliseconds per
// megabyte, at most a small multiple of the floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "recurrence/records.hpp"

namespace {

using namespace vindrel_core;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAnswerBytes = 1 << 20;

// Items of every schedule kind, half of them occurrences of repeating tasks, titles in
// Cyrillic and Latin with the odd quote that needs escaping.
std::vector<timeline::WindowItem> window_answer() {
  std::vector<timeline::WindowItem> items;
  std::size_t bytes = 2;
  for (int i = 0; bytes < kAnswerBytes; ++i) {
    timeline::WindowItem item;
    item.task_id = fmt::format("01J{:020}", i * 7919);
    if (i % 2) item.occurrence_date = fmt::format("2025-03-{:02}", i % 28 + 1);
    item.title = i % 3 ? fmt::format("Созвон с командой «Плаво» №{}", i) : fmt::format("Review \"{}\" draft", i);
    switch (i % 4) {
      case 0: item.schedule = tasks::Schedule::Interval{1741554000000 + i * 60000LL, 1741557600000 + i * 60000LL}; break;
      case 1: item.schedule = tasks::Schedule::Deadline{1741554000000 + i * 30000LL}; break;
      case 2: item.schedule = tasks::Schedule::AllDay{"2025-03-10", "2025-03-12"}; break;
      default: item.schedule = tasks::Schedule::AllDayDeadline{"2025-03-14"}; break;
    }
    item.status = i % 5 ? tasks::TaskStatus::Open : tasks::TaskStatus::Done;
    item.importance = static_cast<std::uint8_t>(i % 4);
    if (i % 3 == 0) item.color = "#4f8cff";
    item.subtasks_done = static_cast<std::uint32_t>(i % 3);
    item.subtasks_total = static_cast<std::uint32_t>(i % 7);
    item.overridden = i % 11 == 0;
    bytes += quembly_lib::json::to_json(item).size() + 1;
    items.push_back(std::move(item));
  }
  return items;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_WindowAnswer1MB(benchmark::State& state) {
  const auto items = window_answer();
  // The floor's pieces: each item's own bytes, with the separators of the array.
  std::vector<std::string> pieces;
  pieces.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    pieces.push_back((i == 0 ? "[" : ",") + quembly_lib::json::to_json(items[i]));
  }
  const std::string expected = quembly_lib::json::to_json(items);
  Clock::duration writer{}, floor{};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::string answer = quembly_lib::json::to_json(items);
    writer += Clock::now() - start;
    benchmark::DoNotOptimize(answer.data());

    start = Clock::now();
    std::string copy;
    copy.reserve(quembly_lib::json::kAnswerCapacity);
    for (const auto& piece : pieces) copy.append(piece);
    copy.push_back(']');
    floor += Clock::now() - start;
    benchmark::DoNotOptimize(copy.data());

    if (answer != copy || answer != expected) {
      state.SkipWithError("the floor does not hold the writer's bytes");
      return;
    }
    bytes = answer.size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024;
  state.counters["writer_ms"] = seconds(writer) * 1e3 / n;
  state.counters["floor_ms"] = seconds(floor) * 1e3 / n;
  state.counters["ratio"] = seconds(writer) / seconds(floor);
}
BENCHMARK(BM_WindowAnswer1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
