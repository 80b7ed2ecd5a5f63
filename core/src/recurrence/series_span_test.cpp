// The window reads expand only the series the span index passes. These checks compare
// their answers with every live series expanded on its own, on random planners, before
// and after the writes that move a series' span: rules, schedules, deletion, undo, and
// a commit by another connection to the same file.
#include "recurrence/series_span.hpp"

#include <algorithm>
#include <atomic>
#include <random>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/recurrence_testing.hpp"
#include "recurrence/timeline.hpp"
#include "storage/db.hpp"
#include "storage/derived.hpp"
#include "storage/history.hpp"

namespace vindrel_core::recurrence {
namespace {

using tasks::Schedule;
using testing::CoreFixture;
using testing::Fixture;
using testing::utc_ms;

using testing::kDay;
using testing::kHour;

// Every live series expanded by itself, in the order of the rules' rows, sorted as
// "occurrences_in_window" sorts: what the reads answered before they had the index.
std::vector<Occurrence> expand_every_series(db::Core& core, std::int64_t from, std::int64_t to) {
  std::vector<std::string> ids;
  {
    auto locked = core.lock();
    auto stmt = locked->prepare(
        "SELECT r.task_id FROM recurrences r JOIN tasks t ON t.id = r.task_id WHERE r.deleted_at IS NULL AND "
        "t.deleted_at IS NULL ORDER BY r.rowid");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_text(0).value_or(""));
  }
  std::vector<Occurrence> out;
  for (const auto& id : ids) {
    auto list = task_occurrences(core, id, from, to);
    if (!list) {
      EXPECT_EQ(list.error().kind(), CoreError::Kind::Invalid) << list.error().message();
      continue;
    }
    out.insert(out.end(), list->begin(), list->end());
  }
  auto key = [](const Occurrence& o) {
    auto timed = o.time.get_if<OccurrenceTime::Timed>();
    return timed ? timed->start_at : 0;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Occurrence& a, const Occurrence& b) {
    if (key(a) != key(b)) return key(a) < key(b);
    return a.date < b.date;
  });
  return out;
}

// What the window's grid shows of one occurrence.
using Entry = std::tuple<std::string, std::string, std::string, std::string>;  // task, date, title, time

std::string time_text(const Schedule& schedule) {
  if (auto v = schedule.get_if<Schedule::Interval>()) return fmt::format("{}..{}", v->start_at, v->end_at);
  if (auto v = schedule.get_if<Schedule::AllDay>()) return v->start_date + ".." + v->end_date;
  return "?";
}

std::string time_text(const OccurrenceTime& time) {
  if (auto v = time.get_if<OccurrenceTime::Timed>()) return fmt::format("{}..{}", v->start_at, v->end_at);
  auto v = time.get_if<OccurrenceTime::AllDay>();
  return v->start_date + ".." + v->end_date;
}

bool meets(const Schedule& schedule, std::int64_t from, std::int64_t to, const std::string& from_day,
           const std::string& to_day) {
  if (auto v = schedule.get_if<Schedule::Deadline>()) return from <= v->end_at && v->end_at <= to;
  if (auto v = schedule.get_if<Schedule::Interval>()) return v->start_at <= to && v->end_at >= from;
  if (auto v = schedule.get_if<Schedule::AllDayDeadline>()) return from_day <= v->end_date && v->end_date <= to_day;
  if (auto v = schedule.get_if<Schedule::AllDay>()) return v->start_date <= to_day && v->end_date >= from_day;
  return false;
}

constexpr const char* kGridZone = "Europe/Berlin";

