#include "habits/window.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "storage/db.hpp"

namespace vindrel_core::habits {

namespace {

// The first stretch a current streak is looked for in: today and the 366 days before.
// Longer runs read further stretches, each twice as long as all before it.
constexpr std::int64_t kFirstStreakDays = 367;

// What a schedule failure does to the caller: fail it, or read as a habit without
// planned days (the habits table, which must not fail for one broken rule).
enum class OnBrokenSchedule { Fail, NoPlannedDays };

Result<PlannedDays> planned_or_empty(const Habit& habit, Day first, Day last, OnBrokenSchedule broken) {
  auto planned = planned_days(habit, first, last);
  if (!planned && broken == OnBrokenSchedule::NoPlannedDays && planned.error().kind() == CoreError::Kind::Invalid) {
    return PlannedDays(first, last);
  }
  return planned;
}

Status check_span(Day first, Day last, std::string_view reversed, std::string_view too_long) {
  if (last < first) return fail_invalid(std::string(reversed));
  if ((last - first).count() + 1 > kMaxSpanDays) return fail_invalid(fmt::format(fmt::runtime(too_long), kMaxSpanDays));
  return {};
}

// Walks [from, to] from `to` back, adding each planned and met day to `count`; false
// once a planned day other than today misses its goal, which ends the run.
bool walk_back(const Habit& habit, const PlannedDays& planned, const DayValues& values, Day from, Day to, Day today,
               std::uint32_t& count) {
  for (Day d = to; d >= from; d -= date::days(1)) {
    if (!planned.contains(d)) continue;
    if (is_met(habit, values.at(d))) {
      ++count;
    } else if (d != today) {
      return false;
    }
  }
  return true;
}

// The first day any figure counts: the start day, or an earlier first mark, for a day
// ticked before the habit was made is a day the person did it. The streaks, the
// percentages and the best streak all begin here, so they never disagree over a day.
Result<Day> counting_start(sql::Connection& conn, const Habit& habit) {
  VC_TRY_ASSIGN(Day started_on, read_day(habit.started_on));
  VC_TRY_ASSIGN(std::optional<Day> first_mark, first_entry_day(conn, habit.id));
  return first_mark ? std::min(*first_mark, started_on) : started_on;
}

// The current streak from `start` (the counting start) up to today; `planned` and
// `values`, when given, already cover a stretch ending on or after today and are read
// first.
Result<std::uint32_t> streak_over(sql::Connection& conn, const Habit& habit, Day start, Day today,
                                  const PlannedDays* planned, const DayValues* values, OnBrokenSchedule broken) {
  std::uint32_t count = 0;
  if (start > today) return count;
  Day from;
  if (planned && values && planned->first() <= today && today <= planned->last()) {
    from = std::max(start, planned->first());
    if (!walk_back(habit, *planned, *values, from, today, today, count)) return count;
  } else {
    from = std::max(start, today - date::days(kFirstStreakDays - 1));
    VC_TRY_ASSIGN(PlannedDays first_planned, planned_or_empty(habit, from, today, broken));
    VC_TRY_ASSIGN(DayValues first_values, entries_between(conn, habit.id, from, today));
    if (!walk_back(habit, first_planned, first_values, from, today, today, count)) return count;
  }
  // The run goes on past the stretch read, back to the counting start at the furthest.
  std::int64_t span = (today - from).count() + 1;
  while (from > start) {
    Day to = from - date::days(1);
    from = std::max(start, to - date::days(span - 1));
    span *= 2;
    VC_TRY_ASSIGN(PlannedDays older_planned, planned_or_empty(habit, from, to, broken));
    VC_TRY_ASSIGN(DayValues older_values, entries_between(conn, habit.id, from, to));
    if (!walk_back(habit, older_planned, older_values, from, to, today, count)) return count;
  }
  return count;
}

}  // namespace

bool is_met(const Habit& habit, std::optional<double> value) {
  if (!value) return false;
  if (habit.kind == HabitKind::Bool) return *value >= 1;
  double target = habit.target.value_or(0);
  return habit.direction == HabitDirection::AtLeast ? *value >= target : *value <= target;
}

std::vector<HabitDay> window_days(const Habit& habit, Day first, Day last, const PlannedDays& planned,
                                  const DayValues& values) {
  std::vector<HabitDay> days;
  days.reserve(static_cast<std::size_t>((last - first).count() + 1));
  for (Day d = first; d <= last; d += date::days(1)) {
    std::optional<double> value = values.at(d);
    days.push_back(HabitDay{day_text(d), planned.contains(d), value, is_met(habit, value)});
  }
  return days;
}

std::uint8_t window_percent(std::string_view first_counted, const std::vector<HabitDay>& days, Day today) {
  const std::string today_text = day_text(today);
  std::uint64_t counted = 0, met = 0;
  for (const auto& day : days) {
    if (!day.planned || day.day < first_counted) continue;
    if (day.day > today_text && !day.value) continue;
    ++counted;
    if (day.met) ++met;
  }
  if (counted == 0) return 0;
  // In whole numbers: a quotient in floating point sits just below a half it should
  // round up from (29 of 200 is 14.499999… as doubles, but 14.5 and so 15).
  std::uint64_t percent = (200 * met + counted) / (2 * counted);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(percent, 255));
}

