// The shell's commands through the invoke handler, against an application handle that
// records its requests, and the start-up autostart rule on a real database. The focus
// mini window's hide runs against a real database and the receiving end of a real wake
// channel, which the test reads in place of the focus-notice thread.
#include "shell/commands.hpp"

#include "catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/focus_notice.hpp"
#include "frame/invoke.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {
namespace {

using vindrel_core::events::ChangeKind;

// Notes requests as short texts in the order they arrive and answers from the public fields, which
// a test sets beforehand. Asking for the core, the autostart entry's state or the last update
// leaves no note, so a test may call those without changing the expected list.
class RecordingApp final : public lib::AppHandle {
 public:
  // Only a reference is kept, so the core must outlive this object.
  explicit RecordingApp(vindrel_core::db::Core& core) : core_(core) {}

  vindrel_core::db::Core& core() override { return core_; }
  void show_main_window() override { requests.push_back("show main"); }
  void hide_window(std::string_view label) override { requests.push_back("hide " + std::string(label)); }
  void quit() override { requests.push_back("quit"); }
  std::expected<void, std::string> open_data_folder() override {
    // Noted before the refusal is looked at, here and in the other members that can refuse, so a
    // refused request still shows up in the list.
    requests.push_back("open folder");
    if (open_refusal) return std::unexpected(*open_refusal);
    return {};
  }
  std::optional<std::string> clipboard_picture() override {
    requests.push_back("read clipboard");
    return clipboard;
  }
  std::expected<void, std::string> put_clipboard_picture(std::string_view data_url) override {
    requests.push_back("put clipboard " + std::string(data_url));
    if (clipboard_refusal) return std::unexpected(*clipboard_refusal);
    return {};
  }

  std::expected<bool, std::string> autostart_enabled() override {
    // The same field refuses set_autostart too: setting it once makes both the question and the
    // switch fail.
    if (autostart_refusal) return std::unexpected(*autostart_refusal);
    return entry_on;
  }
  std::expected<void, std::string> set_autostart(bool on) override {
    requests.push_back(on ? "enable" : "disable");
    if (autostart_refusal) return std::unexpected(*autostart_refusal);
    // Reached only when nothing refuses, so a refused switch leaves the entry as it was.
    entry_on = on;
    return {};
  }

  std::optional<updates::UpdateState> last_update() override { return last; }
  updates::UpdateState check_for_update() override {
    requests.push_back("check");
    return checked;
  }
  std::expected<void, std::string> install_update() override {
    requests.push_back("install");
    if (install_refusal) return std::unexpected(*install_refusal);
    return {};
  }

  std::vector<std::string> requests;
  bool entry_on = false;
  std::optional<std::string> autostart_refusal;
  std::optional<std::string> open_refusal;
  std::optional<std::string> clipboard;
  std::optional<std::string> clipboard_refusal;
  std::optional<updates::UpdateState> last;
  updates::UpdateState checked;
  std::optional<std::string> install_refusal;

 private:
  vindrel_core::db::Core& core_;
};

// What one call brought back. `calls` counts the replies, so a command that answers twice or not
// at all is told apart from one that answers once; `json` stays empty without a reply.
struct Answer {
  bool handled = false;
  int calls = 0;
  bool ok = false;
  std::string json;
};

// A fresh core and a recording application for each test, managed in `state_`. No focus-notice
// handle is set there; tests that need one build a state of their own.
class ShellCommands : public ::testing::Test, protected vindrel_core::testing::CoreFixture {
 protected:
  void SetUp() override {
    app_ = std::make_unique<RecordingApp>(*core);
    // The state table gets plain pointers; the fixture keeps owning both objects.
    state_.core.set(core.get());
    state_.app.set(app_.get());
  }

  // Runs one command by name with its arguments as JSON text. The reply is written into a local
  // through a reference, so it has to arrive before the handler returns; the tests count on that
  // for the kAsync commands as well.
  Answer call(std::string_view name, std::string_view args, lib::ManagedState* state = nullptr) {
    Answer a;
    // A given state replaces the fixture's whole, application included.
    a.handled = lib::invoke_handler(state ? *state : state_, name, args, [&](bool ok, std::string json) {
      ++a.calls;
      a.ok = ok;
      a.json = std::move(json);
    });
    return a;
  }

  // A failed read fails the test and then returns none, so a none without a failure means that the
  // row does not exist.
  std::optional<std::string> setting(const char* key) {
    auto value = vindrel_core::settings::get_setting(*core, key);
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : std::nullopt;
  }

