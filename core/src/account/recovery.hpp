// What the sync server keeps so that the twelve recovery words alone can bring a user
// back into the account after the password is forgotten: the recovery blob (the data
// key locked by the words, with the salt and costs that unlock it) and the reset proof
// (a value only a holder of the data key can make). Registration sends both with the
// new account; afterwards the sync round sends them again through the authorised
// "PUT /v1/auth/recovery" whenever the words changed on this device or the proof has not
// yet reached the signed-in account.
//
// Two device-local settings steer that upload: "account.wordsPending" ("1" while the
// server still holds the blob of older words) and "account.resetProofSent" (the user id
// whose server last received this device's proof). Only a successful upload moves them
// on; a failed one leaves both, so the next round tries again.
//
// The proof and the blob are pure functions and safe on any thread. The upload needs
// the account lock held by its caller; the round's step takes that lock itself and
// never holds it together with the connection lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "account/answers.hpp"
#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

inline constexpr std::size_t kRecoveryBlobBytes = 100;
inline constexpr std::size_t kResetProofBytes = 32;
inline constexpr std::string_view kRecoveryPath = "/v1/auth/recovery";
inline constexpr std::string_view kResetProofSentSetting = "account.resetProofSent";
// HKDF info of the reset proof. Part of the format: the server compares proofs made on
// different devices and versions, so the text never changes.
inline constexpr std::string_view kResetProofLabel = "plavo account reset proof key v1";
static_assert(kResetProofLabel.size() == 32);

// Salt (16), memory, iterations, lanes (4 each, little-endian), wrapped data key (72).
// The key id is not inside; it travels beside the blob.
using RecoveryBlob = std::array<std::uint8_t, kRecoveryBlobBytes>;
using ResetProof = crypto::SecretArray<kResetProofBytes>;

// HKDF-SHA256 of the data key with no salt and the reset-proof label: the same data
// key gives the same proof on every device. Cannot fail.
ResetProof derive_reset_proof_key(crypto::KeyView data_key);

// The 100-byte blob of a stored backup key, copied field by field. Cannot fail.
RecoveryBlob recovery_key_blob(const backup::StoredKey& stored);

// The body of one upload. An empty ciphertext sends the proof alone (the server's blob
// is still the right one); the JSON then has just "key_id" and "proof".
struct RecoveryUpload {
  crypto::KeyId key_id{};
  ResetProof proof;
  std::vector<std::uint8_t> ciphertext;  // the RecoveryBlob bytes, or empty
};

// The authorised PUT of the upload to the session's server (caller holds the account
// lock and passes the cache it guards). At most two requests: a first 401 renews the
// token once, a second deletes the session ("устройство отключено от аккаунта: войдите
// заново"). Gives what read_json_response makes of the answer: the JSON of a 2xx body,
// none for a blank one, the mapped server error otherwise. Writes nothing itself.
Result<std::optional<Json>> upload_recovery_key(db::Core& core, SessionCache& cache, const RecoveryUpload& upload);

// What the round's recovery step did.
enum class RecoveryStep {
  SignedOut,   // nobody is signed in, or another account since the step began: nothing sent
  UpToDate,    // the server already has the words' blob and this account's proof
  Uploaded,    // sent; both settings now record it
  KeyChanged,  // sent, but the backup key was replaced meanwhile: settings left for the next round
};

// The sync round's recovery step: when "account.wordsPending" is "1" or
// "account.resetProofSent" is not the signed-in user id, uploads the proof (and the
// blob when the words are pending) under the account lock, then records "0" and the
// user id. Errors of the session, the data key (crypto::require_data_key) and the
// upload end it with nothing written. Takes the account and connection locks itself,
// one at a time; the caller holds neither.
Result<RecoveryStep> run_recovery_upload(db::Core& core);

}  // namespace vindrel_core::account
