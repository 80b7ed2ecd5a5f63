// The tables of series and their occurrences.
#include "storage/tables.hpp"

namespace vindrel_core::recurrence {

namespace {

using events::ChangeKind;

constexpr tables::Table kTables[] = {
    {"recurrences", ChangeKind::Recurrences},
    {"occurrence_overrides", ChangeKind::Occurrences},
    {"occurrence_status", ChangeKind::Occurrences},
};

// (status = 'done') = (completed_at IS NOT NULL)
constexpr std::string_view kCompletion[] = {"status", "completed_at"};
constexpr tables::ColumnGroup kGroups[] = {{"occurrence_status", kCompletion}};

const tables::Registration kRegistered{{"recurrence", kTables, kGroups}};

}  // namespace

}  // namespace vindrel_core::recurrence
