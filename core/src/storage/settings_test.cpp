/*
 * Runs the settings store on the fixture's Core and inspects the resulting rows directly. Raw SQL
 * between calls sets up states such as a soft-deleted row, a cleared dirty flag or a value that is
 * not text. Those edits hold the Core lock in a block of their own, because set_setting and
 * get_setting take that lock themselves.
 */
#include "storage/settings.hpp"

#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::settings {
namespace {

using testing::count_rows;
using testing::exec_or_fail;

struct Row {
  std::string value;
  std::int64_t synced, created_at, updated_at, dirty;
  std::optional<std::int64_t> deleted_at;
};

// Reads the row whether or not deleted_at is set, which get_setting would hide. The row must exist
// and its value must be text, since the results are dereferenced unchecked.
Row read_row(db::Core& core, std::string_view key) {
  auto locked = core.lock();
  auto stmt = locked->prepare("SELECT value, synced, created_at, updated_at, dirty, deleted_at FROM settings WHERE key = ?1");
  EXPECT_TRUE(stmt->bind(1, key));
  EXPECT_TRUE(*stmt->step());
  return {*stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2), stmt->column_int64(3),
          stmt->column_int64(4), stmt->column_opt_int64(5)};
}

class SettingsTest : public ::testing::Test, protected testing::CoreFixture {};

TEST_F(SettingsTest, AbsentAndSoftDeletedReadAsNothing) {
  EXPECT_EQ(*get_setting(*core, "never.written"), std::nullopt);
  ASSERT_TRUE(set_setting(*core, "ui.theme", "dark"));
  EXPECT_EQ(*get_setting(*core, "ui.theme"), "dark");
  {
    auto locked = core->lock();
    exec_or_fail(locked.conn(), "UPDATE settings SET deleted_at = 5 WHERE key = 'ui.theme'");
  }
  EXPECT_EQ(*get_setting(*core, "ui.theme"), std::nullopt);
  // The upsert finds the soft-deleted row by its key and clears deleted_at, so the same row
  // becomes readable again.
  ASSERT_TRUE(set_setting(*core, "ui.theme", "light"));
  EXPECT_EQ(read_row(*core, "ui.theme").deleted_at, std::nullopt);
  EXPECT_EQ(*get_setting(*core, "ui.theme"), "light");
}

TEST_F(SettingsTest, KeyChecks) {
  struct Case {
    std::string key;
    std::optional<std::string> error;
  };
  std::string cyrillic200;
  // Each letter is two bytes in UTF-8, so this 400-byte key passes only if the limit counts
  // characters.
  for (int i = 0; i < 200; ++i) cyrillic200 += "ж";
  // The third key is a tab, a no-break space and an ideographic space, so the blank check has to
  // know Unicode white space. The Cyrillic keys sit on both sides of the limit, at 200 and 201
  // characters.
  const Case cases[] = {
      {"", "неверные данные: ключ настройки не может быть пустым"},
      {"   ", "неверные данные: ключ настройки не может быть пустым"},
      {"\t\u00a0\u3000", "неверные данные: ключ настройки не может быть пустым"},
      {cyrillic200, std::nullopt},
      {cyrillic200 + "ж", "неверные данные: ключ настройки длиннее 200 символов"},
      {" a ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto status = set_setting(*core, c.key, "v");
    if (c.error) {
      ASSERT_FALSE(status) << c.key;
      EXPECT_EQ(status.error().message(), *c.error);
    } else {
      EXPECT_TRUE(status) << c.key << ": " << status.error().message();
    }
  }
  // The key is stored untrimmed.
  EXPECT_EQ(*get_setting(*core, " a "), "v");
  EXPECT_EQ(*get_setting(*core, "a"), std::nullopt);
}

TEST_F(SettingsTest, UserWriteReplacesOneRowAndNotifies) {
  // Starts the count at zero, so the size of 2 expected below means one notice for each of the two
  // writes.
  notices.clear();
  ASSERT_TRUE(set_setting(*core, "notify.lead", "10"));
  Row first = read_row(*core, "notify.lead");
  {
    auto locked = core->lock();
    // Puts both columns at values the second write has to change. Without this, dirty would still
    // be 1 from the first write and updated_at would pass the comparison untouched.
    exec_or_fail(locked.conn(), "UPDATE settings SET dirty = 0, updated_at = 1 WHERE key = 'notify.lead'");
  }
  ASSERT_TRUE(set_setting(*core, "notify.lead", "15"));
  Row second = read_row(*core, "notify.lead");
  EXPECT_EQ(second.value, "15");
  // The conflict branch leaves created_at out, so the time of the first write survives.
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_GE(second.updated_at, first.updated_at);
  EXPECT_EQ(second.dirty, 1);
  EXPECT_EQ(second.synced, 0);
  {
    auto locked = core->lock();
    EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM settings WHERE key = 'notify.lead'"), 1);
    // Device-local rows take no field clocks.
    EXPECT_EQ(count_rows(locked.conn(), "SELECT field_clocks = '{}' FROM settings WHERE key = 'notify.lead'"), 1);
  }
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], std::vector<events::ChangeKind>{events::ChangeKind::Settings});
  EXPECT_FALSE(history::history_labels(*core).undo);
}

