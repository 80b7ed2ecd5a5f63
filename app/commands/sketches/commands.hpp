// The sketch commands. The catalogue, scene and picture commands are the core's own
// functions (sketches/sketches.hpp) registered as they are; the two exports check the
// pictures, ask where through the save dialogs and write the files themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame/command.hpp"
#include "sketches/records.hpp"

namespace quembly_lib::commands {

// "sketch_export_save": the path written, or none when the dialog was cancelled.
CommandResult<std::optional<std::string>> sketch_export_save(SavingState& state, std::string name,
                                                             std::string data_url);
// "sketches_export_save": every picture is checked before the folder dialog opens; the
// folder, or none when cancelled.
CommandResult<std::optional<std::string>> sketches_export_save(SavingState& state,
                                                               std::vector<SketchExportItem> items);

// "sketches" … "sketches_export_save".
void add_sketch_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
