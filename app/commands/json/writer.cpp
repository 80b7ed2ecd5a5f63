/*
 * Appends JSON text to a buffer the caller owns, without clearing what it already holds. Strings
 * go to the shared escaping in storage, numbers through std::to_chars, and write_parsed picks the
 * writer by kind, calling itself for nested items.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

#include "storage/json_text.hpp"

namespace quembly_lib::json {

void write_escaped(std::string& out, std::string_view text) { vindrel_core::json_text::append_escaped(out, text); }

void write_string(std::string& out, std::string_view text) { vindrel_core::json_text::append_string(out, text); }

void write_u64(std::string& out, std::uint64_t value) {
  // The longest value, 2^64-1, takes 20 digits, so to_chars cannot run out of room and ec needs no
  // check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest form of a double needs at most 24 characters, sign and exponent included.
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // For 280 this is "280", which gains ".0" below; "1e+300" already has an exponent and stays.
  std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out.append(digits);
  // A whole value written without a point or exponent still reads as a float.
  if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

// Recursion is bounded: a parsed value nests at most 128 deep.
void write_parsed(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: write_null(out); return;
    case Value::Kind::Bool: write_bool(out, value.as_bool()); return;
    case Value::Kind::UInt: write_u64(out, value.as_uint()); return;
    case Value::Kind::Int: write_i64(out, value.as_int()); return;
    case Value::Kind::Float: write_f64(out, value.as_float()); return;
    case Value::Kind::String: write_string(out, value.as_string()); return;
    case Value::Kind::Array: {
      out.push_back('[');
      for (std::size_t i = 0; i < value.as_array().size(); ++i) {
        if (i > 0) out.push_back(',');
        write_parsed(out, value.as_array()[i]);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      // The constructor writes the opening brace, but only close writes the final one.
      ObjectWriter object(out);
      for (const auto& [key, item] : value.as_object()) write_parsed(object.key(key), item);
      object.close();
      return;
    }
  }
}

}  // namespace quembly_lib::json
