// The tables of folders, tasks and attachments.
#include "storage/tables.hpp"

namespace vindrel_core::tasks {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {
    {"folders", ChangeKind::Folders},
    {"tasks", ChangeKind::Tasks},
    {"attachments", ChangeKind::Attachments},
};

// (status = 'done') = (completed_at IS NOT NULL)
constexpr std::string_view kCompletion[] = {"status", "completed_at"};
// all_day decides which pair is set; each pair is ordered and given whole
constexpr std::string_view kSchedule[] = {"all_day", "start_at", "end_at", "start_date", "end_date"};
constexpr tables::ColumnGroup kGroups[] = {{"tasks", kCompletion}, {"tasks", kSchedule}};

const tables::Registration kRegistered{{"tasks", kTables, kGroups}};

}  // namespace

}  // namespace vindrel_core::tasks
