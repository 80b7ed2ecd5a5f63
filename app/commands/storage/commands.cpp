/*
 * Fills two blocks of the command table: core information and settings, then bulk deletes and undo
 * history. Most entries point straight at core functions, so their behaviour is decided in the
 * core and just the names and argument keys are fixed here. Two go through functions defined in
 * this file: one needs the application handle instead of the core, the other adapts a return type.
 * Both builders append to the caller's vector, so the order of calls sets the order of commands.
 */
#include "storage/commands.hpp"

#include <string>

#include "focus/focus.hpp"
#include "habits/habits.hpp"
#include "notes/notes.hpp"
#include "roadmaps/roadmaps.hpp"
#include "storage/history.hpp"
#include "storage/settings.hpp"
#include "templates/templates.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

// The handle does the opening; this function turns its error into a CommandError the page can
// read.
CommandResult<void> open_data_folder(lib::AppHandle& app) {
  auto opened = app.open_data_folder();
  if (!opened) return std::unexpected(CommandError{std::move(opened).error()});
  return {};
}

namespace {

// The labels cannot fail, but the pages read them as every other history answer: a
// value-or-error result.
vindrel_core::Result<HistoryLabels> history_labels(vindrel_core::db::Core& core) { return vindrel_core::history::history_labels(core); }

using Text = std::string;
using Ids = std::vector<std::string>;

}  // namespace

void add_core_and_settings_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vindrel_core::db::core_info>("core_info", kInCall));
  // The page passes nothing: AppHandle& is supplied by the application and has no Arg here.
  t.push_back(make_command<&open_data_folder>(
      "open_data_folder", kInCall,
      " Открывает папку данных приложения в проводнике — для режима разработчика.\n"
      " Путь берётся у ядра, не из ввода: открыть так можно только эту папку."));
  t.push_back(make_command<&vindrel_core::settings::get_setting, Arg<"key", Text>>("settings_get", kInCall));
  t.push_back(make_command<&vindrel_core::settings::set_setting, Arg<"key", Text>, Arg<"value", Text>>(
      "settings_set", kInCall));
}

// The seven deletes share one shape, a list under `ids`, so deleting a single record still takes a
// list such as ["a"].
void add_bulk_delete_and_history_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vindrel_core::habits::delete_habits, Arg<"ids", Ids>>(
      "habits_delete", kInCall,
      " Привычки вместе с отметками — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::templates::delete_templates, Arg<"ids", Ids>>(
      "templates_delete", kInCall,
      " Шаблоны; прогоны остаются в истории — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::templates::delete_runs, Arg<"ids", Ids>>(
      "runs_delete", kInCall,
      " Прогоны вместе с пунктами — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::focus::delete_sessions, Arg<"ids", Ids>>(
      "focus_sessions_delete", kInCall,
      " Сессии фокуса — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::roadmaps::delete_roadmaps, Arg<"ids", Ids>>(
      "roadmaps_delete", kInCall,
      " Роадмэпы с оболочками; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::roadmaps::delete_milestones, Arg<"ids", Ids>>(
      "milestones_delete", kInCall,
      " Оболочки; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::notes::delete_notes, Arg<"ids", Ids>>(
      "notes_delete", kInCall, " Записки — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе."));
  t.push_back(make_command<&vindrel_core::history::undo>("undo", kInCall));
  t.push_back(make_command<&vindrel_core::history::redo>("redo", kInCall));
  // The unqualified name picks the wrapper above; naming the core's function here would bypass its
  // value-or-error result.
  t.push_back(make_command<&history_labels>(
      "history_labels", kInCall, " Названия шагов для подсказок «Отменить …» и «Повторить …»."));
}

}  // namespace quembly_lib::commands
