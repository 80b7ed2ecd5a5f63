/*
 * Runs one line, a command name with optional JSON arguments after the first tab, and returns the
 * answer as text.
 */
#include "frame/line.hpp"

namespace quembly_lib::commands {

std::string answer_line(lib::ManagedState& state, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view name = line;
  std::string_view args = "{}";
  if (auto tab = line.find('\t'); tab != std::string_view::npos) {
    name = line.substr(0, tab);
    args = line.substr(tab + 1);
  }
  std::string out;
  // `out` is filled by reference, so the answer has to arrive before invoke returns.
  lib::invoke(state, name, args, [&](bool ok, std::string json) {
    out.reserve(json.size() + 4);
    out = ok ? "ok\t" : "err\t";
    out += json;
  });
  return out;
}

}  // namespace quembly_lib::commands
