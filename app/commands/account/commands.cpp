/*
 * Appends the account commands to the command table. Each entry binds a function, given as a
 * template argument, to its public name and to the names and types of its arguments, and the
 * pages' client is rendered from the same entries. The table keeps the order of the pushes, so the
 * status function has to be called first, then the sync entries added, then the rest.
 */
#include "account/commands.hpp"

#include <string>
#include <vector>

#include "account/account_records.hpp"
#include "account/checks.hpp"
#include "account/devices.hpp"
#include "account/login.hpp"
#include "account/password.hpp"
#include "account/registration.hpp"
#include "account/reset.hpp"
#include "storage/db.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace va = vindrel_core::account;
using vindrel_core::Result;
using vindrel_core::db::Core;

namespace {

// The two commands whose core functions need no Core: the command table hands every
// command its state, and their answers keep the shapes the pages read.
Result<va::PasswordCheck> account_password_check(Core&, std::string password, std::string email) {
  return va::account_password_check(password, email);
}

// Returning a bare string instead of a Result gives the command the plain answer form: the client
// sees Promise<string> without the error envelope.
std::string account_device_name(Core&) { return va::account_device_name(); }

}  // namespace

void add_account_status_command(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&va::account_status>("account_status", Kind::Async));
}

void add_account_commands(std::vector<CommandSpec>& t) {
  using Text = std::string;
  t.push_back(make_command<&account_device_name>(
      "account_device_name", kInCall, " Название этого устройства по умолчанию: имя компьютера или «Телефон»."));
  t.push_back(make_command<&account_password_check, Arg<"password", Text>, Arg<"email", Text>>(
      "account_password_check", kAsync));
  t.push_back(make_command<&va::account_register, Arg<"input", va::RegisterInput>>("account_register", kAsync));
  t.push_back(make_command<&va::account_login, Arg<"input", va::LoginInput>>("account_login", kAsync));
  // Callers use the string, not the function's name: logout is reached as account_logout.
  t.push_back(make_command<&va::logout>("account_logout", kAsync));
  t.push_back(make_command<&va::account_reset, Arg<"input", va::ResetInput>>("account_reset", kAsync));
  t.push_back(make_command<&va::account_password_change, Arg<"input", va::PasswordChangeInput>>(
      "account_password_change", kAsync));
  t.push_back(make_command<&va::account_devices>("account_devices", kAsync));
  t.push_back(make_command<&va::account_device_revoke, Arg<"id", Text>>("account_device_revoke", kAsync));
}

}  // namespace quembly_lib::commands
