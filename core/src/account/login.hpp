// Signing this device into an existing account. The password is proven with the
// verifier; the server answers with a session and the account's data key in two locked
// copies. The copy locked by the password is opened here, the data key goes into the key
// store, the copy locked by the recovery words becomes the device's backup key record,
// and the session is saved last, so a failure at any step leaves the device signed out.
//
// The pieces that deal with a session answer (reading it, checking and adopting the
// server's key, finishing the sign-in, giving the server's session back) are shared with
// registration and password reset.
//
// A sign-in the server accepted but this device could not finish is logged out again on
// the server (best effort), so failed attempts do not use up the account's device slots.
//
// Locking: account_login takes the account lock itself and holds it to the end, network
// and Argon2id included. Functions taking a SessionCache& expect the caller to hold it.
// Passwords, derived keys and the data key are zeroed on every path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "account/answers.hpp"
#include "account/checks.hpp"
#include "account/records.hpp"
#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"
#include "storage/transport.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

inline constexpr std::string_view kLoginPath = "/v1/auth/login";
// The "kind" of the two copies of the data key, compared byte for byte.
inline constexpr std::string_view kPasswordCopy = "password";
inline constexpr std::string_view kRecoveryCopy = "recovery";

// Account "устройство уже вошло в аккаунт: сначала выйдите": every sign-in flow refuses
// a device that already holds a session.
CoreError already_signed_in();

// How this device is listed among the account's devices.
struct DeviceInfo {
  std::string name;  // as check_device_name returns it
  std::string platform{kDevicePlatform};
};

// The member "device": {"name": …, "platform": …} into an object being written.
void device_json(JsonBody& body, const DeviceInfo& device);

// One locked copy of the data key as the server sent it; lengths are not checked here.
struct WrappedKeyWire {
  std::vector<std::uint8_t> key_id;
  std::string kind;
  std::vector<std::uint8_t> ciphertext;
};

// The answer of login, registration and reset: the token answer and the copies.
struct SessionReply {
  TokensReply tokens;
  std::vector<WrappedKeyWire> wrapped_keys;
};

// What login sends: the cleaned e-mail, the password's verifier and the device.
struct LoginRequest {
  std::string email;
  crypto::Key verifier;
  DeviceInfo device;
};

// POST `url` with `body` and no bearer, the answer read by decode_session_reply and its
// token-bearing body zeroed once read; a blank 2xx answer is "сервер прислал пустой
// ответ". The one way login, registration and reset send their request.
Result<SessionReply> post_for_session(db::Core& core, std::string url, std::vector<std::uint8_t> body);

// POST server+"/v1/auth/login" without a bearer. Errors: "сеть на этом устройстве
// недоступна", "сервер не отвечает: {}", decode_session_reply's, and "сервер прислал
// пустой ответ" for a blank 2xx answer.
Result<SessionReply> login(db::Core& core, std::string_view server, const LoginRequest& request);

// A non-2xx answer is map_server_error's; a blank 2xx body is none; a body that is not
// exactly one SessionReply object (missing, repeated or mistyped member, trailing text)
// is "сервер прислал ответ, который приложение не понимает: обновите его".
Result<std::optional<SessionReply>> decode_session_reply(const transport::HttpResponse& response);

// The backup key record made from the server's recovery blob; no cryptography, the
// words open it only when they are used. Invalid "запертый словами ключ с сервера
// неверной длины" for a blob that is not 100 bytes, Invalid "параметры ключа в копии
// недопустимы" for costs out of bounds.
Result<backup::StoredKey> check_server_wrapped_key(const crypto::KeyId& key_id, std::span<const std::uint8_t> blob);

// Makes the account's key this device's: the data key into the key store, the record
// into "backup.key", and the words check restarted when the record was replaced or
// never checked. Gives true when a record with another key id was replaced (the
// device's own words no longer open its backups' key). What a failing step leaves
// written stays.
Result<bool> adopt_server_key(db::Core& core, const backup::StoredKey& stored, crypto::KeyView data_key);

// (lock held) Last step of every sign-in: "account.wordsPending" = "0", then the session
// saved, and only then the reply's access token cached. Gives the new status.
Result<AccountStatus> finish_sign_in(db::Core& core, SessionCache& cache, std::string server, std::string email,
                                     const SessionReply& reply);

// Best effort: logs the reply's device out on the server (POST "/v1/auth/logout" with
// the reply's access token), for a sign-in the server accepted that this device then
// failed to finish. Failures are dropped; nothing local changes.
void give_back_session(db::Core& core, std::string_view server, const SessionReply& reply);

// "account_login": checks the input (address, e-mail, device name, then "введите
// пароль" for an empty password), refuses a signed-in device ("устройство уже вошло в
// аккаунт: сначала выйдите"), runs prelogin and login, opens the password copy, adopts
// the account's key and saves the session. Errors as the steps name them; the password
// in `input` is zeroed before returning.
Result<LoginOutcome> account_login(db::Core& core, LoginInput input);

}  // namespace vindrel_core::account
