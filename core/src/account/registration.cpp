/*
 * Registers a new account around the data key already on the device. account_register wraps
 * register_with_key, which checks the input, takes the account lock, gathers the stored key and
 * data key, and builds one request from them. register_account turns that request into JSON and
 * posts it, and the session in the reply goes to finish_accepted_sign_in under the same lock.
 */
#include "account/registration.hpp"

#include <optional>
#include <utility>

#include "account/checks.hpp"
#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "storage/db.hpp"
#include "text/text.hpp"

namespace vindrel_core::account {

namespace {

Result<AccountStatus> register_with_key(db::Core& core, const RegisterInput& input) {
  VC_TRY_ASSIGN(std::string server, check_server_address(input.server));
  VC_TRY_ASSIGN(std::string email, check_email(input.email));
  // Unlike its neighbours, check_password returns a problem when there is one, so a filled value
  // is the failure. It gets the e-mail as check_email cleaned it.
  if (auto problem = check_password(input.password, email)) return fail(CoreError::account(std::move(*problem)));
  VC_TRY_ASSIGN(std::string device_name, check_device_name(input.device_name));
  std::string invite(text::trim(input.invite));
  if (invite.empty()) return fail(CoreError::account("введите код приглашения"));

  auto account = lock_account(core);
  // Looked up under the lock, so no other sign-in can slip in between this check and the end.
  VC_TRY_ASSIGN(std::optional<Session> existing, load_session(core, account.cache()));
  if (existing) return fail(already_signed_in());
  VC_TRY_ASSIGN(std::optional<backup::StoredKey> stored, backup::load_stored_key(core));
  if (!stored) return fail(CoreError::account("сначала запишите слова восстановления: они же восстановят аккаунт"));
  VC_TRY_ASSIGN(std::optional<crypto::Key> data_key, crypto::load_data_key(core, stored->key_id));
  if (!data_key) {
    return fail(CoreError::account("ключа копий нет на этом устройстве: сначала введите слова восстановления"));
  }

  RegisterRequest request;
  request.invite = std::move(invite);
  // Copied, not moved: finish_accepted_sign_in needs the e-mail again.
  request.email = email;
  request.key_id = stored->key_id;
  VC_TRY_ASSIGN(request.keys, new_password_keys(input.password, *data_key, stored->key_id));
  request.reset_proof = derive_reset_proof_key(*data_key);
  request.recovery_blob = recovery_key_blob(*stored);
  request.device.name = std::move(device_name);
  VC_TRY_ASSIGN(SessionReply reply, register_account(core, server, request));
  return finish_accepted_sign_in(core, account.cache(), server, email, reply);
}

}  // namespace

Result<SessionReply> register_account(db::Core& core, std::string_view server, const RegisterRequest& request) {
  JsonBody body;
  body.begin_object().text("invite", request.invite).text("email", request.email).bytes("salt", request.keys.salt);
  kdf_json(body, request.keys.kdf);
  body.bytes("verifier", request.keys.verifier).bytes("reset_proof", request.reset_proof);
  body.begin_array("wrapped_keys");
  // Both entries carry the same key id, so `kind` is what tells the copies apart.
  body.begin_object()
      .bytes("key_id", request.key_id)
      .text("kind", kPasswordCopy)
      .bytes("ciphertext", request.keys.wrapped_key)
      .end_object();
  body.begin_object()
      .bytes("key_id", request.key_id)
      .text("kind", kRecoveryCopy)
      .bytes("ciphertext", request.recovery_blob)
      .end_object();
  body.end_array();
  device_json(body, request.device);
  body.end_object();
  return post_for_session(core, std::string(server) + std::string(kRegisterPath), body.take());
}

Result<AccountStatus> account_register(db::Core& core, RegisterInput input) {
  // The result is kept in a variable so that the wipe runs after refusals as well as success.
  auto status = register_with_key(core, input);
  crypto::wipe_string(input.password);
  return status;
}

}  // namespace vindrel_core::account
