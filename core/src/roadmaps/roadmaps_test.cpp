// Roadmaps, milestones, their tasks and arrows: the writes, their undo steps, and the
// refusals that must leave the database and the history as they were.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "roadmaps/roadmaps.hpp"
#include "roadmaps/roadmaps_testing.hpp"

namespace vindrel_core::roadmaps {
namespace {

using sort_key::Position;

// Runs the module's Core-level writes and reads against a Core whose starting rows are laid out by
// direct SQL, so that seeding adds no undo step and step counts cover only the calls under test.
// Accepted writes are checked by returned values, the label of the last undo step and the effect
// of undoing it. Refused writes go through one helper that compares a fingerprint of rows and
// history from before and after the call. Removal means a filled `deleted_at`, so tests tell live
// rows from removed ones instead of looking for missing rows. A derived fixture adds a ready set
// of milestones for the arrow tests.
class Roadmaps : public ::testing::Test, protected testing::RoadmapFixture {
 protected:
  // Runs a call that must be refused with `text` and checks that nothing changed.
  template <class F>
  void expect_refused(F&& call, std::string_view text) {
    // Both snapshots must be taken before the call. The fingerprint includes `updated_at`, the
    // last undo label and the step count, so a refused write that only touched a timestamp or
    // recorded an empty step would still show up.
    const std::string before = state();
    const std::size_t notices_before = notices.size();
    auto s = call();
    // A fatal assertion leaves only this helper, not the calling test; it also keeps `s.error()`
    // from being read on a result that succeeded.
    ASSERT_FALSE(s);
    // The common prefix is added here, so callers pass only the part of the message after
    // "неверные данные: ".
    EXPECT_EQ(s.error().message(), fmt::format("неверные данные: {}", text));
    EXPECT_EQ(state(), before);
    EXPECT_EQ(notices.size(), notices_before);
  }
  // Table and id are spliced straight into the statement, so ids used in tests must not contain a
  // single quote.
  std::string live(std::string_view table, std::string_view id) {
    return text(fmt::format("SELECT CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'removed' END FROM {} WHERE id = '{}'",
                            table, id));
  }
};

TEST_F(Roadmaps, CleanNameTrimsAndCountsCodePoints) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the cleaned name, or the error text
  };
  // Each "я" takes two bytes in UTF-8, so this name is 400 bytes long yet exactly at the limit of
  // 200; a limit counted in bytes would refuse it.
  const std::string two_hundred = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "я";
    return s;
  }();
  // White space is trimmed at the ends only, and that includes the no-break space U+00A0 and the
  // ideographic space U+3000; the double space inside "Большой  план" must survive.
  const Case cases[] = {
      {"spaces around", "  План  ", "План"},
      {"inner space kept", "\tБольшой  план\u00a0", "Большой  план"},
      {"200 Cyrillic letters pass", two_hundred, two_hundred},
      {"201 letters fail", two_hundred + "я", "неверные данные: название длиннее 200 символов"},
      {"only white space", " \t\u00a0\u3000", "неверные данные: название не может быть пустым"},
  };
  for (const auto& c : cases) {
    auto r = clean_name(c.input);
    // Success and failure are folded into one string, so a single `expected` column serves both
    // kinds of case.
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
  }
}

TEST_F(Roadmaps, CreateRenameMoveWithOneStepEach) {
  auto a = create_roadmap(*core, "  Первый ", Position::last());
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->name, "Первый");
  // The first key handed out in an empty list is "V"; the fixture's seeding helpers use the same
  // key by default.
  EXPECT_EQ(a->sort_key, "V");
  auto b = create_roadmap(*core, "Второй", Position::first());
  ASSERT_TRUE(b);
  // Order is plain string comparison of keys, so placing a row first means giving it a smaller
  // key; the existing row keeps its own.
  EXPECT_LT(b->sort_key, a->sort_key);
  ASSERT_TRUE(rename_roadmap(*core, a->id, "Главный"));
  EXPECT_EQ(last_label(), "Переименование роадмэпа");
  ASSERT_TRUE(move_roadmap(*core, a->id, Position::first()));
  EXPECT_EQ(last_label(), "Перенос роадмэпа");
  auto list = list_roadmaps(*core, "UTC");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "Главный");
  // Two creations, one rename and one move make four steps.
  EXPECT_EQ(steps(), 4u);
  // The three undos take back the move, the rename and the creation of "Второй", in that order,
  // which leaves the first roadmap under its original name.
  undo();
  undo();
  undo();
  list = list_roadmaps(*core, "UTC");
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Первый");
}

