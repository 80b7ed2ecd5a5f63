// Moving task schedules by whole calendar days in a zone, keeping wall-clock times, and
// the three commands of the Gantt chart that do it.
#include <fmt/format.h>

#include "roadmaps/internal.hpp"
#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps {

namespace {

// Wall-clock seconds treat each local day as this long, 23- and 25-hour days included; clock
// changes enter only when a local time is resolved to an instant.
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::string_view kInstantOutOfRange = "момент времени вне допустимых значений";

// Days are written "YYYY-MM-DD", so the calendar ends with the four-digit years.
bool day_in_range(std::int64_t day) {
  // In day numbers the accepted range runs from -719528 (0000-01-01) to 2932896 (9999-12-31), both
  // included.
  const std::int64_t year = zones::civil_from_days(day).year;
  return year >= 0 && year <= 9999;
}

// An instant taken apart as a clock on the wall shows it. The day can be changed on its own while
// seconds and ms are carried over untouched.
struct LocalTime {
  std::int64_t day = 0;      // local days since 1970-01-01
  std::int64_t seconds = 0;  // of that day, 0 … 86399
  std::int64_t ms = 0;       // 0 … 999
};

// Floor division keeps the parts non-negative before 1970 too: in UTC, -1 ms gives second -1,
// hence day -1, second 86399 and ms 999. Truncating division would give day 0 and negative parts.
Result<LocalTime> split_local(std::int64_t instant_ms, const zones::Zone& zone) {
  const std::int64_t seconds = zones::floor_div(instant_ms, 1000);
  const std::int64_t local = zone.local_seconds(seconds);
  LocalTime out;
  out.day = zones::floor_div(local, kDaySeconds);
  out.seconds = local - out.day * kDaySeconds;
  out.ms = instant_ms - seconds * 1000;
  // The range is tested on the local day, so near its ends the same instant can be accepted in one
  // zone and refused in another.
  if (!day_in_range(out.day)) return fail_invalid(std::string(kInstantOutOfRange));
  return out;
}

// Accepts a day without its leading zero, such as "2024-06-1", and refuses one that does not
// exist, such as 2024-02-30. The error quotes the text as it was sent.
Result<std::int64_t> days_of(std::string_view text) {
  auto parsed = zones::parse_date_lax(text);
  if (!parsed) return fail_invalid(fmt::format("дата {} не в виде ГГГГ-ММ-ДД", text));
  return static_cast<std::int64_t>(date::sys_days(*parsed).time_since_epoch().count());
}

}  // namespace

// Turns a wall-clock time, counted in seconds from local 1970-01-01 00:00, into UTC milliseconds.
// The ms part takes no part in the search for the offset and is added back at the end.
Result<std::int64_t> resolve_local_time(std::int64_t local_seconds, std::int64_t ms, const zones::Zone& zone) {
  if (!day_in_range(zones::floor_div(local_seconds, kDaySeconds))) {
    return fail_invalid(std::string(kInstantOutOfRange));
  }
  const zones::LocalMapping mapping = zone.resolve(local_seconds);
  // One instant shows it, or two in a repeated hour, of which the earlier is taken.
  if (mapping.count > 0) return mapping.earlier * 1000 + ms;
  // A skipped time is read one hour later: a skipped 02:30 is 03:30. A zone that skipped
  // more than that hour (Samoa left out all of 30 December 2011) has no such time that day,
  // and the shift says so rather than land on another day.
  const std::int64_t hour_later = local_seconds + 3'600;
  // The extra hour can itself cross the end of the calendar: 23:30 on 9999-12-31 would become
  // 00:30 in the year 10000.
  if (!day_in_range(zones::floor_div(hour_later, kDaySeconds))) return fail_invalid(std::string(kInstantOutOfRange));
  const zones::LocalMapping later = zone.resolve(hour_later);
  // Exactly one instant is required here, unlike in the first lookup. A count of zero means the
  // time one hour later is skipped as well.
  if (later.count != 1) return fail_invalid("в этот день в этом поясе такого времени нет");
  return later.earlier * 1000 + ms;
}

// Moves the local day and resolves the unchanged time of day again, so the elapsed time need not
// be a multiple of 24 hours: 09:00 in New York on 9 March 2024 plus one day is 23 hours later.
Result<std::int64_t> shift_instant_days(std::int64_t instant_ms, std::int32_t days, const zones::Zone& zone) {
  VC_TRY_ASSIGN(LocalTime local, split_local(instant_ms, zone));
  // Even a shift by no days resolves the wall-clock time again, so an instant in the
  // second pass of a repeated hour comes back as the first: every shift gives the one
  // reading of a local time.
  const std::int64_t day = local.day + days;
  // A 32-bit shift added to a day already in range cannot overflow 64 bits. Checking here also
  // keeps the multiplication by kDaySeconds small.
  if (!day_in_range(day)) return fail_invalid(std::string(kInstantOutOfRange));
  return resolve_local_time(day * kDaySeconds + local.seconds, local.ms, zone);
}

