/*
 * Builds the list of commands the pages can call and finds a command by name. build_table binds
 * each public name to a handler, the keys and types of its arguments, its Kind and an optional
 * description; the list is made on first use and stays unchanged until the program ends. index
 * then maps names to pointers into that same list, so a lookup and the catalogue see the same
 * entries. The order of the push_back calls is the order in which the catalogue describes the
 * commands. Two helpers at the top form error texts for the command frame.
 */
#include "commands/table.hpp"

#include <unordered_map>
#include <vector>

#include "commands/handlers.hpp"
#include "commands/recurrence.hpp"
#include "commands/shell.hpp"
#include "json/writer.hpp"

namespace quembly_lib::commands {

// Wraps plain text as a JSON string before handing it to fail, because failures travel as JSON:
// the text no "id" is sent as "no \"id\"", with its quotes escaped.
void Invocation::fail_text(std::string_view text) {
  std::string out;
  // Sets the room aside once, so that appending the usual short text does not reallocate; longer
  // text still fits by growing.
  out.reserve(json::kAnswerCapacity);
  json::write_string(out, text);
  fail(std::move(out));
}

// For the field core and the command undo the text begins: state not managed for field `core` on
// command `undo`. The field comes first in the signature, and as both are string views a swap
// would compile.
std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

namespace {

using vindrel_core::attachments::AttachmentKind;
using vindrel_core::task_sort::TaskSort;
using vindrel_core::tasks::Schedule;
using vindrel_core::tasks::TaskStatus;
using vindrel_core::tasks::TaskView;
using Text = std::string;
using OptText = std::optional<std::string>;
using Ids = std::vector<std::string>;

// Short names for the table below; the choice between the two is made per command and stored in
// its CommandSpec.
constexpr Kind kInline = Kind::Inline;
constexpr Kind kHandler = Kind::Handler;

// Each entry names the handler as a template argument, so its arguments are tied to the handler's
// signature at compile time. The keys are only strings: if two Text arguments such as "id" and
// "name" changed places, the types would still match and the values would land in the wrong
// parameters.
std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  // A capacity hint and not a limit; further commands only make the vector grow.
  t.reserve(64);

  // Storage, settings, folders and tasks.
  t.push_back(make_command<&core_info>("core_info", kInline));
  // The description is made of adjacent literals that the compiler joins into one. Each part but
  // the last ends in \n and each starts with a space, so a missing \n would run two lines
  // together.
  t.push_back(make_command<&open_data_folder>(
      "open_data_folder", kInline,
      " Открывает папку данных приложения в проводнике — для режима разработчика.\n"
      " Путь берётся у ядра, не из ввода: открыть так можно только эту папку."));
  t.push_back(make_command<&settings_get, Arg<"key", Text>>("settings_get", kInline));
  t.push_back(make_command<&settings_set, Arg<"key", Text>, Arg<"value", Text>>("settings_set", kInline));
  t.push_back(make_command<&folders>("folders", kInline));
  // OptText makes the parent optional while the name and the position stay required types.
  t.push_back(make_command<&folder_create, Arg<"name", Text>, Arg<"parent_id", OptText>, Arg<"position", Position>>(
      "folder_create", kInline));
  t.push_back(make_command<&folder_rename, Arg<"id", Text>, Arg<"name", Text>>("folder_rename", kInline));
  t.push_back(make_command<&folder_move, Arg<"id", Text>, Arg<"parent_id", OptText>, Arg<"position", Position>>(
      "folder_move", kInline));
  t.push_back(make_command<&folder_delete, Arg<"id", Text>>("folder_delete", kInline));
  t.push_back(make_command<&folder_open_task_count, Arg<"folder_id", OptText>>("folder_open_task_count", kInline));
  t.push_back(make_command<&task, Arg<"id", Text>>("task", kInline));
  t.push_back(make_command<&tasks_in_folder, Arg<"folder_id", OptText>>("tasks_in_folder", kInline));
  // The sort order is read as the TaskSort type and not as free text, so the handler receives one
  // of its values and needs no parsing.
  t.push_back(make_command<&folder_tasks, Arg<"folder_id", OptText>, Arg<"sort", TaskSort>, Arg<"descending", bool>,
                           Arg<"timezone", Text>>(
      "folder_tasks", kInline, " Задачи папки вместе с подзадачами — весь список раздела одним запросом."));
  t.push_back(make_command<&subtasks, Arg<"parent_id", Text>>("subtasks", kInline));
  // The whole input sits under the single key "task", with its fields inside that object, as the
  // Record for NewTaskInput lists them.
  t.push_back(make_command<&task_create, Arg<"task", NewTaskInput>>("task_create", kHandler));
  t.push_back(make_command<&task_set_title, Arg<"id", Text>, Arg<"title", Text>>("task_set_title", kInline));
  t.push_back(make_command<&task_set_description, Arg<"id", Text>, Arg<"description", OptText>>(
      "task_set_description", kInline));
  t.push_back(make_command<&task_set_color, Arg<"id", Text>, Arg<"color", OptText>>("task_set_color", kHandler));
  // Read as an 8-bit unsigned number, so the type itself has no room for values such as -1 or 300.
  t.push_back(make_command<&task_set_importance, Arg<"id", Text>, Arg<"importance", std::uint8_t>>(
      "task_set_importance", kInline));
  t.push_back(make_command<&task_set_schedule, Arg<"id", Text>, Arg<"schedule", Schedule>>("task_set_schedule",
                                                                                          kInline));
  t.push_back(make_command<&task_set_show_in_calendar, Arg<"id", Text>, Arg<"show", bool>>(
      "task_set_show_in_calendar", kInline));
  // The optional wraps the entire Schedule, so it is either given as a whole or left out.
  t.push_back(make_command<&task_set_shown, Arg<"id", Text>, Arg<"view", TaskView>, Arg<"show", bool>,
                           Arg<"schedule", std::optional<Schedule>>>(
      "task_set_shown", kHandler,
      " Показать задачу в разделе или скрыть её оттуда. `schedule` приходит, когда для показа\n"
      " нужно время (задачу без «с — до» ставят на Timeline): время и флаг — один шаг отмены."));
  t.push_back(make_command<&task_unschedule, Arg<"id", Text>>(
      "task_unschedule", kHandler, " «Убрать из расписания»: время очищается, задача остаётся в своей папке."));
  t.push_back(make_command<&task_set_status, Arg<"id", Text>, Arg<"status", TaskStatus>>(
      "task_set_status", kHandler,
      " Статус задачи: не начата, в работе, готово.\n"
      " У задачи с подзадачами он считается по ним и руками не ставится."));
  t.push_back(make_command<&task_move, Arg<"id", Text>, Arg<"folder_id", OptText>, Arg<"parent_id", OptText>,
                           Arg<"position", Position>>("task_move", kHandler,
                                                      " Одно перетаскивание — один вызов и один шаг истории."));
  t.push_back(make_command<&task_delete, Arg<"id", Text>>("task_delete", kHandler));

