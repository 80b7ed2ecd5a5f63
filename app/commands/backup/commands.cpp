#include "backup/commands.hpp"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "account/session.hpp"
#include "backup/backup_file.hpp"
#include "backup/records.hpp"
#include "backup/restore.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "backup/words_check.hpp"
#include "frame/save_file.hpp"
#include "sketches/sketches.hpp"
#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "text/text.hpp"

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

lib::SaveDialog backup_dialog(std::string_view title, std::string suggested_name) {
  return lib::SaveDialog{std::string(title),
                         std::move(suggested_name),
                         {{"Копия Plavo", {fmt::format("*.{}", vb::kBackupExtension)}}}};
}

// Zeroes the typed words of a command's argument on every way out.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { crypto::wipe_string(text); }
};

// A typed check word as it is compared: trimmed of White_Space and lower-cased. Every
// word of the list is ASCII, so ASCII is lower-cased in this zeroed buffer; anything
// else goes through the full mapping, which can still turn a letter like the Kelvin sign
// into a list letter.
crypto::SecretText normalized_check_word(std::string_view typed) {
  std::string_view trimmed = vindrel_core::text::trim(typed);
  const bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return (c & 0x80) == 0; });
  std::string out;
  if (ascii) {
    out.assign(trimmed);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  } else {
    out = vindrel_core::text::to_lower(trimmed);
  }
  return crypto::SecretText(std::move(out));
}

// The p-th word (1-based) of a phrase of single-space-separated words, as a view into it.
std::string_view word_at(std::string_view phrase, std::size_t p) {
  for (std::size_t i = 1; i < p; ++i) {
    std::size_t space = phrase.find(' ');
    if (space == std::string_view::npos) return {};
    phrase.remove_prefix(space + 1);
  }
  return phrase.substr(0, phrase.find(' '));
}

// The data key is looked up only to learn whether it is there; a failing store counts as
// "not on this device", and the copy is zeroed by its type at once.
bool key_on_device(Core& core, const crypto::KeyId& key_id) {
  auto key = crypto::load_data_key(core, key_id);
  return key && key->has_value();
}

}  // namespace

NewWords::~NewWords() {
  for (auto& word : words) crypto::wipe_string(word);
}

Result<BackupStatus> backup_status(Core& core) {
  VC_TRY_ASSIGN(auto stored, vb::load_stored_key(core));
  BackupStatus status;
  status.has_key = stored.has_value();
  status.key_on_device = stored && key_on_device(core, stored->key_id);
  VC_TRY_ASSIGN(auto times, vb::read_words_check_times(core));
  const std::int64_t now = vindrel_core::db::now_ms();
  status.check_due = vb::words_check_due(status.has_key, times, now);
  VC_TRY_ASSIGN(status.last_backup_at, vindrel_core::settings::get_setting_i64(core, vb::kLastBackupAtSetting));
  status.words_checked_at = times.checked_at;
  return status;
}

Result<NewWords> backup_words_new(Core& core) {
  VC_TRY_ASSIGN(auto stored, vb::load_stored_key(core));
  vindrel_core::db::PendingWords pending;
  if (stored) {
    // New words re-wrap the same data key, so earlier backups and sealed records stay
    // readable; without that key on this device there is nothing to wrap.
    VC_TRY_ASSIGN(auto key, crypto::load_data_key(core, stored->key_id));
    if (!key) return fail_invalid("ключа копий нет на этом устройстве: сначала введите нынешние слова");
    pending.key = *key;
    pending.key_id = stored->key_id;
  } else {
    VC_TRY_ASSIGN(auto fresh, crypto::new_data_key());
    pending.key = fresh.key;
    pending.key_id = fresh.key_id;
  }
  {
    crypto::SecretBytes entropy(vb::kEntropyBytes);
    VC_TRY(crypto::fill_random(entropy.span()));
    pending.phrase = vb::entropy_to_phrase(entropy);
  }
  std::array<std::uint8_t, 2> draw{};
  VC_TRY(crypto::fill_random(draw));
  pending.check = vb::check_positions(draw[0], draw[1]);

  NewWords answer;
  answer.words = vb::split_words(pending.phrase.view());
  answer.check.assign(pending.check.begin(), pending.check.end());
  auto slot = core.lock_pending_words();
  slot->reset();  // the earlier words can no longer be confirmed
  slot->emplace(std::move(pending));
  return answer;
}

