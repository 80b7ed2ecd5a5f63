/*
 * Checks the clock arithmetic on plain values first, then the capture triggers through real SQL on
 * an in-memory database. The capture tests write rows, then read back field_clocks, dirty and
 * sync_tombstones to see what the triggers did. They rely on the opened Core having capture
 * installed already; only the last test installs it again. Each test gets a fresh Core, so no rows
 * or clocks carry over.
 */
#include "sync/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "db.hpp"
#include "settings.hpp"
#include "storage_testing.hpp"

namespace vindrel_core::sync::clock {
namespace {

using testing::count_rows;
using testing::exec_or_fail;

// The bytes 0x0f and 0xa0 show both that a leading zero is kept and that the high half comes
// first.
TEST(HexTest, LowerCaseHighDigitFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(crypto::hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(crypto::hex_lower({}), "");
  auto random = crypto::random_bytes(32);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->size(), 32u);
}

// One state runs through all the calls, so each expected text depends on the calls before it.
TEST(ClockTest, CountsWithinAMillisecondAndNeverGoesBack) {
  HybridClock c{"abcd1234", 0, 0};
  EXPECT_EQ(next_clock(c, 1000), "000000000100000000abcd1234");
  EXPECT_EQ(next_clock(c, 1000), "000000000100000001abcd1234");
  EXPECT_EQ(next_clock(c, 1000), "000000000100000002abcd1234");
  // The wall clock set back an hour only raises the counter.
  EXPECT_EQ(next_clock(c, 1000 - 3600000), "000000000100000003abcd1234");
  // With the counter full, the clock steps to 1001 although the wall clock still says 1000; at
  // 5000 the wall clock leads again and the counter restarts at 0.
  c.counter = kMaxCounter;
  EXPECT_EQ(next_clock(c, 1000), "000000000100100000abcd1234");
  EXPECT_EQ(next_clock(c, 5000), "000000000500000000abcd1234");
}

// Each clamp touches its own part alone: -5 becomes 0 while the counter stays 3, and ten past the
// maximum falls back to thirteen nines.
TEST(ClockTest, TextClampsMilliseconds) {
  EXPECT_EQ(clock_text({"n", -5, 3}), "000000000000000003n");
  EXPECT_EQ(clock_text({"n", kMaxClockMs + 10, 0}), "999999999999900000n");
}

TEST(ClockTest, ObserveAdoptsOnlyLaterWellFormedClocks) {
  struct Case {
    std::string text;
    std::int64_t ms;
    std::uint32_t counter;
  };
  // Every case starts from 100 ms and counter 5, so an expected 100 and 5 means that the text was
  // ignored.
  const Case cases[] = {
      {"00000000002000000", 100, 5},                 // 17 characters
      {"0000000000200000a0ffff", 100, 5},            // a letter among the first 18
      {"000000000010000005zz", 100, 5},              // equal
      {"000000000010000004", 100, 5},                // earlier counter
      {"000000000010000009", 100, 9},                // later counter, no node part
      {"000000000020000001anything-else", 200, 1},   // later milliseconds, node ignored
  };
  for (const auto& c : cases) {
    HybridClock state{"mine", 100, 5};
    observe_clock(state, c.text);
    EXPECT_EQ(state.last_ms, c.ms) << c.text;
    EXPECT_EQ(state.counter, c.counter) << c.text;
    EXPECT_EQ(state.node, "mine");
  }
  // Local clocks continue after an adopted clock that is ahead of the wall clock.
  HybridClock ahead{"n", 0, 0};
  // The text reads as 9999999990000 ms and counter 7. The wall time 1000 is behind that, so the
  // next clock keeps the milliseconds and counts to 8.
  observe_clock(ahead, "999999999000000007");
  EXPECT_EQ(next_clock(ahead, 1000), "999999999000000008n");
}

// Gives each test its own in-memory Core and short helpers for reading back what the triggers
// wrote.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Core::open_in_memory();
    ASSERT_TRUE(opened) << opened.error().message();
    core = std::move(*opened);
  }
  sql::Connection& conn() { return core->lock().conn(); }  // tests run on one thread
  // The query must yield a row, whose first column is returned as text.
  std::string text(std::string_view query) {
    auto stmt = conn().prepare(query);
    EXPECT_TRUE(stmt) << query;
    EXPECT_TRUE(*stmt->step()) << query;
    return *stmt->column_text(0);
  }
  nlohmann::json clocks(std::string_view table, std::string_view id) {
    return nlohmann::json::parse(text(fmt::format("SELECT field_clocks FROM {} WHERE id = '{}'", table, id)));
  }
  // Leaves server_version and description unset; the tombstone and no-change tests build on both
  // being NULL.
  void insert_task(std::string_view id) {
    exec_or_fail(conn(), fmt::format("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) "
                                     "VALUES ('{}', 'T', 'V', 1, 1)",
                                     id));
  }
  std::unique_ptr<db::Core> core;
};

