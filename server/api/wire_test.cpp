// Strict base64, the body reader and the cursor parser.
#include "api/wire.hpp"

#include <gtest/gtest.h>

namespace plavo_sync {
namespace {

// Parameter of the round trip. bytes is a std::string because the expected value may hold
// arbitrary bytes, and name becomes the suffix of the test's name, where gtest takes only letters,
// digits and underscores and wants no name twice in a suite.
struct Base64Case {
  const char* name;
  std::string bytes;
  const char* text;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a failure would print the parameter as a dump of its raw bytes.
void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64RoundTrip : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTrip, EncodesAndDecodesTheStandardSpelling) {
  const auto& c = GetParam();
  EXPECT_EQ(base64_encode(c.bytes), c.text);
  auto back = base64_decode(c.text);
  // Stops the test here when there is no value, since the next line dereferences the optional.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, c.bytes);
}

// RFC 4648 test vectors, plus bytes that use "+" and "/".
INSTANTIATE_TEST_SUITE_P(Vectors, Base64RoundTrip,
                         ::testing::Values(Base64Case{"empty", "", ""}, Base64Case{"f", "f", "Zg=="},
                                           Base64Case{"fo", "fo", "Zm8="}, Base64Case{"foo", "foo", "Zm9v"},
                                           Base64Case{"foob", "foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "foobar", "Zm9vYmFy"},
                                           Base64Case{"high_bits", std::string("\xfb\xff\xbf", 3), "+/+/"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadBase64 {
  const char* name;
  const char* text;
};

void PrintTo(const BadBase64& c, std::ostream* os) { *os << c.name; }

class Base64Refusal : public ::testing::TestWithParam<BadBase64> {};

TEST_P(Base64Refusal, GivesNoValue) { EXPECT_FALSE(base64_decode(GetParam().text).has_value()); }

// "Z===" counts as two pads, so the "=" in its second place comes too early. In "Zh==" the h is
// 33, whose low four bits are 0001 where the padding wants zeros; "Zg==" with g as 32 is the
// accepted spelling. In "Zm9=" the 9 is 61, whose low two bits are 01, while the 8 of "Zm8=" is 60
// and leaves them clear.
INSTANTIATE_TEST_SUITE_P(Texts, Base64Refusal,
                         ::testing::Values(BadBase64{"missing_padding", "Zg"}, BadBase64{"one_pad_short", "Zg="},
                                           BadBase64{"url_alphabet", "-_-_"}, BadBase64{"white_space", "Zm9v Zg=="},
                                           BadBase64{"line_break", "Zm9v\nZg=="},
                                           BadBase64{"pad_in_middle", "Zg==Zm9v"},
                                           BadBase64{"three_pads", "Z==="}, BadBase64{"all_pads", "===="},
                                           BadBase64{"unused_bits_set_two_pads", "Zh=="},
                                           BadBase64{"unused_bits_set_one_pad", "Zm9="},
                                           BadBase64{"length_not_multiple_of_4", "Zm9vY"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The field an ApiError names, or "" when the reader accepted.
template <typename F>
std::string refused_field(F&& f) {
  try {
    f();
  } catch (const ApiError& e) {
    // A refusal seen through this helper must be the plain 400, so a 413 fails here. Exceptions of
    // other types pass through and fail the test.
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.code, "invalid_request");
    return e.field;
  }
  return "";
}

TEST(ParseBody, RefusesARepeatedKeyByItsNameAtAnyDepth) {
  EXPECT_EQ(refused_field([] { parse_body(R"({"email":"a","email":"b"})"); }), "email");
  // The refusal names the inner key alone, without the path to it. The quick reader gives up on
  // the repetition, and the full parser's callback finds it in the set kept for the innermost open
  // object.
  EXPECT_EQ(refused_field([] { parse_body(R"({"device":{"name":"a","name":"b"}})"); }), "name");
  // The same key in two different objects is no repetition.
  EXPECT_EQ(refused_field([] { parse_body(R"({"a":{"name":1},"b":{"name":2}})"); }), "");
}

// "[]" and "null" are valid JSON and fail only because the result is no object. The lone "{"
// passes the shape check, which does not ask that brackets close, and is refused by the full
// parser.
TEST(ParseBody, RefusesWhatIsNotOneObjectAsBody) {
  for (const char* text : {"", "[]", "\"text\"", "{", "{} {}", "{\"a\":1} x", "null"}) {
    EXPECT_EQ(refused_field([&] { parse_body(text); }), "body") << text;
  }
}

// Sixteen levels, the body's own object the first, whichever reader takes the text; the
// full parser would otherwise hold a value for every level of a megabyte of brackets.
TEST(ParseBody, RefusesNestingDeeperThanSixteenLevelsWhicheverReaderTakesIt) {
  // The object is one level and the arrays are the rest: nested(3, "") gives {"a":[[]]}. A space
  // after the brace makes the quick reader give up, so the same depth is tried on the other path.
  const auto nested = [](int levels, const char* space) {
    return "{" + std::string(space) + "\"a\":" + std::string(static_cast<std::size_t>(levels - 1), '[') +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  // objects(3) gives { "a":{"a":{}}}, and its space keeps it from the quick reader too.
  const auto objects = [](int levels) {
    std::string text = "{ ";
    for (int i = 1; i < levels; ++i) text += "\"a\":{";
    return text + std::string(static_cast<std::size_t>(levels), '}');
  };
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  };
  // The escaped quote must not end the string, or the forty braces after it would count as levels.
  // The siblings open 28 arrays between them, yet no more than 16 levels are open at once (object,
  // outer array, 14 inner), so the case fails if closing brackets do not lower the depth.
  const Case cases[] = {
      {"sixteen levels, plain", nested(16, ""), false},
      {"sixteen levels, with white space", nested(16, " "), false},
      {"seventeen levels, plain", nested(17, ""), true},
      {"seventeen levels, with white space", nested(17, " "), true},
      {"objects seventeen deep", objects(17), true},
      {"objects sixteen deep", objects(16), false},
      {"brackets inside a text", "{ \"a\":\"" + std::string(40, '[') + "\"}", false},
      {"brackets after an escaped quote", "{ \"a\":\"\\\"" + std::string(40, '{') + "\"}", false},
      {"deep siblings, each within", "{ \"a\":[" + std::string(14, '[') + std::string(14, ']') + "," +
                                         std::string(14, '[') + std::string(14, ']') + "]}",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refused_field([&] { parse_body(c.text); }), c.refused ? "body" : "");
  }
}

// What a refusal of the body is: "" when it is read, else status and code.
template <class F>
std::string refusal(F&& f) {
  // Gives status and code but not the field, so these cases can tell the 413 of a batch from an
  // ordinary 400.
  try {
    f();
  } catch (const ApiError& e) {
    return std::to_string(e.status) + " " + e.code;
  }
  return "";
}

// Wider than its form allows is refused before either reader builds a value for each
// member or item; a comma inside a string parts nothing.
TEST(ParseBody, RefusesWiderThanItsFormWhicheverReaderTakesIt) {
  // Numbers the keys so that no case is refused for a repeated key instead of its width:
  // members(2, " ") gives {"k0": 0,"k1": 0}.
  const auto members = [](int n, const char* space) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + space + "0";
    return text + "}";
  };
  const auto items = [](int n) {
    std::string text = R"({"records":[)";
    for (int i = 0; i < n; ++i) text += i ? ",{}" : "{}";
    return text + "]}";
  };
  // Only the items are widened; members stay at the default of 16. The named code turns an array
  // that is too long into a 413.
  const JsonWidth push{.items = 500, .too_many_items = "batch_too_large"};
  struct Case {
    const char* what;
    std::string text;
    JsonWidth width;
    const char* refused;
  };
  // Width is counted by commas: 16 items have 15 commas and pass, while the sixteenth comma of 17
  // items reaches the cap. The last case has more than 16 commas in one string, with an escaped
  // quote among them that must not end it.
  const Case cases[] = {
      {"16 members", members(16, ""), {}, ""},
      {"17 members", members(17, ""), {}, "400 invalid_request"},
      {"17 members, not plain", members(17, " "), {}, "400 invalid_request"},
      {"16 items", items(16), {}, ""},
      {"17 items", items(17), {}, "400 invalid_request"},
      {"500 items of a push", items(500), push, ""},
      {"501 items of a push", items(501), push, "413 batch_too_large"},
      {"commas inside a string", R"({"a":",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\",,,,,,,,,,,,,,,,,"})", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal([&] { parse_body(c.text, c.width); }), c.refused) << c.what;
}

TEST(ParseBody, QuickReaderGivesTheFullParsersValueOrNone) {
  // Every body here, read quickly or not, must mean what the full parser makes of it; the
  // plain ones must take the quick way, or a push pays the slow one again.
  struct Case {
    const char* what;
    std::string text;
    // Whether parse_plain_body must give a value; false means it must leave the text to the full
    // parser, not that the body is refused.
    bool plain;
  };
  // The quick reader stops at 19 digits, so the twenty-digit number goes to the full parser
  // although it is the largest that 64 bits hold. In "truex" the word itself is taken, and the x
  // then fails as neither a comma nor a closing brace. The deep case meets the quick reader's own
  // depth limit, as parse_plain_body does no shape check first.
  const Case cases[] = {
      {"a push batch",
       R"({"records":[{"record_id":"r1","base_version":0,"key_id":"AAAAAAAAAAAAAAAAAAAAAA==","ciphertext":"Zm9v",)"
       R"("deleted":false},{"record_id":"r2","base_version":17,"key_id":"AAAAAAAAAAAAAAAAAAAAAA==","ciphertext":"",)"
       R"("deleted":true}]})",
       true},
      {"empty object", "{}", true},
      {"nesting, null and empty texts", R"({"":{"a":[[],{},null,"",0]},"b":[true,false]})", true},
      {"largest number kept whole", R"({"n":9999999999999999999})", true},
      {"twenty digits", R"({"n":18446744073709551615})", false},
      {"white space", R"({ "a":1})", false},
      {"escape", R"({"a":"line\nbreak"})", false},
      {"escaped quote", R"({"a":"x\"y"})", false},
      {"non-ASCII text", R"({"a":"ключ"})", false},
      {"raw control character", std::string("{\"a\":\"\x01\"}"), false},
      {"fraction", R"({"a":1.5})", false},
      {"exponent", R"({"a":1e3})", false},
      {"negative", R"({"a":-1})", false},
      {"leading zero", R"({"a":01})", false},
      {"repeated key", R"({"a":1,"a":2})", false},
      {"trailing text", R"({"a":1} x)", false},
      {"second document", R"({"a":1}{})", false},
      {"array as body", "[]", false},
      {"cut off string", R"({"a":"x)", false},
      {"trailing comma", R"({"a":[1,]})", false},
      {"misspelt word", R"({"a":tru})", false},
      {"word run on", R"({"a":truex})", false},
      {"too deep", std::string(17, '[').insert(0, "{\"a\":") + std::string(17, ']') + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto quick = parse_plain_body(c.text);
    EXPECT_EQ(quick.has_value(), c.plain);
    // Compares with json::parse itself, because parse_body would try the quick reader first and
    // compare it with its own result.
    if (quick) { EXPECT_EQ(*quick, json::parse(c.text)); }
  }
}

TEST(Readers, NameTheRefusedMemberAndRefuseWrongTypes) {
  // Each member is wrong in its own way: 1.5 must not be cut to 1, which would be in range; 7 is
  // no string; "true" is a text, not a boolean; big is over INT64_MAX; "Zg" lacks its padding. The
  // value 3 of ok is refused or read by range alone.
  const json body = json::parse(R"({"n":1.5,"s":7,"b":"true","big":18446744073709551615,"ok":3,"bytes":"Zg"})");
  EXPECT_EQ(refused_field([&] { read_int(body, "n", 0, 10); }), "n");
  EXPECT_EQ(refused_field([&] { read_int(body, "big", 0, INT64_MAX); }), "big");
  EXPECT_EQ(refused_field([&] { read_int(body, "ok", 4, 10); }), "ok");
  EXPECT_EQ(refused_field([&] { read_string(body, "s", 10); }), "s");
  EXPECT_EQ(refused_field([&] { read_bool(body, "b"); }), "b");
  EXPECT_EQ(refused_field([&] { read_bytes(body, "bytes", 0, 10); }), "bytes");
  EXPECT_EQ(refused_field([&] { read_string(body, "absent", 10); }), "absent");
  // The fourth argument replaces the member's own name in the refusal.
  EXPECT_EQ(refused_field([&] { read_string(body, "absent", 10, "outer"); }), "outer");
  EXPECT_EQ(read_int(body, "ok", 0, 10), 3);
}

// An empty optional equals no number, so the comparisons also check that there is a value.
// INT64_MIN is the case that needs the sign parsed with the digits, since its magnitude is one
// more than INT64_MAX. In "--1" only one sign is taken off, and the second is no digit.
TEST(ParseDecimal, ReadsSignedI64Only) {
  EXPECT_EQ(parse_decimal("0"), 0);
  EXPECT_EQ(parse_decimal("+42"), 42);
  EXPECT_EQ(parse_decimal("-7"), -7);
  EXPECT_EQ(parse_decimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_decimal("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "9223372036854775808", "1.0", " 1", "1 ", "0x10", "1e3", "--1"}) {
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace plavo_sync
