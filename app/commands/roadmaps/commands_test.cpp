// The roadmap commands through the headless tool's code path: arguments by camelCase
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

// The tests send commands through run and ok, then read the stored rows with text and number, so
// that answers and database are checked side by side.
class RoadmapCommands : public ::testing::Test,
                        protected vindrel_core::testing::CoreFixture,
                        protected quembly_lib::testing::CommandLines {
 protected:
  // Hands the fixture's core to the command state, so commands act on the database that the SQL
  // helpers query. Base classes are constructed before this body runs, so both members already
  // exist.
  RoadmapCommands() { state_.core.set(core.get()); }
  // A missing `id` gives an empty string instead of a null dereference, and the fault then shows
  // up in a later comparison.
  std::string id_of(const json::Value& v) { return v.find("id") ? v.find("id")->as_string() : std::string(); }
};

// Follows one milestone through creation, accepted patches and refused ones, each step building on
// the row the previous one left.
TEST_F(RoadmapCommands, MilestonesTravelWithEveryKey) {
  const std::string roadmap = id_of(ok("roadmap_create", R"({"name":"  План ","position":{"kind":"last"}})"));
  // In the fmt strings `{{` and `}}` are literal braces and `{}` takes a value. The blanks around
  // the title are there to be trimmed: the answer below has `Старт`.
  const std::string created = run("milestone_create",
                                  fmt::format(R"({{"roadmapId":"{}","title":" Старт ","canvasX":0,"canvasY":0}})", roadmap));
  // No WHERE is needed, as this is the sole milestone in the database.
  const std::string id = text("SELECT id FROM milestones");
  // Compares the whole line, so key order and number form count too: 0 comes back as `0.0`. The
  // size, `collapsed` and the sort key were not in the request and show what creation fills in.
  EXPECT_EQ(created, fmt::format("ok\t{{\"id\":\"{}\",\"roadmapId\":\"{}\",\"title\":\"Старт\",\"color\":null,"
                                 "\"canvasX\":0.0,\"canvasY\":0.0,\"canvasW\":280.0,\"canvasH\":240.0,"
                                 "\"collapsed\":false,\"sortKey\":\"V\"}}",
                                 id, roadmap));

  // A colour left out stays, null erases it; null elsewhere keeps the value.
  struct Case {
    const char* patch;
    const char* expected_color;
    const char* label;
  };
  // Order matters, as all three patches hit the same row. The `rose` set by the first must survive
  // the second, which has no colour key, and the third erases it. In the first, the null title
  // changes nothing, so the history label speaks of the colour.
  const Case cases[] = {
      {R"({"color":"rose","title":null})", "rose", "Цвет этапа"},
      {R"({"canvasX":10.5})", "rose", "Перенос этапа"},
      {R"({"color":null})", "<none>", "Цвет этапа"},
  };
  for (const auto& c : cases) {
    ok("milestone_update", fmt::format(R"({{"id":"{}","patch":{}}})", id, c.patch));
    // coalesce turns an SQL NULL into readable text, so an erased colour can be compared like any
    // other.
    EXPECT_EQ(text("SELECT coalesce(color, '<none>') FROM milestones"), c.expected_color) << c.patch;
    EXPECT_EQ(last_label(), c.label) << c.patch;
  }
  // The second patch stored 10.5, and times ten that is the whole number 105, which compares
  // exactly. It also shows that the third patch left the position alone.
  EXPECT_EQ(number("SELECT canvas_x * 10 FROM milestones"), 105);
  // Two kinds of refusal: `Rose` is valid text but not a known colour, as names are
  // case-sensitive, while `collapsed` given as 1 already fails on its type, with a message naming
  // the argument.
  EXPECT_EQ(run("milestone_update", fmt::format(R"({{"id":"{}","patch":{{"color":"Rose"}}}})", id)),
            invalid("нет такого цвета: Rose"));
  EXPECT_EQ(run("milestone_update", fmt::format(R"({{"id":"{}","patch":{{"collapsed":1}}}})", id)),
            "err\t\"invalid args `patch` for command `milestone_update`: invalid type: integer `1`, expected a boolean\"");
}

