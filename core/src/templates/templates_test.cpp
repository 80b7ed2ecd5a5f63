// Templates: the shared reads and rules, the list and the view, the template commands
// and duplication, and the label and change kind of every command of the module.
#include <functional>
#include <map>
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

// Runs the template commands and reads against a Core and checks the results, the undo steps and
// the change notices. A test lays out rows with the fixture's statements, which stamp `updated_at`
// with 1 so that a later write shows, then calls the code under test and reads the outcome back
// through the typed reads or plain SQL. Row-level reads need a connection from `core->lock()`,
// taken once the rows are in place. Commands are also judged by the label of the last undo step,
// by the step count and by the entries of `notices`. Refusals go through `expect_refused`, which
// compares the state of all five tables before and after the call.
class Templates : public ::testing::Test, protected testing::TemplateFixture {
 protected:
  // Keeps the order of the list, so comparing the result checks the order as well as the
  // membership.
  std::vector<std::string> item_ids(const std::vector<TemplateItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  }
  // A failed read is reported with EXPECT and gives an empty list, because the fatal ASSERT macros
  // cannot be used in a function that returns a value.
  std::vector<std::string> display_order(std::string_view template_id) {
    auto locked = core->lock();
    auto items = items_of_template(locked.conn(), template_id);
    EXPECT_TRUE(items) << items.error().message();
    return items ? item_ids(*items) : std::vector<std::string>{};
  }
};

TEST_F(Templates, CleanItemTextTrimsAndCountsCodePoints) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the cleaned text, or the error text
  };
  // The limit counts code points, not bytes: 500 letters "я" take 1000 bytes in UTF-8 and still
  // pass, while the 501st letter is refused. Emptiness is judged after trimming, so a text of line
  // breaks gets the same error as an empty one.
  const Case cases[] = {
      {"spaces and line breaks around", " \n Взять зонт \t", "Взять зонт"},
      {"non-breaking and ideographic spaces", "\u00a0Паспорт\u3000", "Паспорт"},
      {"inner line break kept", "две\nстроки", "две\nстроки"},
      {"500 Cyrillic letters pass", repeat("я", 500), repeat("я", 500)},
      {"501 letters fail", repeat("я", 501), "неверные данные: пункт длиннее 500 символов"},
      {"spaces and line breaks only", "  \n\r\n ", "неверные данные: пустой пункт"},
      {"empty", "", "неверные данные: пустой пункт"},
  };
  for (const auto& c : cases) {
    auto r = clean_item_text(c.input);
    // One column holds either outcome, so a case that fails unexpectedly prints its error text
    // next to the text that was expected.
    EXPECT_EQ(r ? *r : r.error().message(), c.expected) << c.name;
  }
}

TEST_F(Templates, DisplayOrderIsSectionBySectionThenTheRest) {
  template_row("t1");
  template_row("t2", "k");
  // Section keys decide the order of the groups: "F" sorts before "V", so the items of S1 come
  // before those of S2 even though B has a smaller item key than C.
  section("S1", "t1", "F");
  section("S2", "t1", "V");
  section("gone", "t1", "k");
  remove("template_sections", "gone");
  section("other", "t2");
  // In key order: A (outside), B (S2), C (S1), D (outside), E (S1); then an item of a
  // deleted section and one naming another template's section.
  item("A", "t1", "", "1");
  item("B", "t1", "S2", "2");
  item("C", "t1", "S1", "3");
  item("D", "t1", "", "4");
  item("E", "t1", "S1", "5");
  // F still names a section that is marked deleted, and G below names a live section of t2.
  // Neither may vanish from the list of t1.
  item("F", "t1", "gone", "6");
  item("G", "t1", "other", "7");
  item("H", "t1", "", "8");
  remove("template_items", "H");
  // S1 gives C and E, S2 gives B, and the rest follows by key: A "1", D "4", F "6", G "7". H is
  // deleted and does not appear.
  EXPECT_EQ(display_order("t1"), (std::vector<std::string>{"C", "E", "B", "A", "D", "F", "G"}));

  auto locked = core->lock();
  auto sections = sections_of_template(locked.conn(), "t1");
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0].id, "S1");
  EXPECT_EQ((*sections)[1].id, "S2");
  // Siblings outside sections are the rows with no section id at all. F and G are displayed with
  // the rest but are absent here, since their section id is still set.
  auto outside = item_sibling_keys(locked.conn(), "t1", std::nullopt, std::nullopt);
  EXPECT_EQ(*outside, (sort_key::SiblingList{{"A", "1"}, {"D", "4"}}));
  // The last argument names an item to leave out, here C, so that an item being moved is not
  // counted among its own neighbours. Only E remains of S1.
  auto in_s1 = item_sibling_keys(locked.conn(), "t1", std::string("S1"), std::string("C"));
  EXPECT_EQ(*in_s1, (sort_key::SiblingList{{"E", "5"}}));
  // Excluding an id that matches no template drops nothing, so both templates are returned.
  EXPECT_EQ(template_sibling_keys(locked.conn(), std::string("nowhere"))->size(), 2u);
}

