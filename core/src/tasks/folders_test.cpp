/*
 * Checks folder creation, renaming, moving, deletion, listing and open-task counting against a
 * real Core, mostly through the public operations. Each test builds its own fixture, sets up
 * folders and tasks with the shortcuts below, then compares error texts, list order, undo labels,
 * step counts and change notices. States that the folder operations would refuse or not produce,
 * such as parent cycles, orphans and equal sort keys, are written straight into the tables with
 * SQL. The delete tests also read the per-column clocks and dirty marks, since those decide what
 * is left to push.
 */
#include "tasks/folders.hpp"

#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::folders {
namespace {

using events::ChangeKind;
using sort_key::Position;

// The core fixture with shortcuts for folders and their tasks.
struct Fixture : testing::CoreFixture {
  // A failed create is reported without stopping the test and yields an empty Folder, so later
  // checks may fail too, with an empty id. Position::last() by default makes creation order the
  // list order among siblings.
  Folder add(std::string name, std::optional<std::string> parent = std::nullopt, Position at = Position::last()) {
    auto created = create_folder(*core, name, parent, at);
    EXPECT_TRUE(created) << created.error().message();
    return created.value_or(Folder{});
  }
  // The folder and the parent task are passed on as given. A subtask made with no folder still
  // lands in its parent's folder, which the delete test relies on.
  std::string task(std::string title, std::optional<std::string> folder, std::optional<std::string> parent = {}) {
    tasks::NewTask input;
    input.title = std::move(title);
    input.folder_id = std::move(folder);
    input.parent_id = std::move(parent);
    auto created = tasks::create_task(*core, input);
    EXPECT_TRUE(created) << created.error().message();
    return created ? created->id : std::string();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto list = list_folders(*core);
    EXPECT_TRUE(list) << list.error().message();
    for (const auto& folder : list.value_or(std::vector<Folder>{})) out.push_back(folder.name);
    return out;
  }
  // No folder and no such task both come back as nullopt; the EXPECT is what tells them apart, so
  // a lost task cannot pass for one moved to the inbox.
  std::optional<std::string> folder_of(const std::string& task_id) {
    auto found = tasks::get_task(*core, task_id);
    EXPECT_TRUE(found && *found);
    return found && *found ? (*found)->folder_id : std::nullopt;
  }
};

// Success reads as "<ok>", so a refusal that wrongly goes through shows up as a text mismatch
// instead of reading the error of a successful result.
std::string error_text(const Status& s) { return s ? "<ok>" : s.error().text(); }
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? "<ok>" : r.error().text();
}

TEST(FolderName, TrimsAndCountsCharacters) {
  std::string cyrillic;
  // Each "п" takes two bytes in UTF-8, so this name is 200 characters but 400 bytes. It passes and
  // one more letter fails, which proves the limit counts characters.
  for (int i = 0; i < 200; ++i) cyrillic += "п";
  EXPECT_EQ(check_name("  Дом  ").value(), "Дом");
  EXPECT_EQ(check_name(cyrillic).value(), cyrillic);
  EXPECT_EQ(error_text(check_name(cyrillic + "п")), "название папки длиннее 200 символов");
  // U+3000 is the ideographic space: trimming covers Unicode blanks and runs before the emptiness
  // check.
  EXPECT_EQ(error_text(check_name(" \u3000 ")), "у папки должно быть название");
}

TEST(FolderCreate, KeysLabelsAndOneLevel) {
  Fixture f;
  Folder first = f.add(" Дом ");
  EXPECT_EQ(first.sort_key, "V");
  EXPECT_EQ(first.name, "Дом");
  // Keys are compared as bytes, where "V" sorts before "k", so the second folder follows the
  // first.
  EXPECT_EQ(f.add("Работа").sort_key, "k");
  EXPECT_EQ(f.last_label(), "Новая папка");
  EXPECT_EQ(f.notices.back(), std::vector{ChangeKind::Folders});

  Folder sub = f.add("Кухня", first.id);
  EXPECT_EQ(sub.parent_id, first.id);
  std::size_t steps = f.steps();
  EXPECT_EQ(error_text(create_folder(*f.core, "x", sub.id, Position::last())),
            "вложить можно только на один уровень: в подпапку папку не положить");
  // A soft-deleted parent is refused with the same text as an id that was never there.
  Folder gone = f.add("Старая");
  ASSERT_TRUE(delete_folder(*f.core, gone.id));
  // Counted after the add and the delete, which record steps of their own, so the comparison below
  // covers just the two refused creates.
  steps = f.steps();
  EXPECT_EQ(error_text(create_folder(*f.core, "x", gone.id, Position::last())), fmt::format("папки {} нет", gone.id));
  EXPECT_EQ(error_text(create_folder(*f.core, "x", std::nullopt, Position::before("zz"))), "соседа zz нет в списке");
  EXPECT_EQ(f.steps(), steps);
}

