// The bridge's message entry (Bridge::handle) without a window: text that is not valid
// in the arguments of application and framework commands.
#include "bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "windows/windows.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::bridge {
namespace {

using namespace std::string_literals;

// The comparison lets a test check success and text in one EXPECT_EQ, and the stream operator
// below makes a failure readable.
struct Answer {
  bool ok = false;
  std::string json;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) { return out << (a.ok ? "ok " : "err ") << a.json; }

class BridgeTest : public ::testing::Test, protected vindrel_core::testing::CoreFixture {
 protected:
  // The dispatch lambda reaches the database through state_, so the fixture's core must be in
  // place before the first send.
  void SetUp() override { state_.core.set(core.get()); }

  // One message from the local main page, and its answer (from a worker for the
  // application's commands).
  Answer send(const std::string& command, const std::string& args) {
    // Shared because the callback may still run after send has given up waiting, and because
    // std::function needs a copyable callable, which a lambda owning a bare promise is not.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    bridge_.handle("main", true, command, args, [promise](bool ok, std::string json) {
      promise->set_value({ok, std::move(json)});
    });
    // A call that is never answered fails its comparison after ten seconds instead of hanging the
    // run.
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "<no answer>"};
    return answered.get();
  }

  windows::Windows windows_{nullptr, {}, false};
  lib::ManagedState state_;
  // Declared last so that it is destroyed first: its workers are joined while state_ and windows_,
  // which their jobs use, still exist.
  Bridge bridge_{windows_,
                 [this](std::string_view command, lib::Payload payload, lib::Respond respond) {
                   lib::invoke(state_, command, payload, std::move(respond));
                 },
                 nullptr};
};

// After each refusal the folder list must still be empty, which shows both that nothing was
// created and that the worker goes on answering.
TEST_F(BridgeTest, ApplicationCommandsRefuseBrokenTextAndKeepAnswering) {
  struct Case {
    const char* name;
    std::string name_json;
    std::string reason;
  };
  const Case cases[] = {
      {"lone 0xFF", "\"a\xFF\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"truncated two-byte", "\"\xD0\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"overlong C0 AF", "\"\xC0\xAF\"", "invalid JSON: invalid UTF-8 in string at byte 9"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"lone leading surrogate", R"("\ud800")", "invalid JSON: lone leading surrogate at byte 15"},
      {"lone trailing surrogate", R"("\udc00")", "invalid JSON: lone trailing surrogate at byte 15"},
      {"leading surrogate before a letter", R"("\ud800\u0041")", "invalid JSON: lone leading surrogate at byte 21"},
      {"NUL", R"("a\u0000b")", R"(invalid value: string \"a\\0b\", expected a string without NUL characters)"},
  };
  for (const auto& c : cases) {
    const Answer refused = send("folder_create", "{\"name\":" + c.name_json + ",\"position\":{\"kind\":\"last\"}}");
    EXPECT_EQ(refused, (Answer{false, "\"invalid args `name` for command `folder_create`: " + c.reason + "\""}))
        << c.name;
    EXPECT_EQ(send("folders", "{}"), (Answer{true, "[]"})) << c.name;
  }
  // The command's invalid byte comes back as the replacement character U+FFFD, whose UTF-8 bytes
  // are EF BF BD, so the answer stays valid JSON.
  EXPECT_EQ(send("\xFF", "{}"), (Answer{false, "\"Command \xEF\xBF\xBD not found\""}));
}

// Framework arguments are read leniently: text that is not JSON counts as no arguments
// and a value of the wrong type as absent, so no call stops the program.
TEST_F(BridgeTest, FrameworkCommandsTakeDefaultsForWhatTheyCannotUse) {
  struct Case {
    const char* command;
    std::string args;
    Answer answer;
  };
  // One bad string spoils the whole argument text, so handler 7 beside a broken "x" is read as 0.
  // The fixture opens no windows, hence "window not found" even when the label falls back to the
  // caller.
  const Case cases[] = {
      {"plugin:event|listen", R"({"handler":7})", {true, "7"}},
      {"plugin:event|listen", R"({"handler":1,"handler":5})", {true, "5"}},
      {"plugin:event|listen", R"({"handler":2.9})", {true, "2"}},
      {"plugin:event|listen", R"({"handler":true})", {true, "1"}},
      {"plugin:event|listen", R"({"handler":"7"})", {true, "0"}},
      {"plugin:event|listen", R"([7])", {true, "0"}},
      {"plugin:event|listen", "{\"handler\":7,\"x\":\"\xFF\"}", {true, "0"}},
      {"plugin:event|listen", R"({"handler":7,"x":"\ud800"})", {true, "0"}},
      {"plugin:event|emit", R"({"event":5,"payload":{"a":"b\u0000"}})", {true, "null"}},
      {"plugin:event|emit_to", R"({"event":"x","target":{"label":3}})", {true, "null"}},
      {"plugin:window|is_maximized", R"({"label":"\udc00"})", {false, R"("window not found")"}},
      {"plugin:window|is_maximized", R"({"label":5})", {false, R"("window not found")"}},
      {"plugin:app|version", "\xC0\xAF", {true, R"("1.0.0")"}},
  };
  for (const auto& c : cases) EXPECT_EQ(send(c.command, c.args), c.answer) << c.command << " " << c.args;
}

// The second label covers both repairs: its quote is escaped and its invalid byte replaced.
TEST(PageScript, LabelIsAJsonString) {
  EXPECT_NE(page_script("main").find("const label = \"main\";"), std::string::npos);
  EXPECT_NE(page_script("a\"b\xFF").find("const label = \"a\\\"b\xEF\xBF\xBD\";"), std::string::npos);
}

}  // namespace
}  // namespace quembly_lib::bridge
