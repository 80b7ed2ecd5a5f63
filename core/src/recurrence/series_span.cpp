#include "recurrence/series_span.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <sqlite3.h>

#include "recurrence/recurrence.hpp"
#include "recurrence/rrule.hpp"
#include "storage/derived.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::series_span {

namespace {

using rrule::add_sat;
using rrule::sub_sat;

constexpr std::string_view kName = "series_span";
constexpr std::int64_t kDayMs = 86'400'000;
// The bounds stored for a series whose span is unknown (it cannot be expanded, or its
// numbers are extreme) or endless: every window passes them.
constexpr std::int64_t kNoFirst = INT64_MIN / 2;
constexpr std::int64_t kNoReach = INT64_MAX / 2;
// Windows and spans within this many milliseconds of 1970 (some 31,000 years) are
// bounded; beyond it the expansion's own substitutions apply and nothing is skipped.
constexpr std::int64_t kBoundedMs = 1'000'000'000'000'000;
// Each bound is widened by this much: starts may lie an offset change off the rule's
// start, and the expansion looks a second beyond the window.
constexpr std::int64_t kMarginMs = 2 * kDayMs;

constexpr std::string_view kTriggers[] = {"series_span_rule_insert", "series_span_rule_update",
                                          "series_span_rule_delete", "series_span_task_insert",
                                          "series_span_task_update", "series_span_task_delete"};

// Tables first, triggers last: a build that stops half-way never leaves a trigger that
// writes into a table that is not there, which would fail every write of a task.
constexpr std::string_view kCreate[] = {
    "CREATE TABLE temp.series_span (task_id TEXT PRIMARY KEY, first_ms INTEGER NOT NULL, reach_ms INTEGER NOT NULL)",
    "CREATE INDEX temp.series_span_reach ON series_span (reach_ms)",
    // No key, so no conflict: inside a trigger the writing statement's own conflict
    // clause (an upsert's) would override this table's, and fail the write.
    "CREATE TABLE temp.series_stale (task_id TEXT NOT NULL)",
    "CREATE INDEX temp.series_stale_task ON series_stale (task_id)",
    // Series whose row holds the rough span they were given when the index was made, until
    // the warm-up replaces it with their own; a read takes the row as it is.
    "CREATE TABLE temp.series_rough (task_id TEXT PRIMARY KEY)",
    // A task's schedule, its id or its deletion, and anything of its rule, decide its span.
    "CREATE TEMP TRIGGER series_span_rule_insert AFTER INSERT ON main.recurrences BEGIN "
    "INSERT INTO series_stale VALUES (NEW.task_id); END",
    "CREATE TEMP TRIGGER series_span_rule_update AFTER UPDATE ON main.recurrences BEGIN "
    "INSERT INTO series_stale VALUES (OLD.task_id); "
    "INSERT INTO series_stale VALUES (NEW.task_id); END",
    "CREATE TEMP TRIGGER series_span_rule_delete AFTER DELETE ON main.recurrences BEGIN "
    "INSERT INTO series_stale VALUES (OLD.task_id); END",
    "CREATE TEMP TRIGGER series_span_task_insert AFTER INSERT ON main.tasks "
    "WHEN EXISTS (SELECT 1 FROM recurrences WHERE task_id = NEW.id) BEGIN "
    "INSERT INTO series_stale VALUES (NEW.id); END",
    "CREATE TEMP TRIGGER series_span_task_update AFTER UPDATE OF id, all_day, start_at, end_at, start_date, end_date, "
    "deleted_at ON main.tasks WHEN EXISTS (SELECT 1 FROM recurrences WHERE task_id IN (OLD.id, NEW.id)) BEGIN "
    "INSERT INTO series_stale VALUES (OLD.id); "
    "INSERT INTO series_stale VALUES (NEW.id); END",
    "CREATE TEMP TRIGGER series_span_task_delete AFTER DELETE ON main.tasks "
    "WHEN EXISTS (SELECT 1 FROM recurrences WHERE task_id = OLD.id) BEGIN "
    "INSERT INTO series_stale VALUES (OLD.id); END",
};

bool bounded(std::int64_t ms) { return ms > -kBoundedMs && ms < kBoundedMs; }

struct Span {
  std::int64_t first_ms = kNoFirst;
  std::int64_t reach_ms = kNoReach;
};

// The span of one live series; unknown when the series cannot be expanded at all, so
// that every window still tries it and leaves it out as before.
Span span_of(const tasks::Task& task, const recurrence::Recurrence& rule_row) {
  auto zone = recurrence::parse_zone(rule_row.timezone);
  if (!zone) return {};
  auto start = recurrence::check_has_start(task, **zone);
  auto duration = recurrence::occurrence_duration_ms(task);
  if (!start || !duration || !bounded(*start) || !bounded(*duration)) return {};
  auto rule = recurrence::parse_rule(rule_row.rrule, **zone, *start);
  if (!rule) return {};
  Span span;
  span.first_ms = *start - kMarginMs;
  if (auto last = rule->last_start_bound(); last && bounded(*last)) {
    std::int64_t reach = add_sat(*last, *duration);
    if (bounded(reach)) span.reach_ms = reach;
  }
  return span;
}

// A span no tighter than span_of's, from the task's stored columns and the text of its
// rule alone: what a read can afford for every series the index does not hold yet.
Span rough_span(std::string_view rule, bool all_day, std::optional<std::int64_t> start_at,
                std::optional<std::int64_t> end_at, std::optional<std::string_view> start_date,
                std::optional<std::string_view> end_date) {
  // The start lies in [low, high]; an all-day start is its date's midnight in the rule's
  // zone, which no zone puts two days off the UTC one.
  std::int64_t low = 0, high = 0, duration = 0;
  if (!all_day) {
    if (!start_at || !end_at) return {};
    low = high = *start_at;
    duration = std::max<std::int64_t>(0, sub_sat(*end_at, *start_at));
  } else {
    if (!start_date || !end_date) return {};
    auto first = recurrence::parse_date(*start_date);
    auto last = recurrence::parse_date(*end_date);
    if (!first || !last) return {};
    std::int64_t first_day = rrule::days_from_civil(*first);
    std::int64_t days = std::max<std::int64_t>(0, rrule::days_from_civil(*last) - first_day);
    low = first_day * kDayMs - kMarginMs;
    high = first_day * kDayMs + kMarginMs;
    duration = (days + 1) * kDayMs;
  }
  if (!bounded(low) || !bounded(high) || !bounded(duration)) return {};
  Span span;
  span.first_ms = low - kMarginMs;
  if (auto last = rrule::rough_last_start_bound(rule, high); last && bounded(*last)) {
    std::int64_t reach = add_sat(*last, duration);
    if (bounded(reach)) span.reach_ms = reach;
  }
  return span;
}

std::optional<std::int64_t> int_arg(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}

std::optional<std::string_view> text_arg(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!bytes) return std::nullopt;
  return std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

constexpr std::string_view kRoughFunction = "plavo_series_may_reach";

// plavo_series_may_reach(rrule, all_day, start_at, end_at, start_date, end_date,
// reach_after, first_before): whether the series' rough span passes the bounds.
void sql_may_reach(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    Span span = rough_span(text_arg(argv[0]).value_or(""), sqlite3_value_int64(argv[1]) != 0, int_arg(argv[2]),
                           int_arg(argv[3]), text_arg(argv[4]), text_arg(argv[5]));
    bool passes = span.reach_ms > sqlite3_value_int64(argv[6]) && span.first_ms < sqlite3_value_int64(argv[7]);
    sqlite3_result_int(ctx, passes ? 1 : 0);
  } catch (const std::exception&) {
    // Never let an exception unwind through SQLite; the statement fails instead.
    sqlite3_result_error_nomem(ctx);
  }
}

