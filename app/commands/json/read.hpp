// Readers from a parsed JSON value, each giving the value or a reason text in the fixed
// English forms that pages see inside "invalid args `{}` for command `{}`: {}":
//   invalid type: {received}, expected {what}
//   invalid value: {received}, expected {what}
//   missing field `{}` / duplicate field `{}`
//   unknown variant `{}`, expected {names}
//   invalid length {n}, expected {what}
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace quembly_lib::json {

template <class T>
using Read = std::expected<T, std::string>;

// How a received value is named in a reason: null, boolean `true`, integer `5`,
// floating point `2.0`, string "abc", sequence, map.
std::string describe(const Value& value);

std::unexpected<std::string> invalid_type(const Value& received, std::string_view expected);
std::unexpected<std::string> invalid_value(std::string_view received, std::string_view expected);
std::unexpected<std::string> missing_field(std::string_view field);
std::unexpected<std::string> duplicate_field(std::string_view field);
std::unexpected<std::string> invalid_length(std::size_t found, std::string_view expected);
std::unexpected<std::string> unknown_variant(std::string_view name, std::span<const std::string_view> names);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string variant_list(std::span<const std::string_view> names);

// Every string a command receives is read here, in records and lists too; a string
// holding U+0000 is refused.
Read<std::string> read_string(const Value& v);
Read<bool> read_bool(const Value& v);
// Any JSON number, integers converted to the nearest double.
Read<double> read_f64(const Value& v);
// JSON integers only; a float is refused even when whole.
Read<std::int64_t> read_i64(const Value& v);
Read<std::int32_t> read_i32(const Value& v);
Read<std::uint8_t> read_u8(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
// A JSON array of strings, in order, duplicates kept.
Read<std::vector<std::string>> read_string_list(const Value& v);

// Whole milliseconds from a double: truncated toward zero, saturated to the signed
// 64-bit range, NaN as 0.
std::int64_t saturating_ms(double value);

// The unit-only enumeration rule: a string naming the variant, or a map with that name
// as its single key and null as its value. Gives the index into `names`.
Read<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names);
// The name of a variant given as a string or a single-key map (value unchecked), for
// tagged values whose tag may be written either way.
Read<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names);

}  // namespace quembly_lib::json
