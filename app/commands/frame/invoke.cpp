#include "frame/invoke.hpp"

#include <fmt/format.h>

#include "catalogue.hpp"
#include "json/writer.hpp"

namespace quembly_lib::lib {

namespace {

// The entry that answers `command` here: a command whose handle gates its presence
// exists only where that handle is managed (the application's commands are unknown to
// the headless tool).
const commands::CommandSpec* route(const ManagedState& state, std::string_view command) {
  const commands::CommandSpec* spec = commands::find_command(command);
  if (spec && spec->available && !spec->available(state)) return nullptr;
  return spec;
}

}  // namespace

bool invoke_handler(ManagedState& state, std::string_view command, Payload payload, Respond respond) {
  const commands::CommandSpec* spec = route(state, command);
  if (!spec) return false;  // released unanswered; the caller answers "Command {} not found"
  commands::Invocation invocation(state, command, payload, std::move(respond));
  spec->run(invocation);
  return true;
}

void invoke(ManagedState& state, std::string_view command, Payload payload, Respond respond) {
  // invoke_handler consumes the responder only for a known name.
  if (route(state, command)) {
    invoke_handler(state, command, payload, std::move(respond));
    return;
  }
  std::string out;
  json::write_string(out, fmt::format("Command {} not found", command));
  respond(false, std::move(out));
}

bool is_async_command(std::string_view command) {
  const auto* spec = commands::find_command(command);
  return spec && spec->kind == commands::Kind::Async;
}

bool is_known_command(std::string_view command) { return commands::find_command(command) != nullptr; }

}  // namespace quembly_lib::lib
