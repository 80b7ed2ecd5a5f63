/*
 * Tests the escaping against a fixed table of exact bytes, then for appending to a string already
 * in use, then against nlohmann's dump on random mixtures of whole and broken sequences.
 */
#include "storage/json_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace vindrel_core::json_text {
namespace {

using namespace std::string_literals;

TEST(JsonText, EscapesByTheTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string json;
  };
  // The number of replacements matters as much as their presence. In ED A0 80 the A0 is above the
  // 0x9F allowed after ED, so ED ends alone and the two bytes left are lone continuations: three
  // replacements. E2 82 before 'x' is one valid start and gives one.
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"ascii", "note-001 a/b ~", R"("note-001 a/b ~")"},
      {"cyrillic and emoji", "Дом \xF0\x9F\x98\x80", "\"Дом \xF0\x9F\x98\x80\""},
      {"quotes and backslash", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", "\x01\x0b\x1f"s + '\0', R"("\u0001\u000b\u001f\u0000")"},
      {"DEL and U+0080 stay", "\x7F\xC2\x80", "\"\x7F\xC2\x80\""},
      {"lone 0xFF", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"lone continuation byte", "\x80", "\"\xEF\xBF\xBD\""},
      {"truncated two-byte at the end", "Д\xD0", "\"Д\xEF\xBF\xBD\""},
      {"truncated three-byte before ASCII", "\xE2\x82x", "\"\xEF\xBF\xBDx\""},
      {"overlong C0 AF", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"encoded surrogate ED A0 80", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
      {"broken then quote", "\xE0\xA0\"", "\"\xEF\xBF\xBD\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.json) << c.name;
}

TEST(JsonText, AppendsAfterWhatIsThere) {
  std::string out = "[";
  append_string(out, "a\"");
  out += ',';
  append_escaped(out, "\n");
  // Only append_string adds quotes; the newline from append_escaped arrives bare, and the "[" is
  // kept.
  EXPECT_EQ(out, R"(["a\"",\n)");
}

// Stored patches and the update state were written with nlohmann's dump, replacing
// broken UTF-8 with U+FFFD; byte strings of every kind must come out exactly as then.
TEST(JsonText, MatchesTheBytesNlohmannWrote) {
  // The fixed seed gives the same strings on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  // Cut-off pieces can be completed by their neighbour: "\xC2" then "\x80" is a whole U+0080,
  // while "\xC2" then "a" is broken.
  const std::string fragments[] = {"a", "Я", "\xF0\x9F\x98\x80", "\"", "\\", "/", "\n", "\x01", "\x7F", "\xFF",
                                   "\x80", "\xC0", "\xE2\x82", "\xED\xA0", "\xF4\x90", "\xF0", "\xC2"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Zero to seven pieces, so the empty string is compared too.
    const int count = static_cast<int>(rng() % 8);
    for (int i = 0; i < count; ++i) text += fragments[rng() % std::size(fragments)];
    const std::string expected = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Stops at the first mismatch and prints the text with non-ASCII escaped, as raw control or
    // broken bytes would be hard to read.
    ASSERT_EQ(quote(text), expected) << "as ASCII: "
                                      << nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace vindrel_core::json_text
