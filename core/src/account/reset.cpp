/*
 * Puts a new password on an account whose owner has only the recovery words left, and signs the
 * device in. account_reset runs reset_with_words, which checks the input, takes the account lock,
 * fetches the blob, opens it to get the data key, and sends a proof derived from that key with the
 * new password material. After the server accepts, the account's key is adopted locally first, and
 * finish_accepted_sign_in then stores the session and records the proof as sent. A local failure
 * between the acceptance and a stored session hands the new session back to the server.
 */
#include "account/reset.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "account/checks.hpp"
#include "backup/restore.hpp"
#include "backup/words.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {

namespace {

CoreError words_do_not_fit() { return CoreError::account("слова не подходят к аккаунту с этим email"); }

// The input checks come before the lock and the first request, so a typing mistake costs neither.
// The input is const here; account_reset wipes it whichever return is taken.
Result<LoginOutcome> reset_with_words(db::Core& core, const ResetInput& input) {
  VC_TRY_ASSIGN(std::string server, check_server_address(input.server));
  VC_TRY_ASSIGN(std::string email, check_email(input.email));
  if (auto problem = check_password(input.password, email)) return fail(CoreError::account(std::move(*problem)));
  VC_TRY_ASSIGN(std::string device_name, check_device_name(input.device_name));
  auto phrase = backup::normalize_words(input.words);
  // The same words as the backup forms show, prefix included, carried as an account
  // failure like every other refusal of this flow.
  if (!phrase) return fail(CoreError::account(phrase.error().message()));

  // Taken before the session is read and held until return, so the answer that nobody is signed in
  // still holds when the new session is stored, two network requests later.
  auto account = lock_account(core);
  VC_TRY_ASSIGN(std::optional<Session> existing, load_session(core, account.cache()));
  if (existing) return fail(already_signed_in());

  VC_TRY_ASSIGN(RecoveryReply recovery, recovery_prelogin(core, server, email));
  // The copy below writes into a fixed array, so the length has to match first: 17 bytes would run
  // past its end, and 15 would leave a zero in the last place.
  if (recovery.key_id.size() != crypto::kKeyIdBytes) return fail(words_do_not_fit());
  crypto::KeyId key_id{};
  std::copy(recovery.key_id.begin(), recovery.key_id.end(), key_id.begin());
  auto stored = check_server_wrapped_key(key_id, recovery.ciphertext);
  if (!stored) return fail(words_do_not_fit_error(stored.error()));
  auto data_key = backup::unlock_with_words(*stored, phrase->view());
  if (!data_key) return fail(words_do_not_fit_error(data_key.error()));

  ResetRequest request;
  request.key_id = key_id;
  // The proof is derived from the data key, so the request cannot be built until the words have
  // opened the blob.
  request.proof = derive_reset_proof_key(*data_key);
  // Bound to the id the server named: that is the key the account's other copies use.
  VC_TRY_ASSIGN(request.keys, new_password_keys(input.password, *data_key, key_id));
  request.email = email;
  request.device.name = std::move(device_name);
  VC_TRY_ASSIGN(SessionReply reply, reset(core, server, request));

  // From here on the server holds the new password and a new device.
  auto replaced = adopt_server_key(core, *stored, *data_key);
  // Returning alone would leave the account with a device that holds no session.
  // finish_accepted_sign_in gives the session back itself, so of the two steps after the reset
  // only this one needs the call here.
  if (!replaced) {
    give_back_session(core, server, reply);
    return fail(std::move(replaced).error());
  }
  VC_TRY_ASSIGN(AccountStatus status, finish_accepted_sign_in(core, account.cache(), server, email, reply));
  return LoginOutcome{std::move(status), *replaced};
}

}  // namespace

