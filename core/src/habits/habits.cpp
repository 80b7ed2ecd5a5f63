/*
 * Reads and writes rows of the habits table and holds the rules their fields must meet. Reads
 * prepare a statement, find its columns by name and turn each row into a Habit, so a list, a
 * single lookup and the re-read after an update share one mapping. Writes go through
 * db::write_step, whose callback gets the connection and the undo recorder: it checks what depends
 * on stored rows, touches the habit's id, runs the statement and sets the step's label. An error
 * from any of these ends the callback early and is returned to the caller.
 */
#include "habits/habits.hpp"

#include <cmath>

#include <fmt/format.h>
#include <sqlite3.h>

#include "habits/schedule.hpp"
#include "storage/db.hpp"
#include "tasks/tasks.hpp"
#include "text/text.hpp"

namespace vindrel_core::habits {

namespace {

constexpr std::string_view kHabits = "habits";

// Column positions of one habit query, found by name once per statement.
struct Columns {
  // The -1 marks a column not yet looked up. SQLite numbers result columns from 0, so it never
  // names a real one.
  int id = -1, name = -1, description = -1, kind = -1, target = -1, direction = -1, unit = -1, color = -1,
      rrule = -1, started_on = -1, archived = -1, sort_key = -1;
};

// The array pairs each column name with a pointer into c, and find_columns writes the positions
// through those pointers. A field added to Columns needs its pair here too, or it stays -1 and
// map_row reads a wrong index.
Result<Columns> columns_of(const sql::Statement& row) {
  Columns c;
  std::pair<std::string_view, int*> wanted[] = {
      {"id", &c.id},         {"name", &c.name},   {"description", &c.description}, {"kind", &c.kind},
      {"target", &c.target}, {"direction", &c.direction}, {"unit", &c.unit}, {"color", &c.color},
      {"rrule", &c.rrule},   {"started_on", &c.started_on}, {"archived", &c.archived}, {"sort_key", &c.sort_key},
  };
  VC_TRY(sql::find_columns(row, wanted));
  return c;
}

// Fills a Habit from the current row and stops at the first field that cannot be read. The
// positions in c must come from this same statement.
Result<Habit> map_row(const sql::Statement& row, const Columns& c) {
  Habit habit;
  VC_TRY_ASSIGN(habit.id, row.column_text(c.id));
  VC_TRY_ASSIGN(habit.name, row.column_text(c.name));
  VC_TRY_ASSIGN(habit.description, row.column_opt_text(c.description));
  VC_TRY_ASSIGN(habit.target, number_column(row, c.target));
  VC_TRY_ASSIGN(habit.unit, row.column_opt_text(c.unit));
  VC_TRY_ASSIGN(habit.color, row.column_opt_text(c.color));
  VC_TRY_ASSIGN(habit.rrule, row.column_text(c.rrule));
  VC_TRY_ASSIGN(habit.started_on, row.column_text(c.started_on));
  habit.archived = row.column_int64(c.archived) != 0;
  VC_TRY_ASSIGN(habit.sort_key, row.column_text(c.sort_key));
  // The kind is read before the direction, so a row wrong in both names its kind.
  VC_TRY_ASSIGN(std::string kind, row.column_text(c.kind));
  VC_TRY_ASSIGN(habit.kind, parse_kind(kind));
  VC_TRY_ASSIGN(std::string direction, row.column_text(c.direction));
  VC_TRY_ASSIGN(habit.direction, parse_direction(direction));
  return habit;
}

// Takes a statement whose parameters are already bound. columns_of serves the whole result and
// map_row each row.
Result<std::vector<Habit>> collect(sql::Statement& stmt) { return sql::collect_rows<Habit>(stmt, columns_of, map_row); }

// For statements that return no rows. The arguments bind in order from ?1, so the call must list
// them as the query numbers them.
template <class... Args>
Status run(sql::Connection& conn, const std::string& query, const Args&... args) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  VC_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// None is bound as SQL NULL, which number_column later reads back as none.
Status bind_optional(sql::Statement& stmt, int index, const std::optional<double>& value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind(index, std::nullopt);
}

}  // namespace

std::string_view kind_text(HabitKind kind) { return kind == HabitKind::Bool ? "bool" : "number"; }
std::string_view direction_text(HabitDirection direction) {
  return direction == HabitDirection::AtLeast ? "at_least" : "at_most";
}

// The match is exact and case-sensitive: "Bool" or an empty text is an error, not a default, and
// map_row passes it on.
Result<HabitKind> parse_kind(std::string_view stored) {
  if (stored == "bool") return HabitKind::Bool;
  if (stored == "number") return HabitKind::Number;
  return fail_invalid(fmt::format("неизвестный вид привычки: {}", stored));
}

Result<HabitDirection> parse_direction(std::string_view stored) {
  if (stored == "at_least") return HabitDirection::AtLeast;
  if (stored == "at_most") return HabitDirection::AtMost;
  return fail_invalid(fmt::format("неизвестное направление: {}", stored));
}

Result<std::optional<double>> number_column(const sql::Statement& row, int index) {
  // The type is asked before the value is read, because SQLite leaves the reported type undefined
  // once a column access has converted the value.
  switch (sqlite3_column_type(row.raw(), index)) {
    case SQLITE_NULL: return std::optional<double>();
    case SQLITE_INTEGER: return std::optional<double>(static_cast<double>(row.column_int64(index)));
    case SQLITE_FLOAT: return std::optional<double>(row.column_double(index));
    // Text and blobs end here, so a stored text "5" is refused rather than quietly converted by
    // SQLite.
    default:
      return fail(CoreError::db(SQLITE_MISMATCH, fmt::format("column {} is not a number", row.column_name(index))));
  }
}

// Looks the columns up again on each call. For a whole result, collect does that once.
Result<Habit> habit_from_row(const sql::Statement& row) {
  VC_TRY_ASSIGN(Columns columns, columns_of(row));
  return map_row(row, columns);
}

Result<std::vector<Habit>> list_habits(sql::Connection& conn, bool include_archived) {
  // With the flag off, ?1 = 1 is false and just the rows with archived = 0 pass; with it on, every
  // live row passes. Sorting by archived first puts 0, the habits in use, ahead of 1.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT * FROM habits WHERE deleted_at IS NULL AND (?1 = 1 OR archived = 0) "
                                       "ORDER BY archived, sort_key, id"));
  VC_TRY(stmt.bind(1, include_archived));
  return collect(stmt);
}

