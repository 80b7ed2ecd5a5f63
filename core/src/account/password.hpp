// Changing the account password on a signed-in device. The current password is proven
// with its verifier, derived from the salt and costs the server holds for the account;
// the new password goes as fresh material: a new salt, the floor costs, its verifier and
// the data key locked under it. The data key itself stays, so nothing on this device
// changes: only the server's password record does.
//
// Locking: account_password_change takes the account lock itself and holds it to the
// end, network and Argon2id included; change_password expects its caller to hold it.
// Both typed passwords, every derived key and the data key are zeroed on every path.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/records.hpp"
#include "account/reset.hpp"
#include "account/session.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

inline constexpr std::string_view kPasswordPath = "/v1/auth/password";

// What the change sends.
struct PasswordChangeRequest {
  crypto::Key verifier;    // the current password's
  crypto::KeyId key_id{};  // the stored backup key's
  NewPasswordKeys keys;    // the new password's, bound to key_id
};

// (lock held) The authorised POST of the change to the session's server: a token renewed
// first when it expires within a minute, one renewal and retry on a 401, the session
// deleted on a second. Gives what read_json_response makes of the answer ("нынешний
// пароль неверный" for the server's "wrong_password").
Result<std::optional<nlohmann::json>> change_password(db::Core& core, SessionCache& cache,
                                                      const PasswordChangeRequest& request);

// "account_password_change": "введите нынешний пароль" for an empty current password
// (before anything is read), "устройство не вошло в аккаунт", the new password's
// policy text, "новый пароль совпадает с нынешним" for an identical one, then the data
// key (crypto::require_data_key's texts), the prelogin of the current password and the
// change. Both passwords in `input` are zeroed before returning.
Status account_password_change(db::Core& core, PasswordChangeInput input);

}  // namespace vindrel_core::account
