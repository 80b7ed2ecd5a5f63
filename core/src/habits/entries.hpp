// Habit day entries: one row of `habit_entries` per habit and day. A day without a live
// row has no mark; 0 is a mark (the "no" of a yes/no habit, zero units of a numeric one).
// A cleared mark is soft-deleted and the same row, with its id, comes back when the day
// is marked again: UNIQUE (habit_id, day) holds live and deleted rows alike.
//
// The readers run on the caller's connection, under its lock; `set_entry` and
// `entry_count` lock the Core themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "habits/schedule.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::habits {

// The live marks of one habit over [first, last], one slot per day.
class DayValues {
 public:
  DayValues() = default;
  DayValues(Day first, Day last) : first_(first), values_(static_cast<std::size_t>((last - first).count() + 1)) {}
  Day first() const { return first_; }
  std::optional<double> at(Day day) const {
    auto i = (day - first_).count();
    if (i < 0 || i >= static_cast<std::int64_t>(values_.size())) return std::nullopt;
    return values_[static_cast<std::size_t>(i)];
  }
  void set(Day day, double value) {
    auto i = (day - first_).count();
    if (i >= 0 && i < static_cast<std::int64_t>(values_.size())) values_[static_cast<std::size_t>(i)] = value;
  }

 private:
  Day first_{};
  std::vector<std::optional<double>> values_;
};

// The live marks of [first, last]. A stored day that does not read fails the call with
// the day text ("день должен быть в виде ГГГГ-ММ-ДД, а не {}").
Result<DayValues> entries_between(sql::Connection& conn, std::string_view habit_id, Day first, Day last);
// The live marks of all time, saturated to 32 bits.
Result<std::uint32_t> count_entries(sql::Connection& conn, std::string_view habit_id);
// The earliest day with a live mark, or none.
Result<std::optional<Day>> first_entry_day(sql::Connection& conn, std::string_view habit_id);

// "habit_set_entry": marks `day` with `value`, or clears it without one. Both day texts
// must read as days (checked before the lock; `today` is not used further: a day ahead
// of it, or before the habit's start, is marked like any other). The value is finite and
// not negative, and 0 or 1 for a yes/no habit. One undo step "Отметка привычки", also
// for clearing a day that was never marked.
Status set_entry(db::Core& core, std::string_view habit_id, std::string_view day, std::optional<double> value,
                 std::string_view today);
// "habit_entry_count": the live marks carrying the id, 0 for an id of no habit.
Result<std::uint32_t> entry_count(db::Core& core, std::string_view habit_id);

}  // namespace vindrel_core::habits
