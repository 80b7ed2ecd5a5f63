// Templates: the shared reads and checks, the template list and view, the template
// commands and duplication.
#include "templates/templates.hpp"
#include "templates/internal.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"
#include "tasks/tasks.hpp"
#include "text/text.hpp"

namespace vindrel_core::templates {

namespace {

// next_template_row reads these columns by index, so the order here and there must change
// together. The trailing space lets callers append their WHERE directly.
constexpr std::string_view kSelectTemplate =
    "SELECT id, name, description, color, sort_key, updated_at FROM templates ";
// Column order is fixed by next_run_row, in the same way.
constexpr std::string_view kSelectRun = "SELECT id, template_id, name, run_date, finished_at FROM template_runs ";

// The statement must already stand on a row. A column that fails to read ends the function with
// its error, so a half-filled record is never returned.
Result<TemplateRow> next_template_row(const sql::Statement& row) {
  TemplateRow t;
  VC_TRY_ASSIGN(t.record.id, row.column_text(0));
  VC_TRY_ASSIGN(t.record.name, row.column_text(1));
  VC_TRY_ASSIGN(t.record.description, row.column_opt_text(2));
  VC_TRY_ASSIGN(t.record.color, row.column_opt_text(3));
  VC_TRY_ASSIGN(t.record.sort_key, row.column_text(4));
  t.updated_at = row.column_int64(5);
  return t;
}

// A NULL name or finished_at comes out as none; for finished_at that is what marks the run as
// still going on.
Result<Run> next_run_row(const sql::Statement& row) {
  Run r;
  VC_TRY_ASSIGN(r.id, row.column_text(0));
  VC_TRY_ASSIGN(r.template_id, row.column_text(1));
  VC_TRY_ASSIGN(r.name, row.column_opt_text(2));
  VC_TRY_ASSIGN(r.run_date, row.column_text(3));
  r.finished_at = row.column_opt_int64(4);
  return r;
}

// Indexes follow the SELECT in items_of_run, which is the one query read through this function.
Result<RunItem> next_run_item_row(const sql::Statement& row) {
  RunItem item;
  VC_TRY_ASSIGN(item.id, row.column_text(0));
  VC_TRY_ASSIGN(item.section_title, row.column_opt_text(1));
  VC_TRY_ASSIGN(item.text, row.column_text(2));
  // The flags are stored as integers; any non-zero value reads as true.
  item.checked = row.column_int64(3) != 0;
  item.is_extra = row.column_int64(4) != 0;
  VC_TRY_ASSIGN(item.sort_key, row.column_text(5));
  return item;
}

// Indexes follow the SELECT in items_of_template. section_id is passed on as stored, even when
// that section is deleted.
Result<TemplateItem> next_item_row(const sql::Statement& row) {
  TemplateItem item;
  VC_TRY_ASSIGN(item.id, row.column_text(0));
  VC_TRY_ASSIGN(item.section_id, row.column_opt_text(1));
  VC_TRY_ASSIGN(item.text, row.column_text(2));
  VC_TRY_ASSIGN(item.sort_key, row.column_text(3));
  return item;
}

// Works for any table with the columns template_id and deleted_at. A table name cannot be a bound
// parameter, so it is quoted into the text, while the id is bound.
Result<std::uint32_t> count_children(sql::Connection& conn, std::string_view table, std::string_view template_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT count(*) FROM {} WHERE {} = ?1 AND deleted_at IS NULL",
                                                   sql::quote_ident(table), "template_id")));
  VC_TRY(stmt.bind(1, template_id));
  // count(*) without GROUP BY gives exactly one row, zero included, so the result of the step
  // needs no check.
  VC_TRY(stmt.step());
  return static_cast<std::uint32_t>(stmt.column_int64(0));
}

// The first column of the first row of a bound query, none without a row.
Result<std::optional<std::string>> first_text(sql::Statement& stmt) {
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string value, stmt.column_text(0));
  return std::optional<std::string>(std::move(value));
}


}  // namespace

