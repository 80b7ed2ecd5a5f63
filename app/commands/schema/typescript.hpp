// Writes the pages' command client (web/src/bindings.ts) from the interface schema:
// the named types, one function per command in catalogue order (camelCase names,
// arguments under their camelCase keys, the CommandResult envelope for every
// value-or-error result) and the typed events.
#pragma once

#include <string>
#include <string_view>

#include "catalogue.hpp"

namespace quembly_lib::schema {

std::string render_typescript(const lib::InterfaceSchema& schema);

// The TypeScript form of one data type ("string | null", "Task[]").
std::string typescript_type(const TypeRegistry& registry, const TypeExpr& type);

}  // namespace quembly_lib::schema
