/*
 * Looks up a command's arguments by key in a JSON payload that is parsed on first need and then
 * kept. Lookups share that one result, so a broken payload gives the same parse error each time,
 * wrapped with the key and command asked for.
 */
#include "frame/args.hpp"

#include <fmt/format.h>

namespace quembly_lib::commands {

const json::Value* Args::parsed(std::string& error) {
  if (!parsed_done_) {
    // Set before parsing, so a failed parse is not tried again either.
    parsed_done_ = true;
    std::string_view text = payload_.json;
    // No payload text at all is the empty argument object.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) text = "{}";
    auto v = json::parse(text);
    if (v) {
      value_ = std::move(*v);
    } else {
      // The prefix keeps this text from being empty, which is how failure is told from success
      // below.
      parse_error_ = fmt::format("invalid JSON: {}", v.error());
    }
  }
  if (!parse_error_.empty()) {
    error = parse_error_;
    return nullptr;
  }
  // Points into this object, so it must not outlive it.
  return &value_;
}

std::string Args::failure(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::optional<std::string> Args::unparsable_text() {
  if (payload_.bytes) return std::nullopt;
  std::string error;
  if (parsed(error)) return std::nullopt;
  return fmt::format("invalid args for command `{}`: {}", command_, error);
}

ArgRead<const json::Value*> Args::find(std::string_view key, bool optional) {
  if (key.empty()) {
    return std::unexpected(
        failure(key, fmt::format("command {} has an argument with no name with a non-optional value", command_)));
  }
  if (payload_.bytes) {
    return std::unexpected(failure(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key)));
  }
  std::string error;
  const json::Value* payload = parsed(error);
  if (!payload) return std::unexpected(failure(key, error));
  // A key given twice in the argument object: the last one counts, as in a map.
  const json::Value* v = payload->find_last(key);
  // For an optional key, absent and null both succeed with nullptr; for a required one, null is
  // returned as a value.
  if (!v || (optional && v->is_null())) {
    if (optional) return nullptr;
    return std::unexpected(failure(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return v;
}

}  // namespace quembly_lib::commands