// ---- Rules.

Result<std::string> clean_item_text(std::string_view text) {
  // Trimming comes before both checks, so surrounding white space neither saves a blank item nor
  // counts towards the limit: 500 characters between spaces pass, 501 fail.
  std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return fail_invalid("пустой пункт");
  if (text::char_count(trimmed) > kMaxItemChars) {
    return fail_invalid(fmt::format("пункт длиннее {} символов", kMaxItemChars));
  }
  // The view points into the caller's text, so the result is copied out of it.
  return std::string(trimmed);
}

Result<std::optional<std::string>> clean_optional_name(const std::optional<std::string>& name) {
  // A missing name and one of white space only both mean untitled and are not errors; anything
  // else must pass the same check as other names.
  if (!name || text::trim(*name).empty()) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string clean, roadmaps::clean_name(*name));
  return std::optional<std::string>(std::move(clean));
}

// ---- Shared reads.

Result<TemplateRow> get_template(sql::Connection& conn, std::string_view id) {
  // A deleted template is filtered out here and so gives the same error as an id that never
  // existed.
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kSelectTemplate) + "WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("шаблона {} нет", id));
  // Reads the row that the step above stopped on, so no other step may come between them.
  return next_template_row(stmt);
}

Result<Run> get_run(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kSelectRun) + "WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("прогона {} нет", id));
  return next_run_row(stmt);
}

Status open_run(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(Run run, get_run(conn, id));
  // Tests whether a finish time is present, not its value: a stored 0 would still mean finished.
  if (run.finished_at) return fail_invalid("прогон завершён, галочки в нём не меняются");
  return {};
}

Result<std::vector<RunItem>> items_of_run(sql::Connection& conn, std::string_view run_id) {
  // The id settles the order of items with equal sort keys, so repeated reads give the same list.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, section_title, text, checked, is_extra, sort_key FROM run_items "
                                       "WHERE run_id = ?1 AND deleted_at IS NULL ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, run_id));
  std::vector<RunItem> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    VC_TRY_ASSIGN(RunItem item, next_run_item_row(stmt));
    out.push_back(std::move(item));
  }
  return out;
}

Result<RunSummary> run_progress(sql::Connection& conn, std::string_view run_id) {
  RunSummary summary;
  // Fails for an unknown or deleted run; the count below alone would report such a run as 0 of 0.
  VC_TRY_ASSIGN(summary.run, get_run(conn, run_id));
  // Summing the marks counts the ticked items as long as checked holds 0 or 1: four live items
  // with three ticked give done 3, total 4. The sum over no rows is NULL, and coalesce turns it
  // into 0 for an empty run.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT coalesce(sum(checked), 0), count(*) FROM run_items "
                                       "WHERE run_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, run_id));
  VC_TRY(stmt.step());
  summary.done = static_cast<std::uint32_t>(stmt.column_int64(0));
  summary.total = static_cast<std::uint32_t>(stmt.column_int64(1));
  return summary;
}

