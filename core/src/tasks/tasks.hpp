// Tasks: the one record shown by the task lists, the timeline, the calendar and the
// roadmaps, with its schedule, status and one level of subtasks.
//
// Row-level operations (load_task, insert_task, collect_tasks, the checks and the status
// roll-up) take a connection the caller already holds under the Core connection lock and
// run inside the caller's transaction. Operations taking a Core lock it themselves; the
// writing ones run one transaction and record one undo step (change kind `tasks`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/error.hpp"
#include "storage/history.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::tasks {

inline constexpr std::size_t kMaxTitleChars = 500;
inline constexpr std::uint8_t kMaxImportance = 4;
inline constexpr std::uint32_t kMaxSearchResults = 500;

// Palette keys shared by tasks and habits.
inline constexpr std::string_view kPalette[] = {"sky",   "rose",  "plum",   "clay",  "honey",
                                                "olive", "slate", "orange", "indigo"};

enum class TaskStatus { Open, Doing, Done };

// "open", "doing", "done".
std::string_view status_name(TaskStatus status);
// The exact lower-case name, or none.
std::optional<TaskStatus> status_from_name(std::string_view name);
// The stored text; anything else is Invalid "неизвестный статус задачи: {}".
Result<TaskStatus> parse_status(std::string_view text);

// A task's time. Instants are UTC milliseconds, dates "YYYY-MM-DD". There is no start
// without an end.
struct Schedule {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Deadline {
    std::int64_t end_at = 0;
    bool operator==(const Deadline&) const = default;
  };
  struct Interval {
    std::int64_t start_at = 0;
    std::int64_t end_at = 0;
    bool operator==(const Interval&) const = default;
  };
  struct AllDayDeadline {
    std::string end_date;
    bool operator==(const AllDayDeadline&) const = default;
  };
  struct AllDay {
    std::string start_date;
    std::string end_date;
    bool operator==(const AllDay&) const = default;
  };
  using Variant = std::variant<None, Deadline, Interval, AllDayDeadline, AllDay>;

  Variant value;

  Schedule() = default;
  Schedule(None v) : value(v) {}
  Schedule(Deadline v) : value(v) {}
  Schedule(Interval v) : value(v) {}
  Schedule(AllDayDeadline v) : value(std::move(v)) {}
  Schedule(AllDay v) : value(std::move(v)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // The JSON "kind": "none", "deadline", "interval", "allDayDeadline", "allDay".
  std::string_view kind_name() const;
  // Interval and AllDay: the schedule has a start.
  bool has_start() const { return is<Interval>() || is<AllDay>(); }
  bool operator==(const Schedule&) const = default;
};

struct Task {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  TaskStatus status = TaskStatus::Open;
  std::uint8_t importance = 0;
  std::optional<std::string> color;
  Schedule schedule;
  std::optional<std::int64_t> completed_at;
  bool show_in_calendar = false;
  bool show_in_timeline = true;
  bool show_in_tasks = true;
  std::optional<std::string> folder_id;
  std::optional<std::string> parent_id;
  std::string sort_key;
  bool operator==(const Task&) const = default;
};

// A section of the interface where a task can be shown or hidden.
enum class TaskView { Timeline, Calendar, Tasks };

// "timeline", "calendar", "tasks".
std::string_view view_name(TaskView view);
std::optional<TaskView> view_from_name(std::string_view name);
// The flag column of the view: "show_in_timeline", "show_in_calendar", "show_in_tasks".
std::string_view view_column(TaskView view);
// Timeline: flag and an Interval; Calendar: flag and any time; Tasks: the flag.
bool visible_in(const Task& task, TaskView view);

// The argument of "task_create" as the pages send it: unset fields take the defaults
// of NewTask.
struct NewTaskInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> folder_id;
  std::optional<std::string> parent_id;
  std::optional<Schedule> schedule;
  std::optional<std::uint8_t> importance;
  std::optional<std::string> color;
  std::optional<bool> show_in_calendar;
  std::optional<bool> show_in_timeline;
  std::optional<bool> show_in_tasks;
  std::optional<sort_key::Position> position;
};

