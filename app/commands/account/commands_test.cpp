// The account commands through the headless tool's code path: their place and shape in the
// catalogue and the pages' client, the records' JSON, and the inputs read by camelCase key.
// The flows themselves, against a real server, are in account_server_test.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/line_testing.hpp"
#include "schema/typescript.hpp"
#include "storage/secret_store.hpp"
#include "storage/storage_testing.hpp"

namespace quembly_lib::commands {
namespace {

class AccountCommands : public ::testing::Test,
                        protected vindrel_core::testing::CoreFixture,
                        protected quembly_lib::testing::CommandLines {
 protected:
  AccountCommands() {
    state_.manage("core", core.get());
    core->install_secret_store(std::make_shared<vindrel_core::keystore::MemorySecretStore>());
  }
};

TEST_F(AccountCommands, SignedOutStatusAndChecksNeedNoServer) {
  EXPECT_EQ(run("account_status"),
            "ok\t{\"signedIn\":false,\"email\":null,\"server\":\"https://sync.plavo.app\",\"deviceId\":null}");
  EXPECT_EQ(run("account_password_check", R"({"password":"корова","email":"a@b.ru"})").substr(0, 26),
            "ok\t{\"ok\":false,\"problem\":\"");
  EXPECT_EQ(run("account_password_check", R"({"password":"Лунный кит спит в пятницу 42","email":"a@b.ru"})"),
            "ok\t{\"ok\":true,\"problem\":null}");
  const std::string name = run("account_device_name");
  EXPECT_TRUE(name.starts_with("ok\t\"") && name.size() > 5) << name;
}

TEST_F(AccountCommands, WithoutAKeyStoreTheSessionCannotBeRead) {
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
  const std::string refused = run("account_login", snake);
  EXPECT_TRUE(refused.starts_with("err\t") && refused.find("deviceName") != std::string::npos) << refused;
  EXPECT_EQ(run("account_password_change", R"({"input":{"current":"a","password":"b"}})"),
            "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
  EXPECT_EQ(run("account_devices"), "err\t{\"message\":\"устройство не вошло в аккаунт\"}");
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
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "focus_csv_save") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;
  EXPECT_EQ(names[first + block.size()], "backup_status");
  for (auto name : block) {
    if (name.starts_with("sync_")) continue;  // checked with the sync commands
    const CommandSpec* spec = find_command(name);
    ASSERT_TRUE(spec) << name;
    const bool plain = name == "account_device_name";
    EXPECT_EQ(spec->kind, plain ? Kind::Handler : Kind::Async) << name;
    EXPECT_EQ(spec->result_form, plain ? ResultForm::Plain : ResultForm::ValueOrError) << name;
    EXPECT_EQ(!spec->doc.empty(), plain) << name;
  }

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
