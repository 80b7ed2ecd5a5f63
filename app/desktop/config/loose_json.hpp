// Lenient reads of the shell's own JSON: the framework calls of the pages and the
// window-state file. Where the command readers refuse a value of the wrong type, these
// take the fallback, so a stray argument or a hand-edited file never stops the program.
// Each takes an entry found with Value::find_last (null when absent).
#pragma once

#include <limits>
#include <string>

#include "json/value.hpp"

namespace quembly_lib::loose_json {

// An integer as a C++ cast converts it, a float truncated, a boolean as 0 or 1; a
// float outside int takes the fallback.
inline int int_or(const json::Value* v, int fallback) {
  if (!v) return fallback;
  switch (v->kind()) {
    case json::Value::Kind::UInt: return static_cast<int>(v->as_uint());
    case json::Value::Kind::Int: return static_cast<int>(v->as_int());
    case json::Value::Kind::Float: {
      const double d = v->as_float();
      if (!(d > std::numeric_limits<int>::min() - 1.0 && d < std::numeric_limits<int>::max() + 1.0)) return fallback;
      return static_cast<int>(d);
    }
    case json::Value::Kind::Bool: return v->as_bool() ? 1 : 0;
    default: return fallback;
  }
}

inline bool bool_or(const json::Value* v, bool fallback) {
  return v && v->kind() == json::Value::Kind::Bool ? v->as_bool() : fallback;
}

inline std::string string_or(const json::Value* v, std::string fallback) {
  return v && v->kind() == json::Value::Kind::String ? v->as_string() : fallback;
}

}  // namespace quembly_lib::loose_json
