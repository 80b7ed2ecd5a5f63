/*
 * Reads a habit's live marks as day slots, a count or an earliest day, and marks or clears one
 * day. The readers filter out soft-deleted rows in their SQL, and entry_count wraps count_entries
 * in a lock of its own. set_entry checks the day texts first, then runs in one transaction: it
 * checks the habit and the value, settles the row's id, announces it to the recorder and writes.
 */
#include "habits/entries.hpp"

#include <cmath>
#include <limits>

#include "habits/habits.hpp"
#include "storage/db.hpp"

namespace vindrel_core::habits {

namespace {

constexpr std::string_view kEntries = "habit_entries";

}  // namespace

Result<DayValues> entries_between(sql::Connection& conn, std::string_view habit_id, Day first, Day last) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT day, value FROM habit_entries WHERE habit_id = ?1 "
                                       "AND deleted_at IS NULL AND day BETWEEN ?2 AND ?3"));
  // Stored days are always "YYYY-MM-DD", so text order is day order.
  VC_TRY(stmt.bind_all(habit_id, day_text(first), day_text(last)));
  // There are last - first + 1 slots, 3 for March 1 to 3, so `last` must not lie more than a day
  // before `first`.
  DayValues values(first, last);
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    VC_TRY_ASSIGN(std::string text, stmt.column_text(0));
    // The range is compared as text, so an impossible day such as 2024-02-31 can pass the query
    // and is caught here.
    VC_TRY_ASSIGN(Day day, read_day(text));
    VC_TRY_ASSIGN(std::optional<double> value, number_column(stmt, 1));
    // A row without a usable number leaves its slot empty, like an unmarked day.
    if (value) values.set(day, *value);
  }
  return values;
}

Result<std::uint32_t> count_entries(sql::Connection& conn, std::string_view habit_id) {
  VC_TRY_ASSIGN(auto stmt,
                conn.cached("SELECT count(*) FROM habit_entries WHERE habit_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, habit_id));
  VC_TRY(stmt.step());
  std::int64_t count = stmt.column_int64(0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::optional<Day>> first_entry_day(sql::Connection& conn, std::string_view habit_id) {
  VC_TRY_ASSIGN(auto stmt,
                conn.cached("SELECT min(day) FROM habit_entries WHERE habit_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, habit_id));
  VC_TRY(stmt.step());
  VC_TRY_ASSIGN(std::optional<std::string> text, stmt.column_opt_text(0));
  // min() over no rows still yields one row, holding NULL.
  if (!text) return std::optional<Day>();
  VC_TRY_ASSIGN(Day day, read_day(*text));
  return std::optional<Day>(day);
}

Status set_entry(db::Core& core, std::string_view habit_id, std::string_view day, std::optional<double> value,
                 std::string_view today) {
  VC_TRY(read_day(day));
  VC_TRY(read_day(today));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(Habit habit, get_habit(conn, habit_id));
    if (value) {
      // NaN < 0 is false, so the sign test alone would let NaN through.
      if (!std::isfinite(*value) || *value < 0) return fail_invalid("значение должно быть неотрицательным числом");
      if (habit.kind == HabitKind::Bool && *value != 0 && *value != 1) {
        return fail_invalid("у привычки «да / нет» значение — 1 или 0");
      }
    }
    // The row of the day, live or cleared, keeps its id for ever.
    VC_TRY_ASSIGN(auto find, conn.cached("SELECT id FROM habit_entries WHERE habit_id = ?1 AND day = ?2"));
    VC_TRY(find.bind_all(habit_id, day));
    VC_TRY_ASSIGN(bool found, find.step());
    std::string id;
    if (found) {
      VC_TRY_ASSIGN(id, find.column_text(0));
    } else {
      id = db::new_id();
    }
    // The lookup may still stand on its row; resetting it ends that read before the table is
    // written.
    find.reset();
    // touch names the row before it is written, so the id must be settled by now, even for a row
    // that does not exist yet.
    VC_TRY(recorder.touch(kEntries, id));

    std::int64_t now = db::now_ms();
    if (value) {
      // On conflict the existing row keeps its id and created_at, and emptying deleted_at revives
      // a cleared mark.
      VC_TRY_ASSIGN(auto write, conn.cached(
                                    "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT (habit_id, day) DO UPDATE SET "
                                    "value = ?4, deleted_at = NULL, updated_at = ?5, dirty = 1"));
      // Adding +0.0 stores a minus zero as the zero it counts as.
      VC_TRY(write.bind_all(id, habit_id, day, *value + 0.0, now));
      VC_TRY(write.run());
    } else {
      // The value stays in the cleared row. A day without a row matches nothing here, yet the step
      // still gets its label.
      VC_TRY_ASSIGN(auto clear, conn.cached("UPDATE habit_entries SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                            "WHERE habit_id = ?1 AND day = ?3"));
      VC_TRY(clear.bind_all(habit_id, now, day));
      VC_TRY(clear.run());
    }
    recorder.set_label("Отметка привычки");
    return {};
  });
}

Result<std::uint32_t> entry_count(db::Core& core, std::string_view habit_id) {
  auto locked = core.lock();
  return count_entries(locked.conn(), habit_id);
}

}  // namespace vindrel_core::habits