// Compares both window reads with the reference for one window.
void expect_same_answers(db::Core& core, std::int64_t from, std::int64_t to, const std::string& where) {
  SCOPED_TRACE(fmt::format("{}: window {} .. {}", where, from, to));
  auto expected = expand_every_series(core, from, to);
  auto got = occurrences_in_window(core, from, to);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, expected);

  auto items = timeline::window_items(core, from, to, kGridZone, std::nullopt);
  ASSERT_TRUE(items) << items.error().message();
  std::vector<Entry> repeating, want_repeating;
  std::vector<std::string> plain, want_plain;
  for (const auto& item : *items) {
    if (item.occurrence_date) {
      repeating.emplace_back(item.task_id, *item.occurrence_date, item.title, time_text(item.schedule));
    } else {
      plain.push_back(item.task_id);
    }
  }
  for (const auto& occ : expected) want_repeating.emplace_back(occ.task_id, occ.date, occ.title, time_text(occ.time));
  const rrule::Zone& zone = *rrule::Zone::find(kGridZone);
  std::string from_day = timeline::local_day(from, zone), to_day = timeline::local_day(to, zone);
  {
    auto locked = core.lock();
    auto stmt = locked->prepare(
        "SELECT * FROM tasks t WHERE deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM recurrences r WHERE r.task_id = "
        "t.id AND r.deleted_at IS NULL)");
    ASSERT_TRUE(stmt);
    auto all = tasks::collect_tasks(*stmt);
    ASSERT_TRUE(all);
    for (const auto& task : *all) {
      if (meets(task.schedule, from, to, from_day, to_day)) want_plain.push_back(task.id);
    }
  }
  std::sort(repeating.begin(), repeating.end());
  std::sort(want_repeating.begin(), want_repeating.end());
  std::sort(plain.begin(), plain.end());
  std::sort(want_plain.begin(), want_plain.end());
  EXPECT_EQ(repeating, want_repeating);
  EXPECT_EQ(plain, want_plain);
}

const std::int64_t kEpoch = utc_ms(2025, 1, 1);

// A planner of plain tasks and series of every kind of end, some with moved, edited and
// skipped occurrences, in zones from UTC-11 to UTC+14.
struct Planner {
  std::mt19937 random;
  std::vector<tasks::Task> series;

  explicit Planner(unsigned seed) : random(seed) {}

  std::int64_t pick(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  }
  std::string day(std::int64_t ms) { return rrule::format_civil(rrule::civil_from_days(rrule::floor_div(ms, kDay))); }

  void fill(Fixture& f, int plain_tasks, int series_count) {
    static const char* kRules[] = {
        "FREQ=DAILY",
        "FREQ=DAILY;COUNT=5",
        "FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20250301T000000Z",
        "FREQ=MONTHLY;BYMONTHDAY=31",
        "FREQ=DAILY;UNTIL=20250210",
        "FREQ=DAILY;INTERVAL=3;UNTIL=20250215T120000",
        "FREQ=HOURLY;INTERVAL=7;COUNT=30",
        "FREQ=YEARLY",
        "FREQ=WEEKLY;COUNT=3",
        "FREQ=MONTHLY;BYDAY=-1FR;COUNT=4",
        "FREQ=DAILY;UNTIL=20240101T000000Z",  // ends before most starts: not a fit, never expanded
        "FREQ=WEEKLY;INTERVAL=2;COUNT=4",
        "FREQ=DAILY;BYHOUR=9,17;COUNT=6",
        "freq=daily;count=3;wkst=mo",
    };
    static const char* kZones[] = {"Europe/Moscow", "America/New_York", "Pacific/Kiritimati", "Pacific/Pago_Pago",
                                   "UTC"};
    for (int i = 0; i < plain_tasks; ++i) {
      std::int64_t at = kEpoch + pick(-60, 180) * kDay + pick(0, 23) * kHour;
      switch (pick(0, 3)) {
        case 0: f.with_schedule(fmt::format("срок {}", i), Schedule::Deadline{at}); break;
        case 1: f.timed(fmt::format("встреча {}", i), at, pick(1, 72) * kHour); break;
        case 2: f.with_schedule(fmt::format("день {}", i), Schedule::AllDayDeadline{day(at)}); break;
        default: f.with_schedule(fmt::format("дни {}", i), Schedule::AllDay{day(at), day(at + pick(0, 4) * kDay)});
      }
    }
    for (int i = 0; i < series_count; ++i) {
      const char* rule = kRules[pick(0, std::size(kRules) - 1)];
      const char* zone = kZones[pick(0, std::size(kZones) - 1)];
      std::int64_t start = kEpoch + pick(-45, 150) * kDay + pick(0, 23) * kHour;
      tasks::Task task = pick(0, 3) == 0
                             ? f.with_schedule(fmt::format("серия {}", i),
                                               Schedule::AllDay{day(start), day(start + pick(0, 2) * kDay)})
                             : f.timed(fmt::format("серия {}", i), start, pick(1, 50) * kHour);
      auto set = set_recurrence(*f.core, task.id, rule, zone);
      if (!set) continue;  // a rule that does not fit its start is refused, as it should be
      series.push_back(task);
      auto first = task_occurrences(*f.core, task.id, start - kDay, start + 40 * kDay);
      if (!first || first->empty()) continue;
      for (std::size_t k = 0; k < first->size(); k += 2) {
        const Occurrence& occ = (*first)[k];
        switch (pick(0, 3)) {
          case 0: ASSERT_TRUE(skip_occurrence(*f.core, task.id, occ.date)); break;
          case 1: {
            OccurrencePatch moved;  // far from its own date: into another window
            if (occ.time.is<OccurrenceTime::Timed>()) {
              std::int64_t to = start + pick(-30, 30) * kDay;
              moved.start_at = to;
              moved.end_at = to + kHour;
            } else {
              std::int64_t to = start + pick(-30, 30) * kDay;
              moved.start_date = day(to);
              moved.end_date = day(to + kDay);
            }
            ASSERT_TRUE(edit_occurrence(*f.core, task.id, occ.date, moved));
            break;
          }
          case 2: {
            OccurrencePatch renamed;
            renamed.title = "другое";
            ASSERT_TRUE(edit_occurrence(*f.core, task.id, occ.date, renamed));
            break;
          }
          default: break;
        }
      }
    }
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> windows(int n) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (int i = 0; i < n; ++i) {
      std::int64_t from = kEpoch + pick(-90, 240) * kDay + pick(0, 23) * kHour;
      out.emplace_back(from, from + pick(0, 45 * 24) * kHour - 1);
    }
    // Beyond the years the index bounds, and across all of them.
    out.emplace_back(INT64_MIN, INT64_MAX);
    out.emplace_back(INT64_MIN, kEpoch);
    out.emplace_back(kEpoch + 30 * kDay, INT64_MAX);
    return out;
  }
};

