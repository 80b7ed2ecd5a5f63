// Restore: all the user's data replaced by a backup file's. Everything that can be
// checked is checked before anything changes (header, key, authentication, inflation,
// decoding, every picture's name and hash); the database image is then prepared on a
// work connection of its own (integrity check, migrations) without the connection lock.
// Only then, under the connection lock, are the live database copied aside, the missing
// pictures added and the live "main" replaced. A refusal before that point leaves the
// database and the data folder exactly as they were.
//
// The picked file's bytes live in PickedBackup; its lock is held only to copy bytes in
// or out, never together with a Core lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_file.hpp"
#include "backup/stored_key.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

// Every restore leaves a full copy of the database as it was, "{db}.pre-restore-{ms}.bak"
// beside it, so a wrong pick can be undone by hand. Only the newest three are kept: each
// is as large as the database, and a user who restores a few times while looking for the
// right copy should not fill the disk; the copies before those three are from restores
// the user has since gone past.
inline constexpr std::size_t kPreRestoreCopiesKept = 3;

// The settings that describe the recovery words of this device. They travel together:
// a restore keeps either the device's set or the backup's, never a mix (see
// restore_database).
inline constexpr std::string_view kWordsSettings[] = {kStoredKeySetting, kWordsCheckedAtSetting,
                                                      kCheckSnoozedUntilSetting, kWordsPendingSetting};

// The bytes of the last picked file, for the restore that follows the pick.
class PickedBackup {
 public:
  void replace(std::vector<std::uint8_t> bytes);
  // A copy of the bytes, or none when nothing was picked.
  std::optional<std::vector<std::uint8_t>> copy();
  void clear();

 private:
  std::mutex mutex_;
  std::optional<std::vector<std::uint8_t>> bytes_;
};

// What the pick answers before any decryption.
struct BackupInfo {
  std::uint64_t created_at = 0;
  std::uint32_t schema_version = 0;
  bool key_on_device = false;
};
// parse_header, then a schema above this program's ("копия сделана в более новой версии
// приложения: обновите его"); a failing key-store lookup counts as "not on the device".
Result<BackupInfo> pick_info(db::Core& core, std::span<const std::uint8_t> file);

// The data key wrapped in the header, unwrapped with the words' key.
Result<crypto::Key> unlock_with_words(const StoredKey& key, std::string_view phrase);
// Drops `error`: Invalid "слова не подходят к этой копии".
CoreError words_mismatch_error(const CoreError& error);
// Hard-deletes "sync.node" and "sync.cursor": the restored data must sync as a new node
// from the start, not continue the backed-up device's position.
Status reset_sync_identity(sql::Connection& conn);
// Checks every picture before anything is written: a store name ("в копии картинка с
// недопустимым именем") whose hash is the SHA-256 of the bytes ("картинка в копии
// повреждена").
Status check_payload_files(const Payload& payload);

// The database half of a restore; the caller removes the work file afterwards.
Status restore_database(db::Core& core, const std::filesystem::path& work_file, Payload& payload);

// The whole restore of a picked file's bytes, with the words when the key is not on this
// device. On success the history is empty, the data key is in the key store and every
// change kind is announced once. Errors are CoreErrors; the caller keeps the picked bytes
// for a retry unless this succeeds.
Status restore_backup(db::Core& core, std::span<const std::uint8_t> file, const std::optional<std::string>& words);

}  // namespace vindrel_core::backup