Status register_rough(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto known, conn.cached("SELECT 1 FROM pragma_function_list WHERE name = ?1"));
  VC_TRY(known.bind_all(kRoughFunction));
  VC_TRY_ASSIGN(bool there, known.step());
  known.reset();
  if (there) return {};
  int rc = sqlite3_create_function_v2(conn.raw(), std::string(kRoughFunction).c_str(), 8,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &sql_may_reach, nullptr, nullptr,
                                      nullptr);
  if (rc != SQLITE_OK) return fail(CoreError::db(conn.error(rc)));
  return {};
}

// Recomputes the rows of at most `limit` series marked stale or holding a rough span, and
// unmarks them; answers whether none is left.
Result<bool> settle(sql::Connection& conn, std::int64_t limit) {
  // The written series first: until they are settled every read judges them roughly.
  std::vector<std::string> ids;
  bool last = true;
  for (const std::string query : {"SELECT DISTINCT task_id FROM temp.series_stale LIMIT ?1",
                                  "SELECT task_id FROM temp.series_rough LIMIT ?1"}) {
    std::int64_t room = limit - static_cast<std::int64_t>(ids.size());
    VC_TRY_ASSIGN(auto pick, conn.cached(query));
    VC_TRY(pick.bind(1, room + 1));
    for (std::int64_t picked = 0; last;) {
      VC_TRY_ASSIGN(bool row, pick.step());
      if (!row) break;
      if (++picked > room) {
        last = false;
        break;
      }
      VC_TRY_ASSIGN(std::string id, pick.column_text(0));
      ids.push_back(std::move(id));
    }
    pick.reset();
    if (!last) break;
  }
  if (ids.empty()) return true;
  VC_TRY_ASSIGN(auto drop, conn.cached("DELETE FROM temp.series_span WHERE task_id = ?1"));
  VC_TRY_ASSIGN(auto put, conn.cached("INSERT INTO temp.series_span (task_id, first_ms, reach_ms) VALUES (?1, ?2, ?3)"));
  VC_TRY_ASSIGN(auto unmark, conn.cached("DELETE FROM temp.series_stale WHERE task_id = ?1"));
  VC_TRY_ASSIGN(auto unmark_rough, conn.cached("DELETE FROM temp.series_rough WHERE task_id = ?1"));
  for (const auto& id : ids) {
    for (auto* done : {&unmark, &unmark_rough}) {
      done->reset();
      VC_TRY(done->bind_all(id));
      VC_TRY(done->run());
    }
    drop.reset();
    VC_TRY(drop.bind_all(id));
    VC_TRY(drop.run());
    VC_TRY_ASSIGN(auto rule_row, recurrence::get_recurrence(conn, id));
    if (!rule_row) continue;
    VC_TRY_ASSIGN(auto task, tasks::load_task(conn, id));
    if (!task) continue;
    Span span = span_of(*task, *rule_row);
    put.reset();
    VC_TRY(put.bind_all(id, span.first_ms, span.reach_ms));
    VC_TRY(put.run());
  }
  return last;
}

