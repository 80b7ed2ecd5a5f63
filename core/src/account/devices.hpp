// Who is signed in on this device and to which server, leaving the account, and the
// account's devices: the list the server keeps, disconnecting one of them, and the name
// this device suggests for itself.
//
// Every function that touches the session takes the account lock itself (the callers
// hold no account lock): account_status, logout and account_devices hold it for their
// whole run, requests included; account_device_revoke holds it once to read the session
// and once around its request, never in between, because its own-device branch runs
// logout, which takes the lock again.
//
// Logout never reports a server failure: the session is removed locally whatever the
// server said, and the outcome tells whether the server knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/records.hpp"
#include "account/session.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

// The address a sign-in form starts from while nobody is signed in.
inline constexpr std::string_view kDefaultServer = "https://sync.plavo.app";
inline constexpr std::string_view kLogoutPath = "/v1/auth/logout";
inline constexpr std::string_view kDevicesPath = "/v1/devices";
inline constexpr std::size_t kMaxDeviceIdChars = 64;
// The device name suggested when the system names none.
inline constexpr std::string_view kFallbackDeviceName = "Компьютер";

// The session's e-mail, server and device id; signed out: the default server. Never fails.
AccountStatus status_from_session(const std::optional<Session>& session);
// "account_status": the state under the account lock; load_session's errors pass on.
Result<AccountStatus> account_status(db::Core& core);

// "account_logout": tells the server (POST "/v1/auth/logout", authorised) when somebody
// is signed in, then deletes the session whatever the server said. server_notified is
// true when the server confirmed or nobody was signed in. Only session errors fail it.
Result<LogoutOutcome> logout(db::Core& core);

// The "devices" list of a DevicesReply, revoked devices dropped, in the server's order;
// none when the value is not such a reply.
std::optional<std::vector<AccountDevice>> decode_devices_reply(const nlohmann::json& value);
// "account_devices": GET "/v1/devices" (authorised) under the account lock; "сервер не
// прислал список устройств" for a blank 2xx body, the unreadable-answer text for one
// that is not a DevicesReply, server errors as map_server_error gives them.
Result<std::vector<AccountDevice>> account_devices(db::Core& core);

// 1 to 64 characters, each a digit, "a"-"f" in either case, or "-".
bool valid_device_id(std::string_view id);
// "account_device_revoke": Invalid "неверный id устройства" for a malformed id (before
// any lock or request); this device's own id logs out instead (its outcome dropped);
// any other id is DELETE "/v1/devices/{id}" (authorised), the answer read and dropped.
Status account_device_revoke(db::Core& core, std::string_view id);

// The name a new device suggests for itself: `env_hostname` (the HOSTNAME variable) when
// it is set and valid UTF-8, else `system_hostname` (the kernel's host name); a blank
// choice gives "Компьютер". The chosen value is returned as it is, not trimmed.
std::string suggest_device_name(const std::optional<std::string>& env_hostname,
                                const std::optional<std::string>& system_hostname);
// "account_device_name": suggest_device_name from this process's environment and host.
std::string account_device_name();

}  // namespace vindrel_core::account
