/*
 * Tests the Tasks page list end to end through folder_tasks, and compare_tasks, due_key and the
 * name lookup directly. Fixture builds two folders of records through the ordinary create calls,
 * then patches rows by SQL where a test needs a fixed creation time, a cleared flag or an unusual
 * folder. The list tests turn each result into its titles and compare them with a written-out
 * order, so one wrong neighbour or one extra task shows up. The last test needs no stored records:
 * it builds schedules and tasks in memory and calls the key functions on them.
 */
#include "tasks/task_sort.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "tasks/folders.hpp"
#include "time/zones.hpp"

namespace vindrel_core::task_sort {
namespace {

using sort_key::Position;
using tasks::Schedule;
using tasks::Task;

// Moscow midnight of 2025-03-10 (21:00 UTC the day before).
constexpr std::int64_t kMarch10Moscow = 1741554000000;
constexpr std::int64_t kHour = 3600000;

// One folder holding every kind of case: equal keys, a hidden parent, subtasks with the
// Tasks flag off, a subtask whose parent lies in another folder.
struct Fixture : testing::CoreFixture {
  std::string folder, other;

  Fixture() {
    folder = folders::create_folder(*core, "F", std::nullopt, Position::last())->id;
    other = folders::create_folder(*core, "G", std::nullopt, Position::last())->id;

    // Due at 23:00 Moscow time on the 9th, so by due time it falls between апельсин (midnight of
    // the 9th) and Апельсин (midnight of the 10th).
    std::string banana = add("банан", 2, Schedule::Deadline{kMarch10Moscow - kHour}, 50);
    // Its own Tasks flag is off, yet the expected lists keep it under банан: the parent decides
    // whether the group is shown.
    add("я-под", 0, Schedule::None{}, 1, banana, /*shown=*/false);
    add("Яблоко", 0, Schedule::None{}, 10);
    add("ёж", 4, Schedule::Interval{kMarch10Moscow + 9 * kHour, kMarch10Moscow + 10 * kHour}, 40);
    add("Апельсин", 1, Schedule::AllDayDeadline{"2025-03-10"}, 20);
    add("апельсин", 1, Schedule::AllDay{"2025-03-09", "2025-03-09"}, 30);
    // Neither this task nor its subtask appears in an expected list; a hidden parent takes its
    // subtask with it.
    std::string hidden = add("скрыт", 3, Schedule::None{}, 60, std::nullopt, false);
    add("скрытая-под", 0, Schedule::None{}, 61, hidden);

    tasks::NewTask foreign;
    foreign.title = "чужой";
    foreign.folder_id = other;
    std::string foreign_parent = tasks::create_task(*core, foreign)->id;
    // Created under a parent in the other folder, so create_task files it there; the SQL below
    // then moves only the row's folder_id.
    std::string stork = add("аист", 0, Schedule::None{}, 5, foreign_parent);
    // Only another device could leave a subtask outside its parent's folder.
    exec(fmt::format("UPDATE tasks SET folder_id = '{}' WHERE id = '{}'", folder, stork));

    tasks::NewTask loose;
    loose.title = "без папки";
    tasks::create_task(*core, loose).value();
  }

