// Helpers shared by the focus tests: the core fixture with session rows written at
// explicit times, tasks to tie them to, and a picture of the session table to show that
// a refused call wrote nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "focus/focus.hpp"
#include "storage/storage_testing.hpp"
#include "time/zones.hpp"

namespace vindrel_core::testing {

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// An instant given as its UTC wall-clock time.
inline std::int64_t utc(std::int64_t year, unsigned month, unsigned day, std::int64_t hour = 0,
                        std::int64_t minute = 0) {
  return zones::days_from_civil({year, month, day}) * 86'400'000 + hour * kHourMs + minute * kMinuteMs;
}

inline const zones::Zone& zone(std::string_view name) {
  const zones::Zone* z = zones::Zone::find(name);
  if (!z) throw std::runtime_error("no zone " + std::string(name));
  return *z;
}

// One row of focus_sessions as a sync or an older version could have left it.
struct SessionRow {
  std::string id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t paused_ms = 0;
  std::optional<std::int64_t> paused_at;
  std::optional<std::string> task_id;
  std::optional<std::string> note;
  std::string kind = "focus";
  std::optional<std::int64_t> target_ms;
  std::optional<std::int64_t> deleted_at;
  std::string sort_key = "V";
};

struct FocusFixture : CoreFixture {
  void add_task(std::string_view id, std::string_view title, std::optional<std::string_view> color = std::nullopt) {
    exec(fmt::format("INSERT INTO tasks (id, title, color, sort_key, created_at, updated_at) "
                     "VALUES ('{}', '{}', {}, 'V', 1, 1)",
                     id, title, color ? fmt::format("'{}'", *color) : "NULL"));
  }
  void delete_task(std::string_view id) { exec(fmt::format("UPDATE tasks SET deleted_at = 5 WHERE id = '{}'", id)); }

  void insert(const SessionRow& row) {
    auto locked = core->lock();
    auto stmt = locked->prepare(
        "INSERT INTO focus_sessions (id, kind, started_at, ended_at, paused_ms, paused_at, task_id, note, target_ms, "
        "sort_key, deleted_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1, 1)");
    ASSERT_TRUE(stmt) << stmt.error().message();
    ASSERT_TRUE(stmt->bind_all(row.id, row.kind, row.started_at, row.ended_at, row.paused_ms, row.paused_at,
                               row.task_id, row.note, row.target_ms, row.sort_key, row.deleted_at));
    auto done = stmt->run();
    ASSERT_TRUE(done) << row.id << ": " << done.error().message();
  }

  focus::FocusSession get(std::string_view id) {
    auto locked = core->lock();
    auto session = focus::get_session(locked.conn(), id);
    EXPECT_TRUE(session) << id << ": " << session.error().message();
    return session.value_or(focus::FocusSession{});
  }

  // Every column of every session row, in id order.
  std::string sessions_table() {
    return text(
        "SELECT coalesce(group_concat(r, char(10)), '') FROM (SELECT quote(id) || '|' || quote(kind) || '|' || "
        "quote(started_at) || '|' || quote(ended_at) || '|' || quote(paused_ms) || '|' || quote(paused_at) || '|' || "
        "quote(task_id) || '|' || quote(note) || '|' || quote(target_ms) || '|' || quote(sort_key) || '|' || "
        "quote(created_at) || '|' || quote(updated_at) || '|' || quote(deleted_at) || '|' || quote(dirty) AS r "
        "FROM focus_sessions ORDER BY id)");
  }
};

// The displayed text of a failed call, or "ok".
template <class R>
std::string outcome(const R& result) {
  return result ? std::string("ok") : result.error().message();
}

}  // namespace vindrel_core::testing
