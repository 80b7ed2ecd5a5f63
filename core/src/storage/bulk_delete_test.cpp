// The bulk-delete engine through the kinds the areas declare.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "focus/focus.hpp"
#include "habits/habits.hpp"
#include "notes/notes.hpp"
#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "templates/templates.hpp"

namespace vindrel_core {
namespace {

using events::ChangeKind;
using testing::count_rows;

// Two records of every kind with their dependents; e2 was soft-deleted long ago.
constexpr std::string_view kFixture = R"sql(
INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('t1', 'a', 'V', 1, 1), ('t2', 'b', 'k', 1, 1);
INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) VALUES
  ('h1', 'a', 'bool', '2024-01-01', 'V', 1, 1), ('h2', 'b', 'bool', '2024-01-01', 'k', 1, 1);
INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at, deleted_at) VALUES
  ('e1', 'h1', '2024-01-01', 1, 1, 1, NULL), ('e2', 'h1', '2024-01-02', 1, 1, 5, 5);
INSERT INTO templates (id, name, sort_key, created_at, updated_at) VALUES ('tp1', 'a', 'V', 1, 1), ('tp2', 'b', 'k', 1, 1);
INSERT INTO template_sections (id, template_id, title, sort_key, created_at, updated_at) VALUES ('ts1', 'tp1', 's', 'V', 1, 1);
INSERT INTO template_items (id, template_id, section_id, text, sort_key, created_at, updated_at) VALUES
  ('ti1', 'tp1', 'ts1', 'x', 'V', 1, 1), ('ti2', 'tp1', NULL, 'y', 'k', 1, 1);
INSERT INTO template_runs (id, template_id, run_date, created_at, updated_at) VALUES
  ('tr1', 'tp1', '2024-01-01', 1, 1), ('tr2', 'tp1', '2024-01-02', 1, 1);
INSERT INTO run_items (id, run_id, text, sort_key, created_at, updated_at) VALUES
  ('ri1', 'tr1', 'x', 'V', 1, 1), ('ri2', 'tr1', 'y', 'k', 1, 1);
INSERT INTO focus_sessions (id, started_at, created_at, updated_at) VALUES ('fs1', 1, 1, 1), ('fs2', 2, 1, 1);
INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('rm1', 'a', 'V', 1, 1), ('rm2', 'b', 'k', 1, 1);
INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) VALUES
  ('m1', 'rm1', 'a', 'V', 1, 1), ('m2', 'rm1', 'b', 'k', 1, 1), ('m3', 'rm2', 'c', 'V', 1, 1);
INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, created_at, updated_at) VALUES
  ('mt1', 'm1', 't1', 'V', 1, 1), ('mt2', 'm2', 't2', 'V', 1, 1);
INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at) VALUES
  ('ml1', 'm1', 'm2', 1, 1), ('ml2', 'm3', 'm1', 1, 1);
INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', '#a', 1, 1), ('n2', '#a', 1, 1);
INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tg1', 'a', 1, 1);
INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) VALUES ('nt1', 'n1', 'tg1', 1, 1), ('nt2', 'n2', 'tg1', 1, 1);
)sql";

using Ref = std::pair<std::string, std::string>;  // (table, id)
using DeleteFn = std::function<Status(db::Core&, const std::vector<std::string>&)>;

// One kind of record with all that the four parameterised tests expect of its delete function. A
// new kind needs only an entry in cases() and its rows in kFixture.
struct Case {
  std::string_view name;
  DeleteFn remove;
  // Both belong to the same table, and deleting `first` must leave `second` live: the tests look
  // `second` up in the table of deleted.front() and delete it after `first` is gone.
  std::string first, second;  // two live records
  // The record itself comes first, its dependents after it: the tests take deleted.front() as the
  // main row and read the kind's table from it.
  std::vector<Ref> deleted;   // what deleting `first` soft-deletes
  std::vector<Ref> kept;      // what it leaves live
  // `missing` is a format string whose "{}" takes the refused id.
  std::string label_one, label_many, missing;
  // The kinds of the single notice, compared in this order. Several tables may share one kind: a
  // milestone goes with its task links and arrows, yet announces Milestones alone.
  std::vector<ChangeKind> kinds;
};

