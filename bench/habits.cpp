// "habit_window" for 50 habits (daily, every other day, three weekdays, monthly) over a
// 90-day window that ends today, each habit marked on the days of the last 200: with a
// missed day now and then (argument 0), or on every one of them (argument 1, where each
// streak runs on past the window and reads a further stretch), against the floor: a plain SELECT of the habits and of their
// entries in the window, plus a bare libical iteration of each rule over the window. The
// "ratio" counter is habit_window over that floor; the goal is at most 3.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "habits/window.hpp"
#include "storage/db.hpp"

namespace {

using namespace vindrel_core;

constexpr int kHabits = 50;
constexpr int kMarkedDays = 200;
constexpr const char* kStartedOn = "2024-01-01";
constexpr const char* kWindowFirst = "2024-07-03";
constexpr const char* kToday = "2024-09-30";  // the window's last day
const char* const kRules[] = {"FREQ=DAILY", "FREQ=DAILY;INTERVAL=2", "FREQ=WEEKLY;BYDAY=MO,WE,FR",
                              "FREQ=MONTHLY;BYMONTHDAY=1,15"};

void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().message());
}

std::unique_ptr<db::Core> build(bool every_day) {
  {
    auto opened = db::Core::open_in_memory();
    if (!opened) throw std::runtime_error(opened.error().message());
    auto out = std::move(*opened);
    auto locked = out->lock();
    sql::Connection& conn = locked.conn();
    check(conn.exec("BEGIN"));
    auto habit = conn.prepare("INSERT INTO habits (id, name, kind, target, rrule, started_on, sort_key, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0)");
    auto entry = conn.prepare("INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                              "VALUES (?1, ?2, date(?3, ?4), ?5, 0, 0)");
    if (!habit || !entry) throw std::runtime_error("prepare");
    for (int h = 0; h < kHabits; ++h) {
      std::string id = fmt::format("habit-{:02}", h);
      bool numeric = h % 3 == 0;
      habit->reset();
      check(habit->bind_all(id, fmt::format("Привычка {}", h), numeric ? "number" : "bool"));
      check(numeric ? habit->bind(4, 8.0) : habit->bind(4, std::nullopt));
      check(habit->bind(5, kRules[h % 4]));
      check(habit->bind(6, kStartedOn));
      check(habit->bind(7, fmt::format("k{:02}", h)));
      check(habit->run());
      for (int d = 0; d < kMarkedDays; ++d) {
        if (!every_day && (d + h) % 9 == 0) continue;  // a missed day now and then keeps streaks short
        entry->reset();
        check(entry->bind_all(fmt::format("{}-{}", id, d), id, kToday, fmt::format("-{} days", d),
                              numeric ? 6.0 + d % 5 : 1.0));
        check(entry->run());
      }
    }
    check(conn.exec("COMMIT"));
    return out;
  }
}

db::Core& core(bool every_day = false) {
  static std::unique_ptr<db::Core> cores[] = {build(false), build(true)};
  return *cores[every_day ? 1 : 0];
}

icaltimetype day_start(std::string_view text) {
  icaltimetype t = icaltime_from_string(fmt::format("{}{}{}T000000", text.substr(0, 4), text.substr(5, 2),
                                                    text.substr(8, 2)).c_str());
  return t;
}

// The floor: the habit rows and the window's entries read column by column, and each
// rule walked by libical across the window.
std::size_t floor_once(db::Core& marked) {
  std::size_t seen = 0;
  std::vector<std::string> rules;
  {
    auto locked = marked.lock();
    auto habits = locked->prepare("SELECT * FROM habits WHERE deleted_at IS NULL ORDER BY archived, sort_key");
    auto entries = locked->prepare("SELECT habit_id, day, value FROM habit_entries WHERE deleted_at IS NULL "
                                   "AND day BETWEEN ?1 AND ?2");
    check(entries->bind_all(kWindowFirst, kToday));
    int rrule = -1;
    while (habits->step().value_or(false)) {
      for (int c = 0; c < habits->column_count(); ++c) {
        benchmark::DoNotOptimize(habits->column_value(c));
        if (habits->column_name(c) == "rrule") rrule = c;
      }
      rules.push_back(*habits->column_text(rrule));
      ++seen;
    }
    while (entries->step().value_or(false)) {
      for (int c = 0; c < entries->column_count(); ++c) benchmark::DoNotOptimize(entries->column_value(c));
      ++seen;
    }
  }
  const icaltimetype end = day_start(kToday);
  for (const auto& rule : rules) {
    icalrecurrencetype rec = icalrecurrencetype_from_string(rule.c_str());
    icalrecur_iterator* it = icalrecur_iterator_new(rec, day_start(kStartedOn));
    icalrecur_iterator_set_start(it, day_start(kWindowFirst));
    while (true) {
      icaltimetype next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next) || icaltime_compare(next, end) > 0) break;
      ++seen;
    }
    icalrecur_iterator_free(it);
  }
  return seen;
}

double floor_seconds(db::Core& marked) {
  std::vector<double> runs;
  for (int i = 0; i < 31; ++i) {
    auto began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floor_once(marked));
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_HabitWindow(benchmark::State& state) {
  db::Core& marked = core(state.range(0) == 1);
  double floor = floor_seconds(marked);
  std::size_t rows = 0;
  double spent = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto got = habits::window_rows(marked, kWindowFirst, kToday, kToday, false);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!got) state.SkipWithError(got.error().message().c_str());
    rows = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["floor_ms"] = floor * 1000;
  state.counters["ratio"] = spent / static_cast<double>(state.iterations()) / floor;
}

void BM_Floor(benchmark::State& state) {
  db::Core& marked = core(state.range(0) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(floor_once(marked));
}

BENCHMARK(BM_HabitWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
