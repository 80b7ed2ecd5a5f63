// Stored occurrence patches that are not patches: written straight into the database,
// as another program or a damaged file could leave them, and read through the core.
#include <gtest/gtest.h>

#include <string>

#include "recurrence/recurrence.hpp"
#include "recurrence/recurrence_testing.hpp"

namespace vindrel_core::recurrence {
namespace {

using testing::Fixture;
using testing::utc_ms;

using testing::kDay;
using testing::kHour;

// `text` as an SQL expression that stores its bytes as TEXT, whatever they are.
std::string sql_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "CAST(X'";
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out + "' AS TEXT)";
}

TEST(StoredPatch, BrokenTextFailsItsSeriesOnly) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string patch;
  };
  const Case cases[] = {
      {"lone 0xFF", "{\"title\":\"a\xFF\"}"},
      {"truncated two-byte", "{\"title\":\"\xD0\"}"},
      {"overlong C0 AF", "{\"title\":\"\xC0\xAF\"}"},
      {"encoded surrogate", "{\"title\":\"\xED\xA0\x80\"}"},
      {"lone leading surrogate", R"({"title":"\ud800"})"},
      {"lone trailing surrogate", R"({"title":"\udc00"})"},
      {"leading surrogate before a letter", R"({"title":"\ud800\u0041"})"},
      {"raw NUL", "{\"title\":\"a\0\"}"s},
      {"cut off", R"({"title":)"},
      {"a key twice", R"({"endAt":1,"endAt":2})"},
      {"not an object", "[]"},
  };
  Fixture f;
  const std::int64_t start = utc_ms(2025, 2, 1, 9);
  auto good = f.repeating("Хорошая", start, kHour, "FREQ=DAILY", "UTC");
  for (const auto& c : cases) {
    auto task = f.repeating(c.name, start, kHour, "FREQ=DAILY", "UTC");
    f.exec("INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, created_at, updated_at) "
           "VALUES ('" + task.id + "-x', '" + task.id + "', '2025-02-02', 'move', " + sql_text(c.patch) + ", 1, 1)");
    auto own = task_occurrences(*f.core, task.id, start, start + 3 * kDay);
    ASSERT_FALSE(own) << c.name;
    EXPECT_EQ(own.error().kind(), CoreError::Kind::Invalid) << c.name;
    EXPECT_TRUE(own.error().text().starts_with("правка вхождения испорчена: ")) << c.name << ": " << own.error().text();
  }
  auto all = occurrences_in_window(*f.core, start, start + 2 * kDay);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 3u);
  for (const auto& o : *all) EXPECT_EQ(o.task_id, good.id);
}

// An escaped U+0000 is a character: the patch is readable, and the pages get it escaped.
TEST(StoredPatch, EscapedNulIsRead) {
  auto patch = parse_patch(R"({"title":"a\u0000b"})");
  ASSERT_TRUE(patch) << patch.error().message();
  EXPECT_EQ(patch->title, std::string("a\0b", 3));
  EXPECT_EQ(patch_json(*patch), R"({"title":"a\u0000b","startAt":null,"endAt":null,"startDate":null,"endDate":null})");
}

}  // namespace
}  // namespace vindrel_core::recurrence
