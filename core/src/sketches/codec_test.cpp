// The scene codec: round trips up to the limit, and every way a stored value is refused.
#include "sketches/sketches.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

namespace vindrel_core::sketches {
namespace {

std::vector<std::uint8_t> zlib_of(std::string_view text) {
  auto stored = deflate_scene(text);
  EXPECT_TRUE(stored) << stored.error().message();
  return stored ? *stored : std::vector<std::uint8_t>();
}

std::string message_of(std::span<const std::uint8_t> stored) {
  auto text = inflate_scene(stored);
  return text ? "<ok>" : text.error().message();
}

TEST(SceneCodec, GivesBackEveryTextUpToTheLimitByteForByte) {
  const std::string cases[] = {
      std::string(EMPTY_SCENE),
      R"(  {"elements":[{"text":"Схема — ёлка 🌲"}]}  )",
      std::string(SCENE_LIMIT, 'x'),
  };
  for (const auto& scene : cases) {
    auto back = inflate_scene(zlib_of(scene));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, scene) << scene.size();
  }
  // The stored form is a zlib stream (RFC 1950 header) at the default level.
  const auto stored = zlib_of(EMPTY_SCENE);
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored[0], 0x78);
  EXPECT_EQ(stored[1], 0x9c);
}

TEST(SceneCodec, RefusesDamagedCutForeignAndOversizedStreams) {
  const auto whole = zlib_of(R"({"elements":[]})");
  std::vector<std::uint8_t> corrupt = whole;
  corrupt[3] ^= 0xFF;
  const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 6);
  std::string overlong = std::string(SCENE_LIMIT, 'a');
  overlong.push_back('b');
  // The cap falls inside the two bytes of "я": the scene is too large, not broken text.
  std::string straddling = std::string(SCENE_LIMIT, 'a') + "я";
  const std::string latin1 = "{\"name\":\"caf\xE9\"}";

  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
    std::string message;
  };
  const Case cases[] = {
      {"not zlib at all", {'{', '}'}, "неверные данные: сцена не читается: corrupt deflate stream"},
      {"damaged data", corrupt, "неверные данные: сцена не читается: corrupt deflate stream"},
      {"cut short", cut, "неверные данные: сцена не читается: incomplete deflate stream"},
      {"empty value", {}, "неверные данные: сцена не читается: incomplete deflate stream"},
      {"text that is not UTF-8", zlib_of(latin1), "неверные данные: сцена не читается: stream did not contain valid UTF-8"},
      {"one byte over the limit", zlib_of(overlong), "неверные данные: сцена слишком большая"},
      {"over the limit inside a character", zlib_of(straddling), "неверные данные: сцена слишком большая"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.stored), c.message) << c.what;
}

}  // namespace
}  // namespace vindrel_core::sketches