  std::unique_ptr<RecordingApp> app_;
  lib::ManagedState state_;
};

// Compares the whole request list, order included, so showing the main window before hiding the
// menu would fail.
TEST_F(ShellCommands, TrayMenuHidesTheMenuFirstThenActs) {
  // The frame's own refusals are a bare JSON string with this beginning, unlike a command's error,
  // which is an object with a "message".
  const std::string invalid = "invalid args `action` for command `tray_menu`: ";
  struct Case {
    const char* args;
    bool ok;
    std::string json;
    std::vector<std::string> requests;
  };
  // A variant without data is accepted both as a plain string and as an object with a null value;
  // names are matched in lower case only.
  const Case cases[] = {
      {R"({"action":"open"})", true, "null", {"hide tray-menu", "show main"}},
      {R"({"action":{"open":null}})", true, "null", {"hide tray-menu", "show main"}},
      {R"({"action":"quit"})", true, "null", {"hide tray-menu", "quit"}},
      {R"({"action":"dismiss"})", true, "null", {"hide tray-menu"}},
      // An unreadable action changes nothing, the menu included.
      {R"({"action":"close"})", false,
       "\"" + invalid + "unknown variant `close`, expected one of `open`, `quit`, `dismiss`\"", {}},
      {R"({"action":"Open"})", false,
       "\"" + invalid + "unknown variant `Open`, expected one of `open`, `quit`, `dismiss`\"", {}},
      {"{}", false, "\"" + invalid + "command tray_menu missing required key action\"", {}},
  };
  for (const auto& c : cases) {
    // The cases share one application, so the requests of the case before must go first.
    app_->requests.clear();
    Answer a = call("tray_menu", c.args);
    EXPECT_TRUE(a.handled) << c.args;
    EXPECT_EQ(a.calls, 1) << c.args;
    EXPECT_EQ(a.ok, c.ok) << c.args;
    EXPECT_EQ(a.json, c.json) << c.args;
    EXPECT_EQ(app_->requests, c.requests) << c.args;
  }
  // The focus mini window's click only brings the main window forward.
  app_->requests.clear();
  // Exactly one request is expected: unlike tray_menu, this command hides nothing.
  Answer open = call("focus_mini_open", "{}");
  EXPECT_EQ(open.json, "null");
  EXPECT_EQ(app_->requests, std::vector<std::string>{"show main"});
}

// The focus-notice thread's side of a managed FocusNoticeHandle: the slot it shares and
// the receiving end of its wake channel.
struct FocusNoticeThread {
  // Plays the receiving side. The slot is shared with the handle, so a test can fill it before the
  // call and read it afterwards; the queue stays here while the sender goes into the handle.
  FocusNoticeThread() : slot(std::make_shared<focus_notice::HiddenSession>()) {
    auto [queue, sender] = vindrel_core::reminders::WakeQueue::create();
    wakes = std::move(queue);
    // Built in place because the handle holds mutexes and so can be neither copied nor moved.
    handle.emplace(slot, sender);
  }
  // Whether a wake arrived since the last look.
  bool woken() { return wakes->wait(std::chrono::milliseconds(0)) == vindrel_core::reminders::WakeChannel::Wake::Message; }

