// The command catalogue: the one command table, read from each subsystem's block in
// catalogue order, and the description of every command in it, built on one type
// collection that collects every named type the commands mention. The typed events,
// each declared by the subsystem that emits it, are added to the same collection
// afterwards.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "frame/command.hpp"
#include "schema/typed_events.hpp"
#include "schema/types.hpp"

namespace quembly_lib::commands {

// Every command in catalogue order.
std::span<const CommandSpec> command_table();
// The entry of a name (exact byte comparison), or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace quembly_lib::commands

namespace quembly_lib::lib {

std::vector<schema::CommandDesc> command_catalogue(schema::TypeRegistry& registry);

// The whole interface schema: the catalogue first, then the three typed events.
struct InterfaceSchema {
  schema::TypeRegistry registry;
  std::vector<schema::CommandDesc> commands;
  std::vector<schema::EventEntry> events;
};
InterfaceSchema build_interface_schema();

}  // namespace quembly_lib::lib
