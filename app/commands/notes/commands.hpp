// The notes commands, "notes" … "note_to_task": the core's own functions
// (notes/notes.hpp) registered as they are.
#pragma once

#include <vector>

#include "frame/command.hpp"
#include "notes/records.hpp"

namespace quembly_lib::commands {

void add_note_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
