#include "json/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace quembly_lib::json {

double Value::to_double() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(uint_);
    case Kind::Int: return static_cast<double>(int_);
    case Kind::Float: return float_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& [k, v] : object_) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

// Deeper nesting than any command argument needs; bounds the recursion on hostile input.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, std::string> run() {
    skip_ws();
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    if (pos_ != s_.size()) return error("trailing characters");
    return v;
  }

 private:
  std::unexpected<std::string> error(std::string_view what) const {
    return std::unexpected(fmt::format("{} at byte {}", what, pos_));
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::expected<Value, std::string> value(int depth) {
    if (depth > kMaxDepth) return error("nesting too deep");
    if (pos_ >= s_.size()) return error("EOF while parsing a value");
    char c = s_[pos_];
    switch (c) {
      case 'n': if (literal("null")) return Value::null(); return error("expected value");
      case 't': if (literal("true")) return Value::boolean(true); return error("expected value");
      case 'f': if (literal("false")) return Value::boolean(false); return error("expected value");
      case '"': {
        auto s = string();
        if (!s) return std::unexpected(std::move(s).error());
        return Value::string(std::move(*s));
      }
      case '[': return array(depth);
      case '{': return object(depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return error("expected value");
    }
  }

  std::expected<Value, std::string> array(int depth) {
    ++pos_;
    Value::Array items;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value::array(std::move(items));
    }
    for (;;) {
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      items.push_back(std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing a list");
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == ']') { ++pos_; return Value::array(std::move(items)); }
      return error("expected `,` or `]`");
    }
  }

  std::expected<Value, std::string> object(int depth) {
    ++pos_;
    Value::Object entries;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value::object(std::move(entries));
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return error("key must be a string");
      auto key = string();
      if (!key) return std::unexpected(std::move(key).error());
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return error("expected `:`");
      ++pos_;
      skip_ws();
      auto v = value(depth + 1);
      if (!v) return v;
      entries.emplace_back(std::move(*key), std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return error("EOF while parsing an object");
      if (s_[pos_] == ',') { ++pos_; continue; }
      if (s_[pos_] == '}') { ++pos_; return Value::object(std::move(entries)); }
      return error("expected `,` or `}`");
    }
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::expected<std::uint32_t, std::string> hex4() {
    if (pos_ + 4 > s_.size()) return error("EOF while parsing a string");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return error("invalid escape");
    }
    return v;
  }

  std::expected<std::string, std::string> string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20) ++pos_;
      out.append(s_.substr(start, pos_ - start));
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') { ++pos_; return out; }
      if (c != '\\') return error("control character in string");
      ++pos_;
      if (pos_ >= s_.size()) return error("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(std::move(hi).error());
          std::uint32_t cp = *hi;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone trailing surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!literal("\\u")) return error("lone leading surrogate");
            auto lo = hex4();
            if (!lo) return std::unexpected(std::move(lo).error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return error("invalid escape");
      }
    }
  }

  std::expected<Value, std::string> number() {
    std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') { negative = true; ++pos_; }
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return error("invalid number");
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    bool is_float = false;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      is_float = true;
      ++pos_;
      std::size_t digits = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == digits) return error("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      std::size_t digits = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == digits) return error("invalid number");
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (!is_float) {
      std::string_view digits = negative ? text.substr(1) : text;
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (ec == std::errc() && ptr == digits.data() + digits.size()) {
        if (!negative) return Value::uinteger(magnitude);
        if (magnitude <= 9223372036854775808ULL) {
          if (magnitude == 0) return Value::uinteger(0);
          return Value::integer(static_cast<std::int64_t>(0 - magnitude));
        }
      }
      // Out of the 64-bit ranges: read as the nearest float, as a double-based reader would.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Overflow to infinity is not representable in JSON; underflow reads as zero.
      double approx = std::strtod(std::string(text).c_str(), nullptr);
      if (std::isinf(approx)) return error("number out of range");
      d = approx;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
      return error("invalid number");
    }
    return Value::floating(d);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace quembly_lib::json