Result<Habit> get_habit(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT * FROM habits WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(auto found, collect(stmt));
  if (found.empty()) return fail_invalid(fmt::format("привычки {} нет", id));
  return std::move(found.front());
}

Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& leave_out) {
  // The test for NULL is needed: id <> NULL is NULL in SQL, so without it a call that leaves
  // nobody out would return no siblings.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM habits WHERE deleted_at IS NULL AND archived = 0 "
                                       "AND (?1 IS NULL OR id <> ?1) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, leave_out));
  return db::read_id_sort_keys(stmt);
}

// trimmed is a view into the caller's text, so the result is copied into a string of its own. The
// limit is on characters: 200 two-byte Cyrillic letters take 400 bytes and still pass.
Result<std::string> check_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail_invalid("у привычки должно быть название");
  if (text::char_count(trimmed) > kMaxNameChars) return fail_invalid(fmt::format("название длиннее {} символов", kMaxNameChars));
  return std::string(trimmed);
}

// Both a missing unit and one of white space give none, so an empty text is never returned as a
// unit.
Result<std::optional<std::string>> check_unit(const std::optional<std::string>& unit) {
  if (!unit) return std::optional<std::string>();
  std::string_view trimmed = text::trim(*unit);
  if (trimmed.empty()) return std::optional<std::string>();
  if (text::char_count(trimmed) > kMaxUnitChars) return fail_invalid(fmt::format("единица длиннее {} символов", kMaxUnitChars));
  return std::optional<std::string>(trimmed);
}

Result<std::optional<std::string>> check_description(std::string_view description) {
  std::string_view trimmed = text::trim(description);
  if (trimmed.empty()) return std::optional<std::string>();
  if (text::char_count(trimmed) > kMaxDescriptionChars) {
    return fail_invalid(fmt::format("пояснение длиннее {} символов", kMaxDescriptionChars));
  }
  return std::optional<std::string>(trimmed);
}

