#include "storage/change_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sqlite3.h>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::change_capture {
namespace {

using testing::count_rows;
using testing::exec_or_fail;

TEST(HexTest, LowerCaseHighDigitFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(crypto::hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(crypto::hex_lower({}), "");
  auto random = crypto::random_bytes(32);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->size(), 32u);
}

TEST(ClockTest, CountsWithinAMillisecondAndNeverGoesBack) {
  HybridClock c{"abcd1234", 0, 0};
  EXPECT_EQ(next_clock(c, 1000), "000000000100000000abcd1234");
  EXPECT_EQ(next_clock(c, 1000), "000000000100000001abcd1234");
  EXPECT_EQ(next_clock(c, 1000), "000000000100000002abcd1234");
  // The wall clock set back an hour only raises the counter.
  EXPECT_EQ(next_clock(c, 1000 - 3600000), "000000000100000003abcd1234");
  c.counter = kMaxCounter;
  EXPECT_EQ(next_clock(c, 1000), "000000000100100000abcd1234");
  EXPECT_EQ(next_clock(c, 5000), "000000000500000000abcd1234");
}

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
  observe_clock(ahead, "999999999000000007");
  EXPECT_EQ(next_clock(ahead, 1000), "999999999000000008n");
}

class CaptureTest : public ::testing::Test, protected testing::CoreFixture {
 protected:
  sql::Connection& conn() { return core->lock().conn(); }  // tests run on one thread
  nlohmann::json clocks(std::string_view table, std::string_view id) {
    return nlohmann::json::parse(text(fmt::format("SELECT field_clocks FROM {} WHERE id = '{}'", table, id)));
  }
  void insert_task(std::string_view id) {
    exec(fmt::format("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('{}', 'T', 'V', 1, 1)",
                     id));
  }
};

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
  std::string clock = fc["id"];
  EXPECT_EQ(clock.size(), 26u);
  EXPECT_TRUE(clock.ends_with(*device_node_id(conn())));
  for (const auto& column : tasks->columns) EXPECT_EQ(fc[column], clock) << column;
  EXPECT_FALSE(fc.contains("_skip"));
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 1);
}

TEST_F(CaptureTest, UpdateStampsOnlyChangedColumns) {
  insert_task("t");
  auto inserted = clocks("tasks", "t");
  exec_or_fail(conn(), "UPDATE tasks SET dirty = 0 WHERE id = 't'");  // bookkeeping: not captured
  EXPECT_EQ(clocks("tasks", "t"), inserted);

  exec_or_fail(conn(), "UPDATE tasks SET title = 'T', description = NULL WHERE id = 't'");  // no real change
  EXPECT_EQ(clocks("tasks", "t"), inserted);
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 0);

  exec_or_fail(conn(), "UPDATE tasks SET updated_at = 2 WHERE id = 't'");
  auto one = clocks("tasks", "t");
  EXPECT_GT(one["updated_at"].get<std::string>(), inserted["updated_at"].get<std::string>());
  EXPECT_EQ(one["title"], inserted["title"]);
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 1);

  exec_or_fail(conn(), "UPDATE tasks SET title = 'U', importance = 3 WHERE id = 't'");
  auto two = clocks("tasks", "t");
  EXPECT_EQ(two["title"], two["importance"]);
  EXPECT_GT(two["title"].get<std::string>(), one["updated_at"].get<std::string>());
  EXPECT_EQ(two["updated_at"], one["updated_at"]);
  EXPECT_FALSE(two.contains("_skip"));
}

// A write that changes any one data column alone is captured, and only that column's
// clock moves: the change test leaves no column out, whatever order it tests them in.
TEST_F(CaptureTest, EachColumnChangedAloneIsCapturedAlone) {
  insert_task("t");
  exec("INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n', 'x', 1, 1)");
  struct Case {
    const char* column;
    const char* assignment;
  };
  const Case cases[] = {
      {"text", "text = 'y'"},           {"pinned", "pinned = 1"},        {"color", "color = 'red'"},
      {"task_id", "task_id = 't'"},     {"created_at", "created_at = 5"}, {"updated_at", "updated_at = 5"},
      {"deleted_at", "deleted_at = 5"}, {"id", "id = 'm'"},
  };
  std::string id = "n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    exec_or_fail(conn(), "UPDATE notes SET dirty = 0");
    auto before = clocks("notes", id);
    exec_or_fail(conn(), fmt::format("UPDATE notes SET {} WHERE id = '{}'", c.assignment, id));
    if (std::string_view(c.column) == "id") id = "m";
    auto after = clocks("notes", id);
    std::vector<std::string> moved;
    for (const auto& [key, clock] : after.items()) {
      if (!before.contains(key) || before[key] != clock) moved.push_back(key);
    }
    EXPECT_EQ(moved, std::vector<std::string>{c.column});
    EXPECT_EQ(count_rows(conn(), fmt::format("SELECT 1 FROM notes WHERE id = '{}' AND dirty = 1", id)), 1);
  }
}