TEST_F(Roadmaps, RefusedRoadmapWritesChangeNothing) {
  roadmap("r1");
  roadmap("gone");
  exec("UPDATE roadmaps SET deleted_at = 5 WHERE id = 'gone'");
  // Both the id and the name are bad here; the expected text shows that the name is checked before
  // the roadmap is looked up.
  expect_refused([&] { return rename_roadmap(*core, "nowhere", "   "); },
                 "название не может быть пустым");
  expect_refused([&] { return rename_roadmap(*core, "gone", "Новое"); }, "роадмэпа gone нет");
  // A moved row is left out of its own sibling list, so naming it as its own neighbour fails just
  // like naming an unknown id.
  expect_refused([&] { return move_roadmap(*core, "r1", Position::before("r1")); }, "соседа r1 нет в списке");
  expect_refused([&] { return create_roadmap(*core, "План", Position::after("gone")); },
                 "соседа gone нет в списке");
}

TEST_F(Roadmaps, MilestoneUpdateLabelsByFirstRule) {
  roadmap("r1");
  // Coordinates of exactly plus and minus 1'000'000 pass, so the canvas limits are inclusive.
  auto m = create_milestone(*core, "r1", " Старт ", 1'000'000, -1'000'000);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->title, "Старт");
  EXPECT_EQ(m->sort_key, "V");
  EXPECT_EQ(m->canvas_w, 280);
  // No position is passed to this call: a new milestone goes to the end, and the key after "V" is
  // "k".
  EXPECT_EQ(create_milestone(*core, "r1", "Второй", 0, 0)->sort_key, "k");

  struct Case {
    const char* name;
    MilestonePatch patch;
    const char* label;
  };
  // One update gets one label, chosen by the first field present in the order title, colour,
  // collapsed, size, position. Title with colour is therefore a rename, and x, y, width and height
  // together are a resize. A patch with no fields falls through to the position label. An engaged
  // `color` with an empty inner value clears the colour, which differs from leaving the field out.
  const Case cases[] = {
      {"title and colour", {.title = "Новое", .color = std::optional<std::string>("rose")}, "Переименование этапа"},
      {"colour cleared", {.color = std::optional<std::string>()}, "Цвет этапа"},
      {"unfold an unfolded box", {.collapsed = false}, "Свернуть этап"},
      {"size at its limits", {.canvas_w = 80, .canvas_h = 4000}, "Размер этапа"},
      {"all four canvas values", {.canvas_x = 1, .canvas_y = 2, .canvas_w = 300, .canvas_h = 300}, "Размер этапа"},
      {"position only", {.canvas_x = 10}, "Перенос этапа"},
      {"empty patch", {}, "Перенос этапа"},
  };
  for (const auto& c : cases) {
    const std::size_t before = steps();
    auto updated = update_milestone(*core, m->id, c.patch);
    ASSERT_TRUE(updated) << c.name << ": " << updated.error().message();
    EXPECT_EQ(last_label(), c.label) << c.name;
    // The step is counted even when nothing changes, as with the empty patch or unfolding a box
    // that is already unfolded.
    EXPECT_EQ(steps(), before + 1) << c.name;
  }
  // The cases run on one milestone and build up, so this empty patch serves as a read of the sum:
  // the title comes from the first case, the colour was set and then cleared, x went 1 then 10, y
  // stayed 2 from the fifth case, and width went 80 then 300.
  auto final = update_milestone(*core, m->id, {});
  EXPECT_EQ(final->title, "Новое");
  EXPECT_EQ(final->color, std::nullopt);
  EXPECT_EQ(final->canvas_x, 10);
  EXPECT_EQ(final->canvas_y, 2);
  EXPECT_EQ(final->canvas_w, 300);
}

