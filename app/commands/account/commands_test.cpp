// The account commands through the headless tool's code path: their place and shape in the
// catalogue and the pages' client, the records' JSON, the inputs read by camelCase key, and
// what a sign-in the server accepted leaves behind when this device fails after it. The
// flows themselves, against a real server, are in server/testing/account_flow_test.cpp.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/account_testing.hpp"
#include "account/recovery.hpp"
#include "account/registration.hpp"
#include "account/reset.hpp"
#include "catalogue.hpp"
#include "frame/line_testing.hpp"
#include "schema/typescript.hpp"
#include "storage/secret_store.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {
namespace {

// Puts the fixture's core into the state that run() answers from, and gives it a memory secret
// store. With the store in place an absent session reads as signed out; without it account_status
// would answer an error.
class AccountCommands : public ::testing::Test,
                        protected vindrel_core::testing::CoreFixture,
                        protected quembly_lib::testing::CommandLines {
 protected:
  AccountCommands() {
    state_.core.set(core.get());
    core->install_secret_store(std::make_shared<vindrel_core::secret_store::MemorySecretStore>());
  }
};

TEST_F(AccountCommands, SignedOutStatusAndChecksNeedNoServer) {
  EXPECT_EQ(run("account_status"),
            "ok\t{\"signedIn\":false,\"email\":null,\"server\":\"https://sync.plavo.app\",\"deviceId\":null}");
  // The first 26 characters end with the opening quote of the problem's text. The wording stays
  // free, but the problem has to be a string and not null.
  EXPECT_EQ(run("account_password_check", R"({"password":"корова","email":"a@b.ru"})").substr(0, 26),
            "ok\t{\"ok\":false,\"problem\":\"");
  EXPECT_EQ(run("account_password_check", R"({"password":"Лунный кит спит в пятницу 42","email":"a@b.ru"})"),
            "ok\t{\"ok\":true,\"problem\":null}");
  // The name depends on the machine, so only its shape is checked. The prefix "ok", a tab and a
  // quote take 4 characters and the closing quote makes 5, so a length above 5 means the name is
  // not empty.
  const std::string name = run("account_device_name");
  EXPECT_TRUE(name.starts_with("ok\t\"") && name.size() > 5) << name;
}

TEST_F(AccountCommands, WithoutAKeyStoreTheSessionCannotBeRead) {
  // Stands for a device without a key store. The status is then an error and not signedIn false,
  // so a page cannot mistake an unreadable session for a signed-out device.
  core->install_secret_store(nullptr);
  EXPECT_EQ(run("account_status"),
            "err\t{\"message\":\"неверные данные: хранилище ключей на этом устройстве недоступно\"}");
}

TEST_F(AccountCommands, InputsAreReadByTheirCamelCaseKeys) {
  // Every key present, a device without a transport: the flow runs and stops at the network.
  const std::string login =
      R"({"input":{"server":"https://127.0.0.1:9","email":"a@b.ru","password":"Лунный кит спит в пятницу 42","deviceName":"Ноутбук"}})";
  EXPECT_EQ(run("account_login", login), "err\t{\"message\":\"сеть на этом устройстве недоступна\"}");
  const std::string snake =
      R"({"input":{"server":"https://127.0.0.1:9","email":"a@b.ru","password":"x","device_name":"Ноутбук"}})";
  // A misspelled key is not passed over: the answer has to name the missing deviceName, and the
  // flow does not get as far as the network error above.
  const std::string refused = run("account_login", snake);
  EXPECT_TRUE(refused.starts_with("err\t") && refused.find("deviceName") != std::string::npos) << refused;
  // Both commands need a session and this device has none, so they end in the same refusal. For
  // the password change it also shows that current and password were read.
  EXPECT_EQ(run("account_password_change", R"({"input":{"current":"a","password":"b"}})"),
            "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
  EXPECT_EQ(run("account_devices"), "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
}

// A registration or a reset that the server accepted, on a device that cannot record
// "account.resetProofSent": the command answers that write's error, but the device stays
// signed in (no logout is sent, the session stays), and the next round's recovery step
// sends the proof again and records it.
TEST(AccountCommandsAfterTheServerAccepted, AProofRecordThatFailsLeavesTheDeviceSignedInForTheRoundToResend) {
  namespace va = vindrel_core::account;
  using va::testing::AccountCore;
  // Both ids come from the scripted reply. The device id shows up again in account_status, and the
  // user id is the value finally recorded under the proof setting.
  constexpr std::string_view kUserId = "0190a1b2-0000-7000-8000-0000000000f1";
  constexpr std::string_view kDeviceId = "0190a1b2-0000-7000-8000-0000000000f9";
  constexpr std::string_view kPassword = "glacier trombone 47 saffron quietly";
  // One reply serves both cases, since a registration and a reset each end in the same kind of
  // session. The later upload has to carry access-new, and the stored session has to hold
  // refresh-new.
  const std::string reply = va::testing::session_reply_body(kUserId, kDeviceId, "access-new", 1'900'000'000'000,
                                                            "refresh-new", nlohmann::json::array());
  struct Case {
    std::string name;
    std::string command;
    // The requests the server answers before the session, and the command's argument.
    std::function<void(AccountCore&, const vindrel_core::backup::StoredKey&)> script;
    std::function<std::string(const vindrel_core::crypto::SecretText&)> input;
  } cases[] = {
      {"registration", "account_register",
       [&](AccountCore& on, const vindrel_core::backup::StoredKey&) {
         on.net->expect("POST", on.url(va::kRegisterPath), 200, reply);
       },
       [&](const vindrel_core::crypto::SecretText&) {
         // Doubled braces are fmt's way to write a literal brace; only the server and the password
         // are filled in.
         return fmt::format(R"({{"input":{{"server":"{}","invite":"клуб","email":"ada@example.test",)"
                            R"("password":"{}","deviceName":"Ноутбук"}}}})",
                            va::testing::kServer, kPassword);
       }},
      {"password reset", "account_reset",
       [&](AccountCore& on, const vindrel_core::backup::StoredKey& stored) {
         // A reset talks to the server twice: it first fetches the key blob that the typed words
         // open, then sends the reset itself. The blob is made from this device's own stored key,
         // so the words from set_up_words fit it.
         const auto blob = va::recovery_key_blob(stored);
         on.net->expect("POST", on.url(va::kRecoveryPreloginPath), 200,
                        fmt::format(R"({{"key_id":"{}","ciphertext":"{}"}})", va::testing::base64(stored.key_id),
                                    va::testing::base64(blob)));
         on.net->expect("POST", on.url(va::kResetPath), 200, reply);
       },
       [&](const vindrel_core::crypto::SecretText& words) {
         return fmt::format(R"({{"input":{{"server":"{}","email":"ada@example.test","words":"{}",)"
                            R"("password":"{}","deviceName":"Ноутбук"}}}})",
                            va::testing::kServer, words.view(), kPassword);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new device, so the session, the trigger and the scripted requests of one
    // case do not reach the next.
    AccountCore device;
    vindrel_core::crypto::SecretText words;
    vindrel_core::crypto::Key data_key;
    // Fills words and data_key as well: the words go into the reset's argument, the data key into
    // the proof expected at the end.
    const auto stored = device.set_up_words(words, data_key);
    lib::ManagedState state;
    state.core.set(&device.core());
    auto run = [&](std::string_view name, std::string_view args = "{}") {
      return answer_line(state, std::string(name) + "\t" + std::string(args));
    };
    auto proof_record = [&] {
      auto value = vindrel_core::settings::get_setting(device.core(), va::kResetProofSentSetting);
      EXPECT_TRUE(value);
      // A failed read gives a marker text, so it cannot pass for a setting that is absent, which
      // is nullopt.
      return value ? *value : std::optional<std::string>("<unreadable>");
    };
    // The trigger stops only the insert of this one key, so inserts of other settings go through
    // as usual. Its text becomes the error that the command answers.
    device.fx.exec(
        "CREATE TRIGGER no_proof BEFORE INSERT ON settings WHEN NEW.key = 'account.resetProofSent' "
        "BEGIN SELECT RAISE(ABORT, 'диск полон'); END");
    c.script(device, stored);
    // Counted before the command runs, this is the number of requests the case should use up: 1
    // for the registration, 2 for the reset.
    const std::size_t scripted = device.net->unused();

    EXPECT_EQ(run(c.command, c.input(words)), "err\t{\"message\":\"ошибка базы данных: диск полон\"}");
    EXPECT_EQ(device.net->sent().size(), scripted) << "nothing after the accepted answer: no logout";
    // The command's error does not mean signed out here: the session from the accepted reply is
    // kept although the proof record failed.
    EXPECT_EQ(run("account_status"), fmt::format("ok\t{{\"signedIn\":true,\"email\":\"ada@example.test\","
                                                 "\"server\":\"{}\",\"deviceId\":\"{}\"}}",
                                                 va::testing::kServer, kDeviceId));
    auto session = device.stored_session();
    ASSERT_TRUE(session);
    // Shows that the stored session is the one from this reply.
    EXPECT_EQ(session->refresh_token, "refresh-new");
    EXPECT_EQ(proof_record(), std::nullopt);

    // The next round: the setting still differs from the user id, so the proof goes again.
    device.fx.exec("DROP TRIGGER no_proof");
    // Scripted only now, after the checks above have shown that the command itself sent no proof.
    device.net->expect("PUT", device.url(va::kRecoveryPath), 204);
    auto step = va::run_recovery_upload(device.core());
    ASSERT_TRUE(step) << step.error().debug();
    EXPECT_EQ(*step, va::RecoveryStep::Uploaded);
    const auto sent = device.net->sent();
    // Exactly one request more than before: 2 in all after a registration, 3 after a reset.
    ASSERT_EQ(sent.size(), scripted + 1);
    EXPECT_EQ(sent.back().bearer, "access-new");
    const auto body = sent.back().body_json();
    // The proof comes from the data key and not from the words or the password, so a later round
    // can derive it again after the command has ended. A missing JSON key gives an empty string
    // here, which fails the comparison.
    EXPECT_EQ(body.value("proof", ""), va::testing::base64(va::derive_reset_proof_key(data_key).span()));
    EXPECT_EQ(body.value("key_id", ""), va::testing::base64(stored.key_id));
    EXPECT_FALSE(body.contains("ciphertext")) << "the server has the words' blob already";
    // The record holds the user id and not a mere yes, because a value that differs from the
    // current user's id counts as a proof not yet sent.
    EXPECT_EQ(proof_record(), std::string(kUserId));
  }
}

TEST(AccountCatalogue, EntriesFollowTheExportsWithTheirSignatures) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  // The sync entries stand between "account_status" and the rest of the account block.
  const std::vector<std::string_view> block = {
      "account_status",         "sync_now",         "sync_status",   "sync_usage",
      "sync_nudge",             "account_device_name", "account_password_check", "account_register",
      "account_login",          "account_logout",   "account_reset", "account_password_change",
      "account_devices",        "account_device_revoke"};
  // The block is found through the entry before it. If focus_csv_save were missing, find would
  // give the end and first would be the size plus one, which the next check turns into a failure
  // before names is indexed.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "focus_csv_save") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;
  EXPECT_EQ(names[first + block.size()], "backup_status");
  for (auto name : block) {
    if (name.starts_with("sync_")) continue;  // checked with the sync commands
    const CommandSpec* spec = find_command(name);
    ASSERT_TRUE(spec) << name;
    // The device name is the exception in all three checks below: it runs in the call, answers
    // without an envelope and carries a doc text.
    const bool plain = name == "account_device_name";
    EXPECT_EQ(spec->kind, plain ? Kind::InCall : Kind::Async) << name;
    EXPECT_EQ(spec->result_form, plain ? ResultForm::Plain : ResultForm::ValueOrError) << name;
    EXPECT_EQ(!spec->doc.empty(), plain) << name;
  }

  // Whole declaration lines are searched for, so a changed argument name, argument order or result
  // type fails here. A command that succeeds without a value appears as CommandResult<null>.
  const std::string client = schema::render_typescript(lib::build_interface_schema());
  for (std::string_view expected : {
           "  accountStatus(): Promise<CommandResult<AccountStatus>> {\n",
           "  accountDeviceName(): Promise<string> {\n",
           "  accountPasswordCheck(password: string, email: string): Promise<CommandResult<PasswordCheck>> {\n",
           "  accountRegister(input: RegisterInput): Promise<CommandResult<AccountStatus>> {\n",
           "  accountLogin(input: LoginInput): Promise<CommandResult<LoginOutcome>> {\n",
           "  accountLogout(): Promise<CommandResult<LogoutOutcome>> {\n",
           "  accountReset(input: ResetInput): Promise<CommandResult<LoginOutcome>> {\n",
           "  accountPasswordChange(input: PasswordChangeInput): Promise<CommandResult<null>> {\n",
           "  accountDevices(): Promise<CommandResult<AccountDevice[]>> {\n",
           "  accountDeviceRevoke(id: string): Promise<CommandResult<null>> {\n",
           "export type LoginOutcome = {\n  status: AccountStatus;\n",
           "  createdAt: number;\n  lastSeenAt: number;\n  current: boolean;\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
