/*
 * Runs a password change in two layers. The inner step checks the input and derives both sets of
 * keys under the account lock, then hands a filled request to the sender, which serialises it and
 * posts it with the session's token. The public entry point wraps both so that the typed passwords
 * are wiped on one path, whatever the outcome.
 */
#include "account/password.hpp"

#include <sodium.h>

#include <utility>
#include <vector>

#include "account/answers.hpp"
#include "account/checks.hpp"
#include "account/keys.hpp"
#include "backup/stored_key.hpp"
#include "storage/db.hpp"

namespace vindrel_core::account {

namespace {

Status change_signed_in(db::Core& core, const PasswordChangeInput& input) {
  if (input.current.empty()) return fail(CoreError::account("введите нынешний пароль"));

  auto account = lock_account(core);
  VC_TRY_ASSIGN(std::optional<Session> session, load_session(core, account.cache()));
  if (!session) return fail(not_signed_in());
  // The policy and equality checks need no request and no key derivation, so they come before
  // both.
  if (auto problem = check_password(input.password, session->email)) {
    return fail(CoreError::account(std::move(*problem)));
  }
  // Byte for byte: passwords that differ only in letter case are different passwords.
  if (input.password == input.current) return fail(CoreError::account("новый пароль совпадает с нынешним"));

  // One grant supplies the data key and the key id, so the id sent is the one the new wrapping is
  // bound to.
  VC_TRY_ASSIGN(backup::DataKeyGrant grant, crypto::require_data_key(core));
  VC_TRY_ASSIGN(PasswordKeys current, prelogin(core, session->server, session->email, input.current));
  PasswordChangeRequest request;
  request.verifier = current.verifier;
  request.key_id = grant.stored.key_id;
  VC_TRY_ASSIGN(request.keys, new_password_keys(input.password, grant.data_key, grant.stored.key_id));
  VC_TRY(change_password(core, account.cache(), request));
  return {};
}

}  // namespace

Result<std::optional<nlohmann::json>> change_password(db::Core& core, SessionCache& cache,
                                                      const PasswordChangeRequest& request) {
  JsonBody body;
  body.begin_object().bytes("verifier", request.verifier).bytes("key_id", request.key_id);
  password_json(body, request.keys);
  body.end_object();
  std::vector<std::uint8_t> bytes = body.take();
  // Kept in a variable instead of VC_TRY_ASSIGN, whose early return on failure would skip the wipe
  // below.
  auto response = send_authorized(core, cache, "POST", kPasswordPath, bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!response) return fail(std::move(response).error());
  return read_json_response(*response);
}

Status account_password_change(db::Core& core, PasswordChangeInput input) {
  // Takes the input by const reference and has many early returns; wiping here covers them all.
  auto changed = change_signed_in(core, input);
  crypto::wipe_string(input.current);
  crypto::wipe_string(input.password);
  return changed;
}

}  // namespace vindrel_core::account
