// The tables of habits and their day entries, and the bulk delete of habits.
#include "habits/habits.hpp"
#include "storage/bulk_delete.hpp"
#include "storage/tables.hpp"

namespace vindrel_core::habits {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {
    {"habits", ChangeKind::Habits},
    {"habit_entries", ChangeKind::HabitEntries},
};

// (kind = 'number') = (target IS NOT NULL)
constexpr std::string_view kTarget[] = {"kind", "target"};
constexpr tables::ColumnGroup kGroups[] = {{"habits", kTarget}};

const tables::Registration kRegistered{{"habits", kTables, kGroups}};

constexpr bulk_delete::Dependent kHabitDeps[] = {{"habit_entries", "d.habit_id = p.value", {}}};
constexpr bulk_delete::DeleteKind kHabits{"habits", "привычки {} нет", "Удаление привычки", "Удаление привычек",
                                          kHabitDeps};

}  // namespace

Status delete_habits(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kHabits, ids);
}

}  // namespace vindrel_core::habits
