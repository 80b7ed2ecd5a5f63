// Sections and items of a template: where new and moved items go, what a section's
// deletion does to its items, and the refusals that must leave everything as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "templates/templates.hpp"
#include "templates/templates_testing.hpp"

namespace vindrel_core::templates {
namespace {

using sort_key::Position;
using testing::repeat;

class Items : public ::testing::Test, protected testing::TemplateFixture {
 protected:
  // Packs section, key and text into one string, so one comparison covers all three; "-" stands
  // for a null section. An item placed by the fixture carries its id as its text, hence "- V a"
  // for item a outside sections.
  std::string item_row(std::string_view id) {
    return text(fmt::format("SELECT coalesce(section_id, '-') || ' ' || sort_key || ' ' || text FROM template_items "
                            "WHERE id = '{}'",
                            id));
  }
};

TEST_F(Items, SectionsGoLastAndKeepTheirTitlesTrimmed) {
  template_row("t1");
  auto first = create_section(*core, "t1", "  Одежда \n");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->title, "Одежда");
  // The first key of an empty list is "V"; appending after it gives "k", which leaves room on both
  // sides for later inserts.
  EXPECT_EQ(first->sort_key, "V");
  auto second = create_section(*core, "t1", "Одежда");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sort_key, "k");  // a second section of the same title
  // The limit of 200 counts characters, not bytes: "я" takes two bytes in UTF-8, so this title is
  // 400 bytes long and still accepted.
  auto long_title = create_section(*core, "t1", repeat("я", 200));
  ASSERT_TRUE(long_title) << long_title.error().message();

  // Winds the timestamp back to 1, so the rename's new time shows even if it falls in the same
  // millisecond as the creation. The title stays the same, yet the rename still counts as a step
  // and stamps the row.
  exec("UPDATE template_sections SET updated_at = 1");
  ASSERT_TRUE(rename_section(*core, first->id, "Одежда"));
  EXPECT_EQ(last_label(), "Переименование секции");
  EXPECT_GT(number(fmt::format("SELECT updated_at FROM template_sections WHERE id = '{}'", first->id)), 1);
}

TEST_F(Items, DeletingASectionMovesItsLiveItemsOutAndUndoPutsThemBack) {
  template_row("t1");
  section("s1", "t1");
  section("empty", "t1", "k");
  item("a", "t1", "s1", "V");
  item("b", "t1", "s1", "k");
  item("c", "t1", "s1", "s");
  // Deleted before its section is, so the section's deletion must pass it by: it keeps section s1
  // and stays out of the snapshots.
  item("old", "t1", "s1", "w");
  remove("template_items", "old");
  item("out", "t1", "", "V");

  ASSERT_TRUE(delete_section(*core, "s1"));
  EXPECT_EQ(last_label(), "Удаление секции");
  {
    // The lock guards the direct read of the undo list and is released at the end of this scope,
    // before the next command runs.
    auto history = core->lock_history();
    const auto& step = core->history_unlocked().undo.back();
    // Four snapshots are the section plus its live items a, b and c. Neither the earlier deleted
    // item nor the one outside sections belongs to the step.
    ASSERT_EQ(step.before.size(), 4u);
    EXPECT_EQ(step.after.size(), 4u);
    EXPECT_EQ(step.before[0].table, "template_sections");
  }
  // Items leave with the keys they had and are not appended anew. Item a arrives outside with "V"
  // although "out" already has that key.
  EXPECT_EQ(item_row("a"), "- V a");
  EXPECT_EQ(item_row("c"), "- s c");
  EXPECT_EQ(item_row("old"), "s1 w old");
  EXPECT_EQ(live("template_sections", "s1"), "removed");

  ASSERT_TRUE(delete_section(*core, "empty"));
  {
    auto history = core->lock_history();
    // With no items to move, the step holds the section's own row alone.
    EXPECT_EQ(core->history_unlocked().undo.back().before.size(), 1u);
  }
  // Undo runs backwards: the first call restores the empty section, the second brings back s1
  // together with the section links of a, b and c.
  undo();
  undo();
  auto view = template_view(*core, "t1");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->sections.size(), 2u);
  std::vector<std::string> order;
  // The view lists items of sections before those outside, so "out" comes last even though its key
  // "V" is lower than those of b and c. The deleted item does not appear.
  for (const auto& i : view->items) order.push_back(i.id + ":" + i.section_id.value_or("-"));
  EXPECT_EQ(order, (std::vector<std::string>{"a:s1", "b:s1", "c:s1", "out:-"}));
}

