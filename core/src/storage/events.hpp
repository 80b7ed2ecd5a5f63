// Change kinds: which families of records a committed change touched, and the one
// listener the shell installs to hear about them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::events {

// Value order is sort order.
enum class ChangeKind : int {
  Folders = 0,
  Tasks,
  Recurrences,
  Occurrences,
  Habits,
  HabitEntries,
  FocusSessions,
  Roadmaps,
  Milestones,
  Templates,
  Runs,
  Notes,
  Sketches,
  SketchScenes,
  Attachments,
  Settings,
};

inline constexpr std::size_t kChangeKindCount = 16;

// Every kind in value order.
std::array<ChangeKind, kChangeKindCount> all_change_kinds();
// camelCase JSON text ("habitEntries").
std::string_view change_kind_name(ChangeKind kind);
std::optional<ChangeKind> change_kind_from_name(std::string_view name);
// The kind the owning area declared for the table (storage/tables.hpp), or none.
std::optional<ChangeKind> kind_for_table(std::string_view table);

// Called with the sorted, de-duplicated kinds of one committed change, under the
// listener lock. It must take no Core lock and never notify from inside itself.
using ChangeListener = std::function<void(std::span<const ChangeKind>)>;

// Maps table names to kinds (names without one are dropped) and notifies them.
void notify_tables(db::Core& core, std::span<const std::string> tables);
// Sorts and de-duplicates, then calls the installed listener; an empty list does nothing.
void notify_changes(db::Core& core, std::vector<ChangeKind> kinds);

}  // namespace vindrel_core::events
