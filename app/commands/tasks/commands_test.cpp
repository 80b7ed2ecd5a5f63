// The commands of storage, folders, tasks, attachments and history through the headless
// tool's code path: one "name<TAB>json" line in, one "ok|err<TAB>json" line out, on a
// real database file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame/line.hpp"
#include "frame/line_testing.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "json/value.hpp"

namespace quembly_lib::commands {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees the records or the history of
// another. `run` gives the raw answer line for exact comparison, and `ok` gives the parsed value
// of a successful answer.
class ToolTest : public ::testing::Test,
                 protected vindrel_core::testing::CoreFixture,
                 protected quembly_lib::testing::CommandLines {
 protected:
  // The database is placed in a folder because the first test compares the reported path with the
  // file's real one.
  ToolTest() : CoreFixture(Where::Folder) {}
  // Commands find the core through the managed state, so it has to be set there before a test
  // sends its first line.
  void SetUp() override { state_.core.set(core.get()); }

  // A value without "id" gives an empty string, so a wrong answer shows up as a failed comparison
  // and not as a null dereference.
  std::string id_of(const json::Value& v) { return v.find("id") ? v.find("id")->as_string() : std::string(); }
  // `extra` is pasted as raw JSON right after the title, so it must start with a comma, as in
  // `,"parentId":"…"`. Left empty, it gives {"task":{"title":"Т"}}. Doubled braces are how fmt
  // writes a literal brace.
  std::string new_task(std::string_view extra = "") {
    return id_of(ok("task_create", fmt::format(R"({{"task":{{"title":"Т"{}}}}})", extra)));
  }

};

TEST_F(ToolTest, CoreInfoSettingsAndDataFolder) {
  auto info = ok("core_info");
  // Pinned on purpose to one number: a change of the schema version has to be made here too.
  EXPECT_EQ(info.find("schemaVersion")->as_uint(), 11u);
  EXPECT_EQ(info.find("dbPath")->as_string(), dir->db().string());
  // The size is a whole number of bytes, yet it is written in floating form, and the parsed kind
  // shows it.
  EXPECT_EQ(info.find("dbBytes")->kind(), json::Value::Kind::Float);

  // A key that was not stored reads as null, while the empty text stored next reads back as an
  // empty string; the two must stay distinct.
  EXPECT_EQ(run("settings_get", R"({"key":"never"})"), "ok\tnull");
  EXPECT_EQ(run("settings_set", R"({"key":"appearance.theme","value":""})"), "ok\tnull");
  EXPECT_EQ(run("settings_get", R"({"key":"appearance.theme"})"), "ok\t\"\"");
  // A refusal by the core is an object with "message". A refusal by the frame, as for the unknown
  // command below, is a bare JSON string.
  EXPECT_EQ(run("settings_set", R"({"key":"","value":"x"})"),
            "err\t{\"message\":\"неверные данные: ключ настройки не может быть пустым\"}");

  // Opening the folder is the desktop's: the headless tool has no such command.
  EXPECT_EQ(run("open_data_folder"), "err\t\"Command open_data_folder not found\"");
}

TEST_F(ToolTest, FoldersCreateRenameMoveDeleteAndCount) {
  EXPECT_EQ(run("folders"), "ok\t[]");
  // "parentId" is left out here and given as null in the move below; both mean the top level.
  std::string top = id_of(ok("folder_create", R"({"name":"Работа","position":{"kind":"last"}})"));
  auto child = ok("folder_create", fmt::format(R"({{"name":"Проект","parentId":"{}","position":{{"kind":"last"}}}})", top));
  EXPECT_EQ(child.find("parentId")->as_string(), top);
  EXPECT_EQ(run("folder_create", R"({"name":"   ","position":{"kind":"last"}})"),
            "err\t{\"message\":\"неверные данные: у папки должно быть название\"}");
  EXPECT_EQ(run("folder_rename", fmt::format(R"({{"id":"{}","name":"Дом"}})", top)), "ok\tnull");
  // One call changes both the parent and the place: the child leaves its folder and lands in front
  // of it.
  EXPECT_EQ(run("folder_move", fmt::format(R"({{"id":"{}","parentId":null,"position":{{"kind":"first"}}}})",
                                           id_of(child))),
            "ok\tnull");
  auto list = ok("folders");
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[0].find("name")->as_string(), "Проект");  // moved first, now top level
  EXPECT_TRUE(list.as_array()[0].find("parentId")->is_null());

