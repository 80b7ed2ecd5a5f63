// The sync commands through the headless tool's code path while no account is signed in:
// the status and its pending count, the refusals of a round and of the usage request,
// the nudge and its state, the records' JSON, and their place and shape in the catalogue
// and the pages' client. Rounds against a real server are the core's to test.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/line_testing.hpp"
#include "json/writer.hpp"
#include "schema/typescript.hpp"
#include "storage/secret_store.hpp"
#include "storage/storage_testing.hpp"
#include "sync/commands.hpp"
#include "sync/sync_records.hpp"
#include "sync/trigger.hpp"

namespace quembly_lib::commands {
namespace {

using vindrel_core::sync::SyncReport;
using vindrel_core::sync::SyncStatus;
using vindrel_core::sync::SyncUsage;

class SyncCommands : public ::testing::Test,
                     protected vindrel_core::testing::CoreFixture,
                     protected quembly_lib::testing::CommandLines {
 protected:
  SyncCommands() {
    state_.core.set(core.get());
    core->install_secret_store(std::make_shared<vindrel_core::secret_store::MemorySecretStore>());
  }

  std::uint32_t pending() {
    auto status = ok("sync_status");
    const json::Value* value = status.find("pending");
    EXPECT_TRUE(value);
    return value ? static_cast<std::uint32_t>(value->as_uint()) : 0;
  }

  // Whatever the thread would have received, in order; none once nothing is queued.
  static std::vector<std::uint8_t> drain(sync::SignalReceiver& receiver) {
    std::vector<std::uint8_t> out;
    for (;;) {
      auto r = receiver.receive_until(std::chrono::steady_clock::now());
      if (r.kind != sync::SignalReceiver::Received::Kind::Signal) return out;
      out.push_back(r.value);
    }
  }
};

TEST_F(SyncCommands, SignedOutStatusCountsWhatWaitsToGoOut) {
  const std::uint32_t before = pending();
  EXPECT_EQ(run("sync_status"),
            "ok\t{\"signedIn\":false,\"lastSyncedAt\":null,\"pending\":" + std::to_string(before) + "}");
  // Local changes are captured while signed out too: each new row waits to go out.
  ok("folder_create", R"({"name":"Дом","parentId":null,"position":{"kind":"last"}})");
  EXPECT_EQ(pending(), before + 1);
  ok("task_create", R"({"task":{"title":"Купить хлеб"}})");
  EXPECT_EQ(pending(), before + 2);
}

TEST_F(SyncCommands, RoundAndUsageNeedAnAccount) {
  EXPECT_EQ(run("sync_now"), "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
  EXPECT_EQ(run("sync_usage"), "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
  // A refused round leaves the status as it was.
  EXPECT_EQ(ok("sync_status").find("lastSyncedAt")->is_null(), true);
}

TEST_F(SyncCommands, NudgeAnswersNullAndSendsOneNudgePerCall) {
  auto [sender, receiver] = sync::make_signal_channel();
  sync::SyncTrigger trigger(std::make_shared<std::atomic<bool>>(false), sender);
  state_.worker.set(&trigger);
  EXPECT_EQ(run("sync_nudge"), "ok\tnull");
  EXPECT_EQ(run("sync_nudge"), "ok\tnull");
  EXPECT_EQ(drain(receiver), (std::vector<std::uint8_t>{1, 1}));
  // The frame still checks the payload text of a command without arguments.
  EXPECT_TRUE(run("sync_nudge", "{").starts_with("err\t\"")) << run("sync_nudge", "{");
  EXPECT_TRUE(drain(receiver).empty());
}

TEST_F(SyncCommands, NudgeToATriggerWithoutAThreadIsLostQuietly) {
  std::optional<sync::SyncTrigger> trigger;
  {
    auto [sender, receiver] = sync::make_signal_channel();
    trigger.emplace(std::make_shared<std::atomic<bool>>(false), sender);
  }  // the receiver is gone, as in the headless tool
  state_.worker.set(&*trigger);
  EXPECT_EQ(run("sync_nudge"), "ok\tnull");
  trigger->close();
  EXPECT_EQ(run("sync_nudge"), "ok\tnull");
}

TEST_F(SyncCommands, NudgeWithoutTheTriggerIsRefusedByTheFrame) {
  std::string expected = "err\t";
  json::write_string(expected, state_not_managed("worker", "sync_nudge"));
  EXPECT_EQ(run("sync_nudge"), expected);
}

TEST(SyncRecords, KeysInDeclaredOrderAndIntegerValues) {
  EXPECT_EQ(json::to_json(SyncReport{1, 2, 3, 4, 5, 6, 4294967295u}),
            R"({"pulled":1,"pushed":2,"conflicts":3,"newerSchema":4,"tooLarge":5,"filesUploaded":6,)"
            R"("filesDownloaded":4294967295})");
  EXPECT_EQ(json::to_json(SyncStatus{true, 1767225600123, 7}),
            R"({"signedIn":true,"lastSyncedAt":1767225600123,"pending":7})");
  EXPECT_EQ(json::to_json(SyncStatus{}), R"({"signedIn":false,"lastSyncedAt":null,"pending":0})");
  // A negative count from the server is passed on as it came.
  EXPECT_EQ(json::to_json(SyncUsage{-5, 9007199254740993}), R"({"usedBytes":-5,"quotaBytes":9007199254740993})");
}

TEST(SyncCatalogue, EntriesFollowTheAccountStatusWithTheirShapes) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const auto at = std::find(names.begin(), names.end(), "account_status");
  ASSERT_NE(at, names.end());
  ASSERT_LE(at - names.begin() + 6, names.end() - names.begin());
  EXPECT_EQ(std::vector<std::string_view>(at, at + 6),
            (std::vector<std::string_view>{"account_status", "sync_now", "sync_status", "sync_usage", "sync_nudge",
                                           "account_device_name"}));
  // Entries 68 to 73 of the catalogue.
  EXPECT_EQ(at - names.begin(), 67);

  struct Entry {
    std::string_view name;
    Kind kind;
    ResultForm form;
    std::string_view doc;
  };
  const Entry entries[] = {
      {"sync_now", Kind::Async, ResultForm::ValueOrError,
       " Сверка с сервером сейчас (кнопка «Синхронизировать»). Фоновая сверка при этом ждёт."},
      {"sync_status", Kind::Async, ResultForm::ValueOrError, ""},
      {"sync_usage", Kind::Async, ResultForm::ValueOrError, ""},
      {"sync_nudge", Kind::InCall, ResultForm::None,
       " Повод свериться: интерфейс перешёл в другой раздел. Сверку делает фоновый поток,\n"
       " и не чаще раза в десять секунд; команда возвращается сразу."},
  };
  for (const auto& e : entries) {
    const CommandSpec* spec = find_command(e.name);
    ASSERT_TRUE(spec) << e.name;
    EXPECT_EQ(spec->kind, e.kind) << e.name;
    EXPECT_EQ(spec->result_form, e.form) << e.name;
    EXPECT_EQ(spec->doc, e.doc) << e.name;
    EXPECT_EQ(spec->available, nullptr) << e.name;
  }
}

TEST(SyncCatalogue, ClientTypesTheRecordsAsTheyAreWritten) {
  const std::string client = schema::render_typescript(lib::build_interface_schema());
  for (std::string_view expected : {
           "  syncNow(): Promise<CommandResult<SyncReport>> {\n",
           "  syncStatus(): Promise<CommandResult<SyncStatus>> {\n",
           "  syncUsage(): Promise<CommandResult<SyncUsage>> {\n",
           "    return invoke(\"sync_nudge\", {}) as Promise<null>;\n",
           "/** Итог сверки для интерфейса. */\nexport type SyncReport = {\n  pulled: number;\n",
           "  /** Записи больше предела сервера: не отправлены. */\n  tooLarge: number;\n"
           "  filesUploaded: number;\n  filesDownloaded: number;\n};\n",
           // Always present, a number or null.
           "export type SyncStatus = {\n  signedIn: boolean;\n  lastSyncedAt: number | null;\n",
           "export type SyncUsage = {\n  usedBytes: number;\n  quotaBytes: number;\n};\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