  std::shared_ptr<focus_notice::HiddenSession> slot;
  std::shared_ptr<vindrel_core::reminders::WakeQueue> wakes;
  std::optional<focus_notice::FocusNoticeHandle> handle;
};

// Adds a session row without an end, which the core takes for a running one. Writing straight to
// the connection announces no change, so the notices a test sees come from the command. The id
// goes into the SQL text as it is and must hold no quote. The lock ends with the function, before
// the command needs it.
void start_session(vindrel_core::db::Core& core, std::string_view id, std::int64_t started_at) {
  auto locked = core.lock();
  vindrel_core::testing::exec_or_fail(
      locked.conn(), fmt::format("INSERT INTO focus_sessions (id, started_at, created_at, updated_at) "
                                 "VALUES ('{}', {}, 1, 1)",
                                 id, started_at));
}

// Each case checks everything the two mini-window commands could touch: the slot, the wake, the
// stored setting and the announced changes. That way a case also shows what must stay as it was.
TEST_F(ShellCommands, FocusMiniHideFollowsTheSlotTable) {
  const std::string invalid = "\"invalid args `forever` for command `focus_mini_hide`: ";
  struct Case {
    const char* name;
    std::optional<std::string> slot_before;
    std::optional<std::string> running;  // the session started before the call
    const char* command;
    const char* args;
    bool ok;
    std::string json;
    std::optional<std::string> slot_after;
    bool woken;
    std::optional<std::string> notify_focus;  // "notify.focus" after the call
    std::vector<std::vector<ChangeKind>> changes;
  };
  const Case cases[] = {
      {"hide while A runs", std::nullopt, "session-a", "focus_mini_hide", R"({"forever":false})", true, "null",
       "session-a", true, std::nullopt, {}},
      {"hide replaces an earlier id", "session-old", "session-a", "focus_mini_hide", R"({"forever":false})", true,
       "null", "session-a", true, std::nullopt, {}},
      {"hide while nothing runs clears", "session-old", std::nullopt, "focus_mini_hide", R"({"forever":false})", true,
       "null", std::nullopt, true, std::nullopt, {}},
      // For good: only the setting; its `settings` change is what wakes the thread.
      {"forever keeps the slot", "session-old", "session-a", "focus_mini_hide", R"({"forever":true})", true, "null",
       "session-old", false, "off", {{ChangeKind::Settings}}},
      {"forever with nothing hidden", std::nullopt, std::nullopt, "focus_mini_hide", R"({"forever":true})", true,
       "null", std::nullopt, false, "off", {{ChangeKind::Settings}}},
      {"open leaves the slot", "session-old", "session-a", "focus_mini_open", "{}", true, "null", "session-old", false,
       std::nullopt, {}},
      // Unreadable "forever": refused before anything is read or written.
      {"forever missing", "session-old", "session-a", "focus_mini_hide", "{}", false,
       invalid + "command focus_mini_hide missing required key forever\"", "session-old", false, std::nullopt, {}},
      {"forever as a string", "session-old", "session-a", "focus_mini_hide", R"({"forever":"true"})", false,
       invalid + R"(invalid type: string \"true\", expected a boolean")", "session-old", false, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // A new database for each case: an "off" stored by one would otherwise be found by the next.
    vindrel_core::testing::CoreFixture fresh;
    if (c.running) start_session(*fresh.core, *c.running, 1000);
    RecordingApp app(*fresh.core);
    FocusNoticeThread thread;
    // Filling the slot directly sends no wake, so a wake found later was sent by the command.
    thread.slot->set(c.slot_before);
    // Declared after the application and the thread's side, so it is destroyed before the objects
    // it points to.
    lib::ManagedState state;
    state.core.set(fresh.core.get());
    state.app.set(&app);
    state.focus_notice.set(&*thread.handle);

    Answer a = call(c.command, c.args, &state);
    EXPECT_TRUE(a.handled) << c.name;
    EXPECT_EQ(a.calls, 1) << c.name;
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
    EXPECT_EQ(thread.slot->get(), c.slot_after) << c.name;
    // Looks without waiting, which is enough because the command has already returned. In the
    // "forever" cases no wake is expected: nothing here listens for the settings change that would
    // bring one.
    EXPECT_EQ(thread.woken(), c.woken) << c.name;
    auto notify = vindrel_core::settings::get_setting(*fresh.core, "notify.focus");
    ASSERT_TRUE(notify) << c.name;
    // Compares the optional inside the successful read, so a case expecting none demands that no
    // row was written.
    EXPECT_EQ(*notify, c.notify_focus) << c.name;
    // One inner list for each announcement: hiding until the session ends announces nothing,
    // hiding for good announces one change of the settings.
    EXPECT_EQ(fresh.notices, c.changes) << c.name;
  }
}

TEST_F(ShellCommands, FocusMiniHideWithoutTheNoticeThreadStillAnswersNull) {
  // The fixture manages no FocusNoticeHandle, as while the setup is still running.
  start_session(*core, "session-a", 1000);
  // The running session is read as usual, then the lookup finds no handle and the command ends
  // with success, with nothing stored and nothing announced.
  Answer a = call("focus_mini_hide", R"({"forever":false})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(app_->requests.empty());
}

// Each case breaks the one table its branch needs: the query for the running session with false,
// the write of the setting with true. Both errors return before the slot or the wake is reached.
TEST_F(ShellCommands, FocusMiniHideAnswersCoreFailuresAndKeepsTheSlot) {
  struct Case {
    const char* args;
    const char* dropped_table;
    std::string json;
  };
  const Case cases[] = {
      {R"({"forever":false})", "focus_sessions", R"({"message":"ошибка базы данных: no such table: focus_sessions"})"},
      {R"({"forever":true})", "settings", R"({"message":"ошибка базы данных: no such table: settings"})"},
  };
  for (const auto& c : cases) {
    vindrel_core::testing::CoreFixture fresh;
    start_session(*fresh.core, "session-a", 1000);
    // Dropped only after the session row is in, since start_session needs the table itself.
    fresh.exec(fmt::format("DROP TABLE {}", c.dropped_table));
    RecordingApp app(*fresh.core);
    FocusNoticeThread thread;
    thread.slot->set("session-old");
    lib::ManagedState state;
    state.core.set(fresh.core.get());
    state.app.set(&app);
    state.focus_notice.set(&*thread.handle);

    Answer a = call("focus_mini_hide", c.args, &state);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.json, c.json) << c.args;
    // The old id must survive. Clearing the slot on a failed read would bring back a window the
    // user had hidden.
    EXPECT_EQ(thread.slot->get(), "session-old") << c.args;
    EXPECT_FALSE(thread.woken()) << c.args;
  }
}

// Follows the entry and the stored row through switching on, switching off, an unreadable argument
// and a refusal by the system. The steps build on each other: the "off" stored in the middle is
// what the refusal must leave in place.
TEST_F(ShellCommands, AutostartReportsAndSwitchesTheEntry) {
  EXPECT_EQ(call("autostart", "{}").json, R"({"supported":true,"on":false})");

  Answer on = call("autostart_set", R"({"on":true})");
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.json, "null");
  EXPECT_EQ(setting("app.autostart"), "on");
  EXPECT_EQ(call("autostart", "{}").json, R"({"supported":true,"on":true})");

