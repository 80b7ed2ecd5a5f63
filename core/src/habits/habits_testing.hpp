// Helpers shared by the habit tests: the core fixture with shortcuts for habits, marks
// and days, and a picture of the habit tables to show that a refused call wrote nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "habits/entries.hpp"
#include "habits/habits.hpp"
#include "habits/schedule.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::testing {

// Throws on text that read_day refuses, so a mistyped date stops the test at once instead of
// letting it go on with some other day.
inline habits::Day day(std::string_view text) {
  auto parsed = habits::read_day(text);
  if (!parsed) throw std::runtime_error("not a day: " + std::string(text));
  return *parsed;
}

// The days of a set, in order, as texts.
inline std::vector<std::string> planned_texts(const habits::PlannedDays& planned) {
  std::vector<std::string> out;
  // Both ends are included. A default-made PlannedDays has no marks, which puts last() one day
  // before first(), so the loop does not run and the list is empty.
  for (habits::Day d = planned.first(); d <= planned.last(); d += date::days(1)) {
    if (planned.contains(d)) out.push_back(habits::day_text(d));
  }
  return out;
}

// Habits and single marks go through create_habit and set_entry, so a setup that those calls
// refuse shows up as a test failure. mark_range instead writes its rows straight into
// habit_entries.
struct HabitFixture : CoreFixture {
  habits::Habit add(std::string name, std::string rule = "FREQ=DAILY", std::string started_on = "2024-03-01",
                    habits::HabitKind kind = habits::HabitKind::Bool, std::optional<double> target = std::nullopt,
                    habits::HabitDirection direction = habits::HabitDirection::AtLeast) {
    habits::NewHabit input;
    input.name = std::move(name);
    input.rrule = std::move(rule);
    input.started_on = std::move(started_on);
    input.kind = kind;
    input.target = target;
    input.direction = direction;
    auto created = habits::create_habit(*core, std::move(input));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a Habit. After a refusal the test goes on with a blank Habit, its failure
    // already recorded.
    EXPECT_TRUE(created) << created.error().message();
    return created.value_or(habits::Habit{});
  }
  habits::Habit add_numeric(std::string name, double target, habits::HabitDirection direction,
                       std::string rule = "FREQ=DAILY", std::string started_on = "2024-03-01") {
    return add(std::move(name), std::move(rule), std::move(started_on), habits::HabitKind::Number, target, direction);
  }
  // `on` is passed to set_entry twice, so both arguments name the same day. A failed ASSERT here
  // leaves only this helper; the calling test carries on.
  void mark(const habits::Habit& habit, std::string_view on, std::optional<double> value = 1.0) {
    auto marked = habits::set_entry(*core, habit.id, on, value, on);
    ASSERT_TRUE(marked) << on << ": " << marked.error().message();
  }
  // Marks every day of [first, last] with `value`, in one statement.
  void mark_range(const habits::Habit& habit, std::string_view first, std::string_view last, double value = 1.0) {
    // The recursion adds a day while x is before the last one, so the last is included: from
    // 2024-03-01 to 2024-03-03 it yields the 1st, 2nd and 3rd. The first day is inserted even if
    // `last` lies before it.
    exec(fmt::format("WITH RECURSIVE d(x) AS (SELECT date('{1}') UNION ALL SELECT date(x, '+1 day') FROM d "
                     "WHERE x < '{2}') INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                     "SELECT '{0}-' || x, '{0}', x, {3}, 1, 1 FROM d",
                     habit.id, first, last, value));
  }
  habits::Habit reload(const habits::Habit& habit) {
    auto loaded = habits::load_habit(*core, habit.id);
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded.value_or(habits::Habit{});
  }
  // Every column of every row of both habit tables, in id order.
  std::string tables() {
    std::string out;
    for (std::string_view table : {"habits", "habit_entries"}) {
      // In SQL one NULL operand turns a whole `||` chain into NULL, so coalesce keeps an empty
      // optional column from blanking out the rest of its row. Including updated_at makes a write
      // visible even when it changes nothing but that time.
      out += text(fmt::format("SELECT group_concat(r, char(10)) FROM (SELECT quote(id) || '|' || quote({}) AS r "
                              "FROM {} ORDER BY id)",
                              table == "habits" ? "name || kind || coalesce(target, '') || direction || "
                                                  "coalesce(unit, '') || coalesce(color, '') || rrule || started_on || "
                                                  "archived || sort_key || updated_at || coalesce(deleted_at, '') || "
                                                  "coalesce(description, '')"
                                                : "habit_id || day || value || updated_at || coalesce(deleted_at, '')",
                              table));
      out += "\n--\n";
    }
    return out;
  }
};

}  // namespace vindrel_core::testing
