/*
 * Builds sorted lists of task entries from the database, either for a window of time or for
 * deadlines already past. Rows are read under one Core lock, with repeating tasks kept apart from
 * plain ones because their entries come from expanding a rule rather than from the task's own
 * schedule. Each entry travels paired with an anchor, an instant in milliseconds used only for
 * ordering, which is dropped once the list is sorted. Subtask counts are gathered before the
 * entries are built and looked up by task id.
 */
#include "recurrence/timeline.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/series_span.hpp"

namespace vindrel_core::timeline {

// Runs one cached statement once per parent. A parent without live subtasks gets no map entry, so
// readers must treat a missing id as zero of zero.
Result<SubtaskProgress> subtask_progress(sql::Connection& conn, std::span<const tasks::Task> parents) {
  // The aggregate gives a row even when nothing matches, and SUM over no rows is NULL, hence the
  // COALESCE. Three live subtasks with one done give (1, 3).
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT COALESCE(SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END), 0), COUNT(*) "
                                       "FROM tasks WHERE parent_id = ?1 AND deleted_at IS NULL"));
  SubtaskProgress out;
  for (const auto& parent : parents) {
    if (out.contains(parent.id)) continue;
    // The statement still holds the previous parent's row here, and new values can be bound only
    // after a reset.
    stmt.reset();
    VC_TRY(stmt.bind_all(parent.id));
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row || stmt.column_int64(1) == 0) continue;
    out.emplace(parent.id, std::make_pair(static_cast<std::uint32_t>(stmt.column_int64(0)),
                                          static_cast<std::uint32_t>(stmt.column_int64(1))));
  }
  // Each parent is stepped only once, so the last read is still open and has to be ended here.
  stmt.reset();
  return out;
}

// Year-first text sorts in date order, which lets the queries below compare days as plain strings.
std::string local_day(std::int64_t instant_ms, const rrule::Zone& zone) {
  return rrule::format_civil(rrule::local_date(rrule::calendar_or_now(instant_ms), zone));
}

// All-day schedules need the zone to become an instant: in UTC, an AllDay starting 2025-02-01
// anchors at 1738368000000, that day's midnight. That conversion can fail, which is why a Result
// is returned.
Result<std::int64_t> schedule_anchor_ms(const tasks::Schedule& schedule, const rrule::Zone& zone) {
  using S = tasks::Schedule;
  if (auto v = schedule.get_if<S::Deadline>()) return v->end_at;
  if (auto v = schedule.get_if<S::Interval>()) return v->start_at;
  if (auto v = schedule.get_if<S::AllDayDeadline>()) return recurrence::local_instant(v->end_date, zone);
  if (auto v = schedule.get_if<S::AllDay>()) return recurrence::local_instant(v->start_date, zone);
  return 0;
}

// Entries equal in both anchor and title keep the order they were added in, so in a window plain
// tasks stay ahead of occurrences.
void sort_by_anchor(std::vector<std::pair<std::int64_t, WindowItem>>& items) {
  // std::string compares bytes as unsigned char: the UTF-8 byte order, a prefix first.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.title < b.second.title;
  });
}