TEST_F(Roadmaps, RefusedMilestoneWritesChangeNothing) {
  roadmap("r1");
  roadmap("r2");
  milestone("m1", "r1");
  milestone("m2", "r2");
  milestone("gone", "r1", "k");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'gone'");
  // The values in this test sit just outside the limits: 1'000'000.5 against 1'000'000, 79.9
  // against 80 and 4000.1 against 4000.
  expect_refused([&] { return create_milestone(*core, "r1", "x", 1'000'000.5, 0); },
                 "координата на холсте вне допустимых значений");
  expect_refused([&] { return create_milestone(*core, "nowhere", "x", 0, 0); }, "роадмэпа nowhere нет");
  expect_refused([&] { return update_milestone(*core, "m1", {.canvas_w = 79.9}); },
                 "размер оболочки вне допустимых значений");
  expect_refused([&] { return update_milestone(*core, "m1", {.canvas_h = 4000.1}); },
                 "размер оболочки вне допустимых значений");
  // The colour is refused before the unknown id is noticed. Names are case-sensitive: "rose" is
  // accepted in the update test, "Rose" is not.
  expect_refused(
      [&] { return update_milestone(*core, "nowhere", {.color = std::optional<std::string>("Rose")}); },
      "нет такого цвета: Rose");
  // Even a patch with nothing to write needs a live milestone.
  expect_refused([&] { return update_milestone(*core, "gone", {}); }, "этапа gone нет");
  // m2 is live but belongs to r2; neighbours are sought only within the milestone's own roadmap.
  expect_refused([&] { return move_milestone(*core, "m1", Position::before("m2")); }, "соседа m2 нет в списке");
  expect_refused([&] { return move_milestone(*core, "m1", Position::after("m1")); }, "соседа m1 нет в списке");
}

TEST_F(Roadmaps, PuttingTaskInSecondMilestoneOfRoadmapMovesIt) {
  roadmap("r1");
  roadmap("r2", "k");
  milestone("a", "r1");
  milestone("b", "r1", "k");
  milestone("other", "r2");
  task("t1");
  ASSERT_TRUE(put_task_in_milestone(*core, "a", "t1", Position::last()));
  ASSERT_TRUE(put_task_in_milestone(*core, "other", "t1", Position::last()));
  // The row's id is kept so that the same row can be followed through removal, undo and revival.
  const std::string row_in_a = text("SELECT id FROM milestone_tasks WHERE milestone_id = 'a'");
  ASSERT_TRUE(put_task_in_milestone(*core, "b", "t1", Position::last()));
  EXPECT_EQ(last_label(), "Задача в этап");
  EXPECT_EQ(live("milestone_tasks", row_in_a), "removed");
  // The one-milestone rule applies per roadmap, so the placement in r2 must outlast the move
  // inside r1.
  EXPECT_EQ(number("SELECT count(*) FROM milestone_tasks WHERE milestone_id = 'other' AND deleted_at IS NULL"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM milestone_tasks AS mt JOIN milestones AS m ON m.id = mt.milestone_id "
                   "WHERE m.roadmap_id = 'r1' AND mt.deleted_at IS NULL"),
            1);
  // A single undo both revives the row in a and takes the task out of b, so the two changes have
  // to be recorded as one step.
  undo();
  EXPECT_EQ(live("milestone_tasks", row_in_a), "live");
  EXPECT_EQ(number("SELECT count(*) FROM milestone_tasks WHERE milestone_id = 'b' AND deleted_at IS NULL"), 0);

  // Out and back in: the old row comes back under its id.
  ASSERT_TRUE(remove_task_from_milestone(*core, "a", "t1"));
  EXPECT_EQ(last_label(), "Задача из этапа");
  ASSERT_TRUE(put_task_in_milestone(*core, "a", "t1", Position::first()));
  EXPECT_EQ(live("milestone_tasks", row_in_a), "live");
  // Removed rows are counted too: a total of one proves that the old row was revived and no second
  // one was inserted for the pair.
  EXPECT_EQ(number("SELECT count(*) FROM milestone_tasks WHERE milestone_id = 'a'"), 1);
}

TEST_F(Roadmaps, RefusedPlacementsChangeNothing) {
  roadmap("r1");
  milestone("a", "r1");
  milestone("gone", "r1", "k");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'gone'");
  task("t1");
  task("t2");
  task("deleted");
  exec("UPDATE tasks SET deleted_at = 5 WHERE id = 'deleted'");
  place("a", "t2");
  // Neither id is usable, and the milestone is the one reported, so it is checked before the task.
  expect_refused([&] { return put_task_in_milestone(*core, "gone", "nowhere", Position::last()); }, "этапа gone нет");
  expect_refused([&] { return put_task_in_milestone(*core, "a", "deleted", Position::last()); }, "задачи deleted нет");
  expect_refused([&] { return put_task_in_milestone(*core, "a", "t2", Position::before("t2")); },
                 "соседа t2 нет в списке");
  // t1 is a live task and a a live milestone; what is refused is the missing placement between
  // them.
  expect_refused([&] { return remove_task_from_milestone(*core, "a", "t1"); }, "этой задачи в этапе нет");
  // Ids of the other kind.
  expect_refused([&] { return put_task_in_milestone(*core, "a", "a", Position::last()); }, "задачи a нет");
  // "t1" exists, but as a task: ids are looked up in the table of the expected kind, so an id of
  // another kind counts as absent.
  expect_refused([&] { return put_task_in_milestone(*core, "t1", "t1", Position::last()); }, "этапа t1 нет");
  expect_refused([&] { return delete_milestone(*core, "r1"); }, "этапа r1 нет");
  expect_refused([&] { return delete_roadmap(*core, "a"); }, "роадмэпа a нет");
}

