#include "storage/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::history {
namespace {

using db::Core;
using events::ChangeKind;
using testing::count_rows;
using testing::exec_or_fail;

// One recorded step that runs `sql` after touching the given rows.
Status step(Core& core, std::string label, std::vector<RowRef> rows, std::string sql) {
  return db::write_step(core, [&](sql::Connection& conn, Recorder& rec) -> Status {
    for (const auto& [id, table] : rows) VC_TRY(rec.touch(table, id));
    VC_TRY(conn.exec(sql));
    rec.set_label(label);
    return {};
  });
}

std::vector<sql::Value> row_values(sql::Connection& conn, std::string_view table, std::string_view id) {
  auto snaps = snapshot_row(conn, {{std::string(id), std::string(table)}});
  EXPECT_TRUE(snaps);
  std::vector<sql::Value> out;
  if (snaps->front().row) {
    for (const auto& [name, value] : *snaps->front().row) {
      if (name != "dirty" && name != "field_clocks" && name != "server_version") out.push_back(value);
    }
  }
  return out;
}

TEST(SnapshotTest, KeepsStorageClassesAndMissingRows) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  // A REAL, a BLOB, an INTEGER stored in a TEXT-less column, a NULL.
  exec_or_fail(locked.conn(),
               "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('r', 'n', 'V', 1, 1);"
               "INSERT INTO milestones (id, roadmap_id, title, color, canvas_x, canvas_y, sort_key, created_at, "
               "updated_at) VALUES ('m', 'r', 'Этап', NULL, 1.5, 7, 'V', 1, 2);"
               "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('s', 'n', 1, 1);"
               "INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('s', x'00ff10', 1, 1);");
  auto snaps = snapshot_row(locked.conn(), {{"m", "milestones"}, {"s", "sketch_scenes"}, {"nope", "tasks"}});
  ASSERT_TRUE(snaps);
  ASSERT_EQ(snaps->size(), 3u);
  const auto& m = *(*snaps)[0].row;
  EXPECT_EQ(m[0], (std::pair<std::string, sql::Value>{"id", std::string("m")}));
  EXPECT_EQ(m[3], (std::pair<std::string, sql::Value>{"color", sql::Null{}}));
  EXPECT_EQ(m[4], (std::pair<std::string, sql::Value>{"canvas_x", 1.5}));
  EXPECT_EQ(m[5], (std::pair<std::string, sql::Value>{"canvas_y", 7.0}));  // REAL affinity
  EXPECT_EQ((*(*snaps)[1].row)[1].second, sql::Value(sql::Blob{{0x00, 0xff, 0x10}}));
  EXPECT_EQ((*snaps)[2].table, "tasks");
  EXPECT_FALSE((*snaps)[2].row);

  auto bad = snapshot_row(locked.conn(), {{"x", "no_such_table"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Db);
}

// A list of refs gives, element by element, what each ref gives on its own: runs of one
// table read in one query must match single reads, repeats and missing rows included.
TEST(SnapshotTest, ListsMatchSingleReads) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  exec_or_fail(locked.conn(),
               "INSERT INTO notes (id, text, pinned, color, created_at, updated_at) VALUES "
               "('a', 'первая', 0, NULL, 1, 2), ('b', x'00ff', 1, 'rose', 3, 4.5), ('c', 'x', 0, NULL, 5, 6);"
               "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('a', 'n', 'V', 1, 1)");
  const std::vector<RowRef> refs = {{"c", "notes"},    {"a", "notes"},    {"nope", "notes"}, {"c", "notes"},
                                    {"a", "roadmaps"}, {"b", "roadmaps"}, {"b", "notes"},    {"a", "notes"}};
  auto listed = snapshot_row(locked.conn(), refs);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    auto single = snapshot_row(locked.conn(), {refs[i]});
    ASSERT_TRUE(single);
    const RowSnapshot& got = (*listed)[i];
    EXPECT_EQ(got.id, refs[i].first);
    EXPECT_EQ(got.table, refs[i].second);
    EXPECT_EQ(got.row, single->front().row) << refs[i].second << "/" << refs[i].first;
  }
  EXPECT_FALSE((*listed)[2].row);
  EXPECT_FALSE((*listed)[5].row);
  ASSERT_TRUE((*listed)[6].row);
  EXPECT_EQ((*(*listed)[6].row)[1], (std::pair<std::string, sql::Value>{"text", sql::Blob{{0x00, 0xff}}}));
}