// sync_stamp() must give exactly what json_remove(json_set(...), '$._skip') gives, text,
// NULL or error alike, so stored field clocks do not depend on which form wrote them.
TEST_F(CaptureTest, StampMatchesTheJsonFunctionsItReplaces) {
  struct Case {
    const char* field_clocks;  // nullptr for SQL NULL
    const char* clock;
    std::vector<std::pair<std::string, int>> columns;  // name, changed
  };
  const Case cases[] = {
      {"{}", "c1", {{"a", 1}, {"b", 0}}},
      {"{}", "c1", {{"a", 0}}},
      {R"({"a":"old","b":"old"})", "c2", {{"a", 1}, {"b", 0}, {"c", 1}}},
      {R"({"b":"old","a":"old"})", "c2", {{"a", 1}, {"b", 1}}},
      {R"({"a":"x","a":"y"})", "c3", {{"a", 1}}},
      {R"({"имя":"old"})", "c4", {{"имя", 1}, {"срок", 1}}},
      {R"({ "a" : "old" })", "c5", {{"a", 1}}},
      {R"({"a":1,"b":null,"c":[1,2]})", "c6", {{"b", 1}, {"d", 1}}},
      {R"({"a":"q\"uote"})", "c7", {{"a", 0}, {"b", 1}}},
      {R"({"a\u0062":"v"})", "c8", {{"ab", 1}}},
      {R"({"_skip":"v","a":"w"})", "c9", {{"a", 1}}},
      {R"([1,2])", "c10", {{"a", 1}}},
      {"5", "c11", {{"a", 1}}},
      {"", "c12", {{"a", 1}}},
      {"{", "c13", {{"a", 1}}},
      {R"({"a":"v",})", "c14", {{"a", 1}}},
      {nullptr, "c15", {{"a", 1}}},
      {"{}", "quote\"d", {{"a", 1}}},
      {"{}", "c16", {{"a.b", 1}, {"x[0]", 1}}},
      // Special bytes past the first eight of a string, and long multi-byte text.
      {"{\"abcdefghij\":\"0123456789\t12\"}", "c17", {{"abcdefghij", 1}}},
      {R"({"abcdefghijklmnop":"x0123456789\\y"})", "c18", {{"abcdefghijklmnop", 0}, {"z", 1}}},
      {R"({"abcdefghijkl\u0041":"v"})", "c19", {{"q", 1}}},
      {R"({"срок":"ééééééééééé","b":"v"})", "c20", {{"b", 1}}},
      // A value that reads like a changed column's name is not a member of that name.
      {R"({"a":"b","b":"a"})", "c21", {{"b", 1}}},
      {R"({"x":"a"})", "c22", {{"a", 1}}},
      // Escapes and control bytes on either side of a sixteen-byte boundary, and between
      // members, where only the JSON functions know what to do.
      {"{\"abcdefghijklmn\":\"0\x01\"}", "c23", {{"abcdefghijklmn", 1}}},
      {"{\"abcdefghijklmnopqrstuvwxyz\":\"0123\x1f\"}", "c24", {{"q", 1}}},
      {R"({"abcdefghijklmnopqrstuvwxy\\z":"v"})", "c25", {{"q", 1}}},
      {"{\"a\":\"v\",\n\"b\":\"w\"}", "c26", {{"b", 1}}},
      {R"({"a":"v"  })", "c27", {{"a", 1}}},
      {R"({"a":"v})", "c28", {{"a", 1}}},
      {R"({"a":"v":"w"})", "c29", {{"a", 1}}},
      {R"({"a""v"})", "c30", {{"a", 1}}},
      // Repeated members and repeated columns.
      {R"({"a":"x","b":"y","a":"z"})", "c31", {{"a", 1}, {"b", 1}}},
      {"{}", "c32", {{"a", 1}, {"a", 1}}},
      {R"({"a":"x"})", "c33", {{"a", 1}, {"a", 0}}},
      {R"({"":"v"})", "c34", {{"a", 1}}},
      {R"({"a":"x","b":"y"})", "c35", {{"a", 0}, {"b", 0}}},
      // A clock with an escape or a control byte in it.
      {R"({"a":"x"})", R"(c\36)", {{"a", 1}}},
      {R"({"a":"x"})", "c\t37", {{"a", 1}}},
      // A long value replaced by a clock of another length, the rest copied around it.
      {R"({"a":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","b":"y"})", "179741444984400001019b1f12", {{"a", 1}}},
  };
  sqlite3* db = conn().raw();
  auto run = [&](const std::string& query, const Case& c) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr), SQLITE_OK) << query;
    if (c.field_clocks) sqlite3_bind_text(stmt, 1, c.field_clocks, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, c.clock, -1, SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(stmt, 0);
      out = t ? "text:" + std::string(reinterpret_cast<const char*>(t)) : "null";
    } else {
      out = std::string("error:") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return out;
  };
  for (const auto& c : cases) {
    std::string old_form = "SELECT json_remove(json_set(?1";
    std::string new_form = "SELECT sync_stamp(?1, ?2";
    for (const auto& [name, changed] : c.columns) {
      std::string quoted = "'" + name + "'";
      old_form += changed ? ", '$." + name + "', ?2" : std::string(", '$._skip', ?2");
      new_form += fmt::format(", {}, {}", quoted, changed);
    }
    old_form += "), '$._skip')";
    new_form += ")";
    std::string expected = run(old_form, c);
    EXPECT_EQ(run(new_form, c), expected) << (c.field_clocks ? c.field_clocks : "NULL") << " / " << c.clock;
  }
  // The plain path really edits: a changed existing key and a new one, order kept.
  Case plain{R"({"b":"1","a":"1"})", "2", {{"a", 1}, {"c", 1}, {"b", 0}}};
  EXPECT_EQ(run("SELECT sync_stamp(?1, ?2, 'a', 1, 'c', 1, 'b', 0)", plain), R"(text:{"b":"1","a":"2","c":"2"})");
}

