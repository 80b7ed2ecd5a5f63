// Checklist templates and their runs. A template is a reference list of items, some of
// them grouped into titled sections; a run copies the template's live items for one
// calendar day (section titles and item texts as text, never as references), and is then
// ticked off, extended with one-off items, finished and reopened. Later edits of the
// template never change a run, and a run outlives its template.
//
// Row-level functions take the open connection of `Core`; the caller holds its lock and,
// for writes, its transaction. Functions taking a Core lock it themselves: a write runs
// one transaction and records one undo step (kind `templates` for templates, sections
// and items, `runs` for runs and their items), a read opens no transaction. Deleted rows
// are never read, except a run's template name, which a run keeps showing after its
// template is gone. The tables, their change kinds and the shapes of the bulk deletes are
// declared in tables.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/history.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::templates {

inline constexpr std::size_t kMaxItemChars = 500;
inline constexpr std::size_t kMaxDescriptionChars = 2000;

struct Template {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::string sort_key;
  bool operator==(const Template&) const = default;
};

struct TemplateSection {
  std::string id;
  std::string title;
  std::string sort_key;
  bool operator==(const TemplateSection&) const = default;
};

struct TemplateItem {
  std::string id;
  std::optional<std::string> section_id;  // none: outside sections
  std::string text;
  std::string sort_key;
  bool operator==(const TemplateItem&) const = default;
};

struct Run {
  std::string id;
  std::string template_id;
  std::optional<std::string> name;  // none: untitled
  std::string run_date;             // YYYY-MM-DD
  std::optional<std::int64_t> finished_at;  // none: going on
  bool operator==(const Run&) const = default;
};

struct RunItem {
  std::string id;
  std::optional<std::string> section_title;  // none: outside sections
  std::string text;
  bool checked = false;
  bool is_extra = false;  // a one-off item, not in the template
  std::string sort_key;
  bool operator==(const RunItem&) const = default;
};

struct RunSummary {
  Run run;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const RunSummary&) const = default;
};

struct TemplateSummary {
  Template template_;  // JSON "template"
  std::uint32_t items = 0;
  std::uint32_t sections = 0;
  std::uint32_t runs = 0;
  std::optional<std::string> last_run_date;
  std::optional<std::string> running_run_id;
  std::int64_t updated_at = 0;
  bool operator==(const TemplateSummary&) const = default;
};

struct TemplateView {
  Template template_;  // JSON "template"
  std::vector<TemplateSection> sections;
  std::vector<TemplateItem> items;  // display order
  std::vector<RunSummary> runs;     // newest day first
  std::int64_t updated_at = 0;
  bool operator==(const TemplateView&) const = default;
};

struct RunView {
  Run run;
  std::string template_name;  // "шаблон удалён" when no row of the template exists at all
  bool template_alive = false;
  std::vector<RunItem> items;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const RunView&) const = default;
};

// The argument of "template_update": an absent field keeps its value. A null name keeps
// the name; description and colour hold an inner none to clear them.
struct TemplatePatch {
  std::optional<std::string> name;
  std::optional<std::optional<std::string>> description;
  std::optional<std::optional<std::string>> color;
};

// ---- Rules.

// Trimmed of Unicode white space: "пустой пункт", "пункт длиннее {} символов" (500).
Result<std::string> clean_item_text(std::string_view text);

// ---- Row level: the shared reads.

struct TemplateRow {
  Template record;
  std::int64_t updated_at = 0;
};
// "шаблона {} нет".
Result<TemplateRow> get_template(sql::Connection& conn, std::string_view id);
// "прогона {} нет"; the run's template is not looked at.
Result<Run> get_run(sql::Connection& conn, std::string_view id);
// A going-on run, or "прогон завершён, галочки в нём не меняются".
Status open_run(sql::Connection& conn, std::string_view id);
// The live items of the run by sort key; an unknown id gives an empty list.
Result<std::vector<RunItem>> items_of_run(sql::Connection& conn, std::string_view run_id);
Result<RunSummary> run_progress(sql::Connection& conn, std::string_view run_id);
Result<std::vector<TemplateSection>> sections_of_template(sql::Connection& conn, std::string_view template_id);
// Section by section in section order, then the items outside sections (or in a section
// that is not one of the template's live sections), each group by sort key.
Result<std::vector<TemplateItem>> items_of_template(sql::Connection& conn, std::string_view template_id);

Result<sort_key::SiblingList> template_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except);
Result<sort_key::SiblingList> section_sibling_keys(sql::Connection& conn, std::string_view template_id);
// The live items of one section of the template (none: those outside sections).
Result<sort_key::SiblingList> item_sibling_keys(sql::Connection& conn, std::string_view template_id,
                                                const std::optional<std::string>& section_id,
                                                const std::optional<std::string>& except);

history::RowRef section_row_ref(std::string id);
history::RowRef item_row_ref(std::string id);

// ---- Operations on the Core: templates.

Result<std::vector<TemplateSummary>> list_templates(db::Core& core);
Result<TemplateView> template_view(db::Core& core, std::string_view id);
Result<Template> create_template(db::Core& core, std::string_view name, const sort_key::Position& position);
Status update_template(db::Core& core, std::string_view id, const TemplatePatch& patch);
Status move_template(db::Core& core, std::string_view id, const sort_key::Position& position);
// The bulk delete (storage/bulk_delete.hpp): with each template its live sections and
// items; its runs stay.
Status delete_templates(db::Core& core, const std::vector<std::string>& ids);
Status delete_template(db::Core& core, std::string_view id);
Result<Template> duplicate_template(db::Core& core, std::string_view id);

// ---- Sections and items.

Result<TemplateSection> create_section(db::Core& core, std::string_view template_id, std::string_view title);
Status rename_section(db::Core& core, std::string_view id, std::string_view title);
// Its live items move out of sections, keeping their keys.
Status delete_section(db::Core& core, std::string_view id);

Result<TemplateItem> create_item(db::Core& core, std::string_view template_id,
                                 const std::optional<std::string>& section_id, std::string_view text,
                                 const sort_key::Position& position);
Status rename_item(db::Core& core, std::string_view id, std::string_view text);
Status move_item(db::Core& core, std::string_view id, const std::optional<std::string>& section_id,
                 const sort_key::Position& position);
Status delete_item(db::Core& core, std::string_view id);

// ---- Runs.

Result<Run> start_run(db::Core& core, std::string_view template_id, std::string_view run_date,
                      const std::optional<std::string>& name);
Result<RunView> run_view(db::Core& core, std::string_view id);
Result<std::vector<RunSummary>> list_runs(db::Core& core);
Status rename_run(db::Core& core, std::string_view id, const std::optional<std::string>& name);
Status finish_run(db::Core& core, std::string_view id, bool finished);
// The bulk delete: with each run its live run_items.
Status delete_runs(db::Core& core, const std::vector<std::string>& ids);
Status delete_run(db::Core& core, std::string_view id);

Status check_run_item(db::Core& core, std::string_view id, bool checked);
// The number of items whose mark changed.
Result<std::uint32_t> check_all_run_items(db::Core& core, std::string_view run_id, bool checked);
Result<RunItem> add_run_item(db::Core& core, std::string_view run_id, const std::optional<std::string>& section_title,
                             std::string_view text);
Status delete_run_item(db::Core& core, std::string_view id);

// ---- From runs back to templates.

// A one-off item becomes an item of the run's template.
Status run_item_to_template(db::Core& core, std::string_view id);
// A new template made of the run's items, grouped by their section titles.
Result<Template> run_to_template(db::Core& core, std::string_view id, std::string_view name);

}  // namespace vindrel_core::templates