// Each (table, id) is snapshotted once, at its first touch, whichever call names it; a
// failed read forgets the rows it was reading so nothing half-read is recorded.
TEST(RecorderTest, SnapshotsEachRowOnceAtItsFirstTouch) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  sql::Connection& conn = locked.conn();
  exec_or_fail(conn,
               "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('a', 'старая', 1, 1), ('b', 'b', 1, 1);"
               "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('a', 'n', 'V', 1, 1)");
  auto text_of = [](const RowSnapshot& s) -> std::string {
    if (!s.row) return "-";
    return std::get<std::string>((*s.row)[1].second);
  };

  Recorder rec(conn);
  ASSERT_TRUE(rec.touch("notes", "a"));
  exec_or_fail(conn, "UPDATE notes SET text = 'новая' WHERE id = 'a'");
  ASSERT_TRUE(rec.touch_all("notes", {"b", "a", "b", "new"}));  // 'a' keeps its first snapshot
  ASSERT_TRUE(rec.touch_all("roadmaps", {"a"}));                // same id, other table
  ASSERT_TRUE(rec.touch("notes", "new"));

  auto bad = rec.touch_all("no_such_table", {"x", "y"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Db);
  ASSERT_FALSE(rec.touch("no_such_table", "x"));

  exec_or_fail(conn, "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('new', 'n', 1, 1)");
  ASSERT_TRUE(rec.finish());
  const auto before = rec.before();
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& s : before) order.emplace_back(s.table, s.id);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{
                       {"notes", "a"}, {"notes", "b"}, {"notes", "new"}, {"roadmaps", "a"}}));
  EXPECT_EQ(text_of(before[0]), "старая");
  EXPECT_EQ(text_of(before[2]), "-");
  auto after = rec.take_after();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(text_of(after[0]), "новая");
  EXPECT_EQ(text_of(after[2]), "n");
  EXPECT_EQ(after[3].table, "roadmaps");
}

// The "after" rows are found where the "before" rows were read; a row that left that
// place within the step (deleted, or deleted and inserted again under its id) is not
// mistaken for whatever row is there now, whether read with others of its table or alone.
TEST(RecorderTest, AfterRowsFollowTheirIdsWhenRowsMove) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  sql::Connection& conn = locked.conn();
  exec_or_fail(conn, "INSERT INTO notes (id, text, created_at, updated_at) VALUES "
                     "('a', 'a0', 1, 1), ('b', 'b0', 1, 1), ('c', 'c0', 1, 1), ('d', 'd0', 1, 1);"
                     "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('r', 'r0', 'V', 1, 1)");
  auto rowid_of = [&](std::string_view id) {
    auto stmt = conn.prepare("SELECT rowid FROM notes WHERE id = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, id) && stmt->step().value_or(false));
    return stmt ? stmt->column_int64(0) : -1;
  };
  const std::int64_t d_was = rowid_of("d");

  Recorder rec(conn);
  ASSERT_TRUE(rec.touch_all("notes", {"a", "b", "c"}));
  ASSERT_TRUE(rec.touch("roadmaps", "r"));
  ASSERT_TRUE(rec.touch("notes", "d"));  // a run of its own
  // d's rowid goes to a new row z; b comes back under a new rowid; the others only change.
  exec_or_fail(conn, "DELETE FROM notes WHERE id = 'd';"
                     "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('z', 'z0', 1, 1);"
                     "DELETE FROM notes WHERE id = 'b';"
                     "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('b', 'b1', 2, 2);"
                     "UPDATE notes SET text = 'a1' WHERE id = 'a'; UPDATE notes SET text = 'c1' WHERE id = 'c';"
                     "UPDATE roadmaps SET name = 'r1'");
  ASSERT_EQ(rowid_of("z"), d_was);
  ASSERT_TRUE(rec.finish());
  auto after = rec.take_after();
  std::vector<std::string> got;
  for (const auto& s : after) got.push_back(s.id + "=" + (s.row ? std::get<std::string>((*s.row)[1].second) : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"a=a1", "b=b1", "c=c1", "r=r1", "d=-"}));
  for (const auto& s : after) {
    auto single = snapshot_row(conn, {{s.id, s.table}});
    ASSERT_TRUE(single);
    EXPECT_EQ(s.row, single->front().row) << s.id;
  }
}

