/*
 * Turns the command table into descriptions and then appends the typed events; both passes fill
 * the same registry, so the commands have to go first for their types to be registered ahead of
 * the events' types.
 */
#include "catalogue.hpp"

#include "commands/table.hpp"

namespace quembly_lib::lib {

std::vector<schema::CommandDesc> command_catalogue(schema::TypeRegistry& registry) {
  auto table = commands::command_table();
  std::vector<schema::CommandDesc> out;
  out.reserve(table.size());
  for (const auto& spec : table) out.push_back(spec.describe(registry, spec));
  return out;
}

InterfaceSchema build_interface_schema() {
  InterfaceSchema schema;
  schema.commands = command_catalogue(schema.registry);
  for (auto& entry : schema::typed_events(schema.registry)) schema.events.push_back(std::move(entry));
  return schema;
}

}  // namespace quembly_lib::lib