  std::string add(std::string title, std::uint8_t importance, Schedule schedule, std::int64_t created,
                  std::optional<std::string> parent = std::nullopt, bool shown = true) {
    tasks::NewTask input;
    input.title = std::move(title);
    input.importance = importance;
    input.schedule = std::move(schedule);
    input.folder_id = folder;
    input.parent_id = std::move(parent);
    input.show_in_calendar = true;
    auto task = tasks::create_task(*core, input);
    EXPECT_TRUE(task) << task.error().message();
    // create_task stamps the current time, which would leave the Created order to chance, so fixed
    // times replace it.
    exec(fmt::format("UPDATE tasks SET created_at = {}, show_in_tasks = {} WHERE id = '{}'", created, shown ? 1 : 0,
                     task->id));
    return task->id;
  }
  std::vector<std::string> titles(TaskSort sort, bool descending, std::string_view zone = "Europe/Moscow") {
    return titles_in(folder, sort, descending, zone);
  }
  std::vector<std::string> titles_in(const std::optional<std::string>& in, TaskSort sort, bool descending,
                                     std::string_view zone) {
    auto list = folder_tasks(*core, in, sort, descending, zone);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    for (const auto& task : list.value_or(std::vector<Task>{})) out.push_back(task.title);
    return out;
  }
};

using Titles = std::vector<std::string>;

// Only groups are sorted: я-под has importance 0 but follows банан (2) in both directions.
// Апельсин and апельсин tie by title and by importance, and descending order leaves ties
// unreversed.
TEST(FolderTasks, EveryModeAndDirection) {
  Fixture f;
  struct Case {
    TaskSort sort;
    bool descending;
    Titles expected;
  } cases[] = {
      {TaskSort::Manual, false, {"банан", "я-под", "Яблоко", "ёж", "Апельсин", "апельсин", "аист"}},
      {TaskSort::Manual, true, {"банан", "я-под", "Яблоко", "ёж", "Апельсин", "апельсин", "аист"}},
      // Case is ignored, equal titles keep their key order, "ё" sorts after "я".
      {TaskSort::Title, false, {"аист", "Апельсин", "апельсин", "банан", "я-под", "Яблоко", "ёж"}},
      {TaskSort::Title, true, {"ёж", "Яблоко", "банан", "я-под", "Апельсин", "апельсин", "аист"}},
      {TaskSort::Importance, false, {"Яблоко", "аист", "Апельсин", "апельсин", "банан", "я-под", "ёж"}},
      {TaskSort::Importance, true, {"ёж", "банан", "я-под", "Апельсин", "апельсин", "Яблоко", "аист"}},
      // All-day dates start at Moscow midnight; tasks without time stay last both ways.
      {TaskSort::Due, false, {"апельсин", "банан", "я-под", "Апельсин", "ёж", "Яблоко", "аист"}},
      {TaskSort::Due, true, {"ёж", "Апельсин", "банан", "я-под", "апельсин", "Яблоко", "аист"}},
      {TaskSort::Created, false, {"аист", "Яблоко", "Апельсин", "апельсин", "ёж", "банан", "я-под"}},
      {TaskSort::Created, true, {"банан", "я-под", "ёж", "апельсин", "Апельсин", "Яблоко", "аист"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.titles(c.sort, c.descending), c.expected) << sort_name(c.sort) << (c.descending ? " desc" : " asc");
  }
}

TEST(FolderTasks, DueDependsOnTheZone) {
  Fixture f;
  // Tokyo midnight of 2025-03-10 is 15:00 UTC on the 9th, before the 23:00 Moscow deadline.
  EXPECT_EQ(f.titles(TaskSort::Due, false, "Asia/Tokyo"),
            (Titles{"апельсин", "Апельсин", "банан", "я-под", "ёж", "Яблоко", "аист"}));
}

TEST(FolderTasks, ZoneFolderAndEmptyCases) {
  Fixture f;
  // The zone name must match exactly: a different letter case is refused, and "localtime" is not
  // an accepted name either.
  for (const char* zone : {"europe/moscow", "localtime", ""}) {
    auto list = folder_tasks(*f.core, f.folder, TaskSort::Manual, false, zone);
    ASSERT_FALSE(list) << zone;
    EXPECT_EQ(list.error().message(), fmt::format("неверные данные: неизвестный часовой пояс: {}", zone));
  }
  EXPECT_EQ(f.titles_in(std::nullopt, TaskSort::Title, false, "UTC"), Titles{"без папки"});
  // An unknown folder id gives an empty list, not an error, just like an existing folder without
  // tasks.
  EXPECT_TRUE(folder_tasks(*f.core, "nope", TaskSort::Due, false, "UTC")->empty());
  auto empty = folders::create_folder(*f.core, "E", std::nullopt, Position::last());
  EXPECT_TRUE(folder_tasks(*f.core, empty->id, TaskSort::Created, true, "UTC")->empty());
}

TEST(TaskSortKeys, DueKeysAndCreatedMapGaps) {
  const date::time_zone& moscow = *zones::find_zone("Europe/Moscow");
  EXPECT_EQ(due_key(Schedule::None{}, moscow), std::nullopt);
  EXPECT_EQ(due_key(Schedule::Deadline{42}, moscow), 42);
  EXPECT_EQ(due_key(Schedule::Interval{7, 9}, moscow), 7);
  EXPECT_EQ(due_key(Schedule::AllDayDeadline{"2025-03-10"}, moscow), kMarch10Moscow);
  EXPECT_EQ(due_key(Schedule::AllDay{"2025-03-10", "2025-03-12"}, moscow), kMarch10Moscow);
  // 30 February fits the date pattern but is no calendar day, so it has no key.
  EXPECT_EQ(due_key(Schedule::AllDayDeadline{"2025-02-30"}, moscow), std::nullopt);

  Task a, b, c;
  a.id = "a";
  b.id = "b";
  c.id = "c";
  // c has no entry in the map, so comparing it exercises the gap.
  SortContext context{TaskSort::Created, false, &moscow, {{"a", 5}, {"b", 7}}};
  EXPECT_TRUE(compare_tasks(context, a, b) < 0);
  EXPECT_TRUE(compare_tasks(context, c, a) < 0);  // vanished task is smallest
  EXPECT_TRUE(compare_tasks(context, c, c) == 0);
  // Reversal covers the missing entry as well: c, smallest when ascending, now compares greater
  // than a.
  context.descending = true;
  EXPECT_TRUE(compare_tasks(context, c, a) > 0);
  EXPECT_TRUE(compare_tasks(context, a, b) > 0);
  // Manual compares equal even with descending set, so the stored sibling order is left to stand.
  context.sort = TaskSort::Manual;
  EXPECT_TRUE(compare_tasks(context, a, b) == 0);

  EXPECT_EQ(sort_from_name("title"), TaskSort::Title);
  EXPECT_EQ(sort_from_name("Title"), std::nullopt);
}

}  // namespace
}  // namespace vindrel_core::task_sort
