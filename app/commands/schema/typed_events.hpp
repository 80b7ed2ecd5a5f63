// A typed event as the interface schema lists it: its name, the pages' name for it, the
// fixed id of its payload type (what the shell's event registry is keyed by) and the
// payload type's reference. Each event is declared by the subsystem that emits it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "schema/types.hpp"

namespace quembly_lib::schema {

// A fixed 128-bit id per payload type.
using PayloadId = std::pair<std::uint64_t, std::uint64_t>;

struct EventEntry {
  std::string_view name;    // "core-changed"
  std::string_view client;  // "coreChanged"
  PayloadId id;
  TypeExpr payload;
};

}  // namespace quembly_lib::schema