TEST_F(Items, ItemsAreKeyedAmongTheirOwnSection) {
  template_row("t1");
  section("s1", "t1");
  item("x", "t1", "s1", "V");
  item("y", "t1", "s1", "k");

  struct Case {
    const char* name;
    std::optional<std::string> section;
    Position position;
    const char* key;
  };
  // The cases run in order on the same data, and their items stay for the checks below. The first
  // finds no siblings outside sections and gets "V"; the second goes before "V" and gets "F"; the
  // third falls between "V" and "k" and gets "c".
  const Case cases[] = {
      {"outside, all others in a section", std::nullopt, Position::last(), "V"},
      {"first in a section of two", "s1", Position::first(), "F"},
      {"between the two", "s1", Position::after("x"), "c"},
  };
  for (const auto& c : cases) {
    auto created = create_item(*core, "t1", c.section, " Пункт ", c.position);
    ASSERT_TRUE(created) << c.name << ": " << created.error().message();
    EXPECT_EQ(created->section_id, c.section) << c.name;
    EXPECT_EQ(created->text, "Пункт") << c.name;
    EXPECT_EQ(created->sort_key, c.key) << c.name;
    EXPECT_EQ(last_label(), "Новый пункт") << c.name;
  }

  ASSERT_TRUE(move_item(*core, "x", std::nullopt, Position::last()));
  EXPECT_EQ(item_row("x"), "- k x");  // after the one item outside sections
  EXPECT_EQ(text("SELECT template_id FROM template_items WHERE id = 'x'"), "t1");
  // By now the section holds "F", "c" and "k", so the front position needs a key below "F", which
  // is "7".
  ASSERT_TRUE(move_item(*core, "x", std::string("s1"), Position::first()));
  EXPECT_EQ(item_row("x"), "s1 7 x");  // before the item created first in the section
  ASSERT_TRUE(rename_item(*core, "x", "x"));
  EXPECT_EQ(last_label(), "Правка пункта");
  ASSERT_TRUE(delete_item(*core, "y"));
  // Three undos take back the deletion of y, the rename and the second move, in that order. That
  // leaves x where the first move put it, outside with "k".
  undo();
  undo();
  undo();
  EXPECT_EQ(item_row("x"), "- k x");
  EXPECT_EQ(live("template_items", "y"), "live");
}