// An UPDATE that stamps its own rows (own_stamp, run_stamped) must leave every row as the
// same UPDATE leaves it with the trigger stamping: the same members in the same order, one
// fresh clock per changed row handed out in the same row order, no clock for a row that
// does not change, and the same dirty flags. Each case runs both ways from one start.
TEST_F(CaptureTest, UpdatesThatStampTheirOwnRowsWriteWhatTheTriggerWrites) {
  struct Case {
    std::string_view name;
    std::string_view table;
    std::vector<Assignment> assigned;
    std::string_view set;  // the UPDATE's own assignments, as `assigned` gives them
    std::string_view rows;  // written with the capture on, then edited with it muted
    std::string_view muted_edits;
  };
  const Case cases[] = {
      {"soft delete of notes", "notes", {{"deleted_at", "?1"}, {"updated_at", "?1"}}, "deleted_at = ?1, updated_at = ?1",
       "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', 'a', 1, 1), ('n2', 'b', 1, 1), "
       "('n3', 'c', 1, 1), ('n4', 'd', 1, 1), ('n5', 'e', 1, 1), ('n6', 'f', 1, 1)",
       // n2 as a row written before the capture (no members), n3 without deleted_at,
       // n4 with a member only the JSON functions read, n5 already at the new time (only
       // deleted_at changes), n6 at the new time and deleted (nothing changes).
       "UPDATE notes SET field_clocks = '{}' WHERE id = 'n2';"
       "UPDATE notes SET field_clocks = json_remove(field_clocks, '$.deleted_at') WHERE id = 'n3';"
       "UPDATE notes SET field_clocks = json_set(field_clocks, '$.extra', 'a\"b') WHERE id = 'n4';"
       "UPDATE notes SET updated_at = 99 WHERE id = 'n5';"
       "UPDATE notes SET updated_at = 99, deleted_at = 99 WHERE id = 'n6';"
       "UPDATE notes SET dirty = 0"},
      {"tasks out of a folder", "tasks", {{"folder_id", "NULL"}, {"updated_at", "?1"}}, "folder_id = NULL, updated_at = ?1",
       "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f', 'F', 'V', 1, 1);"
       "INSERT INTO tasks (id, title, sort_key, folder_id, created_at, updated_at) VALUES "
       "('t1', 'a', 'V', 'f', 1, 1), ('t2', 'b', 'W', NULL, 1, 1), ('t3', 'c', 'X', 'f', 1, 99)",
       "UPDATE tasks SET field_clocks = '{}' WHERE id = 't1'; UPDATE tasks SET dirty = 0"},
  };
  using Rows = std::vector<std::pair<std::string, std::int64_t>>;  // field_clocks, dirty by id
  auto read = [&](std::string_view table) {
    Rows rows;
    auto stmt = conn().prepare(fmt::format("SELECT field_clocks, dirty FROM {} ORDER BY rowid", table));
    while (*stmt->step()) rows.emplace_back(*stmt->column_text(0), stmt->column_int64(1));
    return rows;
  };
  // The clocks a run handed out, each replaced by its rank among them.
  auto ranked = [](Rows rows, const Rows& before) {
    std::set<std::string> old_clocks, new_clocks;
    for (const auto& row : before) {
      const auto members = nlohmann::ordered_json::parse(row.first);
      for (const auto& [key, clock] : members.items()) old_clocks.insert(clock.dump());
    }
    for (const auto& row : rows) {
      const auto members = nlohmann::ordered_json::parse(row.first);
      for (const auto& [key, clock] : members.items()) {
        if (!old_clocks.contains(clock.dump())) new_clocks.insert(clock.get<std::string>());
      }
    }
    int rank = 0;
    for (const auto& clock : new_clocks) {
      for (auto& row : rows) {
        for (auto at = row.first.find(clock); at != std::string::npos; at = row.first.find(clock)) {
          row.first.replace(at, clock.size(), fmt::format("new#{}", rank));
        }
      }
      ++rank;
    }
    return std::pair(rows, rank);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.rows);
    {
      MuteCapture muted(core->sync_muted());
      exec(c.muted_edits);
    }
    const Rows before = read(c.table);
      exec(fmt::format("CREATE TEMP TABLE start AS SELECT * FROM {}", c.table));

    // The rows written, by the UPDATE and by the triggers it fires.
    auto update = [&](std::optional<std::string> stamp) {
      auto stmt = conn().prepare(fmt::format("UPDATE {} SET {}, dirty = 1{}", c.table, c.set,
                                             stamp.value_or("")));
      EXPECT_TRUE(stmt->bind(1, std::int64_t{99}));
      const int written = sqlite3_total_changes(conn().raw());
      EXPECT_TRUE(run_stamped(*core, *stmt, stamp));
      return sqlite3_total_changes(conn().raw()) - written;
    };
    EXPECT_GT(update(std::nullopt), static_cast<int>(before.size()));  // the trigger stamps
    const auto [by_trigger, trigger_clocks] = ranked(read(c.table), before);
    {
      MuteCapture muted(core->sync_muted());
      exec(fmt::format("DELETE FROM {0}; INSERT INTO {0} SELECT * FROM temp.start; DROP TABLE temp.start", c.table));
    }
    auto stamp = own_stamp(*core, conn(), c.table, c.assigned);
    ASSERT_TRUE(stamp && *stamp);
    EXPECT_EQ(update(*stamp), static_cast<int>(before.size()));  // each row once
    EXPECT_FALSE(core->sync_muted()->load());
    const auto [by_itself, own_clocks] = ranked(read(c.table), before);
    EXPECT_EQ(by_itself, by_trigger);
    EXPECT_EQ(own_clocks, trigger_clocks);
    EXPECT_GT(trigger_clocks, 0);
  }
}

