/*
 * Maps change kinds to and from their JSON names, finds a table's kind through the table
 * declarations, and passes changes to the Core's listener. Table names become kinds first, then
 * both notify functions share one path that calls the listener at most once per call.
 */
#include "storage/events.hpp"

#include <algorithm>

#include "storage/db.hpp"
#include "storage/tables.hpp"

namespace vindrel_core::events {

namespace {

struct KindName {
  ChangeKind kind;
  std::string_view name;
};

// Rows must follow the enum's value order, because change_kind_name indexes by value; a missing
// row would still compile and leave an empty name.
constexpr std::array<KindName, kChangeKindCount> kNames{{
    {ChangeKind::Folders, "folders"},
    {ChangeKind::Tasks, "tasks"},
    {ChangeKind::Recurrences, "recurrences"},
    {ChangeKind::Occurrences, "occurrences"},
    {ChangeKind::Habits, "habits"},
    {ChangeKind::HabitEntries, "habitEntries"},
    {ChangeKind::FocusSessions, "focusSessions"},
    {ChangeKind::Roadmaps, "roadmaps"},
    {ChangeKind::Milestones, "milestones"},
    {ChangeKind::Templates, "templates"},
    {ChangeKind::Runs, "runs"},
    {ChangeKind::Notes, "notes"},
    {ChangeKind::Sketches, "sketches"},
    {ChangeKind::SketchScenes, "sketchScenes"},
    {ChangeKind::Attachments, "attachments"},
    {ChangeKind::Settings, "settings"},
}};

}  // namespace

std::array<ChangeKind, kChangeKindCount> all_change_kinds() {
  std::array<ChangeKind, kChangeKindCount> out{};
  for (std::size_t i = 0; i < kNames.size(); ++i) out[i] = kNames[i].kind;
  return out;
}

std::string_view change_kind_name(ChangeKind kind) { return kNames[static_cast<std::size_t>(kind)].name; }

// The match is exact and case-sensitive: "HabitEntries" gives none.
std::optional<ChangeKind> change_kind_from_name(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::optional<ChangeKind> kind_for_table(std::string_view table) {
  if (const tables::Table* declared = tables::find_table(table)) return declared->kind;
  return std::nullopt;
}

void notify_tables(db::Core& core, std::span<const std::string> tables) {
  std::vector<ChangeKind> kinds;
  for (const auto& table : tables) {
    // Tables may share a kind, as tags and notes do; notify_changes removes the repeats.
    if (auto kind = kind_for_table(table)) kinds.push_back(*kind);
  }
  notify_changes(core, std::move(kinds));
}

void notify_changes(db::Core& core, std::vector<ChangeKind> kinds) {
  if (kinds.empty()) return;
  std::sort(kinds.begin(), kinds.end());
  // unique drops only adjacent repeats, hence the sort: {Notes, Tasks, Notes} becomes {Tasks,
  // Notes, Notes}, then {Tasks, Notes}.
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  core.call_listener(kinds);
}

}  // namespace vindrel_core::events
