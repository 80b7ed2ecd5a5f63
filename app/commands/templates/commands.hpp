// The checklist template and run commands: the core's own functions
// (templates/templates.hpp) registered as they are.
#pragma once

#include <vector>

#include "frame/command.hpp"
#include "templates/records.hpp"

namespace quembly_lib::commands {

// "templates" … "run_to_template".
void add_template_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
