/*
 * Checks the generated keys and the error texts against fixed tables, and the general properties
 * of key_between with random inserts. The placement tests go through the list overload of
 * key_for_position. Expected keys follow from digit values: "0" is 0, "A" is 10, "a" is 36 and "z"
 * is 61, with 62 standing for no upper bound.
 */
#include "storage/sort_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace vindrel_core::sort_key {
namespace {

using Opt = std::optional<std::string>;

TEST(KeyBetweenTest, WorkedValues) {
  struct Case {
    Opt left, right;
    std::string key;
  };
  // With no neighbours the key is (0 + 62) / 2 = 31, "V". "a5" and "b" have adjacent first digits,
  // so "a" is kept and (5 + 62) / 2 = 33 adds "X". With "b3" on the right, "b" alone already fits.
  // "Vz" and "W" keep "V", then "z", and only then find room for "V".
  const Case cases[] = {
      {{}, {}, "V"},         {"V", {}, "k"},         {"k", {}, "s"},       {{}, "V", "F"},
      {"V", "k", "c"},       {"a", {}, "n"},         {"a", "b", "aV"},     {"z", {}, "zV"},
      {{}, "1", "0V"},       {{}, "01", "00V"},      {"a5", "b3", "b"},    {"a5", "b", "aX"},
      {"a", "a05", "a02"},   {"Vz", "W", "VzV"},     {"zzz", {}, "zzzV"},
  };
  for (const auto& c : cases) {
    auto key = key_between(c.left, c.right);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*key, c.key) << c.left.value_or("-") << " .. " << c.right.value_or("-");
  }
}

TEST(KeyBetweenTest, AppendingAndPrepending) {
  std::vector<std::string> appended, prepended;
  Opt last, first;
  for (int i = 0; i < 8; ++i) {
    // Each new key becomes the neighbour of the next one, so the gap towards the end halves: 31,
    // 46, 54, 58, 60, 61. After "z" no single digit is left, and the key grows to "zV".
    last = *key_between(last, std::nullopt);
    appended.push_back(*last);
    // The mirror case runs 31, 15, 7, 3, 1; below "1" the key keeps a leading "0" and starts again
    // at "V".
    first = *key_between(std::nullopt, first);
    prepended.push_back(*first);
  }
  EXPECT_THAT(appended, ::testing::ElementsAre("V", "k", "s", "w", "y", "z", "zV", "zk"));
  EXPECT_THAT(prepended, ::testing::ElementsAre("V", "F", "7", "3", "1", "0V", "0F", "07"));
}

TEST(KeyBetweenTest, RefusesBrokenNeighbours) {
  struct Case {
    Opt left, right;
    std::string message;
  };
  // Both sides go through the same three checks, and the message names the side. The last two
  // cases have valid keys in the wrong order, with equal keys counted as wrong.
  const Case cases[] = {
      {"", {}, "неверные данные: слева: пустой ключ порядка"},
      {"a-b", {}, "неверные данные: слева: в ключе порядка недопустимый символ"},
      {"ж", {}, "неверные данные: слева: в ключе порядка недопустимый символ"},
      {"a0", {}, "неверные данные: слева: ключ порядка кончается нулём"},
      {{}, "", "неверные данные: справа: пустой ключ порядка"},
      {{}, "b:", "неверные данные: справа: в ключе порядка недопустимый символ"},
      {{}, "10", "неверные данные: справа: ключ порядка кончается нулём"},
      {"a0", "", "неверные данные: слева: ключ порядка кончается нулём"},  // left is tested first
      {"k", "k", "неверные данные: порядок нарушен: \"k\" должен быть меньше \"k\""},
      {"k", "V", "неверные данные: порядок нарушен: \"k\" должен быть меньше \"V\""},
  };
  for (const auto& c : cases) {
    auto key = key_between(c.left, c.right);
    ASSERT_FALSE(key) << *key;
    EXPECT_EQ(key.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(key.error().message(), c.message);
  }
}

TEST(KeyBetweenTest, RandomInsertsStayStrictlyOrderedAndShort) {
  // A fixed seed, so that a failure can be repeated.
  std::mt19937 rng(12345);
  std::vector<std::string> list;
  for (int i = 0; i < 2000; ++i) {
    // The upper end is inclusive: at == list.size() appends, with no right neighbour.
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, list.size())(rng);
    Opt left = at > 0 ? Opt(list[at - 1]) : std::nullopt;
    Opt right = at < list.size() ? Opt(list[at]) : std::nullopt;
    auto key = key_between(left, right);
    ASSERT_TRUE(key) << key.error().message();
    if (left) {
      ASSERT_LT(*left, *key);
    }
    if (right) {
      ASSERT_LT(*key, *right);
    }
    // The key goes into the list and may be a neighbour later, where key_between would refuse a
    // trailing zero.
    ASSERT_NE(key->back(), '0');
    std::size_t longest = std::max(left ? left->size() : 0, right ? right->size() : 0);
    // One insert adds at most one character to the longer of its neighbours, as "a" and "b" give
    // "aV".
    ASSERT_LE(key->size(), longest + 1);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), *key);
  }
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // is_sorted accepts equal neighbours, so duplicates need a check of their own.
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
}