TEST(FolderRename, StoresTrimmedNameAndRecordsEvenWhenUnchanged) {
  Fixture f;
  Folder folder = f.add("Дом");
  ASSERT_TRUE(rename_folder(*f.core, folder.id, "  Дача "));
  EXPECT_EQ(f.names(), std::vector<std::string>{"Дача"});
  std::size_t steps = f.steps();
  // The stored name is already "Дача", yet the rename still adds a step: equality with the old
  // value is no shortcut.
  ASSERT_TRUE(rename_folder(*f.core, folder.id, "Дача"));
  EXPECT_EQ(f.steps(), steps + 1);
  EXPECT_EQ(f.last_label(), "Переименование папки");
  EXPECT_EQ(error_text(rename_folder(*f.core, "nope", "x")), "папки nope нет");
  EXPECT_EQ(error_text(rename_folder(*f.core, folder.id, "")), "у папки должно быть название");
}

TEST(FolderMove, NestingRules) {
  Fixture f;
  Folder a = f.add("A");
  Folder a1 = f.add("A1", a.id);
  Folder b = f.add("B");
  Folder b1 = f.add("B1", b.id);
  Folder c = f.add("C");
  const std::string one_level = "вложить можно только на один уровень: в подпапку папку не положить";

  struct Case {
    std::string id;
    std::optional<std::string> parent;
    Position position;
    std::string error;
  } refusals[] = {
      {a.id, b.id, Position::last(), one_level},  // A has a subfolder
      {c.id, b1.id, Position::last(), one_level},  // B1 is a subfolder
      {c.id, c.id, Position::last(), "папку нельзя вложить в саму себя"},
      {c.id, "nope", Position::last(), "папки nope нет"},
      {"nope", std::nullopt, Position::last(), "папки nope нет"},
      {c.id, std::nullopt, Position::after(c.id), fmt::format("соседа {} нет в списке", c.id)},
  };
  // One count taken before the loop serves the whole table: a refused move must leave no undo step
  // behind.
  std::size_t steps = f.steps();
  for (const auto& r : refusals) EXPECT_EQ(error_text(move_folder(*f.core, r.id, r.parent, r.position)), r.error);
  EXPECT_EQ(f.steps(), steps);

  // A folder with subfolders is reordered at the top level; a subfolder moves under a
  // top-level folder that already has subfolders.
  ASSERT_TRUE(move_folder(*f.core, a.id, std::nullopt, Position::after(c.id)));
  // A was moved behind C, giving B, C, A at the top level. A1 then leaves A and goes ahead of B1,
  // so the list reads B, A1, B1, C, A.
  ASSERT_TRUE(move_folder(*f.core, a1.id, b.id, Position::first()));
  EXPECT_EQ(f.last_label(), "Перенос папки");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"B", "A1", "B1", "C", "A"}));
}

TEST(FolderMove, RefusesACycleLeftByAnotherDevice) {
  Fixture f;
  Folder a = f.add("A");
  Folder b = f.add("B");
  // Only sync could store this: A under B while B stays where it is.
  f.exec(fmt::format("UPDATE folders SET parent_id = '{}' WHERE id = '{}'", b.id, a.id));
  // With A stored under B, this move also breaks the one-level rule, since B has a child and A is
  // a subfolder. The expected text pins which reason is reported: the cycle.
  EXPECT_EQ(error_text(move_folder(*f.core, b.id, a.id, Position::last())), "папку нельзя вложить в саму себя");
}