// Inserts a note per id (its text the id and "0") and gives each id's rowid.
std::map<std::string, std::int64_t> notes_at_rowids(sql::Connection& conn, const std::vector<std::string>& ids) {
  std::map<std::string, std::int64_t> at;
  for (const auto& id : ids) {
    exec_or_fail(conn, fmt::format("INSERT INTO notes (id, text, created_at, updated_at) VALUES ('{0}', '{0}0', 1, 1)", id));
  }
  auto stmt = conn.prepare("SELECT id, rowid FROM notes");
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) at[stmt->column_text(0).value_or("")] = stmt->column_int64(1);
  return at;
}

// Rows touched at the rowids a caller's query gave are the rows of their ids, before
// and after, even where a rowid names another row or none.
TEST(RecorderTest, RowsTouchedAtRowidsAreTheRowsOfTheirIds) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  sql::Connection& conn = locked.conn();
  auto at = notes_at_rowids(conn, {"a", "b", "c"});
  Recorder rec(conn);
  // a where it is; b at c's rowid; c at no row; a missing id at a's rowid.
  ASSERT_TRUE(rec.touch_all("notes", {"a", "b", "c", "gone"}, std::vector<std::int64_t>{at["a"], at["c"], 999999, at["a"]}));
  exec_or_fail(conn, "UPDATE notes SET text = text || '+'");
  ASSERT_TRUE(rec.finish());
  const auto before = rec.before();
  const auto after = rec.take_after();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(after.size(), 4u);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = [](const RowSnapshot& s) { return s.row ? std::get<std::string>((*s.row)[1].second) : "-"; };
    got.push_back(before[i].id + ":" + text(before[i]) + ">" + text(after[i]));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a:a0>a0+", "b:b0>b0+", "c:c0>c0+", "gone:->-"}));
}

// The rowids a writer may update at instead of the ids: where each row was found, a
// stale rowid replaced by the row's own, and none at all when any row was not read.
TEST(RecorderTest, RowidsOfTouchedRowsAreWhereTheyWereFound) {
  testing::CoreFixture f;
  auto locked = f.core->lock();
  sql::Connection& conn = locked.conn();
  auto at = notes_at_rowids(conn, {"a", "b", "c", "d"});
  Recorder rec(conn);
  ASSERT_TRUE(rec.touch_all("notes", {"c", "a"}));
  // b given a's rowid: found by id after all.
  ASSERT_TRUE(rec.touch_all("notes", {"b", "gone"}, std::vector<std::int64_t>{at["a"], at["a"]}));
  using Rowids = std::optional<std::vector<std::int64_t>>;
  struct Ask {
    std::string_view table;
    std::vector<std::string> ids;
    Rowids want;
  };
  const Ask asks[] = {
      {"notes", {"a", "b", "c"}, std::vector<std::int64_t>{at["a"], at["b"], at["c"]}},
      {"notes", {"c", "c"}, std::vector<std::int64_t>{at["c"], at["c"]}},
      {"notes", {}, std::vector<std::int64_t>{}},
      {"notes", {"a", "gone"}, std::nullopt},  // touched, no row
      {"notes", {"a", "d"}, std::nullopt},     // there, never touched
      {"tags", {"a"}, std::nullopt},           // the id of another table's row
  };
  for (const auto& ask : asks) {
    EXPECT_EQ(rec.rowids_of(ask.table, ask.ids), ask.want) << ask.table << " " << ::testing::PrintToString(ask.ids);
  }
}

