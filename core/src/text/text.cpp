/*
 * Walks UTF-8 text one code point at a time with ICU to check, trim, count, cut, lower-case and
 * quote it, and picks Russian plural forms for numbers. `next_char` is the shared forward step: it
 * moves the caller's offset past one character or invalid sequence. Trimming and cutting return
 * views into the caller's bytes, which must outlive them. `to_lower` maps each character alone,
 * while `fold_case` maps the whole text and falls back to `to_lower`. ICU's offsets are `int32_t`,
 * so text sizes have to fit that type.
 */
#include "text/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace vindrel_core::text {
namespace {

// Decodes the code point at `i` and advances `i`; an invalid sequence gives U+FFFD.
UChar32 next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  auto length = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  // Moves at least one byte even on an invalid sequence, which is what lets the callers' loops
  // end. `i` must be below the size.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  // Set for values with no UTF-8 form, such as surrogates; the three bytes are U+FFFD.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Decodes directly, because `next_char` would make an invalid sequence look like a genuine
    // U+FFFD in the text.
    if (c < 0) return false;
  }
  return true;
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    auto pos = static_cast<int32_t>(end);
    UChar32 c;
    // Steps `pos` back to the start of the previous character; `end` follows only if that was
    // white space. "a \n" goes from 3 to 2 to 1 and gives "a".
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
    if (c < 0 || !is_white_space(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decoding moves a copy, so `begin` stays in front of the first character that is kept.
    std::size_t next = begin;
    if (!is_white_space(next_char(s, next))) break;
    begin = next;
  }
  return trim_end(s.substr(begin));
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) next_char(s, i);
  return count;
}

// Cuts between characters, not bytes, and returns the whole text when it has `n` or fewer.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < n && i < s.size(); ++taken) next_char(s, i);
  return s.substr(0, i);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto byte = static_cast<unsigned char>(s[i]);
    // In UTF-8 a byte below 0x80 is a whole character, so ASCII needs neither decoding nor ICU.
    if (byte < 0x80) {
      out += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + ('a' - 'A')) : static_cast<char>(byte);
      ++i;
      continue;
    }
    UChar32 c = next_char(s, i);
    // One code point at a time keeps the mapping free of context (no final-sigma rule)
    // while still giving the full mappings such as U+0130 -> "i̇".
    UChar src[2];
    int32_t src_len = 0;
    // The macro checks no bounds; two units are enough for any code point.
    U16_APPEND_UNSAFE(src, src_len, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name is ICU's root locale; a null pointer would take the process default,
    // and results could differ between machines.
    int32_t dst_len = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status)) {
      // The simple mapping gives one code point for one, so it needs no buffer.
      append_utf8(out, u_tolower(c));
      continue;
    }
    for (int32_t k = 0; k < dst_len;) {
      UChar32 lower;
      U16_NEXT(dst, k, dst_len, lower);
      append_utf8(out, lower);
    }
  }
  return out;
}

// The whole text at once, so context rules apply (a final sigma becomes "ς"); text that
// ICU cannot convert falls back to the context-free mapping.
std::string fold_case(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  // With no buffer ICU reports an overflow and still sets the needed length, so that status is the
  // expected one here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return to_lower(text);
  std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
  // ICU functions return at once when handed a failed status, so the overflow must be cleared
  // before each next call.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_len, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return to_lower(text);

  // One character may become several (U+0130 -> "i̇"), so the size is asked first.
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return to_lower(text);
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return to_lower(text);

  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return to_lower(text);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return to_lower(text);
  return out;
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    UChar32 c = next_char(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string_view plural_ru(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
  const std::uint64_t mod100 = n % 100, mod10 = n % 10;
  // Tested before the last digit, which would mislead here: 11 and 112 take `many`, while 21 takes
  // `one` and 22 takes `few`.
  if (mod100 >= 11 && mod100 <= 14) return many;
  if (mod10 == 1) return one;
  if (mod10 >= 2 && mod10 <= 4) return few;
  return many;
}

std::string count_ru(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many) {
  std::string out = std::to_string(n);
  out += ' ';
  out += plural_ru(n, one, few, many);
  return out;
}

}  // namespace vindrel_core::text
