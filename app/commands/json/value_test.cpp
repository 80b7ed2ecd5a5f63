/*
 * Checks the JSON reader through parse and parse_document, comparing the kinds, values and error
 * strings that come back. Two of the refusal tests are tables pairing a text with its full
 * message, so rewording a reason or shifting an offset breaks rows here. Offsets count bytes from
 * 0 in the text handed to the parser. The tests share no state and can run in any order.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quembly_lib::json {
namespace {

using namespace std::string_literals;

TEST(JsonParse, KeepsNumberKindsAndDuplicateKeys) {
  // The value of c is 2^64, one past the largest UInt; d ends in a surrogate pair that must join
  // into one four-byte UTF-8 character.
  auto v = parse(R"({"a":500,"a":500.0,"b":-3,"c":18446744073709551616,"d":"x\u00e9\ud83d\ude00"})");
  // Has to end the test on failure, since dereferencing v is undefined when it holds an error.
  ASSERT_TRUE(v) << v.error();
  const auto& o = v->as_object();
  ASSERT_EQ(o.size(), 5u);
  EXPECT_EQ(o[0].second.kind(), Value::Kind::UInt);
  EXPECT_EQ(o[1].second.kind(), Value::Kind::Float);
  EXPECT_EQ(o[2].second.kind(), Value::Kind::Int);
  EXPECT_EQ(o[2].second.as_int(), -3);
  // Beyond 64 bits an integer reads as the nearest float.
  EXPECT_EQ(o[3].second.kind(), Value::Kind::Float);
  EXPECT_EQ(o[4].second.as_string(), "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(v->find("a")->kind(), Value::Kind::UInt);
  EXPECT_EQ(v->find_last("a")->kind(), Value::Kind::Float);
  EXPECT_EQ(v->find_last("z"), nullptr);
}

TEST(JsonParse, RefusesMalformedText) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"\\ud800\"", "\"a\x01\"", "nul", "{} x",
                           "1e400"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
  std::string deep(1000, '[');
  EXPECT_FALSE(parse(deep));
}

TEST(JsonParse, NumberEdges) {
  struct Case {
    const char* text;
    Value::Kind kind;
    double value;
  };
  // -0 is read as the integer 0, and Value::integer turns anything not negative into UInt, while
  // -0.0 has a fraction and stays Float. 1e-400 underflows to 0 and is accepted, unlike 1e400,
  // which is refused.
  const Case cases[] = {
      {"18446744073709551615", Value::Kind::UInt, 18446744073709551615.0},
      {"-9223372036854775808", Value::Kind::Int, -9223372036854775808.0},
      {"-9223372036854775809", Value::Kind::Float, -9223372036854775809.0},
      {"-0", Value::Kind::UInt, 0},
      {"-0.0", Value::Kind::Float, 0},
      {"1e-400", Value::Kind::Float, 0},
      {"2.5E-3", Value::Kind::Float, 0.0025},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // Exact equality holds because both sides round alike: 2^64-1 becomes 2^64 on each.
    EXPECT_EQ(v->to_double(), c.value) << c.text;
  }
}

TEST(JsonParse, NamesTheReasonAndTheByte) {
  struct Case {
    const char* name;
    // A std::string, because the rows with the s suffix hold a raw NUL, where a const char* text
    // would end.
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty text", "", "EOF while parsing a value at byte 0"},
      {"value cut off", R"({"id":)", "EOF while parsing a value at byte 6"},
      {"object cut off", R"({"a":1)", "EOF while parsing an object at byte 6"},
      {"list cut off", "[1", "EOF while parsing a list at byte 2"},
      {"string cut off", R"("abc)", "EOF while parsing a string at byte 4"},
      {"escape cut off", R"("\u12)", "EOF while parsing a string at byte 3"},
      {"no key", "{", "key must be a string at byte 1"},
      {"comma before brace", R"({"a":1,})", "key must be a string at byte 7"},
      {"comma before bracket", "[1,]", "expected value at byte 3"},
      {"no colon", R"({"a" "b"})", "expected `:` at byte 5"},
      {"no comma in list", "[1 2]", "expected `,` or `]` at byte 3"},
      {"no comma in object", R"({"a":1 "b"})", "expected `,` or `}` at byte 7"},
      {"broken word", "nul", "expected value at byte 0"},
      {"word then more", "[truex]", "expected `,` or `]` at byte 5"},
      {"leading zero", "01", "trailing characters at byte 1"},
      {"after the value", "{} x", "trailing characters at byte 3"},
      {"string after the value", R"({} "abc)", "trailing characters at byte 3"},
      {"fraction without digits", "1.", "invalid number at byte 2"},
      {"minus alone", "-x", "invalid number at byte 1"},
      {"too large", "1e400", "number out of range at byte 5"},
      {"raw control", "\"a\x01\"", "control character in string at byte 2"},
      {"unknown escape", R"("\x")", "invalid escape at byte 3"},
      {"escape not hex", R"("\u12G4")", "invalid escape at byte 6"},
      {"byte order mark", "\xEF\xBB\xBF{}", "expected value at byte 0"},
      {"raw NUL after the value", "{}\0"s, "trailing characters at byte 2"},
      {"raw NUL as a value", "[\0]"s, "expected value at byte 1"},
      {"raw NUL in a string", "\"a\0\""s, "control character in string at byte 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error(), c.error) << c.name;
  }
}

// Text that is not UTF-8, and escapes that name no character, are refused where they
// stop being text; an escaped U+0000 is a character and is kept.
TEST(JsonParse, StringsAreUnicodeText) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"lone 0xFF", "\"\xFF\"", "invalid UTF-8 in string at byte 1"},
      {"0xFF in a list", "[\"a\",\"\xFF\"]", "invalid UTF-8 in string at byte 6"},
      {"0xFF in a key", "{\"\xFF\":1}", "invalid UTF-8 in string at byte 2"},
      {"truncated two-byte", "\"\xD0\"", "invalid UTF-8 in string at byte 2"},
      {"truncated three-byte", "\"\xE2\x82x\"", "invalid UTF-8 in string at byte 3"},
      {"overlong C0 AF", "\"\xC0\xAF\"", "invalid UTF-8 in string at byte 1"},
      {"encoded surrogate ED A0 80", "\"\xED\xA0\x80\"", "invalid UTF-8 in string at byte 2"},
      {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "invalid UTF-8 in string at byte 2"},
      {"lone leading surrogate", R"("\ud800")", "lone leading surrogate at byte 7"},
      {"leading surrogate before another escape", R"("\ud800\n")", "lone leading surrogate at byte 7"},
      {"leading surrogate before a letter", R"("\ud800\u0041")", "lone leading surrogate at byte 13"},
      {"lone trailing surrogate", R"("\udc00")", "lone trailing surrogate at byte 7"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error(), c.error) << c.name;
  }
  // The raw literal passes the six characters of the escape, not a NUL byte.
  auto nul = parse(R"(["a\u0000b"])");
  ASSERT_TRUE(nul) << nul.error();
  EXPECT_EQ(nul->as_array()[0].as_string(), "a\0b"s);
}

TEST(JsonParse, NestingLimit) {
  auto nested = [](int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
  };
  // The limit is tested when a value begins, with up to 128 containers open. A 129th container may
  // therefore open and close empty, but a value inside it is refused.
  EXPECT_TRUE(parse(nested(129, "")));
  EXPECT_TRUE(parse(nested(128, "1")));
  EXPECT_EQ(parse(nested(129, " 1")).error(), "nesting too deep at byte 130");
  EXPECT_EQ(parse(nested(130, "")).error(), "nesting too deep at byte 129");
  std::string objects;
  // Each level is 7 bytes, so the refused value sits at 129 * 7 = 903, past the colon and the
  // spaces around it.
  for (int i = 0; i < 129; ++i) objects += R"({"k" : )";
  EXPECT_EQ(parse(objects + "1").error(), "nesting too deep at byte 903");
  // Hostile depth is refused at the limit, long before any stack could run out.
  EXPECT_EQ(parse(std::string(1'000'000, '[')).error(), "nesting too deep at byte 129");
}

TEST(JsonParse, ByteOrderMarkOnlyInDocuments) {
  auto v = parse_document("\xEF\xBB\xBF{\"a\":1}");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->find("a")->as_uint(), 1u);
  // Two of the three mark bytes are not skipped, and parse refuses a text starting with 0xEF.
  EXPECT_FALSE(parse_document("\xEF\xBB{}"));
}

}  // namespace
}  // namespace quembly_lib::json
