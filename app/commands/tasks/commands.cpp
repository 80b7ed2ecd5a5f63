/*
 * Fills the command table with the folder, task, search and attachment commands. An entry ties a
 * command name to a function and lists the function's arguments by name and type, some with a
 * default for a missing key. When a command runs, its JSON arguments are read into those types,
 * the function is called with the open core, and its value or error becomes the answer. Two small
 * adapters sit between the pages and the core where the types differ. All entries here run inside
 * the invoke call, not asynchronously.
 */
#include "tasks/commands.hpp"

#include <algorithm>
#include <limits>

#include "tasks/attachments.hpp"
#include "tasks/folders.hpp"
#include "tasks/task_sort.hpp"
#include "tasks/tasks.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vfolders = vindrel_core::folders;
namespace vtasks = vindrel_core::tasks;
namespace vattach = vindrel_core::attachments;
using vindrel_core::db::Core;

// An empty `folder_id` counts the open tasks that lie in no folder, not those of all folders.
vindrel_core::Result<std::uint32_t> folder_open_task_count(Core& core, std::optional<std::string> folder_id) {
  auto count = vfolders::open_task_count(core, folder_id);
  // A failed count goes to the caller with the core's own error, so the page sees that message and
  // not a zero.
  if (!count) return std::unexpected(std::move(count).error());
  // The minimum is taken in 64 bits before the cast. A count of 4294967296 becomes 4294967295,
  // where a bare cast would wrap it to 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max()));
}

// The defaults are filled in first because the core's function takes a complete task; an input
// with just a title is enough for a page.
vindrel_core::Result<vtasks::Task> task_create(Core& core, NewTaskInput task) {
  return vtasks::create_task(core, vtasks::with_defaults(std::move(task)));
}

namespace {

using vindrel_core::sort_key::Position;
using vattach::AttachmentKind;
using vindrel_core::task_sort::TaskSort;
using vtasks::Schedule;
using vtasks::TaskStatus;
using vtasks::TaskView;
using Text = std::string;
using OptText = std::optional<std::string>;
using Ids = std::vector<std::string>;

}  // namespace

