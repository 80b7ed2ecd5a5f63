// Runs: the copy made at the start, the view and the list, finishing and deleting, and
// the items of a run with the guard of a finished run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "templates/templates.hpp"
#include "templates/templates_testing.hpp"

namespace vindrel_core::templates {
namespace {

using events::ChangeKind;
using sort_key::Position;
using testing::repeat;

class Runs : public ::testing::Test, protected testing::TemplateFixture {
 protected:
  // Renders each item as title, text and marks, so a whole run compares as a list of strings. A
  // ticked one-off item ends in "x+", a plain unticked one in an empty part, and a null title
  // shows as "-".
  std::vector<std::string> describe(const std::vector<RunItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
      out.push_back(fmt::format("{}|{}|{}{}", i.section_title.value_or("-"), i.text, i.checked ? "x" : "",
                                i.is_extra ? "+" : ""));
    }
    return out;
  }
  RunView view(std::string_view id) {
    auto v = run_view(*core, id);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is noted here
    // and an empty view lets the test go on.
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : RunView{};
  }
};

TEST_F(Runs, StartCopiesLiveItemsInDisplayOrderWithTitlesAsText) {
  template_row("t1");
  section("A", "t1", "F");
  section("B", "t1", "V");
  section("old", "t1", "k");
  // Removes the section's row directly, which leaves "orphan" pointing at a deleted section. The
  // delete_section command would have moved the item out.
  remove("template_sections", "old");
  // The lowest key of all on the item that must come last, and a2 is inserted before a1: neither
  // key order across groups nor insertion order can produce the expected list.
  item("out", "t1", "", "1");
  item("b1", "t1", "B", "2");
  item("a2", "t1", "A", "4");
  item("a1", "t1", "A", "3");
  item("orphan", "t1", "old", "5");
  item("gone", "t1", "A", "6");
  remove("template_items", "gone");

  // A real leap day must pass the strict date check, and the name is stored without its padding.
  auto run = start_run(*core, "t1", "2024-02-29", std::string("  Утро  "));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(*run, (templates::Run{run->id, "t1", "Утро", "2024-02-29", std::nullopt}));
  EXPECT_EQ(last_label(), "Новый прогон");
  EXPECT_EQ(notices.back(), std::vector<ChangeKind>{ChangeKind::Runs});
  RunView v = view(run->id);
  // Section A by its keys "3" and "4", then B, then the items outside sections by "1" and "5". The
  // orphan has lost its title, and the deleted item was not copied.
  EXPECT_EQ(describe(v.items), (std::vector<std::string>{"Секция A|a1|", "Секция A|a2|", "Секция B|b1|", "-|out|",
                                                         "-|orphan|"}));
  // The new keys rise across group borders as well, so sorting the run by key alone gives the
  // display order.
  for (std::size_t i = 1; i < v.items.size(); ++i) EXPECT_LT(v.items[i - 1].sort_key, v.items[i].sort_key);
  EXPECT_EQ(v.template_name, "Шаблон t1");
  EXPECT_TRUE(v.template_alive);
  EXPECT_EQ(v.total, 5u);

  // Later edits of the template never reach the run.
  ASSERT_TRUE(rename_section(*core, "A", "Другое"));
  ASSERT_TRUE(rename_item(*core, "a1", "Новый текст"));
  EXPECT_EQ(describe(view(run->id).items), describe(v.items));

  // Undo of the edits and of the start removes the run with its items.
  undo();
  undo();
  undo();
  // The count has no filter on deletion: undoing the start takes the rows away and does not merely
  // mark them deleted.
  EXPECT_EQ(number("SELECT count(*) FROM template_runs"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM run_items"), 0);
}

TEST_F(Runs, StartChecksTheDayStrictlyAndTheName) {
  template_row("t1");
  template_row("gone", "k");
  remove("templates", "gone");
  const std::optional<std::string> none;
  // Covers days that do not exist (2023 is no leap year), missing zero padding, other orders and
  // separators, surrounding blanks, a trailing time, an empty string and full-width digits.
  const char* bad_days[] = {"2024-02-30", "2023-02-29", "2024-13-01", "2024-2-03", "2024-02-3", "01.02.2024",
                            "2024/02/01", " 2024-02-01", "2024-02-01 ", "2024-02-01T10", "", "２０２４-02-01"};
  for (const char* day : bad_days) {
    expect_refused([&] { return start_run(*core, "t1", day, none); },
                   fmt::format("дата {} не в виде ГГГГ-ММ-ДД", day), day);
  }
  // Both the day and the template are bad; the day is reported, as it is checked before the
  // database is read.
  expect_refused([&] { return start_run(*core, "gone", "2024-02-30", none); }, "дата 2024-02-30 не в виде ГГГГ-ММ-ДД",
                 "day before template");
  expect_refused([&] { return start_run(*core, "t1", "2024-02-01", repeat("я", 201)); },
                 "название длиннее 200 символов");
  expect_refused([&] { return start_run(*core, "gone", "2024-02-01", none); }, "шаблона gone нет");

  auto blank = start_run(*core, "t1", "2024-02-01", std::string(" \t "));
  ASSERT_TRUE(blank) << blank.error().message();
  // A name of blanks alone becomes null and not an empty string.
  EXPECT_EQ(blank->name, std::nullopt);
  // The same template may be started again on the same day and gives a separate run.
  auto again = start_run(*core, "t1", "2024-02-01", std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, blank->id);
  EXPECT_TRUE(start_run(*core, "t1", "2024-02-01", repeat("я", 200)));
  // A template without items still starts, and its run is simply empty.
  EXPECT_EQ(view(again->id).total, 0u);
}

TEST_F(Runs, ViewAndListSurviveTheirTemplate) {
  template_row("t1");
  template_row("t2", "k");
  run("r1", "t1", "2024-01-01");
  // r2 and r3 share a day and differ in the last argument, their creation time, which has to
  // decide their order.
  run("r2", "t2", "2024-03-01", 1);
  run("r3", "t2", "2024-03-01", 2);
  run("r4", "t2", "2024-02-01");
  // The latest day of all, so this run would head the list if deleted ones were not left out.
  run("gone", "t1", "2025-01-01");
  remove("template_runs", "gone");
  remove("templates", "t1");
  // The constraint is lifted for one statement, because r4 must point at a template id that has no
  // row, a state the foreign key would otherwise refuse.
  exec("PRAGMA foreign_keys = OFF");
  exec("UPDATE template_runs SET template_id = 'never' WHERE id = 'r4'");
  exec("PRAGMA foreign_keys = ON");

  RunView v = view("r1");
  // The template is deleted but its row remains, so its real name is still shown; r4 below has no
  // row to read and gets the fixed text.
  EXPECT_EQ(v.template_name, "Шаблон t1");
  EXPECT_FALSE(v.template_alive);
  v = view("r4");
  EXPECT_EQ(v.template_name, "шаблон удалён");
  EXPECT_FALSE(v.template_alive);

  auto list = list_runs(*core);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> ids;
  for (const auto& s : *list) ids.push_back(s.run.id);
  // March comes first with r3 ahead of r2, as it was created later; then February's r4 and
  // January's r1, whose deleted template does not hide it.
  EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r2", "r4", "r1"}));
  expect_refused([&] { return run_view(*core, "gone"); }, "прогона gone нет");
}

TEST_F(Runs, CheckAllCountsTheItemsWhoseMarkChanged) {
  template_row("t1");
  run("r1", "t1");
  run_item("a", "r1", "1", "", true);
  run_item("b", "r1", "2", "", true);
  run_item("c", "r1", "3");
  run_item("d", "r1", "4");
  // A one-off item is ticked and counted like the copied ones.
  run_item("e", "r1", "5", "", false, true);
  run_item("dead", "r1", "6");
  remove("run_items", "dead");
  run("empty", "t1");

  // Here changed is the number of marks that flipped, snapshots the number of rows the undo step
  // holds, and notices how many change notices the command sends.
  struct Case {
    const char* name;
    const char* run;
    bool checked;
    std::uint32_t changed;
    const char* label;
    std::size_t snapshots;
    std::size_t notices;
  };
  // Each case starts from the marks the one before left. Two of five are ticked, so the first tick
  // changes 3 and its repeat 0; the reset then changes 5 and its repeat 0. Snapshots stay at 5,
  // since every live item is recorded whether it changes or not.
  const Case cases[] = {
      {"tick five, two ticked", "r1", true, 3, "Отметить всё", 5, 1},
      {"tick again", "r1", true, 0, "Отметить всё", 5, 1},
      {"reset", "r1", false, 5, "Сбросить прогон", 5, 1},
      {"reset again", "r1", false, 0, "Сбросить прогон", 5, 1},
      {"a run without items", "empty", true, 0, "Отметить всё", 0, 0},
  };
  for (const auto& c : cases) {
    // Back to 1 before each command, so the rows with a later time are exactly those this command
    // wrote. The deleted item has to keep its 1 as well.
    exec("UPDATE run_items SET updated_at = 1");
    const std::size_t notices_before = notices.size();
    auto changed = check_all_run_items(*core, c.run, c.checked);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().message();
    EXPECT_EQ(*changed, c.changed) << c.name;
    EXPECT_EQ(last_label(), c.label) << c.name;
    // A repeat that changes no mark still sends its notice, while the run without items adds a
    // step but sends none.
    EXPECT_EQ(notices.size(), notices_before + c.notices) << c.name;
    EXPECT_EQ(number("SELECT count(*) FROM run_items WHERE updated_at > 1"), c.changed) << c.name;
    // Declared inside the loop body, so the lock is released before the next case runs its
    // command.
    auto history = core->lock_history();
    EXPECT_EQ(core->history_unlocked().undo.back().before.size(), c.snapshots) << c.name;
  }
}

TEST_F(Runs, AFinishedRunRefusesMarksAndAdditionsButNotDeletes) {
  template_row("t1");
  run("r1", "t1");
  run_item("a", "r1", "V");
  run_item("b", "r1", "k");
  // From here to the reopening below, marks and additions must be refused while renaming the run
  // and deleting an item keep working.
  ASSERT_TRUE(finish_run(*core, "r1", true));
  EXPECT_EQ(last_label(), "Завершение прогона");
  EXPECT_GT(number("SELECT finished_at FROM template_runs"), 0);

  const char* finished = "прогон завершён, галочки в нём не меняются";
  expect_refused([&] { return check_run_item(*core, "a", true); }, finished, "check");
  expect_refused([&] { return check_all_run_items(*core, "r1", true); }, finished, "check all");
  expect_refused([&] { return add_run_item(*core, "r1", std::nullopt, "Ещё"); }, finished, "add");
  // The run is finished as well, but the text is checked before the run is looked at.
  expect_refused([&] { return add_run_item(*core, "r1", std::nullopt, "  "); }, "пустой пункт", "text first");

  ASSERT_TRUE(rename_run(*core, "r1", std::string(" Вечер ")));
  EXPECT_EQ(text("SELECT name FROM template_runs"), "Вечер");
  // Passing no name clears the stored one.
  ASSERT_TRUE(rename_run(*core, "r1", std::nullopt));
  EXPECT_EQ(text("SELECT coalesce(name, '-') FROM template_runs"), "-");
  ASSERT_TRUE(delete_run_item(*core, "a"));
  EXPECT_EQ(live("run_items", "a"), "removed");

  // Reopening lifts the guard: the tick refused above for this run now goes through.
  ASSERT_TRUE(finish_run(*core, "r1", false));
  EXPECT_EQ(last_label(), "Открыть прогон снова");
  ASSERT_TRUE(check_run_item(*core, "b", true));
  EXPECT_EQ(view("r1").done, 1u);
  ASSERT_TRUE(finish_run(*core, "r1", true));
  // Finished again on purpose, to show that the guard does not stop deletion. The run's remaining
  // live item goes with it.
  ASSERT_TRUE(delete_run(*core, "r1"));
  EXPECT_EQ(live("template_runs", "r1"), "removed");
  EXPECT_EQ(live("run_items", "b"), "removed");
}

TEST_F(Runs, RefusedRunCommandsChangeNothing) {
  template_row("t1");
  run("r1", "t1");
  run("gone", "t1");
  remove("template_runs", "gone");
  run_item("a", "r1", "V");
  run_item("dead", "r1", "k");
  remove("run_items", "dead");
  const std::optional<std::string> none;
  expect_refused([&] { return check_run_item(*core, "dead", true); }, "пункта прогона dead нет");
  // Ids of another kind are treated like unknown ones: a run's id is no item, and an item's or a
  // template's id is no run.
  expect_refused([&] { return check_run_item(*core, "r1", true); }, "пункта прогона r1 нет", "a run's id");
  expect_refused([&] { return check_all_run_items(*core, "gone", true); }, "прогона gone нет");
  expect_refused([&] { return check_all_run_items(*core, "a", true); }, "прогона a нет", "an item's id");
  expect_refused([&] { return add_run_item(*core, "gone", none, "Пункт"); }, "прогона gone нет");
  expect_refused([&] { return add_run_item(*core, "r1", none, repeat("я", 501)); }, "пункт длиннее 500 символов");
  expect_refused([&] { return delete_run_item(*core, "dead"); }, "пункта прогона dead нет");
  expect_refused([&] { return rename_run(*core, "gone", none); }, "прогона gone нет");
  expect_refused([&] { return rename_run(*core, "r1", repeat("я", 201)); }, "название длиннее 200 символов");
  expect_refused([&] { return finish_run(*core, "gone", true); }, "прогона gone нет");
  expect_refused([&] { return delete_run(*core, "gone"); }, "прогона gone нет");
  expect_refused([&] { return delete_run(*core, "t1"); }, "прогона t1 нет", "a template's id");
  // One unknown id refuses the whole list, although r1 is live and comes first.
  expect_refused([&] { return delete_runs(*core, {"r1", "nowhere"}); }, "прогона nowhere нет");
}

TEST_F(Runs, OneOffItemsJoinTheGroupOfTheirTitleAsSent) {
  template_row("t1");
  run("r1", "t1");
  run_item("k1", "r1", "V", "Кухня");
  run_item("out", "r1", "k");
  // The title as sent and the title as stored are given apart, so that any trimming or case
  // folding on the way would show up.
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> stored;
    const char* key;
  };
  // The run holds one item titled "Кухня" with key "V" and one untitled with "k". Joining the
  // first group gives "k", joining the second "s"; a title that matches neither exactly starts its
  // own group at "V".
  const Case cases[] = {
      {"no title, after the untitled item", std::nullopt, std::nullopt, "s"},
      {"the exact title joins its group", "Кухня", "Кухня", "k"},
      {"a padded title is a group of its own", "Кухня ", "Кухня ", "V"},
      {"an empty title is a group of its own", "", "", "V"},
      {"a blank title is a group of its own", "   ", "   ", "V"},
      {"a long title is kept whole", repeat("я", 201), repeat("я", 201), "V"},
      {"other case is another group", "кухня", "кухня", "V"},
  };
  for (const auto& c : cases) {
    // Unlike the title, the item's text is trimmed.
    auto added = add_run_item(*core, "r1", c.title, " Нож \n");
    ASSERT_TRUE(added) << c.name << ": " << added.error().message();
    EXPECT_EQ(*added, (RunItem{added->id, c.stored, "Нож", false, true, c.key})) << c.name;
    EXPECT_EQ(last_label(), "Разовый пункт") << c.name;
  }
  // The item from the setup and the one sent with the exact title; the padded and lower-case
  // variants must not be counted here.
  EXPECT_EQ(number("SELECT count(*) FROM run_items WHERE section_title = 'Кухня'"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM run_items WHERE section_title = ''"), 1);
}

TEST_F(Runs, DeletingRunsKeepsEarlierDeletedItemsAndTheTemplate) {
  template_row("t1");
  run("r1", "t1");
  run("r2", "t1", "2024-05-02");
  // Seven items with keys "1" to "7"; two of them are deleted next, which leaves five live.
  for (int i = 0; i < 7; ++i) run_item(fmt::format("i{}", i), "r1", fmt::format("{}", i + 1));
  remove("run_items", "i5");
  remove("run_items", "i6");
  // The repeated id counts once: the label is the singular one, and the step holds 6 snapshots,
  // the run and its five live items.
  ASSERT_TRUE(delete_runs(*core, {"r1", "r1"}));
  EXPECT_EQ(last_label(), "Удаление прогона");
  {
    auto history = core->lock_history();
    EXPECT_EQ(core->history_unlocked().undo.back().before.size(), 6u);
  }
  // Still the earlier deletion time, not that of the run. An item deleted on its own must not be
  // swept into the run's deletion, or undo would treat it as part of that step.
  EXPECT_EQ(number("SELECT deleted_at FROM run_items WHERE id = 'i5'"), 5);
  EXPECT_EQ(live("templates", "t1"), "live");
  EXPECT_EQ(live("template_runs", "r2"), "live");
  expect_refused([&] { return delete_run(*core, "r1"); }, "прогона r1 нет");
  // Brings r1 back to life, so that two live runs can be deleted together and the plural label
  // appears.
  undo();
  ASSERT_TRUE(delete_runs(*core, {"r1", "r2"}));
  EXPECT_EQ(last_label(), "Удаление прогонов");
  // An empty list is accepted and is not an error.
  ASSERT_TRUE(delete_runs(*core, {}));
  EXPECT_EQ(last_label(), "Удаление прогонов");
}

}  // namespace
}  // namespace vindrel_core::templates
