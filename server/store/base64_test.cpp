// Strict base64: the standard spelling both ways, and every other text refused.
#include "store/base64.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace plavo_sync {
namespace {

// A valid pair, checked in both directions. `name` becomes the test's suffix, so it must be unique
// and hold only letters, digits and underscores.
struct Base64Case {
  const char* name;
  std::string bytes;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// failures then show the case name rather than a raw dump of the object.
void PrintTo(const Base64Case& c, std::ostream* os) { *os << c.name; }

class Base64RoundTrip : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTrip, EncodesAndDecodesTheStandardSpelling) {
  const auto& c = GetParam();
  EXPECT_EQ(base64_encode(c.bytes), c.text);
  auto back = base64_decode(c.text);
  // ASSERT, not EXPECT: the next line dereferences the optional, which is undefined when it is
  // empty.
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

// `text` must break at least one decoder rule: length, alphabet, padding place or unused bits.
struct BadBase64 {
  const char* name;
  const char* text;
};

void PrintTo(const BadBase64& c, std::ostream* os) { *os << c.name; }

class Base64Refusal : public ::testing::TestWithParam<BadBase64> {};

TEST_P(Base64Refusal, GivesNoValue) { EXPECT_FALSE(base64_decode(GetParam().text).has_value()); }

// "Zh==" reaches the last check: h is 33 (100001), and two pads require its low four bits to be
// zero. In "Zm9=", 9 is 61 (111101), whose low two bits are 01. "Z===" counts as two pads, so the
// "=" in second place is refused.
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

}  // namespace
}  // namespace plavo_sync