void expect_all_windows(db::Core& core, const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
                        const std::string& where) {
  for (auto [from, to] : windows) expect_same_answers(core, from, to, where);
}

TEST(SeriesSpan, WindowReadsMatchEverySeriesExpandedOnItsOwn) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Fixture f;
    Planner planner(seed);
    planner.fill(f, 40, 50);
    auto windows = planner.windows(30);
    expect_all_windows(*f.core, windows, "as filled");

    // With the index built, every kind of write that moves a span.
    for (std::size_t i = 0; i < planner.series.size(); ++i) {
      const tasks::Task& task = planner.series[i];
      auto ok = [](const auto& result) {
        ASSERT_TRUE(result) << result.error().message();
      };
      switch (i % 6) {
        case 0: ok(set_recurrence(*f.core, task.id, "FREQ=DAILY;COUNT=2", "UTC")); break;
        case 1: ok(set_recurrence(*f.core, task.id, "FREQ=WEEKLY", "Europe/Moscow")); break;
        case 2: ok(clear_recurrence(*f.core, task.id)); break;
        case 3: {
          std::int64_t start = kEpoch + planner.pick(-30, 200) * kDay;
          auto moved = task.schedule.is<Schedule::Interval>()
                           ? tasks::set_schedule(*f.core, task.id, Schedule::Interval{start, start + 2 * kHour})
                           : tasks::set_schedule(*f.core, task.id,
                                                 Schedule::AllDay{planner.day(start), planner.day(start)});
          ASSERT_TRUE(moved) << moved.error().message();
          break;
        }
        case 4: ok(tasks::delete_task(*f.core, task.id)); break;
        default: break;
      }
    }
    expect_all_windows(*f.core, windows, "after the writes");
    for (int k = 0; k < 4; ++k) {
      auto undone = history::undo(*f.core);
      ASSERT_TRUE(undone) << undone.error().message();
    }
    expect_all_windows(*f.core, windows, "after undoing some");
  }
}

derived::State span_state(db::Core& core) {
  auto locked = core.lock();
  auto state = derived::state(locked.conn(), "series_span");
  EXPECT_TRUE(state) << state.error().message();
  return state.value_or(derived::State::Stale);
}

void forget_indexes(db::Core& core) {
  auto locked = core.lock();
  ASSERT_TRUE(derived::forget_all(locked.conn()));
}

