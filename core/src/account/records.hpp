// The account's records that cross into the pages: the inputs of the account commands,
// the outcomes of login and logout, the account status, one device of the list and the
// password check. Plain values; the JSON shapes live with the commands.
//
// The inputs carry the typed password (and for a reset the recovery words) as plain
// strings because that is how they arrive from the page; the flows wipe them when done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vindrel_core::account {

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::string server;  // the session's server; without a session the default address
  std::optional<std::string> device_id;
};

struct RegisterInput {
  std::string server;
  std::string invite;
  std::string email;
  std::string password;
  std::string device_name;
};

struct LoginInput {
  std::string server;
  std::string email;
  std::string password;
  std::string device_name;
};

struct ResetInput {
  std::string server;
  std::string email;
  std::string words;
  std::string password;  // the new password
  std::string device_name;
};

struct PasswordChangeInput {
  std::string current;
  std::string password;
};

struct LoginOutcome {
  AccountStatus status;
  bool words_replaced = false;  // the device's own words gave way to the account's
};

struct LogoutOutcome {
  bool server_notified = false;
};

struct AccountDevice {
  std::string id;
  std::string name;
  std::string platform;
  std::int64_t created_at = 0;    // ms UTC
  std::int64_t last_seen_at = 0;  // ms UTC
  bool current = false;
};

struct PasswordCheck {
  bool ok = false;
  std::optional<std::string> problem;  // none when the password will do
};

}  // namespace vindrel_core::account
