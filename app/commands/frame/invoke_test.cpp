/*
 * Pins down how an invoke is routed and answered: which names are released, what the frame refuses
 * before a command's function runs, and what the answers look like. Most tests go through `call`,
 * which runs one command against the fixture's Core and records the answers in an Answer. The
 * refusal of text that is not JSON goes through answer_line instead, and the lookup order is
 * tested on a state with nothing managed. Error texts are compared whole, so a changed word in a
 * reader's or the core's message fails here.
 */
#include "frame/invoke.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/command.hpp"
#include "frame/line.hpp"
#include "managed_state.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace quembly_lib::lib {
namespace {

// `calls` tells an invoke that was never answered (0) from one that failed (1, with ok false), and
// shows a second answer as 2.
struct Answer {
  int calls = 0;
  bool ok = false;
  std::string json;
};

class InvokeTest : public ::testing::Test, protected vindrel_core::testing::CoreFixture {
 protected:
  // The slot keeps only the pointer, so the Core has to outlive state_. It is the only slot
  // filled, which leaves commands gated by another handle unknown in these tests.
  void SetUp() override { state_.core.set(core.get()); }

  // Runs one invoke through the router; `handled` is its result.
  Answer call(std::string_view name, std::string_view args, bool* handled = nullptr, bool bytes = false) {
    Answer a;
    // The responder writes to the local `a` by reference. That holds because invoke_handler runs
    // the command in the call whatever its kind; handing async ones to a pool is left to its
    // caller.
    bool h = invoke_handler(state_, name, Payload{args, bytes}, [&](bool ok, std::string json) {
      ++a.calls;
      a.ok = ok;
      a.json = std::move(json);
    });
    if (handled) *handled = h;
    return a;
  }

