// The recovery words from issue to proof: what the settings screen shows about backups,
// new words held in memory until two of them are typed back, their confirmation (which
// stores the data key and the wrapped copy, in that order), and typed words checked or
// used to put the data key back on this device.
//
// Key material stays in self-zeroing types; the typed words these functions receive are
// zeroed once used. The only secret that leaves is the answer of issue_words, the new
// words shown once to the user.
//
// The pending words live in the Core's state slots (backup/pending_words.hpp), behind
// their lock. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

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

Result<BackupStatus> backup_status(db::Core& core);
// Draws new words and two positions to type back, replacing any earlier pending words.
// With a stored key the words re-wrap its data key, which must be on this device
// ("ключа копий нет на этом устройстве: сначала введите нынешние слова"); without one
// they come with a new data key.
Result<NewWords> issue_words(db::Core& core);
// Compares the typed words with the pending ones without a timing leak ("слова
// устарели: начните заново" with none pending, "слово {p} не совпадает"), then stores
// the data key, the wrapped copy and the proof, and drops the pending words. Holds the
// pending-words lock for its whole run, so two confirmations cannot both consume the
// same words and a cancel waits for it. `then` runs last, still under that lock.
Status confirm_words(db::Core& core, std::vector<WordCheck> checks, Status (*then)(db::Core&));
// Whether the typed words open the stored key ("слова восстановления ещё не записаны"
// without one); words that open it are recorded as proven.
Result<bool> verify_words(db::Core& core, std::string words);
// Puts the data key the typed words open back into the key store ("слова не подходят").
Status unlock_with_typed_words(db::Core& core, std::string words);

}  // namespace vindrel_core::backup