TEST(FolderDelete, MovesTasksOutAndOneUndoRestoresEverything) {
  Fixture f;
  Folder top = f.add("Дом");
  Folder kitchen = f.add("Кухня", top.id);
  Folder garden = f.add("Сад", top.id);
  Folder other = f.add("Работа");
  // The order matters to the checks after the undo: indexes 0 to 3 belong to the top folder, index
  // 4 to the kitchen.
  std::vector<std::string> inside{f.task("1", top.id), f.task("2", top.id), f.task("3", top.id),
                                  f.task("4", top.id), f.task("5", kitchen.id)};
  // Created with no folder of its own; the undo check below expects the top folder, taken from its
  // parent task.
  std::string sub = f.task("подзадача", std::nullopt, inside[0]);
  std::string elsewhere = f.task("6", other.id);
  f.notices.clear();
  std::size_t steps = f.steps();

  ASSERT_TRUE(delete_folder(*f.core, top.id));
  EXPECT_EQ(f.steps(), steps + 1);
  EXPECT_EQ(f.last_label(), "Удаление папки");
  EXPECT_EQ(f.notices.back(), (std::vector{ChangeKind::Folders, ChangeKind::Tasks}));
  EXPECT_EQ(f.names(), std::vector<std::string>{"Работа"});
  for (const auto& id : inside) EXPECT_EQ(f.folder_of(id), std::nullopt);
  EXPECT_EQ(f.folder_of(sub), std::nullopt);
  EXPECT_EQ(f.folder_of(elsewhere), other.id);

  // A single undo has to bring back the three folders and the folder of each moved task, because
  // the delete recorded them as one step.
  ASSERT_TRUE(history::undo(*f.core));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Дом", "Кухня", "Сад", "Работа"}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(f.folder_of(inside[i]), top.id);
  EXPECT_EQ(f.folder_of(inside[4]), kitchen.id);
  EXPECT_EQ(f.folder_of(sub), top.id);

  // An empty folder's delete notifies folders only.
  ASSERT_TRUE(delete_folder(*f.core, garden.id));
  EXPECT_EQ(f.notices.back(), std::vector{ChangeKind::Folders});
}

// What a tree's delete leaves for the push, row by row: the columns whose clocks moved
// (one clock per row, a new one for each row) and the dirty mark. Rows outside the tree
// keep both.
TEST(FolderDelete, CapturesEachRowOfTheTreeOnceWithItsChangedColumns) {
  Fixture f;
  Folder top = f.add("Дом");
  Folder kitchen = f.add("Кухня", top.id);
  Folder garden = f.add("Сад", top.id);
  Folder other = f.add("Работа");
  std::vector<std::string> inside{f.task("1", top.id), f.task("2", kitchen.id), f.task("3", kitchen.id),
                                  f.task("4", garden.id)};
  std::string elsewhere = f.task("5", other.id);
  std::string inbox = f.task("6", std::nullopt);
  // An old stamp, so that the delete changes updated_at whatever the clock says; then
  // nothing left to push, so that every dirty mark below is the delete's.
  f.exec("UPDATE tasks SET updated_at = 1; UPDATE folders SET updated_at = 1; "
         "UPDATE tasks SET dirty = 0; UPDATE folders SET dirty = 0");
  // Maps each row id to its field_clocks JSON and dirty mark. The Core lock is held only until the
  // lambda returns, so the snapshot is finished before delete_folder takes the lock itself.
  auto clocks = [&](std::string_view table) {
    std::map<std::string, std::pair<std::string, std::int64_t>> out;
    auto locked = f.core->lock();
    auto stmt = locked->prepare(fmt::format("SELECT id, field_clocks, dirty FROM {}", table));
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) {
      out[stmt->column_text(0).value_or("")] = {stmt->column_text(1).value_or(""), stmt->column_int64(2)};
    }
    return out;
  };
  // The keys whose clock differs, and how many distinct clocks they hold.
  auto moved = [&](const std::string& now, const std::string& before) {
    auto locked = f.core->lock();
    // The left join with IS NOT also reports a key that had no clock before. Sorting in the
    // subquery is meant to give a fixed key order for comparison with a literal list, and with no
    // moved key group_concat gives NULL, read here as an empty string.
    auto stmt = locked->prepare(
        "SELECT group_concat(key, ','), count(DISTINCT value) FROM (SELECT n.key, n.value FROM json_each(?1) AS n "
        "LEFT JOIN json_each(?2) AS o ON o.key = n.key WHERE o.value IS NOT n.value ORDER BY n.key)");
    EXPECT_TRUE(stmt && stmt->bind_all(now, before) && stmt->step().value_or(false));
    return std::pair{stmt->column_text(0).value_or(""), stmt->column_int64(1)};
  };
  auto tasks_before = clocks("tasks"), folders_before = clocks("folders");
  ASSERT_TRUE(delete_folder(*f.core, top.id));
  auto tasks_after = clocks("tasks"), folders_after = clocks("folders");

  // Shared by the task and folder checks, so a clock reused between the two tables is caught as
  // well.
  std::set<std::string> drawn;
  auto expect_row = [&](const auto& before, const auto& after, const std::string& id, std::string_view want) {
    SCOPED_TRACE(id);
    // The later state goes first: moved() walks the keys of its first argument and looks them up
    // in the second.
    auto [keys, distinct] = moved(after.at(id).first, before.at(id).first);
    EXPECT_EQ(keys, want);
    EXPECT_EQ(after.at(id).second, want.empty() ? 0 : 1);
    // Rows outside the tree got no new clock, so there is nothing to add to the set of drawn ones.
    if (want.empty()) return;
    EXPECT_EQ(distinct, 1);
    auto locked = f.core->lock();
    // The changed columns of a row share one clock, as checked just above, so the one for
    // updated_at can stand for the whole row.
    auto stmt = locked->prepare("SELECT json_extract(?1, '$.updated_at')");
    ASSERT_TRUE(stmt && stmt->bind_all(after.at(id).first) && stmt->step().value_or(false));
    EXPECT_TRUE(drawn.insert(stmt->column_text(0).value_or("")).second) << "a clock shared with another row";
  };
  // Four tasks and three folders make seven changed rows, hence seven different clocks in the set.
  for (const auto& id : inside) expect_row(tasks_before, tasks_after, id, "folder_id,updated_at");
  for (const auto& id : {top.id, kitchen.id, garden.id}) {
    expect_row(folders_before, folders_after, id, "deleted_at,updated_at");
  }
  expect_row(tasks_before, tasks_after, elsewhere, "");
  expect_row(tasks_before, tasks_after, inbox, "");
  expect_row(folders_before, folders_after, other.id, "");
}

