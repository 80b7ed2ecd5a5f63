// The half-yearly reminder to check the recovery words: due 182 days after the words
// were last proven (at once when they never were), silenced for 7 days by a snooze, and
// never due on a device without a stored key. The moment comes from this fixed
// interval, not from calendar months, so every device and time zone agrees on it.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

inline constexpr std::int64_t kWordsCheckIntervalMs = 15'724'800'000;  // 182 days
inline constexpr std::int64_t kWordsCheckSnoozeMs = 604'800'000;       // 7 days

struct WordsCheckTimes {
  std::optional<std::int64_t> checked_at;     // "backup.wordsCheckedAt"
  std::optional<std::int64_t> snoozed_until;  // "backup.checkSnoozedUntil"
};

// The two settings, in that order; a value that is no whole number counts as absent.
Result<WordsCheckTimes> read_words_check_times(db::Core& core);
// When the check falls due: the last proof plus the interval, saturating at the
// largest time, or the interval itself when the words were never proven.
std::int64_t words_check_due_at(std::optional<std::int64_t> checked_at);
bool words_check_due(bool has_stored_key, const WordsCheckTimes& times, std::int64_t now);
// "backup.checkSnoozedUntil" = now + 7 days; it looks at neither the key nor the due state.
Status snooze_words_check(db::Core& core, std::int64_t now);

}  // namespace vindrel_core::backup