TEST_F(Roadmaps, CreatedTasksLandInTheMilestone) {
  roadmap("r1");
  milestone("a", "r1");
  auto quick = create_milestone_task(*core, "a", "  Быстро ");
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_EQ(quick->title, "Быстро");
  EXPECT_EQ(last_label(), "Задача в этап");
  // Quick creation records two steps. This undo takes back only the placement, and the creation of
  // the task becomes the last step.
  undo();
  EXPECT_EQ(last_label(), "Новая задача");

  // Equal dates make a one-day task, stored with the same day as start and end.
  auto dated = create_dated_milestone_task(*core, "a", "Полоса", "2024-05-02", "2024-05-02");
  ASSERT_TRUE(dated) << dated.error().message();
  EXPECT_EQ(dated->schedule, tasks::Schedule(tasks::Schedule::AllDay{"2024-05-02", "2024-05-02"}));
  EXPECT_EQ(last_label(), "Новая задача в этапе");
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM milestone_tasks WHERE task_id = '{}'", dated->id)), 1);
  undo();
  // The count has no `deleted_at` filter, so zero means that undoing a creation takes the row
  // itself away and does not merely mark it removed.
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM tasks WHERE id = '{}'", dated->id)), 0);

  // The text has the right shape, but February 2024 ends on the 29th, so the calendar is checked
  // as well as the format.
  expect_refused([&] { return create_dated_milestone_task(*core, "a", "x", "2024-02-30", "2024-03-01"); },
                 "дата 2024-02-30 не в виде ГГГГ-ММ-ДД");
  expect_refused([&] { return create_dated_milestone_task(*core, "a", "x", "2024-05-10", "2024-05-09"); },
                 "«с» не может быть позже «до»");
  expect_refused([&] { return create_dated_milestone_task(*core, "gone", "x", "2024-05-09", "2024-05-09"); },
                 "этапа gone нет");
}

// Arrows named "a>b" in a roadmap of milestones a … f.
class Arrows : public Roadmaps {
 protected:
  // A fresh fixture is built for each test, so arrows drawn in one test don't reach the next. The
  // milestones share one sort key because their order plays no part here; x sits in another
  // roadmap for the refusal of cross-roadmap arrows.
  Arrows() {
    roadmap("r1");
    roadmap("r2", "k");
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) milestone(id, "r1");
    milestone("x", "r2");
  }
};

TEST_F(Arrows, ArrowsClosingACycleAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> existing;
    std::pair<const char*, const char*> added;
    const char* error;  // nullptr: drawn
    bool existing_removed = false;
  };
  // An arrow closes a cycle when its target already leads to its source. With a>b and b>c drawn,
  // c>a is refused because a reaches c through b, while the shortcut a>c passes because nothing
  // leads from c to a. Diamonds matter since one milestone is reached by two paths: two paths
  // meeting is allowed, and only a way back is refused.
  const Case cases[] = {
      {"reverse of one arrow", {{"a", "b"}}, {"b", "a"}, "так получится круг"},
      {"closing a chain of three", {{"a", "b"}, {"b", "c"}}, {"c", "a"}, "так получится круг"},
      {"closing a chain of five",
       {{"a", "b"}, {"b", "c"}, {"c", "d"}, {"d", "e"}},
       {"e", "a"},
       "так получится круг"},
      {"shortcut along a chain", {{"a", "b"}, {"b", "c"}}, {"a", "c"}, nullptr},
      {"diamond closed from its sink",
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}},
       {"d", "a"},
       "так получится круг"},
      {"diamond closed into one side", {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}}, {"d", "c"}, "так получится круг"},
      {"diamond's second path", {{"a", "b"}, {"a", "c"}, {"b", "d"}}, {"c", "d"}, nullptr},
      {"two diamonds in a row closed",
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}, {"d", "e"}, {"d", "f"}},
       {"f", "b"},
       "так получится круг"},
      {"reverse of a removed arrow", {{"a", "b"}}, {"b", "a"}, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows are really deleted between cases, not marked removed, because the cases reuse pairs and
    // ids such as a>b.
    exec("DELETE FROM milestone_links");
    for (const auto& [from, to] : c.existing) arrow(from, to);
    // No WHERE is needed: the table was emptied above and holds only this case's arrows.
    if (c.existing_removed) exec("UPDATE milestone_links SET deleted_at = 5");
    if (c.error) {
      expect_refused([&] { return add_link(*core, c.added.first, c.added.second); }, c.error);
    } else {
      auto link = add_link(*core, c.added.first, c.added.second);
      ASSERT_TRUE(link) << link.error().message();
      EXPECT_EQ(last_label(), "Стрелка между этапами");
    }
  }
}

