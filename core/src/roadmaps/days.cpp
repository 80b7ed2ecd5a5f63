// Local days of tasks, the board order, and the reads that compute spans from them: the
// board of one roadmap, the roadmap list, the targets submenu and a task's milestones.
#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "roadmaps/internal.hpp"
#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps {

Result<const zones::Zone*> find_zone(std::string_view name) {
  const zones::Zone* zone = zones::Zone::find(name);
  if (!zone) return fail_invalid(fmt::format("неизвестный часовой пояс: {}", name));
  return zone;
}

std::optional<std::string> local_day(std::int64_t ms, const zones::Zone& zone) {
  zones::CivilDate date = zones::local_date(ms, zone);
  // Days are "YYYY-MM-DD": a day outside the four-digit years has no such text.
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  return zones::format_civil(date);
}

std::optional<DayBounds> task_day_bounds(const tasks::Schedule& schedule, const zones::Zone& zone) {
  using S = tasks::Schedule;
  if (auto* d = schedule.get_if<S::Deadline>()) {
    auto day = local_day(d->end_at, zone);
    if (!day) return std::nullopt;
    return DayBounds{*day, *day};
  }
  if (auto* i = schedule.get_if<S::Interval>()) {
    auto start = local_day(i->start_at, zone);
    auto end = local_day(i->end_at, zone);
    if (!start || !end) return std::nullopt;
    return DayBounds{std::move(*start), std::move(*end)};
  }
  if (auto* ad = schedule.get_if<S::AllDayDeadline>()) return DayBounds{ad->end_date, ad->end_date};
  if (auto* a = schedule.get_if<S::AllDay>()) return DayBounds{a->start_date, a->end_date};
  return std::nullopt;
}

void widen_bounds(Span& span, std::optional<DayBounds> bounds) {
  if (!bounds) return;
  if (!span.start || bounds->start < *span.start) span.start = std::move(bounds->start);
  if (!span.end || bounds->end > *span.end) span.end = std::move(bounds->end);
}

namespace {

// The order key of a task whose day bounds are known: its first day is the day it sorts
// by, so the board computes each task's local days once for both.
TaskOrderKey order_key(const tasks::Schedule& schedule, const std::optional<DayBounds>& bounds) {
  using S = tasks::Schedule;
  // A timed task whose instant has no day sorts with the undated ones, as the board shows it.
  if (!bounds) return {true, {}, 0};
  std::int64_t instant = std::numeric_limits<std::int64_t>::min();  // all-day: before every timed task
  if (auto* d = schedule.get_if<S::Deadline>()) instant = d->end_at;
  if (auto* i = schedule.get_if<S::Interval>()) instant = i->start_at;
  return {false, bounds->start, instant};
}

// The index on (milestone_id, sort_key) gives the rows by sort key without a sorter; the
// id that breaks ties between equal keys is read beside the task, and the rare tie is put
// right in memory (a sorter for every milestone's read was most of the board's time).
constexpr std::string_view kTasksInManualOrder =
    "SELECT t.*, mt.sort_key AS placement_key, mt.id AS placement_id FROM milestone_tasks AS mt "
    "JOIN tasks AS t ON t.id = mt.task_id WHERE mt.milestone_id = ?1 AND mt.deleted_at IS NULL "
    "AND t.deleted_at IS NULL ORDER BY mt.sort_key";

// A task's row in the milestone: the manual order is by sort key, then id.
struct Placement {
  std::string key;
  std::string id;
  auto operator<=>(const Placement&) const = default;
};

// The live tasks of a milestone in manual order, read by a statement of kTasksInManualOrder.
Result<std::vector<tasks::Task>> tasks_in_manual_order(sql::Statement& stmt, std::string_view milestone_id) {
  stmt.reset();
  VC_TRY(stmt.bind(1, milestone_id));
  std::vector<Placement> placements;
  const int key_column = stmt.column_count() - 2;
  VC_TRY_ASSIGN(std::vector<tasks::Task> list,
                tasks::collect_tasks(stmt, 0, [&](const sql::Statement& row) -> Status {
                  Placement placement;
                  VC_TRY_ASSIGN(placement.key, row.column_text(key_column));
                  VC_TRY_ASSIGN(placement.id, row.column_text(key_column + 1));
                  placements.push_back(std::move(placement));
                  return {};
                }));
  auto same_key = [](const Placement& a, const Placement& b) { return a.key == b.key; };
  if (std::adjacent_find(placements.begin(), placements.end(), same_key) == placements.end()) return list;
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return placements[a] < placements[b]; });
  std::vector<tasks::Task> out;
  out.reserve(list.size());
  for (std::size_t index : order) out.push_back(std::move(list[index]));
  return out;
}

// The positions of `keys` in stable ascending order: ties keep the manual order.
std::vector<std::size_t> board_order(const std::vector<TaskOrderKey>& keys) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

}  // namespace

