/*
 * Carries out the storage, folder, task, attachment, bulk delete and history commands. Control
 * arrives here with the Core and arguments that are already read, passes to a core function and
 * comes back with the core's own Result, so errors travel up untouched. Three functions add
 * something of their own: open_data_folder starts a process and has failures that the core knows
 * nothing of, folder_open_task_count narrows its number, and task_create fills in defaults before
 * storing. Nothing is kept between calls; whatever lasts is reached through the Core passed in.
 */
#include "commands/handlers.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "bulk_delete.hpp"
#include "history.hpp"
#include "settings.hpp"

// POSIX leaves the declaration of this variable to the program; it is handed to posix_spawnp so
// that the opener inherits this process's environment, including what it needs to find the desktop
// session.
extern char** environ;

namespace quembly_lib::commands {

namespace vdb = vindrel_core::db;
namespace vfolders = vindrel_core::folders;
namespace vtasks = vindrel_core::tasks;
namespace vattach = vindrel_core::attachments;

namespace {

// The system's file manager opener.
#ifdef _WIN32
constexpr const char* kFileManager = "explorer";
#else
// A bare program name, which works because posix_spawnp looks it up through PATH; posix_spawn
// would need a full path.
constexpr const char* kFileManager = "xdg-open";
#endif

}  // namespace

Result<vdb::CoreInfo> core_info(Core& core) { return vdb::core_info(core); }

// Starts the file manager on the folder that holds the database and returns as soon as the process
// has started. What the opener does afterwards, including its exit status, does not reach the
// caller.
CommandResult<void> open_data_folder(Core& core) {
  // The folder comes from the core, never from the page: only this one can be opened.
  auto info = vdb::core_info(core);
  // The core's error has to be converted, since this command returns CommandError and not the
  // core's error type.
  if (!info) return std::unexpected(to_command_error(std::move(info).error()));
  // A database path of "data/app.db" gives "data", while a bare "app.db" gives an empty path,
  // which the next check turns into an error instead of starting the opener with an empty
  // argument.
  std::filesystem::path folder = std::filesystem::path(info->db_path).parent_path();
  if (folder.empty()) return std::unexpected(CommandError{"у базы нет папки"});

  // A named, non-const string, because argv needs a writable char pointer that stays valid until
  // the spawn call returns.
  std::string folder_text = folder.string();
  // The first entry repeats the program name by convention and the null pointer ends the list. The
  // folder is one argument with no command shell in between, so spaces or quotes in the path need
  // no escaping.
  char* argv[] = {const_cast<char*>(kFileManager), folder_text.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kFileManager, nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself and need not set errno, so the text is made from
  // rc.
  if (rc != 0) return std::unexpected(CommandError{fmt::format("не удалось открыть папку: {}", std::strerror(rc))});
  // Not waited for by the command; reaped in the background so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    // Blocks only this detached thread until the opener ends; pid is captured by value because the
    // command's stack frame is gone by then.
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

// There are three outcomes: an error, a value, or success with an empty optional when the core has
// no value to give for the key.
Result<std::optional<std::string>> settings_get(Core& core, std::string key) {
  return vindrel_core::settings::get_setting(core, key);
}

Status settings_set(Core& core, std::string key, std::string value) {
  return vindrel_core::settings::set_setting(core, key, value);
}

Result<std::vector<vfolders::Folder>> folders(Core& core) { return vfolders::list_folders(core); }

Result<vfolders::Folder> folder_create(Core& core, std::string name, std::optional<std::string> parent_id,
                                       Position position) {
  return vfolders::create_folder(core, name, parent_id, position);
}

Status folder_rename(Core& core, std::string id, std::string name) { return vfolders::rename_folder(core, id, name); }

Status folder_move(Core& core, std::string id, std::optional<std::string> parent_id, Position position) {
  return vfolders::move_folder(core, id, parent_id, position);
}

Status folder_delete(Core& core, std::string id) { return vfolders::delete_folder(core, id); }

// The core counts in 64 bits while the command answers in 32, so the number is narrowed here after
// the error has been passed on.
Result<std::uint32_t> folder_open_task_count(Core& core, std::optional<std::string> folder_id) {
  auto count = vfolders::open_task_count(core, folder_id);
  if (!count) return std::unexpected(std::move(count).error());
  // Clamped before the cast, which would otherwise wrap: a count of 4294967301 is returned as
  // 4294967295 and not as 5.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::optional<Task>> task(Core& core, std::string id) { return vtasks::get_task(core, id); }

Result<std::vector<Task>> tasks_in_folder(Core& core, std::optional<std::string> folder_id) {
  return vtasks::top_level_tasks(core, folder_id);
}

Result<std::vector<Task>> folder_tasks(Core& core, std::optional<std::string> folder_id,
                                       vindrel_core::task_sort::TaskSort sort, bool descending, std::string timezone) {
  return vindrel_core::task_sort::folder_tasks(core, folder_id, sort, descending, timezone);
}

Result<std::vector<Task>> subtasks(Core& core, std::string parent_id) { return vtasks::subtasks(core, parent_id); }

// Defaults go in before the call, so create_task receives the completed input and not the partly
// filled one from the page.
Result<Task> task_create(Core& core, NewTaskInput task) {
  return vtasks::create_task(core, vtasks::with_defaults(std::move(task)));
}

Result<Task> task_set_title(Core& core, std::string id, std::string title) {
  return vtasks::set_title(core, id, std::move(title));
}

// An empty optional is passed on as it is, which keeps "no description" distinct from an empty
// string.
Result<Task> task_set_description(Core& core, std::string id, std::optional<std::string> description) {
  return vtasks::set_description(core, id, std::move(description));
}

Result<Task> task_set_color(Core& core, std::string id, std::optional<std::string> color) {
  return vtasks::set_color(core, id, std::move(color));
}

Result<Task> task_set_importance(Core& core, std::string id, std::uint8_t importance) {
  return vtasks::set_importance(core, id, importance);
}

Result<Task> task_set_schedule(Core& core, std::string id, vtasks::Schedule schedule) {
  return vtasks::set_schedule(core, id, std::move(schedule));
}

Result<Task> task_set_show_in_calendar(Core& core, std::string id, bool show) {
  return vtasks::set_show_in_calendar(core, id, show);
}

// The flag and the optional schedule go down in a single core call; splitting them into two calls
// would make them two separate changes.
Result<Task> task_set_shown(Core& core, std::string id, vtasks::TaskView view, bool show,
                            std::optional<vtasks::Schedule> schedule) {
  return vtasks::set_shown(core, id, view, show, std::move(schedule));
}

Result<Task> task_unschedule(Core& core, std::string id) { return vtasks::unschedule(core, id); }

Result<Task> task_set_status(Core& core, std::string id, vtasks::TaskStatus status) {
  return vtasks::set_task_status(core, id, status);
}

// folder_id and parent_id have the same type and stand side by side, so swapping them would still
// compile; keep the order the core expects.
Result<Task> task_move(Core& core, std::string id, std::optional<std::string> folder_id,
                       std::optional<std::string> parent_id, Position position) {
  return vtasks::move_task(core, id, folder_id, parent_id, position);
}

Status task_delete(Core& core, std::string id) { return vtasks::delete_task(core, id); }

Result<std::vector<Task>> tasks_search(Core& core, std::optional<std::string> query, std::uint32_t limit) {
  return vtasks::search_tasks(core, query, limit);
}

Result<std::vector<vattach::Attachment>> task_attachments(Core& core, std::string task_id) {
  return vattach::task_attachments(core, task_id);
}

Result<std::vector<Task>> attached_tasks(Core& core, vattach::AttachmentKind kind, std::string target_id) {
  return vattach::attached_tasks(core, kind, target_id);
}

Result<std::uint32_t> attach(Core& core, vattach::AttachmentKind kind, std::string target_id,
                             std::vector<std::string> task_ids) {
  return vattach::attach(core, kind, target_id, task_ids);
}

Status detach(Core& core, std::string task_id, vattach::AttachmentKind kind, std::string target_id) {
  return vattach::detach(core, task_id, kind, target_id);
}

// The bulk deletes pass the whole list down in one call instead of looping, which leaves it to the
// core to treat the list as one operation. An empty list is passed on too.
Status habits_delete(Core& core, std::vector<std::string> ids) { return vindrel_core::habits::delete_habits(core, ids); }
Status templates_delete(Core& core, std::vector<std::string> ids) {
  return vindrel_core::templates::delete_templates(core, ids);
}
Status runs_delete(Core& core, std::vector<std::string> ids) { return vindrel_core::templates::delete_runs(core, ids); }
Status focus_sessions_delete(Core& core, std::vector<std::string> ids) {
  return vindrel_core::focus::delete_sessions(core, ids);
}
Status roadmaps_delete(Core& core, std::vector<std::string> ids) {
  return vindrel_core::roadmaps::delete_roadmaps(core, ids);
}
Status milestones_delete(Core& core, std::vector<std::string> ids) {
  return vindrel_core::roadmaps::delete_milestones(core, ids);
}
Status notes_delete(Core& core, std::vector<std::string> ids) { return vindrel_core::notes::delete_notes(core, ids); }

// Success with an empty optional is a normal outcome here and must not be treated as an error by
// callers.
Result<std::optional<std::string>> undo(Core& core) { return vindrel_core::history::undo(core); }
Result<std::optional<std::string>> redo(Core& core) { return vindrel_core::history::redo(core); }
Result<HistoryLabels> history_labels(Core& core) { return vindrel_core::history::history_labels(core); }

}  // namespace quembly_lib::commands