// Pure calendar arithmetic without a zone: 2024-02-28 plus 1 is 2024-02-29, while 2023-02-28 plus
// 1 is 2023-03-01.
Result<std::string> shift_date_days(std::string_view date, std::int32_t days) {
  VC_TRY_ASSIGN(std::int64_t day, days_of(date));
  day += days;
  if (!day_in_range(day)) return fail_invalid("дата вне допустимых значений");
  return zones::format_civil(zones::civil_from_days(day));
}

// Gives an empty optional, not an error, for a schedule without dates; callers use that to tell
// "nothing to move" from a failed shift. If either end cannot be moved, the whole schedule fails.
Result<std::optional<tasks::Schedule>> shift_schedule(const tasks::Schedule& schedule, std::int32_t days,
                                                      const zones::Zone& zone) {
  using S = tasks::Schedule;
  using Out = std::optional<tasks::Schedule>;
  if (auto* d = schedule.get_if<S::Deadline>()) {
    VC_TRY_ASSIGN(std::int64_t end, shift_instant_days(d->end_at, days, zone));
    return Out(S::Deadline{end});
  }
  if (auto* i = schedule.get_if<S::Interval>()) {
    // Both ends keep their own wall-clock time, so the elapsed length may change. In Berlin 09:00
    // on 30 March 2024 to 09:00 on the 31st lasts 23 hours; one day later the same interval lasts
    // 24.
    VC_TRY_ASSIGN(std::int64_t start, shift_instant_days(i->start_at, days, zone));
    VC_TRY_ASSIGN(std::int64_t end, shift_instant_days(i->end_at, days, zone));
    return Out(S::Interval{start, end});
  }
  if (auto* ad = schedule.get_if<S::AllDayDeadline>()) {
    VC_TRY_ASSIGN(std::string end, shift_date_days(ad->end_date, days));
    return Out(S::AllDayDeadline{std::move(end)});
  }
  if (auto* a = schedule.get_if<S::AllDay>()) {
    VC_TRY_ASSIGN(std::string start, shift_date_days(a->start_date, days));
    VC_TRY_ASSIGN(std::string end, shift_date_days(a->end_date, days));
    return Out(S::AllDay{std::move(start), std::move(end)});
  }
  return Out();
}

// Keeps the time of day and replaces the local day, given as days since 1970-01-01: 18:00 on 1 May
// moved to the number of 9 May is 18:00 on 9 May. The target day is range-checked by
// resolve_local_time.
Result<std::int64_t> move_instant_to_day(std::int64_t instant_ms, std::int64_t day, const zones::Zone& zone) {
  VC_TRY_ASSIGN(LocalTime local, split_local(instant_ms, zone));
  return resolve_local_time(day * kDaySeconds + local.seconds, local.ms, zone);
}