TEST_F(Templates, DisplayOrderIsStableForManyItems) {
  template_row("t1");
  section("S", "t1");
  std::vector<std::string> in_section, outside;
  // Starting at 10 keeps every number two digits wide, so the keys "K10" to "K39" sort as text in
  // the same order as the numbers.
  for (int i = 10; i < 40; ++i) {
    const std::string id = fmt::format("i{}", i);
    // Multiples of three go into the section: 12, 15 and so on up to 39, ten items of the thirty.
    const bool grouped = i % 3 == 0;
    item(id, "t1", grouped ? "S" : "", fmt::format("K{}", i));
    (grouped ? in_section : outside).push_back(id);
  }
  // Expected order: the section's ten items first, then the twenty outside, each group in key
  // order.
  in_section.insert(in_section.end(), outside.begin(), outside.end());
  EXPECT_EQ(display_order("t1"), in_section);
}

TEST_F(Templates, SharedReadsOfRuns) {
  template_row("t1");
  run("r1", "t1");
  run_item("a", "r1", "V", "", true);
  run_item("b", "r1", "k", "Кухня", false, true);
  run_item("c", "r1", "s", "", true);
  // The deleted item was checked, so counting it by mistake would give 3 of 3 less one, that is 2
  // done of 3, instead of the 1 of 2 expected below.
  remove("run_items", "c");
  run("empty", "t1");
  run("done", "t1");
  exec("UPDATE template_runs SET finished_at = 7 WHERE id = 'done'");
  remove("templates", "t1");  // runs outlive their template

  auto locked = core->lock();
  auto& conn = locked.conn();
  auto progress = run_progress(conn, "r1");
  ASSERT_TRUE(progress) << progress.error().message();
  EXPECT_EQ(progress->done, 1u);
  EXPECT_EQ(progress->total, 2u);
  EXPECT_EQ(run_progress(conn, "empty")->total, 0u);
  auto items = items_of_run(conn, "r1");
  ASSERT_EQ(items->size(), 2u);
  // Fields in order: id, section title, text, checked, extra, sort key. The fixture uses the id as
  // the text, hence "b" twice.
  EXPECT_EQ((*items)[1], (RunItem{"b", "Кухня", "b", false, true, "k"}));
  // Listing the items of an unknown run gives an empty list and no error; `get_run` is the read
  // that reports a missing run.
  EXPECT_TRUE(items_of_run(conn, "nowhere")->empty());
  EXPECT_TRUE(open_run(conn, "r1"));
  // `open_run` refuses a run whose `finished_at` is set.
  EXPECT_EQ(open_run(conn, "done").error().message(), "неверные данные: прогон завершён, галочки в нём не меняются");
  EXPECT_EQ(get_run(conn, "nowhere").error().message(), "неверные данные: прогона nowhere нет");
  // A template marked deleted is reported exactly like one that never existed.
  EXPECT_EQ(get_template(conn, "t1").error().message(), "неверные данные: шаблона t1 нет");
  EXPECT_EQ(section_row_ref("s"), (history::RowRef{"s", "template_sections"}));
  EXPECT_EQ(item_row_ref("i"), (history::RowRef{"i", "template_items"}));
}