// The grid's items of every window, in the order the read answers them.
std::vector<std::vector<timeline::WindowItem>> window_answers(
    db::Core& core, const std::vector<std::pair<std::int64_t, std::int64_t>>& windows) {
  std::vector<std::vector<timeline::WindowItem>> out;
  for (auto [from, to] : windows) {
    auto items = timeline::window_items(core, from, to, kGridZone, std::nullopt);
    EXPECT_TRUE(items) << items.error().message();
    out.push_back(items.value_or(std::vector<timeline::WindowItem>{}));
  }
  return out;
}

// A random planner of 40 series with 8 windows, its read indexes forgotten as on a fresh
// open.
struct ReopenedPlanner {
  Fixture f;
  Planner planner;
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;

  ReopenedPlanner(unsigned seed, int plain_tasks) : planner(seed) {
    planner.fill(f, plain_tasks, 40);
    windows = planner.windows(8);
    forget_indexes(*f.core);
  }
};

// One turn of the warm-up of the window's index; true once it is current.
bool warm_turn(db::Core& core, std::int64_t budget) {
  auto locked = core.lock();
  auto done = series_span::warm_turn(locked.conn(), budget);
  EXPECT_TRUE(done) << done.error().message();
  return done.value_or(true);
}

std::int64_t count_rows(db::Core& core, const std::string& query) {
  auto locked = core.lock();
  auto stmt = locked->prepare(query);
  EXPECT_TRUE(stmt) << stmt.error().message();
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->column_int64(0);
}

