// A JSON value as it arrived from a page, kept close to its text: integers and floats
// stay apart (500 and 500.0 are different kinds), and objects keep every entry in
// order, duplicates included, so readers can refuse a key given twice.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quembly_lib::json {

class Value {
 public:
  // UInt holds non-negative integers up to 2^64-1, Int negative ones down to -2^63;
  // an integer beyond either range, or any number with a fraction or an exponent, is
  // a Float.
  enum class Kind { Null, Bool, UInt, Int, Float, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  static Value null() { return Value(); }
  static Value boolean(bool b) { Value v; v.kind_ = Kind::Bool; v.bool_ = b; return v; }
  static Value uinteger(std::uint64_t u) { Value v; v.kind_ = Kind::UInt; v.uint_ = u; return v; }
  static Value integer(std::int64_t i) {
    if (i >= 0) return uinteger(static_cast<std::uint64_t>(i));
    Value v; v.kind_ = Kind::Int; v.int_ = i; return v;
  }
  static Value floating(double d) { Value v; v.kind_ = Kind::Float; v.float_ = d; return v; }
  static Value string(std::string s) { Value v; v.kind_ = Kind::String; v.string_ = std::move(s); return v; }
  static Value array(Array a) { Value v; v.kind_ = Kind::Array; v.array_ = std::move(a); return v; }
  static Value object(Object o) { Value v; v.kind_ = Kind::Object; v.object_ = std::move(o); return v; }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_integer() const { return kind_ == Kind::UInt || kind_ == Kind::Int; }
  bool is_number() const { return is_integer() || kind_ == Kind::Float; }

  bool as_bool() const { return bool_; }
  std::uint64_t as_uint() const { return uint_; }
  std::int64_t as_int() const { return int_; }
  double as_float() const { return float_; }
  // Any number as the nearest double.
  double to_double() const;
  const std::string& as_string() const { return string_; }
  std::string& as_string() { return string_; }
  const Array& as_array() const { return array_; }
  const Object& as_object() const { return object_; }

  // The first entry under `key` of an object, else nullptr.
  const Value* find(std::string_view key) const;
  // The last entry under `key` of an object, else nullptr: the one a map keeps when a
  // key is given twice.
  const Value* find_last(std::string_view key) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::uint64_t uint_ = 0;
  std::int64_t int_ = 0;
  double float_ = 0;
  std::string string_;
  Array array_;
  Object object_;
};

// Parses one JSON text (RFC 8259, surrounding white space allowed; no byte order mark).
// Strings come out as valid UTF-8: invalid UTF-8 and lone surrogates are refused, an
// escaped U+0000 is kept (the string readers refuse it). Nesting deeper than 128 is
// refused. The error is "{reason} at byte {offset}", a short English reason and the
// offset of the byte where the text stops being JSON (for a token in the wrong place,
// where that token begins).
std::expected<Value, std::string> parse(std::string_view text);
// The same for a file or a download, which another program may have saved with a UTF-8
// byte order mark: one is skipped (offsets then count from after it).
std::expected<Value, std::string> parse_document(std::string_view text);

}  // namespace quembly_lib::json
