// Strict base64 and strict request-body readers of the sync server.
#include "api/wire.hpp"

#include <array>
#include <charconv>
#include <set>
#include <vector>

namespace plavo_sync {

json ApiError::body() const {
  json out = {{"error", code}};
  if (!field.empty()) out["field"] = field;
  return out;
}

ApiError invalid(std::string field) { return ApiError(400, "invalid_request", std::move(field)); }

ApiError server_busy() {
  ApiError busy(503, "server_busy");
  busy.retry_after_s = 1;
  return busy;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr auto kDecode = decode_table();

}  // namespace

// Both directions write into a string sized once: appending byte by byte was a twentieth
// of the server's time on a push.
std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = '=';
    *o++ = '=';
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = '=';
  }
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out(text.size() / 4 * 3 - pad, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last quantum, only in its final one or two places.
        if (!last || k < 4 - static_cast<int>(pad)) return std::nullopt;
        v[k] = 0;
      } else {
        v[k] = kDecode[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    *o++ = static_cast<char>((n >> 16) & 0xff);
    if (!(last && pad == 2)) *o++ = static_cast<char>((n >> 8) & 0xff);
    if (!(last && pad >= 1)) *o++ = static_cast<char>(n & 0xff);
    // Bits that the padding leaves unused must be zero; otherwise two texts would decode
    // to the same bytes.
    if (last && pad == 2 && (v[1] & 0x0f) != 0) return std::nullopt;
    if (last && pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
  }
  return out;
}

namespace {

// Reads the plain JSON that devices send, at memory speed: no white space, strings of
// printable ASCII without escapes, non-negative integers, true, false and null, nested a
// few levels. Anything else, a repeated key included, gives no value and goes to the full
// parser, which alone decides refusals. A push of 500 records is a megabyte of such text,
// and the full parser spent a third of the server's time on it, byte by byte.
// How deep a body the server reads may nest: every body it takes is at most four levels
// deep (a push: its object, the records' array, a record), so this leaves room and no more.
constexpr int kMaxJsonDepth = 16;

class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  std::optional<json> document() {
    if (peek() != '{') return std::nullopt;
    json value;
    if (!read_value(value, 0) || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool read_value(json& out, int depth) {
    const char c = peek();
    if (c == '{') return depth < kMaxJsonDepth && read_object(out, depth + 1);
    if (c == '[') return depth < kMaxJsonDepth && read_array(out, depth + 1);
    if (c == '"') {
      std::string_view s;
      if (!read_string(s)) return false;
      out = std::string(s);
      return true;
    }
    if (c >= '0' && c <= '9') return read_unsigned(out);
    if (take_word("true")) {
      out = true;
    } else if (take_word("false")) {
      out = false;
    } else if (take_word("null")) {
      out = nullptr;
    } else {
      return false;
    }
    return true;
  }

  bool read_object(json& out, int depth) {
    ++pos_;  // '{'
    out = json::object();
    if (take('}')) return true;
    do {
      std::string_view key;
      if (!read_string(key) || !take(':')) return false;
      json value;
      if (!read_value(value, depth)) return false;
      if (!out.emplace(std::string(key), std::move(value)).second) return false;  // repeated key
    } while (take(','));
    return take('}');
  }

  bool read_array(json& out, int depth) {
    ++pos_;  // '['
    out = json::array();
    if (take(']')) return true;
    do {
      json value;
      if (!read_value(value, depth)) return false;
      out.push_back(std::move(value));
    } while (take(','));
    return take(']');
  }

  bool read_string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x20 || c >= 0x7f || c == '\\') return false;
      ++pos_;
    }
    return false;
  }

  // Up to 19 digits always fit an unsigned 64-bit number, which is how the full parser
  // keeps a non-negative integer; fractions and exponents are left to it.
  bool read_unsigned(json& out) {
    if (peek() == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') return false;
    std::uint64_t n = 0;
    std::size_t digits = 0;
    while (peek() >= '0' && peek() <= '9') {
      n = n * 10 + static_cast<std::uint64_t>(text_[pos_++] - '0');
      if (++digits > 19) return false;
    }
    const char next = peek();
    if (next == '.' || next == 'e' || next == 'E') return false;
    out = n;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether the text, read as JSON, opens no more than kMaxJsonDepth arrays and objects one
// inside another: brackets inside strings do not count. The full parser keeps a frame and
// a value for every level it enters, so it is asked only once this holds: 8 MiB of "["
// took it 605 MiB and 3.4 s of a processor.
//
// And whether no object holds more than width.members members and no array more than
// width.items items, counted by the commas at each level: either parser builds a value for
// every one, so 8 MiB of "{}," took 284 MiB before a push of more than 500 was refused.
enum class Shape { fits, too_deep, too_wide, too_many_items };

Shape shape_of(std::string_view text, JsonWidth width) {
  int depth = 0;
  // Per open level: whether it is an array, and the commas seen at that level so far.
  std::array<bool, kMaxJsonDepth + 1> is_array{};
  std::array<std::size_t, kMaxJsonDepth + 1> commas{};
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return Shape::too_deep;
      is_array[depth] = c == '[';
      commas[depth] = 0;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth > 0) {
      // n commas part n + 1 values.
      const std::size_t cap = is_array[depth] ? width.items : width.members;
      if (++commas[depth] >= cap) return is_array[depth] ? Shape::too_many_items : Shape::too_wide;
    }
  }
  return Shape::fits;
}

}  // namespace