// Where the trigger does more than stamp, or there is nothing to stamp, the UPDATE keeps it.
TEST_F(CaptureTest, OwnStampIsOnlyMadeForCapturedTables) {
  const Assignment deleted[] = {{"deleted_at", "?1"}};
  EXPECT_EQ(own_stamp(*core, conn(), "settings", deleted).value(), std::nullopt);
  EXPECT_EQ(own_stamp(*core, conn(), "sync_tombstones", deleted).value(), std::nullopt);
  {
    MuteCapture muted(core->sync_muted());
    EXPECT_EQ(own_stamp(*core, conn(), "notes", deleted).value(), std::nullopt);
  }
  EXPECT_NE(own_stamp(*core, conn(), "notes", deleted).value(), std::nullopt);
  const Assignment unknown[] = {{"deleted_at", "?1"}, {"nothing", "?1"}};
  auto refused = own_stamp(*core, conn(), "notes", unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Invalid);
}

TEST_F(CaptureTest, TombstonesForRowsTheServerKnew) {
  insert_task("local");
  insert_task("known");
  exec_or_fail(conn(), "UPDATE tasks SET server_version = 7 WHERE id = 'known';"
                       "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tasks', 'known', 3);"
                       "DELETE FROM tasks;");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 1);
  EXPECT_EQ(count_rows(conn(), "SELECT base_version FROM sync_tombstones WHERE tbl = 'tasks' AND pk = 'known'"), 7);
  insert_task("known");  // brought back: pushed as a live row again
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
}

