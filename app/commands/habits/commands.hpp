// The habit commands and the habits CSV export. The habit commands are the core's own
// functions, registered as they are; the export reads the habits window, lays it out
// and saves it through the save dialogs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/command.hpp"
#include "habits/records.hpp"

namespace quembly_lib::commands {

// The habits of a period as a CSV file, saved where the user chooses: the path, or none
// when the dialog was cancelled. Everything is read and laid out before the dialog opens,
// with no lock held while it is open.
CommandResult<std::optional<std::string>> habits_csv_save(SavingState& state, HabitsCsvRequest request);

// "habits" … "habit_entry_count".
void add_habit_commands(std::vector<CommandSpec>& table);
// "habits_csv_save".
void add_habit_export_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
