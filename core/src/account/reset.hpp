// Getting back into the account with the twelve recovery words after the password is
// forgotten. The server hands out, by e-mail alone, the recovery blob (the data key
// locked by the words) under the data key's id; the words open it on this device, the
// data key yields the reset proof, and the server takes the proof together with the
// material of a new password and answers with a new session, as a login does.
//
// Also the material of a new password (used by the reset and by the password change,
// and by registration for the account's first password) and its JSON writers. New
// password material is always derived at the floor costs (65,536 KiB, 3 iterations, 1
// lane), whatever costs the account or the recovery blob had before.
//
// Wrong words, a malformed blob and the server's refusal of the proof all end with the
// same text: the user is not told which of them happened.
//
// Locking: account_reset takes the account lock itself and holds it to the end, network
// requests and Argon2id included; the functions taking a SessionCache& expect their
// caller to hold it. The typed password, the words, the data key, the reset proof and
// every derived key are zeroed on every path.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account/answers.hpp"
#include "account/keys.hpp"
#include "account/login.hpp"
#include "account/records.hpp"
#include "account/recovery.hpp"
#include "account/session.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

inline constexpr std::string_view kRecoveryPreloginPath = "/v1/auth/recovery/prelogin";
inline constexpr std::string_view kResetPath = "/v1/auth/reset";
inline constexpr std::size_t kPasswordSaltBytes = 16;

// The answer of the recovery prelogin; lengths are checked by the caller, so that a
// wrong length reads as words that do not fit.
struct RecoveryReply {
  std::vector<std::uint8_t> key_id;
  std::vector<std::uint8_t> ciphertext;
};

// The material of a new password. The password's key-encryption key is not kept: it
// only wraps the data key and is zeroed inside new_password_keys.
struct NewPasswordKeys {
  std::array<std::uint8_t, kPasswordSaltBytes> salt{};
  crypto::Key verifier;
  crypto::WrappedKey wrapped_key{};  // the data key under the password, bound to the key id
  crypto::KdfParams kdf = kPasswordKdfFloor;
};

// What the reset sends.
struct ResetRequest {
  crypto::KeyId key_id{};  // the id the server named in its RecoveryReply
  ResetProof proof;
  NewPasswordKeys keys;
  std::string email;  // as check_email returns it
  DeviceInfo device;
};

// A fresh random salt, the verifier of the password at the floor costs and the data key
// wrapped under the password's key-encryption key with the key id as associated data.
// Invalid "системный генератор случайных чисел недоступен: {}" when no random bytes can
// be had; the derivation's and the wrapping's errors pass on.
Result<NewPasswordKeys> new_password_keys(std::string_view password, crypto::KeyView data_key,
                                          const crypto::KeyId& key_id);

// The member "kdf": {"memory_kib","iterations","parallelism"} into an object being written.
void kdf_json(JsonBody& body, const crypto::KdfParams& params);
// The member "password": {"salt","kdf","verifier","wrapped_key"} into an object being written.
void password_json(JsonBody& body, const NewPasswordKeys& keys);

// POST server+"/v1/auth/recovery/prelogin" with {"email"}, no bearer. Errors: post_json's,
// map_server_error's (an unknown e-mail is "слова не подходят к аккаунту с этим email"),
// "сервер прислал пустой ответ" for a blank 2xx body, and "сервер прислал ответ, который
// приложение не понимает: обновите его" for anything but {"key_id","ciphertext"} (or the
// array of the two) in padded base64.
Result<RecoveryReply> recovery_prelogin(db::Core& core, std::string_view server, std::string_view email);

// POST server+"/v1/auth/reset" without a bearer. Errors: "сеть на этом устройстве
// недоступна", "сервер не отвечает: {}", decode_session_reply's, and "сервер прислал
// пустой ответ" for a blank 2xx answer.
Result<SessionReply> reset(db::Core& core, std::string_view server, const ResetRequest& request);

// Drops `error`: Account "слова не подходят к аккаунту с этим email".
CoreError words_do_not_fit_error(const CoreError& error);

// The device-local "account.resetProofSent" = `user_id`, under the connection lock.
Status mark_reset_proof_sent(db::Core& core, std::string_view user_id);

// (lock held) The end of a registration or reset that the server accepted: finish_sign_in,
// then "account.resetProofSent" = the new user id. Should the sign-in fail, the server is
// told to log the new device out (best effort), so a failed attempt does not use up one
// of the account's device slots. Should only the setting fail, the device stays signed
// in: the setting still differs from the user id, so the next sync round sends the proof
// again. Either step's own error is returned.
Result<AccountStatus> finish_accepted_sign_in(db::Core& core, SessionCache& cache, const std::string& server,
                                              const std::string& email, const SessionReply& reply);

// "account_reset": checks the input (address, e-mail, the new password against the
// e-mail, device name, then the words, whose Invalid text becomes an Account text with
// its "неверные данные: " prefix), refuses a signed-in device ("устройство уже вошло в
// аккаунт: сначала выйдите"), fetches and opens the recovery blob, sends the proof with
// the new password and signs in with the account's key. `words_replaced` is true when
// the device had a backup key record of another key id. The password and the words in
// `input` are zeroed before returning.
Result<LoginOutcome> account_reset(db::Core& core, ResetInput input);

}  // namespace vindrel_core::account
