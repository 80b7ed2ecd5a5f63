// One command line of the headless tool: "name<TAB>json-arguments" in, "ok<TAB>json" or
// "err<TAB>json" out, with exactly the JSON the pages receive.
#pragma once

#include <string>
#include <string_view>

#include "frame/invoke.hpp"

namespace quembly_lib::commands {

// A line without a tab is a command without arguments. Synchronous commands only.
std::string answer_line(lib::ManagedState& state, std::string_view line);

}  // namespace quembly_lib::commands
