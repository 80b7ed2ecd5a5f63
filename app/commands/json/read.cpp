/*
 * Turns parsed JSON values into C++ values, or into a reason text that says what was received and
 * what was expected. The scalar readers look at the kind of the value first and then at its range
 * or content, and hand failures to a few shared builders, so the wording stays the same
 * everywhere. Kind mismatches go through describe, which names the received value. The enumeration
 * reader adds a name lookup whose result is an index into the caller's list. No state is kept
 * between calls.
 */
#include "json/read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "text/text.hpp"

namespace quembly_lib::json {

namespace {

// Call it only for the two integer kinds: whatever is not UInt is read as Int. The unsigned branch
// is needed for values above the signed 64-bit maximum, such as 9223372036854775808.
std::string integer_text(const Value& v) {
  return v.kind() == Value::Kind::UInt ? fmt::format("integer `{}`", v.as_uint())
                                       : fmt::format("integer `{}`", v.as_int());
}

std::string float_text(double d) {
  std::string digits;
  // JSON has no number form for NaN or the infinities, so they get their names here and only
  // finite values reach the JSON number writer.
  if (std::isnan(d)) {
    digits = "NaN";
  } else if (std::isinf(d)) {
    digits = d > 0 ? "inf" : "-inf";
  } else {
    write_f64(digits, d);
  }
  return fmt::format("floating point `{}`", digits);
}

// Integers of a bounded type: in range, out of range (invalid value) or not an integer.
template <class T>
Read<T> read_bounded(const Value& v, std::string_view type_name) {
  using Limits = std::numeric_limits<T>;
  switch (v.kind()) {
    case Value::Kind::UInt:
      // The limit is widened to 64 bits before comparing, so nothing is cut off first: for i32,
      // 2147483648 is above 2147483647 and is refused instead of wrapping to a negative number.
      if (v.as_uint() <= static_cast<std::uint64_t>(Limits::max())) return static_cast<T>(v.as_uint());
      return invalid_value(integer_text(v), type_name);
    case Value::Kind::Int:
      // Only the lower bound is tested, and unsigned targets refuse outright. This relies on Int
      // carrying negative numbers, with non-negative ones arriving as UInt; a large positive Int
      // would pass unchecked into the narrowing cast.
      if constexpr (Limits::is_signed) {
        if (v.as_int() >= static_cast<std::int64_t>(Limits::min())) return static_cast<T>(v.as_int());
      }
      return invalid_value(integer_text(v), type_name);
    default:
      return invalid_type(v, type_name);
  }
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt:
    case Value::Kind::Int: return integer_text(value);
    case Value::Kind::Float: return float_text(value.as_float());
    case Value::Kind::String: return "string " + vindrel_core::text::debug_quote(value.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  // Reached only if the kind holds none of the listed enumerators; each case above returns.
  return "null";
}

std::unexpected<std::string> invalid_type(const Value& received, std::string_view expected) {
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(received), expected));
}

std::unexpected<std::string> invalid_value(std::string_view received, std::string_view expected) {
  return std::unexpected(fmt::format("invalid value: {}, expected {}", received, expected));
}

std::unexpected<std::string> missing_field(std::string_view field) {
  return std::unexpected(fmt::format("missing field `{}`", field));
}

std::unexpected<std::string> duplicate_field(std::string_view field) {
  return std::unexpected(fmt::format("duplicate field `{}`", field));
}

std::unexpected<std::string> invalid_length(std::size_t found, std::string_view expected) {
  return std::unexpected(fmt::format("invalid length {}, expected {}", found, expected));
}

// The wording depends on the count: two names are joined by "or", three or more become a comma
// list after "one of", in the order given.
std::string variant_list(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::unexpected<std::string> unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, variant_list(names)));
}

Read<std::string> read_string(const Value& v) {
  if (v.kind() != Value::Kind::String) return invalid_type(v, "a string");
  // SQLite's text functions, GTK and the notification service read C strings, which end
  // at a NUL: the text kept or shown would not be the text that was sent.
  if (v.as_string().find('\0') != std::string::npos) {
    // The reason quotes the received text through describe, which shows the NUL as an escape, so
    // the message itself holds no NUL character.
    return invalid_value(describe(v), "a string without NUL characters");
  }
  return v.as_string();
}

Read<bool> read_bool(const Value& v) {
  if (v.kind() == Value::Kind::Bool) return v.as_bool();
  return invalid_type(v, "a boolean");
}

Read<double> read_f64(const Value& v) {
  if (v.is_number()) return v.to_double();
  return invalid_type(v, "f64");
}

Read<std::int64_t> read_i64(const Value& v) { return read_bounded<std::int64_t>(v, "i64"); }
Read<std::int32_t> read_i32(const Value& v) { return read_bounded<std::int32_t>(v, "i32"); }
Read<std::uint8_t> read_u8(const Value& v) { return read_bounded<std::uint8_t>(v, "u8"); }
Read<std::uint32_t> read_u32(const Value& v) { return read_bounded<std::uint32_t>(v, "u32"); }

Read<std::vector<std::string>> read_string_list(const Value& v) {
  if (v.kind() != Value::Kind::Array) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.as_array().size());
  // Stops at the first bad item and passes on its reason unchanged, without a position: ["a",1]
  // gives "invalid type: integer `1`, expected a string".
  for (const auto& item : v.as_array()) {
    auto s = read_string(item);
    if (!s) return std::unexpected(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::int64_t saturating_ms(double value) {
  // NaN has to go first: it compares false with both bounds below and would reach the cast, which
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 is itself a valid result and may go through the cast.
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

Read<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return unknown_variant(name, names);
}

Read<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
  if (v.kind() == Value::Kind::String) return match_variant_name(v.as_string(), names);
  if (v.kind() == Value::Kind::Object) {
    const auto& entries = v.as_object();
    // The count is checked before entries[0] is touched, which also covers the empty map.
    if (entries.size() != 1) return invalid_value("map", "map with a single key");
    // The name is judged before its value, so a map with an unknown name and a non-null value
    // reports the unknown variant.
    auto index = match_variant_name(entries[0].first, names);
    if (!index) return index;
    if (!entries[0].second.is_null()) return invalid_type(entries[0].second, "unit");
    return index;
  }
  return invalid_type(v, "string or map");
}

}  // namespace quembly_lib::json
