// The habits table and one habit's totals: per day of a window whether it is planned,
// its mark and whether the day's goal was met; the share of met days, the current and
// the best streak. Everything is computed per request from the rule and the marks;
// nothing is stored.
//
// A day's goal: a yes/no habit meets it with a mark of at least 1, a numeric habit with
// a mark at least (or at most) its target; a day without a mark never meets it, and a
// planned day that is today and not yet met never breaks a streak.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "habits/entries.hpp"
#include "habits/habits.hpp"
#include "habits/schedule.hpp"
#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::habits {

// The longest window or period one call answers: ten years and a little.
inline constexpr std::int64_t kMaxSpanDays = 3660;

struct HabitDay {
  std::string day;
  bool planned = false;
  std::optional<double> value;  // none: no mark, which is not the same as 0
  bool met = false;
  bool operator==(const HabitDay&) const = default;
};

struct HabitWindowRow {
  Habit habit;
  std::vector<HabitDay> days;  // one per day of the window, first day first
  std::uint8_t percent = 0;
  std::uint32_t streak = 0;
};

struct HabitStats {
  std::uint32_t streak = 0;
  std::uint32_t best_streak = 0;
  std::optional<std::string> best_streak_day;  // the last day of the best streak
  std::uint8_t week_percent = 0;
  std::uint8_t period_percent = 0;
  std::vector<HabitDay> days;
  std::uint32_t entries = 0;
};

struct BestStreak {
  std::uint32_t length = 0;
  std::optional<std::string> last_day;
  bool operator==(const BestStreak&) const = default;
};

// The met rule of one day (a missing target counts as 0; NaN never meets).
bool is_met(const Habit& habit, std::optional<double> value);
// One HabitDay per day of [first, last].
std::vector<HabitDay> window_days(const Habit& habit, Day first, Day last, const PlannedDays& planned,
                                  const DayValues& values);
// Met days among the days that count: planned, not before `first_counted` (the earlier of
// the start day and the first mark, where every figure of a habit begins), and not after
// today unless already marked. Rounded half up in whole numbers; 0 when none counts.
std::uint8_t window_percent(std::string_view first_counted, const std::vector<HabitDay>& days, Day today);
// Planned days met in a row up to today, however far back the run goes, from the earlier
// of the start day and the first mark at the furthest.
Result<std::uint32_t> current_streak(sql::Connection& conn, const Habit& habit, Day today);
// The longest run from the earlier of the start day and the first mark up to today; of
// equal runs the earlier one.
Result<BestStreak> best_streak(sql::Connection& conn, const Habit& habit, Day today);

// "habit_window": one row per live habit (archived ones after the others when asked
// for). A habit whose stored rule or start day cannot be expanded is listed with no
// planned day, its percentage and streak 0, so the others still answer; "habit_stats"
// names its error.
Result<std::vector<HabitWindowRow>> window_rows(db::Core& core, std::string_view first_day, std::string_view last_day,
                                               std::string_view today, bool include_archived);
// "habit_stats" over the period [from_day, to_day] as of today.
Result<HabitStats> habit_stats(db::Core& core, std::string_view habit_id, std::string_view from_day,
                               std::string_view to_day, std::string_view today);

}  // namespace vindrel_core::habits