TEST_F(CaptureTest, SettingsCaptureOnlySyncedRows) {
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.cursor", "1"));
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.cursor", "2"));
  EXPECT_EQ(text("SELECT field_clocks FROM settings WHERE key = 'sync.cursor'"), "{}");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 0);

  exec_or_fail(conn(), "UPDATE settings SET synced = 1 WHERE key = 'sync.cursor'");
  auto on = nlohmann::json::parse(text("SELECT field_clocks FROM settings WHERE key = 'sync.cursor'"));
  EXPECT_TRUE(on.contains("synced"));
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 1);

  exec_or_fail(conn(), "UPDATE settings SET dirty = 0, server_version = 1 WHERE key = 'sync.cursor';"
                       "UPDATE settings SET synced = 0 WHERE key = 'sync.cursor'");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM settings WHERE key = 'sync.cursor'"), 0);
  exec_or_fail(conn(), "DELETE FROM settings WHERE key = 'sync.cursor'");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
}

TEST_F(CaptureTest, MutedWritesCaptureNothing) {
  core->sync_muted()->store(true);
  exec_or_fail(conn(), "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, dirty, server_version) "
                       "VALUES ('t', 'T', 'V', 1, 1, 0, 4);"
                       "UPDATE tasks SET title = 'U' WHERE id = 't';");
  EXPECT_EQ(text("SELECT field_clocks FROM tasks WHERE id = 't'"), "{}");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 't'"), 0);
  exec_or_fail(conn(), "DELETE FROM tasks WHERE id = 't'");
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sync_tombstones"), 0);
  core->sync_muted()->store(false);
  insert_task("u");
  EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM tasks WHERE id = 'u'"), 1);
}

// Ordinary tables are stamped through their rowid, tables without one by key; both
// must stamp the row that changed and only it.
TEST_F(CaptureTest, UpdateStampsTablesWithAndWithoutRowid) {
  for (std::string_view options : {"", " WITHOUT ROWID"}) {
    exec_or_fail(conn(), fmt::format("DROP TABLE IF EXISTS extra; CREATE TABLE extra (id TEXT PRIMARY KEY, v TEXT, "
                                     "dirty INTEGER NOT NULL DEFAULT 0, server_version INTEGER, "
                                     "field_clocks TEXT NOT NULL DEFAULT '{{}}'){}",
                                     options));
    ASSERT_TRUE(install(conn(), core->sync_clock(), core->sync_muted()));
    exec_or_fail(conn(), "INSERT INTO extra (id, v) VALUES ('a', 'x'), ('b', 'x');"
                         "UPDATE extra SET dirty = 0");
    auto before_a = clocks("extra", "a");
    auto before_b = clocks("extra", "b");
    exec_or_fail(conn(), "UPDATE extra SET v = 'y' WHERE id = 'b'");
    EXPECT_EQ(clocks("extra", "a"), before_a) << options;
    auto after_b = clocks("extra", "b");
    EXPECT_EQ(after_b["id"], before_b["id"]) << options;
    EXPECT_GT(after_b["v"].get<std::string>(), before_b["v"].get<std::string>()) << options;
    EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM extra WHERE dirty = 1"), 1) << options;
    EXPECT_EQ(count_rows(conn(), "SELECT dirty FROM extra WHERE id = 'b'"), 1) << options;
  }
}

TEST_F(CaptureTest, ReinstallKeepsThreeTriggersPerTableAndSeedsTheClock) {
  ASSERT_TRUE(settings::set_local_setting(conn(), "sync.clock", "900000000000000042ffffffff"));
  ASSERT_TRUE(install(conn(), core->sync_clock(), core->sync_muted()));
  EXPECT_EQ(count_rows(conn(), "SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 75);
  std::string next = text("SELECT sync_clock()");
  EXPECT_EQ(next.substr(0, 18), "900000000000000043");
  EXPECT_EQ(count_rows(conn(), "SELECT sync_muted()"), 0);
}

}  // namespace
}  // namespace vindrel_core::change_capture
