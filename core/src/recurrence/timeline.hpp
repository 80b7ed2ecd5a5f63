// Timeline: what occupies time between two instants, for the Timeline, the Calendar, the
// home page and the reminders; and the home page's overdue deadlines. Pure reads: the
// operations lock the Core connection for their queries and open no transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/error.hpp"
#include "recurrence/rrule.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::timeline {

// One entry of the grid: a plain task, or one occurrence of a repeating task.
struct WindowItem {
  std::string task_id;
  std::optional<std::string> occurrence_date;  // none for a plain task
  std::string title;
  tasks::Schedule schedule;  // never None
  tasks::TaskStatus status = tasks::TaskStatus::Open;
  std::uint8_t importance = 0;
  std::optional<std::string> color;
  std::uint32_t subtasks_done = 0;
  std::uint32_t subtasks_total = 0;
  bool overridden = false;
  bool operator==(const WindowItem&) const = default;
};

// parent id → (done, total) over live subtasks.
using SubtaskProgress = std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

// The progress of each of these tasks that has live subtasks.
Result<SubtaskProgress> subtask_progress(sql::Connection& conn, std::span<const tasks::Task> parents);
// "%Y-%m-%d" of the instant in the zone; an instant outside the calendar counts as now.
std::string local_day(std::int64_t instant_ms, const rrule::Zone& zone);
// Deadline/Interval: the instant; AllDayDeadline/AllDay: the beginning of end_date /
// start_date in the zone; None: 0.
Result<std::int64_t> schedule_anchor_ms(const tasks::Schedule& schedule, const rrule::Zone& zone);
// The shared order: stable by anchor, then by title bytes.
void sort_by_anchor(std::vector<std::pair<std::int64_t, WindowItem>>& items);

// "window_items": plain tasks meeting [from_ms, to_ms] and the occurrences of repeating
// tasks, filtered by the view's flag when given. A series that cannot be expanded is
// left out; the rest still answer.
Result<std::vector<WindowItem>> window_items(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                             std::string_view timezone, std::optional<tasks::TaskView> view);
// "overdue_deadlines": undone, non-repeating deadlines before before_ms (all-day ones
// before its local date in the zone).
Result<std::vector<WindowItem>> overdue_deadlines(db::Core& core, std::int64_t before_ms, std::string_view timezone);

}  // namespace vindrel_core::timeline
