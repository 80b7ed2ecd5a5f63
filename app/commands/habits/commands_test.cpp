// The habit commands and the habits CSV export through the headless tool's code path:
// one "name<TAB>json" line in, one "ok|err<TAB>json" line out, and the tool itself for
// saving with and without --save-path.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/line.hpp"
#include "frame/line_testing.hpp"
#include "frame/save_dialog.hpp"
#include "frame/tool_testing.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;

// Reads the file as bytes, so the byte order mark and the line ends can be compared exactly. A
// missing file reads as an empty string.
std::string habits_file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Joins a core on a test database with the helpers that send command lines to it. The save dialogs
// are replaced by one that answers with a fixed path, so an export runs without a window.
class HabitCommands : public ::testing::Test,
                      protected vindrel_core::testing::CoreFixture,
                      protected quembly_lib::testing::CommandLines {
 protected:
  // dialogs_ takes its path from files_, which is declared before it and so already exists. The
  // state is handed pointers, and the objects behind them must live as long as commands are run.
  HabitCommands() : dialogs_(std::optional<std::string>((files_.path() / "habits.csv").string())) {
    state_.core.set(core.get());
    state_.dialogs.set(&dialogs_);
  }

  // `fields` is JSON text placed after startedOn and a comma, so it must hold at least one member
  // and no braces. An answer without an id gives an empty string.
  std::string create(std::string_view fields) {
    auto habit = ok("habit_create", fmt::format(R"({{"habit":{{"startedOn":"2024-03-01",{}}}}})", fields));
    return habit.find("id") ? habit.find("id")->as_string() : std::string();
  }
  // Read straight from the table, so the sortKey in an answer is checked against what was stored.
  std::string sort_key(const std::string& id) {
    return text(fmt::format("SELECT sort_key FROM habits WHERE id = '{}'", id));
  }
  // Every row of the habit tables and the undo labels: what a refused call must leave.
  std::string state() {
    // In SQLite one NULL makes a whole || chain NULL, and group_concat skips NULL rows, so the
    // nullable columns used here go through coalesce. ORDER BY sorts the rows for a stable text.
    // With updated_at included, a row rewritten with the same values but a new time also counts as
    // a change.
    return text("SELECT group_concat(r, char(10)) FROM (SELECT id || name || kind || coalesce(target, '-') || "
                "direction || coalesce(description, '-') || rrule || archived || sort_key || updated_at || "
                "coalesce(deleted_at, '-') AS r FROM habits UNION ALL SELECT id || day || value || updated_at || "
                "coalesce(deleted_at, '-') FROM habit_entries ORDER BY r)") +
           run("history_labels");
  }

  vindrel_core::testing::TempDir files_;
  lib::FixedPathSaveDialogs dialogs_;
};

TEST_F(HabitCommands, RecordsAsThePagesReceiveThem) {
  // The spaces around the name and the unit are there to be trimmed; the record below has "Бег"
  // and "км".
  std::string run_id = create(R"("name":"  Бег ","kind":"number","target":8,"unit":" км ","color":"sky")");
  // A yes/no habit sent with a target: the call is accepted and the target dropped, as the null
  // check below shows.
  std::string water = create(R"("name":"Вода","kind":"bool","target":3,"rrule":"FREQ=WEEKLY;BYDAY=MO")");
  // The whole line is compared, which also fixes the order of the keys, the defaults (atLeast,
  // FREQ=DAILY, not archived) and the number format: a target sent as 8 comes back as 8.0.
  EXPECT_EQ(run("habit", fmt::format(R"({{"id":"{}"}})", run_id)),
            fmt::format("ok\t{{\"id\":\"{}\",\"name\":\"Бег\",\"description\":null,\"kind\":\"number\",\"target\":8.0,"
                        "\"direction\":\"atLeast\",\"unit\":\"км\",\"color\":\"sky\",\"rrule\":\"FREQ=DAILY\","
                        "\"startedOn\":\"2024-03-01\",\"archived\":false,\"sortKey\":\"{}\"}}",
                        run_id, sort_key(run_id)));
  auto yes_no = ok("habit", fmt::format(R"({{"id":"{}"}})", water));
  EXPECT_TRUE(yes_no.find("target")->is_null());
  EXPECT_EQ(yes_no.find("kind")->as_string(), "bool");

  EXPECT_EQ(run("habit_set_archived", fmt::format(R"({{"id":"{}","archived":true}})", water)), "ok\tnull");
  // One of the two habits is archived by now, so the list without archived ones holds one.
  EXPECT_EQ(ok("habits", R"({"includeArchived":false})").as_array().size(), 1u);
  auto all = ok("habits", R"({"includeArchived":true})");
  ASSERT_EQ(all.as_array().size(), 2u);
  EXPECT_TRUE(all.as_array()[1].find("archived")->as_bool());
  // Asked for by its id, an archived habit is still found; only the lists filter.
  EXPECT_TRUE(ok("habit", fmt::format(R"({{"id":"{}"}})", water)).find("archived")->as_bool());
  EXPECT_EQ(run("habit", R"({"id":"nope"})"), "err\t{\"message\":\"неверные данные: привычки nope нет\"}");
  // The client fills in includeArchived; the frame itself applies no default.
  EXPECT_EQ(run("habits"),
            "err\t\"invalid args `includeArchived` for command `habits`: command habits missing required key "
            "includeArchived\"");
}