TaskOrderKey task_order_key(const tasks::Schedule& schedule, const zones::Zone& zone) {
  return order_key(schedule, task_day_bounds(schedule, zone));
}

Result<std::vector<tasks::Task>> tasks_of_milestone(sql::Connection& conn, std::string_view milestone_id,
                                                    const zones::Zone& zone) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kTasksInManualOrder)));
  VC_TRY_ASSIGN(std::vector<tasks::Task> list, tasks_in_manual_order(stmt, milestone_id));
  std::vector<TaskOrderKey> keys;
  keys.reserve(list.size());
  for (const auto& task : list) keys.push_back(task_order_key(task.schedule, zone));
  std::vector<tasks::Task> out;
  out.reserve(list.size());
  for (std::size_t index : board_order(keys)) out.push_back(std::move(list[index]));
  return out;
}

Result<RoadmapBoard> roadmap_board(db::Core& core, std::string_view roadmap_id, std::string_view timezone) {
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  RoadmapBoard board;
  VC_TRY_ASSIGN(board.roadmap, get_roadmap(conn, roadmap_id));
  VC_TRY_ASSIGN(std::vector<Milestone> milestones, milestones_of_roadmap(conn, roadmap_id));
  // How many other roadmaps hold each task of this one, through live rows only: one read
  // for the whole board instead of one count per task (on the 2,000-task bench board the
  // per-task counts were more than half of the board's time). The rows are joined from
  // the board's own placements and counted here: the database's list of the board's tasks,
  // its grouping and its distinct count cost more than the rows themselves.
  VC_TRY_ASSIGN(auto others, conn.cached("SELECT h.task_id, m.roadmap_id FROM milestones AS hm JOIN milestone_tasks "
                                         "AS h ON h.milestone_id = hm.id JOIN milestone_tasks AS mt ON mt.task_id = "
                                         "h.task_id JOIN milestones AS m ON m.id = mt.milestone_id JOIN roadmaps AS r "
                                         "ON r.id = m.roadmap_id WHERE hm.roadmap_id = ?1 AND hm.deleted_at IS NULL "
                                         "AND h.deleted_at IS NULL AND mt.deleted_at IS NULL AND m.deleted_at IS NULL "
                                         "AND r.deleted_at IS NULL AND m.roadmap_id <> ?1"));
  VC_TRY(others.bind(1, board.roadmap.id));
  std::unordered_map<std::string, std::vector<std::string>> other_roadmaps;
  while (true) {
    VC_TRY_ASSIGN(bool more, others.step());
    if (!more) break;
    VC_TRY_ASSIGN(std::string task_id, others.column_text(0));
    VC_TRY_ASSIGN(std::string other, others.column_text(1));
    std::vector<std::string>& held_in = other_roadmaps[std::move(task_id)];
    if (std::find(held_in.begin(), held_in.end(), other) == held_in.end()) held_in.push_back(std::move(other));
  }
  // Prepared once for all milestones: looking a cached statement up by its text, once
  // per milestone, showed as about 4% of the bench board in a profile.
  VC_TRY_ASSIGN(auto milestone_tasks, conn.cached(std::string(kTasksInManualOrder)));
  board.milestones.reserve(milestones.size());
  for (auto& milestone : milestones) {
    MilestoneView view;
    VC_TRY_ASSIGN(std::vector<tasks::Task> list, tasks_in_manual_order(milestone_tasks, milestone.id));
    view.milestone = std::move(milestone);
    std::vector<std::optional<DayBounds>> bounds;
    std::vector<TaskOrderKey> keys;
    bounds.reserve(list.size());
    keys.reserve(list.size());
    for (const auto& task : list) {
      bounds.push_back(task_day_bounds(task.schedule, *zone));
      keys.push_back(order_key(task.schedule, bounds.back()));
    }
    Span span;
    view.tasks.reserve(list.size());
    for (std::size_t index : board_order(keys)) {
      tasks::Task& task = list[index];
      std::optional<DayBounds>& day_bounds = bounds[index];
      auto other = other_roadmaps.find(task.id);
      if (task.status == tasks::TaskStatus::Done) ++view.done;
      if (!day_bounds) ++view.undated;
      MilestoneTask item;
      item.other_roadmaps = other == other_roadmaps.end() ? 0 : static_cast<std::uint32_t>(other->second.size());
      if (day_bounds) {
        item.start_date = day_bounds->start;
        item.end_date = day_bounds->end;
      }
      widen_bounds(span, std::move(day_bounds));
      item.task = std::move(task);
      view.tasks.push_back(std::move(item));
    }
    view.total = static_cast<std::uint32_t>(view.tasks.size());
    view.start_date = std::move(span.start);
    view.end_date = std::move(span.end);
    board.milestones.push_back(std::move(view));
  }
  // Both ends live: an arrow into a deleted milestone is not drawn.
  VC_TRY_ASSIGN(auto links, conn.cached("SELECT l.id, l.from_milestone_id, l.to_milestone_id FROM milestone_links AS l "
                                        "JOIN milestones AS f ON f.id = l.from_milestone_id "
                                        "JOIN milestones AS t ON t.id = l.to_milestone_id "
                                        "WHERE f.roadmap_id = ?1 AND l.deleted_at IS NULL AND f.deleted_at IS NULL "
                                        "AND t.deleted_at IS NULL"));
  VC_TRY(links.bind(1, roadmap_id));
  while (true) {
    VC_TRY_ASSIGN(bool more, links.step());
    if (!more) break;
    MilestoneLink link;
    VC_TRY_ASSIGN(link.id, links.column_text(0));
    VC_TRY_ASSIGN(link.from_milestone_id, links.column_text(1));
    VC_TRY_ASSIGN(link.to_milestone_id, links.column_text(2));
    board.links.push_back(std::move(link));
  }
  return board;
}

