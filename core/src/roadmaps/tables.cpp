// The tables of roadmaps, milestones, their task links and arrows, and the bulk deletes
// of roadmaps and milestones.
#include "roadmaps/roadmaps.hpp"
#include "storage/bulk_delete.hpp"
#include "storage/tables.hpp"

namespace vindrel_core::roadmaps {

namespace {

using events::ChangeKind;

// Task links and arrows report their changes under the same kind as the milestones they belong to.
constexpr tables::Table kTables[] = {
    {"roadmaps", ChangeKind::Roadmaps},
    {"milestones", ChangeKind::Milestones},
    {"milestone_tasks", ChangeKind::Milestones},
    {"milestone_links", ChangeKind::Milestones},
};

// a link joins two different milestones
constexpr std::string_view kEnds[] = {"from_milestone_id", "to_milestone_id"};
constexpr tables::ColumnGroup kGroups[] = {{"milestone_links", kEnds}};

// Registers during static initialisation, through its constructor; the object is not used by name
// afterwards.
const tables::Registration kRegistered{{"roadmaps", kTables, kGroups}};

// In these conditions d is a row of the dependent table and p.value the id of a deleted parent. An
// arrow goes with the milestone at either of its ends.
constexpr bulk_delete::Dependent kMilestoneDeps[] = {
    {"milestone_tasks", "d.milestone_id = p.value", {}},
    {"milestone_links", "d.from_milestone_id = p.value OR d.to_milestone_id = p.value", {}},
};
// Nesting the milestones' own dependents makes a roadmap's deletion reach its milestones and,
// through them, their task links and arrows.
constexpr bulk_delete::Dependent kRoadmapDeps[] = {{"milestones", "d.roadmap_id = p.value", kMilestoneDeps}};

// After the table come the not-found message, with {} standing for the id, and the step labels for
// one record and for several.
constexpr bulk_delete::DeleteKind kRoadmaps{"roadmaps", "роадмэпа {} нет", "Удаление роадмэпа", "Удаление роадмэпов",
                                            kRoadmapDeps};
constexpr bulk_delete::DeleteKind kMilestones{"milestones", "этапа {} нет", "Удаление этапа", "Удаление этапов",
                                              kMilestoneDeps};

}  // namespace

Status delete_roadmaps(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kRoadmaps, ids);
}

Status delete_milestones(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kMilestones, ids);
}

}  // namespace vindrel_core::roadmaps