TEST(DigitValueTest, AlphabetOnly) {
  EXPECT_EQ(digit_value('0'), 0);
  EXPECT_EQ(digit_value('9'), 9);
  EXPECT_EQ(digit_value('A'), 10);
  EXPECT_EQ(digit_value('Z'), 35);
  EXPECT_EQ(digit_value('a'), 36);
  EXPECT_EQ(digit_value('z'), 61);
  // The first five characters sit right outside the ranges in ASCII: ":" after "9", "@" before
  // "A", "[" after "Z", "`" before "a" and "{" after "z". The last is a byte above ASCII, which
  // must not be taken for a digit.
  for (unsigned char c : std::string_view(":@[`{- \xd0")) {
    EXPECT_FALSE(digit_value(c)) << int(c);
  }
}

TEST(KeyForPositionTest, PicksNeighbours) {
  // The keys have the values 15, 31 and 46. Before "b" gives (15 + 31) / 2 = 23, "N", and after
  // "b" gives (31 + 46) / 2 = 38, "c".
  const SiblingList siblings = {{"a", "F"}, {"b", "V"}, {"c", "k"}};
  struct Case {
    Position position;
    std::string key;
  };
  const Case cases[] = {
      {Position::first(), "7"},       {Position::last(), "s"},        {Position::before("a"), "7"},
      {Position::before("b"), "N"},   {Position::after("b"), "c"},    {Position::after("c"), "s"},
  };
  for (const auto& c : cases) {
    auto key = key_for_position(siblings, c.position);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(*key, c.key) << c.position.id;
  }
  EXPECT_EQ(*key_for_position({}, Position::first()), "V");
  EXPECT_EQ(*key_for_position({}, Position::last()), "V");
  EXPECT_EQ(*key_for_position({{"x", "zzz"}}, Position::last()), "zzzV");
  EXPECT_EQ(*key_for_position({{"x", "1"}}, Position::before("x")), "0V");
}

TEST(KeyForPositionTest, Failures) {
  // Two siblings share a key, so any place between them is refused, whichever of the two names it.
  const SiblingList equal = {{"a", "k"}, {"b", "k"}};
  EXPECT_EQ(key_for_position(equal, Position::before("b")).error().message(),
            "неверные данные: порядок нарушен: \"k\" должен быть меньше \"k\"");
  EXPECT_EQ(key_for_position(equal, Position::after("a")).error().message(),
            "неверные данные: порядок нарушен: \"k\" должен быть меньше \"k\"");
  EXPECT_EQ(key_for_position(equal, Position::after("zz")).error().message(),
            "неверные данные: соседа zz нет в списке");
  EXPECT_EQ(key_for_position({}, Position::before("a")).error().message(), "неверные данные: соседа a нет в списке");
  // A broken stored key fails only next to it, naming its side.
  const SiblingList broken = {{"a", "a0"}, {"b", "k"}, {"c", "s"}};
  // The same bad key "a0" is the left neighbour here and the right one for Position::first(),
  // hence the different side in the message.
  EXPECT_EQ(key_for_position(broken, Position::after("a")).error().message(),
            "неверные данные: слева: ключ порядка кончается нулём");
  EXPECT_EQ(key_for_position(broken, Position::first()).error().message(),
            "неверные данные: справа: ключ порядка кончается нулём");
  // Placing after "b" looks only at "k" and "s", so the bad key of "a" is never checked.
  EXPECT_TRUE(key_for_position(broken, Position::after("b")));
}

}  // namespace
}  // namespace vindrel_core::sort_key
