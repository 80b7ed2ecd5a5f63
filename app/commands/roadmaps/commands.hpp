// The roadmap and milestone commands. Nearly all are the core's own functions
// (roadmaps/roadmaps.hpp) registered as they are; the day shifts take their day count
// as the frame reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/command.hpp"
#include "roadmaps/records.hpp"

namespace quembly_lib::commands {

vindrel_core::Result<std::uint32_t> milestone_shift(vindrel_core::db::Core& core, std::string id, Days days,
                                                    std::string timezone);
vindrel_core::Result<vindrel_core::tasks::Task> task_shift(vindrel_core::db::Core& core, std::string id, Days days,
                                                           std::string timezone);

// "roadmaps" … "task_set_bounds".
void add_roadmap_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
