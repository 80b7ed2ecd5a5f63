// The text rules of notes: the stored form of a text, the tag grammar and the title of a
// task made from a note.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <unordered_set>

#include <fmt/format.h>

#include "notes/notes.hpp"
#include "text/text.hpp"

namespace vindrel_core::notes {

namespace {

// The code point at `i`, advancing `i`; an invalid sequence reads as U+FFFD.
UChar32 next_char(std::string_view s, std::size_t& i) {
  UChar32 c;
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

// Letters and digits of every script (Alphabetic, Nd, Nl, No), `_` and `-`.
bool is_tag_char(UChar32 c) {
  if (c == '_' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

constexpr std::size_t kMinCutBytes = 60;

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool only_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace


Result<std::string> check_note_text(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return fail_invalid("пустая записка");
  if (text::char_count(trimmed) > kMaxNoteChars) {
    return fail_invalid(fmt::format("записка длиннее {} символов", kMaxNoteChars));
  }
  return std::string(trimmed);
}

std::vector<std::string> parse_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::unordered_set<std::string> taken;
  // Whether the character before `i` is a tag character: a `#` right after one ("C#",
  // "a#b", the end of a body) starts no tag.
  bool after_tag_char = false;
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = next_char(text, i);
    if (c != '#' || after_tag_char) {
      after_tag_char = is_tag_char(c);
      continue;
    }
    std::size_t body_start = i;
    std::size_t body_end = i;
    while (body_end < text.size()) {
      std::size_t next = body_end;
      if (!is_tag_char(next_char(text, next))) break;
      body_end = next;
    }
    if (body_end == body_start) {
      after_tag_char = false;  // the `#` itself
      continue;
    }
    std::string body = text::fold_case(text.substr(body_start, body_end - body_start));
    i = body_end;
    after_tag_char = true;
    if (text::char_count(body) > kMaxTagChars || only_ascii_digits(body)) continue;
    if (!taken.insert(body).second) continue;
    tags.push_back(std::move(body));
  }
  return tags;
}

std::string task_title(std::string_view stored_text) {
  std::string_view line = stored_text.substr(0, stored_text.find('\n'));
  if (line.size() < stored_text.size() && line.ends_with('\r')) line.remove_suffix(1);

  std::string candidate;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t start = i;
    if (is_white_space(next_char(line, i))) continue;
    std::size_t end = i;
    while (end < line.size()) {
      std::size_t next = end;
      if (is_white_space(next_char(line, next))) break;
      end = next;
    }
    std::string_view word = line.substr(start, end - start);
    i = end;
    if (word.starts_with('#')) continue;
    if (!candidate.empty()) candidate += ' ';
    candidate += word;
  }
  if (candidate.empty()) candidate = std::string(text::trim(line));

  if (text::char_count(candidate) <= kMaxTaskTitleChars) return candidate;
  std::string_view head = text::first_chars(candidate, kMaxTaskTitleChars);
  // A cut at the last space must keep more than 60 bytes; otherwise a short first word
  // would be all that is left of a long title.
  std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos && space > kMinCutBytes) head = head.substr(0, space);
  return std::string(head) + "…";
}

}  // namespace vindrel_core::notes
