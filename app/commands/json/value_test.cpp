#include "json/value.hpp"

#include <gtest/gtest.h>

namespace quembly_lib::json {
namespace {

TEST(JsonParse, KeepsNumberKindsAndDuplicateKeys) {
  auto v = parse(R"({"a":500,"a":500.0,"b":-3,"c":18446744073709551616,"d":"x\u00e9\ud83d\ude00"})");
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
}

TEST(JsonParse, RefusesMalformedText) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "01", "1.", "\"\\ud800\"", "\"a\x01\"", "nul", "{} x",
                           "1e400"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
  std::string deep(1000, '[');
  EXPECT_FALSE(parse(deep));
}

}  // namespace
}  // namespace quembly_lib::json
