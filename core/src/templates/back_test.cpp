// From runs back to templates: a one-off item joining the section of its title, and a
// whole run grouped into a new template by its section titles.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "templates/templates.hpp"
#include "templates/templates_testing.hpp"

namespace vindrel_core::templates {
namespace {

using events::ChangeKind;
using testing::repeat;

// The helpers flatten a template into strings, so one comparison checks grouping, order and sort
// keys together.
class Back : public ::testing::Test, protected testing::TemplateFixture {
 protected:
  // "section title|text|key" of each item of the template in display order.
  std::vector<std::string> content(std::string_view template_id) {
    auto view = template_view(*core, template_id);
    EXPECT_TRUE(view) << view.error().message();
    // EXPECT_TRUE does not stop the test, so the helper must leave before it dereferences a failed
    // result.
    if (!view) return {};
    std::vector<std::string> out;
    for (const auto& item : view->items) {
      // The dash stays for an item whose section id matches no section in the view, which includes
      // items without a section.
      std::string title = "-";
      for (const auto& s : view->sections) {
        if (item.section_id == s.id) title = s.title;
      }
      out.push_back(fmt::format("{}|{}|{}", title, item.text, item.sort_key));
    }
    return out;
  }
  std::vector<std::string> section_titles(std::string_view template_id) {
    std::vector<std::string> out;
    // Held by name: a range-for over a member of the temporary result would read the
    // sections after the result is destroyed (GCC 12 does not extend its lifetime).
    auto view = template_view(*core, template_id);
    for (const auto& s : view->sections) out.push_back(s.title + "|" + s.sort_key);
    return out;
  }
};

// The run mixes a repeated title, no title, titles that differ only in case, and a deleted item.
TEST_F(Back, RunToTemplateGroupsByTitleInOrderOfFirstAppearance) {
  template_row("t1");
  run("r1", "t1");
  run_item("one", "r1", "1", "A", true);
  run_item("two", "r1", "2");
  run_item("three", "r1", "3", "B", false, true);
  run_item("four", "r1", "4", "A");
  run_item("five", "r1", "5", "a");
  // C appears only on this deleted item, so the expected sections below have no C.
  run_item("dead", "r1", "6", "C");
  remove("run_items", "dead");
  // A finished run can still become a template.
  exec("UPDATE template_runs SET finished_at = 3");

  auto made = run_to_template(*core, "r1", "  Из прогона ");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->name, "Из прогона");
  EXPECT_EQ(made->description, std::nullopt);
  EXPECT_EQ(made->color, std::nullopt);
  EXPECT_GT(made->sort_key, "V");
  EXPECT_EQ(last_label(), "Прогон в шаблон");
  // Only templates are announced, because the run itself is not written to.
  EXPECT_EQ(notices.back(), std::vector<ChangeKind>{ChangeKind::Templates});
  EXPECT_EQ(section_titles(made->id), (std::vector<std::string>{"A|V", "B|k", "a|s"}));
  // Items get fresh keys within their group instead of the run's 1 to 5. Item two was second in
  // the run but is listed last, since items outside sections follow the sections here.
  EXPECT_EQ(content(made->id),
            (std::vector<std::string>{"A|one|V", "A|four|k", "B|three|V", "a|five|V", "-|two|V"}));
  EXPECT_EQ(live("run_items", "one"), "live");

  // Template t1 has no items, so a run started from it is empty; it still makes a valid template
  // with a name and no content.
  auto empty_run = start_run(*core, "t1", "2024-05-02", std::nullopt);
  auto empty = run_to_template(*core, empty_run->id, "Пусто");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_GT(empty->sort_key, made->sort_key);
  EXPECT_TRUE(content(empty->id).empty());

