/*
 * Works out from two stored times whether the reminder to check the recovery words is due, and
 * stores a snooze. The due rule takes the clock as an argument and touches no storage, so callers
 * read the times first and pass them in.
 */
#include "backup/words_check.hpp"

#include <limits>
#include <string>

#include "backup/stored_key.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::backup {

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both signs agree, so b alone tells which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

}  // namespace

Result<WordsCheckTimes> read_words_check_times(db::Core& core) {
  WordsCheckTimes times;
  VC_TRY_ASSIGN(times.checked_at, settings::get_setting_i64(core, kWordsCheckedAtSetting));
  VC_TRY_ASSIGN(times.snoozed_until, settings::get_setting_i64(core, kCheckSnoozedUntilSetting));
  return times;
}

std::int64_t words_check_due_at(std::optional<std::int64_t> checked_at) {
  return checked_at ? saturating_add(*checked_at, kWordsCheckIntervalMs) : kWordsCheckIntervalMs;
}

bool words_check_due(bool has_stored_key, const WordsCheckTimes& times, std::int64_t now) {
  if (!has_stored_key) return false;
  if (now < words_check_due_at(times.checked_at)) return false;
  // A snooze can only delay: this is reached once the interval has already run out.
  return !times.snoozed_until || now >= *times.snoozed_until;
}

Status snooze_words_check(db::Core& core, std::int64_t now) {
  return settings::set_setting(core, kCheckSnoozedUntilSetting, std::to_string(saturating_add(now, kWordsCheckSnoozeMs)));
}

}  // namespace vindrel_core::backup