Result<std::vector<RoadmapSummary>> list_roadmaps(db::Core& core, std::string_view timezone) {
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  VC_TRY_ASSIGN(auto roadmaps,
                conn.cached("SELECT id, name, sort_key FROM roadmaps WHERE deleted_at IS NULL ORDER BY sort_key, id"));
  std::vector<RoadmapSummary> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, roadmaps.step());
    if (!more) break;
    RoadmapSummary s;
    VC_TRY_ASSIGN(s.id, roadmaps.column_text(0));
    VC_TRY_ASSIGN(s.name, roadmaps.column_text(1));
    VC_TRY_ASSIGN(s.sort_key, roadmaps.column_text(2));
    out.push_back(std::move(s));
  }
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT DISTINCT t.* FROM milestone_tasks AS mt JOIN milestones AS m "
                                       "ON m.id = mt.milestone_id JOIN tasks AS t ON t.id = mt.task_id "
                                       "WHERE m.roadmap_id = ?1 AND m.deleted_at IS NULL AND mt.deleted_at IS NULL "
                                       "AND t.deleted_at IS NULL"));
  for (auto& summary : out) {
    VC_TRY(stmt.bind(1, summary.id));
    VC_TRY_ASSIGN(std::vector<tasks::Task> list, tasks::collect_tasks(stmt));
    stmt.reset();
    Span span;
    summary.tasks_total = static_cast<std::uint32_t>(list.size());
    for (const auto& task : list) {
      if (task.status == tasks::TaskStatus::Done) ++summary.tasks_done;
      widen_bounds(span, task_day_bounds(task.schedule, *zone));
    }
    summary.start_date = std::move(span.start);
    summary.end_date = std::move(span.end);
  }
  return out;
}

Result<std::vector<RoadmapTarget>> roadmap_targets(db::Core& core, const std::optional<std::string>& task_id) {
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  VC_TRY_ASSIGN(auto roadmaps,
                conn.cached("SELECT id, name FROM roadmaps WHERE deleted_at IS NULL ORDER BY sort_key, id"));
  std::vector<RoadmapTarget> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, roadmaps.step());
    if (!more) break;
    RoadmapTarget target;
    VC_TRY_ASSIGN(target.id, roadmaps.column_text(0));
    VC_TRY_ASSIGN(target.name, roadmaps.column_text(1));
    out.push_back(std::move(target));
  }
  VC_TRY_ASSIGN(auto milestones, conn.cached("SELECT id, title, color FROM milestones WHERE roadmap_id = ?1 AND "
                                             "deleted_at IS NULL ORDER BY sort_key, id"));
  for (auto& target : out) {
    VC_TRY(milestones.bind(1, target.id));
    while (true) {
      VC_TRY_ASSIGN(bool more, milestones.step());
      if (!more) break;
      MilestoneTarget m;
      VC_TRY_ASSIGN(m.id, milestones.column_text(0));
      VC_TRY_ASSIGN(m.title, milestones.column_text(1));
      VC_TRY_ASSIGN(m.color, milestones.column_opt_text(2));
      target.milestones.push_back(std::move(m));
    }
    milestones.reset();
    if (!task_id) continue;
    for (auto& m : target.milestones) {
      VC_TRY_ASSIGN(auto row, milestone_task_id(conn, m.id, *task_id));
      m.has_task = row.has_value();
    }
  }
  return out;
}

Result<std::vector<std::string>> task_milestones(db::Core& core, std::string_view task_id) {
  auto locked = core.lock();
  // A row whose milestone (or that milestone's roadmap) is deleted holds the task nowhere.
  VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT mt.milestone_id FROM milestone_tasks AS mt JOIN milestones AS m "
                                          "ON m.id = mt.milestone_id JOIN roadmaps AS r ON r.id = m.roadmap_id "
                                          "WHERE mt.task_id = ?1 AND mt.deleted_at IS NULL "
                                          "AND m.deleted_at IS NULL AND r.deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, task_id));
  return db::read_ids(stmt);
}

}  // namespace vindrel_core::roadmaps
