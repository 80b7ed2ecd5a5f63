// "window_items" on a database of 10,000 tasks of which 1,000 repeat (daily, weekly,
// monthly; every tenth series with exceptions), for a 7-day and a 42-day window, against
// the floor: a plain SELECT of the same rows plus a bare libical iteration of the same
// rules, run on the same database file, interleaved with the measured call so both see
// the same machine. The "ratio" counter is window_items over that floor; the goal is at
// most 3.
//
// "window_items" at a user's scale: 2, 7 and 42 days on a planner of 100,000 tasks
// against the same call on one of 1,000 that answers the same items (see
// BM_WindowAtScale).
//
// "occurrences_in_window" for one hour over 125 secondly series that began months
// before, against a bare libical iteration of the same rules begun at the window: dense
// series must cost what their window holds, not what lies between their start and it.
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "storage/db.hpp"
#include "storage/derived.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/rrule.hpp"
#include "recurrence/timeline.hpp"
#include "warmup.hpp"

namespace {

using namespace vindrel_core;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr int kTasks = 10'000;
constexpr int kRepeating = 1'000;
constexpr const char* kZone = "Europe/Moscow";

std::int64_t utc_ms(std::int64_t y, unsigned m, unsigned d) { return rrule::days_from_civil({y, m, d}) * kDay; }

const std::int64_t kYearStart = utc_ms(2025, 1, 1);
const std::int64_t kWindowStart = utc_ms(2025, 6, 2) - 3 * kHour;  // Monday 00:00 in Moscow

struct Series {
  std::string rule;
  std::int64_t start_ms;
};

void check(const Status& s) {
  if (!s) throw std::runtime_error(s.error().message());
}

// A database file in a fresh temporary folder, as the program keeps its data; removed
// at exit.
struct FileCore {
  std::filesystem::path dir;
  std::unique_ptr<db::Core> core;

