// Inside the roadmaps module: how milestone rows are read. Other modules use roadmaps.hpp.
#pragma once

#include <string_view>
#include <vector>

#include "roadmaps/roadmaps.hpp"

namespace vindrel_core::roadmaps {

// One row holding the ten milestone columns, found by name.
Result<Milestone> milestone_from_row(const sql::Statement& row);
// Every row of a bound milestone query; the first bad row fails the read.
Result<std::vector<Milestone>> collect_milestones(sql::Statement& stmt);
// The live milestones of a roadmap in Gantt order.
Result<std::vector<Milestone>> milestones_of_roadmap(sql::Connection& conn, std::string_view roadmap_id);
// The zone with exactly this name, else "неизвестный часовой пояс: {}".
Result<const zones::Zone*> find_zone(std::string_view name);

}  // namespace vindrel_core::roadmaps