  // Drops the announcement of the first switch, so the check below counts only that of the second.
  notices.clear();
  EXPECT_EQ(call("autostart_set", R"({"on":false})").json, "null");
  EXPECT_EQ(setting("app.autostart"), "off");
  // The entry itself has followed, not only the stored row.
  EXPECT_FALSE(app_->entry_on);
  EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::Settings}}));

  // A string is not a boolean: refused before the entry is touched.
  app_->requests.clear();
  Answer text = call("autostart_set", R"({"on":"true"})");
  EXPECT_FALSE(text.ok);
  EXPECT_EQ(text.json,
            R"("invalid args `on` for command `autostart_set`: invalid type: string \"true\", expected a boolean")");
  EXPECT_TRUE(app_->requests.empty());

  // The system's refusal reaches the page unchanged and the setting stays.
  app_->autostart_refusal = "Permission denied (os error 13)";
  // The refusal comes from the entry, which is switched before the row is written; in the other
  // order the row would now read "on".
  Answer refused = call("autostart_set", R"({"on":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"x({"message":"Permission denied (os error 13)"})x");
  EXPECT_EQ(setting("app.autostart"), "off");
  // A failed question reads as off.
  app_->entry_on = true;
  // The refusal set above still holds while the entry is on, so the false can only come from the
  // failed question and not from the entry.
  EXPECT_EQ(call("autostart", "{}").json, R"({"supported":true,"on":false})");
}

// The desktop's text becomes the "message" of the error without anything added. Both calls are in
// the list, as the refused one was passed on too.
TEST_F(ShellCommands, OpenDataFolderAsksTheDesktopAndAnswersItsRefusal) {
  Answer opened = call("open_data_folder", "{}");
  EXPECT_TRUE(opened.ok);
  EXPECT_EQ(opened.json, "null");
  app_->open_refusal = "не удалось открыть папку: No such file or directory";
  Answer refused = call("open_data_folder", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"message":"не удалось открыть папку: No such file or directory"})");
  EXPECT_EQ(app_->requests, (std::vector<std::string>{"open folder", "open folder"}));
}

// The page's data URL reaches the desktop as it came, and the desktop's refusal reaches the
// page as the command's own error, so the export can say why nothing was copied.
TEST_F(ShellCommands, ClipboardPicturePutHandsTheUrlOverAndAnswersTheRefusal) {
  // The page's key is camelCase, while the command declares it as data_url.
  Answer put = call("clipboard_picture_put", R"({"dataUrl":"data:image/png;base64,iVBORw0KGgo="})");
  EXPECT_TRUE(put.ok);
  EXPECT_EQ(put.json, "null");
  app_->clipboard_refusal = "буфер обмена не принял картинку";
  Answer refused = call("clipboard_picture_put", R"({"dataUrl":"data:image/png;base64,iVBORw0KGgo="})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"message":"буфер обмена не принял картинку"})");
  // The text must be the same to the last character; the refused call handed it over as well.
  EXPECT_EQ(app_->requests, (std::vector<std::string>{"put clipboard data:image/png;base64,iVBORw0KGgo=",
                                                      "put clipboard data:image/png;base64,iVBORw0KGgo="}));
}