// The tables and triggers, with a row of its rough span for every live series: from then
// on a read finds every series in the index and judges only the written ones itself. The
// rows need every rule and its task's schedule, which on a fresh open is most of the
// file's pages (on 100,000 tasks, 10,000 repeating: about as long as the first read
// before the index), while a read of the filling index then costs 1.6-1.9 times a warmed
// one rather than 3.9-4.9 times, judging every series roughly.
Status create(sql::Connection& conn) {
  for (std::string_view trigger : kTriggers) VC_TRY(conn.exec(fmt::format("DROP TRIGGER IF EXISTS temp.{}", trigger)));
  for (std::string_view table : {"series_span", "series_stale", "series_rough"}) {
    VC_TRY(conn.exec(fmt::format("DROP TABLE IF EXISTS temp.{}", table)));
  }
  for (std::string_view statement : kCreate) VC_TRY(conn.exec(statement));
  VC_TRY_ASSIGN(auto series, conn.prepare("SELECT r.task_id, r.rrule, t.all_day, t.start_at, t.end_at, t.start_date, "
                                          "t.end_date FROM main.recurrences r CROSS JOIN main.tasks t ON t.id = "
                                          "r.task_id WHERE r.deleted_at IS NULL"));
  VC_TRY_ASSIGN(auto put, conn.prepare("INSERT INTO temp.series_span (task_id, first_ms, reach_ms) VALUES (?1, ?2, ?3)"));
  VC_TRY_ASSIGN(auto mark, conn.prepare("INSERT INTO temp.series_rough (task_id) VALUES (?1)"));
  while (true) {
    VC_TRY_ASSIGN(bool row, series.step());
    if (!row) break;
    VC_TRY_ASSIGN(std::string id, series.column_text(0));
    VC_TRY_ASSIGN(std::string rule, series.column_text(1));
    VC_TRY_ASSIGN(auto start_date, series.column_opt_text(5));
    VC_TRY_ASSIGN(auto end_date, series.column_opt_text(6));
    Span span = rough_span(rule, series.column_int64(2) != 0, series.column_opt_int64(3), series.column_opt_int64(4),
                           start_date, end_date);
    put.reset();
    VC_TRY(put.bind_all(id, span.first_ms, span.reach_ms));
    VC_TRY(put.run());
    mark.reset();
    VC_TRY(mark.bind_all(id));
    VC_TRY(mark.run());
  }
  return {};
}

constexpr std::int64_t kEveryStale = INT64_MAX - 1;

