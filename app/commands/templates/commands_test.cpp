// The checklist commands through the headless tool's code path: arguments by camelCase
// key, the JSON of the records, and their place in the catalogue and the pages' client.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/answer_testing.hpp"
#include "frame/line_testing.hpp"
#include "schema/typescript.hpp"
#include "storage/storage_testing.hpp"

namespace quembly_lib::commands {
namespace {

using quembly_lib::testing::invalid;

// CoreFixture comes first among the bases, so it is built before CommandLines and destroyed after
// it; the core outlives the command helpers that use it.
class TemplateCommands : public ::testing::Test,
                         protected vindrel_core::testing::CoreFixture,
                         protected quembly_lib::testing::CommandLines {
 protected:
  // Lends the fixture's core to the command state, so run and ok work on the same database that
  // text queries directly.
  TemplateCommands() { state_.core.set(core.get()); }
  // Gives an empty string when the answer has no id; the next command that uses it then shows the
  // failure.
  std::string id_of(const json::Value& v) { return v.find("id") ? v.find("id")->as_string() : std::string(); }
  std::string make_template(std::string_view name) {
    // Doubled braces are how fmt writes a single one. The name goes in without JSON escaping, so
    // callers must not pass quotes or backslashes.
    return id_of(ok("template_create", fmt::format(R"({{"name":"{}","position":{{"kind":"last"}}}})", name)));
  }
};

TEST_F(TemplateCommands, PatchKeepsClearsOrSets) {
  const std::string id = make_template("  Сборы ");
  // The padded name is stored trimmed. The queries here have no WHERE because this test keeps a
  // single template.
  EXPECT_EQ(text("SELECT name FROM templates"), "Сборы");

  // Left out or null, the name stays; description and colour are erased by null.
  struct Case {
    const char* patch;
    const char* name;
    const char* description;
    const char* color;
    const char* label;
  };
  // The rows build on each other and must stay in this order: the third expects the colour rose
  // set by the second. They also pin which label wins when a patch has several fields, the name
  // before the description and the description before the colour. A null name does not count as a
  // rename, and the empty patch leaves both data and label as they were.
  const Case cases[] = {
      {R"({"description":" В дорогу ","color":"sky"})", "Сборы", "В дорогу", "sky", "Описание шаблона"},
      {R"({"name":null,"color":"rose"})", "Сборы", "В дорогу", "rose", "Цвет шаблона"},
      {R"({"name":"Поход","description":null})", "Поход", "<none>", "rose", "Переименование шаблона"},
      {R"({"color":null})", "Поход", "<none>", "<none>", "Цвет шаблона"},
      {R"({})", "Поход", "<none>", "<none>", "Цвет шаблона"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("template_update", fmt::format(R"({{"id":"{}","patch":{}}})", id, c.patch)), "ok\tnull") << c.patch;
    EXPECT_EQ(text("SELECT name FROM templates"), c.name) << c.patch;
    // coalesce turns NULL into a visible marker, so an erased description is told apart from an
    // empty one.
    EXPECT_EQ(text("SELECT coalesce(description, '<none>') FROM templates"), c.description) << c.patch;
    EXPECT_EQ(text("SELECT coalesce(color, '<none>') FROM templates"), c.color) << c.patch;
    EXPECT_EQ(last_label(), c.label) << c.patch;
  }
  // Colour names are case-sensitive: sky passed above, Sky is refused.
  EXPECT_EQ(run("template_update", fmt::format(R"({{"id":"{}","patch":{{"color":"Sky"}}}})", id)),
            invalid("нет такого цвета: Sky"));
  // Both sides are cut to 52 bytes, which ends inside the command name at template_upda. The
  // wording that follows, with the reason for the type error, is thus not pinned.
  EXPECT_EQ(run("template_update", fmt::format(R"({{"id":"{}","patch":{{"name":3}}}})", id)).substr(0, 52),
            std::string("err\t\"invalid args `patch` for command `template_update`").substr(0, 52));
}

// Follows one run from template to finish and back into a template. The steps depend on each
// other, and the counts further down rest on the two items created first.
TEST_F(TemplateCommands, RunTravelsWithEveryKey) {
  const std::string tpl = make_template("Сборы");
  const std::string section =
      id_of(ok("section_create", fmt::format(R"({{"templateId":"{}","title":"Одежда"}})", tpl)));
  const auto item = ok("item_create", fmt::format(R"({{"templateId":"{}","sectionId":"{}","text":"Куртка",)"
                                                  R"("position":{{"kind":"last"}}}})",
                                                  tpl, section));
  EXPECT_EQ(item.find("sectionId")->as_string(), section);
  // A left-out sectionId is read as null and puts the item outside sections.
  EXPECT_TRUE(ok("item_create", fmt::format(R"({{"templateId":"{}","text":"Паспорт","position":{{"kind":"last"}}}})", tpl))
                  .find("sectionId")
                  ->is_null());

  const std::string started =
      run("run_start", fmt::format(R"({{"templateId":"{}","runDate":"2026-12-15","name":" Поездка "}})", tpl));
  // The id is known only after the start, so it is read from the table and set into the expected
  // answer. This works while the table holds a single run.
  const std::string run_id = text("SELECT id FROM template_runs");
  EXPECT_EQ(started, fmt::format("ok\t{{\"id\":\"{}\",\"templateId\":\"{}\",\"name\":\"Поездка\","
                                 "\"runDate\":\"2026-12-15\",\"finishedAt\":null}}",
                                 run_id, tpl));
  // The date has the right shape but February has no day 30, so the check covers the calendar and
  // not just the pattern.
  EXPECT_EQ(run("run_start", fmt::format(R"({{"templateId":"{}","runDate":"2026-02-30"}})", tpl)),
            invalid("дата 2026-02-30 не в виде ГГГГ-ММ-ДД"));

  // Two items were copied into the run and both get checked, hence 2.
  EXPECT_EQ(run("run_check_all", fmt::format(R"({{"runId":"{}","checked":true}})", run_id)), "ok\t2");
  const auto extra = ok("run_item_add", fmt::format(R"({{"runId":"{}","sectionTitle":null,"text":"Зонт"}})", run_id));
  EXPECT_TRUE(extra.find("isExtra")->as_bool());
  EXPECT_FALSE(extra.find("checked")->as_bool());
  // Adds the extra item to the template too, which brings the template from two items to three.
  EXPECT_EQ(run("run_item_to_template", fmt::format(R"({{"id":"{}"}})", id_of(extra))), "ok\tnull");
  EXPECT_EQ(last_label(), "Пункт в шаблон");

  const auto view = ok("run", fmt::format(R"({{"id":"{}"}})", run_id));
  EXPECT_EQ(view.find("templateName")->as_string(), "Сборы");
  EXPECT_TRUE(view.find("templateAlive")->as_bool());
  // Umbrella came after the check of all items and is still open: 2 done of 3.
  EXPECT_EQ(view.find("done")->as_uint(), 2u);
  EXPECT_EQ(view.find("total")->as_uint(), 3u);
  const auto& first = view.find("items")->as_array().at(0);
  EXPECT_EQ(first.find("sectionTitle")->as_string(), "Одежда");
  EXPECT_EQ(first.find("text")->as_string(), "Куртка");

  // Has to come before the next check, which expects a finished run to refuse changes to its
  // ticks.
  EXPECT_EQ(run("run_finish", fmt::format(R"({{"id":"{}","finished":true}})", run_id)), "ok\tnull");
  EXPECT_EQ(run("run_item_check", fmt::format(R"({{"id":"{}","checked":false}})", id_of(first))),
            invalid("прогон завершён, галочки в нём не меняются"));
  // Copied by value, because the array returned by ok is a temporary that ends with this
  // statement.
  const auto summary = ok("templates").as_array().at(0);
  // The two original items plus the one taken over from the run.
  EXPECT_EQ(summary.find("items")->as_uint(), 3u);
  EXPECT_EQ(summary.find("lastRunDate")->as_string(), "2026-12-15");
  // The only run is finished, so none is running, while lastRunDate still reports its day.
  EXPECT_TRUE(summary.find("runningRunId")->is_null());
  EXPECT_EQ(ok("runs").as_array().at(0).find("run")->find("finishedAt")->is_null(), false);

  const auto copy = ok("run_to_template", fmt::format(R"({{"id":"{}","name":"Из поездки"}})", run_id));
  EXPECT_EQ(copy.find("name")->as_string(), "Из поездки");
  // The new template receives all three items of the run, the extra one included.
  EXPECT_EQ(ok("template", fmt::format(R"({{"id":"{}"}})", id_of(copy))).find("items")->as_array().size(), 3u);
}

TEST(TemplateCatalogue, EntriesFollowTheRoadmapsInOrder) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  // These 26 names must match the push_back order in add_template_commands; a command added there
  // belongs here at the same place.
  const std::vector<std::string_view> block = {
      "templates",      "template",        "template_create", "template_update",      "template_move",
      "template_delete", "template_duplicate", "section_create", "section_rename",    "section_delete",
      "item_create",    "item_rename",     "item_move",       "item_delete",          "run_start",
      "run",            "runs",            "run_rename",      "run_item_check",       "run_check_all",
      "run_item_add",   "run_item_delete", "run_item_to_template", "run_finish",     "run_delete",
      "run_to_template"};
  // The block starts right after task_set_bounds. If that name were not in the table, find would
  // give the end and first would be size + 1, which the assertion below turns into a failure.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "task_set_bounds") - names.begin()) + 1;
  // An ASSERT and not an EXPECT, since the loop would otherwise index past the end of names.
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;

  const std::string client = schema::render_typescript(lib::build_interface_schema());
  // The leading blanks and closing line feeds make the method entries match whole lines. They pin
  // how defaults come out: position and name get one, sectionId stays required. The last entry
  // covers only the start of TemplatePatch, where a field may be left out or null.
  for (std::string_view expected : {
           "  templates(): Promise<CommandResult<TemplateSummary[]>> {\n",
           "  itemCreate(templateId: string, sectionId: string | null, text: string, "
           "position: Position = { kind: \"last\" }): Promise<CommandResult<TemplateItem>> {\n",
           "  runStart(templateId: string, runDate: string, name: string | null = null): Promise<CommandResult<Run>> {\n",
           "  runCheckAll(runId: string, checked: boolean): Promise<CommandResult<number>> {\n",
           "  runToTemplate(id: string, name: string): Promise<CommandResult<Template>> {\n",
           "export type TemplatePatch = {\n  name?: string | null;\n  description?: string | null;\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
