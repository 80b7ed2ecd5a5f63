// The command catalogue: the description of every command in the table, in catalogue
// order, built on one type collection that collects every named type the commands
// mention. The typed events are added to the same collection afterwards.
#pragma once

#include <array>
#include <vector>

#include "schema/typed_events.hpp"
#include "schema/types.hpp"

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