// The `kept` lists pin where each cascade stops: a deleted template leaves its runs, a roadmap
// leaves the tasks it links to and the milestones of other roadmaps, and a note leaves its tags.
// Arrow ml2 runs from m3 in rm2 to m1 in rm1, so it goes with rm1 although m3 stays.
std::vector<Case> cases() {
  return {
      {"habits", habits::delete_habits, "h1", "h2", {{"habits", "h1"}, {"habit_entries", "e1"}}, {{"habits", "h2"}},
       "Удаление привычки", "Удаление привычек", "привычки {} нет", {ChangeKind::Habits, ChangeKind::HabitEntries}},
      {"templates", templates::delete_templates, "tp1", "tp2",
       {{"templates", "tp1"}, {"template_sections", "ts1"}, {"template_items", "ti1"}, {"template_items", "ti2"}},
       {{"template_runs", "tr1"}, {"run_items", "ri1"}}, "Удаление шаблона", "Удаление шаблонов", "шаблона {} нет",
       {ChangeKind::Templates}},
      {"runs", templates::delete_runs, "tr1", "tr2",
       {{"template_runs", "tr1"}, {"run_items", "ri1"}, {"run_items", "ri2"}}, {{"templates", "tp1"}},
       "Удаление прогона", "Удаление прогонов", "прогона {} нет", {ChangeKind::Runs}},
      {"focus", focus::delete_sessions, "fs1", "fs2", {{"focus_sessions", "fs1"}}, {{"focus_sessions", "fs2"}},
       "Удаление сессии", "Удаление сессий", "сессии {} нет", {ChangeKind::FocusSessions}},
      {"roadmaps", roadmaps::delete_roadmaps, "rm1", "rm2",
       {{"roadmaps", "rm1"}, {"milestones", "m1"}, {"milestones", "m2"}, {"milestone_tasks", "mt1"},
        {"milestone_tasks", "mt2"}, {"milestone_links", "ml1"}, {"milestone_links", "ml2"}},
       {{"tasks", "t1"}, {"tasks", "t2"}, {"milestones", "m3"}}, "Удаление роадмэпа", "Удаление роадмэпов",
       "роадмэпа {} нет", {ChangeKind::Roadmaps, ChangeKind::Milestones}},
      {"milestones", roadmaps::delete_milestones, "m1", "m2",
       {{"milestones", "m1"}, {"milestone_tasks", "mt1"}, {"milestone_links", "ml1"}, {"milestone_links", "ml2"}},
       {{"milestones", "m2"}, {"milestone_tasks", "mt2"}, {"tasks", "t1"}}, "Удаление этапа", "Удаление этапов",
       "этапа {} нет", {ChangeKind::Milestones}},
      {"notes", notes::delete_notes, "n1", "n2", {{"notes", "n1"}, {"note_tags", "nt1"}},
       {{"notes", "n2"}, {"note_tags", "nt2"}, {"tags", "tg1"}}, "Удаление записки", "Удаление записок",
       "записки {} нет", {ChangeKind::Notes}},
  };
}

// Without it gtest prints a Case as its raw bytes, heap addresses included, and the
// test discovery puts that dump into every CTest name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// gtest builds a new fixture object for each test and case, so the four tests over seven kinds
// make 28 independent runs, each starting from a freshly filled kFixture.
class BulkDeleteTest : public ::testing::TestWithParam<Case>, protected testing::CoreFixture {
 protected:
  // The rows go in as plain SQL, not through the areas' own functions, because the tests count on
  // an empty undo history and no notices before the first delete.
  void SetUp() override { exec(kFixture); }
  sql::Connection& conn() { return core->lock().conn(); }
  // (deleted_at, updated_at) of one row; deleted_at -1 while live.
  std::pair<std::int64_t, std::int64_t> stamps(const Ref& ref) {
    auto stmt = conn().prepare(
        fmt::format("SELECT coalesce(deleted_at, -1), updated_at FROM {} WHERE id = ?1", sql::quote_ident(ref.first)));
    EXPECT_TRUE(stmt->bind(1, ref.second));
    // The row must still be there after a delete: a soft delete only stamps it, so a cascade that
    // removed rows physically would fail here.
    EXPECT_TRUE(*stmt->step()) << ref.first << " " << ref.second;
    return {stmt->column_int64(0), stmt->column_int64(1)};
  }
};