TEST_F(Arrows, ArrowsIntoDeletedMilestonesAreNoPath) {
  // b was deleted while its arrows stayed: they lead nowhere.
  arrow("a", "b");
  arrow("b", "c");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'b'");
  // Were b still counted, a>b and b>c would lead from a to c, and c>a would close a circle.
  EXPECT_TRUE(add_link(*core, "c", "a"));
}

TEST_F(Arrows, BadArrowsAreRefusedAndChangeNothing) {
  arrow("a", "b");
  exec("UPDATE milestones SET deleted_at = 5 WHERE id = 'f'");
  // Neither end exists, yet the self-arrow is what gets reported, so the ends are compared before
  // any lookup.
  expect_refused([&] { return add_link(*core, "nowhere", "nowhere"); }, "стрелка из этапа в самого себя");
  // With both ends unknown, the source is reported first.
  expect_refused([&] { return add_link(*core, "n1", "n2"); }, "этапа n1 нет");
  expect_refused([&] { return add_link(*core, "a", "f"); }, "этапа f нет");
  expect_refused([&] { return add_link(*core, "r1", "a"); }, "этапа r1 нет");  // a roadmap's id
  expect_refused([&] { return add_link(*core, "a", "x"); }, "этапы из разных роадмэпов не связываются");
  expect_refused([&] { return remove_link(*core, "nowhere"); }, "такой стрелки нет");
  ASSERT_TRUE(remove_link(*core, "a>b"));
  EXPECT_EQ(last_label(), "Снятие стрелки");
  // A removed arrow counts as absent, so a second removal is an error and records no step.
  expect_refused([&] { return remove_link(*core, "a>b"); }, "такой стрелки нет");
}

TEST_F(Arrows, ADrawnArrowKeepsItsOneRow) {
  auto first = add_link(*core, "a", "b");
  ASSERT_TRUE(first);
  auto again = add_link(*core, "a", "b");
  ASSERT_TRUE(again);
  // Drawing an arrow that is already there succeeds and returns the existing row instead of
  // failing or adding a duplicate.
  EXPECT_EQ(again->id, first->id);
  ASSERT_TRUE(remove_link(*core, first->id));
  auto revived = add_link(*core, "a", "b");
  EXPECT_EQ(revived->id, first->id);
  EXPECT_EQ(number("SELECT count(*) FROM milestone_links"), 1);
  // Draw, redraw, remove and revive: the redraw that changes no pair still counts as a step.
  EXPECT_EQ(steps(), 4u);
  undo();
  // Undo returns the row to the state before the revival, which was removed, not absent.
  EXPECT_EQ(live("milestone_links", first->id), "removed");
}