namespace {

// Also the starting point for occurrences, which then overwrite what differs. A task absent from
// the progress map keeps the zero counts set by default.
WindowItem plain_item(const tasks::Task& task, const SubtaskProgress& progress) {
  WindowItem item;
  item.task_id = task.id;
  item.title = task.title;
  item.schedule = task.schedule;
  item.status = task.status;
  item.importance = task.importance;
  item.color = task.color;
  if (auto it = progress.find(task.id); it != progress.end()) {
    item.subtasks_done = it->second.first;
    item.subtasks_total = it->second.second;
  }
  return item;
}

std::vector<WindowItem> drop_anchors(std::vector<std::pair<std::int64_t, WindowItem>> pairs) {
  sort_by_anchor(pairs);
  std::vector<WindowItem> out;
  out.reserve(pairs.size());
  for (auto& pair : pairs) out.push_back(std::move(pair.second));
  return out;
}

// One repeating task's entries with their anchors; an Invalid error means the series
// cannot be expanded.
Result<std::vector<std::pair<std::int64_t, WindowItem>>> series_items(sql::Connection& conn, const tasks::Task& task,
                                                                      const recurrence::Recurrence& rule,
                                                                      std::int64_t from_ms, std::int64_t to_ms,
                                                                      const SubtaskProgress& progress) {
  VC_TRY_ASSIGN(auto occurrences, recurrence::expand_series(conn, task, rule, from_ms, to_ms, false));
  std::vector<std::pair<std::int64_t, WindowItem>> out;
  // Parsed at the first all-day occurrence and reused for the rest; a series with only timed ones
  // never needs it here.
  const rrule::Zone* rule_zone = nullptr;
  for (auto& occ : occurrences) {
    // Importance, color and subtask counts belong to the task, so every occurrence of a series
    // carries the same ones.
    WindowItem item = plain_item(task, progress);
    item.occurrence_date = occ.date;
    item.title = std::move(occ.title);
    item.status = occ.status;
    item.overridden = occ.overridden;
    std::int64_t anchor = 0;
    if (auto timed = occ.time.get_if<recurrence::OccurrenceTime::Timed>()) {
      item.schedule = tasks::Schedule::Interval{timed->start_at, timed->end_at};
      anchor = timed->start_at;
    } else {
      auto all_day = occ.time.get_if<recurrence::OccurrenceTime::AllDay>();
      // All-day entries are anchored in the zone of their own rule, not the request's.
      if (rule_zone == nullptr) {
        VC_TRY_ASSIGN(rule_zone, recurrence::parse_zone(rule.timezone));
      }
      VC_TRY_ASSIGN(anchor, recurrence::local_instant(all_day->start_date, *rule_zone));
      item.schedule = tasks::Schedule::AllDay{all_day->start_date, all_day->end_date};
    }
    out.emplace_back(anchor, std::move(item));
  }
  return out;
}

}  // namespace

Result<std::vector<WindowItem>> window_items(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                             std::string_view timezone, std::optional<tasks::TaskView> view) {
  // Equal ends are allowed and ask about a single instant.
  if (from_ms > to_ms) return fail_invalid("начало окна позже конца");
  VC_TRY_ASSIGN(const rrule::Zone* zone, recurrence::parse_zone(timezone));
  // Held until the function returns, so the queries and the series expansion share one lock.
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  std::string from_day = local_day(from_ms, *zone);
  // Both day bounds are inclusive. In UTC, a window from 2025-02-01 00:00 to 2025-02-02 00:00
  // gives the days 01 and 02, so an all-day deadline on the 2nd is included.
  std::string to_day = local_day(to_ms, *zone);
  // The column comes from the fixed table of views, never from the caller's text.
  std::string section = view ? fmt::format("AND t.{} = 1", tasks::view_column(*view)) : std::string();

  // One range of an index per kind of schedule, so the read visits the tasks near the
  // window rather than every task: deadlines by end_at, intervals by end_at from the
  // window's start (start_at checked from the index), and the same by days.
  constexpr std::string_view kBranch =
      "SELECT t.* FROM tasks t WHERE t.deleted_at IS NULL {} AND {} AND NOT EXISTS (SELECT 1 FROM recurrences r "
      "WHERE r.task_id = t.id AND r.deleted_at IS NULL)";
  std::string plain_query;
  // Spans match by overlap, touching ends included: for a window of 9:00 to 12:00, an interval of
  // 8:00 to 10:00 passes since 10:00 >= 9:00 and 8:00 <= 12:00.
  for (std::string_view range : {"t.all_day = 0 AND t.end_at BETWEEN ?1 AND ?2 AND t.start_at IS NULL",
                                 "t.all_day = 0 AND t.end_at >= ?1 AND t.start_at <= ?2",
                                 "t.all_day = 1 AND t.end_date BETWEEN ?3 AND ?4 AND t.start_date IS NULL",
                                 "t.all_day = 1 AND t.end_date >= ?3 AND t.start_date <= ?4"}) {
    // No task can match two branches: all_day separates the pairs, and a NULL start fails the <=
    // test of the span branches. UNION ALL therefore yields no duplicates.
    if (!plain_query.empty()) plain_query += " UNION ALL ";
    plain_query += fmt::format(fmt::runtime(kBranch), section, range);
  }
  VC_TRY_ASSIGN(auto plain_stmt, conn.cached(plain_query));
  VC_TRY(plain_stmt.bind_all(from_ms, to_ms, from_day, to_day));
  VC_TRY_ASSIGN(auto plain, tasks::collect_tasks(plain_stmt));

  // Only the series whose starts can reach the window.
  VC_TRY_ASSIGN(auto bounds, series_span::bounds_for(conn, from_ms, to_ms));
  VC_TRY_ASSIGN(auto series_stmt,
                conn.cached(fmt::format("SELECT t.* FROM {} JOIN recurrences r ON r.task_id = t.id AND "
                                        "r.deleted_at IS NULL WHERE t.deleted_at IS NULL {} ORDER BY r.rowid",
                                        series_span::from_clause(bounds, 1, 2), section)));
  VC_TRY(series_stmt.bind_all(bounds.reach_after, bounds.first_before));
  VC_TRY_ASSIGN(auto repeating, tasks::collect_tasks(series_stmt));
  // And the series none of whose starts is near, with an occurrence moved into the window.
  VC_TRY_ASSIGN(auto moved_stmt,
                conn.cached(fmt::format("SELECT t.* FROM tasks t JOIN recurrences r ON r.task_id = t.id AND "
                                        "r.deleted_at IS NULL WHERE t.deleted_at IS NULL {} AND t.id IN ({}) "
                                        "ORDER BY r.rowid",
                                        section, series_span::moved_in_query(1, 2, 3, 4))));
  VC_TRY(moved_stmt.bind_all(from_ms, to_ms, from_day, to_day));
  VC_TRY_ASSIGN(auto moved_in, tasks::collect_tasks(moved_stmt));
  // A series can be found by both queries; adding it twice would expand it twice and repeat its
  // entries.
  for (auto& task : moved_in) {
    auto same = [&](const tasks::Task& t) { return t.id == task.id; };
    if (std::none_of(repeating.begin(), repeating.end(), same)) repeating.push_back(std::move(task));
  }

  VC_TRY_ASSIGN(auto progress, subtask_progress(conn, plain));
  std::vector<std::pair<std::int64_t, WindowItem>> pairs;
  for (const auto& task : plain) {
    // A failure here ends the whole call, unlike an Invalid series below.
    VC_TRY_ASSIGN(std::int64_t anchor, schedule_anchor_ms(task.schedule, *zone));
    pairs.emplace_back(anchor, plain_item(task, progress));
  }
  VC_TRY_ASSIGN(auto series_progress, subtask_progress(conn, repeating));
  for (const auto& task : repeating) {
    VC_TRY_ASSIGN(auto rule, recurrence::get_recurrence(conn, task.id));
    if (!rule) continue;  // the index passes live rules only; a retired one shows nothing
    auto items = series_items(conn, task, *rule, from_ms, to_ms, series_progress);
    if (!items) {
      // One series that cannot be expanded leaves only its own entries out.
      if (items.error().kind() == CoreError::Kind::Invalid) continue;
      // Any other kind of error ends the call, and the entries gathered so far are discarded.
      return fail(std::move(items).error());
    }
    for (auto& pair : *items) pairs.push_back(std::move(pair));
  }
  return drop_anchors(std::move(pairs));
}

