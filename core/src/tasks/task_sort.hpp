// The Tasks page list: a folder's visible tasks, each subtask under its parent, the
// top-level groups in one of five orders. A pure read: no transaction, no undo step.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <date/tz.h>

#include "storage/error.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::task_sort {

enum class TaskSort { Manual, Importance, Due, Title, Created };

// "manual", "importance", "due", "title", "created".
std::string_view sort_name(TaskSort sort);
std::optional<TaskSort> sort_from_name(std::string_view name);

// What every comparison sees. `created` (task id -> created_at) is filled only for
// Created.
struct SortContext {
  TaskSort sort = TaskSort::Manual;
  bool descending = false;
  const date::time_zone* zone = nullptr;
  std::unordered_map<std::string, std::int64_t> created;
};

// The order of two tasks under the context's mode and direction.
std::weak_ordering compare_tasks(const SortContext& context, const tasks::Task& a, const tasks::Task& b);
// Deadline: end; Interval: start; all-day: the start of the date in the zone; None or
// an impossible day: no key.
std::optional<std::int64_t> due_key(const tasks::Schedule& schedule, const date::time_zone& zone);

// "folder_tasks": the zone name must be an exact IANA name ("неизвестный часовой пояс: {}").
Result<std::vector<tasks::Task>> folder_tasks(db::Core& core, const std::optional<std::string>& folder_id,
                                              TaskSort sort, bool descending, std::string_view zone_name);

}  // namespace vindrel_core::task_sort
