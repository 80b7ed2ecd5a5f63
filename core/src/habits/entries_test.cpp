/*
 * Checks marking, clearing and reading of day marks, looking at the stored rows by SQL as well as
 * through the readers. Accepted marks are followed through undo, and refused ones must leave the
 * tables, the undo history and the notices as they were. A day that set_entry would refuse is
 * inserted directly, to show what a reader does with it.
 */
#include "habits/entries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "habits/habits_testing.hpp"

namespace vindrel_core::habits {
namespace {

using events::ChangeKind;
using testing::day;

class EntriesTest : public ::testing::Test, protected testing::HabitFixture {
 protected:
  std::string row_of(const Habit& habit, std::string_view on) {
    return text(fmt::format("SELECT id || ' ' || value || ' ' || (deleted_at IS NULL) FROM habit_entries "
                            "WHERE habit_id = '{}' AND day = '{}'",
                            habit.id, on));
  }
};

TEST_F(EntriesTest, OneRowPerDayThroughMarkClearAndMarkAgain) {
  Habit habit = add("Зарядка");
  // Drops the notice of adding the habit, so that exactly the three marks are counted below.
  notices.clear();
  mark(habit, "2024-05-01", 1);
  std::string id = text(fmt::format("SELECT id FROM habit_entries WHERE habit_id = '{}'", habit.id));
  mark(habit, "2024-05-01", std::nullopt);
  // Clearing changes the live flag and leaves the old value of 1.0 in the row.
  EXPECT_EQ(row_of(habit, "2024-05-01"), id + " 1.0 0");
  // Zero is a mark and not a clear, so the same row turns live again.
  mark(habit, "2024-05-01", 0);
  EXPECT_EQ(row_of(habit, "2024-05-01"), id + " 0.0 1");
  EXPECT_EQ(number("SELECT count(*) FROM habit_entries"), 1);
  EXPECT_EQ(steps(), 4u);  // the habit and three marks
  EXPECT_EQ(last_label(), "Отметка привычки");
  EXPECT_EQ(notices, std::vector<std::vector<ChangeKind>>(3, {ChangeKind::HabitEntries}));

  undo();  // the clear is back
  EXPECT_EQ(row_of(habit, "2024-05-01"), id + " 1.0 0");
  undo();  // the mark is live again
  EXPECT_EQ(row_of(habit, "2024-05-01"), id + " 1.0 1");
  undo();  // the first mark of a day is undone by removing its row
  EXPECT_EQ(row_of(habit, "2024-05-01"), "<none>");
}

TEST_F(EntriesTest, RefusedMarksWriteNothing) {
  Habit yes_no = add("Да/нет");
  Habit numeric = add_numeric("Вода", 8, HabitDirection::AtLeast);
  mark(yes_no, "2024-03-01", 1);
  // One snapshot serves all the cases: none of them may write, so there is nothing to restore in
  // between.
  const std::string before = tables();
  const std::size_t steps_before = steps();
  notices.clear();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string what;
    std::string habit;
    std::string on;
    std::optional<double> value;
    std::string today;
    std::string error;
  };
  // Some cases break two rules to fix the order of the checks. With 2024-13-01 and "never" the
  // error names the day, not today. On a yes/no habit -1 gets the general number error, because
  // that check comes before the one for 0 or 1.
  const Case cases[] = {
      {"half on a yes/no habit", yes_no.id, "2024-03-02", 0.5, "2024-03-02", "у привычки «да / нет» значение — 1 или 0"},
      {"two on a yes/no habit", yes_no.id, "2024-03-02", 2, "2024-03-02", "у привычки «да / нет» значение — 1 или 0"},
      {"negative on a yes/no habit", yes_no.id, "2024-03-02", -1, "2024-03-02",
       "значение должно быть неотрицательным числом"},
      {"negative on a numeric habit", numeric.id, "2024-03-02", -1, "2024-03-02",
       "значение должно быть неотрицательным числом"},
      {"NaN", numeric.id, "2024-03-02", nan, "2024-03-02", "значение должно быть неотрицательным числом"},
      {"infinity", numeric.id, "2024-03-02", inf, "2024-03-02", "значение должно быть неотрицательным числом"},
      {"impossible day", numeric.id, "2024-02-30", 1, "2024-03-02",
       "день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-30"},
      {"day before today is checked first", numeric.id, "2024-13-01", 1, "never",
       "день должен быть в виде ГГГГ-ММ-ДД, а не 2024-13-01"},
      {"day without leading zeros", numeric.id, "2024-3-2", 1, "2024-03-02",
       "день должен быть в виде ГГГГ-ММ-ДД, а не 2024-3-2"},
      {"bad today", numeric.id, "2024-03-02", 1, "сегодня", "день должен быть в виде ГГГГ-ММ-ДД, а не сегодня"},
      {"no such habit", "nope", "2024-03-02", 1, "2024-03-02", "привычки nope нет"},
      {"clearing on no such habit", "nope", "2024-03-02", std::nullopt, "2024-03-02", "привычки nope нет"},
  };
  for (const auto& c : cases) {
    auto marked = set_entry(*core, c.habit, c.on, c.value, c.today);
    ASSERT_FALSE(marked) << c.what;
    EXPECT_EQ(marked.error().message(), "неверные данные: " + c.error) << c.what;
  }
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(steps(), steps_before);
  EXPECT_TRUE(notices.empty());
}

TEST_F(EntriesTest, WhatEachKindAccepts) {
  Habit yes_no = add("Да/нет");
  Habit numeric = add_numeric("Вода", 8, HabitDirection::AtMost);
  mark(numeric, "2024-03-01", 0.5);  // fractions and any size, whatever the target
  mark(numeric, "2024-03-02", 1e9);
  mark(numeric, "2024-03-03", -0.0);  // minus zero is zero
  mark(yes_no, "2024-03-01", 0);
  ASSERT_TRUE(set_entry(*core, yes_no.id, "2030-01-01", 1, "2024-03-01"));  // a day after today
  ASSERT_TRUE(set_entry(*core, yes_no.id, "2020-01-01", 1, "2024-03-01"));  // before the habit starts
  ASSERT_TRUE(set_archived(*core, yes_no.id, true));
  mark(yes_no, "2024-03-02", 1);  // archived habits are marked too
  // The temporary lock lasts until the end of this statement, so it is released before entry_count
  // takes its own.
  auto values = entries_between(core->lock().conn(), numeric.id, day("2024-03-01"), day("2024-03-03"));
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at(day("2024-03-01")), 0.5);
  EXPECT_EQ(values->at(day("2024-03-02")), 1e9);
  // -0.0 compares equal to 0.0, so only the sign bit shows whether the minus was dropped.
  EXPECT_FALSE(std::signbit(*values->at(day("2024-03-03"))));
  // Two marks in March 2024 and one each in 2030 and 2020. The mark of 0 counts, and archiving the
  // habit takes none away.
  EXPECT_EQ(*entry_count(*core, yes_no.id), 4u);
}

