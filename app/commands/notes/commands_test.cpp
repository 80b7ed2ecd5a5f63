// The note commands through the headless tool's code path: arguments by camelCase key,
// the JSON of the records, and their place in the catalogue and the pages' client.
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

// Command lines and direct SQL checks work on the same core, which the constructor puts into the
// command state before a test body runs.
class NoteCommands : public ::testing::Test,
                     protected vindrel_core::testing::CoreFixture,
                     protected quembly_lib::testing::CommandLines {
 protected:
  NoteCommands() { state_.core.set(core.get()); }
  // Creates a note through the command and returns its id, or an empty string if the answer has
  // none. The text is pasted into the JSON unescaped, so it must not hold quotes or backslashes.
  std::string make(std::string_view text) {
    auto note = ok("note_create", fmt::format(R"({{"text":"{}"}})", text));
    return note.find("id") ? note.find("id")->as_string() : std::string();
  }
};

TEST_F(NoteCommands, NoteTravelsWithEveryKey) {
  // Outer blanks are trimmed and the text keeps its letter case, but the tags are folded to lower
  // case and merged: "#Работа" and "#работа" give the single tag "работа".
  const std::string created = run("note_create", R"({"text":"  Идея #Работа и #работа "})");
  // The id and the time are made during the run, so they are read from the database; with one note
  // in the table no WHERE is needed. A new note has equal created and updated times.
  const std::string id = text("SELECT id FROM notes");
  const std::string at = text("SELECT CAST(created_at AS TEXT) FROM notes");
  EXPECT_EQ(created, fmt::format("ok\t{{\"id\":\"{}\",\"text\":\"Идея #Работа и #работа\",\"pinned\":false,"
                                 "\"color\":null,\"taskId\":null,\"taskTitle\":null,\"tags\":[\"работа\"],"
                                 "\"createdAt\":{},\"updatedAt\":{}}}",
                                 id, at, at));
  EXPECT_EQ(run("note", fmt::format(R"({{"id":"{}"}})", id)), created);
  // `substr(3)` drops the "ok" and the tab, leaving the record's JSON to compare as the only list
  // element.
  EXPECT_EQ(run("notes"), fmt::format("ok\t[{}]", created.substr(3)));
  EXPECT_EQ(run("note", R"({"id":"нет-такой"})"), "ok\tnull");
  // An unknown id of the same length as a real one is also answered with null, not an error.
  EXPECT_EQ(run("note", fmt::format(R"({{"id":"{}"}})", std::string(id.size(), 'x'))), "ok\tnull");

  make("без тегов");
  EXPECT_EQ(ok("notes", R"({"query":"без"})").as_array().at(0).find("tags")->as_array().size(), 0u);
  // The filter accepts a leading "#" and any letter case, so "#РАБОТА" finds the note tagged
  // "работа".
  EXPECT_EQ(ok("notes", R"({"query":null,"tag":"#РАБОТА"})").as_array().size(), 1u);
  EXPECT_EQ(run("notes", R"({"tag":""})"), invalid("пустой тег"));
  // The count is of notes, not of mentions: the tag stands twice in one note and counts once.
  EXPECT_EQ(run("note_tags"), "ok\t[{\"name\":\"работа\",\"notes\":1}]");
}

TEST_F(NoteCommands, PatchKeepsClearsOrSets) {
  const std::string id = make("Записка");
  struct Case {
    const char* patch;
    const char* state;  // text pinned colour
    const char* label;
  };
  // The cases run in order on one note, so each expected state builds on the one before. The
  // colour set first survives the nulls for text and pinned, the unknown key "other" is ignored,
  // and only an explicit null for the colour clears it. A patch of several fields gets the general
  // label instead of a field's own.
  const Case cases[] = {
      {R"({"color":"sky"})", "Записка 0 sky", "Цвет записки"},
      {R"({"text":null,"pinned":null})", "Записка 0 sky", "Цвет записки"},
      {R"({"pinned":true,"other":1})", "Записка 1 sky", "Закрепить записку"},
      {R"({"color":null})", "Записка 1 -", "Цвет записки"},
      {R"({"text":" Другая ","pinned":false,"color":"plum"})", "Другая 0 plum", "Правка записки"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("note_update", fmt::format(R"({{"id":"{}","patch":{}}})", id, c.patch)), "ok\tnull") << c.patch;
    EXPECT_EQ(text("SELECT text || ' ' || pinned || ' ' || coalesce(color, '-') FROM notes"), c.state) << c.patch;
    EXPECT_EQ(last_label(), c.label) << c.patch;
  }
  // Taken after the successful edits, so the check below proves that none of the refused updates
  // added a history step.
  const std::size_t steps_before = steps();
  // Colour names are matched by exact case: "sky" was accepted above, "Sky" is not.
  EXPECT_EQ(run("note_update", fmt::format(R"({{"id":"{}","patch":{{"color":"Sky"}}}})", id)),
            invalid("нет такого цвета: Sky"));
  // Both fields are invalid here; the answer reports the text, so this also fixes which check
  // speaks first.
  EXPECT_EQ(run("note_update", fmt::format(R"({{"id":"{}","patch":{{"text":" ","color":""}}}})", id)),
            invalid("пустая записка"));
  // A repeated key is refused while the arguments are read, so the error is a plain string naming
  // the argument rather than the core's own message.
  EXPECT_EQ(run("note_update", fmt::format(R"({{"id":"{}","patch":{{"color":"sky","color":null}}}})", id)),
            "err\t\"invalid args `patch` for command `note_update`: duplicate field `color`\"");
  // Even an empty patch needs an existing note.
  EXPECT_EQ(run("note_update", R"({"id":"нет","patch":{}})"), invalid("записки нет нет"));
  EXPECT_EQ(steps(), steps_before);
  EXPECT_EQ(text("SELECT text || ' ' || coalesce(color, '-') FROM notes"), "Другая plum");
}

TEST_F(NoteCommands, DeleteAndTurnIntoTask) {
  // The folder is inserted by SQL so that its id is the known value "f1" used in the cases.
  exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f1', 'Дом', 'V', 1, 1)");
  const std::string id = make("Купить   молоко #дом");
  struct Case {
    const char* args;
    const char* folder;
  };
  // These are fmt patterns, hence the doubled braces; the single pair takes the note's id. A
  // missing `folderId` and a null one must both leave the task without a folder.
  const Case cases[] = {
      {R"({{"id":"{}"}})", "-"},
      {R"({{"id":"{}","folderId":null}})", "-"},
      {R"({{"id":"{}","folderId":"f1"}})", "f1"},
  };
  // The same note is turned into a task three times. Each round makes a task, and the note's
  // `taskId` must follow the latest one.
  for (const auto& c : cases) {
    auto task = ok("note_to_task", fmt::format(fmt::runtime(c.args), id));
    ASSERT_TRUE(task.find("id")) << c.args;
    // The title is the note text with the tag removed and runs of blanks collapsed: "Купить
    // молоко #дом" becomes "Купить молоко".
    EXPECT_EQ(task.find("title")->as_string(), "Купить молоко") << c.args;
    EXPECT_TRUE(task.find("description")->is_null()) << c.args;
    EXPECT_EQ(text(fmt::format("SELECT coalesce(folder_id, '-') FROM tasks WHERE id = '{}'",
                               task.find("id")->as_string())),
              c.folder);
    EXPECT_EQ(ok("note", fmt::format(R"({{"id":"{}"}})", id)).find("taskId")->as_string(),
              task.find("id")->as_string());
  }
  EXPECT_EQ(run("note_to_task", fmt::format(R"({{"id":"{}","folderId":"нет"}})", id)), invalid("папки нет нет"));

  EXPECT_EQ(run("note_delete", fmt::format(R"({{"id":"{}"}})", id)), "ok\tnull");
  EXPECT_EQ(last_label(), "Удаление записки");
  // A second delete is an error, not a silent success, and so is making a task from the deleted
  // note.
  EXPECT_EQ(run("note_delete", fmt::format(R"({{"id":"{}"}})", id)), invalid(fmt::format("записки {} нет", id)));
  EXPECT_EQ(run("note_to_task", fmt::format(R"({{"id":"{}"}})", id)), invalid(fmt::format("записки {} нет", id)));
  EXPECT_EQ(run("notes"), "ok\t[]");
  EXPECT_EQ(run("note_tags"), "ok\t[]");
}

TEST(NoteCatalogue, EntriesFollowTheTemplatesInOrder) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const std::vector<std::string_view> block = {"notes",       "note",        "note_tags",   "note_create",
                                               "note_update", "note_delete", "note_to_task"};
  // Position just after "run_to_template". If that name is absent, `find` gives the end and
  // `first` becomes size + 1, so the assertion below stops the test before any indexing.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "run_to_template") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;

  const std::string client = schema::render_typescript(lib::build_interface_schema());
  // Argument names turn camelCase in the client while the invoked command keeps its snake_case
  // name, as in "note_to_task" with `folderId`. Optional arguments must carry the default null in
  // the signature.
  for (std::string_view expected : {
           "  notes(query: string | null = null, tag: string | null = null): Promise<CommandResult<Note[]>> {\n",
           "  note(id: string): Promise<CommandResult<Note | null>> {\n",
           "  noteTags(): Promise<CommandResult<TagCount[]>> {\n",
           "  noteUpdate(id: string, patch: NotePatch): Promise<CommandResult<null>> {\n",
           "  noteToTask(id: string, folderId: string | null = null): Promise<CommandResult<Task>> {\n",
           "    return envelope<Task>(invoke(\"note_to_task\", { id, folderId }));\n",
           "export type NotePatch = {\n  text?: string | null;\n  pinned?: boolean | null;\n",
           "  color?: string | null;\n",
           "  tags: string[];\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
