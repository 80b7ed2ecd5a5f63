#include "backup/recovery_words.hpp"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

#include "backup/backup_file.hpp"
#include "backup/pending_words.hpp"
#include "backup/restore.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "backup/words_check.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "text/text.hpp"

namespace vindrel_core::backup {

namespace {

using crypto::WipeOnExit;

// A typed check word as it is compared: trimmed of White_Space and lower-cased. Every
// word of the list is ASCII, so ASCII is lower-cased in this zeroed buffer; anything
// else goes through the full mapping, which can still turn a letter like the Kelvin sign
// into a list letter.
crypto::SecretText normalized_check_word(std::string_view typed) {
  std::string_view trimmed = text::trim(typed);
  const bool ascii = std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return (c & 0x80) == 0; });
  std::string out;
  if (ascii) {
    out.assign(trimmed);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  } else {
    out = text::to_lower(trimmed);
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
bool key_on_device(db::Core& core, const crypto::KeyId& key_id) {
  auto key = crypto::load_data_key(core, key_id);
  return key && key->has_value();
}

// The data key that the typed words open; none when they do not open it (a failed
// derivation counts the same). Errors are those of reading the words.
Result<std::optional<crypto::Key>> open_with_words(const StoredKey& stored, std::string_view words) {
  VC_TRY_ASSIGN(auto phrase, normalize_words(words));
  auto key = unlock_with_words(stored, phrase.view());
  if (!key) return std::optional<crypto::Key>();
  return std::optional<crypto::Key>(*key);
}

Result<StoredKey> require_stored_key(db::Core& core) {
  VC_TRY_ASSIGN(auto stored, load_stored_key(core));
  if (!stored) return fail_invalid("слова восстановления ещё не записаны");
  return *stored;
}

}  // namespace

NewWords::~NewWords() {
  for (auto& word : words) crypto::wipe_string(word);
}

Result<BackupStatus> backup_status(db::Core& core) {
  VC_TRY_ASSIGN(auto stored, load_stored_key(core));
  BackupStatus status;
  status.has_key = stored.has_value();
  status.key_on_device = stored && key_on_device(core, stored->key_id);
  VC_TRY_ASSIGN(auto times, read_words_check_times(core));
  const std::int64_t now = db::now_ms();
  status.check_due = words_check_due(status.has_key, times, now);
  VC_TRY_ASSIGN(status.last_backup_at, settings::get_setting_i64(core, kLastBackupAtSetting));
  status.words_checked_at = times.checked_at;
  return status;
}

Result<NewWords> issue_words(db::Core& core) {
  VC_TRY_ASSIGN(auto stored, load_stored_key(core));
  PendingWords pending;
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
    crypto::SecretBytes entropy(kEntropyBytes);
    VC_TRY(crypto::fill_random(entropy.span()));
    pending.phrase = entropy_to_phrase(entropy);
  }
  std::array<std::uint8_t, 2> draw{};
  VC_TRY(crypto::fill_random(draw));
  pending.check = check_positions(draw[0], draw[1]);

  NewWords answer;
  answer.words = split_words(pending.phrase.view());
  answer.check.assign(pending.check.begin(), pending.check.end());
  auto slot = lock_pending_words(core);
  slot->reset();  // the earlier words can no longer be confirmed
  slot->emplace(std::move(pending));
  return answer;
}

Status confirm_words(db::Core& core, std::vector<WordCheck> checks, Status (*then)(db::Core&)) {
  struct WipeChecks {
    std::vector<WordCheck>& checks;
    ~WipeChecks() {
      for (auto& c : checks) crypto::wipe_string(c.word);
    }
  } wipe{checks};
  auto slot = lock_pending_words(core);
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
  VC_TRY_ASSIGN(auto stored, stored_key_for_words(pending.phrase.view(), pending.key_id, pending.key));
  // The data key goes into the key store first, so "backup.key" never names a key that
  // this device lacks.
  VC_TRY(crypto::store_data_key(core, pending.key_id, pending.key));
  VC_TRY(save_stored_key(core, stored));
  VC_TRY(mark_words_checked(core));
  slot->reset();
  return then(core);
}

Result<bool> verify_words(db::Core& core, std::string words) {
  WipeOnExit wipe{words};
  VC_TRY_ASSIGN(auto stored, require_stored_key(core));
  VC_TRY_ASSIGN(auto key, open_with_words(stored, words));
  if (!key) return false;
  VC_TRY(mark_words_checked(core));
  return true;
}

Status unlock_with_typed_words(db::Core& core, std::string words) {
  WipeOnExit wipe{words};
  VC_TRY_ASSIGN(auto stored, require_stored_key(core));
  VC_TRY_ASSIGN(auto key, open_with_words(stored, words));
  if (!key) return fail_invalid("слова не подходят");
  VC_TRY(crypto::store_data_key(core, stored.key_id, *key));
  return mark_words_checked(core);
}

}  // namespace vindrel_core::backup