// Besides the refusals themselves, these cases pin which error wins when several apply: text or
// title first, then the template or the moved item, then the section, and the neighbour last.
TEST_F(Items, SectionIdsMustBeLiveSectionsOfTheItemsTemplate) {
  template_row("t1");
  template_row("t2", "k");
  template_row("gone", "s");
  remove("templates", "gone");
  section("mine", "t1");
  section("theirs", "t2");
  section("old", "t1", "k");
  remove("template_sections", "old");
  item("i1", "t1", "", "V");
  item("n2", "t2", "theirs", "V");
  item("dead", "t1", "", "k");
  remove("template_items", "dead");
  const std::optional<std::string> none;
  auto sec = [](const char* id) { return std::optional<std::string>(id); };

  expect_refused([&] { return create_item(*core, "t1", sec("theirs"), "Пункт", Position::last()); },
                 "секции theirs нет", "create in another template's section");
  expect_refused([&] { return create_item(*core, "t1", sec("old"), "Пункт", Position::last()); }, "секции old нет",
                 "create in a deleted section");
  expect_refused([&] { return create_item(*core, "t1", sec("nowhere"), "Пункт", Position::last()); },
                 "секции nowhere нет", "create in a section that never was");
  expect_refused([&] { return create_item(*core, "t1", sec("i1"), "Пункт", Position::last()); }, "секции i1 нет",
                 "an item's id as a section");
  // The neighbour n2 does live in this section, so the section's foreign template is the sole
  // reason to refuse.
  expect_refused([&] { return create_item(*core, "t1", sec("theirs"), "Пункт", Position::before("n2")); },
                 "секции theirs нет", "section before the neighbour");
  expect_refused([&] { return create_item(*core, "gone", sec("theirs"), "Пункт", Position::last()); },
                 "шаблона gone нет", "template before section");
  expect_refused([&] { return create_item(*core, "gone", none, "   ", Position::last()); }, "пустой пункт",
                 "text before template");
  expect_refused([&] { return create_item(*core, "t1", none, repeat("я", 501), Position::last()); },
                 "пункт длиннее 500 символов");
  expect_refused([&] { return create_item(*core, "t1", none, "Пункт", Position::before("n2")); },
                 "соседа n2 нет в списке", "neighbour in another template");
  // The template matches here, but n2 sits in a section while the new item goes outside, and a
  // neighbour is looked up among the siblings of the target group alone.
  expect_refused([&] { return create_item(*core, "t2", none, "Пункт", Position::before("n2")); },
                 "соседа n2 нет в списке", "neighbour in a section, item outside");

  expect_refused([&] { return move_item(*core, "i1", sec("theirs"), Position::last()); }, "секции theirs нет",
                 "move into another template's section");
  expect_refused([&] { return move_item(*core, "i1", sec("old"), Position::last()); }, "секции old нет",
                 "move into a deleted section");
  expect_refused([&] { return move_item(*core, "dead", sec("theirs"), Position::last()); }, "пункта dead нет",
                 "item before section");
  expect_refused([&] { return move_item(*core, "mine", none, Position::last()); }, "пункта mine нет",
                 "a section's id as an item");
  // The moved item is left out of the sibling list before the position is resolved, so it cannot
  // serve as its own neighbour.
  expect_refused([&] { return move_item(*core, "i1", none, Position::after("i1")); }, "соседа i1 нет в списке",
                 "after itself");
  expect_refused([&] { return rename_item(*core, "dead", "Текст"); }, "пункта dead нет");
  expect_refused([&] { return rename_item(*core, "i1", "\n\t"); }, "пустой пункт");
  expect_refused([&] { return delete_item(*core, "dead"); }, "пункта dead нет");

  expect_refused([&] { return create_section(*core, "gone", "   "); }, "название не может быть пустым");
  expect_refused([&] { return create_section(*core, "gone", "Секция"); }, "шаблона gone нет");
  expect_refused([&] { return create_section(*core, "t1", repeat("я", 201)); }, "название длиннее 200 символов");
  expect_refused([&] { return rename_section(*core, "old", "Секция"); }, "секции old нет");
  expect_refused([&] { return rename_section(*core, "i1", "Секция"); }, "секции i1 нет", "an item's id");
  expect_refused([&] { return delete_section(*core, "old"); }, "секции old нет");

  // The live section of the item's own template is accepted.
  ASSERT_TRUE(move_item(*core, "i1", sec("mine"), Position::last()));
  EXPECT_EQ(item_row("i1"), "mine V i1");
}

TEST_F(Items, DeletingASectionTwiceFailsTheSecondTime) {
  template_row("t1");
  section("s1", "t1");
  item("a", "t1", "s1", "V");
  ASSERT_TRUE(delete_section(*core, "s1"));
  expect_refused([&] { return delete_section(*core, "s1"); }, "секции s1 нет");
  // The item outlived its section and sits outside now, so its first deletion succeeds and the
  // second finds nothing live.
  ASSERT_TRUE(delete_item(*core, "a"));
  expect_refused([&] { return delete_item(*core, "a"); }, "пункта a нет");
}

}  // namespace
}  // namespace vindrel_core::templates