// Walks one delete through its whole life: the stamps on the record and its dependents, the rows
// it must not touch, the undo label, the notice, and then the undo that restores it all.
TEST_P(BulkDeleteTest, DeletesWithDependentsAsOneUndoableStep) {
  const Case& c = GetParam();
  std::int64_t before = db::now_ms();
  ASSERT_TRUE(c.remove(*core, {c.first, c.first}));  // the same id twice counts once
  // The engine reads the clock once per step, so this one stamp is the expected value for every
  // row of the cascade.
  auto first = stamps(c.deleted.front());
  EXPECT_GE(first.first, before);
  for (const auto& ref : c.deleted) {
    // deleted_at and updated_at must both equal the main row's stamp; a table stamped with a clock
    // reading of its own could differ.
    EXPECT_EQ(stamps(ref), std::make_pair(first.first, first.first)) << ref.first << " " << ref.second;
    EXPECT_EQ(count_rows(conn(), fmt::format("SELECT dirty FROM {} WHERE id = '{}'", ref.first, ref.second)), 1);
  }
  for (const auto& ref : c.kept) EXPECT_EQ(stamps(ref).first, -1) << ref.first << " " << ref.second;
  // An entry deleted earlier keeps its old stamp of 5, because the cascade takes live rows only.
  // Stamping it again would let an undo or a later comparison mistake it for part of this step.
  EXPECT_EQ(stamps({"habit_entries", "e2"}), std::make_pair(std::int64_t{5}, std::int64_t{5}));
  // Two ids were passed, but the label is chosen after duplicates are dropped: {h1, h1} becomes
  // one id and takes the singular.
  EXPECT_EQ(history::history_labels(*core).undo, c.label_one);
  // One notice for the whole step, however many tables the cascade reached.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], c.kinds);

  ASSERT_EQ(*history::undo(*core), c.label_one);
  // Undo puts back the stored rows, updated_at included, so it returns to the fixture's 1 and not
  // to the time of the undo.
  for (const auto& ref : c.deleted) EXPECT_EQ(stamps(ref), std::make_pair(std::int64_t{-1}, std::int64_t{1}));
}

// With two milestones or two roadmaps the listed parents also share arrows: ml1 is reached from
// both m1 and m2 and must still go through as one row.
TEST_P(BulkDeleteTest, SeveralRecordsTakeThePluralLabel) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.remove(*core, {c.first, c.second}));
  // deleted.front() supplies the table only; the id is that of the second record.
  EXPECT_NE(stamps({c.deleted.front().first, c.second}).first, -1);
  EXPECT_EQ(history::history_labels(*core).undo, c.label_many);
}

