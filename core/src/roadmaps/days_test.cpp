// Local days, the board order and the reads built on them: the board, the roadmap list,
// the targets submenu and a task's milestones.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roadmaps/roadmaps.hpp"
#include "roadmaps/roadmaps_testing.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps {
namespace {

using testing::local_ms;
using testing::utc_ms;

// Dereferences the lookup directly, and the lookup gives null for an unknown name, so pass only
// zone names that exist.
const zones::Zone& zone(std::string_view name) { return *zones::Zone::find(name); }

TEST(RoadmapDays, LocalDaysFollowTheZone) {
  struct Case {
    const char* name;
    std::int64_t ms;
    const char* zone;
    std::optional<std::string> day;
  };
  // 21:30 UTC plus three hours is 00:30 the next day in Moscow. The instant -1 must round down to
  // the last day of 1969, not toward zero. Years outside 0 to 9999 have no day text and give
  // nullopt.
  const Case cases[] = {
      {"evening UTC is next day in Moscow", utc_ms(2024, 3, 10, 21, 30), "Europe/Moscow", "2024-03-11"},
      {"same instant in UTC", utc_ms(2024, 3, 10, 21, 30), "UTC", "2024-03-10"},
      {"a millisecond before the epoch", -1, "UTC", "1969-12-31"},
      {"past the four-digit years", utc_ms(10000, 1, 2, 0, 0), "UTC", std::nullopt},
      {"before year zero", utc_ms(-1, 12, 30, 0, 0), "UTC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_day(c.ms, zone(c.zone)), c.day) << c.name;
}

TEST(RoadmapDays, SpansFoldEachEndOnItsOwn) {
  Span span;
  widen_bounds(span, std::nullopt);
  EXPECT_EQ(span, Span{});
  widen_bounds(span, DayBounds{"2024-05-03", "2024-05-05"});
  // Moves the start back to the 1st but leaves the end at the 5th, as the 2nd is not later. Plain
  // string comparison works because the dates are zero-padded, year first.
  widen_bounds(span, DayBounds{"2024-05-01", "2024-05-02"});
  EXPECT_EQ(span, (Span{"2024-05-01", "2024-05-05"}));
  using S = tasks::Schedule;
  const auto& moscow = zone("Europe/Moscow");
  // Fifteen hours across one local midnight cover two days, since the bounds come from the day of
  // each end and not from the length.
  EXPECT_EQ(task_day_bounds(S::Interval{local_ms("Europe/Moscow", 2024, 5, 1, 18, 0), local_ms("Europe/Moscow", 2024, 5, 2, 9, 0)},
                            moscow),
            (DayBounds{"2024-05-01", "2024-05-02"}));
  EXPECT_EQ(task_day_bounds(S::AllDayDeadline{"2024-05-02"}, moscow), (DayBounds{"2024-05-02", "2024-05-02"}));
  EXPECT_EQ(task_day_bounds(S::None{}, moscow), std::nullopt);
}

// Seeds three roadmaps and two milestones in r1. r1 and m1 take the default sort key, the others
// "k" and "s", which sort after it, so the tests can address roadmaps and milestones by index in
// the order of their names.
class Board : public ::testing::Test, protected testing::RoadmapFixture {
 protected:
  Board() {
    roadmap("r1");
    roadmap("r2", "k");
    roadmap("r3", "s");
    milestone("m1", "r1");
    milestone("m2", "r1", "k");
  }
  // Returns task ids in board order; the tests choose the ids themselves, which keeps the expected
  // lists short.
  std::vector<std::string> titles(const MilestoneView& view) {
    std::vector<std::string> out;
    for (const auto& t : view.tasks) out.push_back(t.task.id);
    return out;
  }
};

TEST_F(Board, TasksLineUpUndatedLastThenByDayThenInstant) {
  // Manual order A … G; Moscow local times.
  task("A");
  // An all-day row with an end date and no start is a day deadline, so its first and last day are
  // both the 2nd.
  task("B", "all_day, end_date", "1, '2024-05-02'");
  task("C", "end_at", std::to_string(local_ms("Europe/Moscow", 2024, 5, 2, 9, 0)));
  task("D", "start_at, end_at",
       fmt::format("{}, {}", local_ms("Europe/Moscow", 2024, 5, 1, 18, 0), local_ms("Europe/Moscow", 2024, 5, 3, 9, 0)));
  task("E");
  task("F", "all_day, start_date, end_date", "1, '2024-05-02', '2024-05-09'");
  // Placed last by hand but due an hour before C, so it shows that the instant outranks the manual
  // order among timed tasks of one day.
  task("G", "end_at", std::to_string(local_ms("Europe/Moscow", 2024, 5, 2, 8, 0)));
  const char* keys[] = {"1", "2", "3", "4", "5", "6", "7"};
  int i = 0;
  for (const char* id : {"A", "B", "C", "D", "E", "F", "G"}) place("m1", id, keys[i++]);
  auto board = roadmap_board(*core, "r1", "Europe/Moscow");
  ASSERT_TRUE(board) << board.error().message();
  ASSERT_EQ(board->milestones.size(), 2u);
  // D starts the day before; B and F (all-day, manual order) before G and C (by instant).
  EXPECT_EQ(titles(board->milestones[0]), (std::vector<std::string>{"D", "B", "F", "G", "C", "A", "E"}));
  const auto& view = board->milestones[0];
  EXPECT_EQ(view.start_date, "2024-05-01");
  // The end comes from F, which runs to the 9th, while the start comes from D: the two ends of a
  // span may belong to different tasks.
  EXPECT_EQ(view.end_date, "2024-05-09");
  EXPECT_EQ(view.total, 7u);
  EXPECT_EQ(view.undated, 2u);
  // A milestone without tasks still gets a view, with no dates.
  EXPECT_EQ(board->milestones[1].tasks.size(), 0u);
  EXPECT_EQ(board->milestones[1].start_date, std::nullopt);
}

// The board reads each milestone's rows in index order and settles equal sort keys by id
// itself; this checks it against one plain read that the database sorts in full. Rows go
// in with descending ids so that the table and index order shows every tie the wrong way
// round, and most tasks tie on their order key too, so the manual order decides.
TEST_F(Board, TaskOrderMatchesAFullySortedRead) {
  const std::int64_t noon = utc_ms(2024, 5, 2, 12, 0);
  for (int i = 23; i >= 0; --i) {
    const std::string id = fmt::format("t{:02}", i);
    // Cycles through undated, all-day, noon, and noon or a minute later. For i = 23 the remainder
    // by 8 is 7, so the deadline is 12:01; for i = 19 it is 3, so the deadline ties with the noon
    // group.
    switch (i % 4) {
      case 0: task(id); break;
      case 1: task(id, "all_day, end_date", "1, '2024-05-02'"); break;
      case 2: task(id, "end_at", std::to_string(noon)); break;
      default: task(id, "end_at", std::to_string(noon + (i % 8 == 3 ? 0 : 60'000))); break;
    }
    // Three sort keys over twenty rows leave six or seven rows per key in m1, so the id has to
    // break many ties.
    place(i < 20 ? "m1" : "m2", id, std::string(1, static_cast<char>('a' + i % 3)));
  }
  // Removes one placement and, below, one task. Either is enough to drop the row, which leaves 18
  // of the 20 in m1.
  exec("UPDATE milestone_tasks SET deleted_at = 5 WHERE id = 'm1-t07'");
  exec("UPDATE tasks SET deleted_at = 5 WHERE id = 't11'");
  auto board = roadmap_board(*core, "r1", "UTC");
  ASSERT_TRUE(board) << board.error().message();
  for (const auto& view : board->milestones) {
    std::vector<std::string> ids;
    std::vector<TaskOrderKey> keys;
    {
      // The inner block limits how long the lock and the statement live, as the lock is taken
      // again further down.
      auto locked = core->lock();
      auto stmt = locked->prepare(
          "SELECT t.* FROM milestone_tasks AS mt JOIN tasks AS t ON t.id = mt.task_id WHERE mt.milestone_id = ?1 "
          "AND mt.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY mt.sort_key, mt.id");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind(1, view.milestone.id));
      auto rows = tasks::collect_tasks(*stmt);
      ASSERT_TRUE(rows);
      for (const auto& t : *rows) {
        ids.push_back(t.id);
        // The keys come from the same function that tasks_of_milestone uses, so this test checks
        // sorting and tie-breaking, not the key itself.
        keys.push_back(task_order_key(t.schedule, zone("UTC")));
      }
    }
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability matters: tasks with equal keys must stay in the order the query gave them, which
    // is the manual order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> expected;
    for (std::size_t i : order) expected.push_back(ids[i]);
    EXPECT_EQ(titles(view), expected) << view.milestone.id;
    // tasks_of_milestone takes a connection instead of the core, so the caller holds the lock for
    // the call.
    auto locked = core->lock();
    auto listed = tasks_of_milestone(locked.conn(), view.milestone.id, zone("UTC"));
    ASSERT_TRUE(listed);
    std::vector<std::string> listed_ids;
    for (const auto& t : *listed) listed_ids.push_back(t.id);
    EXPECT_EQ(listed_ids, expected) << view.milestone.id;
  }
  EXPECT_EQ(board->milestones[0].total, 18u);
  EXPECT_EQ(board->milestones[1].total, 4u);
}

TEST_F(Board, CountersAndOtherRoadmapsSeeOnlyLiveRows) {
  milestone("r2a", "r2");
  milestone("r2b", "r2", "k");
  milestone("r3a", "r3");
  milestone("r3gone", "r3", "k");
  task("t1", "status, completed_at", "'done', 5");
  task("t2");
  task("t3");
  place("m1", "t1");
  place("m1", "t2", "k");
  place("r2a", "t1");
  place("r2b", "t1");   // the same other roadmap: counts once
  place("r3a", "t2");
  place("r3gone", "t3");  // a deleted milestone of another roadmap: not counted
  place("m2", "t3");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'r3gone'");
  place("r3a", "t3");
  exec("UPDATE milestone_tasks SET deleted_at = 5 WHERE id = 'r3a-t3'");  // a removed row: not counted
  auto board = roadmap_board(*core, "r1", "UTC");
  ASSERT_TRUE(board);
  const auto& m1 = board->milestones[0];
  EXPECT_EQ(m1.done, 1u);
  EXPECT_EQ(m1.undated, 2u);
  EXPECT_EQ(m1.total, 2u);
  EXPECT_EQ(m1.tasks[0].other_roadmaps, 1u);
  EXPECT_EQ(m1.tasks[1].other_roadmaps, 1u);
  // Both of t3's places outside r1 are dead, one through its milestone and one through its own
  // row, so nothing is left to count.
  EXPECT_EQ(board->milestones[1].tasks[0].other_roadmaps, 0u);

  // Of the three placements of t3, m2 is the one that is live along with its milestone.
  auto milestones = task_milestones(*core, "t3");
  ASSERT_TRUE(milestones);
  EXPECT_EQ(*milestones, std::vector<std::string>{"m2"});
  // An unknown task id is not an error here; it is simply held nowhere.
  EXPECT_EQ(task_milestones(*core, "nowhere")->size(), 0u);
}

// A task held twice in this roadmap (rows from two devices) and twice in another one
// still counts that other roadmap once; a deleted roadmap holds nothing.
TEST_F(Board, OtherRoadmapsAreCountedOncePerRoadmap) {
  milestone("r2a", "r2");
  milestone("r2b", "r2", "k");
  milestone("r3a", "r3");
  task("t1");
  // Two placements in r1 joined with two in r2 give four rows for the pair t1 and r2, and the
  // board must fold them into one.
  for (const char* holder : {"m1", "m2", "r2a", "r2b", "r3a"}) place(holder, "t1");
  exec("UPDATE roadmaps SET deleted_at = 5 WHERE id = 'r3'");
  auto board = roadmap_board(*core, "r1", "UTC");
  ASSERT_TRUE(board) << board.error().message();
  for (const auto& view : board->milestones) {
    ASSERT_EQ(view.tasks.size(), 1u) << view.milestone.id;
    EXPECT_EQ(view.tasks[0].other_roadmaps, 1u) << view.milestone.id;
  }
}

TEST_F(Board, ArrowsAreDrawnOnlyBetweenLiveMilestones) {
  milestone("m3", "r1", "s");
  milestone("other", "r2");
  arrow("m1", "m2");
  arrow("m2", "m3");  // m3 deleted below with its arrow left live
  // Starts in r2, and the board selects arrows by the roadmap of their starting milestone, so r1
  // does not show it.
  arrow("other", "m1");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'm3'");
  auto board = roadmap_board(*core, "r1", "UTC");
  ASSERT_TRUE(board);
  ASSERT_EQ(board->links.size(), 1u);
  EXPECT_EQ(board->links[0], (MilestoneLink{"m1>m2", "m1", "m2"}));
}

TEST_F(Board, AnInstantWithoutADayMakesTheTaskUndated) {
  // The instant is valid but falls in year 10000, which has no day text. The task is placed first
  // by hand, yet it sorts after "near" and adds nothing to the span.
  task("far", "end_at", std::to_string(utc_ms(10000, 6, 1, 0, 0)));
  task("near", "end_at", std::to_string(utc_ms(2024, 6, 1, 0, 0)));
  place("m1", "far");
  place("m1", "near", "k");
  auto board = roadmap_board(*core, "r1", "UTC");
  ASSERT_TRUE(board);
  const auto& view = board->milestones[0];
  EXPECT_EQ(view.tasks[0].task.id, "near");
  EXPECT_EQ(view.tasks[1].start_date, std::nullopt);
  EXPECT_EQ(view.undated, 1u);
  EXPECT_EQ(view.end_date, "2024-06-01");
}

TEST_F(Board, RefusalsNameTheZoneFirst) {
  exec("UPDATE roadmaps SET deleted_at = 5 WHERE id = 'r2'");
  // Both arguments are wrong here. The zone is looked up before the lock is taken and the roadmap
  // read, so its message wins. The lower-case "moscow" shows that names are case-sensitive.
  EXPECT_EQ(roadmap_board(*core, "nowhere", "Europe/moscow").error().message(),
            "неверные данные: неизвестный часовой пояс: Europe/moscow");
  // A deleted roadmap gets the same answer as one that does not exist.
  EXPECT_EQ(roadmap_board(*core, "r2", "UTC").error().message(), "неверные данные: роадмэпа r2 нет");
  EXPECT_EQ(list_roadmaps(*core, "Moscow").error().message(), "неверные данные: неизвестный часовой пояс: Moscow");
}

TEST_F(Board, ListCountsDistinctLiveTasksPerRoadmap) {
  task("a", "all_day, start_date, end_date", "1, '2026-09-03', '2026-09-05'");
  task("b", "end_at", std::to_string(utc_ms(2026, 11, 20, 22, 30)));  // 2026-11-21 three hours east
  task("gone");
  place("m1", "a");
  place("m2", "a");  // twice in one roadmap counts once
  place("m1", "b", "k");
  place("m1", "gone", "s");
  // The task is done as well as deleted, so counting it by mistake would show in both the total
  // and the done number.
  exec("UPDATE tasks SET deleted_at = 5, status = 'done', completed_at = 5 WHERE id = 'gone'");
  auto list = list_roadmaps(*core, "Europe/Moscow");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  // Two tasks from three live placements: "a" counts once. The end is the 21st because 22:30 UTC
  // is 01:30 the next day in Moscow.
  EXPECT_EQ((*list)[0], (RoadmapSummary{"r1", "План r1", "V", 2, 0, "2026-09-03", "2026-11-21"}));
  EXPECT_EQ((*list)[1], (RoadmapSummary{"r2", "План r2", "k", 0, 0, std::nullopt, std::nullopt}));
}

TEST_F(Board, TargetsMarkTheMilestonesHoldingTheTask) {
  task("t1");
  place("m2", "t1");
  exec("UPDATE milestones SET color = 'rose' WHERE id = 'm2'");
  auto targets = roadmap_targets(*core, std::string("t1"));
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->size(), 3u);
  EXPECT_EQ((*targets)[0].milestones,
            (std::vector<MilestoneTarget>{{"m1", "Этап m1", std::nullopt, false}, {"m2", "Этап m2", "rose", true}}));
  // A roadmap without milestones stays in the list with an empty submenu.
  EXPECT_TRUE((*targets)[2].milestones.empty());
  // Without a task id no placement is looked up, so the mark keeps its default of false even for
  // m2, which does hold a task.
  EXPECT_FALSE(roadmap_targets(*core, std::nullopt)->at(0).milestones[1].has_task);
}

}  // namespace
}  // namespace vindrel_core::roadmaps