// What create_task takes, every default applied.
struct NewTask {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> folder_id;
  std::optional<std::string> parent_id;
  Schedule schedule;
  std::uint8_t importance = 0;
  std::optional<std::string> color;
  bool show_in_calendar = false;
  bool show_in_timeline = true;
  bool show_in_tasks = true;
  sort_key::Position position = sort_key::Position::last();
};

NewTask with_defaults(NewTaskInput input);

// The fields an update changes; an absent field keeps its stored value. `description`
// and `color` hold none to clear the column.
struct TaskPatch {
  std::optional<std::string> title;
  std::optional<std::optional<std::string>> description;
  std::optional<std::uint8_t> importance;
  std::optional<std::optional<std::string>> color;
  std::optional<bool> show_in_calendar;
  std::optional<bool> show_in_timeline;
  std::optional<bool> show_in_tasks;
  std::optional<Schedule> schedule;
  std::optional<TaskStatus> status;
};

// ---- How the lists read a tree that sync merges may have left broken.
//
// One device never stores a task in a missing folder, a subtask of a subtask or a cycle
// of parents, but a merge of two devices' edits can. The lists show such rows rather
// than lose them: a task whose folder is not a live folder is in the inbox; a task is
// shown as a subtask only under a live parent that is itself a root (no parent, or a
// parent that is gone), and every other task is shown at the top level.

// SQL condition over a row of `tasks` (named so in the query): in the inbox. No index
// finds a folder id that names no row, so an inbox read visits every live task.
inline constexpr std::string_view kInInbox =
    "(tasks.folder_id IS NULL OR tasks.folder_id NOT IN (SELECT id FROM folders WHERE deleted_at IS NULL))";
// SQL condition over a row of `tasks`: shown under its parent.
inline constexpr std::string_view kShownAsSubtask =
    "EXISTS (SELECT 1 FROM tasks p WHERE p.id = tasks.parent_id AND p.deleted_at IS NULL "
    "AND (p.parent_id IS NULL OR NOT EXISTS (SELECT 1 FROM tasks g WHERE g.id = p.parent_id "
    "AND g.deleted_at IS NULL)))";

// ---- Row level: the caller holds the connection (and the transaction, for writes).

// One row of a "SELECT *"-style query over tasks; columns are found by name.
Result<Task> task_from_row(const sql::Statement& row);
// `importance` as an unsigned 8-bit value; outside 0..255 is a Db range error.
Result<std::uint8_t> row_importance(const sql::Statement& row);
// Steps a prepared, bound query and maps every row; the first bad row fails the read.
Result<std::vector<Task>> collect_tasks(sql::Statement& stmt);
// The same, with room reserved for the number of rows the caller expects.
Result<std::vector<Task>> collect_tasks(sql::Statement& stmt, std::size_t expected_rows);
// The same, handing each row to `also` once its task is mapped: for the columns a query
// reads beside the task's own. A failure of `also` fails the read.
Result<std::vector<Task>> collect_tasks(sql::Statement& stmt, std::size_t expected_rows,
                                        const std::function<Status(const sql::Statement&)>& also);
// The live task with this id, or none.
Result<std::optional<Task>> load_task(sql::Connection& conn, std::string_view id);
// The live task with this id, or Invalid "задачи {} нет".
Result<Task> task_not_found(sql::Connection& conn, std::string_view id);
// Inserts one row, unchecked; created_at = updated_at = now.
Status insert_task(sql::Connection& conn, const Task& task);

// ---- Shared rules.

// The trimmed title, or "у задачи должно быть название" / "название задачи длиннее {} символов".
Result<std::string> check_title(std::string_view title);
// "важность бывает от 0 до {}" above 4.
Status check_importance(std::uint8_t importance);
// None passes; a text must be a palette key: "цвета {} нет в палитре".
Status check_color(const std::optional<std::string>& color);
// The colour of a milestone, template or note: a palette key exactly as sent (no
// trimming, case counts): "нет такого цвета: {}".
Status check_palette_key(std::string_view color);
// Start not after end; dates "YYYY-MM-DD" of real calendar days.
Status check_dates(const Schedule& schedule);
// "папки {} нет" unless a live folder has this id.
Status folder_exists(sql::Connection& conn, std::string_view folder_id);
// The live siblings (id, sort key) in key order: the subtasks of `parent_id` when given,
// else the top-level tasks of `folder_id` (none: no folder); `exclude` left out.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& folder_id,
                                           const std::optional<std::string>& parent_id,
                                           const std::optional<std::string>& exclude);