TEST(FolderList, TreeOrderThenOrphans) {
  Fixture f;
  Folder b = f.add("B");
  Folder a = f.add("A", std::nullopt, Position::first());
  f.add("B2", b.id);
  f.add("B1", b.id, Position::first());
  f.add("A1", a.id);
  Folder gone = f.add("Gone");
  f.add("Orphan", gone.id);
  // Another device deleted the parent without its subfolder.
  f.exec(fmt::format("UPDATE folders SET deleted_at = 1 WHERE id = '{}'", gone.id));
  // A was placed ahead of B and B1 ahead of B2, though each was created later. Orphan still has
  // its parent_id stored, but its parent is deleted, so it comes after the whole live tree.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "A1", "B", "B1", "B2", "Orphan"}));
}

TEST(FolderList, BrokenTreeFromAMergeShowsAtTheTopLevelOnce) {
  // Before the merge: A with its subfolder A1, then B and C. Each case writes the merged
  // state with SQL, foreign keys off as a merge that lands a row before its parent.
  struct Case {
    const char* name;
    const char* merge;  // statements over names
    const char* shown;  // names in list order, a subfolder marked ">"
  } cases[] = {
      {"as one device leaves it", "", "A >A1 B C"},
      {"cycle of two", "UPDATE folders SET parent_id = (SELECT id FROM folders WHERE name = 'B') WHERE name = 'A'; "
       "UPDATE folders SET parent_id = (SELECT id FROM folders WHERE name = 'A') WHERE name = 'B'",
       "C A A1 B"},
      {"subfolder of a subfolder",
       "UPDATE folders SET parent_id = (SELECT id FROM folders WHERE name = 'A1') WHERE name = 'B'", "A >A1 C B"},
      {"parent soft-deleted", "UPDATE folders SET deleted_at = 1 WHERE name = 'A'", "B C A1"},
      {"parent id names no row", "UPDATE folders SET parent_id = 'no-such-folder' WHERE name = 'B'", "A >A1 C B"},
      {"folder under a missing parent keeps its subfolder",
       "UPDATE folders SET parent_id = 'no-such-folder' WHERE name = 'A'", "B C A >A1"},
  };
  // A fresh fixture per case keeps one broken tree from leaking into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Folder a = f.add("A");
    f.add("A1", a.id);
    f.add("B");
    f.add("C");
    // With the name as key, the expected order can be read off the names: A, A1, B, C. In the
    // cycle case only C is a sound top-level folder, so it comes first, followed by A, A1 and B in
    // key order.
    f.exec("UPDATE folders SET sort_key = name");
    if (*c.merge) {
      f.exec("PRAGMA foreign_keys = OFF");
      f.exec(c.merge);
      f.exec("PRAGMA foreign_keys = ON");
    }
    auto list = list_folders(*f.core);
    ASSERT_TRUE(list) << list.error().message();
    std::string shown;
    for (const auto& folder : *list) {
      if (!shown.empty()) shown += ' ';
      // The mark follows the parent_id that list_folders returns, not the stored one, so an orphan
      // shown at the top level has no ">".
      shown += (folder.parent_id ? ">" : "") + folder.name;
    }
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(FolderList, EqualSortKeysAreOrderedById) {
  // The row inserted first gets the larger id, so falling back on the table order shows
  // the pair the other way round; subfolders and sibling keys read the same way.
  Fixture f;
  Folder top = f.add("top");
  std::vector<std::string> pair;
  for (std::optional<std::string> parent : {std::optional<std::string>(), std::optional(top.id)}) {
    Folder first = f.add("first", parent);
    Folder second = f.add("second", parent);
    std::string tag = parent ? "sub" : "top";
    // The first folder gets the id ending in 2 and the second the one ending in 1, with the same
    // key "W". Creation order and id order now disagree, so only a tie-break on id gives the
    // expected list.
    f.exec(fmt::format("UPDATE folders SET id = 'tie-{}-2', sort_key = 'W' WHERE id = '{}'", tag, first.id));
    f.exec(fmt::format("UPDATE folders SET id = 'tie-{}-1', sort_key = 'W' WHERE id = '{}'", tag, second.id));
  }
  // "A" sorts before "W", which puts this folder and its subfolders ahead of the tied top-level
  // pair.
  f.exec(fmt::format("UPDATE folders SET sort_key = 'A' WHERE id = '{}'", top.id));
  std::vector<std::string> ids;
  for (const auto& folder : list_folders(*f.core).value_or(std::vector<Folder>{})) ids.push_back(folder.id);
  EXPECT_EQ(ids, (std::vector<std::string>{top.id, "tie-sub-1", "tie-sub-2", "tie-top-1", "tie-top-2"}));

  // sibling_keys works on a connection the caller holds, so the lock is taken here, after
  // list_folders, which locks the Core itself, has returned.
  auto locked = f.core->lock();
  for (std::optional<std::string> parent : {std::optional<std::string>(), std::optional(top.id)}) {
    auto siblings = sibling_keys(locked.conn(), parent, std::nullopt);
    ASSERT_TRUE(siblings);
    std::vector<std::string> order;
    for (const auto& [id, key] : *siblings) order.push_back(id);
    std::string tag = parent ? "sub" : "top";
    std::vector<std::string> expected{"tie-" + tag + "-1", "tie-" + tag + "-2"};
    // The parent folder is itself a top-level sibling, and its key "A" puts it first; nothing is
    // excluded from the query.
    if (!parent) expected.insert(expected.begin(), top.id);
    EXPECT_EQ(order, expected) << tag;
  }
}

TEST(FolderCount, CountsOpenVisibleTopLevelTasksOnly) {
  Fixture f;
  Folder folder = f.add("Дом");
  std::string open = f.task("open", folder.id);
  f.task("sub", folder.id, open);
  std::string doing = f.task("doing", folder.id);
  ASSERT_TRUE(tasks::set_task_status(*f.core, doing, tasks::TaskStatus::Doing));
  std::string hidden = f.task("hidden", folder.id);
  // The task stays open, live and top-level, so this flag alone has to keep it out of the count.
  f.exec(fmt::format("UPDATE tasks SET show_in_tasks = 0 WHERE id = '{}'", hidden));
  f.task("loose 1", std::nullopt);
  f.task("loose 2", std::nullopt);

  // The subtask rolls "open" up to open as well; only top-level tasks count.
  EXPECT_EQ(open_task_count(*f.core, folder.id).value(), 1u);
  EXPECT_EQ(open_task_count(*f.core, std::nullopt).value(), 2u);
  // An unknown folder id counts as zero rather than failing, unlike the writing operations, which
  // refuse it.
  EXPECT_EQ(open_task_count(*f.core, "nope").value(), 0u);
}

}  // namespace
}  // namespace vindrel_core::folders