// Undo and redo put rows back exactly: same values, same storage classes, including an
// INTEGER kept in a column whose declared type would otherwise convert it.
TEST(UndoTest, RestoresRowsByteForByte) {
  testing::CoreFixture f;
  {
    auto locked = f.core->lock();
    exec_or_fail(locked.conn(),
                 "INSERT INTO notes (id, text, pinned, color, created_at, updated_at) VALUES "
                 "('n', x'6869', 0, NULL, 1, 1)");  // a BLOB in a TEXT column stays a BLOB
  }
  std::vector<sql::Value> original;
  {
    auto locked = f.core->lock();
    original = row_values(locked.conn(), "notes", "n");
  }
  ASSERT_TRUE(step(*f.core, "Правка записки", {{"n", "notes"}, {"new", "tasks"}},
                   "UPDATE notes SET text = 'changed', pinned = 1, color = 'rose', updated_at = 9 WHERE id = 'n';"
                   "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, importance) "
                   "VALUES ('new', 'T', 'V', 5, 5, 3)"));
  std::vector<sql::Value> edited_note, created_task;
  {
    auto locked = f.core->lock();
    edited_note = row_values(locked.conn(), "notes", "n");
    created_task = row_values(locked.conn(), "tasks", "new");
  }
  ASSERT_EQ(*undo(*f.core), "Правка записки");
  {
    auto locked = f.core->lock();
    EXPECT_EQ(row_values(locked.conn(), "notes", "n"), original);
    EXPECT_EQ(std::get<sql::Blob>(original[1]).bytes, (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_TRUE(row_values(locked.conn(), "tasks", "new").empty());  // the creation is undone
    EXPECT_EQ(count_rows(locked.conn(), "SELECT dirty FROM notes WHERE id = 'n'"), 1);
  }
  ASSERT_EQ(*redo(*f.core), "Правка записки");
  {
    auto locked = f.core->lock();
    EXPECT_EQ(row_values(locked.conn(), "notes", "n"), edited_note);
    EXPECT_EQ(row_values(locked.conn(), "tasks", "new"), created_task);
  }
}

TEST(UndoTest, KeepsTheLastTwoHundredSteps) {
  testing::CoreFixture f;
  for (int i = 0; i < 205; ++i) {
    ASSERT_TRUE(step(*f.core, fmt::format("шаг {}", i), {{fmt::format("r{}", i), "roadmaps"}},
                     fmt::format("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) "
                                 "VALUES ('r{}', 'n', 'V', 1, 1)",
                                 i)));
  }
  EXPECT_EQ(f.steps(), kMaxSteps);
  for (int i = 204; i >= 5; --i) {
    auto label = undo(*f.core);
    ASSERT_TRUE(label);
    ASSERT_EQ(*label, fmt::format("шаг {}", i));
  }
  auto nothing = undo(*f.core);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  auto locked = f.core->lock();
  // The five oldest steps fell off, so their rows stay.
  EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM roadmaps"), 5);
}

TEST(UndoTest, LabelsAndRedoAfterANewStep) {
  testing::CoreFixture f;
  auto labels = history_labels(*f.core);
  EXPECT_FALSE(labels.undo);
  EXPECT_FALSE(labels.redo);
  EXPECT_FALSE(*redo(*f.core));

  auto insert = [&](std::string id, std::string label) {
    return step(*f.core, label, {{id, "roadmaps"}},
                fmt::format("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('{}', 'n', "
                            "'V', 1, 1)",
                            id));
  };
  ASSERT_TRUE(insert("a", "Первый"));
  ASSERT_TRUE(insert("b", "Второй"));
  ASSERT_EQ(*undo(*f.core), "Второй");
  labels = history_labels(*f.core);
  EXPECT_EQ(labels.undo, "Первый");
  EXPECT_EQ(labels.redo, "Второй");
  ASSERT_TRUE(insert("c", "Третий"));
  labels = history_labels(*f.core);
  EXPECT_EQ(labels.undo, "Третий");
  EXPECT_FALSE(labels.redo);
  EXPECT_FALSE(*redo(*f.core));
}

TEST(UndoTest, FailedUndoChangesNothingAndDropsTheStep) {
  testing::CoreFixture f;
  ASSERT_TRUE(step(*f.core, "Новый тег", {{"t1", "tags"}},
                   "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t1', 'идеи', 1, 1)"));
  ASSERT_TRUE(undo(*f.core));
  {
    // Another row takes the name, so putting t1 back breaks UNIQUE (name).
    auto locked = f.core->lock();
    exec_or_fail(locked.conn(), "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t2', 'идеи', 1, 1)");
  }
  std::size_t notices = f.notices.size();
  auto failed = redo(*f.core);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(f.notices.size(), notices);
  auto labels = history_labels(*f.core);
  EXPECT_FALSE(labels.undo);
  EXPECT_FALSE(labels.redo);
  auto locked = f.core->lock();
  EXPECT_FALSE(locked->in_transaction());
  EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM tags"), 1);
}

TEST(UndoTest, ForeignKeysAreJudgedAtCommit) {
  testing::CoreFixture f;
  // Parent and child created in one step; undo deletes the parent before the child.
  ASSERT_TRUE(step(*f.core, "Новая привычка", {{"h", "habits"}, {"e", "habit_entries"}},
                   "INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) "
                   "VALUES ('h', 'n', 'bool', '2024-01-01', 'V', 1, 1);"
                   "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                   "VALUES ('e', 'h', '2024-01-01', 1, 1, 1)"));
  ASSERT_TRUE(*undo(*f.core));
  ASSERT_TRUE(*redo(*f.core));
  auto locked = f.core->lock();
  EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM habit_entries WHERE habit_id = 'h'"), 1);
}

// Writers, undo and redo run on different threads without deadlocking: every path takes
// the connection lock before the history lock.
TEST(UndoTest, ConcurrentStepsAndUndoDoNotDeadlock) {
  testing::CoreFixture f;  // its listener runs under the listener lock, one call at a time
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(step(*f.core, "Шаг", {{fmt::format("w{}", i), "roadmaps"}},
                       fmt::format("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) "
                                   "VALUES ('w{}', 'n', 'V', 1, 1)",
                                   i)));
    }
  });
  auto undoer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 300; ++i) {
      EXPECT_TRUE(undo(*f.core));
      (void)history_labels(*f.core);
      EXPECT_TRUE(redo(*f.core));
    }
  });
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(undoer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(f.notices.size(), 300u);
}

