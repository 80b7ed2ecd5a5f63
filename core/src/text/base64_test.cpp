/*
 * Checks the base64 codec with a table of texts, each paired with its bytes or a refusal, and with
 * a round trip over inputs that grow by one byte.
 */
#include "text/base64.hpp"

#include <gtest/gtest.h>

namespace vindrel_core::text {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, DecodesOnlyTheCanonicalForm) {
  struct Case {
    const char* what;
    std::string_view text;
    std::optional<std::string_view> decoded;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", "Zg==", "f"},
      {"two bytes", "Zm8=", "fo"},
      {"three bytes", "Zm9v", "foo"},
      {"the last two letters", "+/8=", "\xfb\xff"},
      {"filling missing", "Zg", std::nullopt},
      {"filling short", "Zg=", std::nullopt},
      {"stray bits before ==", "Zh==", std::nullopt},
      {"stray bits before =", "Zm9=", std::nullopt},
      {"filling inside", "Zg==Zg==", std::nullopt},
      {"three fillers", "Z===", std::nullopt},
      {"only fillers", "====", std::nullopt},
      {"a space", "Zm 9", std::nullopt},
      {"a line break", "Zm9v\nZm9v", std::nullopt},
      {"trailing line break", "Zm9v\n", std::nullopt},
      {"URL-safe alphabet", "-_8=", std::nullopt},
      {"a NUL byte", std::string_view("Zm9\0", 4), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = base64_decode(c.text);
    // Presence must agree before `*c.decoded` is read below; a mismatch ends the test at that row.
    ASSERT_EQ(got.has_value(), c.decoded.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.decoded) << c.what;
    }
  }
}

// Each round encodes before it appends, so sizes 0 to 259 are covered, the empty input included.
TEST(Base64, EncodingRoundTripsEveryTailLength) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 260; ++n) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << n;
    // The cast keeps the low byte: n = 7 gives 259, stored as 3. As 37 is odd, 256 rounds in a row
    // produce every byte value once.
    bytes.push_back(static_cast<std::uint8_t>(n * 37));
  }
  // A fixed text as well, since a round trip alone would pass if both directions shared one
  // mistake.
  EXPECT_EQ(base64_encode(bytes_of("foob")), "Zm9vYg==");
}

}  // namespace
}  // namespace vindrel_core::text