// The warm-up fills the index a few series per turn while writes go on; every read
// between two turns, before the index is complete, answers as every series expanded.
TEST(SeriesSpan, ReadsWhileTheWarmUpFillsMatchEverySeriesExpandedOnItsOwn) {
  for (unsigned seed : {4u, 5u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    ReopenedPlanner reopened(seed, 20);
    auto& [f, planner, windows] = reopened;
    auto turn = [&] { return warm_turn(*f.core, 3); };
    std::size_t turns = 0;
    for (std::size_t i = 0; !turn(); ++i, ++turns) {
      ASSERT_EQ(span_state(*f.core), derived::State::Filling);
      const tasks::Task& task = planner.series[i % planner.series.size()];
      switch (i % 4) {
        case 0: ASSERT_TRUE(set_recurrence(*f.core, task.id, "FREQ=DAILY;COUNT=2", "UTC")); break;
        case 1: ASSERT_TRUE(set_recurrence(*f.core, task.id, "FREQ=WEEKLY", "Europe/Moscow")); break;
        case 2: ASSERT_TRUE(tasks::delete_task(*f.core, task.id)); break;
        default: break;
      }
      expect_all_windows(*f.core, windows, fmt::format("after {} turns", turns));
    }
    // More turns than one: the reads above came before the index was complete.
    EXPECT_GT(turns, 3u);
    expect_all_windows(*f.core, windows, "filled");
  }
}

// The home screen asks its window the instant the planner opens, before the warm-up's
// first turn: that read and the ones after it, writes among them, answer as the warmed
// index does, item for item and in the same order, and leave the building to the warm-up.
TEST(SeriesSpan, ReadsBeforeTheWarmUpHasBegunAnswerAsTheWarmedIndex) {
  for (unsigned seed : {6u, 7u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    ReopenedPlanner reopened(seed, 30);
    auto& [f, planner, windows] = reopened;
    // A first step that holds the warm-up back, between turns, until the reads are done.
    std::atomic<bool> go{false};
    derived::WarmStep gate{"gate", [&](sql::Connection&) -> Result<bool> { return go.load(); }};
    f.core->start_warmup({gate, series_span::warm_step()});
    auto read_all = [&] { return window_answers(*f.core, windows); };
    ASSERT_EQ(span_state(*f.core), derived::State::Pending);
    expect_all_windows(*f.core, windows, "before the warm-up");
    const tasks::Task& moved = planner.series.front();
    ASSERT_TRUE(set_recurrence(*f.core, moved.id, "FREQ=DAILY;COUNT=2", "UTC"));
    ASSERT_TRUE(tasks::delete_task(*f.core, planner.series.back().id));
    expect_all_windows(*f.core, windows, "after writes before the warm-up");
    auto at_once = read_all();
    EXPECT_EQ(span_state(*f.core), derived::State::Pending);  // the reads left the building to the warm-up

    go = true;
    f.core->wait_for_warmup();
    ASSERT_EQ(span_state(*f.core), derived::State::Current);
    EXPECT_EQ(read_all(), at_once);
  }
}

// The warm-up's first turn gives every live series its rough span, so that the reads
// before the warm-up is done find every series in the index and judge none themselves
// but the ones written since; their answers are the warmed index's, in the same order.
TEST(SeriesSpan, AfterTheFirstTurnReadsFindEverySeriesInTheIndex) {
  for (unsigned seed : {8u, 9u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    ReopenedPlanner reopened(seed, 30);
    auto& [f, planner, windows] = reopened;
    auto turn = [&] { return warm_turn(*f.core, 5); };
    ASSERT_FALSE(turn());
    ASSERT_EQ(span_state(*f.core), derived::State::Filling);
    const std::int64_t live = count_rows(*f.core, "SELECT COUNT(*) FROM recurrences WHERE deleted_at IS NULL");
    ASSERT_GT(live, 10);
    EXPECT_EQ(count_rows(*f.core, "SELECT COUNT(*) FROM temp.series_span"), live);
    EXPECT_EQ(count_rows(*f.core, "SELECT COUNT(*) FROM temp.series_stale"), 0);
    auto filling = window_answers(*f.core, windows);
    expect_all_windows(*f.core, windows, "after the first turn");

    // A series written now is judged on what it is now, its rough row notwithstanding.
    ASSERT_TRUE(set_recurrence(*f.core, planner.series.front().id, "FREQ=DAILY;COUNT=2", "UTC"));
    ASSERT_TRUE(tasks::set_schedule(*f.core, planner.series.back().id,
                                    Schedule::Interval{kEpoch + 200 * kDay, kEpoch + 200 * kDay + kHour}));
    EXPECT_EQ(count_rows(*f.core, "SELECT COUNT(DISTINCT task_id) FROM temp.series_stale"), 2);
    expect_all_windows(*f.core, windows, "after writes between turns");
    auto written = window_answers(*f.core, windows);

    while (!turn()) {
    }
    EXPECT_EQ(count_rows(*f.core, "SELECT COUNT(*) FROM temp.series_rough"), 0);
    EXPECT_EQ(window_answers(*f.core, windows), written);
    // Undone, the writes leave the answers of the first turn.
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(history::undo(*f.core));
    EXPECT_EQ(window_answers(*f.core, windows), filling);
  }
}

TEST(SeriesSpan, CommitsOfAnotherConnectionAndARestoreAreSeen) {
  CoreFixture folder(CoreFixture::Where::Folder);
  Fixture f;  // only for its shortcuts: point it at the folder's core
  f.core = std::move(folder.core);
  tasks::Task daily = f.repeating("ежедневно", kEpoch + 9 * kHour, kHour, "FREQ=DAILY;COUNT=3", "UTC");
  std::int64_t later = kEpoch + 100 * kDay;
  auto count = [&](std::int64_t from) {
    auto got = occurrences_in_window(*f.core, from, from + kDay - 1);
    EXPECT_TRUE(got) << got.error().message();
    return got ? got->size() : 0u;
  };
  EXPECT_EQ(count(kEpoch), 1u);
  EXPECT_EQ(count(later), 0u);  // the index now holds the series as ended

  // Another process lengthens the rule: no trigger of this connection sees it.
  {
    sql::Connection other = testing::must_open(f.core->db_path()->string());
    testing::exec_or_fail(other, fmt::format("UPDATE recurrences SET rrule = 'FREQ=DAILY' WHERE task_id = '{}'", daily.id));
  }
  EXPECT_EQ(count(later), 1u);

  // Pages copied under the connection (as a restore does) fire no trigger either.
  {
    auto locked = f.core->lock();
    testing::exec_or_fail(locked.conn(), "DROP TRIGGER temp.series_span_rule_update");
    testing::exec_or_fail(locked.conn(),
                          fmt::format("UPDATE recurrences SET rrule = 'FREQ=DAILY;COUNT=3' WHERE task_id = '{}'", daily.id));
    ASSERT_TRUE(derived::forget_all(locked.conn()));
  }
  EXPECT_EQ(count(later), 0u);
  EXPECT_EQ(count(kEpoch + kDay), 1u);
}

}  // namespace
}  // namespace vindrel_core::recurrence