// The Arg entries follow the order of the function's parameters after the core. Their names are in
// snake case, and the pages send them in camel case: "parent_id" is read from "parentId".
void add_folder_and_task_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vfolders::list_folders>("folders", kInCall));
  // Without "position" the new folder goes last among its siblings, and without "parentId" it is
  // created at the top level.
  t.push_back(make_command<&vfolders::create_folder, Arg<"name", Text>, Arg<"parent_id", OptText>,
                           Arg<"position", Position, kLastPosition>>("folder_create", kInCall));
  t.push_back(make_command<&vfolders::rename_folder, Arg<"id", Text>, Arg<"name", Text>>("folder_rename", kInCall));
  // Unlike creation, a move has no default place: the caller has to send "position".
  t.push_back(make_command<&vfolders::move_folder, Arg<"id", Text>, Arg<"parent_id", OptText>,
                           Arg<"position", Position>>("folder_move", kInCall));
  t.push_back(make_command<&vfolders::delete_folder, Arg<"id", Text>>("folder_delete", kInCall));
  t.push_back(make_command<&folder_open_task_count, Arg<"folder_id", OptText>>("folder_open_task_count", kInCall));
  t.push_back(make_command<&vtasks::get_task, Arg<"id", Text>>("task", kInCall));
  t.push_back(make_command<&vtasks::top_level_tasks, Arg<"folder_id", OptText>>("tasks_in_folder", kInCall));
  // The sort, the direction and the time zone have no defaults, so leaving one out is an error; a
  // missing "folderId" means the tasks without a folder.
  t.push_back(make_command<&vindrel_core::task_sort::folder_tasks, Arg<"folder_id", OptText>, Arg<"sort", TaskSort>,
                           Arg<"descending", bool>, Arg<"timezone", Text>>(
      "folder_tasks", kInCall, " Задачи папки вместе с подзадачами — весь список раздела одним запросом."));
  t.push_back(make_command<&vtasks::subtasks, Arg<"parent_id", Text>>("subtasks", kInCall));
  t.push_back(make_command<&task_create, Arg<"task", NewTaskInput>>("task_create", kInCall));
  t.push_back(make_command<&vtasks::set_title, Arg<"id", Text>, Arg<"title", Text>>("task_set_title", kInCall));
  t.push_back(make_command<&vtasks::set_description, Arg<"id", Text>, Arg<"description", OptText>>(
      "task_set_description", kInCall));
  t.push_back(make_command<&vtasks::set_color, Arg<"id", Text>, Arg<"color", OptText>>("task_set_color", kInCall));
  // Two checks apply in turn. Reading the argument as an 8-bit number refuses 256 and -1, and the
  // core then refuses 5, since importance runs from 0 to 4.
  t.push_back(make_command<&vtasks::set_importance, Arg<"id", Text>, Arg<"importance", std::uint8_t>>(
      "task_set_importance", kInCall));
  t.push_back(
      make_command<&vtasks::set_schedule, Arg<"id", Text>, Arg<"schedule", Schedule>>("task_set_schedule", kInCall));
  t.push_back(make_command<&vtasks::set_show_in_calendar, Arg<"id", Text>, Arg<"show", bool>>(
      "task_set_show_in_calendar", kInCall));
  t.push_back(make_command<&vtasks::set_shown, Arg<"id", Text>, Arg<"view", TaskView>, Arg<"show", bool>,
                           Arg<"schedule", std::optional<Schedule>, kNull>>(
      "task_set_shown", kInCall,
      " Показать задачу в разделе или скрыть её оттуда. `schedule` приходит, когда для показа\n"
      " нужно время (задачу без «с — до» ставят на Timeline): время и флаг — один шаг отмены."));
  t.push_back(make_command<&vtasks::unschedule, Arg<"id", Text>>(
      "task_unschedule", kInCall, " «Убрать из расписания»: время очищается, задача остаётся в своей папке."));
  t.push_back(make_command<&vtasks::set_task_status, Arg<"id", Text>, Arg<"status", TaskStatus>>(
      "task_set_status", kInCall,
      " Статус задачи: не начата, в работе, готово.\n"
      " У задачи с подзадачами он считается по ним и руками не ставится."));
  // Folder and parent have the same type, so swapping these two entries would still compile and
  // would send tasks to the wrong place.
  t.push_back(make_command<&vtasks::move_task, Arg<"id", Text>, Arg<"folder_id", OptText>, Arg<"parent_id", OptText>,
                           Arg<"position", Position, kLastPosition>>(
      "task_move", kInCall, " Одно перетаскивание — один вызов и один шаг истории."));
  t.push_back(make_command<&vtasks::delete_task, Arg<"id", Text>>("task_delete", kInCall));
}

void add_search_and_attachment_commands(std::vector<CommandSpec>& t) {
  // The default limit applies to a missing key. An explicit 0 is kept as it is and gives an empty
  // list.
  t.push_back(make_command<&vtasks::search_tasks, Arg<"query", OptText>, Arg<"limit", std::uint32_t, "50">>(
      "tasks_search", kInCall, " Поиск задачи по названию во всех папках: окно «Прикрепить к задаче»."));
  t.push_back(make_command<&vattach::task_attachments, Arg<"task_id", Text>>("task_attachments", kInCall));
  t.push_back(make_command<&vattach::attached_tasks, Arg<"kind", AttachmentKind>, Arg<"target_id", Text>>(
      "attached_tasks", kInCall, " Задачи, к которым прикреплён эскиз, прогон или записка."));
  // A task id repeated in the list counts once, and a task that already has the attachment adds
  // nothing to the returned number.
  t.push_back(make_command<&vattach::attach, Arg<"kind", AttachmentKind>, Arg<"target_id", Text>,
                           Arg<"task_ids", Ids>>(
      "attach", kInCall, " Прикрепляет к нескольким задачам одним шагом. Возвращает, к скольким — впервые."));
  // Here the task comes first, whereas "attach" starts with the kind. Both ids are plain strings,
  // so the compiler would not notice them exchanged.
  t.push_back(make_command<&vattach::detach, Arg<"task_id", Text>, Arg<"kind", AttachmentKind>,
                           Arg<"target_id", Text>>("detach", kInCall));
}

}  // namespace quembly_lib::commands
