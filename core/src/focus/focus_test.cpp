#include "focus/focus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::focus {
namespace {

using testing::exec_or_fail;

// A row of `focus_sessions` with only what the running-session read looks at.
struct SessionRow {
  const char* id;
  std::int64_t started_at;
  std::optional<std::int64_t> ended_at;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::int64_t> paused_at;
};

void insert(sql::Connection& conn, const SessionRow& row) {
  auto stmt = conn.prepare(
      "INSERT INTO focus_sessions (id, started_at, ended_at, deleted_at, paused_at, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 1, 1)");
  ASSERT_TRUE(stmt) << stmt.error().message();
  ASSERT_TRUE(stmt->bind_all(std::string(row.id), row.started_at, row.ended_at, row.deleted_at, row.paused_at));
  auto done = stmt->run();
  ASSERT_TRUE(done) << done.error().message();
}

TEST(RunningSessionId, IsTheLiveOpenRowThatStartedLast) {
  struct Case {
    const char* name;
    std::vector<SessionRow> rows;
    std::optional<std::string> running;
  };
  const Case cases[] = {
      {"empty table", {}, std::nullopt},
      {"one running", {{"a", 100, std::nullopt, std::nullopt, std::nullopt}}, "a"},
      {"a paused session still runs", {{"a", 100, std::nullopt, std::nullopt, 150}}, "a"},
      {"only finished", {{"a", 100, 200, std::nullopt, std::nullopt}}, std::nullopt},
      {"only deleted", {{"a", 100, std::nullopt, 300, std::nullopt}}, std::nullopt},
      // Two open rows brought together by a sync: the later start wins, whatever the
      // order of insertion or of the ids.
      {"newest of two running",
       {{"z-late", 500, std::nullopt, std::nullopt, std::nullopt},
        {"a-early", 100, std::nullopt, std::nullopt, std::nullopt}},
       "z-late"},
      {"newest of two running, inserted the other way",
       {{"a-early", 100, std::nullopt, std::nullopt, std::nullopt},
        {"z-late", 500, std::nullopt, std::nullopt, std::nullopt}},
       "z-late"},
      // Later rows that ended or were deleted do not hide the older running one.
      {"ended and deleted rows ignored",
       {{"running", 100, std::nullopt, std::nullopt, std::nullopt},
        {"finished", 400, 450, std::nullopt, std::nullopt},
        {"discarded", 900, std::nullopt, 950, std::nullopt}},
       "running"},
  };
  for (const auto& c : cases) {
    auto core = db::Core::open_in_memory();
    ASSERT_TRUE(core) << core.error().message();
    auto locked = (*core)->lock();
    for (const auto& row : c.rows) insert(locked.conn(), row);
    auto id = running_session_id(locked.conn());
    ASSERT_TRUE(id) << c.name << ": " << id.error().message();
    EXPECT_EQ(*id, c.running) << c.name;
  }
}

TEST(RunningSessionId, DatabaseFailureIsDb) {
  auto core = db::Core::open_in_memory();
  ASSERT_TRUE(core);
  auto locked = (*core)->lock();
  exec_or_fail(locked.conn(), "DROP TABLE focus_sessions");
  auto id = running_session_id(locked.conn());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), CoreError::Kind::Db);
}

}  // namespace
}  // namespace vindrel_core::focus