TEST_F(HabitCommands, PatchKeysLeftOutKeepAndNullClears) {
  std::string id = create(R"("name":"Шаги","kind":"number","target":10000,"unit":"шаг","color":"rose")");
  // The patch names the description alone. The unit must come through untouched, since a key left
  // out means keep.
  auto described = ok("habit_update", fmt::format(R"({{"id":"{}","patch":{{"description":"Каждый день"}}}})", id));
  EXPECT_EQ(described.find("description")->as_string(), "Каждый день");
  EXPECT_EQ(described.find("unit")->as_string(), "шаг");

  struct Case {
    std::string patch;
    std::string key;
    std::string expect;  // the value's JSON after the patch
  };
  // The cases run in order on one habit, and each starts from what the earlier ones left. A null
  // name keeps the old one, while a null description, unit or color clears it. The empty patch
  // comes before the description is cleared, to show that it is kept. An unknown key is ignored.
  const Case cases[] = {
      {R"({"name":null})", "name", "\"Шаги\""},
      {R"({})", "description", "\"Каждый день\""},
      {R"({"description":null})", "description", "null"},
      {R"({"unit":null})", "unit", "null"},
      {R"({"color":null,"unknownKey":5})", "color", "null"},
      {R"({"direction":"atMost","rrule":null})", "direction", "\"atMost\""},
      {R"({"target":2.5})", "target", "2.5"},
      {R"({"kind":"bool","target":null})", "target", "null"},
  };
  for (const auto& c : cases) {
    std::string line = run("habit_update", fmt::format(R"({{"id":"{}","patch":{}}})", id, c.patch));
    // Looks for the key and value in the raw answer, so the spelling of the JSON counts as well:
    // the target must read 2.5 and a cleared field null.
    EXPECT_NE(line.find(fmt::format("\"{}\":{}", c.key, c.expect)), std::string::npos) << c.patch << " -> " << line;
  }
  // The last case left a yes/no habit with no target. Turning it back into a number with a null
  // target leaves it without a goal, which is refused.
  EXPECT_EQ(run("habit_update", fmt::format(R"({{"id":"{}","patch":{{"kind":"number","target":null}}}})", id)),
            "err\t{\"message\":\"неверные данные: у числовой привычки должна быть цель\"}");
  // The refused update adds no step: the label is still that of the last patch that went through,
  // and there is nothing to redo.
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Правка привычки\",\"redo\":null}");
}

