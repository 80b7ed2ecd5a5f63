// The table of focus and meditation sessions, and their bulk delete.
#include "focus/focus.hpp"
#include "storage/bulk_delete.hpp"
#include "storage/tables.hpp"

namespace vindrel_core::focus {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {{"focus_sessions", ChangeKind::FocusSessions}};

// an ended session has no pause and at most its length paused
constexpr std::string_view kTiming[] = {"started_at", "ended_at", "paused_at", "paused_ms"};
// a meditation has no task, only a meditation has a target
constexpr std::string_view kKind[] = {"kind", "task_id", "target_ms"};
constexpr tables::ColumnGroup kGroups[] = {{"focus_sessions", kTiming}, {"focus_sessions", kKind}};

const tables::Registration kRegistered{{"focus", kTables, kGroups}};

constexpr bulk_delete::DeleteKind kSessions{"focus_sessions", "сессии {} нет", "Удаление сессии", "Удаление сессий",
                                            {}};

}  // namespace

Status delete_sessions(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kSessions, ids);
}

}  // namespace vindrel_core::focus