// The sort key `position` gives among the siblings sibling_keys lists (same arguments),
// read a neighbour at a time through the (parent_id, sort_key) and (folder_id, sort_key)
// indexes: the same key, or the same error, as key_for_position over sibling_keys.
Result<std::string> position_key(sql::Connection& conn, const std::optional<std::string>& folder_id,
                                 const std::optional<std::string>& parent_id,
                                 const std::optional<std::string>& exclude, const sort_key::Position& position);
// The key of the sibling right after `task` in the list sibling_keys gives for its own
// folder and parent; none when it is the last. One index probe.
Result<std::optional<std::string>> next_sibling_key(sql::Connection& conn, const Task& task);
// Re-derives a parent's status from its live subtasks; no subtasks, no change.
Status roll_up_status(sql::Connection& conn, std::string_view id);
// Writes the status, completed_at (now for Done, else NULL), updated_at and dirty.
Status write_status(sql::Connection& conn, std::string_view id, TaskStatus status);
// Rows an update can change: the task, its parent (deleted or not), its live subtasks.
Result<std::vector<history::RowRef>> parent_and_children(sql::Connection& conn, std::string_view id);
// Whether the task has live subtasks.
Result<bool> count_subtasks(sql::Connection& conn, std::string_view id);
// Applies a status set by hand on a task with subtasks to those subtasks.
Status set_status(sql::Connection& conn, std::string_view id, TaskStatus status);

// ---- Operations on the Core.

// "task_create": undo step "Новая задача". Returns the task as built, not read back.
Result<Task> create_task(db::Core& core, NewTask input);

// "task": the live task or none.
Result<std::optional<Task>> get_task(db::Core& core, std::string_view id);
// "tasks_in_folder": live tasks of the folder (none: the inbox) shown at the top level,
// by sort key; those shown there although they have a parent_id come last, without it.
Result<std::vector<Task>> top_level_tasks(db::Core& core, const std::optional<std::string>& folder_id);
// "subtasks": live subtasks by sort key; a parent that is unknown, gone or itself shown
// as a subtask gives an empty list.
Result<std::vector<Task>> subtasks(db::Core& core, std::string_view parent_id);
// "tasks_search": not-done first, newest change first; at most min(limit, 500).
Result<std::vector<Task>> search_tasks(db::Core& core, const std::optional<std::string>& query,
                                       std::uint32_t limit);

// Applies a patch in one transaction; labels "Отметка задачи", "Время задачи",
// "Правка задачи" (in that priority).
Result<Task> update_task(db::Core& core, std::string_view id, const TaskPatch& patch);

// The nine field commands, each one patch.
Result<Task> set_title(db::Core& core, std::string_view id, std::string title);
Result<Task> set_description(db::Core& core, std::string_view id, std::optional<std::string> description);
Result<Task> set_importance(db::Core& core, std::string_view id, std::uint8_t importance);
Result<Task> set_color(db::Core& core, std::string_view id, std::optional<std::string> color);
Result<Task> set_schedule(db::Core& core, std::string_view id, Schedule schedule);
Result<Task> unschedule(db::Core& core, std::string_view id);
Result<Task> set_show_in_calendar(db::Core& core, std::string_view id, bool show);
// The view's flag and, when given, the schedule, in one step.
Result<Task> set_shown(db::Core& core, std::string_view id, TaskView view, bool show,
                       std::optional<Schedule> schedule);
Result<Task> set_task_status(db::Core& core, std::string_view id, TaskStatus status);

// "task_move": undo step "Перенос задачи"; returns the moved task.
Result<Task> move_task(db::Core& core, std::string_view id, const std::optional<std::string>& folder_id,
                       const std::optional<std::string>& parent_id, const sort_key::Position& position);
// "task_delete": soft-deletes the task and its live subtasks; undo step "Удаление задачи".
Status delete_task(db::Core& core, std::string_view id);

}  // namespace vindrel_core::tasks