// Requiring an empty start keeps intervals and all-day spans out, however long ago they ended.
Result<std::vector<WindowItem>> overdue_deadlines(db::Core& core, std::int64_t before_ms, std::string_view timezone) {
  VC_TRY_ASSIGN(const rrule::Zone* zone, recurrence::parse_zone(timezone));
  std::string limit_day = local_day(before_ms, *zone);
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  // Both comparisons are strict. With before_ms at 2025-02-02 09:00 UTC, a deadline at exactly
  // 09:00 is not listed, nor is an all-day one due on the 2nd, while one due on the 1st is.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT t.* FROM tasks t WHERE t.deleted_at IS NULL AND t.status <> 'done' AND "
                                       "NOT EXISTS (SELECT 1 FROM recurrences r WHERE r.task_id = t.id AND "
                                       "r.deleted_at IS NULL) AND ((t.all_day = 0 AND t.start_at IS NULL AND "
                                       "t.end_at < ?1) OR (t.all_day = 1 AND t.start_date IS NULL AND t.end_date < ?2))"));
  VC_TRY(stmt.bind_all(before_ms, limit_day));
  VC_TRY_ASSIGN(auto overdue, tasks::collect_tasks(stmt));
  VC_TRY_ASSIGN(auto progress, subtask_progress(conn, overdue));
  std::vector<std::pair<std::int64_t, WindowItem>> pairs;
  for (const auto& task : overdue) {
    VC_TRY_ASSIGN(std::int64_t anchor, schedule_anchor_ms(task.schedule, *zone));
    pairs.emplace_back(anchor, plain_item(task, progress));
  }
  return drop_anchors(std::move(pairs));
}

}  // namespace vindrel_core::timeline