TEST_F(HabitCommands, MarksWindowAndStatistics) {
  // With atMost, a day is met when its value is 2 or less, so a mark of 0 is a met day and not a
  // missing one.
  std::string id = create(R"("name":"Вода","kind":"number","target":2,"direction":"atMost")");
  std::string other = create(R"("name":"Зарядка","kind":"bool")");
  // The second habit is moved to the front, so that the window below can show that it follows the
  // list's order and not the order of creation.
  EXPECT_EQ(run("habit_move", fmt::format(R"({{"id":"{}","position":{{"kind":"first"}}}})", other)), "ok\tnull");
  // The values are JSON text pasted into the call, which lets 0, 3 and 1.5 share one list. Against
  // the target of 2 they mean met, not met, met.
  for (auto [on, value] : {std::pair{"2024-03-01", "0"}, {"2024-03-02", "3"}, {"2024-03-03", "1.5"}}) {
    EXPECT_EQ(run("habit_set_entry",
                  fmt::format(R"({{"habitId":"{}","day":"{}","value":{},"today":"2024-03-03"}})", id, on, value)),
              "ok\tnull");
  }
  EXPECT_EQ(run("habit_set_entry", fmt::format(R"({{"habitId":"{}","day":"2024-03-04","today":"2024-03-03"}})", id)),
            "ok\tnull");  // no value: clears, here a day never marked
  // The day marked 0 is counted as an entry, and clearing a day that had no mark neither adds nor
  // removes one.
  EXPECT_EQ(run("habit_entry_count", fmt::format(R"({{"habitId":"{}"}})", id)), "ok\t3");

  auto window = ok("habit_window", R"({"fromDay":"2024-03-01","toDay":"2024-03-03","today":"2024-03-03",)"
                                   R"("includeArchived":false})");
  ASSERT_EQ(window.as_array().size(), 2u);
  EXPECT_EQ(window.as_array()[0].find("habit")->find("id")->as_string(), other);
  std::string line = run("habit_window", R"({"fromDay":"2024-03-01","toDay":"2024-03-03","today":"2024-03-03",)"
                                         R"("includeArchived":false})");
  // Two of three planned days are met, 0 and 1.5 against a limit of 2, which rounds to 67 percent.
  // The 3 on 2 March breaks the run, so the streak on 3 March is 1.
  EXPECT_NE(line.find(R"("days":[{"day":"2024-03-01","planned":true,"value":0.0,"met":true},)"
                      R"({"day":"2024-03-02","planned":true,"value":3.0,"met":false},)"
                      R"({"day":"2024-03-03","planned":true,"value":1.5,"met":true}],"percent":67,"streak":1})"),
            std::string::npos)
      << line;

  // The period is 2 March alone, a missed day, so periodPercent is 0 and `days` has one element.
  // The streaks, weekPercent and the entry count are not cut to the period: they still see all
  // three marks. 1 and 3 March are both runs of one day, and the earlier is reported as the best.
  EXPECT_EQ(run("habit_stats", fmt::format(R"({{"habitId":"{}","fromDay":"2024-03-02","toDay":"2024-03-02",)"
                                           R"("today":"2024-03-03"}})",
                                           id)),
            "ok\t{\"streak\":1,\"bestStreak\":1,\"bestStreakDay\":\"2024-03-01\",\"weekPercent\":67,"
            "\"periodPercent\":0,\"days\":[{\"day\":\"2024-03-02\",\"planned\":true,\"value\":3.0,\"met\":false}],"
            "\"entries\":3}");
}