Status store_task_schedule(sql::Connection& conn, std::string_view task_id, const tasks::Schedule& schedule) {
  using S = tasks::Schedule;
  // Runs before any column is written. It refuses an interval whose end comes before its start and
  // all-day dates that are not zero-padded, which set_task_bounds relies on.
  VC_TRY(tasks::check_dates(schedule));
  bool all_day = false;
  std::optional<std::int64_t> start_at, end_at;
  std::optional<std::string> start_date, end_date;
  if (auto* d = schedule.get_if<S::Deadline>()) {
    end_at = d->end_at;
  } else if (auto* i = schedule.get_if<S::Interval>()) {
    start_at = i->start_at;
    end_at = i->end_at;
  } else if (auto* ad = schedule.get_if<S::AllDayDeadline>()) {
    all_day = true;
    end_date = ad->end_date;
  } else if (auto* a = schedule.get_if<S::AllDay>()) {
    all_day = true;
    start_date = a->start_date;
    end_date = a->end_date;
  }
  // All five schedule columns are written whatever the kind, so nothing of the previous schedule
  // stays behind when a task changes from one kind to another.
  VC_TRY_ASSIGN(auto update, conn.cached("UPDATE tasks SET all_day = ?2, start_at = ?3, end_at = ?4, start_date = ?5, "
                                         "end_date = ?6, updated_at = ?7, dirty = 1 "
                                         "WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(update.bind_all(task_id, all_day, start_at, end_at, start_date, end_date, db::now_ms()));
  return update.run();
}

// Returns how many tasks got new dates. The tasks move together or not at all: an error from any
// one of them leaves the step without a stored change.
Result<std::uint32_t> shift_milestone(db::Core& core, std::string_view id, std::int32_t days,
                                      std::string_view timezone) {
  // This comes before the zone and the milestone are looked up, so a shift by zero succeeds even
  // for unknown ones. shift_task has no such shortcut and resolves the clock time again.
  if (days == 0) return 0u;
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  return db::write_step(
      core,
      [&](sql::Connection& conn, history::Recorder& recorder) -> Result<std::uint32_t> {
        // Called for its error alone: an unknown milestone fails here instead of passing for one
        // without tasks.
        VC_TRY(get_milestone(conn, id));
        VC_TRY_ASSIGN(std::vector<tasks::Task> list, tasks_of_milestone(conn, id, *zone));
        for (const auto& task : list) VC_TRY(recorder.touch("tasks", task.id));
        std::uint32_t moved = 0;
        for (const auto& task : list) {
          VC_TRY_ASSIGN(auto shifted, shift_schedule(task.schedule, days, *zone));
          // Undated tasks stay as they are and are left out of the returned count.
          if (!shifted) continue;
          VC_TRY(store_task_schedule(conn, task.id, *shifted));
          ++moved;
        }
        // Set even if no task moved: with EmptyStep::Record a milestone without tasks still adds a
        // step to the history.
        recorder.set_label("Сдвиг этапа");
        return moved;
      },
      db::EmptyStep::Record);
}

Result<tasks::Task> shift_task(db::Core& core, std::string_view id, std::int32_t days, std::string_view timezone) {
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<tasks::Task> {
    VC_TRY_ASSIGN(tasks::Task task, tasks::task_not_found(conn, id));
    VC_TRY_ASSIGN(auto shifted, shift_schedule(task.schedule, days, *zone));
    // An undated task has nothing to move: no row is touched, so no step is recorded.
    if (!shifted) return task;
    VC_TRY(recorder.touch("tasks", task.id));
    VC_TRY(store_task_schedule(conn, task.id, *shifted));
    recorder.set_label("Перенос задачи");
    // Read again after the update, so the caller gets the task as stored and not the copy loaded
    // before the shift.
    return tasks::task_not_found(conn, task.id);
  });
}

Result<tasks::Task> set_task_bounds(db::Core& core, std::string_view id, std::string_view start_date,
                                    std::string_view end_date, std::string_view timezone) {
  using S = tasks::Schedule;
  // Text comparison matches calendar order for padded dates. It comes first, so reversed bounds
  // are reported ahead of an unknown zone or task.
  if (start_date > end_date) return fail_invalid("«с» не может быть позже «до»");
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  // Both dates are parsed whatever the task's kind, so an impossible start date is refused even
  // for a deadline, which uses just the end.
  VC_TRY_ASSIGN(std::int64_t start_day, days_of(start_date));
  VC_TRY_ASSIGN(std::int64_t end_day, days_of(end_date));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<tasks::Task> {
    VC_TRY_ASSIGN(tasks::Task task, tasks::task_not_found(conn, id));
    tasks::Schedule next;
    if (auto* d = task.schedule.get_if<S::Deadline>()) {
      VC_TRY_ASSIGN(std::int64_t end, move_instant_to_day(d->end_at, end_day, *zone));
      next = S::Deadline{end};
    } else if (auto* i = task.schedule.get_if<S::Interval>()) {
      // The times of day stay, so an interval from 18:00 to 09:00 the next day cannot be put on a
      // single day: its end would come first, and store_task_schedule refuses it.
      VC_TRY_ASSIGN(std::int64_t start, move_instant_to_day(i->start_at, start_day, *zone));
      VC_TRY_ASSIGN(std::int64_t end, move_instant_to_day(i->end_at, end_day, *zone));
      next = S::Interval{start, end};
    } else if (task.schedule.is<S::AllDayDeadline>()) {
      next = S::AllDayDeadline{std::string(end_date)};
    } else {
      // Reached by all-day tasks and by undated ones, which thereby gain dates. The text is stored
      // as sent, so its padding is left to check_dates.
      next = S::AllDay{std::string(start_date), std::string(end_date)};
    }
    VC_TRY(recorder.touch("tasks", task.id));
    VC_TRY(store_task_schedule(conn, task.id, next));
    recorder.set_label("Границы задачи");
    return tasks::task_not_found(conn, task.id);
  });
}

}  // namespace vindrel_core::roadmaps