TEST_F(Roadmaps, UndoingARoadmapDeleteRestoresEverything) {
  roadmap("r1");
  roadmap("r2", "k");
  milestone("a", "r1");
  milestone("b", "r1", "k");
  milestone("elsewhere", "r2");
  task("t1");
  task("t2");
  place("a", "t1");
  place("b", "t2");
  // t1 sits in both roadmaps, so deleting r1 has to pick out its own placements and leave this one
  // live.
  place("elsewhere", "t1");
  arrow("a", "b");
  const std::string before = state();
  ASSERT_TRUE(delete_roadmap(*core, "r1"));
  EXPECT_EQ(last_label(), "Удаление роадмэпа");
  // The roadmap and everything that goes with it carry the same `deleted_at`, so this one value
  // finds the whole set: two milestones, two placements and one arrow.
  const std::int64_t stamp = number("SELECT deleted_at FROM roadmaps WHERE id = 'r1'");
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM milestones WHERE deleted_at = {}", stamp)), 2);
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM milestone_tasks WHERE deleted_at = {}", stamp)), 2);
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM milestone_links WHERE deleted_at = {}", stamp)), 1);
  EXPECT_EQ(live("milestone_tasks", "elsewhere-t1"), "live");
  EXPECT_EQ(number("SELECT count(*) FROM tasks WHERE deleted_at IS NULL"), 2);
  undo();
  // Every row back as it was; only the history differs (the step moved to redo).
  std::string after = state();
  // The fingerprint ends with a line holding the last label and the step count; cutting at the
  // last newline leaves the rows alone for comparison. They include `updated_at`, so undo must
  // restore timestamps too.
  EXPECT_EQ(after.substr(0, after.rfind('\n')), before.substr(0, before.rfind('\n')));
  EXPECT_EQ(live("milestone_links", "a>b"), "live");
}

// Two devices hold the same rows, so equal sort keys must order the same everywhere: by
// id. The row inserted first has the larger id, so a read falling back on the table or
// index order shows each pair the other way round.
TEST_F(Roadmaps, EqualSortKeysAreOrderedById) {
  roadmap("tie-2");
  roadmap("tie-1");
  milestone("m-2", "tie-1");
  milestone("m-1", "tie-1");
  task("t-2");
  task("t-1");
  place("m-1", "t-2");
  place("m-1", "t-1");
  const zones::Zone& utc = *zones::Zone::find("UTC");
  using Ids = std::vector<std::string>;
  // The reads return different shapes (plain rows, key pairs, nested views), so the caller
  // supplies the function that picks out the id.
  auto ids_of = [](const auto& list, auto id) {
    Ids out;
    for (const auto& row : list) out.push_back(id(row));
    return out;
  };
  auto first = [](const auto& pair) { return pair.first; };
  auto id = [](const auto& row) { return row.id; };
  // The row-level reads run under the lock the Core-level ones take themselves.
  auto under_lock = [&](auto read) {
    // The lock lives until `read` returns. Core-level functions must not be called inside, since
    // they take the same lock themselves.
    auto locked = core->lock();
    return read(locked.conn());
  };
  struct Case {
    const char* name;
    std::function<Ids()> read;
    Ids expected;
  } cases[] = {
      {"roadmaps", [&] { return ids_of(list_roadmaps(*core, "UTC").value(), id); }, {"tie-1", "tie-2"}},
      {"roadmap targets", [&] { return ids_of(roadmap_targets(*core, std::nullopt).value(), id); },
       {"tie-1", "tie-2"}},
      {"milestones of a target",
       [&] { return ids_of(roadmap_targets(*core, std::nullopt).value().front().milestones, id); },
       {"m-1", "m-2"}},
      {"board milestones",
       [&] {
         return ids_of(roadmap_board(*core, "tie-1", "UTC").value().milestones,
                       [](const MilestoneView& m) { return m.milestone.id; });
       },
       {"m-1", "m-2"}},
      {"roadmap siblings",
       [&] {
         return under_lock([&](sql::Connection& conn) {
           return ids_of(roadmap_sibling_keys(conn, std::nullopt).value(), first);
         });
       },
       {"tie-1", "tie-2"}},
      {"milestone siblings",
       [&] {
         return under_lock([&](sql::Connection& conn) {
           return ids_of(milestone_sibling_keys(conn, "tie-1", std::nullopt).value(), first);
         });
       },
       {"m-1", "m-2"}},
      {"milestone task keys",
       [&] {
         // The first half of each pair is the task's id, not the id of the placement row.
         return under_lock([&](sql::Connection& conn) {
           return ids_of(milestone_task_keys(conn, "m-1", std::nullopt).value(), first);
         });
       },
       {"t-1", "t-2"}},
      {"tasks of a milestone",
       [&] {
         // Both tasks have the same schedule columns and the same manual key, so neither board
         // order nor manual order separates them and the id decides.
         return under_lock(
             [&](sql::Connection& conn) { return ids_of(tasks_of_milestone(conn, "m-1", utc).value(), id); });
       },
       {"t-1", "t-2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

}  // namespace
}  // namespace vindrel_core::roadmaps