  // One open task inside the folder and one outside any, so that the two counts below have one
  // task each to find.
  new_task(fmt::format(R"(,"folderId":"{}")", top));
  new_task();
  EXPECT_EQ(run("folder_open_task_count", fmt::format(R"({{"folderId":"{}"}})", top)), "ok\t1");
  // Two open tasks exist at this point. The answer 1 shows that a missing folder means "in no
  // folder" and not "in all folders".
  EXPECT_EQ(run("folder_open_task_count"), "ok\t1");
  EXPECT_EQ(run("folder_delete", fmt::format(R"({{"id":"{}"}})", top)), "ok\tnull");
  // Deleting is not idempotent: the second call is refused, with the missing id in the message.
  EXPECT_EQ(run("folder_delete", fmt::format(R"({{"id":"{}"}})", top)),
            fmt::format("err\t{{\"message\":\"неверные данные: папки {} нет\"}}", top));
  EXPECT_EQ(run("folder_open_task_count"), "ok\t2");  // its task moved to no folder
}

TEST_F(ToolTest, TaskReadsAndFieldCommands) {
  // Reading an unknown task gives null, whereas changing one, further down, is an error.
  EXPECT_EQ(run("task", R"({"id":"nope"})"), "ok\tnull");
  std::string id = new_task();
  EXPECT_EQ(id_of(ok("task", fmt::format(R"({{"id":"{}"}})", id))), id);
  EXPECT_EQ(ok("tasks_in_folder").as_array().size(), 1u);
  // The parent's existence is not checked on this read, so an unknown parent simply has no
  // subtasks.
  EXPECT_EQ(run("subtasks", R"({"parentId":"nope"})"), "ok\t[]");
  std::string sub = new_task(fmt::format(R"(,"parentId":"{}")", id));
  EXPECT_EQ(ok("subtasks", fmt::format(R"({{"parentId":"{}"}})", id)).as_array().size(), 1u);
  EXPECT_EQ(ok("tasks_in_folder", R"({"folderId":null})").as_array().size(), 1u);  // no subtasks

  struct Case {
    std::string name;
    std::string args;
    std::string expect;  // a fragment of the answer line
  };
  // The cases run in order on one task, which already has a subtask; that is why setting its
  // status by hand is refused. The unschedule has to remain the last successful change, because
  // the history checks after the loop expect its label on top.
  const Case cases[] = {
      {"task_set_title", R"("title":"  Новое  ")", R"("title":"Новое")"},
      {"task_set_title", R"("title":"   ")", "err\t{\"message\":\"неверные данные: у задачи должно быть название\"}"},
      {"task_set_description", R"("description":"")", R"("description":"")"},
      {"task_set_description", "", R"("description":null)"},
      {"task_set_importance", R"("importance":4)", R"("importance":4)"},
      {"task_set_importance", R"("importance":5)", "неверные данные: важность бывает от 0 до 4"},
      {"task_set_importance", R"("importance":256)",
       "err\t\"invalid args `importance` for command `task_set_importance`: invalid value: integer `256`, expected u8\""},
      {"task_set_importance", R"("importance":-1)", "invalid value: integer `-1`, expected u8"},
      {"task_set_color", R"("color":"sky")", R"("color":"sky")"},
      {"task_set_color", R"("color":null)", R"("color":null)"},
      {"task_set_schedule", R"("schedule":{"kind":"interval","start_at":10,"end_at":5})",
       "неверные данные: «с» не может быть позже «до»"},
      {"task_set_schedule", R"("schedule":{"kind":"interval","start_at":5,"end_at":10})",
       R"("schedule":{"kind":"interval","start_at":5,"end_at":10})"},
      {"task_set_show_in_calendar", R"("show":true)", R"("showInCalendar":true)"},
      {"task_set_show_in_calendar", R"("show":1)", "invalid type: integer `1`, expected a boolean"},
      {"task_set_status", R"("status":"doing")", "руками не ставится"},
      {"task_unschedule", "", R"("schedule":{"kind":"none"})"},
  };
  for (const auto& c : cases) {
    // With no further arguments the object holds the id alone. The second description case uses
    // this to show that a missing key clears the text, while the first keeps an empty string.
    std::string args = c.args.empty() ? fmt::format(R"({{"id":"{}"}})", id)
                                      : fmt::format(R"({{"id":"{}",{}}})", id, c.args);
    std::string line = run(c.name, args);
    // Looking for a fragment lets one table hold both refusals and single fields of a returned
    // task.
    EXPECT_NE(line.find(c.expect), std::string::npos) << c.name << " " << args << " -> " << line;
  }
  EXPECT_EQ(run("task_set_title", R"({"id":"nope","title":"x"})"),
            "err\t{\"message\":\"неверные данные: задачи nope нет\"}");

  // A failed change leaves nothing behind: the last step is still the unschedule.
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Время задачи\",\"redo\":null}");
  // Undo answers with the label of the step it took back, which is also the label that redo then
  // offers.
  EXPECT_EQ(run("undo"), "ok\t\"Время задачи\"");
  // The step below is the change of the calendar flag: the two cases between it and the unschedule
  // were refused and recorded nothing.
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":\"Правка задачи\",\"redo\":\"Время задачи\"}");
  // Puts the unschedule back, so the rest of the test goes on from the state the table left.
  EXPECT_EQ(run("redo"), "ok\t\"Время задачи\"");
  // An enumeration value may also come as an object with one null member, equal to the plain
  // string "doing". The subtask has no subtasks of its own, so its status can be set.
  EXPECT_EQ(ok("task_set_status", fmt::format(R"({{"id":"{}","status":{{"doing":null}}}})", sub))
                .find("status")
                ->as_string(),
            "doing");

  // The zone name is checked even though the requested order is manual.
  EXPECT_NE(run("folder_tasks", R"({"folderId":null,"sort":"manual","descending":false,"timezone":"Mars/Base"})")
                .find("неверные данные: неизвестный часовой пояс: Mars/Base"),
            std::string::npos);
  // "descending" is a required key, and the message names both the command and the key.
  EXPECT_NE(run("folder_tasks", R"({"sort":"due","timezone":"UTC"})")
                .find("command folder_tasks missing required key descending"),
            std::string::npos);
  // Both tasks are listed although the folder is left out, and the descending order does not lift
  // the subtask above its parent.
  auto listed = ok("folder_tasks", R"({"sort":"due","descending":true,"timezone":"Europe/Berlin"})");
  ASSERT_EQ(listed.as_array().size(), 2u);
  EXPECT_EQ(id_of(listed.as_array()[1]), sub);  // each subtask under its parent

  // Made at the top level first, so that the move is what gives it a parent.
  std::string target = new_task();
  auto moved = ok("task_move", fmt::format(R"({{"id":"{}","folderId":null,"parentId":"{}","position":{{"kind":"last"}}}})",
                                          target, id));
  EXPECT_EQ(moved.find("parentId")->as_string(), id);
  EXPECT_EQ(run("task_delete", fmt::format(R"({{"id":"{}"}})", target)), "ok\tnull");
  EXPECT_EQ(run("task_delete", fmt::format(R"({{"id":"{}"}})", target)),
            fmt::format("err\t{{\"message\":\"неверные данные: задачи {} нет\"}}", target));
}