TEST_F(EntriesTest, ClearingADayNeverMarkedIsAStepThatChangesNothing) {
  Habit habit = add("Чтение");
  const std::string before = tables();
  ASSERT_TRUE(set_entry(*core, habit.id, "2024-03-05", std::nullopt, "2024-03-05"));
  EXPECT_EQ(last_label(), "Отметка привычки");
  EXPECT_EQ(tables(), before);
  // The recorded step names an id that has no row before or after it, so undo and redo must both
  // get through without creating or removing anything.
  undo();
  EXPECT_EQ(tables(), before);
  ASSERT_TRUE(history::redo(*core));
  EXPECT_EQ(tables(), before);
}

TEST_F(EntriesTest, ReadersSeeLiveMarksOnly) {
  Habit habit = add("Медитация");
  Habit other = add("Другая");
  // The first and last of these days lie just outside the range read below, one on each side.
  for (auto d : {"2024-02-29", "2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"}) mark(habit, d, 1);
  // A live mark of another habit on the very day that is cleared next: a reader that ignored the
  // habit would show it there.
  mark(other, "2024-03-02", 1);
  mark(habit, "2024-03-02", std::nullopt);
  auto conn_values = entries_between(core->lock().conn(), habit.id, day("2024-03-01"), day("2024-03-03"));
  ASSERT_TRUE(conn_values);
  EXPECT_EQ(conn_values->at(day("2024-02-29")), std::nullopt);  // outside the range
  EXPECT_EQ(conn_values->at(day("2024-03-01")), 1.0);           // the ends are inside
  EXPECT_EQ(conn_values->at(day("2024-03-02")), std::nullopt);  // cleared
  EXPECT_EQ(conn_values->at(day("2024-03-03")), 1.0);

  // Five days were marked and one cleared; unlike the range read, this counts the days outside
  // March 1 to 3 too.
  EXPECT_EQ(*entry_count(*core, habit.id), 4u);
  mark(habit, "2024-03-02", 1);  // counts again once marked anew
  EXPECT_EQ(*entry_count(*core, habit.id), 5u);
  EXPECT_EQ(*entry_count(*core, "no habit has this id"), 0u);
  EXPECT_EQ(*first_entry_day(core->lock().conn(), habit.id), day("2024-02-29"));

  // Of the two rows only the second has an impossible day. As text, 2024-02-31 sorts between
  // 2024-02-01 and 2024-03-31, so the query returns it and the whole read fails, good marks
  // included.
  exec(fmt::format("INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                   "VALUES ('bad', '{}', '2024-03-31', 1, 1, 1), ('worse', '{}', '2024-02-31', 1, 1, 1)",
                   habit.id, habit.id));
  auto broken = entries_between(core->lock().conn(), habit.id, day("2024-02-01"), day("2024-03-31"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "неверные данные: день должен быть в виде ГГГГ-ММ-ДД, а не 2024-02-31");
}

}  // namespace
}  // namespace vindrel_core::habits
