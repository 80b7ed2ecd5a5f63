#include "account/recovery.hpp"

#include <algorithm>
#include <string>

#include <sodium.h>

#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {

namespace {

// The request body; the caller wipes it after the send (it carries the proof).
std::vector<std::uint8_t> upload_body(const RecoveryUpload& upload) {
  JsonBody body;
  body.begin_object().bytes("key_id", upload.key_id).bytes("proof", upload.proof);
  if (!upload.ciphertext.empty()) body.bytes("ciphertext", upload.ciphertext);
  body.end_object();
  return body.take();
}

struct WipeOnExit {
  std::vector<std::uint8_t>& bytes;
  ~WipeOnExit() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

// The three settings the step decides on, read in one hold of the connection lock.
struct RecoveryState {
  std::optional<std::string> words_pending;
  std::optional<std::string> proof_sent_to;
  std::optional<std::string> stored_key_text;
};

Result<RecoveryState> read_state(db::Core& core) {
  auto locked = core.lock();
  RecoveryState state;
  VC_TRY_ASSIGN(state.words_pending, settings::get_setting_on(locked.conn(), backup::kWordsPendingSetting));
  VC_TRY_ASSIGN(state.proof_sent_to, settings::get_setting_on(locked.conn(), kResetProofSentSetting));
  VC_TRY_ASSIGN(state.stored_key_text, settings::get_setting_on(locked.conn(), backup::kStoredKeySetting));
  return state;
}

}  // namespace

ResetProof derive_reset_proof_key(crypto::KeyView data_key) {
  ResetProof proof;
  crypto::hkdf_sha256({}, data_key, crypto::as_bytes(kResetProofLabel), proof.span());
  return proof;
}

RecoveryBlob recovery_key_blob(const backup::StoredKey& stored) {
  RecoveryBlob blob{};
  auto out = std::copy(stored.salt.begin(), stored.salt.end(), blob.begin());
  auto params = crypto::kdf_params_bytes(stored.params);
  out = std::copy(params.begin(), params.end(), out);
  std::copy(stored.wrapped.begin(), stored.wrapped.end(), out);
  return blob;
}

Result<std::optional<Json>> upload_recovery_key(db::Core& core, SessionCache& cache, const RecoveryUpload& upload) {
  std::vector<std::uint8_t> body = upload_body(upload);
  WipeOnExit wipe{body};
  VC_TRY_ASSIGN(transport::HttpResponse response, send_authorized(core, cache, "PUT", kRecoveryPath, body));
  return read_json_response(response);
}

Result<RecoveryStep> run_recovery_upload(db::Core& core) {
  VC_TRY_ASSIGN(std::optional<std::string> user_id, current_session(core));
  if (!user_id) return RecoveryStep::SignedOut;
  VC_TRY_ASSIGN(RecoveryState before, read_state(core));
  bool words_pending = before.words_pending == "1";
  bool proof_sent = before.proof_sent_to == *user_id;
  if (!words_pending && proof_sent) return RecoveryStep::UpToDate;

  VC_TRY_ASSIGN(backup::DataKeyGrant grant, crypto::require_data_key(core));
  RecoveryUpload upload;
  upload.key_id = grant.stored.key_id;
  upload.proof = derive_reset_proof_key(grant.data_key);
  if (words_pending) {
    RecoveryBlob blob = recovery_key_blob(grant.stored);
    upload.ciphertext.assign(blob.begin(), blob.end());
  }
  {
    auto account = lock_account(core);
    VC_TRY_ASSIGN(std::optional<Session> session, load_session(core, account.cache()));
    // Signed out, or into another account, since the check above: that account's own
    // round decides what it needs; this one's proof must not be recorded for it.
    if (!session || session->user_id != *user_id) return RecoveryStep::SignedOut;
    VC_TRY(upload_recovery_key(core, account.cache(), upload));
  }

  auto locked = core.lock();
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
  VC_TRY_ASSIGN(auto stored_key_now, settings::get_setting_on(locked.conn(), backup::kStoredKeySetting));
  // New words confirmed during the upload replaced "backup.key" and raised the flag
  // again; writing "0" now would keep their blob off the server for good.
  if (stored_key_now != before.stored_key_text) return RecoveryStep::KeyChanged;
  VC_TRY(settings::set_local_setting(locked.conn(), backup::kWordsPendingSetting, "0"));
  VC_TRY(settings::set_local_setting(locked.conn(), kResetProofSentSetting, *user_id));
  VC_TRY(tx.commit());
  return RecoveryStep::Uploaded;
}

}  // namespace vindrel_core::account
