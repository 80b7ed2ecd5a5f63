// The command functions of storage, folders, tasks and attachments: each takes the Core
// and the arguments the frame has read (table.hpp) and makes its one core call. Those
// run inline by the router and those with handlers of their own look alike here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attachments.hpp"
#include "commands/command_error.hpp"
#include "commands/types.hpp"
#include "db.hpp"
#include "folders.hpp"
#include "sort_key.hpp"
#include "task_sort.hpp"
#include "tasks.hpp"

namespace quembly_lib::commands {

using vindrel_core::Result;
using vindrel_core::Status;
using vindrel_core::db::Core;
using vindrel_core::sort_key::Position;
using vindrel_core::tasks::Task;

// Storage and settings.
Result<vindrel_core::db::CoreInfo> core_info(Core& core);
// Returns CommandResult and not Result, because a database path without a parent folder and an
// opener that does not start are failures with texts of their own, not core errors.
CommandResult<void> open_data_folder(Core& core);
// Check the outer result first and the optional inside it second: a successful call can still
// carry no value.
Result<std::optional<std::string>> settings_get(Core& core, std::string key);
// Arguments are taken by value throughout, so each function owns its strings and may move them
// into the core call.
Status settings_set(Core& core, std::string key, std::string value);

// Folders.
Result<std::vector<vindrel_core::folders::Folder>> folders(Core& core);
// parent_id may be empty and is then passed on empty; no root identifier is substituted on this
// side.
Result<vindrel_core::folders::Folder> folder_create(Core& core, std::string name, std::optional<std::string> parent_id,
                                                     Position position);
Status folder_rename(Core& core, std::string id, std::string name);
Status folder_move(Core& core, std::string id, std::optional<std::string> parent_id, Position position);
Status folder_delete(Core& core, std::string id);
// The result stops at 4294967295, so that value means "this many or more".
Result<std::uint32_t> folder_open_task_count(Core& core, std::optional<std::string> folder_id);

// Tasks.
Result<std::optional<Task>> task(Core& core, std::string id);
// Passes through top_level_tasks in the core, unlike folder_tasks below, which goes through the
// sorting module and takes an order and a time zone.
Result<std::vector<Task>> tasks_in_folder(Core& core, std::optional<std::string> folder_id);
Result<std::vector<Task>> folder_tasks(Core& core, std::optional<std::string> folder_id,
                                       vindrel_core::task_sort::TaskSort sort, bool descending, std::string timezone);
Result<std::vector<Task>> subtasks(Core& core, std::string parent_id);
// Returns the stored Task, not just an identifier, so the caller can show the result without a
// second request. The setters below do the same.
Result<Task> task_create(Core& core, NewTaskInput task);
Result<Task> task_set_title(Core& core, std::string id, std::string title);
// The optional separates a missing description from an empty one; task_set_color makes the same
// distinction.
Result<Task> task_set_description(Core& core, std::string id, std::optional<std::string> description);
Result<Task> task_set_color(Core& core, std::string id, std::optional<std::string> color);
// The type admits 0 to 255 and no narrower range is checked here; the value goes to the core as
// given.
Result<Task> task_set_importance(Core& core, std::string id, std::uint8_t importance);
Result<Task> task_set_schedule(Core& core, std::string id, vindrel_core::tasks::Schedule schedule);
Result<Task> task_set_show_in_calendar(Core& core, std::string id, bool show);
// schedule is optional because a change of visibility does not always need a time; when given, it
// travels with the flag in the same core call.
Result<Task> task_set_shown(Core& core, std::string id, vindrel_core::tasks::TaskView view, bool show,
                            std::optional<vindrel_core::tasks::Schedule> schedule);
Result<Task> task_unschedule(Core& core, std::string id);
Result<Task> task_set_status(Core& core, std::string id, vindrel_core::tasks::TaskStatus status);
// The task's folder, parent and position are set together, so a drag needs one call and not three.
Result<Task> task_move(Core& core, std::string id, std::optional<std::string> folder_id,
                       std::optional<std::string> parent_id, Position position);
// Returns Status, so success carries no data and the caller learns only whether the deletion
// worked.
Status task_delete(Core& core, std::string id);

// Search, attachments, bulk deletes, history.
Result<std::vector<Task>> tasks_search(Core& core, std::optional<std::string> query, std::uint32_t limit);
Result<std::vector<vindrel_core::attachments::Attachment>> task_attachments(Core& core, std::string task_id);
Result<std::vector<Task>> attached_tasks(Core& core, vindrel_core::attachments::AttachmentKind kind,
                                         std::string target_id);
// One target is attached to many tasks, whereas detach below undoes a single pair and takes the
// task first; mind the different argument order.
Result<std::uint32_t> attach(Core& core, vindrel_core::attachments::AttachmentKind kind, std::string target_id,
                             std::vector<std::string> task_ids);
Status detach(Core& core, std::string task_id, vindrel_core::attachments::AttachmentKind kind, std::string target_id);
// The bulk deletes share one signature, so the compiler will not notice if one is registered under
// another's name.
Status habits_delete(Core& core, std::vector<std::string> ids);
Status templates_delete(Core& core, std::vector<std::string> ids);
Status runs_delete(Core& core, std::vector<std::string> ids);
Status focus_sessions_delete(Core& core, std::vector<std::string> ids);
Status roadmaps_delete(Core& core, std::vector<std::string> ids);
Status milestones_delete(Core& core, std::vector<std::string> ids);
Status notes_delete(Core& core, std::vector<std::string> ids);
Result<std::optional<std::string>> undo(Core& core);
Result<std::optional<std::string>> redo(Core& core);
// Reads the labels of both directions at once, so undo and redo hints come from the same call.
Result<HistoryLabels> history_labels(Core& core);

}  // namespace quembly_lib::commands
