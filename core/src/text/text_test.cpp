/*
 * Table-driven tests that hold the text helpers to Unicode rules rather than to bytes or a locale.
 * Expected values are exact strings or counts, and the tables print the input or a label when a
 * case fails. The same Greek word goes through to_lower and fold_case to hold their one intended
 * difference, the final sigma. Malformed bytes must still be counted and folded as replacement
 * characters, while is_valid_utf8 has to refuse them.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

namespace vindrel_core::text {
namespace {

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  два слова  ", "два слова"},
      {"\t\n\r x \v\f", "x"},
      {"\u00A0нбсп\u00A0", "нбсп"},          // no-break space
      {"\u3000全角\u2003", "全角"},           // ideographic space, em space
      {"\u2028line\u2029", "line"},           // line and paragraph separators
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // not White_Space
      {"inner  space", "inner  space"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  // The leading blanks must stay, and the no-break space has to go together with the plain space
  // before it.
  EXPECT_EQ(trim_end("  a \u00A0"), "  a");
}

TEST(TextCount, CountsScalarValuesNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("ёжик"), 4u);
  EXPECT_EQ(char_count("😀x"), 2u);
  EXPECT_EQ(char_count("\xFF\xFE"), 2u);  // each invalid byte is one U+FFFD
  // Each of these letters takes two bytes, so the cut falls after byte 4; a cut by bytes would
  // return one letter.
  EXPECT_EQ(first_chars("ёжик", 2), "ёж");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(TextLower, FullMappingWithoutLocaleOrContext) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ABC xyz", "abc xyz"},
      {"ПРИВЕТ Ёлка", "привет ёлка"},
      {"İ", "i\u0307"},          // full mapping: two code points
      {"ΟΔΟΣ", "οδοσ"},          // no final-sigma context rule
      {"I", "i"},                // no Turkish tailoring
      {"ẞ", "ß"},
      {"1-2_3", "1-2_3"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(TextFold, WholeTextWithContextRules) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ΟΔΟΣ", "οδος"},          // a sigma ending a word is final
      {"ΣΟΣ ΟΔΟΣ", "σος οδος"},  // only where it ends the word
      {"ПРИВЕТ Ёлка", "привет ёлка"},
      {"İ", "i\u0307"},
      {"I", "i"},
      {"", ""},
      {"\xFF", "\uFFFD"},        // invalid UTF-8 folds as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(fold_case(c.in), c.out) << c.in;
}

TEST(TextQuote, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_quote("2025-2-3"), "\"2025-2-3\"");
  EXPECT_EQ(debug_quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quote("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
  // The length is given because the literal begins with a NUL, where the const char* constructor
  // would stop and leave an empty view.
  EXPECT_EQ(debug_quote(std::string_view("\0\x1b", 2)), "\"\\0\\u{1b}\"");
  EXPECT_EQ(debug_quote("дата's"), "\"дата's\"");
}

TEST(TextUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* label;
    std::string_view text;
    bool valid;
  };
  // The upper limit is tested from both sides: F4 8F BF BF is U+10FFFF and F4 90 80 80 would be
  // the value after it. ED A0 80 would decode to U+D800.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii and Cyrillic", "Дом 42", true},
      {"four-byte emoji", "\xF0\x9F\x8E\x84", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut sequence", "\xD0", false},
      {"lone continuation", "\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(TextCount, TakesTheRussianFormOfTheNumber) {
  // 111 differs from 101 because its last two digits are 11. 4294967312 is 2^32 + 16, so a count
  // cut to 32 bits would print as 16.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 дней"},   {1, "1 день"},     {2, "2 дня"},      {4, "4 дня"},       {5, "5 дней"},
      {11, "11 дней"}, {12, "12 дней"},   {14, "14 дней"},   {21, "21 день"},    {22, "22 дня"},
      {25, "25 дней"}, {101, "101 день"}, {111, "111 дней"}, {1004, "1004 дня"}, {4294967312, "4294967312 дней"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(count_ru(n, "день", "дня", "дней"), want);
}

}  // namespace
}  // namespace vindrel_core::text