Result<std::uint32_t> current_streak(sql::Connection& conn, const Habit& habit, Day today) {
  VC_TRY_ASSIGN(Day start, counting_start(conn, habit));
  return streak_over(conn, habit, start, today, nullptr, nullptr, OnBrokenSchedule::Fail);
}

Result<BestStreak> best_streak(sql::Connection& conn, const Habit& habit, Day today) {
  VC_TRY_ASSIGN(Day start, counting_start(conn, habit));
  BestStreak best;
  if (start > today) return best;
  VC_TRY_ASSIGN(PlannedDays planned, planned_days(habit, start, today));
  VC_TRY_ASSIGN(DayValues values, entries_between(conn, habit.id, start, today));
  std::uint32_t run = 0;
  for (Day d = start; d <= today; d += date::days(1)) {
    if (!planned.contains(d)) continue;
    if (is_met(habit, values.at(d))) {
      ++run;
      // Strictly longer: of equal runs the earlier one stays the best.
      if (run > best.length) {
        best.length = run;
        best.last_day = day_text(d);
      }
    } else if (d != today) {
      run = 0;
    }
  }
  return best;
}

Result<std::vector<HabitWindowRow>> window_rows(db::Core& core, std::string_view first_day, std::string_view last_day,
                                               std::string_view today_text, bool include_archived) {
  VC_TRY_ASSIGN(Day first, read_day(first_day));
  VC_TRY_ASSIGN(Day last, read_day(last_day));
  VC_TRY_ASSIGN(Day today, read_day(today_text));
  VC_TRY(check_span(first, last, "начало окна позже конца", "окно длиннее {} дней"));

  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  VC_TRY_ASSIGN(std::vector<Habit> habits, list_habits(conn, include_archived));
  std::vector<HabitWindowRow> rows;
  rows.reserve(habits.size());
  for (Habit& habit : habits) {
    VC_TRY_ASSIGN(DayValues values, entries_between(conn, habit.id, first, last));
    auto planned = planned_days(habit, first, last);
    HabitWindowRow row;
    if (planned) {
      // The start day read, or planned_days would have refused it.
      VC_TRY_ASSIGN(Day start, counting_start(conn, habit));
      row.days = window_days(habit, first, last, *planned, values);
      row.percent = window_percent(day_text(start), row.days, today);
      // The window's own days are the first stretch of the streak when it holds today.
      auto streak = streak_over(conn, habit, start, today, &*planned, &values, OnBrokenSchedule::NoPlannedDays);
      if (!streak) return std::unexpected(std::move(streak).error());
      row.streak = *streak;
    } else if (planned.error().kind() == CoreError::Kind::Invalid) {
      row.days = window_days(habit, first, last, PlannedDays(first, last), values);
    } else {
      return std::unexpected(std::move(planned).error());
    }
    row.habit = std::move(habit);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<HabitStats> habit_stats(db::Core& core, std::string_view habit_id, std::string_view from_day,
                               std::string_view to_day, std::string_view today_text) {
  VC_TRY_ASSIGN(Day from, read_day(from_day));
  VC_TRY_ASSIGN(Day to, read_day(to_day));
  VC_TRY_ASSIGN(Day today, read_day(today_text));
  VC_TRY(check_span(from, to, "начало периода позже конца", "период длиннее {} дней"));

  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  VC_TRY_ASSIGN(Habit habit, get_habit(conn, habit_id));
  VC_TRY_ASSIGN(Day start, counting_start(conn, habit));
  const std::string first_counted = day_text(start);
  HabitStats stats;
  {
    VC_TRY_ASSIGN(PlannedDays planned, planned_days(habit, from, to));
    VC_TRY_ASSIGN(DayValues values, entries_between(conn, habit.id, from, to));
    stats.days = window_days(habit, from, to, planned, values);
    stats.period_percent = window_percent(first_counted, stats.days, today);
  }
  {
    Day week_first = today - date::days(6);
    VC_TRY_ASSIGN(PlannedDays planned, planned_days(habit, week_first, today));
    VC_TRY_ASSIGN(DayValues values, entries_between(conn, habit.id, week_first, today));
    stats.week_percent = window_percent(first_counted, window_days(habit, week_first, today, planned, values), today);
  }
  VC_TRY_ASSIGN(stats.streak, current_streak(conn, habit, today));
  VC_TRY_ASSIGN(BestStreak best, best_streak(conn, habit, today));
  stats.best_streak = best.length;
  stats.best_streak_day = std::move(best.last_day);
  VC_TRY_ASSIGN(stats.entries, count_entries(conn, habit.id));
  return stats;
}

}  // namespace vindrel_core::habits
