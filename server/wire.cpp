// Strict base64 and strict request-body readers of the sync server.
#include "wire.hpp"

#include <array>
#include <charconv>
#include <set>
#include <vector>

namespace plavo_sync {

// Turns untrusted request text into checked values: parse_body makes one JSON object of the body,
// and the read_ functions take typed members from it through member. A refusal in these readers is
// thrown as the ApiError that invalid builds, status 400 with the name of the offending field, and
// body renders such an error as JSON. The base64 and decimal parsers instead return nullopt,
// leaving the caller to choose the error; read_bytes turns it into the same 400. No state is kept
// between calls.
json ApiError::body() const {
  json out = {{"error", code}};
  if (!field.empty()) out["field"] = field;
  return out;
}

ApiError invalid(std::string field) { return ApiError(400, "invalid_request", std::move(field)); }

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet, built at compile time: 'A' gives 0, '/' gives 63, and a byte outside the
// alphabet gives -1, '=' included, so padding needs its own branch in base64_decode.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}

constexpr auto kDecode = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Exact final size, counting a partial group as a whole one: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes: 01 02 03 gives 0, 16, 8, 3,
    // which is "AQID". The casts keep bytes above 0x7f from being sign-extended over their
    // neighbours.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left fills two characters, the second padded with four zero bits: ff gives 63 and 48,
  // "/w==".
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Empty text decodes to an empty string, not to nullopt. Line breaks and missing padding are
// refused.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last quantum, only in its final one or two places.
        if (!last || k < 4 - static_cast<int>(pad)) return std::nullopt;
        // Zero only keeps the shifts below in place; the bytes it would produce are dropped by the
        // pad checks.
        v[k] = 0;
      } else {
        v[k] = kDecode[static_cast<unsigned char>(c)];
        if (v[k] < 0) return std::nullopt;
      }
    }
    const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (!(last && pad == 2)) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(n & 0xff));
    // Bits that the padding leaves unused must be zero; otherwise two texts would decode
    // to the same bytes.
    if (last && pad == 2 && (v[1] & 0x0f) != 0) return std::nullopt;
    // "QUI=" decodes to "AB", while "QUJ=" differs only in the two unused bits and is refused.
    if (last && pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
  }
  return out;
}

// One set of keys per open object, so {"a":{"a":1}} passes and {"a":1,"a":2} is refused with field
// "a".
json parse_body(std::string_view body) {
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
  // Tested before the parse result, so a body both malformed and with a repeated key is reported
  // under that key.
  if (!repeated.empty()) throw invalid(repeated);
  if (value.is_discarded() || !value.is_object()) throw invalid("body");
  return value;
}

// The reference points into obj, which must outlive it. A non-null field replaces name in the
// error only, never in the lookup.
const json& member(const json& obj, const char* name, const char* field) {
  auto it = obj.find(name);
  if (it == obj.end()) throw invalid(field ? field : name);
  return *it;
}

// max_len is inclusive and counts UTF-8 bytes, not characters; an empty string passes.
std::string read_string(const json& obj, const char* name, std::size_t max_len, const char* field) {
  const json& v = member(obj, name, field);
  if (!v.is_string()) throw invalid(field ? field : name);
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() > max_len) throw invalid(field ? field : name);
  return s;
}

// Both limits are inclusive and apply to the decoded bytes, not to the base64 text.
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
  // Must come first: is_number_integer is also true for unsigned values, and the signed branch
  // would skip the overflow test.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Without this, 9223372036854775808 would wrap to INT64_MIN and could pass a range that
    // reaches that low.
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

// No coercion: 0, 1 and "true" are refused.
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
  // from_chars takes no leading '+', so the sign is removed here and only a minus is put back. A
  // second sign, as in "+-5", fails the digit check.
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
  // Catches values outside 64 bits: "9223372036854775808" gives nullopt, though the same digits
  // after a minus are accepted.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

}  // namespace plavo_sync
