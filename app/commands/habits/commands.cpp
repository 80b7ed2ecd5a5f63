/*
 * Puts the habit commands and the habits CSV export into the command table, and carries out the
 * export itself. The habit entries bind core functions directly, so the template arguments beside
 * each one are all that describes its JSON arguments here. The export goes through three steps,
 * reading the window, laying out the text and saving it, and the first failure ends it. Entries
 * are appended in the order written, and that order is their order in the table.
 */
#include "habits/commands.hpp"

#include "export/habits_csv.hpp"
#include "habits/entries.hpp"
#include "habits/habits.hpp"
#include "habits/window.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vh = vindrel_core::habits;

CommandResult<std::optional<std::string>> habits_csv_save(SavingState& state, HabitsCsvRequest request) {
  // The last argument is include_archived: archived habits stay out of the export, and the request
  // has no say in it.
  auto rows = vh::window_rows(state.core, request.from_day, request.to_day, request.today, false);
  if (!rows) return std::unexpected(to_command_error(std::move(rows).error()));
  auto text = vindrel_core::csv_export::habits_csv(*rows, request.shape, request.separator);
  if (!text) return std::unexpected(to_command_error(std::move(text).error()));
  auto saved = save_csv(state.dialogs, request.suggested_name, *text);
  // The save error's text becomes the message as it is, whereas the two steps above convert a core
  // error.
  if (!saved) return std::unexpected(CommandError{std::move(saved).error()});
  // A cancelled dialog is a success holding no path, which the caller receives as null.
  return std::move(*saved);
}

namespace {

using vindrel_core::sort_key::Position;
using Text = std::string;

// The default as JSON text. It does not make the argument optional on the wire: a call without the
// key is still refused.
constexpr Key kFalse = "false";

}  // namespace

void add_habit_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vh::load_habits, Arg<"include_archived", bool, kFalse>>("habits", kInCall));
  t.push_back(make_command<&vh::load_habit, Arg<"id", Text>>("habit", kInCall));
  t.push_back(make_command<&vh::create_habit, Arg<"habit", NewHabitInput>>("habit_create", kInCall));
  t.push_back(make_command<&vh::update_habit, Arg<"id", Text>, Arg<"patch", vh::HabitPatch>>("habit_update", kInCall));
  t.push_back(make_command<&vh::set_archived, Arg<"id", Text>, Arg<"archived", bool>>("habit_set_archived", kInCall));
  t.push_back(make_command<&vh::delete_habit, Arg<"id", Text>>("habit_delete", kInCall));
  t.push_back(make_command<&vh::move_habit, Arg<"id", Text>, Arg<"position", Position>>("habit_move", kInCall));
  // `value` is optional, so a call that leaves it out is accepted and clears the mark, while
  // `today` must be sent.
  t.push_back(make_command<&vh::set_entry, Arg<"habit_id", Text>, Arg<"day", Text>,
                           Arg<"value", std::optional<double>>, Arg<"today", Text>>(
      "habit_set_entry", kInCall, " Отметка за день. Пустое значение снимает её: «нет записи» — не то же, что 0."));
  t.push_back(make_command<&vh::window_rows, Arg<"from_day", Text>, Arg<"to_day", Text>, Arg<"today", Text>,
                           Arg<"include_archived", bool, kFalse>>("habit_window", kInCall));
  t.push_back(make_command<&vh::habit_stats, Arg<"habit_id", Text>, Arg<"from_day", Text>, Arg<"to_day", Text>,
                           Arg<"today", Text>>("habit_stats", kInCall));
  t.push_back(make_command<&vh::entry_count, Arg<"habit_id", Text>>("habit_entry_count", kInCall));
}

// Kept apart from the habit commands because its place in the table is later, after the focus
// commands.
void add_habit_export_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&habits_csv_save, Arg<"request", HabitsCsvRequest>>(
      "habits_csv_save", kInCall, " Сохраняет привычки за период. Возвращает путь или пусто, если отменили."));
}

}  // namespace quembly_lib::commands