Status build(sql::Connection& conn) {
  VC_TRY(create(conn));
  VC_TRY(settle(conn, kEveryStale));
  return derived::mark_current(conn, kName);
}

}  // namespace

Result<Bounds> bounds_for(sql::Connection& conn, std::int64_t from_ms, std::int64_t to_ms) {
  VC_TRY_ASSIGN(derived::State state, derived::state(conn, kName));
  switch (state) {
    case derived::State::Current: VC_TRY(settle(conn, kEveryStale)); break;
    // The warm-up settles the marked series; until then the read judges them roughly.
    case derived::State::Pending:
    case derived::State::Filling: break;
    case derived::State::Stale: VC_TRY(build(conn)); break;
  }
  VC_TRY(register_rough(conn));
  bool pending = state == derived::State::Pending;
  if (!bounded(from_ms) || !bounded(to_ms)) return Bounds{INT64_MIN, INT64_MAX, pending};
  return Bounds{from_ms - kMarginMs, to_ms + kMarginMs, pending};
}

Result<bool> warm_turn(sql::Connection& conn, std::int64_t budget) {
  VC_TRY_ASSIGN(derived::State state, derived::state(conn, kName));
  if (state == derived::State::Stale || state == derived::State::Pending) {
    VC_TRY(create(conn));
    VC_TRY(derived::mark_filling(conn, kName));
    return false;
  }
  VC_TRY_ASSIGN(bool settled, settle(conn, state == derived::State::Current ? kEveryStale : budget));
  if (!settled) return false;
  VC_TRY(derived::mark_current(conn, kName));
  return true;
}

derived::WarmStep warm_step() {
  // About 10 ms of a turn on a desktop: the expansion of a rule's last start is most of it.
  constexpr std::int64_t kSeriesPerTurn = 200;
  return {kName, [](sql::Connection& conn) { return warm_turn(conn, kSeriesPerTurn); }};
}

std::string from_clause(const Bounds& bounds, int reach_param, int first_param) {
  std::string rough = fmt::format("{}(r.rrule, t.all_day, t.start_at, t.end_at, t.start_date, t.end_date, ?{}, ?{})",
                                  kRoughFunction, reach_param, first_param);
  // Before the warm-up has made the index, every live series is judged roughly.
  if (bounds.pending) {
    return fmt::format("(SELECT r.task_id FROM main.recurrences r JOIN main.tasks t ON t.id = r.task_id WHERE "
                       "r.deleted_at IS NULL AND {}) s CROSS JOIN tasks t ON t.id = s.task_id",
                       rough);
  }
  // The range on reach_ms, on its index, is what leaves ended series out. A series still
  // marked stale is judged roughly on what is stored now: its row is missing or old.
  return fmt::format("(SELECT task_id FROM temp.series_span WHERE reach_ms > ?{} AND first_ms < ?{} UNION "
                     "SELECT st.task_id FROM temp.series_stale st JOIN main.recurrences r ON r.task_id = st.task_id "
                     "JOIN main.tasks t ON t.id = st.task_id WHERE {}) s CROSS JOIN tasks t ON t.id = s.task_id",
                     reach_param, first_param, rough);
}

std::string moved_in_query(int from_ms_param, int to_ms_param, int from_day_param, int to_day_param) {
  // An edit without its end lasts as long as its series' occurrences, which is not read
  // here: a year of margin keeps it. All-day days are the rule's zone's, the window's the
  // caller's: a day of margin either side. A patch that is not JSON is read by nobody here
  // (CASE keeps json_extract from failing the read); its own series reports it.
  return fmt::format(
      "SELECT o.task_id FROM main.occurrence_overrides o WHERE o.deleted_at IS NULL AND o.kind <> 'skip' AND "
      "CASE WHEN json_valid(o.patch) THEN ((json_extract(o.patch, '$.startAt') <= ?{1} AND "
      "COALESCE(json_extract(o.patch, '$.endAt'), json_extract(o.patch, '$.startAt') + 31622400000) >= ?{0}) OR "
      "(json_extract(o.patch, '$.startDate') <= date(?{3}, '+1 day') AND "
      "COALESCE(json_extract(o.patch, '$.endDate'), date(json_extract(o.patch, '$.startDate'), '+366 days')) >= "
      "date(?{2}, '-1 day'))) ELSE 0 END",
      from_ms_param, to_ms_param, from_day_param, to_day_param);
}

}  // namespace vindrel_core::series_span
