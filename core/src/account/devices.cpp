/*
 * Reads and changes the account's sign-in state and device list through the session held for a
 * db::Core. Functions that touch the session take the account lock, load or use the session
 * through `account.cache()`, and send authorised requests. Server answers pass through a status
 * check, then strict parsing, then decoding, and the first step that fails decides the error.
 * Revoking this device's own id turns into a logout, which is why the lock must be free at that
 * point. The device name suggestion stands apart and uses neither session nor lock.
 */
#include "account/devices.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

#include "account/answers.hpp"
#include "text/text.hpp"

namespace vindrel_core::account {

namespace {

CoreError no_device_list() { return CoreError::account("сервер не прислал список устройств"); }

// One DeviceReply; none when a required member is missing or mistyped. `revoked` tells
// whether "revoked_at" holds a time (absent and null mean not revoked).
std::optional<AccountDevice> decode_device(const nlohmann::json& value, bool& revoked) {
  if (!value.is_object()) return std::nullopt;
  // The values are read back by position, so indexes 0 to 5 below must change together with this
  // list of names.
  auto fields = record_fields(value, {"id", "name", "platform", "current", "created_at", "last_seen_at"});
  if (!fields) return std::nullopt;
  auto id = text_value(*(*fields)[0]);
  auto name = text_value(*(*fields)[1]);
  auto platform = text_value(*(*fields)[2]);
  auto current = bool_value(*(*fields)[3]);
  auto created_at = i64_value(*(*fields)[4]);
  auto last_seen_at = i64_value(*(*fields)[5]);
  if (!id || !name || !platform || !current || !created_at || !last_seen_at) return std::nullopt;
  revoked = false;
  // A time such as 5 marks the device revoked, while null or a missing member leaves it live. Text
  // such as "x" refuses the record instead of guessing.
  if (const auto* revoked_at = member(value, "revoked_at"); revoked_at && !revoked_at->is_null()) {
    if (!i64_value(*revoked_at)) return std::nullopt;
    revoked = true;
  }
  // `current` is read fourth but goes last here, because the initialiser follows the member order
  // of AccountDevice, not that of the JSON names.
  return AccountDevice{std::move(*id), std::move(*name), std::move(*platform), *created_at, *last_seen_at, *current};
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> system_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // gethostname may leave a cut-off name without a terminator. Passing one byte less than the
  // zeroed buffer holds keeps the last byte zero, so the string below ends inside the buffer.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

AccountStatus status_from_session(const std::optional<Session>& session) {
  AccountStatus status;
  if (!session) {
    status.server = std::string(kDefaultServer);
    return status;
  }
  status.signed_in = true;
  status.email = session->email;
  status.server = session->server;
  status.device_id = session->device_id;
  return status;
}

Result<AccountStatus> account_status(db::Core& core) {
  auto account = lock_account(core);
  VC_TRY_ASSIGN(auto session, load_session(core, account.cache()));
  return status_from_session(session);
}

Result<LogoutOutcome> logout(db::Core& core) {
  auto account = lock_account(core);
  VC_TRY_ASSIGN(auto session, load_session(core, account.cache()));
  if (!session) return LogoutOutcome{true};
  bool notified = false;
  // A request that could not be sent, an error status and an unreadable body all leave `notified`
  // false and do not end the function.
  if (auto answer = send_authorized(core, account.cache(), "POST", kLogoutPath)) {
    notified = read_json_response(*answer).has_value();
  }
  // Whatever the server said, this device leaves the account; only a failure to forget
  // the session locally is worth reporting.
  VC_TRY(delete_session(core, account.cache()));
  return LogoutOutcome{notified};
}

std::optional<std::vector<AccountDevice>> decode_devices_reply(const nlohmann::json& value) {
  const auto* list = member(value, "devices");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<AccountDevice> devices;
  for (const auto& element : *list) {
    bool revoked = false;
    auto device = decode_device(element, revoked);
    // One malformed element refuses the whole list, so a caller does not mistake a partial list
    // for the full one. This holds for revoked devices too, as they are decoded before being
    // dropped.
    if (!device) return std::nullopt;
    if (!revoked) devices.push_back(std::move(*device));
  }
  return devices;
}

Result<std::vector<AccountDevice>> account_devices(db::Core& core) {
  auto account = lock_account(core);
  VC_TRY_ASSIGN(transport::HttpResponse answer, send_authorized(core, account.cache(), "GET", kDevicesPath));
  if (!is_success(answer.status)) return fail(map_server_error(answer));
  // Tested before parsing, since a blank body would otherwise come out as the unreadable-answer
  // error.
  if (is_blank(answer.body)) return fail(no_device_list());
  auto parsed = parse_strict(answer.body);
  if (!parsed) return fail(unreadable_answer());
  auto devices = decode_devices_reply(*parsed);
  if (!devices) return fail(unreadable_answer());
  return std::move(*devices);
}

bool valid_device_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDeviceIdChars) return false;
  for (char c : id) {
    // With "/", "." and "%" excluded, the id stays a single path segment: "../auth/logout" fails
    // at its first character.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Status account_device_revoke(db::Core& core, std::string_view id) {
  // Checked before anything else: the id becomes part of a request path.
  if (!valid_device_id(id)) return fail_invalid("неверный id устройства");
  std::optional<Session> session;
  {
    auto account = lock_account(core);
    VC_TRY_ASSIGN(session, load_session(core, account.cache()));
  }
  // When nobody is signed in this is skipped, and the authorised request below reports the missing
  // session.
  if (session && session->device_id == id) {
    // logout takes the account lock itself; it is not re-entrant, so it is released above.
    VC_TRY(logout(core));
    return {};
  }
  auto account = lock_account(core);
  VC_TRY_ASSIGN(transport::HttpResponse answer,
                send_authorized(core, account.cache(), "DELETE", std::string(kDevicesPath) + "/" + std::string(id)));
  // The body has no use here, but reading it turns an error status such as 404 into a failure.
  VC_TRY(read_json_response(answer));
  return {};
}

std::string suggest_device_name(const std::optional<std::string>& env_hostname,
                                const std::optional<std::string>& system_hostname) {
  const std::optional<std::string>* chosen = &system_hostname;
  // A blank but valid variable is still chosen and hides the system name: "  " with system name
  // "other" ends in the fallback.
  if (env_hostname && text::is_valid_utf8(*env_hostname)) chosen = &env_hostname;
  // The system's own name is used only when it is text; a name that is not UTF-8
  // cannot be shown or sent.
  if (chosen == &system_hostname && system_hostname && !text::is_valid_utf8(*system_hostname)) chosen = nullptr;
  // `chosen` may be null, or point to an optional that is empty, so both are tested before the
  // text. Trimming serves the blank test alone.
  if (chosen && *chosen && !text::trim(**chosen).empty()) return **chosen;
  return std::string(kFallbackDeviceName);
}

std::string account_device_name() { return suggest_device_name(env_text("HOSTNAME"), system_host_name()); }

}  // namespace vindrel_core::account
