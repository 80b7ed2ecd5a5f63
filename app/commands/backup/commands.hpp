// The backup and recovery-words commands: issuing, confirming, cancelling, verifying
// and re-entering the recovery words, the state of backups and the words check with
// its snooze, and saving, picking and restoring a backup file. The core does the work
// (backup/, storage/crypto.hpp); these functions hold the order of its steps, the
// pending-words slot's lock and the dialogs.
//
// Key material stays in the core's self-zeroing types; the typed words that arrive as
// arguments are zeroed here once used. The only secret that leaves is the answer of
// "backup_words_new", the new words shown once to the user.
//
// Every function may run on any command thread. "backup_words_confirm" holds the
// pending-words lock for its whole run and takes the connection and key-store locks
// inside it, one step at a time; the dialogs are never asked while a core lock is held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/picked_state.hpp"
#include "frame/command.hpp"
#include "storage/error.hpp"

namespace quembly_lib::commands {

// What the settings screen shows about backups and the words.
struct BackupStatus {
  bool has_key = false;
  bool key_on_device = false;
  std::optional<std::int64_t> last_backup_at;
  std::optional<std::int64_t> words_checked_at;
  bool check_due = false;
};

// New words, shown once. They are zeroed when the answer has been written.
struct NewWords {
  std::vector<std::string> words;
  std::vector<std::uint8_t> check;

  NewWords() = default;
  NewWords(NewWords&&) = default;
  NewWords& operator=(NewWords&&) = default;
  ~NewWords();
};

// One word typed back for confirmation.
struct WordCheck {
  std::uint8_t position = 0;
  std::string word;
};

// What a picked backup file tells before decryption.
struct BackupInfo {
  std::int64_t created_at = 0;
  std::uint32_t schema_version = 0;
  bool key_on_device = false;
};

vindrel_core::Result<BackupStatus> backup_status(vindrel_core::db::Core& core);
vindrel_core::Result<NewWords> backup_words_new(vindrel_core::db::Core& core);
vindrel_core::Status backup_words_confirm(vindrel_core::db::Core& core, std::vector<WordCheck> checks);
void backup_words_cancel(vindrel_core::db::Core& core);
vindrel_core::Status backup_unlock(vindrel_core::db::Core& core, std::string words);
vindrel_core::Result<bool> backup_words_verify(vindrel_core::db::Core& core, std::string words);
vindrel_core::Status backup_check_snooze(vindrel_core::db::Core& core);
CommandResult<std::optional<std::string>> backup_save(SavingState& state, std::string suggested_name);
CommandResult<std::optional<BackupInfo>> backup_pick(PickingState& state);
CommandResult<void> backup_restore(RestoringState& state, std::optional<std::string> words);

// "backup_status" … "backup_restore".
void add_backup_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