TEST_F(ToolTest, TaskCreateShownSearchAndAttachments) {
  // The keys inside a schedule stay in snake case ("end_at"), unlike the camel case of the task's
  // own fields.
  auto task = ok("task_create", R"({"task":{"title":"Отчёт","schedule":{"kind":"deadline","end_at":900},"importance":2}})");
  std::string id = id_of(task);
  EXPECT_EQ(task.find("importance")->as_uint(), 2u);
  // The refused task must not be stored, as the search below counts on a single task.
  EXPECT_EQ(run("task_create", R"({"task":{"title":"x","color":"чёрный"}})"),
            "err\t{\"message\":\"неверные данные: цвета чёрный нет в палитре\"}");
  // The title is the one field this input cannot leave out, and the refusal comes while the
  // argument is being read.
  EXPECT_NE(run("task_create", R"({"task":{}})").find("missing field `title`"), std::string::npos);

  // The task so far has just a deadline, and the timeline needs a start and an end. The interval
  // travels in the same call, so the time and the flag change together.
  auto shown = ok("task_set_shown", fmt::format(R"({{"id":"{}","view":"timeline","show":true,)"
                                                R"("schedule":{{"kind":"interval","start_at":0,"end_at":60000}}}})",
                                                id));
  EXPECT_TRUE(shown.find("showInTimeline")->as_bool());
  EXPECT_EQ(shown.find("schedule")->find("kind")->as_string(), "interval");
  // Variant names are matched exactly, including case, and the message lists the accepted
  // spellings.
  EXPECT_NE(run("task_set_shown", fmt::format(R"({{"id":"{}","view":"Timeline","show":true}})", id))
                .find("unknown variant `Timeline`, expected one of `timeline`, `calendar`, `tasks`"),
            std::string::npos);

  // Lower-case "отч" finds "Отчёт", so the search matches part of a title and ignores case for
  // Cyrillic too, which SQLite's built-in LIKE does for ASCII letters alone.
  EXPECT_EQ(ok("tasks_search", R"({"query":"отч","limit":10})").as_array().size(), 1u);
  // A null query is accepted, and the limit of 0 is obeyed, not replaced by the default of 50.
  EXPECT_EQ(ok("tasks_search", R"({"query":null,"limit":0})").as_array().size(), 0u);
  EXPECT_NE(run("tasks_search", R"({"query":"a","limit":-1})").find("expected u32"), std::string::npos);

  // The target has to exist: no note "n1" has been written yet, so nothing is attached.
  EXPECT_EQ(run("attach", fmt::format(R"({{"kind":"note","targetId":"n1","taskIds":["{}"]}})", id)),
            "err\t{\"message\":\"неверные данные: прикреплять нечего: n1 нет\"}");
  // Written by plain SQL, which lets the test choose the id and spares it the note commands.
  exec("INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', 'Заметка', 1, 1)");
  // The same task is listed twice but is newly attached once, hence 1. Repeating the call attaches
  // nothing new and answers 0 without an error.
  EXPECT_EQ(run("attach", fmt::format(R"({{"kind":"note","targetId":"n1","taskIds":["{}","{}"]}})", id, id)), "ok\t1");
  EXPECT_EQ(run("attach", fmt::format(R"({{"kind":"note","targetId":"n1","taskIds":["{}"]}})", id)), "ok\t0");
  // The kind is sent in its object form here and as a plain string in the last call of this test;
  // both are accepted.
  auto attached = ok("attached_tasks", R"({"kind":{"note":null},"targetId":"n1"})");
  ASSERT_EQ(attached.as_array().size(), 1u);
  EXPECT_EQ(id_of(attached.as_array()[0]), id);
  auto panel = ok("task_attachments", fmt::format(R"({{"taskId":"{}"}})", id));
  ASSERT_EQ(panel.as_array().size(), 1u);
  EXPECT_EQ(panel.as_array()[0].find("kind")->as_string(), "note");
  // A note has no title column in the row above, so the panel shows its text.
  EXPECT_EQ(panel.as_array()[0].find("title")->as_string(), "Заметка");
  // The key is present with null, not left out, when the attached record has no picture.
  EXPECT_TRUE(panel.as_array()[0].find("thumbnail")->is_null());
  EXPECT_EQ(run("detach", fmt::format(R"({{"taskId":"{}","kind":"note","targetId":"n1"}})", id)), "ok\tnull");
  // An empty list proves that the link went away; the task and the note themselves were not
  // deleted.
  EXPECT_EQ(run("attached_tasks", R"({"kind":"note","targetId":"n1"})"), "ok\t[]");
}