// Each step reaches the listener once, with its kinds sorted and without repeats.
TEST(NotifyTest, ListenerHearsSortedDistinctKindsOncePerStep) {
  testing::CoreFixture f;
  ASSERT_TRUE(step(*f.core, "Шаг", {{"a1", "attachments"}, {"t", "tasks"}, {"a2", "attachments"}, {"n", "notes"},
                                  {"nt", "note_tags"}, {"tg", "tags"}},
                   "SELECT 1"));
  ASSERT_TRUE(undo(*f.core));
  ASSERT_EQ(f.notices.size(), 2u);
  const std::vector<ChangeKind> expected{ChangeKind::Tasks, ChangeKind::Notes, ChangeKind::Attachments};
  EXPECT_EQ(f.notices[0], expected);
  EXPECT_EQ(f.notices[1], expected);

  // A step that touches no row records nothing and announces nothing.
  ASSERT_TRUE(step(*f.core, "Пусто", {}, "SELECT 1"));
  EXPECT_EQ(f.notices.size(), 2u);
  EXPECT_EQ(history_labels(*f.core).undo, std::nullopt);
}

TEST(NotifyTest, KindsAndNames) {
  struct Case {
    std::string_view table;
    std::optional<ChangeKind> kind;
  };
  const Case cases[] = {
      {"folders", ChangeKind::Folders},           {"occurrence_status", ChangeKind::Occurrences},
      {"habit_entries", ChangeKind::HabitEntries}, {"milestone_links", ChangeKind::Milestones},
      {"template_items", ChangeKind::Templates},   {"run_items", ChangeKind::Runs},
      {"tags", ChangeKind::Notes},                 {"sketch_files", ChangeKind::SketchScenes},
      {"settings", ChangeKind::Settings},          {"sync_records", std::nullopt},
      {"Tasks", std::nullopt},                     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(events::kind_for_table(c.table), c.kind) << c.table;

  auto all = events::all_change_kinds();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
    EXPECT_EQ(events::change_kind_from_name(events::change_kind_name(all[i])), all[i]);
  }
  EXPECT_EQ(events::change_kind_name(ChangeKind::HabitEntries), "habitEntries");
  EXPECT_EQ(events::change_kind_name(ChangeKind::SketchScenes), "sketchScenes");
  EXPECT_FALSE(events::change_kind_from_name("HabitEntries"));

  {
    auto bare = Core::open_in_memory();
    ASSERT_TRUE(bare);
    events::notify_changes(**bare, {ChangeKind::Tasks});  // no listener: dropped
  }
  testing::CoreFixture f;
  const std::vector<std::string> unmapped{"sync_records", "nothing"};
  events::notify_tables(*f.core, unmapped);
  events::notify_changes(*f.core, {});
  EXPECT_TRUE(f.notices.empty());
}

}  // namespace
}  // namespace vindrel_core::history
