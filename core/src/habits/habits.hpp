// Habits: yes/no and numeric habits, each planned by an RRULE anchored at the day it
// starts counting from (schedule.hpp), marked per day (entries.hpp) and counted over
// windows of days (window.hpp). A habit is one row of `habits`; nothing is copied per day.
//
// Row-level functions take a connection the caller holds under the Core connection lock
// and run inside the caller's transaction, if any. Functions taking a Core lock it
// themselves; the writing ones run one transaction and record one undo step (change
// kind `habits`). The tables and their change kinds are declared in tables.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::habits {

inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::size_t kMaxUnitChars = 32;
inline constexpr std::size_t kMaxDescriptionChars = 2000;
// The schedule of a habit created without one: every day.
inline constexpr std::string_view kEveryDay = "FREQ=DAILY";

enum class HabitKind { Bool, Number };
enum class HabitDirection { AtLeast, AtMost };

// Stored texts: 'bool' / 'number', 'at_least' / 'at_most' (the pages see "atLeast").
std::string_view kind_text(HabitKind kind);
std::string_view direction_text(HabitDirection direction);
// A stored text other than those is Invalid "неизвестный вид привычки: {}" /
// "неизвестное направление: {}".
Result<HabitKind> parse_kind(std::string_view stored);
Result<HabitDirection> parse_direction(std::string_view stored);

struct Habit {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  HabitKind kind = HabitKind::Bool;
  std::optional<double> target;  // present exactly on numeric habits
  HabitDirection direction = HabitDirection::AtLeast;
  std::optional<std::string> unit;
  std::optional<std::string> color;
  std::string rrule;       // without "RRULE:" and without DTSTART
  std::string started_on;  // "YYYY-MM-DD", as stored
  bool archived = false;
  std::string sort_key;
  bool operator==(const Habit&) const = default;
};

// The argument of "habit_create" as the pages send it; unset optional fields take the
// defaults of a new habit (direction at least, every day, last among the habits in use).
struct NewHabit {
  std::string name;
  HabitKind kind = HabitKind::Bool;
  std::optional<double> target;  // ignored for a yes/no habit
  std::optional<HabitDirection> direction;
  std::optional<std::string> unit;
  std::optional<std::string> color;
  std::optional<std::string> rrule;
  std::string started_on;  // the page's own today; the core never guesses the day
  std::optional<sort_key::Position> position;
};

// A field a patch keeps (outer none), clears (inner none) or sets.
template <class T>
using Clearable = std::optional<std::optional<T>>;

// The argument of "habit_update": an absent field keeps what is stored. Name, kind,
// direction and rule are held by every habit, so they can be changed but not cleared.
// The start day, the archive flag and the place have no field: they never change, or
// change through their own commands.
struct HabitPatch {
  std::optional<std::string> name;
  Clearable<std::string> description;
  std::optional<HabitKind> kind;
  Clearable<double> target;
  std::optional<HabitDirection> direction;
  Clearable<std::string> unit;
  Clearable<std::string> color;
  std::optional<std::string> rrule;
};

// ---- Row level.

// A number column: NULL gives none, an integer or a real its value as a 64-bit float,
// any other storage class is a Db mismatch.
Result<std::optional<double>> number_column(const sql::Statement& row, int index);
// One row of a "SELECT *" query over habits; columns are found by name.
Result<Habit> habit_from_row(const sql::Statement& row);
// Live habits, in use first and then (with the flag) archived, each group in sort-key
// order; habits on the same key (two devices placing one each) stay in id order.
Result<std::vector<Habit>> list_habits(sql::Connection& conn, bool include_archived);
// The live habit, archived or not, or Invalid "привычки {} нет".
Result<Habit> get_habit(sql::Connection& conn, std::string_view id);
// The habits in use (id, sort key) in list order, leaving out `leave_out`: what a habit
// is placed among.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& leave_out);

// ---- Field rules. Limits count characters after Unicode white space is trimmed.

// "у привычки должно быть название", "название длиннее {} символов".
Result<std::string> check_name(std::string_view name);
// Blank gives none; "единица длиннее {} символов".
Result<std::optional<std::string>> check_unit(const std::optional<std::string>& unit);
// Blank gives none; "пояснение длиннее {} символов".
Result<std::optional<std::string>> check_description(std::string_view description);
// A target of a numeric habit: finite and not negative (minus zero passes).
Status check_target(double target);

// ---- Operations on the Core ("habits", "habit" and the writes).

Result<std::vector<Habit>> load_habits(db::Core& core, bool include_archived);
Result<Habit> load_habit(db::Core& core, std::string_view id);
// Checks run before the lock; the answer is the habit as stored.
Result<Habit> create_habit(db::Core& core, NewHabit input);
// Writes every field each time, so an empty patch still stamps the row and records a step.
Result<Habit> update_habit(db::Core& core, std::string_view id, HabitPatch patch);
// The bulk delete (storage/bulk_delete.hpp): with each habit its live habit_entries.
Status delete_habits(db::Core& core, const std::vector<std::string>& ids);
// The bulk delete with one id.
Status delete_habit(db::Core& core, std::string_view id);
// Places the habit among the habits in use; an archived one keeps the place for its return.
Status move_habit(db::Core& core, std::string_view id, sort_key::Position position);
// Writes and records a step even when the flag is already so.
Status set_archived(db::Core& core, std::string_view id, bool archived);

}  // namespace vindrel_core::habits