  explicit FileCore(std::string_view name) {
    dir = std::filesystem::temp_directory_path() / fmt::format("plavo-bench-{}-{}", name, ::getpid());
    std::filesystem::remove_all(dir);
    auto opened = db::Core::open(dir);
    if (!opened) throw std::runtime_error(opened.error().message());
    core = std::move(*opened);
  }
  FileCore(const FileCore&) = delete;
  FileCore& operator=(const FileCore&) = delete;
  ~FileCore() {
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Data {
  FileCore file{"window"};
  std::unique_ptr<db::Core>& core = file.core;
  std::vector<Series> series;
};

Data& data() {
  static Data d;
  static const bool filled = [](Data& out) {
    auto locked = out.core->lock();
    sql::Connection& conn = locked.conn();
    check(conn.exec("BEGIN"));
    auto task = conn.prepare(
        "INSERT INTO tasks (id, title, status, all_day, start_at, end_at, start_date, end_date, show_in_calendar, "
        "sort_key, created_at, updated_at) VALUES (?1, ?2, 'open', ?3, ?4, ?5, ?6, ?7, 1, ?8, 0, 0)");
    auto rule = conn.prepare(
        "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0)");
    auto skip = conn.prepare(
        "INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, 0, 0)");
    if (!task || !rule || !skip) throw std::runtime_error("prepare");
    static const char* kRules[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYMONTHDAY=15"};
    for (int i = 0; i < kTasks; ++i) {
      std::string id = fmt::format("task-{:05}", i);
      bool repeats = i < kRepeating;
      // Plain tasks spread over the year; series start in the first months.
      std::int64_t start = kYearStart + (repeats ? (i % 120) : (i % 365)) * kDay + (8 + i % 10) * kHour;
      task->reset();
      int kind = repeats ? 0 : i % 4;  // 0 interval, 1 deadline, 2 all-day span, 3 all-day deadline
      std::string day = rrule::format_civil(rrule::civil_from_days(rrule::floor_div(start, kDay)));
      std::string next = rrule::format_civil(rrule::civil_from_days(rrule::floor_div(start, kDay) + 1));
      check(task->bind_all(id, fmt::format("Задача {}", i), kind >= 2 ? 1 : 0));
      check(kind == 0 ? task->bind(4, start) : task->bind(4, std::nullopt));
      check(kind <= 1 ? task->bind(5, start + kHour) : task->bind(5, std::nullopt));
      check(kind == 2 ? task->bind(6, day) : task->bind(6, std::nullopt));
      check(kind == 2 ? task->bind(7, next) : kind == 3 ? task->bind(7, day) : task->bind(7, std::nullopt));
      check(task->bind(8, fmt::format("k{:05}", i)));
      check(task->run());
      if (!repeats) continue;
      std::string text = kRules[i % 3];
      rule->reset();
      check(rule->bind_all(fmt::format("rule-{:05}", i), id, text, kZone));
      check(rule->run());
      out.series.push_back({text, start});
      if (i % 10 == 0) {
        for (int k = 0; k < 4; ++k) {
          std::string when = rrule::format_civil(rrule::civil_from_days(rrule::floor_div(kWindowStart, kDay) + 7 * k));
          skip->reset();
          bool edit = k % 2 == 1;
          check(skip->bind_all(fmt::format("ov-{:05}-{}", i, k), id, when, edit ? "edit" : "skip"));
          check(edit ? skip->bind(5, "{\"title\":\"Другое\",\"startAt\":null,\"endAt\":null,\"startDate\":null,\"endDate\":null}")
                     : skip->bind(5, std::nullopt));
          check(skip->run());
        }
      }
    }
    check(conn.exec("COMMIT"));
    return true;
  }(d);
  (void)filled;
  return d;
}

// The floor: the rows of both queries read column by column, and each rule walked by
// libical from the window's start to its end.
std::size_t floor_once(std::int64_t from, std::int64_t to) {
  Data& d = data();
  std::size_t seen = 0;
  {
    auto locked = d.core->lock();
    auto plain = locked->prepare(
        "SELECT t.* FROM tasks t WHERE t.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM recurrences r WHERE "
        "r.task_id = t.id AND r.deleted_at IS NULL) AND ((t.all_day = 0 AND t.start_at IS NULL AND t.end_at BETWEEN "
        "?1 AND ?2) OR (t.all_day = 0 AND t.start_at IS NOT NULL AND t.start_at <= ?2 AND t.end_at >= ?1) OR "
        "(t.all_day = 1 AND t.start_date IS NULL AND t.end_date BETWEEN ?3 AND ?4) OR (t.all_day = 1 AND "
        "t.start_date IS NOT NULL AND t.start_date <= ?4 AND t.end_date >= ?3))");
    auto series = locked->prepare(
        "SELECT t.* FROM tasks t JOIN recurrences r ON r.task_id = t.id AND r.deleted_at IS NULL WHERE t.deleted_at IS "
        "NULL");
    const rrule::Zone& zone = *rrule::Zone::find(kZone);
    check(plain->bind_all(from, to, timeline::local_day(from, zone), timeline::local_day(to, zone)));
    for (auto* stmt : {&*plain, &*series}) {
      while (stmt->step().value_or(false)) {
        for (int c = 0; c < stmt->column_count(); ++c) benchmark::DoNotOptimize(stmt->column_value(c));
        ++seen;
      }
    }
  }
  const rrule::Zone& zone = *rrule::Zone::find(kZone);
  auto to_ical = [&](std::int64_t ms) {
    std::int64_t local = zone.local_seconds(ms / 1000);
    rrule::CivilDate day = rrule::civil_from_days(rrule::floor_div(local, 86400));
    icaltimetype t = icaltime_null_time();
    t.year = static_cast<int>(day.year);
    t.month = static_cast<int>(day.month);
    t.day = static_cast<int>(day.day);
    std::int64_t in_day = local - rrule::floor_div(local, 86400) * 86400;
    t.hour = static_cast<int>(in_day / 3600);
    t.minute = static_cast<int>(in_day / 60 % 60);
    t.second = static_cast<int>(in_day % 60);
    return t;
  };
  icaltimetype end = to_ical(to);
  for (const auto& s : d.series) {
    icalrecurrencetype rec = icalrecurrencetype_from_string(s.rule.c_str());
    icalrecur_iterator* it = icalrecur_iterator_new(rec, to_ical(s.start_ms));
    icalrecur_iterator_set_start(it, to_ical(from - kHour));
    while (true) {
      icaltimetype next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next) || icaltime_compare(next, end) > 0) break;
      ++seen;
    }
    icalrecur_iterator_free(it);
  }
  return seen;
}

// The floor runs right after each call, on the same connection and file, so a busy
// machine slows both alike.
void BM_WindowItems(benchmark::State& state) {
  std::int64_t days = state.range(0);
  Data& d = data();
  std::size_t items = 0;
  double spent = 0, floor = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto got = timeline::window_items(*d.core, kWindowStart, kWindowStart + days * kDay - 1, kZone, std::nullopt);
    auto called = std::chrono::steady_clock::now();
    spent += std::chrono::duration<double>(called - began).count();
    if (!got) state.SkipWithError(got.error().message().c_str());
    items = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(floor_once(kWindowStart, kWindowStart + days * kDay - 1));
    floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - called).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items);
  state.counters["floor_ms"] = floor / n * 1000;
  state.counters["ratio"] = spent / floor;
}