Result<std::vector<TemplateSection>> sections_of_template(sql::Connection& conn, std::string_view template_id) {
  // Callers take the position in this list as the section's place, so the order must be the same
  // on each read; the id decides between equal keys. An unknown template gives an empty list, not
  // an error.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, title, sort_key FROM template_sections "
                                       "WHERE template_id = ?1 AND deleted_at IS NULL ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, template_id));
  std::vector<TemplateSection> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    TemplateSection s;
    VC_TRY_ASSIGN(s.id, stmt.column_text(0));
    VC_TRY_ASSIGN(s.title, stmt.column_text(1));
    VC_TRY_ASSIGN(s.sort_key, stmt.column_text(2));
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<TemplateItem>> items_of_template(sql::Connection& conn, std::string_view template_id) {
  // The query orders the items by key across the whole template, and the sort at the end groups
  // them by section. With sections A, B and items x (in B), y (outside), z (in A) read in that
  // order, the groups are 1, 2, 0 and the result is z, x, y.
  std::vector<TemplateItem> items;
  {
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, section_id, text, sort_key FROM template_items "
                                         "WHERE template_id = ?1 AND deleted_at IS NULL ORDER BY sort_key, id"));
    VC_TRY(stmt.bind(1, template_id));
    while (true) {
      VC_TRY_ASSIGN(bool more, stmt.step());
      if (!more) break;
      VC_TRY_ASSIGN(TemplateItem item, next_item_row(stmt));
      items.push_back(std::move(item));
    }
  }
  VC_TRY_ASSIGN(auto sections, sections_of_template(conn, template_id));
  // Items outside sections, and those whose section is not a live one of this template,
  // share the group after the last section.
  std::unordered_map<std::string_view, std::size_t> group_of;
  // The map keys are views into the ids held by sections, so that vector must stay unchanged while
  // group_of is in use. The value is the section's position in display order.
  for (std::size_t i = 0; i < sections.size(); ++i) group_of.emplace(sections[i].id, i);
  auto group = [&](const TemplateItem& item) {
    if (!item.section_id) return sections.size();
    auto it = group_of.find(*item.section_id);
    return it == group_of.end() ? sections.size() : it->second;
  };
  // The sort has to be stable: it compares groups only, and the order by key inside each group is
  // the one the query left.
  std::stable_sort(items.begin(), items.end(),
                   [&](const TemplateItem& a, const TemplateItem& b) { return group(a) < group(b); });
  return items;
}

Result<sort_key::SiblingList> template_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except) {
  // With no exception ?1 is NULL and the first test lets all rows through; id <> NULL alone would
  // be true for none of them.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM templates WHERE deleted_at IS NULL AND "
                                       "(?1 IS NULL OR id <> ?1) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, except));
  return db::read_id_sort_keys(stmt);
}

Result<sort_key::SiblingList> section_sibling_keys(sql::Connection& conn, std::string_view template_id) {
  // Keys are compared within one template only, so equal keys in different templates do not clash.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM template_sections WHERE template_id = ?1 AND "
                                       "deleted_at IS NULL ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, template_id));
  return db::read_id_sort_keys(stmt);
}

Result<sort_key::SiblingList> item_sibling_keys(sql::Connection& conn, std::string_view template_id,
                                                const std::optional<std::string>& section_id,
                                                const std::optional<std::string>& except) {
  // In SQL section_id = NULL is never true, so items outside sections need the IS NULL branch.
  // With a section given, that branch is off and the equality decides. The last condition leaves
  // out one item, or none when ?3 is NULL.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM template_items WHERE template_id = ?1 AND "
                                       "deleted_at IS NULL AND ((?2 IS NULL AND section_id IS NULL) OR "
                                       "section_id = ?2) AND (?3 IS NULL OR id <> ?3) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind_all(template_id, section_id, except));
  return db::read_id_sort_keys(stmt);
}

history::RowRef section_row_ref(std::string id) { return {std::move(id), std::string(kSections)}; }
history::RowRef item_row_ref(std::string id) { return {std::move(id), std::string(kItems)}; }

Status check_section_of_template(sql::Connection& conn, std::string_view template_id,
                                 const std::optional<std::string>& section_id) {
  // No section is a valid place for an item and needs no query.
  if (!section_id) return {};
  // Both ids must match, so a live section of another template is refused with the same error as a
  // missing one.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT 1 FROM template_sections WHERE id = ?1 AND template_id = ?2 AND "
                                       "deleted_at IS NULL"));
  VC_TRY(stmt.bind_all(*section_id, template_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("секции {} нет", *section_id));
  return {};
}

Status insert_template(sql::Connection& conn, const Template& t, std::int64_t now) {
  // ?6 is used twice: a new row starts with equal creation and update times. The sort key must be
  // final by now, as it is stored as given.
  VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO templates (id, name, description, color, sort_key, created_at, "
                                         "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)"));
  VC_TRY(insert.bind_all(t.id, t.name, t.description, t.color, t.sort_key, now));
  return insert.run();
}