// Covers both ways an id can lack a live record: no row at all, and a row that is already
// soft-deleted. In each the valid id in the same list must stay untouched.
TEST_P(BulkDeleteTest, AnyMissingOrDeletedIdFailsTheWholeCall) {
  const Case& c = GetParam();
  auto missing = c.remove(*core, {c.first, "nope-1", "nope-2"});
  ASSERT_FALSE(missing);
  // Of the two unknown ids the first in list order is named, so the text is predictable. The
  // prefix comes from the error's own message, not from the kind.
  EXPECT_EQ(missing.error().message(), "неверные данные: " + fmt::format(fmt::runtime(c.missing), "nope-1"));
  EXPECT_EQ(stamps(c.deleted.front()).first, -1);

  // This delete succeeds, so `first` now has a row with deleted_at set for the second half of the
  // test.
  ASSERT_TRUE(c.remove(*core, {c.first}));
  // Drops the notice of the successful delete, so that the check below sees only what the failing
  // call sends.
  notices.clear();
  // The live id stands first and the deleted one second, so the refusal must come from checking
  // each id and not just the first.
  auto again = c.remove(*core, {c.second, c.first});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "неверные данные: " + fmt::format(fmt::runtime(c.missing), c.first));
  EXPECT_EQ(stamps({c.deleted.front().first, c.second}).first, -1);
  EXPECT_TRUE(notices.empty());
  // The top undo step is still the earlier successful delete: a failed call records none of its
  // own.
  EXPECT_EQ(history::history_labels(*core).undo, c.label_one);
  // The failed step must also close its transaction, or the next write would start inside it.
  EXPECT_FALSE(conn().in_transaction());
}

// An empty list succeeds without opening a step, so there is neither a notice nor an undo entry.
TEST_P(BulkDeleteTest, EmptyListDoesNothing) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.remove(*core, {}));
  EXPECT_TRUE(notices.empty());
  EXPECT_FALSE(history::history_labels(*core).undo);
}

// The case name becomes the suffix of the test name, as in
// AllKinds/BulkDeleteTest.EmptyListDoesNothing/habits. gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, BulkDeleteTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- At scale: thousands of rows across tables in one step.

// A few thousand rows: 20 roadmaps of 50 milestones, each with two task links and an
// arrow to the next, and 1000 notes with two tags each.
constexpr std::string_view kLargeFixture = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO tasks (id, title, sort_key, created_at, updated_at) SELECT printf('t%04d', i), 'задача ' || i, 'V', i, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) SELECT printf('rm%02d', i), 'r', printf('k%02d', i), 1, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at)
  SELECT printf('m%04d', i), printf('rm%02d', (i - 1) / 50 + 1), 'этап', printf('k%04d', i), i, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, created_at, updated_at)
  SELECT printf('mt%04d', i), printf('m%04d', (i + 1) / 2), printf('t%04d', (i * 7) % 1000 + 1), 'V', 1, 1 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 999)
INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at)
  SELECT printf('ml%04d', i), printf('m%04d', i), printf('m%04d', i + 1), 1, 1 FROM n;
INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tg1', 'a', 1, 1), ('tg2', 'b', 1, 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO notes (id, text, created_at, updated_at) SELECT printf('n%04d', i), '#a #b ' || i, i, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at)
  SELECT printf('nt%04d', i), printf('n%04d', (i + 1) / 2), printf('tg%d', i % 2 + 1), 1, 1 FROM n;
UPDATE notes SET deleted_at = 7, updated_at = 7 WHERE id = 'n0500';
)sql";

// Compares whole database dumps, so a stray change in any dumped table shows up, including tables
// the delete has no business with.
class LargeBulkDeleteTest : public ::testing::Test, protected testing::CoreFixture {
 protected:
  using Dump = std::map<std::string, std::vector<std::vector<sql::Value>>>;

  void SetUp() override { exec(kLargeFixture); }