// Builds a roadmap with one milestone and one dated task, then checks how a shift shows up in the
// answers that include them.
TEST_F(RoadmapCommands, BoardAndShiftsAnswerTheirRecords) {
  const std::string roadmap = id_of(ok("roadmap_create", R"({"name":"План","position":{"kind":"first"}})"));
  const std::string milestone =
      id_of(ok("milestone_create", fmt::format(R"({{"roadmapId":"{}","title":"Этап","canvasX":1,"canvasY":2}})", roadmap)));
  const std::string task = id_of(ok("milestone_task_create_dated",
                                    fmt::format(R"({{"milestoneId":"{}","title":"Полоса","startDate":"2024-05-01",)"
                                                R"("endDate":"2024-05-03"}})",
                                                milestone)));
  // The milestone holds one task, so the count is 1. Its dates go from 2024-05-01 and 2024-05-03
  // to 2024-05-03 and 2024-05-05, which the board checks below rely on.
  EXPECT_EQ(run("milestone_shift", fmt::format(R"({{"id":"{}","days":2,"timezone":"UTC"}})", milestone)), "ok\t1");
  // Both sides are cut to 50 characters, which ends inside the command name, so the rest of the
  // message may vary. The refused call must move nothing, or the board dates below would differ.
  EXPECT_EQ(run("milestone_shift", fmt::format(R"({{"id":"{}","days":1.5,"timezone":"UTC"}})", milestone)).substr(0, 50),
            std::string("err\t\"invalid args `days` for command `milestone_shift`").substr(0, 50));
  auto board = ok("roadmap_board", fmt::format(R"({{"roadmapId":"{}","timezone":"Europe/Moscow"}})", roadmap));
  // view and item refer into board, which has to stay alive while they are used.
  const json::Value& view = board.find("milestones")->as_array().at(0);
  EXPECT_EQ(view.find("startDate")->as_string(), "2024-05-03");
  EXPECT_EQ(view.find("endDate")->as_string(), "2024-05-05");
  EXPECT_EQ(view.find("undated")->as_uint(), 0u);
  const json::Value& item = view.find("tasks")->as_array().at(0);
  EXPECT_EQ(id_of(*item.find("task")), task);
  EXPECT_EQ(item.find("otherRoadmaps")->as_uint(), 0u);
  EXPECT_TRUE(board.find("links")->as_array().empty());
  EXPECT_EQ(run("task_milestones", fmt::format(R"({{"taskId":"{}"}})", task)), fmt::format("ok\t[\"{}\"]", milestone));
  // With no task given there is nothing to look for in the milestone, so `hasTask` is false
  // although the milestone does hold a task.
  EXPECT_EQ(run("roadmap_targets", R"({"taskId":null})"),
            fmt::format("ok\t[{{\"id\":\"{}\",\"name\":\"План\",\"milestones\":[{{\"id\":\"{}\",\"title\":\"Этап\","
                        "\"color\":null,\"hasTask\":false}}]}}]",
                        roadmap, milestone));
  EXPECT_EQ(run("task_set_bounds", fmt::format(R"({{"id":"{}","startDate":"2024-05-10","endDate":"2024-05-09",)"
                                               R"("timezone":"UTC"}})",
                                               task)),
            invalid("«с» не может быть позже «до»"));
  // The roadmap still has a milestone with a task in it; deletion goes through all the same and
  // answers null.
  EXPECT_EQ(run("roadmap_delete", fmt::format(R"({{"id":"{}"}})", roadmap)), "ok\tnull");
  EXPECT_EQ(last_label(), "Удаление роадмэпа");
}

TEST(RoadmapCatalogue, EntriesFollowTheBackupCommandsInOrder) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const std::vector<std::string_view> block = {
      "roadmaps",          "roadmap_create",        "roadmap_rename",        "roadmap_move",
      "roadmap_delete",    "roadmap_board",         "roadmap_targets",       "task_milestones",
      "milestone_create",  "milestone_update",      "milestone_move",        "milestone_delete",
      "milestone_add_task", "milestone_remove_task", "milestone_task_create", "milestone_task_create_dated",
      "milestone_link_add", "milestone_link_remove", "milestone_shift",       "task_shift",
      "task_set_bounds"};
  // Index just past `backup_restore`. If that name is absent, find returns the end and the index
  // becomes size + 1, so the ASSERT_LE below stops the test before names is read out of range.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "backup_restore") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;

  const std::string client = schema::render_typescript(lib::build_interface_schema());
  // Fragments that pin how argument types reach the client: a default value, a nullable argument,
  // a day count as a plain number and patch keys that may be left out.
  for (std::string_view expected : {
           "  roadmaps(timezone: string): Promise<CommandResult<RoadmapSummary[]>> {\n",
           "  roadmapCreate(name: string, position: Position = { kind: \"last\" }): Promise<CommandResult<Roadmap>> {\n",
           "  roadmapTargets(taskId: string | null): Promise<CommandResult<RoadmapTarget[]>> {\n",
           "  milestoneUpdate(id: string, patch: MilestonePatch): Promise<CommandResult<Milestone>> {\n",
           "  milestoneShift(id: string, days: number, timezone: string): Promise<CommandResult<number>> {\n",
           "export type MilestonePatch = {\n  title?: string | null;\n  color?: string | null;\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