TEST_F(HabitCommands, RefusedCallsLeaveTheDatabaseAsItWas) {
  std::string id = create(R"("name":"Вода","kind":"number","target":2)");
  std::string yes_no = create(R"("name":"Да/нет","kind":"bool")");
  // One mark is stored beforehand, so that the snapshot covers the entries table with a row in it.
  EXPECT_EQ(run("habit_set_entry", fmt::format(R"({{"habitId":"{}","day":"2024-03-01","value":1,"today":"2024-03-01"}})",
                                               id)),
            "ok\tnull");
  // Taken once, after the setup. Each case below is compared with this same text, so a write by
  // any of them shows.
  const std::string before = state();
  const fs::path saved = files_.path() / "habits.csv";

  // Arguments that cannot be read are refused with a plain JSON string. `reason` goes in as it
  // stands, so quotes inside it must already be escaped, as in \"2\".
  auto bad_args = [](std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("err\t\"invalid args `{}` for command `{}`: {}\"", key, command, reason);
  };
  // A value that reads well but breaks a rule of the core is refused with an object holding a
  // message, and that message carries the prefix for invalid data.
  auto invalid = [](std::string_view text) { return fmt::format("err\t{{\"message\":\"неверные данные: {}\"}}", text); };
  // These three are object members without the outer braces, so a case can put its own keys beside
  // them. That is how fromDay comes to be sent twice in the last case.
  const std::string entry = fmt::format(R"("habitId":"{}","today":"2024-03-02")", id);
  const std::string window = R"("toDay":"2024-03-07","today":"2024-03-07","includeArchived":false)";
  const std::string request =
      R"("toDay":"2024-03-07","today":"2024-03-07","shape":"table","separator":"comma","suggestedName":"x.csv")";
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // Broken arguments are mixed with values that parse but break a rule: 30 February, a negative
  // target, UNTIL before the start, a habit moved before itself, 2 for a yes/no habit. The window
  // from 2000-01-01 spans over 24 years against a limit of 3660 days. An answer of "ok" or one
  // ending in "…" is compared by its beginning only.
  const Case cases[] = {
      {"habit_create", R"({"habit":{"name":5,"kind":"bool","startedOn":"2024-03-01"}})",
       bad_args("habit", "habit_create", "invalid type: integer `5`, expected a string")},
      {"habit_create", R"({"habit":{"name":"x","kind":"Bool","startedOn":"2024-03-01"}})",
       bad_args("habit", "habit_create", "unknown variant `Bool`, expected `bool` or `number`")},
      {"habit_create", R"({"habit":{"name":"x","startedOn":"2024-03-01"}})",
       bad_args("habit", "habit_create", "missing field `kind`")},
      {"habit_create", R"({"habit":{"name":"x","kind":"bool","direction":"up","startedOn":"2024-03-01"}})",
       bad_args("habit", "habit_create", "unknown variant `up`, expected `atLeast` or `atMost`")},
      {"habit_create", R"({"habit":{"name":"x","kind":"bool","startedOn":"2025-02-30"}})",
       invalid("день должен быть в виде ГГГГ-ММ-ДД, а не 2025-02-30")},
      {"habit_create", R"({"habit":{"name":"x","kind":"number","target":-1,"startedOn":"2024-03-01"}})",
       invalid("цель должна быть неотрицательным числом")},
      {"habit_create", R"({"habit":{"name":"x","kind":"number","target":1e999,"startedOn":"2024-03-01"}})",
       "err\t\"invalid args `habit` for command `habit_create`: invalid JSON: number out of range…"},
      {"habit_create", R"({"habit":{"name":"x","kind":"number","target":NaN,"startedOn":"2024-03-01"}})",
       "err\t\"invalid args `habit` for command `habit_create`: invalid JSON: expected value…"},
      {"habit_create", R"({"habit":{"name":"x","kind":"bool","startedOn":"2024-03-01","position":{"kind":"after"}}})",
       bad_args("habit", "habit_create", "missing field `id`")},
      {"habit_update", fmt::format(R"({{"id":"{}","patch":{{"target":"2"}}}})", id),
       bad_args("patch", "habit_update", R"(invalid type: string \"2\", expected f64)")},
      {"habit_update", fmt::format(R"({{"id":"{}","patch":[1]}})", id),
       bad_args("patch", "habit_update", "invalid type: integer `1`, expected a string")},
      {"habit_update", fmt::format(R"({{"id":"{}","patch":{{"rrule":"FREQ=DAILY;UNTIL=20200101"}}}})", id),
       invalid("расписание привычки не подходит: UNTIL раньше начала серии")},
      {"habit_update", R"({"id":"nope","patch":{}})", invalid("привычки nope нет")},
      {"habit_set_archived", fmt::format(R"({{"id":"{}","archived":1}})", id),
       bad_args("archived", "habit_set_archived", "invalid type: integer `1`, expected a boolean")},
      {"habit_move", fmt::format(R"({{"id":"{}","position":{{"kind":"before","id":"{}"}}}})", id, id),
       invalid(fmt::format("соседа {} нет в списке", id))},
      {"habit_move", fmt::format(R"({{"id":"{}"}})", id),
       bad_args("position", "habit_move", "command habit_move missing required key position")},
      {"habit_delete", R"({"id":"nope"})", invalid("привычки nope нет")},
      {"habit_set_entry", fmt::format(R"({{{},"day":"2024-03-02","value":"1"}})", entry),
       bad_args("value", "habit_set_entry", R"(invalid type: string \"1\", expected f64)")},
      {"habit_set_entry", fmt::format(R"({{{},"day":"2024-03-02","value":-0.5}})", entry),
       invalid("значение должно быть неотрицательным числом")},
      {"habit_set_entry", fmt::format(R"({{{},"day":"2025-02-30","value":1}})", entry),
       invalid("день должен быть в виде ГГГГ-ММ-ДД, а не 2025-02-30")},
      {"habit_set_entry",
       fmt::format(R"({{"habitId":"{}","day":"2024-03-02","value":2,"today":"2024-03-02"}})", yes_no),
       invalid("у привычки «да / нет» значение — 1 или 0")},
      {"habit_set_entry", fmt::format(R"({{"habitId":"{}","day":"2024-03-02","value":1}})", id),
       bad_args("today", "habit_set_entry", "command habit_set_entry missing required key today")},
      {"habit_window", fmt::format(R"({{"fromDay":"2024-03-08",{}}})", window), invalid("начало окна позже конца")},
      {"habit_window", fmt::format(R"({{"fromDay":"2000-01-01",{}}})", window), invalid("окно длиннее 3660 дней")},
      {"habit_window", fmt::format(R"({{"fromDay":"2024-03-01",{}}})", window), "ok"},  // reads, writes nothing
      {"habit_window", R"({"fromDay":"2024-03-01","toDay":"2024-03-07","today":"2024-03-07","includeArchived":"no"})",
       bad_args("includeArchived", "habit_window", R"(invalid type: string \"no\", expected a boolean)")},
      {"habit_stats", fmt::format(R"({{"habitId":"{}","fromDay":"2024-03-02","toDay":"2024-03-01",)"
                                  R"("today":"2024-03-02"}})",
                                  id),
       invalid("начало периода позже конца")},
      {"habit_entry_count", R"({"habitId":7})",
       bad_args("habitId", "habit_entry_count", "invalid type: integer `7`, expected a string")},
      {"habits_csv_save", fmt::format(R"({{"request":{{"fromDay":"2024-03-08",{}}}}})", request),
       invalid("начало окна позже конца")},
      {"habits_csv_save",
       R"({"request":{"fromDay":"2024-03-01","toDay":"2024-03-07","today":"07.03.2024","shape":"table",)"
       R"("separator":"comma","suggestedName":"x.csv"}})",
       invalid("день должен быть в виде ГГГГ-ММ-ДД, а не 07.03.2024")},
      {"habits_csv_save",
       R"({"request":{"fromDay":"2024-03-01","toDay":"2024-03-07","today":"2024-03-07","shape":1,)"
       R"("separator":"comma","suggestedName":"x.csv"}})",
       bad_args("request", "habits_csv_save", "invalid type: integer `1`, expected string or map")},
      {"habits_csv_save",
       R"({"request":{"fromDay":"2024-03-01","toDay":"2024-03-07","today":"2024-03-07","shape":"table",)"
       R"("separator":{"semicolon":1},"suggestedName":"x.csv"}})",
       bad_args("request", "habits_csv_save", "invalid type: integer `1`, expected unit")},
      {"habits_csv_save",
       R"({"request":{"fromDay":"2024-03-01","toDay":"2024-03-07","today":"2024-03-07","shape":"table",)"
       R"("separator":"tab","suggestedName":"x.csv"}})",
       bad_args("request", "habits_csv_save", "unknown variant `tab`, expected `comma` or `semicolon`")},
      {"habits_csv_save",
       R"({"request":{"fromDay":"2024-03-01","toDay":"2024-03-07","today":"2024-03-07","shape":"table",)"
       R"("separator":"comma"}})",
       bad_args("request", "habits_csv_save", "missing field `suggestedName`")},
      {"habits_csv_save", fmt::format(R"({{"request":{{"fromDay":"2024-03-01","fromDay":"2024-03-02",{}}}}})", request),
       bad_args("request", "habits_csv_save", "duplicate field `fromDay`")},
  };
  for (const auto& c : cases) {
    std::string line = run(c.command, c.args);
    if (c.answer == "ok" || c.answer.ends_with("…")) {
      // A successful read, or a refusal of the JSON text itself, whose position the parser words.
      std::string_view head = std::string_view(c.answer).substr(0, c.answer.size() - (c.answer == "ok" ? 0 : 3));
      // "ok" is used whole, and from the others the last 3 bytes are cut, because "…" takes three
      // bytes in UTF-8.
      EXPECT_TRUE(line.starts_with(head)) << c.command << " " << c.args << " -> " << line;
    } else {
      EXPECT_EQ(line, c.answer) << c.command << " " << c.args;
    }
    // Checked inside the loop, so a change is reported with the call that caused it. The
    // successful window read goes through the same check.
    EXPECT_EQ(state(), before) << c.command << " " << c.args;
  }
  // The dialogs of this fixture would have accepted this path at once, so its absence shows that
  // the refused exports ended before the saving step.
  EXPECT_FALSE(fs::exists(saved));
}

