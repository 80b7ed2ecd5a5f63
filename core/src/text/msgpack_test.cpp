/*
 * Tests the MessagePack writer against exact bytes in hex and the reader against both the writer's
 * output and hand-made input. The head table runs as a parameterized suite, one test per row. The
 * reader tests put several values in one buffer and read them back in order, or read one container
 * head and skip what it holds. Both check `at_end` on success, which shows that neither too few
 * nor too many bytes were consumed.
 */
#include "text/msgpack.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vindrel_core::msgpack {
namespace {

// High half first, in lower case; the expected strings are compared as text and must be written
// the same way.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Takes two digits at a time; a single digit left at the end is ignored.
Bytes from_hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// `head` is computed while the table is built. Being optional, it also holds the results of the
// functions that return a plain `Head`.
struct HeadCase {
  std::string name;
  std::optional<Head> head;
  std::string expected;  // hex; empty: no form
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of raw bytes.
std::ostream& operator<<(std::ostream& os, const HeadCase& c) { return os << c.name; }

// Each form at both ends of its range: the writer must never take a wider form than the
// value needs, nor a narrower one that cuts it.
std::vector<HeadCase> smallest_form_cases() {
  // 2^32 is the first length without a form; one less is the largest that has one.
  constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
  return {
      {"str 31 fixstr", str_head(31), "bf"},
      {"str 32 str8", str_head(32), "d920"},
      {"str 255 str8", str_head(255), "d9ff"},
      {"str 256 str16", str_head(256), "da0100"},
      {"str 65535 str16", str_head(65535), "daffff"},
      {"str 65536 str32", str_head(65536), "db00010000"},
      {"str 4GiB-1 str32", str_head(k4G - 1), "dbffffffff"},
      {"str 4GiB none", str_head(k4G), ""},
      {"bin 0 bin8", bin_head(0), "c400"},
      {"bin 255 bin8", bin_head(255), "c4ff"},
      {"bin 256 bin16", bin_head(256), "c50100"},
      {"bin 65536 bin32", bin_head(65536), "c600010000"},
      {"bin 4GiB none", bin_head(k4G), ""},
      {"array 15 fixarray", array_head(15), "9f"},
      {"array 16 array16", array_head(16), "dc0010"},
      {"array 65536 array32", array_head(65536), "dd00010000"},
      {"array 4GiB none", array_head(k4G), ""},
      {"map 0 fixmap", map_head(0), "80"},
      {"map 15 fixmap", map_head(15), "8f"},
      {"map 16 map16", map_head(16), "de0010"},
      {"map 4GiB none", map_head(k4G), ""},
      {"uint 127 fixint", unsigned_head(127), "7f"},
      {"uint 128 uint8", unsigned_head(128), "cc80"},
      {"uint 256 uint16", unsigned_head(256), "cd0100"},
      {"uint 65536 uint32", unsigned_head(65536), "ce00010000"},
      {"uint 2^32 uint64", unsigned_head(k4G), "cf0000000100000000"},
      {"int 0 fixint", int_head(0), "00"},
      {"int 255 unsigned uint8", int_head(255), "ccff"},
      {"int -1 negative fixint", int_head(-1), "ff"},
      {"int -32 negative fixint", int_head(-32), "e0"},
      {"int -33 int8", int_head(-33), "d0df"},
      {"int -128 int8", int_head(-128), "d080"},
      {"int -129 int16", int_head(-129), "d1ff7f"},
      {"int -32769 int32", int_head(-32769), "d2ffff7fff"},
      {"int -2^31-1 int64", int_head(std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1),
       "d3ffffffff7fffffff"},
      {"int max uint64", int_head(std::numeric_limits<std::int64_t>::max()), "cf7fffffffffffffff"},
      {"float 1.5 float64", float64_head(1.5), "cb3ff8000000000000"},
      {"float -0 keeps its sign", float64_head(-0.0), "cb8000000000000000"},
  };
}

class SmallestForm : public ::testing::TestWithParam<HeadCase> {};

TEST_P(SmallestForm, WritesTheOneEncoding) {
  const HeadCase& c = GetParam();
  // An empty string stands for "no form", and such a row must end here because there is no head to
  // read.
  if (c.expected.empty()) {
    EXPECT_FALSE(c.head.has_value());
    return;
  }
  ASSERT_TRUE(c.head.has_value());
  EXPECT_EQ(hex(c.head->bytes()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Heads, SmallestForm, ::testing::ValuesIn(smallest_form_cases()),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique. "int -1 negative fixint" becomes
                           // "int__1_negative_fixint".
                           std::string name;
                           for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// What the writer puts, the reader gives back with its type and value.
TEST(ReaderTest, ReadsBackWhatTheWriterPuts) {
  // The array and map heads go last because their elements are not written; `next` reads a head
  // without looking for them, so the input still ends cleanly.
  Bytes out;
  // The values are picked to need more than the shortest form: -40000 does not fit 16 bits, 40
  // characters pass the fixstr limit of 31, 300 bytes need a 16-bit length and 20 elements pass
  // the fixarray limit of 15.
  put(out, int_head(-40000));
  put(out, unsigned_head(std::uint64_t{1} << 40));
  put(out, float64_head(-2.25));
  ASSERT_TRUE(put_str(out, std::string(40, 'x')));
  ASSERT_TRUE(put_bin(out, Bytes(300, 7)));
  put(out, *array_head(20));
  put(out, *map_head(3));

  Reader in(out);
  auto integer = in.next();
  // The type is checked along with presence, since an item of another type would leave the field
  // read next at its default.
  ASSERT_TRUE(integer && integer->type == Type::Signed);
  EXPECT_EQ(integer->signed_value, -40000);
  auto big = in.next();
  ASSERT_TRUE(big && big->type == Type::Unsigned);
  EXPECT_EQ(big->unsigned_value, std::uint64_t{1} << 40);
  auto real = in.next();
  ASSERT_TRUE(real && real->type == Type::Float64);
  EXPECT_EQ(real->real, -2.25);
  auto text = in.next();
  ASSERT_TRUE(text && text->type == Type::Str);
  EXPECT_EQ(text->text(), std::string(40, 'x'));
  auto bytes = in.next();
  ASSERT_TRUE(bytes && bytes->type == Type::Bin);
  EXPECT_EQ(Bytes(bytes->bytes.begin(), bytes->bytes.end()), Bytes(300, 7));
  auto array = in.next();
  ASSERT_TRUE(array && array->type == Type::Array);
  EXPECT_EQ(array->size, 20u);
  auto map = in.next();
  ASSERT_TRUE(map && map->type == Type::Map);
  EXPECT_EQ(map->size, 3u);
  EXPECT_TRUE(in.at_end());
}

// 0x91 is an array of one element, so each byte holds the next one. The innermost array lacks its
// element until the caller appends one.
Bytes nested_arrays(std::size_t levels) { return Bytes(levels, 0x91); }

// Skipping stops at a truncation, the unused byte, and containers deeper than the limit;
// wider forms than the writer's are read all the same.
TEST(ReaderTest, SkipsWhatItCanAndRefusesTheRest) {
  struct Case {
    std::string name;
    Bytes input;
    bool skipped;
  };
  // 1023 arrays around an empty one (0x90) make 1024 containers, exactly the limit; `past_limit`
  // has one more.
  Bytes at_limit = nested_arrays(kMaxDepth - 1);
  at_limit.push_back(0x90);
  Bytes past_limit = nested_arrays(kMaxDepth);
  past_limit.push_back(0x90);
  // The nil sits inside the 1024th array. It opens no level, so it is still skipped.
  Bytes scalar_at_limit = nested_arrays(kMaxDepth);
  scalar_at_limit.push_back(0xc0);
  // The first row is a map of two entries: key "a" in the str8 form with a one-byte extension,
  // then key 1 in the uint16 form with a two-byte one. In the truncated rows, c4 05 declares five
  // bytes where one follows, and the last map lacks its second value.
  const Case cases[] = {
      {"map with an ext and wide forms", from_hex("82" "d90161" "d40100" "cd0001" "c70201aabb"), true},
      {"containers at the limit", at_limit, true},
      {"a scalar inside the deepest container", scalar_at_limit, true},
      {"containers past the limit", past_limit, false},
      {"hostile nesting", nested_arrays(200000), false},
      {"declared length past the input", from_hex("91c40541"), false},
      {"unused byte 0xc1", from_hex("92c0c1"), false},
      {"map cut short", from_hex("82a161c0a162"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(c.input);
    auto first = in.next();
    // Every row starts with a complete container head, so a refusal has to come from `skip`.
    ASSERT_TRUE(first);
    EXPECT_EQ(in.skip(*first, 0), c.skipped);
    if (c.skipped) {
      EXPECT_TRUE(in.at_end());
    }
  }
}

}  // namespace
}  // namespace vindrel_core::msgpack
