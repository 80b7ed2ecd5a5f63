// Roadmaps: named, ordered sets of milestones; a milestone is a box on the roadmap's
// canvas and a row of its Gantt chart, holding ordinary tasks by reference
// (milestone_tasks) and joined to other milestones of its roadmap by arrows
// (milestone_links) that never close a cycle. No date is stored here: the spans of
// milestones and roadmaps are computed from their tasks in the zone of each request.
//
// Row-level functions take the open connection of `Core`; the caller holds its lock and,
// for writes, its transaction. Functions taking a Core lock it themselves: a write runs
// one transaction and records one undo step (kinds `roadmaps`, `milestones`, `tasks` by
// the tables it touched), a read opens no transaction. Deleted rows are never read,
// except where a pair's row is looked up to be revived. The tables, their change kinds and
// the shapes of the bulk deletes are declared in tables.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::zones {
class Zone;
}

namespace vindrel_core::roadmaps {

inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr double kMaxCanvasCoordinate = 1'000'000;
inline constexpr double kMinMilestoneSize = 80;
inline constexpr double kMaxMilestoneSize = 4000;
inline constexpr double kDefaultMilestoneWidth = 280;
inline constexpr double kDefaultMilestoneHeight = 240;
// The cycle search expands at most this many milestones.
inline constexpr std::size_t kMaxExpandedMilestones = 10'000;

struct Roadmap {
  std::string id;
  std::string name;
  std::string sort_key;
  bool operator==(const Roadmap&) const = default;
};

struct RoadmapSummary {
  std::string id;
  std::string name;
  std::string sort_key;
  std::uint32_t tasks_total = 0;
  std::uint32_t tasks_done = 0;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  bool operator==(const RoadmapSummary&) const = default;
};

struct Milestone {
  std::string id;
  std::string roadmap_id;
  std::string title;
  std::optional<std::string> color;
  double canvas_x = 0;
  double canvas_y = 0;
  double canvas_w = kDefaultMilestoneWidth;
  double canvas_h = kDefaultMilestoneHeight;
  bool collapsed = false;
  std::string sort_key;
  bool operator==(const Milestone&) const = default;
};

struct MilestoneLink {
  std::string id;
  std::string from_milestone_id;
  std::string to_milestone_id;
  bool operator==(const MilestoneLink&) const = default;
};

struct MilestoneTask {
  tasks::Task task;
  std::uint32_t other_roadmaps = 0;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  bool operator==(const MilestoneTask&) const = default;
};

struct MilestoneView {
  Milestone milestone;
  std::vector<MilestoneTask> tasks;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::uint32_t undated = 0;
  bool operator==(const MilestoneView&) const = default;
};

struct RoadmapBoard {
  Roadmap roadmap;
  std::vector<MilestoneView> milestones;
  std::vector<MilestoneLink> links;
};

struct MilestoneTarget {
  std::string id;
  std::string title;
  std::optional<std::string> color;
  bool has_task = false;
  bool operator==(const MilestoneTarget&) const = default;
};

struct RoadmapTarget {
  std::string id;
  std::string name;
  std::vector<MilestoneTarget> milestones;
  bool operator==(const RoadmapTarget&) const = default;
};

// The argument of "milestone_update": an absent field keeps its value; `color` holds
// an inner none to clear the colour.
struct MilestonePatch {
  std::optional<std::string> title;
  std::optional<std::optional<std::string>> color;
  std::optional<double> canvas_x;
  std::optional<double> canvas_y;
  std::optional<double> canvas_w;
  std::optional<double> canvas_h;
  std::optional<bool> collapsed;
};

// ---- Rules.

// The name of a roadmap, milestone, template, section or run: trimmed of Unicode white
// space, "название не может быть пустым", "название длиннее {} символов" (200).
Result<std::string> clean_name(std::string_view name);

// ---- Days (days.cpp). A day is "YYYY-MM-DD"; a zone is already resolved.

// The first and last local day of a task.
struct DayBounds {
  std::string start;
  std::string end;
  bool operator==(const DayBounds&) const = default;
};
// A span folded from day bounds; both ends absent until something is folded in.
struct Span {
  std::optional<std::string> start;
  std::optional<std::string> end;
  bool operator==(const Span&) const = default;
};

// The local day of an instant (ms); none when that day has no four-digit year.
std::optional<std::string> local_day(std::int64_t ms, const zones::Zone& zone);
// None for an undated task and for one whose instants fall outside the four-digit years.
std::optional<DayBounds> task_day_bounds(const tasks::Schedule& schedule, const zones::Zone& zone);
void widen_bounds(Span& span, std::optional<DayBounds> bounds);

// Board order: dated before undated, then by first day, then all-day before timed and
// timed by their instant.
struct TaskOrderKey {
  bool undated = true;
  std::string day;
  std::int64_t instant = 0;
  auto operator<=>(const TaskOrderKey&) const = default;
};
TaskOrderKey task_order_key(const tasks::Schedule& schedule, const zones::Zone& zone);
// The live tasks of a milestone in board order (manual order breaks ties).
Result<std::vector<tasks::Task>> tasks_of_milestone(sql::Connection& conn, std::string_view milestone_id,
                                                    const zones::Zone& zone);

// ---- Calendar shifts (calendar.cpp). Every failure is Invalid.

// The instant showing this wall-clock time (seconds since 1970-01-01 local, plus ms):
// the earlier of a repeated time; a skipped time is read one hour later, and fails with
// "в этот день в этом поясе такого времени нет" when that hour is skipped too (or repeated).
Result<std::int64_t> resolve_local_time(std::int64_t local_seconds, std::int64_t ms, const zones::Zone& zone);
// The same local time of day `days` local days later.
Result<std::int64_t> shift_instant_days(std::int64_t instant_ms, std::int32_t days, const zones::Zone& zone);
// "дата {} не в виде ГГГГ-ММ-ДД", "дата вне допустимых значений" (past the four-digit years).
Result<std::string> shift_date_days(std::string_view date, std::int32_t days);
// None for an undated schedule; otherwise every field shifted, start first.
Result<std::optional<tasks::Schedule>> shift_schedule(const tasks::Schedule& schedule, std::int32_t days,
                                                      const zones::Zone& zone);
// The instant's local time of day on another day (days since 1970-01-01).
Result<std::int64_t> move_instant_to_day(std::int64_t instant_ms, std::int64_t day, const zones::Zone& zone);
// Checks the schedule (tasks::check_dates) and writes it into the live task's columns.
Status store_task_schedule(sql::Connection& conn, std::string_view task_id, const tasks::Schedule& schedule);

// ---- Row level (roadmaps.cpp).

Result<std::optional<Roadmap>> find_roadmap(sql::Connection& conn, std::string_view id);
// "роадмэпа {} нет".
Result<Roadmap> get_roadmap(sql::Connection& conn, std::string_view id);
Result<sort_key::SiblingList> roadmap_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except);
// "этапа {} нет".
Result<Milestone> get_milestone(sql::Connection& conn, std::string_view id);
Result<sort_key::SiblingList> milestone_sibling_keys(sql::Connection& conn, std::string_view roadmap_id,
                                                     const std::optional<std::string>& except);
