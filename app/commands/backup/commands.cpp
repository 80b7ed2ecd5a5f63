/*
 * Joins the core's backup functions to the dialogs, the slot for the picked file and the command
 * table. A save asks for a path, builds the copy, writes it and then records the time. A restore
 * takes two commands: backup_pick puts the file's bytes into state.picked, and backup_restore
 * works from them, so it is refused without an earlier pick. Commands that need no joining are
 * registered straight from the core.
 */
#include "backup/commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "account/session.hpp"
#include "backup/backup_file.hpp"
#include "backup/pending_words.hpp"
#include "backup/records.hpp"
#include "backup/restore.hpp"
#include "backup/recovery_words.hpp"
#include "backup/words_check.hpp"
#include "frame/save_file.hpp"
#include "sketches/sketches.hpp"
#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace account = vindrel_core::account;
namespace vb = vindrel_core::backup;
namespace crypto = vindrel_core::crypto;
using vindrel_core::fail_invalid;
using vindrel_core::Result;
using vindrel_core::Status;
using vindrel_core::db::Core;

namespace {

constexpr std::string_view kSaveTitle = "Сохранить резервную копию";
constexpr std::string_view kOpenTitle = "Восстановить из копии";

// Serves both the save and the open dialog, so the two filter on the same extension; the open one
// passes an empty suggested name.
lib::SaveDialog backup_dialog(std::string_view title, std::string suggested_name) {
  return lib::SaveDialog{std::string(title),
                         std::move(suggested_name),
                         {{"Копия Plavo", {fmt::format("*.{}", vb::kBackupExtension)}}}};
}

}  // namespace

// The account's flag goes in as a callback, so this function is where backups and the account
// meet.
Status backup_words_confirm(Core& core, std::vector<vb::WordCheck> checks) {
  // When somebody is signed in, the next sync round uploads the new recovery copy.
  return vb::confirm_words(core, std::move(checks), &account::flag_words_pending);
}

void backup_words_cancel(Core& core) { vb::wipe_pending_words(core); }

// The current time is passed in; the snooze is counted from it.
Status backup_check_snooze(Core& core) { return vb::snooze_words_check(core, vindrel_core::db::now_ms()); }

CommandResult<std::optional<std::string>> backup_save(SavingState& state, std::string suggested_name) {
  // The page's name is cleaned before the extension is added, and it remains a suggestion: the
  // file goes where the dialog's answer says.
  auto dialog =
      backup_dialog(kSaveTitle, fmt::format("{}.{}", vindrel_core::sketches::safe_file_name(suggested_name),
                                            vb::kBackupExtension));
  auto path = state.dialogs.ask_save_path(dialog);
  // A cancelled dialog is a success with an empty value, which the page receives as null.
  if (!path) return std::optional<std::string>();
  // Built only once the user has said where it goes; nothing is written on failure.
  auto image = vb::write_backup(state.core);
  if (!image) return std::unexpected(to_command_error(std::move(image).error()));
  if (names_url(*path)) {
    // A location given as a URL goes through the shared writer, its texts as they are.
    auto written = write_bytes_to_path(*path, std::as_bytes(std::span(*image)));
    if (!written) return std::unexpected(CommandError{std::move(written).error()});
  } else if (auto written = vb::write_backup_file(*path, *image); !written) {
    return std::unexpected(to_command_error(std::move(written).error()));
  }
  // Recorded only after the file is written, so a failed write leaves the last backup time as it
  // was.
  if (auto recorded = vb::set_last_backup_at(state.core); !recorded) {
    return std::unexpected(to_command_error(std::move(recorded).error()));
  }
  return path;
}

