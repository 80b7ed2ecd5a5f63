// The seven bulk deletes: each soft-deletes the listed records of one kind with their
// live dependent rows in one transaction and records one undo step. The single-record
// deletes of the features call the same operations with one id.
//
// All seven share one contract: duplicate ids count once; an empty list does nothing at
// all; an id that names no live record fails the whole call and nothing changes.
#pragma once

#include <string>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::habits {
// With each habit its live habit_entries.
Status delete_habits(db::Core& core, const std::vector<std::string>& ids);
}  // namespace vindrel_core::habits

namespace vindrel_core::templates {
// With each template its live sections and items; its runs stay.
Status delete_templates(db::Core& core, const std::vector<std::string>& ids);
// With each run its live run_items.
Status delete_runs(db::Core& core, const std::vector<std::string>& ids);
}  // namespace vindrel_core::templates

namespace vindrel_core::focus {
Status delete_sessions(db::Core& core, const std::vector<std::string>& ids);
}  // namespace vindrel_core::focus

namespace vindrel_core::roadmaps {
// With each roadmap its live milestones, each with its task links and arrows; tasks stay.
Status delete_roadmaps(db::Core& core, const std::vector<std::string>& ids);
// With each milestone its live task links and arrows in both directions; tasks stay.
Status delete_milestones(db::Core& core, const std::vector<std::string>& ids);
}  // namespace vindrel_core::roadmaps

namespace vindrel_core::notes {
// With each note its live note_tags; the tags themselves stay.
Status delete_notes(db::Core& core, const std::vector<std::string>& ids);
}  // namespace vindrel_core::notes