Result<NewPasswordKeys> new_password_keys(std::string_view password, crypto::KeyView data_key,
                                          const crypto::KeyId& key_id) {
  NewPasswordKeys out;
  // Must come before the derivation: the salt starts as zeros, and both the verifier and the key
  // that wraps the data key depend on it.
  VC_TRY(crypto::fill_random(out.salt));
  // derive_new_password_keys always works at the floor; out.kdf says the same.
  VC_TRY_ASSIGN(PasswordKeys keys, derive_new_password_keys(password, out.salt));
  VC_TRY_ASSIGN(out.wrapped_key, crypto::wrap_key(keys.kek, data_key, key_id));
  out.verifier = keys.verifier;
  return out;
}

void kdf_json(JsonBody& body, const crypto::KdfParams& params) {
  body.begin_object("kdf")
      .number("memory_kib", params.memory)
      .number("iterations", params.iterations)
      .number("parallelism", params.lanes)
      .end_object();
}

void password_json(JsonBody& body, const NewPasswordKeys& keys) {
  body.begin_object("password").bytes("salt", keys.salt);
  kdf_json(body, keys.kdf);
  body.bytes("verifier", keys.verifier).bytes("wrapped_key", keys.wrapped_key).end_object();
}

Result<RecoveryReply> recovery_prelogin(db::Core& core, std::string_view server, std::string_view email) {
  VC_TRY_ASSIGN(transport::HttpResponse response, post_json(core, server, kRecoveryPreloginPath, email));
  // The status is judged before the body: a 404 with no body is reported as the server's refusal,
  // while a 204 passes here and ends as an empty answer.
  if (!is_success(response.status)) return fail(map_server_error(response));
  if (is_blank(response.body)) return fail(empty_answer());
  std::optional<Json> value = parse_strict(response.body);
  if (!value) return fail(unreadable_answer());
  // The fields come back in the order asked for, so index 0 is the key id and index 1 the
  // ciphertext even when the object lists them the other way round.
  auto fields = record_fields(*value, {"key_id", "ciphertext"}, /*allow_array=*/true);
  if (!fields) return fail(unreadable_answer());
  auto key_id = base64_value(*(*fields)[0]);
  auto ciphertext = base64_value(*(*fields)[1]);
  if (!key_id || !ciphertext) return fail(unreadable_answer());
  return RecoveryReply{std::move(*key_id), std::move(*ciphertext)};
}

Result<SessionReply> reset(db::Core& core, std::string_view server, const ResetRequest& request) {
  JsonBody body;
  body.begin_object().text("email", request.email).bytes("key_id", request.key_id).bytes("proof", request.proof);
  password_json(body, request.keys);
  device_json(body, request.device);
  body.end_object();
  return post_for_session(core, std::string(server) + std::string(kResetPath), body.take());
}

CoreError words_do_not_fit_error(const CoreError&) { return words_do_not_fit(); }

Status mark_reset_proof_sent(db::Core& core, std::string_view user_id) {
  auto locked = core.lock();
  return settings::set_local_setting(locked.conn(), kResetProofSentSetting, user_id);
}

Result<AccountStatus> finish_accepted_sign_in(db::Core& core, SessionCache& cache, const std::string& server,
                                              const std::string& email, const SessionReply& reply) {
  auto status = finish_sign_in(core, cache, server, email, reply);
  if (!status) {
    give_back_session(core, server, reply);
    return status;
  }
  // The session is kept when this write fails: the account and the device are whole, and
  // only the proof's record is missing, which the sync round mends by sending it again.
  VC_TRY(mark_reset_proof_sent(core, reply.tokens.user_id));
  return status;
}

// Taken by value so that the wipes act on a copy this function owns; a caller moves its input in
// to avoid leaving a second one. The outcome is kept in a variable because returning the call
// directly would skip the wipes.
Result<LoginOutcome> account_reset(db::Core& core, ResetInput input) {
  auto outcome = reset_with_words(core, input);
  crypto::wipe_string(input.password);
  crypto::wipe_string(input.words);
  return outcome;
}

}  // namespace vindrel_core::account