Status check_target(double target) {
  // The finite test is what stops NaN, since NaN < 0 is false. It also stops positive infinity,
  // and -0.0 < 0 is false as well, so minus zero gets through and the callers turn it into plain
  // zero.
  if (!std::isfinite(target) || target < 0) return fail_invalid("цель должна быть неотрицательным числом");
  return {};
}

Result<std::vector<Habit>> load_habits(db::Core& core, bool include_archived) {
  // The lock lives to the end of the function, past the last read of the rows.
  auto locked = core.lock();
  return list_habits(locked.conn(), include_archived);
}

Result<Habit> load_habit(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  return get_habit(locked.conn(), id);
}

// The order of the checks decides which error a request with several faults gets: name, schedule,
// colour, unit, then target. The id and the sort key are filled in later, inside the write step.
Result<Habit> create_habit(db::Core& core, NewHabit input) {
  Habit habit;
  VC_TRY_ASSIGN(habit.name, check_name(input.name));
  // The schedule is checked together with the start day, so this must come before input.started_on
  // is moved from below.
  VC_TRY_ASSIGN(habit.rrule, check_schedule(input.rrule.value_or(std::string(kEveryDay)), input.started_on));
  VC_TRY(tasks::check_color(input.color));
  VC_TRY_ASSIGN(habit.unit, check_unit(input.unit));
  habit.kind = input.kind;
  // A yes/no habit skips this block, so its target stays none whatever the input held.
  if (habit.kind == HabitKind::Number) {
    if (!input.target) return fail_invalid("у числовой привычки должна быть цель");
    VC_TRY(check_target(*input.target));
    habit.target = *input.target + 0.0;  // a minus zero is the zero it counts as
  }
  habit.direction = input.direction.value_or(HabitDirection::AtLeast);
  habit.color = std::move(input.color);
  habit.started_on = std::move(input.started_on);
  sort_key::Position position = input.position.value_or(sort_key::Position::last());

  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Habit> {
    // The siblings are read inside the write step, so the key is worked out from the same rows the
    // new one joins. A position naming a habit that is not in use fails here, before anything is
    // written.
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, std::nullopt));
    VC_TRY_ASSIGN(habit.sort_key, sort_key::key_for_position(siblings, position));
    habit.id = db::new_id();
    // Each writing callback here touches the id before it runs its statement; keep that order in
    // new ones.
    VC_TRY(recorder.touch(kHabits, habit.id));
    std::int64_t now = db::now_ms();
    // created_at and updated_at share ?11, so a new row carries one moment in both. Description
    // and archived are not listed and take the table's defaults, which must agree with the none
    // and false that the returned Habit holds.
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO habits (id, name, kind, target, direction, unit, color, rrule, "
                                           "started_on, sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)"));
    VC_TRY(insert.bind_all(habit.id, habit.name, kind_text(habit.kind)));
    VC_TRY(bind_optional(insert, 4, habit.target));
    VC_TRY(insert.bind(5, direction_text(habit.direction)));
    VC_TRY(insert.bind(6, habit.unit));
    VC_TRY(insert.bind(7, habit.color));
    VC_TRY(insert.bind(8, habit.rrule));
    VC_TRY(insert.bind(9, habit.started_on));
    VC_TRY(insert.bind(10, habit.sort_key));
    VC_TRY(insert.bind(11, now));
    VC_TRY(insert.run());
    recorder.set_label("Новая привычка");
    return habit;
  });
}

