// Test helpers of the roadmaps module: a Core with a way to lay out roadmaps, milestones
// and tasks by statement, and a fingerprint of everything a refused call must leave.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "roadmaps/roadmaps.hpp"
#include "storage/storage_testing.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps::testing {

// UTC milliseconds of a UTC wall-clock time.
inline std::int64_t utc_ms(std::int64_t year, unsigned month, unsigned day, int hour, int minute) {
  return (zones::days_from_civil({year, month, day}) * 86'400 + (hour * 60 + minute) * 60) * 1000;
}

// UTC milliseconds of a wall-clock time in a zone (the earlier one when repeated).
inline std::int64_t local_ms(std::string_view zone, std::int64_t year, unsigned month, unsigned day, int hour,
                             int minute) {
  const zones::Zone* z = zones::Zone::find(zone);
  EXPECT_NE(z, nullptr) << zone;
  return z->instant_of(zones::days_from_civil({year, month, day}) * 86'400 + (hour * 60 + minute) * 60) * 1000;
}

struct RoadmapFixture : vindrel_core::testing::CoreFixture {
  void roadmap(std::string_view id, std::string_view key = "V") {
    exec(fmt::format("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('{}', 'План {}', '{}', 1, 1)",
                     id, id, key));
  }
  void milestone(std::string_view id, std::string_view roadmap_id, std::string_view key = "V") {
    exec(fmt::format("INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) "
                     "VALUES ('{}', '{}', 'Этап {}', '{}', 1, 1)",
                     id, roadmap_id, id, key));
  }
  // A task with the given schedule columns, e.g. "end_at" = "100".
  void task(std::string_view id, std::string_view columns = "", std::string_view values = "") {
    exec(fmt::format("INSERT INTO tasks (id, title, sort_key, created_at, updated_at{}) VALUES ('{}', 'Задача {}', 'V', 1, 1{})",
                     columns.empty() ? "" : fmt::format(", {}", columns), id, id,
                     values.empty() ? "" : fmt::format(", {}", values)));
  }
  void place(std::string_view milestone_id, std::string_view task_id, std::string_view key = "V") {
    exec(fmt::format("INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, created_at, updated_at) "
                     "VALUES ('{}-{}', '{}', '{}', '{}', 1, 1)",
                     milestone_id, task_id, milestone_id, task_id, key));
  }
  void arrow(std::string_view from, std::string_view to) {
    exec(fmt::format("INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at) "
                     "VALUES ('{}>{}', '{}', '{}', 1, 1)",
                     from, to, from, to));
  }
  // Every row of the roadmap tables and the tasks' times, the undo labels and the step
  // count: what a refused call must leave as it was.
  std::string state() {
    auto rows = [&](std::string_view table, std::string_view columns) {
      return text(fmt::format("SELECT coalesce(group_concat(r, char(10)), '') FROM (SELECT {} AS r FROM {} ORDER BY r)",
                              columns, table));
    };
    return rows("roadmaps", "id || name || sort_key || updated_at || coalesce(deleted_at, '-')") + "\n" +
           rows("milestones", "id || title || coalesce(color, '-') || canvas_x || canvas_y || canvas_w || canvas_h || "
                              "collapsed || sort_key || updated_at || coalesce(deleted_at, '-')") + "\n" +
           rows("milestone_tasks", "id || milestone_id || task_id || sort_key || updated_at || coalesce(deleted_at, '-')") +
           "\n" + rows("milestone_links", "id || updated_at || coalesce(deleted_at, '-')") + "\n" +
           rows("tasks", "id || all_day || coalesce(start_at, '-') || coalesce(end_at, '-') || "
                         "coalesce(start_date, '-') || coalesce(end_date, '-') || updated_at || coalesce(deleted_at, '-')") +
           "\n" + last_label().value_or("-") + fmt::format(" {}", steps());
  }
};

}  // namespace vindrel_core::roadmaps::testing