Status insert_section(sql::Connection& conn, std::string_view id, std::string_view template_id, std::string_view title,
                      std::string_view key, std::int64_t now) {
  // The title and the key are stored unchecked; the caller has to bring them in valid form.
  VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO template_sections (id, template_id, title, sort_key, "
                                         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
  VC_TRY(insert.bind_all(id, template_id, title, key, now));
  return insert.run();
}

Status insert_item(sql::Connection& conn, std::string_view id, std::string_view template_id,
                   const std::optional<std::string>& section_id, std::string_view text, std::string_view key,
                   std::int64_t now) {
  // A none section_id is stored as NULL, meaning outside sections. Whether a given section belongs
  // to the template is not checked here.
  VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO template_items (id, template_id, section_id, text, sort_key, "
                                         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)"));
  VC_TRY(insert.bind_all(id, template_id, section_id, text, key, now));
  return insert.run();
}

// ---- The list and the view.

Result<std::vector<TemplateSummary>> list_templates(db::Core& core) {
  // The lock is held until the function returns, so the counts below belong to the same state as
  // the list of rows.
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  // The rows are collected first and their statement is gone at the end of the block, before the
  // queries for each template start.
  std::vector<TemplateRow> rows;
  {
    VC_TRY_ASSIGN(auto stmt,
                  conn.cached(std::string(kSelectTemplate) + "WHERE deleted_at IS NULL ORDER BY sort_key, id"));
    while (true) {
      VC_TRY_ASSIGN(bool more, stmt.step());
      if (!more) break;
      VC_TRY_ASSIGN(TemplateRow row, next_template_row(stmt));
      rows.push_back(std::move(row));
    }
  }
  std::vector<TemplateSummary> out;
  out.reserve(rows.size());
  // Each template costs five more queries, so two templates take eleven in all with the list
  // itself.
  for (auto& row : rows) {
    TemplateSummary s;
    // A reference into the record, which is why the record is moved out only after the last query
    // that uses the id.
    const std::string& id = row.record.id;
    VC_TRY_ASSIGN(s.items, count_children(conn, kItems, id));
    VC_TRY_ASSIGN(s.sections, count_children(conn, kSections, id));
    VC_TRY_ASSIGN(s.runs, count_children(conn, kRuns, id));
    {
      // Dates are YYYY-MM-DD text, so text order is date order: 2031-10-01 sorts above 2031-09-30.
      // Finished runs count here too; without runs the date stays none.
      VC_TRY_ASSIGN(auto last, conn.cached("SELECT run_date FROM template_runs WHERE template_id = ?1 AND "
                                           "deleted_at IS NULL ORDER BY run_date DESC LIMIT 1"));
      VC_TRY(last.bind(1, id));
      VC_TRY_ASSIGN(s.last_run_date, first_text(last));
    }
    {
      // Several runs of a template may be going on at once; the one with the latest day is
      // reported.
      VC_TRY_ASSIGN(auto running, conn.cached("SELECT id FROM template_runs WHERE template_id = ?1 AND "
                                              "deleted_at IS NULL AND finished_at IS NULL "
                                              "ORDER BY run_date DESC LIMIT 1"));
      VC_TRY(running.bind(1, id));
      VC_TRY_ASSIGN(s.running_run_id, first_text(running));
    }
    s.updated_at = row.updated_at;
    s.template_ = std::move(row.record);
    out.push_back(std::move(s));
  }
  return out;
}

Result<TemplateView> template_view(db::Core& core, std::string_view id) {
  // One lock covers all the reads, so the sections, items and runs of the view fit together.
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  TemplateView view;
  VC_TRY_ASSIGN(TemplateRow row, get_template(conn, id));
  view.template_ = std::move(row.record);
  view.updated_at = row.updated_at;
  VC_TRY_ASSIGN(view.sections, sections_of_template(conn, id));
  // Reads the sections once more for its grouping; under the same lock they are the ones already
  // in the view, so both follow the same order.
  VC_TRY_ASSIGN(view.items, items_of_template(conn, id));
  std::vector<std::string> run_ids;
  {
    // Runs of the same day are told apart by creation time, the newest first.
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM template_runs WHERE template_id = ?1 AND deleted_at IS NULL "
                                         "ORDER BY run_date DESC, created_at DESC"));
    VC_TRY(stmt.bind(1, id));
    VC_TRY_ASSIGN(run_ids, db::read_ids(stmt));
  }
  // The ids were read as live under this lock, so get_run inside run_progress finds each of them.
  // Every run costs two queries.
  for (const auto& run_id : run_ids) {
    VC_TRY_ASSIGN(RunSummary summary, run_progress(conn, run_id));
    view.runs.push_back(std::move(summary));
  }
  return view;
}