TEST_F(Templates, ListAndViewCountLiveRowsOnly) {
  auto fresh = create_template(*core, "Пустой", Position::last());
  ASSERT_TRUE(fresh);
  // Key "A" puts t1 ahead of the template created above, so t1 is the first entry of the list and
  // the empty one the second.
  template_row("t1", "A");
  section("s1", "t1");
  item("i1", "t1", "s1", "V");
  item("i2", "t1", "", "V");
  item("i3", "t1", "", "k");
  remove("template_items", "i3");
  run("old", "t1", "2024-01-01");
  run("late", "t1", "2024-03-01", 5);
  // Two runs share a day and differ in `created_at`, 2 and 3, to show how a tie on the date is
  // settled.
  run("same-day-first", "t1", "2024-02-01", 2);
  run("same-day-second", "t1", "2024-02-01", 3);
  run("gone", "t1", "2025-01-01");
  remove("template_runs", "gone");
  exec("UPDATE template_runs SET finished_at = 9 WHERE id IN ('late', 'same-day-first')");

  auto list = list_templates(*core);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  const TemplateSummary& used = (*list)[0];
  EXPECT_EQ(used.template_.id, "t1");
  EXPECT_EQ(used.items, 2u);
  EXPECT_EQ(used.sections, 1u);
  // Four of the five runs count. The deleted one has the latest date, 2025-01-01, so it would also
  // show up in `last_run_date` if it were not skipped.
  EXPECT_EQ(used.runs, 4u);
  EXPECT_EQ(used.last_run_date, "2024-03-01");
  EXPECT_EQ(used.running_run_id, "same-day-second");  // the finished later run does not count
  EXPECT_EQ(used.updated_at, 1);
  const TemplateSummary& empty = (*list)[1];
  // A template with no content must still be listed, with zero counts and no run date or running
  // run.
  EXPECT_EQ(empty.template_, *fresh);
  EXPECT_EQ(empty.items + empty.sections + empty.runs, 0u);
  EXPECT_EQ(empty.last_run_date, std::nullopt);
  EXPECT_EQ(empty.running_run_id, std::nullopt);

  auto view = template_view(*core, "t1");
  ASSERT_TRUE(view) << view.error().message();
  std::vector<std::string> runs;
  for (const auto& r : view->runs) runs.push_back(r.run.id);
  // Newest day first, and within a day the run created later first: created 3 comes before created
  // 2 on 2024-02-01. Finished runs are listed like open ones.
  EXPECT_EQ(runs, (std::vector<std::string>{"late", "same-day-second", "same-day-first", "old"}));
  // Both items have key "V"; i1 leads because it belongs to a section and i2 does not.
  EXPECT_EQ(item_ids(view->items), (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(view->updated_at, 1);

  // Work inside the template leaves its own updated_at alone; a rename moves it.
  ASSERT_TRUE(create_item(*core, "t1", std::nullopt, "Новый", Position::last()));
  ASSERT_TRUE(delete_section(*core, "s1"));
  EXPECT_EQ(template_view(*core, "t1")->updated_at, 1);
  ASSERT_TRUE(update_template(*core, "t1", {.name = "Другое"}));
  // t1 is still at the front, as a rename leaves its sort key "A" alone. The fixture stamped it
  // with 1, so any greater value comes from the command.
  EXPECT_GT(list_templates(*core)->front().updated_at, 1);

  remove("templates", "t1");
  expect_refused([&] { return template_view(*core, "t1"); }, "шаблона t1 нет");
}

TEST_F(Templates, CreateMoveAndDelete) {
  auto a = create_template(*core, " \n Сборы в поход \t", Position::first());
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->name, "Сборы в поход");
  // "V" is the key given to the first entry of an empty list.
  EXPECT_EQ(a->sort_key, "V");
  EXPECT_EQ(a->description, std::nullopt);
  EXPECT_EQ(a->color, std::nullopt);
  // Moving the only template leaves it with the same key "V", yet the command still succeeds and
  // records its own undo step.
  ASSERT_TRUE(move_template(*core, a->id, Position::last()));
  EXPECT_EQ(last_label(), "Перенос шаблона");
  EXPECT_EQ(text(fmt::format("SELECT sort_key FROM templates WHERE id = '{}'", a->id)), "V");
  auto b = create_template(*core, "Второй", Position::before(a->id));
  ASSERT_TRUE(b);
  EXPECT_LT(b->sort_key, a->sort_key);

  section("s1", a->id);
  section("s-old", a->id);
  item("i1", a->id, "s1", "V");
  run("r1", a->id);
  run_item("ri1", "r1", "V");
  // This section is deleted on its own before the template, so that the cascade meets a row
  // already marked deleted.
  ASSERT_TRUE(delete_section(*core, "s-old"));
  const std::string old_deleted_at = text("SELECT deleted_at FROM template_sections WHERE id = 's-old'");
  ASSERT_TRUE(delete_template(*core, a->id));
  EXPECT_EQ(last_label(), "Удаление шаблона");
  EXPECT_EQ(live("template_sections", "s1"), "removed");
  EXPECT_EQ(live("template_items", "i1"), "removed");
  // The cascade must leave the earlier deletion stamp alone. Taking in rows that were already
  // deleted would mix an older, separate deletion into the step for the template.
  EXPECT_EQ(text("SELECT deleted_at FROM template_sections WHERE id = 's-old'"), old_deleted_at);
  // Deleting a template reaches its sections and items but not its runs, which stay live with
  // their items and stay listed.
  EXPECT_EQ(live("template_runs", "r1"), "live");
  EXPECT_EQ(live("run_items", "ri1"), "live");
  EXPECT_EQ(list_runs(*core)->size(), 1u);

  // One undo brings back the template, its section and its item together. The section s-old stays
  // deleted, as its deletion was a step of its own, so the view has a single section.
  undo();
  auto view = template_view(*core, a->id);
  ASSERT_TRUE(view) << view.error().message();
  ASSERT_EQ(view->sections.size(), 1u);
  EXPECT_EQ(view->sections[0].id, "s1");
  ASSERT_EQ(view->items.size(), 1u);
  EXPECT_EQ(view->items[0], (TemplateItem{"i1", "s1", "i1", "V"}));
}

TEST_F(Templates, PatchLabelsFollowTheFirstFieldAndNullsClear) {
  template_row("t1");
  struct Case {
    const char* name;
    TemplatePatch patch;
    const char* label;
    const char* row;  // name|description|colour after the patch
  };
  using Text = std::optional<std::string>;
  // The cases run in order on one row, and each `row` builds on what the case before it left. A
  // field not named in the patch keeps its value, whereas `Text()` is a value that is set to null
  // and clears the column. The label follows the first field present in the order name,
  // description, colour; a patch with none of them gets the colour label.
  const Case cases[] = {
      {"name and colour", {.name = " Новое ", .color = Text("rose")}, "Переименование шаблона", "Новое|-|rose"},
      {"description and colour", {.description = Text(" О чём "), .color = Text("sky")}, "Описание шаблона",
       "Новое|О чём|sky"},
      {"colour only", {.color = Text("plum")}, "Цвет шаблона", "Новое|О чём|plum"},
      {"colour cleared", {.color = Text()}, "Цвет шаблона", "Новое|О чём|-"},
      {"blank description stores null", {.description = Text("   ")}, "Описание шаблона", "Новое|-|-"},
      {"description set again", {.description = Text("Снова")}, "Описание шаблона", "Новое|Снова|-"},
      {"description cleared", {.description = Text()}, "Описание шаблона", "Новое|-|-"},
      {"2000 Cyrillic letters pass", {.description = Text(repeat("я", 2000))}, "Описание шаблона", nullptr},
      {"empty patch", {}, "Цвет шаблона", nullptr},
  };
  for (const auto& c : cases) {
    // Counts are taken before each call, so every patch, the empty one included, must add exactly
    // one undo step and one notice.
    const std::size_t before = steps();
    const std::size_t notices_before = notices.size();
    ASSERT_TRUE(update_template(*core, "t1", c.patch)) << c.name;
    EXPECT_EQ(last_label(), c.label) << c.name;
    EXPECT_EQ(steps(), before + 1) << c.name;
    ASSERT_EQ(notices.size(), notices_before + 1) << c.name;
    EXPECT_EQ(notices.back(), std::vector<ChangeKind>{ChangeKind::Templates}) << c.name;
    // A null `row` skips the check of the columns: the 2000-letter text would be unwieldy and the
    // empty patch has nothing new to show.
    if (c.row) {
      EXPECT_EQ(text("SELECT name || '|' || coalesce(description, '-') || '|' || coalesce(color, '-') FROM templates"),
                c.row)
          << c.name;
    }
  }
  // A patch that sets nothing writes nothing.
  exec("UPDATE templates SET updated_at = 3");
  // The empty patch still records a step, as the table above shows, but the row keeps its stamp of
  // 3.
  ASSERT_TRUE(update_template(*core, "t1", {}));
  EXPECT_EQ(number("SELECT updated_at FROM templates"), 3);
}

TEST_F(Templates, RefusedTemplateCommandsChangeNothing) {
  template_row("t1");
  template_row("gone", "k");
  remove("templates", "gone");
  using Text = std::optional<std::string>;
  // One letter over the limit of 200 code points.
  const std::string long_name = repeat("я", 201);
  expect_refused([&] { return create_template(*core, " \t ", Position::last()); }, "название не может быть пустым");
  expect_refused([&] { return create_template(*core, long_name, Position::last()); }, "название длиннее 200 символов");
  // A deleted template cannot serve as a neighbour, although its row is still in the table.
  expect_refused([&] { return create_template(*core, "Имя", Position::after("gone")); }, "соседа gone нет в списке");
  // Colours must match exactly: case is not folded, spaces are not trimmed, and an empty text is
  // not read as clearing the colour.
  for (const char* colour : {"Rose", " rose", ""}) {
    expect_refused([&] { return update_template(*core, "t1", {.color = Text(colour)}); },
                   fmt::format("нет такого цвета: {}", colour), colour);
  }
  // The description is measured before trimming: one letter and 2000 spaces make 2001 code points
  // and are refused, though trimming would leave a single letter.
  expect_refused([&] { return update_template(*core, "t1", {.description = Text("я" + repeat(" ", 2000))}); },
                 "описание шаблона слишком длинное");
  // With two bad fields the name is reported first.
  expect_refused([&] { return update_template(*core, "t1", {.name = "", .color = Text("Rose")}); },
                 "название не может быть пустым");
  // The patch's values are checked before the row is looked up, so a bad colour is reported even
  // for a missing template. The next call has a valid patch and gets as far as the missing row.
  expect_refused([&] { return update_template(*core, "gone", {.color = Text("Rose")}); }, "нет такого цвета: Rose");
  expect_refused([&] { return update_template(*core, "gone", {.name = "Имя"}); }, "шаблона gone нет");
  // A template is not among its own siblings, so it cannot be placed before itself.
  expect_refused([&] { return move_template(*core, "t1", Position::before("t1")); }, "соседа t1 нет в списке");
  expect_refused([&] { return move_template(*core, "gone", Position::last()); }, "шаблона gone нет");
  expect_refused([&] { return delete_template(*core, "gone"); }, "шаблона gone нет");
  // Bulk deletion is all or nothing: one unknown id refuses the whole call and t1 stays as it was.
  expect_refused([&] { return delete_templates(*core, {"t1", "nowhere"}); }, "шаблона nowhere нет");
  expect_refused([&] { return duplicate_template(*core, "gone"); }, "шаблона gone нет");
  run("r1", "t1");
  expect_refused([&] { return delete_template(*core, "r1"); }, "шаблона r1 нет", "a run's id");
  EXPECT_EQ(live("templates", "t1"), "live");

  // The only template moves to first or last over an empty sibling set.
  ASSERT_TRUE(move_template(*core, "t1", Position::first()));
  EXPECT_EQ(text("SELECT sort_key FROM templates WHERE id = 't1'"), "V");
}

TEST_F(Templates, DuplicateCopiesLiveContentUnderNewIds) {
  template_row("t1", "A");
  exec("UPDATE templates SET description = 'Описание', color = 'honey' WHERE id = 't1'");
  // Key "z" gives the copy something to sort after: it has to land at the end of the list, not
  // next to its source.
  template_row("last", "z");
  section("s1", "t1", "V");
  section("s2", "t1", "k");
  section("s-gone", "t1", "s");
  remove("template_sections", "s-gone");
  item("a", "t1", "s2", "V");
  item("b", "t1", "s1", "V");
  item("c", "t1", "", "F");
  item("d", "t1", "s1", "k");
  item("e", "t1", "", "V");
  remove("template_items", "e");
  run("r1", "t1");

  auto copy = duplicate_template(*core, "t1");
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(last_label(), "Дубликат шаблона");
  EXPECT_EQ(notices.back(), std::vector<ChangeKind>{ChangeKind::Templates});
  EXPECT_EQ(copy->name, "Шаблон t1 (копия)");
  EXPECT_EQ(copy->description, "Описание");
  EXPECT_EQ(copy->color, "honey");
  EXPECT_GT(copy->sort_key, "z");

  // Both views are in display order and the copy keeps the sort keys, so the entries at the same
  // index can be compared as source and copy.
  auto source = template_view(*core, "t1");
  auto view = template_view(*core, copy->id);
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->template_, *copy);
  EXPECT_TRUE(view->runs.empty());
  EXPECT_EQ(source->updated_at, 1);
  ASSERT_EQ(view->sections.size(), 2u);
  ASSERT_EQ(view->items.size(), 4u);
  // Maps section ids of both templates to their titles. Ids differ between source and copy, so the
  // titles are what shows that a copied item landed in the matching section.
  std::map<std::string, std::string> title_of;
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NE(view->sections[i].id, source->sections[i].id);
    EXPECT_EQ(view->sections[i].title, source->sections[i].title);
    EXPECT_EQ(view->sections[i].sort_key, source->sections[i].sort_key);
    title_of[view->sections[i].id] = view->sections[i].title;
    title_of[source->sections[i].id] = source->sections[i].title;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const TemplateItem& copied = view->items[i];
    const TemplateItem& original = source->items[i];
    EXPECT_NE(copied.id, original.id);
    EXPECT_EQ(copied.text, original.text);
    EXPECT_EQ(copied.sort_key, original.sort_key);
    // Fatal on purpose: the lines below dereference both section ids when the original has one.
    ASSERT_EQ(copied.section_id.has_value(), original.section_id.has_value()) << original.id;
    if (original.section_id) {
      EXPECT_NE(copied.section_id, original.section_id);
      EXPECT_EQ(title_of[*copied.section_id], title_of[*original.section_id]) << original.id;
    }
  }
  // These counts do not filter on `deleted_at`, so they also prove that the deleted section and
  // item were not copied as deleted rows.
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM template_sections WHERE template_id = '{}'", copy->id)), 2);
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM template_items WHERE template_id = '{}'", copy->id)), 4);

  // The suffix is added again rather than recognised, so a copy of a copy carries it twice.
  auto again = duplicate_template(*core, copy->id);
  EXPECT_EQ(again->name, "Шаблон t1 (копия) (копия)");

  // One undo for each of the two duplicates.
  undo();
  undo();
  // The raw counts are back to the original rows, two templates and five items with the deleted
  // "e" among them. The copies are gone from the tables, not merely marked deleted.
  EXPECT_EQ(number("SELECT count(*) FROM templates"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM template_items"), 5);
}

TEST_F(Templates, DuplicateCopiesAnItemOfAForeignSectionOutsideSections) {
  template_row("t1");
  template_row("t2", "k");
  section("mine", "t1");
  section("theirs", "t2");
  section("old", "t1", "k");
  remove("template_sections", "old");
  item("in", "t1", "mine", "V");
  // An item of t1 that names a section of t2, and below it one that names a deleted section of t1.
  // Neither section has a counterpart in the copy, so keeping the old id would tie the copy to a
  // section that is not its own.
  item("foreign", "t1", "theirs", "V");
  item("orphan", "t1", "old", "k");

  auto copy = duplicate_template(*core, "t1");
  ASSERT_TRUE(copy) << copy.error().message();
  auto view = template_view(*core, copy->id);
  ASSERT_EQ(view->items.size(), 3u);
  EXPECT_EQ(view->items[0].text, "in");
  EXPECT_EQ(view->items[0].section_id, view->sections.at(0).id);
  // The new id cannot be known in advance, so the expected record borrows the actual one and the
  // comparison covers the section, text and key.
  EXPECT_EQ(view->items[1], (TemplateItem{view->items[1].id, std::nullopt, "foreign", "V"}));
  EXPECT_EQ(view->items[2], (TemplateItem{view->items[2].id, std::nullopt, "orphan", "k"}));
}

TEST_F(Templates, EveryCommandRecordsOneStepWithItsLabelAndKinds) {
  const auto templates = std::vector<ChangeKind>{ChangeKind::Templates};
  const auto runs = std::vector<ChangeKind>{ChangeKind::Runs};
  const auto both = std::vector<ChangeKind>{ChangeKind::Templates, ChangeKind::Runs};
  // Filled in by the cases that create something and read by later ones through reference
  // captures, so the order of the table matters: a case can only use ids that an earlier case has
  // set.
  std::string t, section_id, item_id, run_id, extra_id, copy_id;
  struct Case {
    const char* command;
    std::function<bool()> call;
    const char* label;
    std::vector<ChangeKind> kinds;
  };
  // Generic because the commands return different result types. It reports the error text and
  // reduces the result to a bool for the table.
  auto ok = [](const auto& result) {
    EXPECT_TRUE(result) << result.error().message();
    return bool(result);
  };
  const Case cases[] = {
      {"template_create", [&] { auto r = create_template(*core, "Сборы", Position::last()); t = r ? r->id : ""; return ok(r); },
       "Новый шаблон", templates},
      {"template_update", [&] { return ok(update_template(*core, t, {.name = "Поход"})); }, "Переименование шаблона",
       templates},
      {"template_move", [&] { return ok(move_template(*core, t, Position::first())); }, "Перенос шаблона", templates},
      {"section_create",
       [&] { auto r = create_section(*core, t, "Одежда"); section_id = r ? r->id : ""; return ok(r); }, "Новая секция",
       templates},
      {"section_rename", [&] { return ok(rename_section(*core, section_id, "Вещи")); }, "Переименование секции",
       templates},
      {"item_create",
       [&] {
         auto r = create_item(*core, t, section_id, "Куртка", Position::last());
         item_id = r ? r->id : "";
         return ok(r);
       },
       "Новый пункт", templates},
      {"item_rename", [&] { return ok(rename_item(*core, item_id, "Тёплая куртка")); }, "Правка пункта", templates},
      {"item_move", [&] { return ok(move_item(*core, item_id, std::nullopt, Position::last())); }, "Перенос пункта",
       templates},
      {"run_start",
       [&] { auto r = start_run(*core, t, "2024-06-01", std::nullopt); run_id = r ? r->id : ""; return ok(r); },
       "Новый прогон", runs},
      {"run_rename", [&] { return ok(rename_run(*core, run_id, std::string("Июнь"))); }, "Переименование прогона",
       runs},
      {"run_item_add",
       [&] { auto r = add_run_item(*core, run_id, std::nullopt, "Фонарик"); extra_id = r ? r->id : ""; return ok(r); },
       "Разовый пункт", runs},
      {"run_item_check", [&] { return ok(check_run_item(*core, extra_id, true)); }, "Отметка пункта", runs},
      {"run_check_all true", [&] { return ok(check_all_run_items(*core, run_id, true)); }, "Отметить всё", runs},
      {"run_check_all false", [&] { return ok(check_all_run_items(*core, run_id, false)); }, "Сбросить прогон", runs},
      {"run_item_to_template", [&] { return ok(run_item_to_template(*core, extra_id)); }, "Пункт в шаблон", both},
      {"run_to_template",
       [&] { auto r = run_to_template(*core, run_id, "Из прогона"); copy_id = r ? r->id : ""; return ok(r); },
       "Прогон в шаблон", templates},
      {"template_duplicate", [&] { return ok(duplicate_template(*core, t)); }, "Дубликат шаблона", templates},
      {"run_finish true", [&] { return ok(finish_run(*core, run_id, true)); }, "Завершение прогона", runs},
      {"run_finish false", [&] { return ok(finish_run(*core, run_id, false)); }, "Открыть прогон снова", runs},
      {"run_item_delete", [&] { return ok(delete_run_item(*core, extra_id)); }, "Удаление пункта прогона", runs},
      {"run_delete", [&] { return ok(delete_run(*core, run_id)); }, "Удаление прогона", runs},
      {"item_delete", [&] { return ok(delete_item(*core, item_id)); }, "Удаление пункта", templates},
      {"section_delete", [&] { return ok(delete_section(*core, section_id)); }, "Удаление секции", templates},
      {"template_delete", [&] { return ok(delete_template(*core, t)); }, "Удаление шаблона", templates},
      {"templates_delete", [&] { return ok(delete_templates(*core, {copy_id, copy_id})); }, "Удаление шаблона",
       templates},
  };
  // The loop stops at the first command that fails, since the cases after it may depend on the id
  // it should have set.
  for (const auto& c : cases) {
    const std::size_t before = steps();
    const std::size_t notices_before = notices.size();
    ASSERT_TRUE(c.call()) << c.command;
    EXPECT_EQ(steps(), before + 1) << c.command;
    // "templates_delete" passes the same id twice and still gets the singular label, so repeated
    // ids count as one template.
    EXPECT_EQ(last_label(), c.label) << c.command;
    ASSERT_EQ(notices.size(), notices_before + 1) << c.command;
    // Most commands announce one kind; "run_item_to_template" announces both templates and runs,
    // in that order.
    EXPECT_EQ(notices.back(), c.kinds) << c.command;
  }
}

TEST_F(Templates, BulkDeleteLabelsAndEmptyList) {
  template_row("a");
  template_row("b", "k");
  template_row("c", "s");
  // An empty list succeeds without a step or a notice, unlike an empty patch, which records both.
  ASSERT_TRUE(delete_templates(*core, {}));
  EXPECT_EQ(steps(), 0u);
  EXPECT_TRUE(notices.empty());
  // Two different ids give the plural label; c is the one template left.
  ASSERT_TRUE(delete_templates(*core, {"a", "b"}));
  EXPECT_EQ(last_label(), "Удаление шаблонов");
  EXPECT_EQ(list_templates(*core)->size(), 1u);
}

// Two devices hold the same rows, so equal sort keys must order the same everywhere: by
// id. The row inserted first has the larger id, so a read falling back on the table or
// index order shows each pair the other way round.
TEST_F(Templates, EqualSortKeysAreOrderedById) {
  template_row("tpl-2");
  template_row("tpl-1");
  section("s-2", "tpl-1");
  section("s-1", "tpl-1");
  item("i-2", "tpl-1", "", "V");
  item("i-1", "tpl-1", "", "V");
  item("si-2", "tpl-1", "s-1", "V");
  item("si-1", "tpl-1", "s-1", "V");
  run("run", "tpl-1");
  run_item("r-2", "run", "V");
  run_item("r-1", "run", "V");
  using Ids = std::vector<std::string>;
  // `id` is a function that picks the id out of an entry, since sibling lists hold pairs of id and
  // key while the other reads return records.
  auto ids_of = [](const auto& list, auto id) {
    Ids out;
    for (const auto& row : list) out.push_back(id(row));
    return out;
  };
  auto first = [](const auto& pair) { return pair.first; };
  auto id = [](const auto& row) { return row.id; };
  // The row-level reads run under the lock the Core-level ones take themselves.
  auto under_lock = [&](auto read) {
    auto locked = core->lock();
    return read(locked.conn());
  };
  struct Case {
    const char* name;
    std::function<Ids()> read;
    Ids expected;
  } cases[] = {
      {"templates",
       [&] { return ids_of(list_templates(*core).value(), [](const TemplateSummary& t) { return t.template_.id; }); },
       {"tpl-1", "tpl-2"}},
      {"sections of the view", [&] { return ids_of(template_view(*core, "tpl-1").value().sections, id); },
       {"s-1", "s-2"}},
      {"items of the view", [&] { return ids_of(template_view(*core, "tpl-1").value().items, id); },
       {"si-1", "si-2", "i-1", "i-2"}},
      {"template siblings",
       [&] {
         return under_lock(
             [&](sql::Connection& conn) { return ids_of(template_sibling_keys(conn, std::nullopt).value(), first); });
       },
       {"tpl-1", "tpl-2"}},
      {"section siblings",
       [&] {
         return under_lock(
             [&](sql::Connection& conn) { return ids_of(section_sibling_keys(conn, "tpl-1").value(), first); });
       },
       {"s-1", "s-2"}},
      {"item siblings outside sections",
       [&] {
         return under_lock([&](sql::Connection& conn) {
           return ids_of(item_sibling_keys(conn, "tpl-1", std::nullopt, std::nullopt).value(), first);
         });
       },
       {"i-1", "i-2"}},
      {"item siblings in a section",
       [&] {
         return under_lock([&](sql::Connection& conn) {
           return ids_of(item_sibling_keys(conn, "tpl-1", std::string("s-1"), std::nullopt).value(), first);
         });
       },
       {"si-1", "si-2"}},
      {"items of a run",
       [&] {
         return under_lock([&](sql::Connection& conn) { return ids_of(items_of_run(conn, "run").value(), id); });
       },
       {"r-1", "r-2"}},
  };
  // The view's items also show that the tie on "V" is settled within each group: the pair in the
  // section comes first, although by id alone "i-1" would precede "si-1".
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.name;
}

}  // namespace
}  // namespace vindrel_core::templates