// The row of the ordered pair, live or removed.
Result<std::optional<std::string>> find_link_id(sql::Connection& conn, std::string_view from, std::string_view to);
// The live row of the pair.
Result<std::optional<std::string>> milestone_task_id(sql::Connection& conn, std::string_view milestone_id,
                                                     std::string_view task_id);
// (task id, sort key) of the milestone's live rows, `except` left out.
Result<sort_key::SiblingList> milestone_task_keys(sql::Connection& conn, std::string_view milestone_id,
                                                  const std::optional<std::string>& except);

// ---- Operations on the Core.

// "roadmaps": the live roadmaps in order with counters and spans; "неизвестный часовой пояс: {}".
Result<std::vector<RoadmapSummary>> list_roadmaps(db::Core& core, std::string_view timezone);
Result<Roadmap> create_roadmap(db::Core& core, std::string_view name, const sort_key::Position& position);
Status rename_roadmap(db::Core& core, std::string_view id, std::string_view name);
Status move_roadmap(db::Core& core, std::string_view id, const sort_key::Position& position);
// The bulk delete (storage/bulk_delete.hpp): with each roadmap its live milestones, each
// with its task links and arrows; tasks stay.
Status delete_roadmaps(db::Core& core, const std::vector<std::string>& ids);
Status delete_roadmap(db::Core& core, std::string_view id);

Result<RoadmapBoard> roadmap_board(db::Core& core, std::string_view roadmap_id, std::string_view timezone);
Result<std::vector<RoadmapTarget>> roadmap_targets(db::Core& core, const std::optional<std::string>& task_id);
// The live milestones that hold the task through a live row.
Result<std::vector<std::string>> task_milestones(db::Core& core, std::string_view task_id);

Result<Milestone> create_milestone(db::Core& core, std::string_view roadmap_id, std::string_view title,
                                   double canvas_x, double canvas_y);
Result<Milestone> update_milestone(db::Core& core, std::string_view id, const MilestonePatch& patch);
Status move_milestone(db::Core& core, std::string_view id, const sort_key::Position& position);
// The bulk delete: with each milestone its live task links and arrows in both
// directions; tasks stay.
Status delete_milestones(db::Core& core, const std::vector<std::string>& ids);
Status delete_milestone(db::Core& core, std::string_view id);

// Takes the task out of any other milestone of the same roadmap: "Задача в этап".
Status put_task_in_milestone(db::Core& core, std::string_view milestone_id, std::string_view task_id,
                             const sort_key::Position& position);
Status remove_task_from_milestone(db::Core& core, std::string_view milestone_id, std::string_view task_id);
// Two steps: "Новая задача", then "Задача в этап".
Result<tasks::Task> create_milestone_task(db::Core& core, std::string_view milestone_id, std::string_view title);
// One step "Новая задача в этапе": an all-day task from `start_date` to `end_date`.
Result<tasks::Task> create_dated_milestone_task(db::Core& core, std::string_view milestone_id, std::string_view title,
                                                std::string_view start_date, std::string_view end_date);

Result<MilestoneLink> add_link(db::Core& core, std::string_view from_id, std::string_view to_id);
Status remove_link(db::Core& core, std::string_view id);

// Shifts (shift.cpp).
Result<std::uint32_t> shift_milestone(db::Core& core, std::string_view id, std::int32_t days,
                                      std::string_view timezone);
Result<tasks::Task> shift_task(db::Core& core, std::string_view id, std::int32_t days, std::string_view timezone);
Result<tasks::Task> set_task_bounds(db::Core& core, std::string_view id, std::string_view start_date,
                                    std::string_view end_date, std::string_view timezone);

}  // namespace vindrel_core::roadmaps
