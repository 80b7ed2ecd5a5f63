/*
 * Pins the exact text the JSON writer produces, so a change in key order, null handling or number
 * spelling shows up as a string difference. The first tests call the low-level writers on a
 * caller's string; the middle ones go through `to_json` for tasks, schedules, occurrences and
 * other records. The last two close the loop: what is written is parsed again and must give the
 * same patch or the same text. Where only a fragment is searched for, it usually spans
 * neighbouring keys, so their order is still checked.
 */
#include "json/writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "recurrence/records.hpp"
#include "tasks/records.hpp"

namespace quembly_lib::json {
namespace {

using vindrel_core::tasks::Schedule;
using vindrel_core::tasks::Task;

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\"b\\c\td\ne\x01", R"("a\"b\\c\td\ne\u0001")"},
      {"\b\f\r\x1f", R"("\b\f\r\u001f")"},
      {"Задача / 7\x7f", "\"Задача / 7\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"", R"("")"},
      // Not UTF-8: still valid JSON, with U+FFFD for each broken sequence.
      {"id-\xFF-\xC0\xAF", "\"id-\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriter, NumberForms) {
  struct Case {
    double value;
    std::string json;
  };
  // Whole doubles keep a ".0", so a reader can still tell 280.0 from the integer 280. JSON has no
  // spelling for NaN or the infinities, hence null.
  const Case cases[] = {
      {280, "280.0"},  {0, "0.0"},   {-3, "-3.0"},  {2.5, "2.5"},   {0.1, "0.1"},
      {1e300, "1e+300"}, {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_f64(out, c.value);
    EXPECT_EQ(out, c.json) << c.value;
    // `std::stod` throws on "null", so only finite values are read back.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::stod(out), c.value);  // reads back exactly
    }
  }
  std::string ints;
  // The minimum is written as a subtraction because 9223372036854775808 alone does not fit a
  // signed 64-bit literal.
  write_i64(ints, -9223372036854775807LL - 1);
  ints += ',';
  // The writers append: the earlier number and the comma must still be there afterwards.
  write_u64(ints, 18446744073709551615ULL);
  EXPECT_EQ(ints, "-9223372036854775808,18446744073709551615");
}

// Sets only three fields; the rest of the expected JSON below comes from the defaults of `Task`,
// so changing a default changes that test.
Task sample_task() {
  Task t;
  t.id = "t1";
  t.title = "Купить \"хлеб\"";
  t.sort_key = "V";
  return t;
}

TEST(JsonWriter, TaskKeepsEveryKeyInOrderWithNulls) {
  Task t = sample_task();
  EXPECT_EQ(to_json(t),
            R"({"id":"t1","title":"Купить \"хлеб\"","description":null,"status":"open","importance":0,)"
            R"("color":null,"schedule":{"kind":"none"},"completedAt":null,"showInCalendar":false,)"
            R"("showInTimeline":true,"showInTasks":true,"folderId":null,"parentId":null,"sortKey":"V"})");
  // An empty description is a value of its own and must come out as "", not as the null of an
  // absent one.
  t.description = "";
  t.status = vindrel_core::tasks::TaskStatus::Done;
  t.completed_at = 1734000000000;
  t.folder_id = "f";
  t.color = "sky";
  EXPECT_NE(to_json(t).find(R"("description":"","status":"done","importance":0,"color":"sky")"), std::string::npos);
  EXPECT_NE(to_json(t).find(R"("completedAt":1734000000000,)"), std::string::npos);
  EXPECT_NE(to_json(t).find(R"("folderId":"f","parentId":null)"), std::string::npos);
}

TEST(JsonWriter, ScheduleVariantsAreTaggedWithSnakeCaseFields) {
  struct Case {
    Schedule schedule;
    std::string json;
  };
  // The tag value is camelCase while the fields beside it are snake_case: "allDay" goes with
  // "start_date".
  const Case cases[] = {
      {Schedule::None{}, R"({"kind":"none"})"},
      {Schedule::Deadline{900}, R"({"kind":"deadline","end_at":900})"},
      {Schedule::Interval{-5, 7}, R"({"kind":"interval","start_at":-5,"end_at":7})"},
      {Schedule::AllDayDeadline{"2024-03-18"}, R"({"kind":"allDayDeadline","end_date":"2024-03-18"})"},
      {Schedule::AllDay{"2024-03-18", "2024-03-19"},
       R"({"kind":"allDay","start_date":"2024-03-18","end_date":"2024-03-19"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.schedule), c.json);
}

TEST(JsonWriter, OccurrencesAndWindowItems) {
  namespace rec = vindrel_core::recurrence;
  rec::Occurrence timed{"t", "2024-03-18", "Йога", rec::OccurrenceTime::Timed{1, 2},
                        vindrel_core::tasks::TaskStatus::Doing, std::nullopt, true};
  EXPECT_EQ(to_json(timed),
            R"({"taskId":"t","date":"2024-03-18","title":"Йога","time":{"kind":"timed","start_at":1,"end_at":2},)"
            R"("status":"doing","completedAt":null,"overridden":true})");
  rec::Occurrence all_day = timed;
  all_day.time = rec::OccurrenceTime::AllDay{"2024-03-18", "2024-03-18"};
  all_day.completed_at = 5;
  EXPECT_NE(to_json(all_day).find(R"("time":{"kind":"allDay","start_date":"2024-03-18","end_date":"2024-03-18"})"),
            std::string::npos);

  vindrel_core::timeline::WindowItem item;
  item.task_id = "t";
  item.title = "A";
  item.schedule = Schedule::Deadline{3};
  item.subtasks_done = 2;
  // The largest unsigned 32-bit count; passing through a signed 32-bit integer would turn it into
  // -1.
  item.subtasks_total = 4294967295u;
  EXPECT_EQ(to_json(std::vector{item}),
            R"([{"taskId":"t","occurrenceDate":null,"title":"A","schedule":{"kind":"deadline","end_at":3},)"
            R"("status":"open","importance":0,"color":null,"subtasksDone":2,"subtasksTotal":4294967295,)"
            R"("overridden":false}])");
  // The element type is spelled out because an empty list gives nothing to deduce it from.
  EXPECT_EQ(to_json(std::vector<vindrel_core::timeline::WindowItem>{}), "[]");
  EXPECT_EQ(to_json(rec::Recurrence{"t", "FREQ=DAILY", "Europe/Berlin"}),
            R"({"taskId":"t","rrule":"FREQ=DAILY","timezone":"Europe/Berlin"})");
}

TEST(JsonWriter, CoreInfoKeepsFloatFormAndChangeKindsAreCamelCase) {
  // `dbBytes` is written as a float, 4096.0, while `records` stays the integer 3; each backslash
  // of the path is doubled.
  vindrel_core::db::CoreInfo info{11, "C:\\data\\vindrel.db", 4096, 3, "ab12"};
  EXPECT_EQ(to_json(info),
            R"({"schemaVersion":11,"dbPath":"C:\\data\\vindrel.db","dbBytes":4096.0,"records":3,"deviceNode":"ab12"})");
  using vindrel_core::events::ChangeKind;
  EXPECT_EQ(to_json(std::vector{ChangeKind::Folders, ChangeKind::HabitEntries, ChangeKind::FocusSessions,
                                ChangeKind::SketchScenes, ChangeKind::Settings}),
            R"(["folders","habitEntries","focusSessions","sketchScenes","settings"])");
  EXPECT_EQ(to_json(std::vector<std::string>{}), "[]");
}

// The pages send and receive a patch in the form the core stores it; the record writes
// it through the core, and its reader takes that text back.
TEST(JsonWriter, OccurrencePatchIsTheStoredForm) {
  using vindrel_core::recurrence::OccurrencePatch;
  const OccurrencePatch cases[] = {
      {},
      {"Йога \"утром\"\n", -5, 7, "2025-01-01", "2025-01-02"},
      {.end_at = 9},
  };
  for (const auto& patch : cases) {
    const std::string text = to_json(patch);
    // No case has the title "?", so a failed parse cannot pass for the first case, the empty
    // patch.
    EXPECT_EQ(vindrel_core::recurrence::parse_patch(text).value_or(OccurrencePatch{.title = "?"}), patch) << text;
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(read_value<OccurrencePatch>(*parsed), patch) << text;
  }
  EXPECT_EQ(to_json(OccurrencePatch{.title = "Т", .start_at = 1}),
            R"({"title":"Т","startAt":1,"endAt":null,"startDate":null,"endDate":null})");
}

TEST(JsonWriter, ParsedValuesGoBackAsTheyCame) {
  const char* cases[] = {
      R"({"b":1,"a":[true,null,-2,0.5,"x\n"],"b":{"c":{}}})",
      R"([])",
      R"("Дом")",
      R"(18446744073709551615)",
  };
  // The texts are chosen to catch loss: the repeated key "b" must stay twice and in place, and
  // 18446744073709551615 would be rounded if held as a double.
  for (const char* text : cases) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    std::string out;
    write_parsed(out, *v);
    EXPECT_EQ(out, text);
  }
  // Number spellings become the writer's own.
  std::string out;
  // An exponent or a fraction makes a float, so 1E2 becomes 100.0, while -0 has neither and comes
  // back as the integer 0.
  write_parsed(out, *parse(R"([1E2,2.50,-0])"));
  EXPECT_EQ(out, "[100.0,2.5,0]");
}

}  // namespace
}  // namespace quembly_lib::json
