// The focus commands and the focus CSV export. The focus commands are the core's own
// functions (focus/focus.hpp), registered as they are; the export lists the sessions of
// a period, lays them out and saves them through the save dialogs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/csv.hpp"
#include "focus/records.hpp"
#include "frame/command.hpp"

namespace quembly_lib::commands {

// The finished sessions of a period as a CSV file, saved where the user chooses: the
// path, or none when the dialog was cancelled. Everything is read and laid out before
// the dialog opens, with no lock held while it is open.
CommandResult<std::optional<std::string>> focus_csv_save(SavingState& state, Millis from_ms, Millis to_ms,
                                                         std::string timezone,
                                                         vindrel_core::csv_export::CsvSeparator separator,
                                                         std::string suggested_name);

// "focus_running" … "focus_summary".
void add_focus_commands(std::vector<CommandSpec>& table);
// "focus_csv_save".
void add_focus_export_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