void BM_Floor(benchmark::State& state) {
  std::int64_t days = state.range(0);
  data();
  for (auto _ : state) benchmark::DoNotOptimize(floor_once(kWindowStart, kWindowStart + days * kDay - 1));
}

constexpr int kDenseSeries = 125;
const std::int64_t kDenseStart = utc_ms(2025, 1, 1) + 8 * kHour;

db::Core& dense_core() {
  static FileCore file("dense");
  static const bool filled = [](db::Core& out) {
    auto locked = out.lock();
    sql::Connection& conn = locked.conn();
    check(conn.exec("BEGIN"));
    auto task = conn.prepare(
        "INSERT INTO tasks (id, title, status, all_day, start_at, end_at, show_in_calendar, sort_key, created_at, "
        "updated_at) VALUES (?1, ?2, 'open', 0, ?3, ?4, 1, ?5, 0, 0)");
    auto rule = conn.prepare(
        "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0)");
    if (!task || !rule) throw std::runtime_error("prepare");
    for (int i = 0; i < kDenseSeries; ++i) {
      std::string id = fmt::format("dense-{:03}", i);
      task->reset();
      check(task->bind_all(id, fmt::format("Частая {}", i), kDenseStart + i * 1000, kDenseStart + i * 1000 + 500,
                           fmt::format("d{:03}", i)));
      check(task->run());
      rule->reset();
      check(rule->bind_all(fmt::format("dense-rule-{:03}", i), id, "FREQ=SECONDLY", kZone));
      check(rule->run());
    }
    check(conn.exec("COMMIT"));
    return true;
  }(*file.core);
  (void)filled;
  return *file.core;
}

// The floor of the dense case: each series' rule iterated by libical from the window's
// start for as many starts as the expansion keeps.
std::size_t dense_floor_once(std::int64_t from) {
  std::size_t seen = 0;
  icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(from / 1000), 0, nullptr);
  for (int i = 0; i < kDenseSeries; ++i) {
    icalrecurrencetype rec = icalrecurrencetype_from_string("FREQ=SECONDLY");
    icalrecur_iterator* it = icalrecur_iterator_new(rec, start);
    for (std::size_t k = 0; k < recurrence::kMaxStarts; ++k) {
      if (icaltime_is_null_time(icalrecur_iterator_next(it))) break;
      ++seen;
    }
    icalrecur_iterator_free(it);
  }
  return seen;
}