  // Takes back only the latest step, the one that made the empty template.
  undo();
  expect_refused([&] { return template_view(*core, empty->id); }, fmt::format("шаблона {} нет", empty->id));
}

TEST_F(Back, RunToTemplateRefusals) {
  template_row("t1");
  run("gone", "t1");
  remove("template_runs", "gone");
  // The run is deleted as well, so getting the name's error here and on the next line shows that
  // the name is checked first.
  expect_refused([&] { return run_to_template(*core, "gone", " \n "); }, "название не может быть пустым");
  expect_refused([&] { return run_to_template(*core, "gone", repeat("я", 201)); }, "название длиннее 200 символов");
  expect_refused([&] { return run_to_template(*core, "gone", "Имя"); }, "прогона gone нет");
  expect_refused([&] { return run_to_template(*core, "t1", "Имя"); }, "прогона t1 нет", "a template's id");
}

TEST_F(Back, AOneOffItemGoesToTheSectionOfItsTitle) {
  template_row("t1");
  section("s1", "t1");
  exec("UPDATE template_sections SET title = 'Кухня' WHERE id = 's1'");
  item("pan", "t1", "s1", "V");
  item("loose", "t1", "", "V");
  run("r1", "t1");
  run_item("copied", "r1", "V", "Кухня");

  struct Case {
    const char* name;
    std::optional<std::string> title;  // as sent to run_item_add
    const char* lands;                 // section title|key in the template
  };
  // The cases share one template, so each expected key depends on the cases before it and
  // reordering them changes the keys. V is already held by pan in the section and by loose
  // outside, which is why the first key given in either group is k.
  const Case cases[] = {
      {"title of a section", "Кухня", "Кухня|k"},
      {"a padded title names no section: outside sections", " Кухня\t", "-|k"},
      {"other case", "кухня", "-|s"},
      {"no title", std::nullopt, "-|w"},
  };
  for (const auto& c : cases) {
    // The case name doubles as the item text, which is how the item is found in the template
    // afterwards.
    auto added = add_run_item(*core, "r1", c.title, c.name);
    ASSERT_TRUE(added) << c.name << ": " << added.error().message();
    // Counted after the item is added, so that only notices from the step under test are measured.
    const std::size_t notices_before = notices.size();
    ASSERT_TRUE(run_item_to_template(*core, added->id)) << c.name;
    EXPECT_EQ(last_label(), "Пункт в шаблон") << c.name;
    ASSERT_EQ(notices.size(), notices_before + 1) << c.name;
    // Runs is announced too, because the run item's flag changes along with the template.
    EXPECT_EQ(notices.back(), (std::vector<ChangeKind>{ChangeKind::Templates, ChangeKind::Runs})) << c.name;
    std::string found = "missing";
    for (const auto& line : content("t1")) {
      if (line.find(std::string("|") + c.name + "|") != std::string::npos) {
        // Drops the text in the middle: "Кухня|title of a section|k" becomes "Кухня|k".
        found = line.substr(0, line.find('|')) + line.substr(line.rfind('|'));
      }
    }
    EXPECT_EQ(found, c.lands) << c.name;
    EXPECT_FALSE(
        std::ranges::find_if(run_view(*core, "r1")->items, [&](const RunItem& i) { return i.id == added->id; })
            ->is_extra)
        << c.name;
  }

  // Undo gives the flag back and removes the template item.
  const std::size_t items_before = content("t1").size();
  // Only the last case is undone, so exactly one run item is a one-off again while the earlier
  // ones stay converted.
  undo();
  EXPECT_EQ(content("t1").size(), items_before - 1);
  EXPECT_EQ(number("SELECT count(*) FROM run_items WHERE is_extra = 1"), 1);
}

// Each refused item breaks one condition: not a one-off, deleted, not a run item at all, or
// belonging to a deleted template.
TEST_F(Back, OnlyLiveOneOffItemsOfALiveTemplateGoBack) {
  template_row("t1");
  template_row("t2", "k");
  run("r1", "t1");
  run("r2", "t2");
  run_item("copied", "r1", "V");
  run_item("extra", "r1", "k", "", false, true);
  run_item("dead", "r1", "s", "", false, true);
  remove("run_items", "dead");
  run_item("orphan", "r2", "V", "", false, true);
  remove("templates", "t2");
  exec("UPDATE template_runs SET finished_at = 3 WHERE id = 'r1'");

  const char* not_extra = "это не разовый пункт прогона";
  expect_refused([&] { return run_item_to_template(*core, "copied"); }, not_extra, "copied item");
  expect_refused([&] { return run_item_to_template(*core, "dead"); }, not_extra, "deleted item");
  expect_refused([&] { return run_item_to_template(*core, "r1"); }, not_extra, "a run's id");
  // This item passes the one-off query and is stopped only by the template lookup, hence the
  // different message.
  expect_refused([&] { return run_item_to_template(*core, "orphan"); }, "шаблона t2 нет", "template deleted");
  ASSERT_TRUE(run_item_to_template(*core, "extra"));  // a finished run is fine
  // The successful call above cleared is_extra, so the item no longer qualifies.
  expect_refused([&] { return run_item_to_template(*core, "extra"); }, not_extra, "second time");
}

}  // namespace
}  // namespace vindrel_core::templates