// ---- Template commands.

Result<Template> create_template(db::Core& core, std::string_view name, const sort_key::Position& position) {
  // Checked before the write step, so a bad name fails without opening a transaction.
  VC_TRY_ASSIGN(std::string clean, roadmaps::clean_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Template> {
    VC_TRY_ASSIGN(auto siblings, template_sibling_keys(conn, std::nullopt));
    // The key is worked out from the live templates in their order, inside the transaction that
    // inserts the row, so the neighbours cannot shift in between.
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    Template t{db::new_id(), clean, std::nullopt, std::nullopt, key};
    // The commands in this file touch a row in the recorder before they write it, new rows
    // included; keep that order in new code.
    VC_TRY(recorder.touch(kTemplates, t.id));
    VC_TRY(insert_template(conn, t, db::now_ms()));
    recorder.set_label("Новый шаблон");
    return t;
  });
}

Status update_template(db::Core& core, std::string_view id, const TemplatePatch& patch) {
  // All the input is checked and cleaned up to the write step, so a patch with one bad field
  // changes nothing.
  std::optional<std::string> name;
  if (patch.name) {
    VC_TRY_ASSIGN(name, roadmaps::clean_name(*patch.name));
  }
  // An inner none clears the colour or the description; only a text is checked.
  if (patch.color && *patch.color) VC_TRY(tasks::check_palette_key(**patch.color));
  // The outer optional says whether to write the column, the inner one what to write. An absent
  // field leaves the outer none, a sent null gives an inner none, and " a " gives "a".
  std::optional<std::optional<std::string>> description;
  if (patch.description) {
    // Sets the outer level with an inner none, so a null or blank text falls through to clearing
    // the description.
    description.emplace();
    if (const auto& sent = *patch.description) {
      // Measured before trimming, unlike item texts, so surrounding white space counts towards the
      // limit of 2000.
      if (text::char_count(*sent) > kMaxDescriptionChars) return fail_invalid("описание шаблона слишком длинное");
      std::string_view trimmed = text::trim(*sent);
      if (!trimmed.empty()) *description = std::string(trimmed);
    }
  }
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // The row itself is not used; the read is there for its error, since an UPDATE that matches no
    // row succeeds silently.
    VC_TRY(get_template(conn, id));
    VC_TRY(recorder.touch(kTemplates, id));
    // Taken once, so all the updates of one patch carry the same time.
    const std::int64_t now = db::now_ms();
    // Each field has its own UPDATE, so a column absent from the patch is not written at all.
    if (name) {
      VC_TRY_ASSIGN(auto u, conn.cached("UPDATE templates SET name = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind_all(id, *name, now));
      VC_TRY(u.run());
    }
    if (description) {
      VC_TRY_ASSIGN(auto u,
                    conn.cached("UPDATE templates SET description = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind_all(id, *description, now));
      VC_TRY(u.run());
    }
    if (patch.color) {
      VC_TRY_ASSIGN(auto u, conn.cached("UPDATE templates SET color = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      // An inner none is bound as NULL and clears the colour.
      VC_TRY(u.bind_all(id, *patch.color, now));
      VC_TRY(u.run());
    }
    // The step has a single label: with several fields sent, the name goes before the description,
    // and the colour comes last.
    if (patch.name) {
      recorder.set_label("Переименование шаблона");
    } else if (patch.description) {
      recorder.set_label("Описание шаблона");
    } else {
      recorder.set_label("Цвет шаблона");
    }
    return {};
  });
}

Status move_template(db::Core& core, std::string_view id, const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(get_template(conn, id));
    // The template itself is left out, so it is never taken as its own neighbour when the new key
    // is chosen.
    VC_TRY_ASSIGN(auto siblings, template_sibling_keys(conn, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kTemplates, id));
    // Only the moved row is written; the keys of the other templates stay as they are.
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE templates SET sort_key = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(u.bind_all(id, key, db::now_ms()));
    VC_TRY(u.run());
    recorder.set_label("Перенос шаблона");
    return {};
  });
}

// Goes through the bulk delete with a list of one, so sections and items are removed by the same
// rules as for many.
Status delete_template(db::Core& core, std::string_view id) { return delete_templates(core, {std::string(id)}); }

// Copies the template with its live sections and items under new ids; runs are not copied.
// Everything is read first, then touched, then inserted, all in one step, so a single undo covers
// the whole copy.
Result<Template> duplicate_template(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Template> {
    VC_TRY_ASSIGN(TemplateRow source, get_template(conn, id));
    // The empty sort key only holds the place until the real one is computed below.
    Template copy{db::new_id(), fmt::format("{} (копия)", source.record.name), source.record.description,
                  source.record.color, ""};
    VC_TRY_ASSIGN(auto siblings, template_sibling_keys(conn, std::nullopt));
    // The copy goes to the end of the whole list, not next to its source.
    VC_TRY_ASSIGN(copy.sort_key, sort_key::key_for_position(siblings, sort_key::Position::last()));
    VC_TRY_ASSIGN(auto sections, sections_of_template(conn, id));
    VC_TRY_ASSIGN(auto items, items_of_template(conn, id));

    VC_TRY(recorder.touch(kTemplates, copy.id));
    // Maps each old section id to its new one, for the items below. section_ids holds the same new
    // ids in the order of sections, so index i means the same section in both.
    std::unordered_map<std::string, std::string> section_copy;
    std::vector<std::string> section_ids;
    for (const auto& section : sections) {
      section_ids.push_back(db::new_id());
      section_copy.emplace(section.id, section_ids.back());
    }
    std::vector<std::string> item_ids;
    // Parallel to items in the same way: item_ids[i] is the id of the copy of items[i].
    for (std::size_t i = 0; i < items.size(); ++i) item_ids.push_back(db::new_id());
    VC_TRY(recorder.touch_all(kSections, section_ids));
    VC_TRY(recorder.touch_all(kItems, item_ids));

    const std::int64_t now = db::now_ms();
    // The template goes in before its sections, and the sections before their items, so each row
    // refers to rows already present.
    VC_TRY(insert_template(conn, copy, now));
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // The old key is reused as it is: keys order rows within one template, so the copy keeps the
      // order without clashing with the source.
      VC_TRY(insert_section(conn, section_ids[i], copy.id, sections[i].title, sections[i].sort_key, now));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const TemplateItem& item = items[i];
      // An item whose section is not a live section of this template (old data: a
      // deleted section, or one of another template) is shown with the items outside
      // sections, and that is where its copy goes, so the copy stays complete.
      std::optional<std::string> section;
      if (item.section_id) {
        // The map holds the live sections only. An item in a copied section gets the new id; one
        // whose section is missing from the map keeps none, and its old section id is not carried
        // over.
        if (auto it = section_copy.find(*item.section_id); it != section_copy.end()) section = it->second;
      }
      VC_TRY(insert_item(conn, item_ids[i], copy.id, section, item.text, item.sort_key, now));
    }
    recorder.set_label("Дубликат шаблона");
    return copy;
  });
}

}  // namespace vindrel_core::templates