  ManagedState state_;
};

TEST_F(InvokeTest, UnknownNamesAreReleasedUnanswered) {
  // Names match exactly: next to `folders`, a capital letter, a trailing space or a missing last
  // letter each make an unknown name.
  for (std::string_view name : {"Folders", "folders ", "", "ru", "milestone_task_create_dated_", "FOLDERS", "folder"}) {
    // Starts as true, so a false can only have come from the handler.
    bool handled = true;
    Answer a = call(name, "{}", &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(a.calls, 0) << name;
    EXPECT_FALSE(is_known_command(name));
  }
  // The framework's own answer.
  Answer a;
  invoke(state_, "Folders", "{}", [&](bool ok, std::string json) {
    ++a.calls;
    a.ok = ok;
    a.json = json;
  });
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("Command Folders not found")");
}

// Any JSON, no text at all and a byte body alike: a command without arguments reads no
// key. Text that is not JSON is refused (below).
TEST_F(InvokeTest, CommandsWithoutArgumentsReadNoKeyOfThePayload) {
  for (auto [args, bytes] : {std::pair{"{}", false}, {R"({"x":1,"y":[null]})", false}, {"", false},
                             {" \t\r\n", false}, {"[1]", false}, {"\x01\x02", true}}) {
    // `[1]` passes because only the syntax is checked, not that the text is an object. The two
    // control characters are not JSON and pass only because they are marked as bytes.
    Answer a = call("folders", args, nullptr, bytes);
    EXPECT_EQ(a.calls, 1);
    EXPECT_TRUE(a.ok) << args;
    EXPECT_EQ(a.json, "[]");
  }
}

// Argument text that does not parse is refused by every command through the line
// protocol, with the frame's text and the parser's reason: a command with arguments
// names the first key it would have read, one without names none. Nothing runs.
TEST_F(InvokeTest, ArgumentTextThatIsNotJsonIsRefusedByEveryCommand) {
  struct Text {
    const char* name;
    std::string args;
    const char* reason;
  };
  // Offsets count from zero: the object in the fourth text is 39 bytes long, so the stray `]` is
  // at byte 39. The brackets are given up at byte 129 of a million, so the nesting limit ends the
  // parse, not the length of the text.
  const Text texts[] = {
      {"not json", "not json", "expected value at byte 0"},
      {"a million unbalanced brackets", std::string(1'000'000, '['), "nesting too deep at byte 129"},
      {"trailing garbage", "{} x", "trailing characters at byte 3"},
      {"garbage after arguments", R"({"name":"A","position":{"kind":"last"}}])", "trailing characters at byte 39"},
      {"unclosed object", "{", "key must be a string at byte 1"},
  };
  struct Command {
    const char* name;
    const char* first_key;  // nullptr for a command without arguments
  };
  // The key is the first declared argument in its camelCase form, since arguments are read in
  // declared order and reading stops at the first failure.
  const Command commands[] = {{"folders", nullptr}, {"note_tags", nullptr}, {"task", "id"},
                              {"folder_create", "name"}, {"habits", "includeArchived"}};
  for (const auto& text : texts) {
    for (const auto& command : commands) {
      // Carries its own trailing space, so that without a key the text reads `invalid args for
      // command` with a single space.
      std::string who = command.first_key ? fmt::format("`{}` ", command.first_key) : std::string();
      EXPECT_EQ(commands::answer_line(state_, std::string(command.name) + "\t" + text.args),
                fmt::format("err\t\"invalid args {}for command `{}`: invalid JSON: {}\"", who, command.name,
                            text.reason))
          << text.name << ", " << command.name;
    }
  }
  // One of the texts gives folder_create a complete name and position before the stray `]`. A
  // count of 0 shows that the whole text is parsed before any argument is used.
  EXPECT_EQ(number("SELECT COUNT(*) FROM folders"), 0);
  // Still answered: no argument text, and the empty argument object.
  for (std::string_view line : {"folders", "folders\t", "folders\t{}", "folders\t {} \r", "note_tags\t{}"}) {
    // Without a tab answer_line supplies `{}` itself; with a tab and nothing after it the command
    // gets a truly empty text. Both have to give the same answer.
    EXPECT_EQ(commands::answer_line(state_, line), "ok\t[]") << line;
  }
}

TEST_F(InvokeTest, FrameFailuresAreBareJsonStrings) {
  struct Case {
    const char* name;
    const char* args;
    bool bytes;
    const char* json;
  };
  // folder_create reads name, parentId, position in that order. With only a name, the absent
  // parentId passes as optional and position is the one reported. An absent required key and a
  // null one give different reasons, and `[1]`, being valid JSON but no object, counts as a
  // missing key rather than as invalid JSON.
  const Case cases[] = {
      {"folder_create", R"({"position":{"kind":"last"}})", false,
       R"("invalid args `name` for command `folder_create`: command folder_create missing required key name")"},
      {"folder_create", R"({"name":null})", false,
       R"("invalid args `name` for command `folder_create`: invalid type: null, expected a string")"},
      // The first unreadable argument is the one reported.
      {"folder_create", R"({"parentId":5,"position":"x"})", false,
       R"("invalid args `name` for command `folder_create`: command folder_create missing required key name")"},
      {"folder_create", R"({"name":"A","parentId":5})", false,
       R"("invalid args `parentId` for command `folder_create`: invalid type: integer `5`, expected a string")"},
      {"folder_create", R"({"name":"A"})", false,
       R"("invalid args `position` for command `folder_create`: command folder_create missing required key position")"},
      {"task", "{}", true,
       R"("invalid args `id` for command `task`: command task expected a value for key id but the IPC call used a bytes payload")"},
      {"task", "[1]", false, R"("invalid args `id` for command `task`: command task missing required key id")"},
      {"occurrences_in_window", R"({"toMs":1})", false,
       R"("invalid args `fromMs` for command `occurrences_in_window`: command occurrences_in_window missing required key fromMs")"},
      {"occurrences_in_window", R"({"fromMs":"500","toMs":1})", false,
       R"("invalid args `fromMs` for command `occurrences_in_window`: invalid type: string \"500\", expected f64")"},
      {"task_set_schedule", R"({"id":"x","schedule":null})", false,
       R"("invalid args `schedule` for command `task_set_schedule`: invalid type: null, expected internally tagged enum Schedule")"},
      {"task_set_schedule", R"({"id":"x","schedule":{"kind":"deadline"}})", false,
       R"("invalid args `schedule` for command `task_set_schedule`: missing field `end_at`")"},
      {"folder_tasks", R"({"sort":"random","descending":false,"timezone":"UTC"})", false,
       R"("invalid args `sort` for command `folder_tasks`: unknown variant `random`, expected one of `manual`, `importance`, `due`, `title`, `created`")"},
      {"task_set_status", R"({"id":"x","status":"Done"})", false,
       R"("invalid args `status` for command `task_set_status`: unknown variant `Done`, expected one of `open`, `doing`, `done`")"},
      {"attach", R"({"kind":"note","targetId":"n","taskIds":"t"})", false,
       R"("invalid args `taskIds` for command `attach`: invalid type: string \"t\", expected a sequence")"},
      {"task", "{\"id\":", false, R"("invalid args `id` for command `task`: invalid JSON: EOF while parsing a value at byte 6")"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args, nullptr, c.bytes);
    EXPECT_EQ(a.calls, 1) << c.name << " " << c.args;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, c.json) << c.name << " " << c.args;
  }
}

TEST_F(InvokeTest, CommandFailuresAreMessageObjects) {
  // Both payloads in this test can be read, so the refusal comes from the result of the command's
  // function. That is why the answer is an object and not the frame's bare string.
  Answer a = call("folder_rename", R"({"id":"missing","name":"X"})");
  EXPECT_EQ(a.calls, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"({"message":"неверные данные: папки missing нет"})");
  a = call("settings_set", R"({"key":"","value":"x"})");
  EXPECT_EQ(a.json, R"({"message":"неверные данные: ключ настройки не может быть пустым"})");
}

TEST_F(InvokeTest, StateIsLookedUpBeforeArguments) {
  ManagedState empty;
  // Most of these payloads would also fail as arguments: missing keys, a number as id, text that
  // is not JSON. The state's text must win in each case, because the handle is looked up first.
  for (auto [name, args] : {std::pair{"folder_create", "{}"}, {"folders", "{}"}, {"task", R"({"id":7})"},
                            {"window_items", "garbage"}, {"task_create", "{}"}}) {
    Answer a;
    bool handled = invoke_handler(empty, name, args, [&](bool ok, std::string json) {
      ++a.calls;
      a.ok = ok;
      a.json = json;
    });
    // A command without a presence check stays known even when its handle is missing, so it is
    // answered with an error rather than released.
    EXPECT_TRUE(handled);
    EXPECT_EQ(a.calls, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, fmt::format("\"state not managed for field `core` on command `{}`. You must call "
                                  "`.manage()` before using this command\"",
                                  name));
  }
  // A value of another type is not the Core: it cannot even be handed over.
  static_assert(!std::is_invocable_v<decltype(&Managed<vindrel_core::db::Core>::set), Managed<vindrel_core::db::Core>&,
                                     int*>);
}

TEST_F(InvokeTest, OptionalArgumentsAbsentOrNullAreNone) {
  Answer created = call("folder_create", R"({"name":"Top","position":{"kind":"last"}})");
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_NE(created.json.find(R"("parentId":null)"), std::string::npos);
  // Absent above and null here take the same path: the reader finds no value and passes an empty
  // optional.
  Answer with_null = call("folder_create", R"({"name":"Top2","parentId":null,"position":{"kind":"first"}})");
  ASSERT_TRUE(with_null.ok) << with_null.json;
  EXPECT_EQ(call("folder_open_task_count", "{}").json, "0");
  EXPECT_EQ(call("folder_open_task_count", R"({"folderId":null})").json, "0");
  // A repeated argument key: the last one counts.
  EXPECT_EQ(call("settings_set", R"({"key":"a","value":"1","value":"2"})").json, "null");
  // Reading the setting back is what shows which of the two values was stored; the `null` above
  // only says that the command succeeded.
  EXPECT_EQ(call("settings_get", R"({"key":"a"})").json, R"("2")");
}

TEST_F(InvokeTest, EveryBuiltNameIsRoutedAndAnswersOnce) {
  const auto table = commands::command_table();
  for (const auto& spec : table) {
    // A name outside 3 to 27 characters stops the whole test here, so a new command has to keep
    // within these lengths.
    ASSERT_GE(spec.name.size(), 3u);
    ASSERT_LE(spec.name.size(), 27u);
    // is_async_command looks the name up again, so this also checks that the lookup leads to an
    // entry of the same kind.
    EXPECT_EQ(is_async_command(spec.name), spec.kind == commands::Kind::Async) << spec.name;
    bool handled = false;
    // Empty arguments: every command answers once, with its value or a reader's error.
    // Without a managed application its commands are unknown and answer nothing here.
    Answer a = call(spec.name, "{}", &handled);
    // A command with a presence check must be released with no answer, as its handle is not
    // managed here; the others answer once. Those that need no argument really run against the
    // fixture's Core.
    EXPECT_EQ(handled, spec.available == nullptr) << spec.name;
    EXPECT_EQ(a.calls, spec.available ? 0 : 1) << spec.name;
  }
}

}  // namespace
}  // namespace quembly_lib::lib