TEST_F(HabitCommands, CsvSaveWritesTheChosenFile) {
  // The semicolon in the name must lead to quotes when it is also the separator, and to none when
  // the separator is a comma.
  std::string run_id = create(R"("name":"Бег; утро","kind":"number","target":5)");
  // A cell that begins with "=" would be taken for a formula by a spreadsheet; the files below
  // have an apostrophe in front of it.
  std::string yes_no = create(R"("name":"=Зарядка","kind":"bool")");
  std::string archived = create(R"("name":"Архив","kind":"bool")");
  // The archived habit gets a mark inside the period too, so its absence from both files comes
  // from being archived and not from being empty.
  ASSERT_EQ(run("habit_set_archived", fmt::format(R"({{"id":"{}","archived":true}})", archived)), "ok\tnull");
  // Zeros are stored on 2 March and nothing on 3 March, which lets the files show the difference
  // between a mark of 0 and no mark.
  for (auto [habit, on, value] : {std::tuple{run_id, "2024-03-01", "2.5"}, {run_id, "2024-03-02", "0"},
                                  {yes_no, "2024-03-01", "1"}, {yes_no, "2024-03-02", "0"},
                                  {archived, "2024-03-01", "1"}}) {
    ASSERT_EQ(run("habit_set_entry",
                  fmt::format(R"({{"habitId":"{}","day":"{}","value":{},"today":"2024-03-03"}})", habit, on, value)),
              "ok\tnull");
  }
  const fs::path saved = files_.path() / "habits.csv";
  std::ofstream(saved) << "an older, longer file that the export replaces whole";
  // The undo labels before any export, compared again after both.
  const std::string steps = run("history_labels");
  auto save = [&](std::string_view shape, std::string_view separator) {
    return run("habits_csv_save",
               fmt::format(R"({{"request":{{"fromDay":"2024-03-01","toDay":"2024-03-03","today":"2024-03-03",)"
                           R"("shape":"{}","separator":"{}","suggestedName":""}}}})",
                           shape, separator));
  };
  std::string written;
  // The answer carries the path as a JSON string, so the expected text goes through the same kind
  // of escaping.
  json::write_string(written, saved.string());
  EXPECT_EQ(save("table", "semicolon"), "ok\t" + written);
  // After the UTF-8 byte order mark comes a row for each habit and a column for each day. 3 March
  // has no marks, so both rows end in an empty cell, while 0 is written as 0 or, for the yes/no
  // habit, as "нет".
  EXPECT_EQ(habits_file_text(saved),
            "\xEF\xBB\xBF"
            "привычка;2024-03-01;2024-03-02;2024-03-03\n"
            "\"Бег; утро\";2.5;0;\n"
            "'=Зарядка;да;нет;\n");
  // In this shape each mark is a line, ordered by day and then by habit. 3 March has no marks and
  // so no line, and the name with a semicolon needs no quotes here.
  EXPECT_EQ(save("entries", "comma"), "ok\t" + written);
  EXPECT_EQ(habits_file_text(saved),
            "\xEF\xBB\xBF"
            "день,привычка,значение\n"
            "2024-03-01,Бег; утро,2.5\n"
            "2024-03-01,'=Зарядка,да\n"
            "2024-03-02,Бег; утро,0\n"
            "2024-03-02,'=Зарядка,нет\n");
  EXPECT_EQ(run("history_labels"), steps);  // an export writes nothing to the database

  // Without a chosen file the dialog counts as cancelled: null, and nothing written.
  lib::FixedPathSaveDialogs cancelled(std::nullopt);
  state_.dialogs.set(&cancelled);
  // The saves above left a file at this path. Without removing it, the check that nothing was
  // written could not pass.
  fs::remove(saved);
  EXPECT_EQ(save("table", "comma"), "ok\tnull");
  EXPECT_FALSE(fs::exists(saved));

  // A folder that is not there: the write's own text, without the prefix of a check.
  lib::FixedPathSaveDialogs missing((files_.path() / "no-such-folder" / "x.csv").string());
  state_.dialogs.set(&missing);
  EXPECT_EQ(save("table", "comma"),
            "err\t{\"message\":\"файл не открылся на запись: No such file or directory (os error 2)\"}");

  // A state with a core but no dialogs. The call also lacks its `request`, yet the answer names
  // the dialogs, so the missing state is reported ahead of the missing argument.
  lib::ManagedState no_dialogs;
  no_dialogs.core.set(core.get());
  EXPECT_EQ(answer_line(no_dialogs, "habits_csv_save\t{}"),
            "err\t\"state not managed for field `dialogs` on command `habits_csv_save`. You must call `.manage()` "
            "before using this command\"");
}

