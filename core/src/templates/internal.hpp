// Inside the templates module: table names, row readers and the checks that several of
// its files share. Other modules use templates.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "templates/templates.hpp"

namespace vindrel_core::templates {

inline constexpr std::string_view kTemplates = "templates";
inline constexpr std::string_view kSections = "template_sections";
inline constexpr std::string_view kItems = "template_items";
inline constexpr std::string_view kRuns = "template_runs";
inline constexpr std::string_view kRunItems = "run_items";

// A section id that an item is put into must name a live section of the item's own
// template: the view, runs and copies all rely on it. None (outside sections) passes.
// "секции {} нет" (the id as sent).
Status check_section_of_template(sql::Connection& conn, std::string_view template_id,
                                 const std::optional<std::string>& section_id);

// A run name, or the section title of a one-off run item: none when absent or blank
// after trimming, else cleaned by roadmaps::clean_name like every name and section title,
// so a run never holds a title that a template section could not have.
Result<std::optional<std::string>> clean_optional_name(const std::optional<std::string>& name);

// Inserts one template item with created_at = updated_at = now.
Status insert_item(sql::Connection& conn, std::string_view id, std::string_view template_id,
                   const std::optional<std::string>& section_id, std::string_view text, std::string_view key,
                   std::int64_t now);
Status insert_section(sql::Connection& conn, std::string_view id, std::string_view template_id, std::string_view title,
                      std::string_view key, std::int64_t now);
Status insert_template(sql::Connection& conn, const Template& t, std::int64_t now);

}  // namespace vindrel_core::templates