  // Every row of every table but the capture's own bookkeeping, which a delete and its
  // undo move on by design: the clocks and dirty flags of the rows and the outbox.
  Dump dump() {
    auto locked = core->lock();
    sql::Connection& conn = locked.conn();
    Dump out;
    // The names come from the schema, so a newly added table joins the comparison by itself. The
    // patterns leave out SQLite's own tables and the sync_ ones.
    auto tables = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "AND name NOT LIKE 'sync_%'");
    EXPECT_TRUE(tables);
    while (*tables->step()) {
      std::string table = *tables->column_text(0);
      auto info = conn.prepare("SELECT name FROM pragma_table_info(?1) WHERE name NOT IN ('field_clocks', 'dirty')");
      EXPECT_TRUE(info->bind(1, table));
      std::string columns;
      while (*info->step()) columns += (columns.empty() ? "" : ", ") + sql::quote_ident(*info->column_text(0));
      // Sorted by the first column instead of left in scan order, since two dumps are compared row
      // by row.
      auto rows = conn.prepare(fmt::format("SELECT {} FROM {} ORDER BY 1", columns, sql::quote_ident(table)));
      EXPECT_TRUE(rows) << table;
      // Creates the entry before any row is read, so an empty table is present in the dump as
      // well.
      auto& into = out[table];
      while (*rows->step()) {
        auto& row = into.emplace_back();
        // Typed values are kept, so a NULL that came back as 0 or as an empty text would count as
        // a difference.
        for (int i = 0; i < rows->column_count(); ++i) row.push_back(rows->column_value(i));
      }
    }
    return out;
  }
};

// Runs delete, undo and redo on thousands of rows and checks three things: how many rows the undo
// step holds, that undo restores the dump taken before, and that redo restores the dump taken
// after the delete.
TEST_F(LargeBulkDeleteTest, UndoPutsBackEveryRowAndRedoTakesThemAgain) {
  std::vector<std::string> roadmap_ids, note_ids;
  for (int i = 1; i <= 20; ++i) roadmap_ids.push_back(fmt::format("rm{:02}", i));
  for (int i = 1; i <= 1000; ++i) {
    // n0500 is already soft-deleted in the fixture, and one such id would make the whole call
    // fail.
    if (i != 500) note_ids.push_back(fmt::format("n{:04}", i));
  }
  struct Step {
    std::string name;
    DeleteFn remove;
    std::vector<std::string> ids;
    // Serves twice: as the row count of the undo step and as the count of newly deleted rows in
    // the tables. For notes, 1000 less n0500 is 999, and two tags each make 1998.
    std::map<std::string, std::size_t> rows;  // rows soft-deleted per table
  };
  const Step steps[] = {
      // Every arrow joins two listed milestones and comes back once per end: once here.
      {"roadmaps", roadmaps::delete_roadmaps, roadmap_ids,
       {{"roadmaps", 20}, {"milestones", 1000}, {"milestone_tasks", 2000}, {"milestone_links", 999}}},
      // n0500 went long ago; its tags stay live.
      {"notes", notes::delete_notes, note_ids, {{"notes", 999}, {"note_tags", 1998}}},
  };
  // The steps share one database and each ends with its redo, so the notes step starts with the
  // roadmaps already deleted and its `before` dump includes that.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    Dump before = dump();
    ASSERT_TRUE(step.remove(*core, step.ids));
    std::map<std::string, std::size_t> in_step;
    {
      // Held only while the top undo step is read, and given up before undo and redo run.
      auto history_lock = core->lock_history();
      // Counts one per snapshot, so a row recorded twice would show: the 999 arrows, each met from
      // both ends, would give 1998.
      for (const auto& snapshot : core->history_unlocked().undo.back().before) ++in_step[snapshot.table];
    }
    // The maps must match exactly, so a snapshot from a table not listed, such as tasks, also
    // fails the test.
    EXPECT_EQ(in_step, step.rows);
    for (const auto& [table, rows] : step.rows) {
      // 7 is the stamp the fixture gave n0500; leaving it out counts only the rows this step
      // deleted.
      EXPECT_EQ(number(fmt::format("SELECT count(*) FROM {} WHERE deleted_at IS NOT NULL AND deleted_at <> 7", table)),
                static_cast<std::int64_t>(rows))
          << table;
    }
    Dump deleted = dump();
    ASSERT_TRUE(history::undo(*core));
    // A plain == inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would try to print both
    // dumps.
    EXPECT_TRUE(dump() == before);
    ASSERT_TRUE(history::redo(*core));
    // Equality here covers deleted_at and updated_at, so redo must bring back the stamps of the
    // first delete and not take new ones.
    EXPECT_TRUE(dump() == deleted);
  }
}

}  // namespace
}  // namespace vindrel_core