using quembly_lib::testing::run_tool;
using quembly_lib::testing::ToolRun;

// The same input is run twice on one data folder, with and without --save-path, so the option
// alone decides between a written file and a null answer.
TEST(HabitsCsvThroughTheTool, SavePathChoosesTheFileAndItsAbsenceCancels) {
  vindrel_core::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path target = dir.path() / "экспорт.csv";
  // Two commands in one run: the habit is created first, so the export that follows has a row to
  // write. The data folder does not exist yet and is made by the tool.
  const std::string input =
      "habit_create\t{\"habit\":{\"name\":\"Чтение\",\"kind\":\"bool\",\"startedOn\":\"2024-03-01\"}}\n"
      "habits_csv_save\t{\"request\":{\"fromDay\":\"2024-03-01\",\"toDay\":\"2024-03-02\",\"today\":\"2024-03-02\","
      "\"shape\":\"table\",\"separator\":\"comma\",\"suggestedName\":\"привычки.csv\"}}\n";
  ToolRun saving = run_tool("--data-dir '" + data.string() + "' --save-path '" + target.string() + "'", input,
                            dir.path() / "err");
  EXPECT_EQ(saving.exit_code, 0) << habits_file_text(dir.path() / "err");
  std::string path_json;
  json::write_string(path_json, target.string());
  // The first answer contains a generated id, so only the end is compared. The newline in front
  // makes sure the match is a whole line.
  EXPECT_TRUE(saving.out.ends_with("\nok\t" + path_json + "\n")) << saving.out;
  // A habit with no marks still has its row, with an empty cell for each of the two days.
  EXPECT_EQ(habits_file_text(target), "\xEF\xBB\xBF" "привычка,2024-03-01,2024-03-02\nЧтение,,\n");

  // Removed before the second run, so that a file found afterwards could only come from that run.
  fs::remove(target);
  ToolRun cancelled = run_tool("--data-dir '" + data.string() + "'", input, dir.path() / "err");
  EXPECT_EQ(cancelled.exit_code, 0);
  EXPECT_TRUE(cancelled.out.ends_with("\nok\tnull\n")) << cancelled.out;
  EXPECT_FALSE(fs::exists(target));

  // --save-path with no value after it is a usage error: exit code 2 and the usage line on
  // standard error.
  ToolRun usage = run_tool("--data-dir '" + data.string() + "' --save-path", "", dir.path() / "err");
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(habits_file_text(dir.path() / "err"),
            "usage: plavo-invoke --data-dir DIR [--save-path FILE] [--open-path FILE] "
            "[--secret-store memory|keyring]\n");
}