Status backup_words_confirm(Core& core, std::vector<WordCheck> checks) {
  struct WipeChecks {
    std::vector<WordCheck>& checks;
    ~WipeChecks() {
      for (auto& c : checks) crypto::wipe_string(c.word);
    }
  } wipe{checks};
  // Held to the end: two confirmations cannot both consume the same words, and a cancel
  // waits for this one.
  auto slot = core.lock_pending_words();
  if (!slot->has_value()) return fail_invalid("слова устарели: начните заново");
  auto& pending = **slot;
  for (std::uint8_t p : pending.check) {
    auto typed = std::find_if(checks.begin(), checks.end(), [p](const WordCheck& c) { return c.position == p; });
    bool same = p != 0 && typed != checks.end();
    if (same) {
      auto word = normalized_check_word(typed->word);
      std::string_view expected = word_at(pending.phrase.view(), p);
      same = word.view().size() == expected.size() &&
             sodium_memcmp(word.view().data(), expected.data(), expected.size()) == 0;
    }
    if (!same) return fail_invalid(fmt::format("слово {} не совпадает", p));
  }
  VC_TRY_ASSIGN(auto stored, vb::stored_key_for_words(pending.phrase.view(), pending.key_id, pending.key));
  // The data key goes into the key store first, so "backup.key" never names a key that
  // this device lacks.
  VC_TRY(crypto::store_data_key(core, pending.key_id, pending.key));
  VC_TRY(vb::save_stored_key(core, stored));
  VC_TRY(vb::mark_words_checked(core));
  slot->reset();
  // When somebody is signed in, the next sync round uploads the new recovery copy.
  return account::flag_words_pending(core);
}

void backup_words_cancel(Core& core) { core.wipe_pending_words(); }

namespace {

// The data key that the typed words open; none when they do not open it (a failed
// derivation counts the same). Errors are those of reading the words.
Result<std::optional<crypto::Key>> open_with_words(const vb::StoredKey& stored, std::string_view words) {
  VC_TRY_ASSIGN(auto phrase, vb::normalize_words(words));
  auto key = vb::unlock_with_words(stored, phrase.view());
  if (!key) return std::optional<crypto::Key>();
  return std::optional<crypto::Key>(*key);
}

Result<vb::StoredKey> require_stored_key(Core& core) {
  VC_TRY_ASSIGN(auto stored, vb::load_stored_key(core));
  if (!stored) return fail_invalid("слова восстановления ещё не записаны");
  return *stored;
}

}  // namespace

Result<bool> backup_words_verify(Core& core, std::string words) {
  WipeOnExit wipe{words};
  VC_TRY_ASSIGN(auto stored, require_stored_key(core));
  VC_TRY_ASSIGN(auto key, open_with_words(stored, words));
  if (!key) return false;
  VC_TRY(vb::mark_words_checked(core));
  return true;
}

Status backup_unlock(Core& core, std::string words) {
  WipeOnExit wipe{words};
  VC_TRY_ASSIGN(auto stored, require_stored_key(core));
  VC_TRY_ASSIGN(auto key, open_with_words(stored, words));
  if (!key) return fail_invalid("слова не подходят");
  VC_TRY(crypto::store_data_key(core, stored.key_id, *key));
  return vb::mark_words_checked(core);
}

Status backup_check_snooze(Core& core) { return vb::snooze_words_check(core, vindrel_core::db::now_ms()); }

CommandResult<std::optional<std::string>> backup_save(SavingState& state, std::string suggested_name) {
  auto dialog =
      backup_dialog(kSaveTitle, fmt::format("{}.{}", vindrel_core::sketches::safe_file_name(suggested_name),
                                            vb::kBackupExtension));
  auto path = state.dialogs.ask_save_path(dialog);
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
    if (error.kind() == vindrel_core::CoreError::Kind::Io) {
      return std::unexpected(CommandError{fmt::format("файл не прочитался: {}", error.io_source())});
    }
    return std::unexpected(to_command_error(std::move(bytes).error()));
  }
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
  struct WipeWords {
    std::optional<std::string>& words;
    ~WipeWords() {
      if (words) crypto::wipe_string(*words);
    }
  } wipe{words};
  auto bytes = state.picked.copy();
  if (!bytes) return std::unexpected(CommandError{"файл копии не выбран"});
  if (auto restored = vb::restore_backup(state.core, *bytes, words); !restored) {
    return std::unexpected(to_command_error(std::move(restored).error()));
  }
  state.picked.clear();
  return {};
}

void add_backup_commands(std::vector<CommandSpec>& t) {
  constexpr Kind kInCall = Kind::InCall;
  constexpr Kind kAsync = Kind::Async;
  using Text = std::string;
  t.push_back(make_command<&backup_status>(
      "backup_status", kAsync,
      " Команды, которые обращаются к хранилищу ключа, асинхронные: на Android ответ приходит\n"
      " из кода хранилища на Kotlin, и ждать его в главном потоке нельзя."));
  t.push_back(make_command<&backup_words_new>(
      "backup_words_new", kAsync, " Выпускает новые слова. Сохраняются они только после подтверждения."));
  t.push_back(make_command<&backup_words_confirm, Arg<"checks", std::vector<WordCheck>>>(
      "backup_words_confirm", kAsync,
      " Вывод ключа из слов занимает около полсекунды, поэтому такие команды асинхронные:\n"
      " окно в это время не замирает."));
  t.push_back(make_command<&backup_words_cancel>("backup_words_cancel", kInCall));
  t.push_back(make_command<&backup_unlock, Arg<"words", Text>>("backup_unlock", kAsync));
  t.push_back(make_command<&backup_words_verify, Arg<"words", Text>>("backup_words_verify", kAsync));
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