CommandResult<std::optional<BackupInfo>> backup_pick(PickingState& state) {
  auto path = state.dialogs.ask_open_path(backup_dialog(kOpenTitle, {}));
  if (!path) return std::optional<BackupInfo>();
  // The size is checked on the open file before a byte is read.
  auto bytes = vb::read_backup_file(*path);
  if (!bytes) {
    const auto& error = bytes.error();
    // An Io error is worded here from its underlying cause; a refusal such as a file above the
    // size limit keeps the core's own message.
    if (error.kind() == vindrel_core::CoreError::Kind::Io) {
      return std::unexpected(CommandError{fmt::format("файл не прочитался: {}", error.io_source())});
    }
    return std::unexpected(to_command_error(std::move(bytes).error()));
  }
  // Has to come before the replace below, which moves the bytes away. A file that is no backup
  // returns here, and the earlier pick stays in place.
  auto info = vb::pick_info(state.core, *bytes);
  if (!info) return std::unexpected(to_command_error(std::move(info).error()));
  state.picked.replace(std::move(*bytes));
  // The header's time is unsigned; a damaged one past the signed range is shown as the
  // largest time rather than as a date before 1970.
  const auto created_at = static_cast<std::int64_t>(
      std::min<std::uint64_t>(info->created_at, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return std::optional<BackupInfo>(BackupInfo{created_at, info->schema_version, info->key_on_device});
}

CommandResult<void> backup_restore(RestoringState& state, std::optional<std::string> words) {
  // Its destructor runs at each return, errors included, so the typed words do not outlive the
  // call in this parameter. The member is a reference: the parameter itself is wiped, not a copy
  // of it.
  struct WipeWords {
    std::optional<std::string>& words;
    ~WipeWords() {
      if (words) crypto::wipe_string(*words);
    }
  } wipe{words};
  // The slot keeps its bytes here, so after a restore refused for want of words the user can type
  // them and try again without a new pick.
  auto bytes = state.picked.copy();
  if (!bytes) return std::unexpected(CommandError{"файл копии не выбран"});
  if (auto restored = vb::restore_backup(state.core, *bytes, words); !restored) {
    return std::unexpected(to_command_error(std::move(restored).error()));
  }
  // Emptied only on success; another restore then needs another pick.
  state.picked.clear();
  return {};
}

void add_backup_commands(std::vector<CommandSpec>& t) {
  using Text = std::string;
  t.push_back(make_command<&vb::backup_status>(
      "backup_status", kAsync,
      " Команды, которые обращаются к хранилищу ключа, асинхронные: на Android ответ приходит\n"
      " из кода хранилища на Kotlin, и ждать его в главном потоке нельзя."));
  t.push_back(make_command<&vb::issue_words>(
      "backup_words_new", kAsync, " Выпускает новые слова. Сохраняются они только после подтверждения."));
  t.push_back(make_command<&backup_words_confirm, Arg<"checks", std::vector<vb::WordCheck>>>(
      "backup_words_confirm", kAsync,
      " Вывод ключа из слов занимает около полсекунды, поэтому такие команды асинхронные:\n"
      " окно в это время не замирает."));
  // The function returns void, so the entry has no error envelope and the client shows
  // Promise<null>.
  t.push_back(make_command<&backup_words_cancel>("backup_words_cancel", kInCall));
  t.push_back(make_command<&vb::unlock_with_typed_words, Arg<"words", Text>>("backup_unlock", kAsync));
  t.push_back(make_command<&vb::verify_words, Arg<"words", Text>>("backup_words_verify", kAsync));
  t.push_back(make_command<&backup_check_snooze>("backup_check_snooze", kInCall));
  t.push_back(make_command<&backup_save, Arg<"suggested_name", Text>>(
      "backup_save", kAsync,
      " Спрашивает, куда положить копию, и пишет её. Возвращает путь или пусто, если отменили."));
  t.push_back(make_command<&backup_pick>(
      "backup_pick", kAsync,
      " Спрашивает файл копии и читает его заголовок. Путь запоминается для восстановления."));
  t.push_back(make_command<&backup_restore, Arg<"words", std::optional<Text>>>(
      "backup_restore", kAsync,
      " Заменяет все данные данными выбранной копии. Слова — только если ключа этой копии\n"
      " на устройстве нет."));
}

}  // namespace quembly_lib::commands
