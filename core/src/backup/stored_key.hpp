// The stored backup key: the data key wrapped under the recovery words' key-encryption
// key, with its id, salt and costs, kept as JSON in the device-local setting
// "backup.key" (written with settings::set_setting, whose rows are synced 0, so sync
// never pushes it). Also the bookkeeping of when the words were last proven, and the
// one request for the data key that sync and the account's password change make.
//
// A corrupt "backup.key" is never repaired or deleted here; every reader reports it.
// Reads take the connection lock for one statement; no lock is held while the key store
// or a derivation works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/words.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

inline constexpr std::string_view kStoredKeySetting = "backup.key";
inline constexpr std::string_view kWordsCheckedAtSetting = "backup.wordsCheckedAt";
inline constexpr std::string_view kCheckSnoozedUntilSetting = "backup.checkSnoozedUntil";
inline constexpr std::string_view kWordsPendingSetting = "account.wordsPending";

struct StoredKey {
  crypto::KeyId key_id{};
  Salt salt{};
  crypto::KdfParams params;
  crypto::WrappedKey wrapped{};
  bool operator==(const StoredKey&) const = default;
};

// The stored key, or none when "backup.key" is absent or soft-deleted.
Result<std::optional<StoredKey>> load_stored_key(db::Core& core);
// Exactly 32 hex characters, either case, as 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text);
// Memory 8..1,048,576 KiB, iterations 1..16, lanes 1..8; narrower than Argon2id's own
// rules, and applied to every stored or received cost before it is used.
Result<crypto::KdfParams> check_kdf_params(const crypto::KdfParams& params);
// Invalid "запись ключа копий в настройках испорчена".
CoreError stored_key_corrupt();
// The 279-character JSON text: "keyId", "salt", "params", "wrapped" in lower-case hex,
// in that order, without spaces. Formatting four hex strings cannot fail.
std::string stored_key_json(const StoredKey& key);
// Writes the key's JSON into "backup.key", replacing any earlier one.
Status save_stored_key(db::Core& core, const StoredKey& key);
// The record that new words make: a new random salt, the given costs, and the data key
// wrapped under the words' key-encryption key with its id.
Result<StoredKey> stored_key_for_words(std::string_view phrase, const crypto::KeyId& key_id, crypto::KeyView data_key,
                                       const crypto::KdfParams& params = crypto::kDefaultKdfParams);

// The words were just proven: "backup.wordsCheckedAt" becomes now, then, in a second
// transaction, any snooze of the words check is soft-deleted. Another writer may come
// between the two steps; the first step's error skips the second.
Status mark_words_checked(db::Core& core);
// Marking "account.wordsPending" after new words needs the account session, so that
// step lives with the session (account::flag_words_pending): the account area builds
// on this one.

// The stored key and its data key from this device's key store.
struct DataKeyGrant {
  StoredKey stored;
  crypto::Key data_key;
};

}  // namespace vindrel_core::backup

namespace vindrel_core::crypto {

// Account "ключа данных нет: войдите в аккаунт заново" without a stored key, Account
// "ключа данных нет на устройстве: введите слова восстановления" when the key store
// lacks its data key. It belongs to the data key's module but needs the stored key, so
// it lives with it.
Result<backup::DataKeyGrant> require_data_key(db::Core& core);

}  // namespace vindrel_core::crypto
