// The storage commands: core information, the data folder, settings, the bulk deletes
// and the undo history. All but "open_data_folder" are the core's own functions.
#pragma once

#include <vector>

#include "frame/command.hpp"
#include "shell/app_handle.hpp"
#include "storage/records.hpp"

namespace quembly_lib::commands {

// Opens the data folder in the desktop's file manager. The folder comes from the core,
// never from the page, so only this one can be opened.
CommandResult<void> open_data_folder(lib::AppHandle& app);

// "core_info" … "settings_set".
void add_core_and_settings_commands(std::vector<CommandSpec>& table);
// "habits_delete" … "history_labels".
void add_bulk_delete_and_history_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
