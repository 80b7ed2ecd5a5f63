// The folder, task, search and attachment commands. Most are the core's own functions,
// registered as they are; the few defined here adapt an argument or a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/command.hpp"
#include "tasks/records.hpp"

namespace quembly_lib::commands {

// The open tasks of a folder, saturated to the 32-bit count the pages receive.
vindrel_core::Result<std::uint32_t> folder_open_task_count(vindrel_core::db::Core& core, std::optional<std::string> folder_id);
// A new task with the defaults of a new task in every field the input leaves unset.
vindrel_core::Result<vindrel_core::tasks::Task> task_create(vindrel_core::db::Core& core, NewTaskInput task);

// Folders and tasks: "folders" … "task_delete".
void add_folder_and_task_commands(std::vector<CommandSpec>& table);
// Search and attachments: "tasks_search" … "detach".
void add_search_and_attachment_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
