/*
 * Turns failures of the frame itself, such as an unmanaged state or an unreadable argument, into
 * answer text, sent as a bare JSON string.
 */
#include "frame/command.hpp"

#include "json/writer.hpp"

namespace quembly_lib::commands {

void Invocation::fail_text(std::string_view text) {
  std::string out;
  out.reserve(json::kAnswerCapacity);
  json::write_string(out, text);
  fail(std::move(out));
}

std::string state_not_managed(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

}  // namespace quembly_lib::commands