TEST(HabitCatalogue, EntriesSitWhereTheirNumbersSay) {
  // 40–50 right after "recurrence_split", then the focus block, then the habits export
  // as the first of the CSV exports; none needs the desktop.
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  // Gives the index of a name, or names.size() when it is not in the table.
  auto at = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  std::vector<std::string_view> block = {"habits", "habit", "habit_create", "habit_update",
                                         "habit_set_archived", "habit_delete", "habit_move",
                                         "habit_set_entry", "habit_window", "habit_stats",
                                         "habit_entry_count"};
  const std::size_t first = at("recurrence_split") + 1;
  // Guards the indexing below. If "recurrence_split" were missing, `first` would be past the end
  // and the test would stop here.
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;
  EXPECT_EQ(names[first + block.size()], "focus_running");
  EXPECT_EQ(at("habits_csv_save"), at("focus_summary") + 1);
  EXPECT_EQ(names[at("habits_csv_save") + 1], "focus_csv_save");
  // The export joins the list only now: it sits elsewhere in the table, but the properties checked
  // below are the same for it.
  block.push_back("habits_csv_save");
  for (auto name : block) {
    const CommandSpec* spec = find_command(name);
    // ASSERT, because the lines after it dereference the pointer.
    ASSERT_TRUE(spec) << name;
    EXPECT_EQ(spec->available, nullptr) << name;
    EXPECT_EQ(spec->kind, Kind::InCall) << name;
    // Two commands carry a description, the ones registered with a third argument; for the others
    // it must be empty. The comparison checks both directions at once.
    EXPECT_EQ(!spec->doc.empty(), name == "habit_set_entry" || name == "habits_csv_save") << name;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
