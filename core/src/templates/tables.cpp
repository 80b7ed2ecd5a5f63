// The tables of templates and their runs, and the bulk deletes of both.
#include "storage/bulk_delete.hpp"
#include "storage/tables.hpp"
#include "templates/templates.hpp"

namespace vindrel_core::templates {

namespace {

using events::ChangeKind;

// Sections and items count as a change of templates, run items as a change of runs; a row added
// here needs the kind of its parent.
constexpr tables::Table kTables[] = {
    {"templates", ChangeKind::Templates},
    {"template_sections", ChangeKind::Templates},
    {"template_items", ChangeKind::Templates},
    {"template_runs", ChangeKind::Runs},
    {"run_items", ChangeKind::Runs},
};

// Built at namespace scope; kTables is constexpr, so it is filled in before this initializer runs,
// whatever the order of the others.
const tables::Registration kRegistered{{"templates", kTables, {}}};

// d is the dependent row and p.value one of the deleted ids. template_runs is not listed, which is
// why runs outlive their template.
constexpr bulk_delete::Dependent kTemplateDeps[] = {
    {"template_items", "d.template_id = p.value", {}},
    {"template_sections", "d.template_id = p.value", {}},
};
constexpr bulk_delete::Dependent kRunDeps[] = {{"run_items", "d.run_id = p.value", {}}};

// The last two texts differ in number only: one template, several templates.
constexpr bulk_delete::DeleteKind kTemplates{"templates", "шаблона {} нет", "Удаление шаблона", "Удаление шаблонов",
                                             kTemplateDeps};
constexpr bulk_delete::DeleteKind kRuns{"template_runs", "прогона {} нет", "Удаление прогона", "Удаление прогонов",
                                        kRunDeps};

}  // namespace

Status delete_templates(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kTemplates, ids);
}

Status delete_runs(db::Core& core, const std::vector<std::string>& ids) {
  return bulk_delete::delete_records(core, kRuns, ids);
}

}  // namespace vindrel_core::templates
