// The JSON text of every answer: compact, keys in each record's fixed order, every key
// always written (an absent value as null), integers as plain digits, floats in their
// shortest round-trip form keeping ".0" on whole values, non-finite floats as null.
// Strings are escaped by the program's one JSON string escaping (storage/json_text.hpp):
// UTF-8 copied unchanged except '"', '\\' and bytes below 0x20, and text that is not
// UTF-8 written with U+FFFD, so an answer is always valid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quembly_lib::json {

// Initial capacity of every answer buffer.
inline constexpr std::size_t kAnswerCapacity = 128;

void write_escaped(std::string& out, std::string_view text);
void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// Shortest form that reads back; "280.0" for 280; null when not finite.
void write_f64(std::string& out, double value);
inline void write_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }
inline void write_null(std::string& out) { out.append("null"); }
// A parsed value back as JSON text, as it arrived: entries in their order, a key given
// twice written twice, each number kind as above.
void write_parsed(std::string& out, const Value& value);

// Writes one object's entries: a comma before every entry but the first.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  void close() { out_.push_back('}'); }

  // Writes the separator and `"key":`; the caller writes the value.
  std::string& key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    write_string(out_, key);
    out_.push_back(':');
    return out_;
  }
  // Same, for a key already written with its quotes and colon.
  std::string& raw_key(std::string_view quoted_key_colon) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.append(quoted_key_colon);
    return out_;
  }

  void string_entry(std::string_view k, std::string_view v) { write_string(key(k), v); }
  void opt_string_entry(std::string_view k, const std::optional<std::string>& v) {
    if (v) write_string(key(k), *v); else write_null(key(k));
  }
  void u8_entry(std::string_view k, std::uint8_t v) { write_u64(key(k), v); }
  void u32_entry(std::string_view k, std::uint32_t v) { write_u64(key(k), v); }
  void i64_entry(std::string_view k, std::int64_t v) { write_i64(key(k), v); }
  void opt_i64_entry(std::string_view k, std::optional<std::int64_t> v) {
    if (v) write_i64(key(k), *v); else write_null(key(k));
  }
  void bool_entry(std::string_view k, bool v) { write_bool(key(k), v); }
  void f64_entry(std::string_view k, double v) { write_f64(key(k), v); }
  void opt_number_entry(std::string_view k, std::optional<double> v) {
    if (v) write_f64(key(k), *v); else write_null(key(k));
  }

  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace quembly_lib::json