TEST_F(ShellCommands, UpdateCommandsAnswerPlainStatesAndInstallRefusals) {
  // No check has ended yet, so the empty optional becomes null.
  EXPECT_EQ(call("update_state", "{}").json, "null");
  // The values stand in the order of the JSON below: current, available, notes, installable,
  // error. An empty one is written as null and not left out.
  app_->last = updates::UpdateState{"1.0.0", "1.1.0", std::nullopt, true, std::nullopt};
  EXPECT_EQ(call("update_state", "{}").json,
            R"({"current":"1.0.0","available":"1.1.0","notes":null,"installable":true,"error":null})");

  // A check that failed is still a successful command: the reason travels in the state's `error`
  // field, so `ok` stays true.
  app_->checked = updates::UpdateState{"1.0.0", std::nullopt, std::nullopt, false, "сервер обновлений не ответил"};
  Answer checked = call("update_check", "{}");
  EXPECT_TRUE(checked.ok);
  EXPECT_EQ(checked.json,
            R"({"current":"1.0.0","available":null,"notes":null,"installable":false,"error":"сервер обновлений не ответил"})");

  // Unlike a failed check, a refused installation is an error of the command itself.
  app_->install_refusal = "Сначала проверьте обновления.";
  Answer refused = call("update_install", "{}");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"message":"Сначала проверьте обновления."})");
  app_->install_refusal.reset();
  EXPECT_EQ(call("update_install", "{}").json, "null");
  // update_state was called twice and left no request, which shows that it starts no check.
  EXPECT_EQ(app_->requests, (std::vector<std::string>{"check", "install", "install"}));
}

// With a core but no application in the state, the commands that need one must behave as if they
// had no entry in the table.
TEST_F(ShellCommands, WithoutAnApplicationTheyAreUnknown) {
  lib::ManagedState headless;
  headless.core.set(core.get());
  std::vector<std::string_view> on_the_application;
  for (const auto& spec : command_table()) {
    // Entries without an availability test exist in every state and are passed over.
    if (!spec.available) continue;
    on_the_application.push_back(spec.name);
    // Some of these commands require arguments, yet the empty object is enough: presence is
    // decided before the arguments are read. Otherwise tray_menu would complain of its missing
    // "action" here.
    Answer a = call(spec.name, "{}", &headless);
    EXPECT_FALSE(a.handled) << spec.name;
    EXPECT_EQ(a.calls, 0) << spec.name;
    std::string json;
    // invoke_handler only reports that it did not handle the name and sends no reply; invoke turns
    // that into the answer the page gets.
    lib::invoke(headless, spec.name, "{}", [&](bool, std::string j) { json = std::move(j); });
    EXPECT_EQ(json, "\"Command " + std::string(spec.name) + " not found\"");
  }
  // Exactly the commands that take the application, alone or with the state table.
  EXPECT_EQ(on_the_application,
            (std::vector<std::string_view>{"open_data_folder", "focus_mini_open", "focus_mini_hide", "tray_menu",
                                           "autostart", "autostart_set", "update_state", "update_check",
                                           "update_install", "clipboard_picture", "clipboard_picture_put"}));
  // The fixture's application is not in the headless state, so nothing may have reached it.
  EXPECT_TRUE(app_->requests.empty());
}

// The rule acts only when no row exists: "off", "on" and even an unknown text such as "yes" leave
// both the entry and the row alone.
TEST_F(ShellCommands, StartUpSwitchesAutostartOnOnlyWhileUndecided) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> refusal;
    std::vector<std::string> requests;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"enable"}, "on"},
      {"off", std::nullopt, {}, "off"},
      {"on", std::nullopt, {}, "on"},
      {"yes", std::nullopt, {}, "yes"},
      // A refused switch writes nothing, so the next start tries again.
      {std::nullopt, "Read-only file system (os error 30)", {"enable"}, std::nullopt},
  };
  for (const auto& c : cases) {
    vindrel_core::testing::CoreFixture fresh;
    RecordingApp app(*fresh.core);
    if (c.stored) {
      // Stored before the rule runs, as if an earlier start or the user had decided.
      ASSERT_TRUE(vindrel_core::settings::set_setting(*fresh.core, "app.autostart", *c.stored));
    }
    // Set before the call. In the refused case "enable" is still noted, while the row stays
    // missing.
    app.autostart_refusal = c.refusal;
    lib::apply_autostart_setting(app);
    // The label is the stored value; the two cases without one both print "(none)".
    EXPECT_EQ(app.requests, c.requests) << c.stored.value_or("(none)");
    auto after = vindrel_core::settings::get_setting(*fresh.core, "app.autostart");
    ASSERT_TRUE(after);
    // Checked apart from the requests: a rule that rewrote "yes" as "on" without touching the
    // entry would fail only here.
    EXPECT_EQ(*after, c.after) << c.stored.value_or("(none)");
  }
}

}  // namespace
}  // namespace quembly_lib::commands