// A stored id is returned unchanged even when it is not hex; only a missing one is made anew, and
// the second call must then repeat it.
TEST_F(CaptureTest, NodeIdIsMadeOnceAndKeptAsIs) {
  std::string node = *settings::get_setting_on(conn(), "sync.node").value();
  EXPECT_EQ(*device_node_id(conn()), node);
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.node", "any form at all"));
  EXPECT_EQ(*device_node_id(conn()), "any form at all");
  exec_or_fail(conn(), "DELETE FROM settings WHERE key = 'sync.node'");
  std::string fresh = *device_node_id(conn());
  EXPECT_THAT(fresh, ::testing::MatchesRegex("[0-9a-f]{8}"));
  EXPECT_EQ(*device_node_id(conn()), fresh);
}

TEST_F(CaptureTest, InsertStampsEveryDataColumnWithOneClock) {
  insert_task("t");
  auto fc = clocks("tasks", "t");
  auto tables = db::list_tables(conn());
  auto tasks = std::find_if(tables->begin(), tables->end(), [](const auto& t) { return t.name == "tasks"; });
  ASSERT_EQ(fc.size(), tasks->columns.size());
  // Any column would do as the reference, since all must be equal. The length 26 is 13 digits of
  // milliseconds, 5 of counter and 8 of node id.
  std::string clock = fc["id"];
  EXPECT_EQ(clock.size(), 26u);
  EXPECT_TRUE(clock.ends_with(*device_node_id(conn())));
  for (const auto& column : tasks->columns) EXPECT_EQ(fc[column], clock) << column;
  EXPECT_FALSE(fc.contains("_skip"));
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 1);
}

// Each step compares with the clocks saved before it, so the order of the updates matters.
TEST_F(CaptureTest, UpdateStampsOnlyChangedColumns) {
  insert_task("t");
  auto inserted = clocks("tasks", "t");
  exec_or_fail(conn(), "UPDATE tasks SET dirty = 0 WHERE id = 't'");  // bookkeeping: not captured
  EXPECT_EQ(clocks("tasks", "t"), inserted);

  // The statement names data columns and so passes the trigger's OF list, but title is already 'T'
  // and description already NULL, so the WHEN test stops it.
  exec_or_fail(conn(), "UPDATE tasks SET title = 'T', description = NULL WHERE id = 't'");  // no real change
  EXPECT_EQ(clocks("tasks", "t"), inserted);
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 0);

  exec_or_fail(conn(), "UPDATE tasks SET updated_at = 2 WHERE id = 't'");
  auto one = clocks("tasks", "t");
  // Comparing as strings is enough, because the digits have fixed widths and the node is the same.
  EXPECT_GT(one["updated_at"].get<std::string>(), inserted["updated_at"].get<std::string>());
  EXPECT_EQ(one["title"], inserted["title"]);
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 1);

  exec_or_fail(conn(), "UPDATE tasks SET title = 'U', importance = 3 WHERE id = 't'");
  auto two = clocks("tasks", "t");
  // Two columns changed by one statement share one clock, while updated_at keeps the clock of the
  // earlier update.
  EXPECT_EQ(two["title"], two["importance"]);
  EXPECT_GT(two["title"].get<std::string>(), one["updated_at"].get<std::string>());
  EXPECT_EQ(two["updated_at"], one["updated_at"]);
  EXPECT_FALSE(two.contains("_skip"));
}

