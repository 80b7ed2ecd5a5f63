// Creating a new account on the sync server from this device. The account is built
// around the data key the device already has, so the recovery words must be set up
// first: one request carries the password's verifier and costs, the data key locked
// under the password and under the recovery words (the recovery blob), the reset proof
// and this device's name. The server answers with a session, as a login does, and the
// device signs in with the key it already holds.
//
// Nothing changes on the server or here before the request. A registration the server
// accepted that this device then fails to finish is logged out again (see
// finish_accepted_sign_in): the account stays, and the user signs in with the password.
//
// Locking: account_register takes the account lock itself and holds it to the end,
// network and Argon2id included. The typed password, the data key, the reset proof and
// the derived keys are zeroed on every path.
#pragma once

#include <string>
#include <string_view>

#include "account/login.hpp"
#include "account/records.hpp"
#include "account/recovery.hpp"
#include "account/reset.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

inline constexpr std::string_view kRegisterPath = "/v1/auth/register";

// What the registration sends. Both copies of the data key travel under the same key
// id, the stored backup key's.
struct RegisterRequest {
  std::string invite;  // trimmed
  std::string email;   // as check_email returns it
  crypto::KeyId key_id{};
  NewPasswordKeys keys;  // salt, costs, verifier and the password copy
  ResetProof reset_proof;
  RecoveryBlob recovery_blob{};
  DeviceInfo device;
};

// POST server+"/v1/auth/register" without a bearer. Errors: "сеть на этом устройстве
// недоступна", "сервер не отвечает: {}", decode_session_reply's (the server's codes,
// "invite_invalid" and "email_taken" among them), and "сервер прислал пустой ответ" for a
// blank 2xx answer.
Result<SessionReply> register_account(db::Core& core, std::string_view server, const RegisterRequest& request);

// "account_register": checks the input (address, e-mail, the password against the
// e-mail, device name, then "введите код приглашения" for an invite of white space
// only), refuses a signed-in device ("устройство уже вошло в аккаунт: сначала выйдите")
// and one without recovery words ("сначала запишите слова восстановления: они же
// восстановят аккаунт", "ключа копий нет на этом устройстве: сначала введите слова
// восстановления"), registers and signs in. The password in `input` is zeroed before
// returning.
Result<AccountStatus> account_register(db::Core& core, RegisterInput input);

}  // namespace vindrel_core::account
