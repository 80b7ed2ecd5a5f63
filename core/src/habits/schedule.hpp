// Habit schedules: the RRULE of a habit over the RRULE layer (recurrence/rrule.hpp), with
// DTSTART at 00:00 UTC of an anchor day. Every occurrence is a UTC instant and its day is
// its UTC date, so neither the local zone nor daylight saving ever moves a habit's days.
//
// A range that starts before the habit's start day is expanded from an anchor moved back
// by whole periods of the rule (rules without COUNT and UNTIL), so the days the rule's
// pattern reaches before the start are planned too. The anchor is chosen so that the
// planned days of any day never depend on where the asked range begins.
//
// Pure functions, safe from any thread; none touches the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "habits/habits.hpp"
#include "recurrence/rrule.hpp"
#include "storage/error.hpp"

namespace vindrel_core::habits {

// Ranges of days are inclusive at both ends.
using Day = date::sys_days;

// "YYYY-MM-DD" with four, two and two digits and a real calendar day, else Invalid
// "день должен быть в виде ГГГГ-ММ-ДД, а не {}" with the text.
Result<Day> read_day(std::string_view text);
std::string day_text(Day day);

// The trimmed rule, after checking that it is not blank ("расписание привычки не может
// быть пустым"), that `started_on` is a day, and that the rule parses and suits that start.
Result<std::string> check_schedule(std::string_view rule, std::string_view started_on);
// The rule bound to 00:00 UTC of `anchor`: Invalid "расписание привычки не разобрать: {}"
// or "расписание привычки не подходит: {}" with the engine's reason.
Result<rrule::Rule> parse_schedule(std::string_view rule, Day anchor);
// The text after `key` (such as "INTERVAL=") in the first ";"-separated part, trimmed of
// white space, that begins with it (case-sensitive); none without such a part.
std::optional<std::string> rule_parts(std::string_view rule, std::string_view key);
// The DTSTART day of the expansion of a range beginning on `first` (see the header).
Day anchor_for(std::string_view rule, Day started_on, Day first);

// The days of [first, last] on which a habit is planned.
class PlannedDays {
 public:
  PlannedDays() = default;
  PlannedDays(Day first, Day last) : first_(first), marks_(static_cast<std::size_t>((last - first).count() + 1), 0) {}
  Day first() const { return first_; }
  Day last() const { return first_ + date::days(static_cast<int>(marks_.size()) - 1); }
  bool contains(Day day) const {
    auto at = (day - first_).count();
    return at >= 0 && at < static_cast<std::int64_t>(marks_.size()) && marks_[static_cast<std::size_t>(at)] != 0;
  }
  void add(Day day) {
    auto at = (day - first_).count();
    if (at >= 0 && at < static_cast<std::int64_t>(marks_.size())) marks_[static_cast<std::size_t>(at)] = 1;
  }
  std::size_t count() const;

 private:
  Day first_{};
  std::vector<unsigned char> marks_;  // one per day: a dense range is cheaper than a hash set
};

// The planned days of [first, last] (first <= last). The expansion is paged, so a range
// holds every planned day however many occurrences it takes, within the RRULE layer's
// step budget per page. A range wholly before the anchor is empty without reading the rule.
Result<PlannedDays> planned_days(const Habit& habit, Day first, Day last);

}  // namespace vindrel_core::habits
