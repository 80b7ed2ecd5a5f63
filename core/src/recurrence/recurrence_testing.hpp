// Helpers shared by the recurrence, timeline and reminders tests: the core fixture with
// shortcuts for tasks with and without rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/rrule.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::testing {

// All three are milliseconds, the unit of every instant and duration passed to these helpers.
inline constexpr std::int64_t kMinute = 60'000;
inline constexpr std::int64_t kHour = 60 * kMinute;
inline constexpr std::int64_t kDay = 24 * kHour;

// The fields are summed without range checks, so h = 1 and mi = 30 add 5'400'000 ms, and h = 25
// runs into the next day.
inline std::int64_t utc_ms(std::int64_t y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (rrule::days_from_civil({y, mo, d}) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}

// Failures are reported with EXPECT_TRUE, which marks the test failed but lets it run on, so after
// a failed call a helper may hand back a default Task.
struct Fixture : CoreFixture {
  tasks::Task add(tasks::NewTask input) {
    auto created = tasks::create_task(*core, std::move(input));
    EXPECT_TRUE(created) << created.error().message();
    return created.value_or(tasks::Task{});
  }
  tasks::Task with_schedule(std::string title, tasks::Schedule schedule, bool in_calendar = true,
                            bool in_timeline = true) {
    tasks::NewTask input;
    input.title = std::move(title);
    input.schedule = std::move(schedule);
    input.show_in_calendar = in_calendar;
    input.show_in_timeline = in_timeline;
    return add(std::move(input));
  }
  tasks::Task timed(std::string title, std::int64_t start, std::int64_t duration) {
    // The end is derived from the duration: a start of utc_ms(2024, 1, 1, 9) with kHour ends at
    // 10:00 UTC.
    return with_schedule(std::move(title), tasks::Schedule::Interval{start, start + duration});
  }
  tasks::Task add_subtask(std::string title, const std::string& parent, tasks::Schedule schedule = {}) {
    tasks::NewTask input;
    input.title = std::move(title);
    input.parent_id = parent;
    input.schedule = std::move(schedule);
    return add(std::move(input));
  }
  // The passed task is const and stays as it was. A test that needs the stored state after the
  // rule is set must read it again with get.
  void repeat(const tasks::Task& task, const char* rule, const char* zone) {
    auto set = recurrence::set_recurrence(*core, task.id, rule, zone);
    EXPECT_TRUE(set) << rule << ": " << set.error().message();
  }
  tasks::Task repeating(std::string title, std::int64_t start, std::int64_t duration, const char* rule,
                        const char* zone) {
    auto task = timed(std::move(title), start, duration);
    repeat(task, rule, zone);
    return task;
  }
  // Both dates are day texts rather than instants. The task is stored first because the rule is
  // attached by task id.
  tasks::Task repeating_all_day(std::string title, std::string first, std::string last, const char* rule,
                                const char* zone) {
    auto task = with_schedule(std::move(title), tasks::Schedule::AllDay{std::move(first), std::move(last)});
    repeat(task, rule, zone);
    return task;
  }
  tasks::Task get(const std::string& id) {
    // The guard is a named local so that it outlives the read; the connection is reached through
    // it.
    auto locked = core->lock();
    auto task = tasks::task_not_found(locked.conn(), id);
    EXPECT_TRUE(task) << task.error().message();
    return task.value_or(tasks::Task{});
  }
};

}  // namespace vindrel_core::testing