std::optional<json> parse_plain_body(std::string_view body) { return PlainReader(body).document(); }

json parse_body(std::string_view body, JsonWidth width) {
  switch (shape_of(body, width)) {
    case Shape::fits:
      break;
    case Shape::too_many_items:
      if (width.too_many_items) throw ApiError(413, width.too_many_items);
      throw invalid("body");
    default:
      throw invalid("body");
  }
  if (auto plain = parse_plain_body(body)) return std::move(*plain);
  // nlohmann keeps the last of two equal keys silently; the callback sees every key and
  // refuses the second one, so a body means one thing only.
  std::vector<std::set<std::string>> seen;
  std::string repeated;
  auto cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && repeated.empty()) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value = json::parse(body.begin(), body.end(), cb, /*allow_exceptions=*/false);
  if (!repeated.empty()) throw invalid(repeated);
  if (value.is_discarded() || !value.is_object()) throw invalid("body");
  return value;
}

const json& member(const json& obj, const char* name, const char* field) {
  auto it = obj.find(name);
  if (it == obj.end()) throw invalid(field ? field : name);
  return *it;
}

std::string read_string(const json& obj, const char* name, std::size_t max_len, const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_string()) throw invalid(field ? field : name);
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() > max_len) throw invalid(field ? field : name);
  return s;
}

std::string read_bytes(const json& obj, const char* name, std::size_t min_len, std::size_t max_len,
                       const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_string()) throw invalid(field ? field : name);
  auto bytes = base64_decode(v.get_ref<const std::string&>());
  if (!bytes || bytes->size() < min_len || bytes->size() > max_len) throw invalid(field ? field : name);
  return std::move(*bytes);
}

std::int64_t read_int(const json& obj, const char* name, std::int64_t min, std::int64_t max, const char* field) {
  const json& v = member(obj, name, field);
  std::int64_t n = 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) throw invalid(field ? field : name);
    n = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<std::int64_t>();
  } else {
    throw invalid(field ? field : name);  // fractions, texts and the like
  }
  if (n < min || n > max) throw invalid(field ? field : name);
  return n;
}

bool read_bool(const json& obj, const char* name, const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_boolean()) throw invalid(field ? field : name);
  return v.get<bool>();
}

const json& read_object(const json& obj, const char* name, const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_object()) throw invalid(field ? field : name);
  return v;
}

const json& read_array(const json& obj, const char* name, const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_array()) throw invalid(field ? field : name);
  return v;
}

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so that INT64_MIN fits.
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace plavo_sync
