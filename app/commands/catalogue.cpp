/*
 * Gathers the command blocks of the subsystems into one table, finds a command in it by name, and
 * describes the same table, together with the events, as the interface schema. The table is built
 * on first use from the block list and stays unchanged afterwards; the name index is built from it
 * on the first lookup that needs it. Lookup and schema thus draw on the same specs, and the block
 * order carries through to the described commands.
 */
#include "catalogue.hpp"

#include <unordered_map>

#include "account/commands.hpp"
#include "backup/commands.hpp"
#include "focus/commands.hpp"
#include "habits/commands.hpp"
#include "notes/commands.hpp"
#include "recurrence/commands.hpp"
#include "roadmaps/commands.hpp"
#include "shell/commands.hpp"
#include "sketches/commands.hpp"
#include "storage/commands.hpp"
#include "sync/commands.hpp"
#include "sync/sync_records.hpp"
#include "tasks/commands.hpp"
#include "templates/commands.hpp"

namespace quembly_lib::commands {

namespace {

// The catalogue: each subsystem's blocks, in the order the pages' client lists them.
// A new subsystem adds its block here.
constexpr void (*kCatalogue[])(std::vector<CommandSpec>&) = {
    &add_core_and_settings_commands,
    &add_folder_and_task_commands,
    &add_recurrence_commands,
    &add_habit_commands,
    &add_focus_commands,
    &add_habit_export_commands,
    &add_focus_export_commands,
    &add_account_status_command,
    &add_sync_commands,
    &add_account_commands,
    &add_backup_commands,
    &add_roadmap_commands,
    &add_template_commands,
    &add_note_commands,
    &add_sketch_commands,
    &add_search_and_attachment_commands,
    &add_bulk_delete_and_history_commands,
    &add_shell_commands,
};

const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = [] {
    std::vector<CommandSpec> t;
    // Each block appends to the same vector, so a command's place follows from its block's place
    // in the list and its place within the block.
    for (auto add : kCatalogue) add(t);
    return t;
  }();
  return commands;
}

const std::unordered_map<std::string_view, const CommandSpec*>& index() {
  static const auto map = [] {
    std::unordered_map<std::string_view, const CommandSpec*> out;
    // The pointers lead into the static vector, which no longer grows once table() has returned
    // it. If two specs shared a name, emplace would keep the earlier one.
    for (const auto& spec : table()) out.emplace(spec.name, &spec);
    return out;
  }();
  return map;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

// Returns null for an unknown name; a found pointer stays valid until the statics are destroyed at
// exit. A name of 2 or 28 bytes returns before the index is even built.
const CommandSpec* find_command(std::string_view name) {
  // Known names are 3 to 27 bytes long; anything else is refused without hashing.
  if (name.size() < 3 || name.size() > 27) return nullptr;
  const auto& map = index();
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace quembly_lib::commands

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
  // Commands and events are described into one registry, the one returned with the schema.
  schema.commands = command_catalogue(schema.registry);
  // In the byte order of the event names.
  schema.events.push_back(commands::core_changed_event(schema.registry));
  schema.events.push_back(sync::sync_finished_event(schema.registry));
  schema.events.push_back(updates::update_state_event(schema.registry));
  return schema;
}

}  // namespace quembly_lib::lib