TEST_F(SettingsTest, LocalWriteLeavesBookkeepingAlone) {
  {
    auto locked = core->lock();
    ASSERT_TRUE(set_local_setting(locked.conn(), "sync.cursor", "1"));
  }
  Row fresh = read_row(*core, "sync.cursor");
  EXPECT_EQ(fresh.dirty, 0);
  // Both columns are bound to the same parameter on insert, so they are equal whatever the clock
  // says.
  EXPECT_EQ(fresh.created_at, fresh.updated_at);
  {
    auto locked = core->lock();
    // The local write must treat these two differently: dirty stays 1, while deleted_at goes back
    // to NULL.
    exec_or_fail(locked.conn(), "UPDATE settings SET dirty = 1, deleted_at = 3 WHERE key = 'sync.cursor'");
    ASSERT_TRUE(set_local_setting(locked.conn(), "sync.cursor", "2"));
  }
  Row again = read_row(*core, "sync.cursor");
  EXPECT_EQ(again.value, "2");
  EXPECT_EQ(again.dirty, 1);
  EXPECT_EQ(again.deleted_at, std::nullopt);
  EXPECT_TRUE(notices.empty());
}

TEST_F(SettingsTest, IntegerReads) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // The two long numbers sit at the edges of the range: one above the largest value is refused,
  // and the smallest value itself is read. A lone sign, a second sign and a leading space give
  // none.
  const Case cases[] = {
      {"42", 42},   {"-7", -7},     {"+5", 5},       {"", std::nullopt},   {"4 2", std::nullopt},
      {"1e3", std::nullopt},        {"9223372036854775808", std::nullopt}, {"-9223372036854775808", INT64_MIN},
      {"+", std::nullopt},          {"-", std::nullopt}, {"+-5", std::nullopt}, {" 5", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same key is overwritten on each pass, so every case also goes through the upsert after
    // the first.
    ASSERT_TRUE(set_setting(*core, "backup.lastAt", c.text));
    auto value = get_setting_i64(*core, "backup.lastAt");
    // Text that is no number is still a successful read; only the optional inside is empty.
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value) << "'" << c.text << "'";
  }
  EXPECT_EQ(*get_setting_i64(*core, "missing"), std::nullopt);
}

TEST_F(SettingsTest, NonTextValueIsADbError) {
  {
    auto locked = core->lock();
    // x'05' is a blob. Reading it as text fails, and get_setting passes that failure on instead of
    // reporting the key as absent.
    exec_or_fail(locked.conn(), "INSERT INTO settings (key, value, created_at, updated_at) VALUES ('odd', x'05', 1, 1)");
  }
  auto value = get_setting(*core, "odd");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().kind(), CoreError::Kind::Db);
}

}  // namespace
}  // namespace vindrel_core::settings