void BM_DenseWindow(benchmark::State& state) {
  db::Core& core = dense_core();
  std::int64_t from = utc_ms(2025, 6, 2) + 9 * kHour;
  std::size_t items = 0;
  double spent = 0, floor = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto got = recurrence::occurrences_in_window(core, from, from + kHour);
    auto called = std::chrono::steady_clock::now();
    spent += std::chrono::duration<double>(called - began).count();
    if (!got) state.SkipWithError(got.error().message().c_str());
    items = got ? got->size() : 0;
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(dense_floor_once(from));
    floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - called).count();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["floor_ms"] = floor / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio"] = spent / floor;
}

// A planner of years: the same 1,000 tasks around the window (100 of them repeating),
// alone and under 99,000 tasks of the four years before it, 9,900 of those repeating
// with rules that ended. The same window on both answers the same items; the ratio of
// the large planner's time to the small one's is what the years cost (goal: at most 3).
constexpr int kRecent = 1'000;
constexpr int kHistory = 99'000;

void fill_planner(db::Core& core, bool with_history) {
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  check(conn.exec("BEGIN"));
  auto task = conn.prepare(
      "INSERT INTO tasks (id, title, status, completed_at, all_day, start_at, end_at, start_date, end_date, "
      "show_in_calendar, show_in_timeline, sort_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, 1, 1, ?10, 0, 0)");
  auto rule = conn.prepare(
      "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 0, 0)");
  if (!task || !rule) throw std::runtime_error("prepare");
  auto add = [&](const std::string& id, int i, std::int64_t start, bool done, int kind) {
    std::string day = rrule::format_civil(rrule::civil_from_days(rrule::floor_div(start, kDay)));
    std::string next = rrule::format_civil(rrule::civil_from_days(rrule::floor_div(start, kDay) + 1));
    task->reset();
    check(task->bind_all(id, fmt::format("Задача {}", i), done ? "done" : "open"));
    check(done ? task->bind(4, start + kHour) : task->bind(4, std::nullopt));
    check(task->bind(5, kind >= 2 ? 1 : 0));
    check(kind == 0 ? task->bind(6, start) : task->bind(6, std::nullopt));
    check(kind <= 1 ? task->bind(7, start + kHour) : task->bind(7, std::nullopt));
    check(kind == 2 ? task->bind(8, day) : task->bind(8, std::nullopt));
    check(kind == 2 ? task->bind(9, next) : kind == 3 ? task->bind(9, day) : task->bind(9, std::nullopt));
    check(task->bind(10, fmt::format("k{:06}", i)));
    check(task->run());
  };
  auto repeat = [&](const std::string& id, const std::string& text) {
    rule->reset();
    check(rule->bind_all("rule-" + id, id, text, kZone));
    check(rule->run());
  };
  static const char* kLiveRules[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYMONTHDAY=3"};
  for (int i = 0; i < kRecent; ++i) {
    std::string id = fmt::format("recent-{:05}", i);
    bool repeats = i % 10 == 0;
    // Plain tasks over the six weeks from the window's start; series began in the spring.
    std::int64_t start = repeats ? kWindowStart - (30 + i % 60) * kDay + (8 + i % 10) * kHour
                                 : kWindowStart + (i % 42) * kDay + (8 + i % 10) * kHour;
    add(id, i, start, false, repeats ? 0 : i % 4);
    if (repeats) repeat(id, kLiveRules[i / 10 % 3]);
  }
  if (with_history) {
    static const char* kEndedRules[] = {"FREQ=DAILY;COUNT=20", "FREQ=WEEKLY;BYDAY=TU;UNTIL={}",
                                        "FREQ=MONTHLY;BYMONTHDAY=10;UNTIL={}"};
    const std::int64_t history_start = kWindowStart - 4 * 365 * kDay;
    for (int i = 0; i < kHistory; ++i) {
      std::string id = fmt::format("old-{:06}", i);
      // Four years, ending a month before the window.
      std::int64_t start = history_start + (i % (4 * 365 - 31)) * kDay + (8 + i % 10) * kHour;
      bool repeats = i % 10 == 0;
      add(id, kRecent + i, start, i % 7 != 0, repeats ? 0 : i % 4);
      if (!repeats) continue;
      std::int64_t until = std::min(start + 120 * kDay, kWindowStart - 31 * kDay);
      repeat(id, fmt::format(fmt::runtime(kEndedRules[i / 10 % 3]), rrule::format_utc_basic(until)));
    }
  }
  check(conn.exec("COMMIT"));
}

struct Planners {
  FileCore small{"planner-small"};
  FileCore large{"planner-large"};
  double build_ms = 0;
};

Planners& planners() {
  static Planners p;
  static const bool filled = [](Planners& out) {
    fill_planner(*out.small.core, false);
    fill_planner(*out.large.core, true);
    // The reads' own indexes are built on first use: once here, outside the timing.
    for (auto* core : {out.small.core.get(), out.large.core.get()}) {
      auto began = std::chrono::steady_clock::now();
      auto warm = timeline::window_items(*core, kWindowStart, kWindowStart + kDay, kZone, std::nullopt);
      if (!warm) throw std::runtime_error(warm.error().message());
      out.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    }
    return true;
  }(p);
  (void)filled;
  return p;
}

// The same window on both planners, one after the other in each iteration.
void BM_WindowAtScale(benchmark::State& state) {
  std::int64_t days = state.range(0);
  Planners& p = planners();
  std::int64_t from = kWindowStart, to = kWindowStart + days * kDay - 1;
  double large_s = 0, small_s = 0;
  std::size_t items = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    auto large = timeline::window_items(*p.large.core, from, to, kZone, std::nullopt);
    auto between = std::chrono::steady_clock::now();
    auto small = timeline::window_items(*p.small.core, from, to, kZone, std::nullopt);
    auto done = std::chrono::steady_clock::now();
    large_s += std::chrono::duration<double>(between - began).count();
    small_s += std::chrono::duration<double>(done - between).count();
    if (!large || !small) {
      state.SkipWithError("window_items failed");
      break;
    }
    if (large->size() != small->size()) {
      state.SkipWithError("the planners answer different items");
      break;
    }
    items = large->size();
    benchmark::DoNotOptimize(large);
    benchmark::DoNotOptimize(small);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(items);
  state.counters["large_ms"] = large_s / n * 1000;
  state.counters["small_ms"] = small_s / n * 1000;
  state.counters["first_use_ms"] = p.build_ms;
  state.counters["ratio"] = large_s / small_s;
}

// The first window after the planner of 100,000 tasks is opened as the program opens it
// (the read indexes warm on the Core's own thread), against the second, each iteration
// on a fresh open of the same file. The "ratio" counter is first / second (goal: at most
// 3). Beside it: how long the warm-up took ("warm_ms", which the program spends while
// its page loads), and a window asked at once after open, before the warm-up is done
// ("at_once_ms", answered without the part of the index not yet filled), over the second
// as "at_once_ratio" (goal: at most 3), which is the home screen's case.
//
// A read before the index has to see every live rule and its task's schedule, and on a
// fresh open each page it reads is a first touch of the file's new mapping, which is
// what most of "at_once_ms" is. Its floor, "cold_rules_ms": a bare SELECT of exactly
// those columns on a fresh open; "at_once_floor_ratio" is at_once over it. And a window
// asked once the warm-up's first turn is over, while it fills the index ("filling_ms",
// over the second as "filling_ratio"), which is the home screen's case when its page
// takes longer to load than that turn.
// Where the window's index stands; a failed look reads as already filled.
derived::State filling_state(db::Core& core) {
  auto locked = core.lock();
  return derived::state(locked.conn(), "series_span").value_or(derived::State::Filling);
}

// Every live rule's text with its task's schedule, read row by row: the rows answered.
Result<std::int64_t> cold_rules(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare("SELECT r.rrule, t.all_day, t.start_at, t.end_at, t.start_date, t.end_date "
                                        "FROM recurrences r CROSS JOIN tasks t ON t.id = r.task_id "
                                        "WHERE r.deleted_at IS NULL AND t.deleted_at IS NULL"));
  std::int64_t rows = 0;
  std::int64_t seen = 0;
  while (true) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    ++rows;
    seen += stmt.column_int64(1) + stmt.column_int64(2) + static_cast<std::int64_t>(stmt.column_text(0).value_or("").size());
  }
  benchmark::DoNotOptimize(seen);
  return rows;
}