  // Called between the tasks and the search commands, which places the recurrence commands there
  // in the catalogue; moving the call reorders the described interface.
  add_recurrence_commands(t);

  // Search, attachments, bulk deletes and history.
  t.push_back(make_command<&tasks_search, Arg<"query", OptText>, Arg<"limit", std::uint32_t>>(
      "tasks_search", kHandler, " Поиск задачи по названию во всех папках: окно «Прикрепить к задаче»."));
  t.push_back(make_command<&task_attachments, Arg<"task_id", Text>>("task_attachments", kHandler));
  t.push_back(make_command<&attached_tasks, Arg<"kind", AttachmentKind>, Arg<"target_id", Text>>(
      "attached_tasks", kHandler, " Задачи, к которым прикреплён эскиз, прогон или записка."));
  // "kind" and "target_id" together name what is attached, since an identifier alone does not tell
  // which kind of object it belongs to.
  t.push_back(make_command<&attach, Arg<"kind", AttachmentKind>, Arg<"target_id", Text>, Arg<"task_ids", Ids>>(
      "attach", kHandler, " Прикрепляет к нескольким задачам одним шагом. Возвращает, к скольким — впервые."));
  t.push_back(make_command<&detach, Arg<"task_id", Text>, Arg<"kind", AttachmentKind>, Arg<"target_id", Text>>(
      "detach", kHandler));
  // This and the six deletes after it take the same key "ids" with the same type, and differ only
  // in name, handler and description. A new one should keep the key, so that pages can treat them
  // alike.
  t.push_back(make_command<&habits_delete, Arg<"ids", Ids>>(
      "habits_delete", kHandler,
      " Привычки вместе с отметками — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&templates_delete, Arg<"ids", Ids>>(
      "templates_delete", kHandler,
      " Шаблоны; прогоны остаются в истории — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&runs_delete, Arg<"ids", Ids>>(
      "runs_delete", kHandler,
      " Прогоны вместе с пунктами — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&focus_sessions_delete, Arg<"ids", Ids>>(
      "focus_sessions_delete", kHandler,
      " Сессии фокуса — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&roadmaps_delete, Arg<"ids", Ids>>(
      "roadmaps_delete", kHandler,
      " Роадмэпы с оболочками; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&milestones_delete, Arg<"ids", Ids>>(
      "milestones_delete", kHandler,
      " Оболочки; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&notes_delete, Arg<"ids", Ids>>(
      "notes_delete", kHandler, " Записки — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  // No Arg entries, so the handler gets the Core alone.
  t.push_back(make_command<&undo>("undo", kHandler));
  t.push_back(make_command<&redo>("redo", kHandler));
  t.push_back(make_command<&history_labels>("history_labels", kHandler,
                                            " Названия шагов для подсказок «Отменить …» и «Повторить …»."));

  add_shell_commands(t);
  return t;
}

// The local static is built on the first call, and C++ guarantees that this happens once even when
// several threads arrive together. Everything handed out below points into this vector, which is
// why it is const and never rebuilt.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = build_table();
  return commands;
}

// Built once from the finished table, so the stored pointers are not upset by a growing vector.
// emplace keeps the first entry for a name, so a second command with the same name would be listed
// in the catalogue but not found here.
const std::unordered_map<std::string_view, const CommandSpec*>& index() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const CommandSpec*> out;
    for (const auto& spec : table()) out.emplace(spec.name, &spec);
    return out;
  }();
  return map;
}

}  // namespace

// The span borrows the static vector and may be kept for as long as the program runs; there is
// nothing to free.
std::span<const CommandSpec> command_table() { return table(); }

// Returns a pointer into the static table, or null for an unknown name, which the caller has to
// check. The name is compared byte for byte, so "Undo" does not find "undo".
const CommandSpec* find_command(std::string_view name) {
  // Known names are 3 to 27 bytes long; anything else is refused without hashing.
  if (name.size() < 3 || name.size() > 27) return nullptr;
  const auto& map = index();
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace quembly_lib::commands