// Loads the stored habit, lays the patch over it in memory, then writes the merged fields back.
// The checks run inside the write step because they need stored values: the target rule depends on
// the resulting kind, the schedule on the start day.
Result<Habit> update_habit(db::Core& core, std::string_view id, HabitPatch patch) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Habit> {
    VC_TRY_ASSIGN(Habit habit, get_habit(conn, id));
    // The kind is settled first, because the target block below goes by the new kind. Turning a
    // yes/no habit numeric without a target in the patch finds none stored and is refused.
    if (patch.kind) habit.kind = *patch.kind;
    if (patch.name) {
      VC_TRY_ASSIGN(habit.name, check_name(*patch.name));
    }
    if (patch.description) {
      // The outer optional says whether the patch mentions the field, the inner one whether it
      // holds a text. A blank text also ends as none, through check_description.
      if (*patch.description) {
        VC_TRY_ASSIGN(habit.description, check_description(**patch.description));
      } else {
        habit.description.reset();
      }
    }
    if (habit.kind == HabitKind::Number) {
      // A patch that clears the target puts none here, and the next line refuses it. Without a
      // target in the patch, the stored one is checked again.
      if (patch.target) habit.target = *patch.target;
      if (!habit.target) return fail_invalid("у числовой привычки должна быть цель");
      VC_TRY(check_target(*habit.target));
      habit.target = *habit.target + 0.0;
    } else {
      // A numeric habit turned yes/no loses its target; its marks stay as they are.
      habit.target.reset();
    }
    if (patch.unit) {
      if (*patch.unit) {
        VC_TRY_ASSIGN(habit.unit, check_unit(*patch.unit));
      } else {
        habit.unit.reset();
      }
    }
    if (patch.color) {
      VC_TRY(tasks::check_color(*patch.color));
      habit.color = *patch.color;
    }
    // A new rule is checked against the habit's own start day, not against today.
    if (patch.rrule) {
      VC_TRY_ASSIGN(habit.rrule, check_schedule(*patch.rrule, habit.started_on));
    }
    if (patch.direction) habit.direction = *patch.direction;

    VC_TRY(recorder.touch(kHabits, habit.id));
    // The sort key, archive flag and start day are left out of SET, so an edit cannot move,
    // archive or re-date a habit. bind_all covers ?1 to ?4 and the rest are bound by number, so a
    // new column shifts these indexes.
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE habits SET name = ?2, description = ?3, kind = ?4, target = ?5, "
                                           "direction = ?6, unit = ?7, color = ?8, rrule = ?9, updated_at = ?10, "
                                           "dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(habit.id, habit.name, habit.description, kind_text(habit.kind)));
    VC_TRY(bind_optional(update, 5, habit.target));
    VC_TRY(update.bind(6, direction_text(habit.direction)));
    VC_TRY(update.bind(7, habit.unit));
    VC_TRY(update.bind(8, habit.color));
    VC_TRY(update.bind(9, habit.rrule));
    VC_TRY(update.bind(10, db::now_ms()));
    VC_TRY(update.run());
    recorder.set_label("Правка привычки");
    // Read again on the same connection, so the answer is the row as stored rather than the merged
    // copy in memory.
    return get_habit(conn, id);
  });
}

Status delete_habit(db::Core& core, std::string_view id) { return delete_habits(core, {std::string(id)}); }

Status move_habit(db::Core& core, std::string_view id, sort_key::Position position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // The UPDATE below has no deleted_at condition, and one that matches no row still succeeds.
    // This lookup is what refuses an unknown or deleted id before a step is recorded.
    VC_TRY(get_habit(conn, id));
    // The habit itself is left out, so it cannot be its own neighbour: a move before itself is
    // refused. Just this row gets a new key; the siblings keep theirs.
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kHabits, id));
    VC_TRY(run(conn, "UPDATE habits SET sort_key = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id, key,
               db::now_ms()));
    recorder.set_label("Перенос привычки");
    return {};
  });
}

Status set_archived(db::Core& core, std::string_view id, bool archived) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // Refuses an unknown or deleted id, as in move_habit. The sort key is not touched, so a habit
    // taken out of the archive returns to its old place: archive B of A, B, C and restore it, and
    // the order is A, B, C again.
    VC_TRY(get_habit(conn, id));
    VC_TRY(recorder.touch(kHabits, id));
    VC_TRY(run(conn, "UPDATE habits SET archived = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id, archived,
               db::now_ms()));
    recorder.set_label(archived ? "Привычка в архив" : "Привычка из архива");
    return {};
  });
}

}  // namespace vindrel_core::habits