TEST_F(ToolTest, BulkDeletesAndHistory) {
  // An empty history is no error: undo answers null in place of a label.
  EXPECT_EQ(run("undo"), "ok\tnull");
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":null,\"redo\":null}");
  // All seven commands share one contract for their list of ids, so they get the same three
  // inputs.
  for (const char* name : {"habits_delete", "templates_delete", "runs_delete", "focus_sessions_delete",
                           "roadmaps_delete", "milestones_delete", "notes_delete"}) {
    // An empty list succeeds and does nothing.
    EXPECT_EQ(run(name, R"({"ids":[]})"), "ok\tnull") << name;
    // An unknown id fails the whole call with the core's message; the text after the common prefix
    // differs between kinds, so the prefix alone is compared.
    EXPECT_TRUE(run(name, R"({"ids":["nope"]})").starts_with("err\t{\"message\":\"неверные данные: ")) << name;
    // A lone string is not taken as a list of one.
    EXPECT_NE(run(name, R"({"ids":"nope"})").find("expected a sequence"), std::string::npos) << name;
  }
  // After 21 calls, three for each of seven commands, the history is still empty: neither a
  // refusal nor an empty delete leaves a step that undo would offer.
  EXPECT_EQ(run("history_labels"), "ok\t{\"undo\":null,\"redo\":null}");
  ok("folder_create", R"({"name":"A","position":{"kind":"last"}})");
  // The label names the action taken back. The empty folder list next confirms that the data
  // changed as well, and redo then restores the folder.
  EXPECT_EQ(run("undo"), "ok\t\"Новая папка\"");
  EXPECT_EQ(run("folders"), "ok\t[]");
  EXPECT_EQ(run("redo"), "ok\t\"Новая папка\"");
  EXPECT_EQ(ok("folders").as_array().size(), 1u);
}

}  // namespace
}  // namespace quembly_lib::commands
