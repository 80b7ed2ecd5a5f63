// The commands of recurrence, the time window and occurrences (catalogue entries 27 to
// 39), appended to the table in catalogue order.
#pragma once

#include <vector>

#include "frame/command.hpp"

namespace quembly_lib::commands {

void add_recurrence_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