void BM_FirstWindowAfterOpen(benchmark::State& state) {
  Planners& p = planners();
  const std::filesystem::path dir = p.large.dir;
  std::int64_t from = kWindowStart, to = kWindowStart + 7 * kDay - 1;
  double first_s = 0, second_s = 0, warm_s = 0, at_once_s = 0, cold_rules_s = 0, filling_s = 0;
  auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  auto reopen = [&]() -> bool {
    p.large.core.reset();
    auto opened = db::Core::open(dir);
    if (!opened) return false;
    p.large.core = std::move(*opened);
    quembly_lib::lib::start_read_index_warmup(*p.large.core);
    return true;
  };
  for (auto _ : state) {
    p.large.core.reset();
    auto bare = db::Core::open(dir);
    if (!bare) {
      state.SkipWithError("the planner did not open");
      break;
    }
    auto began = std::chrono::steady_clock::now();
    Result<std::int64_t> rules = cold_rules((*bare)->lock().conn());
    cold_rules_s += seconds(began, std::chrono::steady_clock::now());
    bare->reset();
    if (!rules || *rules != kHistory / 10 + kRecent / 10) {
      state.SkipWithError("the floor did not read every rule");
      break;
    }

    if (!reopen()) {
      state.SkipWithError("the planner did not open");
      break;
    }
    began = std::chrono::steady_clock::now();
    auto at_once = timeline::window_items(*p.large.core, from, to, kZone, std::nullopt);
    at_once_s += seconds(began, std::chrono::steady_clock::now());
    while (filling_state(*p.large.core) == derived::State::Pending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    began = std::chrono::steady_clock::now();
    auto filling = timeline::window_items(*p.large.core, from, to, kZone, std::nullopt);
    filling_s += seconds(began, std::chrono::steady_clock::now());

    if (!reopen()) {
      state.SkipWithError("the planner did not open");
      break;
    }
    began = std::chrono::steady_clock::now();
    p.large.core->wait_for_warmup();
    auto warmed = std::chrono::steady_clock::now();
    auto first = timeline::window_items(*p.large.core, from, to, kZone, std::nullopt);
    auto between = std::chrono::steady_clock::now();
    auto second = timeline::window_items(*p.large.core, from, to, kZone, std::nullopt);
    auto done = std::chrono::steady_clock::now();
    if (!at_once || !filling || !first || !second || first->size() != second->size() || *at_once != *second ||
        *filling != *second) {
      state.SkipWithError("the windows differ");
      break;
    }
    warm_s += seconds(began, warmed);
    first_s += seconds(warmed, between);
    second_s += seconds(between, done);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first_s / n * 1000;
  state.counters["second_ms"] = second_s / n * 1000;
  state.counters["warm_ms"] = warm_s / n * 1000;
  state.counters["at_once_ms"] = at_once_s / n * 1000;
  state.counters["ratio"] = first_s / second_s;
  state.counters["at_once_ratio"] = at_once_s / second_s;
  state.counters["cold_rules_ms"] = cold_rules_s / n * 1000;
  state.counters["at_once_floor_ratio"] = at_once_s / cold_rules_s;
  state.counters["filling_ms"] = filling_s / n * 1000;
  state.counters["filling_ratio"] = filling_s / second_s;
}

BENCHMARK(BM_WindowItems)->Arg(7)->Arg(42)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowAtScale)->ArgName("days")->Arg(2)->Arg(7)->Arg(42)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(7)->Arg(42)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstWindowAfterOpen)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
