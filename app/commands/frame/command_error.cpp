/*
 * Reduces a core error to its message, then writes that message as the one-entry JSON object a
 * failed command answers with.
 */
#include "frame/command_error.hpp"

#include "json/writer.hpp"

namespace quembly_lib::commands {

CommandError to_command_error(vindrel_core::CoreError error) { return CommandError{error.message()}; }

std::string command_error_value(const CommandError& error) {
  std::string out;
  out.reserve(json::kAnswerCapacity);
  json::ObjectWriter object(out);
  object.string_entry("message", error.message);
  object.close();
  return out;
}

}  // namespace quembly_lib::commands
