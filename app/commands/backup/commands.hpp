// The backup and recovery-words commands: issuing, confirming, cancelling, verifying
// and re-entering the recovery words, the state of backups and the words check with
// its snooze, and saving, picking and restoring a backup file. The core does the work
// and keeps the rules (backup/recovery_words.hpp, backup/restore.hpp); these functions
// join it to the account and to the dialogs.
//
// Every function may run on any command thread; the dialogs are never asked while a
// core lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/recovery_words.hpp"
#include "backup/picked_state.hpp"
#include "frame/command.hpp"
#include "storage/error.hpp"

namespace quembly_lib::commands {

// What a picked backup file tells before decryption.
struct BackupInfo {
  std::int64_t created_at = 0;
  std::uint32_t schema_version = 0;
  bool key_on_device = false;
};

// The core's confirmation, then the account's flag for the recovery upload.
vindrel_core::Status backup_words_confirm(vindrel_core::db::Core& core, std::vector<vindrel_core::backup::WordCheck> checks);
void backup_words_cancel(vindrel_core::db::Core& core);
vindrel_core::Status backup_check_snooze(vindrel_core::db::Core& core);
CommandResult<std::optional<std::string>> backup_save(SavingState& state, std::string suggested_name);
CommandResult<std::optional<BackupInfo>> backup_pick(PickingState& state);
CommandResult<void> backup_restore(RestoringState& state, std::optional<std::string> words);

// "backup_status" … "backup_restore".
void add_backup_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