TEST_F(CaptureTest, TombstonesForRowsTheServerKnew) {
  insert_task("local");
  insert_task("known");
  // The older tombstone with base version 3 must be replaced by one with 7, taken from the deleted
  // row. The row 'local' has no server_version and leaves none, so one remains in all.
  exec_or_fail(conn(), "UPDATE tasks SET server_version = 7 WHERE id = 'known';"
                       "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tasks', 'known', 3);"
                       "DELETE FROM tasks;");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 1);
  EXPECT_EQ(count_rows(conn(), "SELECT base_version FROM sync_tombstones WHERE tbl = 'tasks' AND pk = 'known'"), 7);
  insert_task("known");  // brought back: pushed as a live row again
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
}

TEST_F(CaptureTest, SettingsCaptureOnlySyncedRows) {
  // The first call inserts the row and the second updates it, so both triggers are shown to pass
  // over an unsynced setting.
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.cursor", "1"));
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.cursor", "2"));
  EXPECT_EQ(text("SELECT field_clocks FROM settings WHERE key = 'sync.cursor'"), "{}");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 0);

  // The update trigger looks at the new row, so turning synced on is itself captured.
  exec_or_fail(conn(), "UPDATE settings SET synced = 1 WHERE key = 'sync.cursor'");
  auto on = nlohmann::json::parse(text("SELECT field_clocks FROM settings WHERE key = 'sync.cursor'"));
  EXPECT_TRUE(on.contains("synced"));
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 1);

  // Clearing dirty makes a wrong capture visible, and setting server_version leaves synced = 0 as
  // the only reason why the later delete writes no tombstone.
  exec_or_fail(conn(), "UPDATE settings SET dirty = 0, server_version = 1 WHERE key = 'sync.cursor';"
                       "UPDATE settings SET synced = 0 WHERE key = 'sync.cursor'");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 0);
  exec_or_fail(conn(), "DELETE FROM settings WHERE key = 'sync.cursor'");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
}

TEST_F(CaptureTest, MutedWritesCaptureNothing) {
  core->sync_muted()->store(true);
  // The row carries a server_version, so without the flag its deletion would leave a tombstone.
  exec_or_fail(conn(), "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, dirty, server_version) "
                       "VALUES ('t', 'T', 'V', 1, 1, 0, 4);"
                       "UPDATE tasks SET title = 'U' WHERE id = 't';");
  EXPECT_EQ(text("SELECT field_clocks FROM tasks WHERE id = 't'"), "{}");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 0);
  exec_or_fail(conn(), "DELETE FROM tasks WHERE id = 't'");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
  // The triggers ask for the flag on each firing, so clearing it brings capture back without a
  // reinstall.
  core->sync_muted()->store(false);
  insert_task("u");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 'u'"), 1);
}

TEST_F(CaptureTest, ReinstallKeepsThreeTriggersPerTableAndSeedsTheClock) {
  // The saved clock, 9000000000000 ms with counter 42, is far ahead of the wall clock, so the next
  // one must count on to 43.
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.clock", "900000000000000042ffffffff"));
  ASSERT_TRUE(install_change_capture(conn(), core->sync_clock(), core->sync_muted()));
  // Three triggers for each of 25 tables make 75; a reinstall that left old ones behind would show
  // more. A further synced table raises the number by three.
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 75);
  std::string next = text("SELECT sync_clock()");
  EXPECT_EQ(next.substr(0, 18), "900000000000000043");
  EXPECT_EQ(count_rows(conn(), "SELECT sync_muted()"), 0);
}

}  // namespace
}  // namespace vindrel_core::sync::clock
