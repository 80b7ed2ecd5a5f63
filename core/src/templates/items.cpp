// The sections and items of a template.
#include "templates/templates.hpp"
#include "templates/internal.hpp"

#include <fmt/format.h>

#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"

namespace vindrel_core::templates {

namespace {

// The live template of a live item.
Result<std::string> template_of_item(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT template_id FROM template_items WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  // An unknown id and a deleted item give the same message; move_item relies on this refusal
  // before it works out a key.
  if (!found) return fail_invalid(fmt::format("пункта {} нет", id));
  return stmt.column_text(0);
}

// Runs an UPDATE bound to (id, now) over one live row; no row changed means there is
// no live record with that id.
Status update_live_row(sql::Connection& conn, const std::string& sql, std::string_view id, std::int64_t now,
                       std::string_view missing) {
  // The statement passed in must take the id as ?1 and the time as ?2, and must filter on
  // deleted_at IS NULL. Without that filter a deleted row would count as changed and the missing
  // record would go unreported.
  VC_TRY_ASSIGN(auto u, conn.cached(sql));
  VC_TRY(u.bind_all(id, now));
  VC_TRY(u.run());
  // The count belongs to the latest write on the connection, so no other write may come between
  // run and this check. The message pattern is only known at run time and needs one placeholder
  // for the id; a pattern that does not fit makes fmt throw instead of failing to compile.
  if (conn.changes() == 0) return fail_invalid(fmt::format(fmt::runtime(missing), id));
  return {};
}

}  // namespace

// ---- Sections.

Result<TemplateSection> create_section(db::Core& core, std::string_view template_id, std::string_view title) {
  // Cleaning comes before the write step, so a bad title is refused without starting one.
  VC_TRY_ASSIGN(std::string clean, roadmaps::clean_name(title));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<TemplateSection> {
    // Refuses a missing or deleted template, so a section is not attached to one. A title already
    // in use in the template is accepted.
    VC_TRY(get_template(conn, template_id));
    TemplateSection section{db::new_id(), clean, ""};
    VC_TRY_ASSIGN(auto siblings, section_sibling_keys(conn, template_id));
    // A new section goes after the existing ones; the empty key set above is only a filler until
    // this line.
    VC_TRY_ASSIGN(section.sort_key, sort_key::key_for_position(siblings, sort_key::Position::last()));
    VC_TRY(recorder.touch(kSections, section.id));
    VC_TRY(insert_section(conn, section.id, template_id, section.title, section.sort_key, db::now_ms()));
    recorder.set_label("Новая секция");
    return section;
  });
}

// Writes only the template's section. Run items keep their title in a column of their own, so a
// one-off item that carries the old title no longer finds this section in run_item_to_template.
Status rename_section(db::Core& core, std::string_view id, std::string_view title) {
  VC_TRY_ASSIGN(std::string clean, roadmaps::clean_name(title));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kSections, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE template_sections SET title = ?2, updated_at = ?3, dirty = 1 "
                                      "WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(u.bind_all(id, clean, db::now_ms()));
    VC_TRY(u.run());
    // The update filters on live rows, so zero changes means the id is unknown or the section is
    // deleted. Renaming to the same title still counts as a change and passes.
    if (conn.changes() == 0) return fail_invalid(fmt::format("секции {} нет", id));
    recorder.set_label("Переименование секции");
    return {};
  });
}

// Deletes the section but keeps its items, all in one step, so undo can bring back the section
// together with its items' membership.
Status delete_section(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    std::vector<std::string> item_ids;
    {
      // The ids must be collected before the update below: once section_id is NULL, nothing tells
      // which items belonged to this section.
      VC_TRY_ASSIGN(auto stmt,
                    conn.cached("SELECT id FROM template_items WHERE section_id = ?1 AND deleted_at IS NULL"));
      VC_TRY(stmt.bind(1, id));
      VC_TRY_ASSIGN(item_ids, db::read_ids(stmt));
    }
    VC_TRY(recorder.touch(kSections, id));
    VC_TRY(recorder.touch_all(kItems, item_ids));
    // One timestamp serves the section and all the items it releases.
    const std::int64_t now = db::now_ms();
    // The items stay in the template, outside sections, with the keys they had.
    VC_TRY_ASSIGN(auto out, conn.cached("UPDATE template_items SET section_id = NULL, updated_at = ?2, dirty = 1 "
                                        "WHERE section_id = ?1 AND deleted_at IS NULL"));
    VC_TRY(out.bind_all(id, now));
    VC_TRY(out.run());
    // The section's existence is checked only here. For an unknown id the step reaches this call
    // and returns its error instead of success.
    VC_TRY(update_live_row(conn,
                           "UPDATE template_sections SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                           "WHERE id = ?1 AND deleted_at IS NULL",
                           id, now, "секции {} нет"));
    recorder.set_label("Удаление секции");
    return {};
  });
}

// ---- Items.

Result<TemplateItem> create_item(db::Core& core, std::string_view template_id,
                                 const std::optional<std::string>& section_id, std::string_view text,
                                 const sort_key::Position& position) {
  // The cleaned text is both stored and returned, so the caller gets the item as saved, not as
  // typed.
  VC_TRY_ASSIGN(std::string clean, clean_item_text(text));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<TemplateItem> {
    VC_TRY(get_template(conn, template_id));
    // The section must belong to this same template; an absent section id passes and means outside
    // sections.
    VC_TRY(check_section_of_template(conn, template_id, section_id));
    TemplateItem item{db::new_id(), section_id, clean, ""};
    // Only items of the target group count as siblings, so the position is relative to that
    // section, or to the items outside sections. The last argument is empty because the new item
    // has no row yet.
    VC_TRY_ASSIGN(auto siblings, item_sibling_keys(conn, template_id, section_id, std::nullopt));
    VC_TRY_ASSIGN(item.sort_key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kItems, item.id));
    VC_TRY(insert_item(conn, item.id, template_id, item.section_id, item.text, item.sort_key, db::now_ms()));
    recorder.set_label("Новый пункт");
    return item;
  });
}

// Changes the text only; section and sort key stay, so the item keeps its place.
Status rename_item(db::Core& core, std::string_view id, std::string_view text) {
  VC_TRY_ASSIGN(std::string clean, clean_item_text(text));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kItems, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE template_items SET text = ?2, updated_at = ?3, dirty = 1 "
                                      "WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(u.bind_all(id, clean, db::now_ms()));
    VC_TRY(u.run());
    if (conn.changes() == 0) return fail_invalid(fmt::format("пункта {} нет", id));
    recorder.set_label("Правка пункта");
    return {};
  });
}

// Changes section and position together, within the item's own template. A move inside one section
// takes the same path with the section id unchanged.
Status move_item(db::Core& core, std::string_view id, const std::optional<std::string>& section_id,
                 const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // The template is taken from the item and not from the caller, so the section check below
    // refuses a section of another template.
    VC_TRY_ASSIGN(std::string template_id, template_of_item(conn, id));
    VC_TRY(check_section_of_template(conn, template_id, section_id));
    // Passes the item's own id, unlike create_item, because this item already has a row and may
    // already sit in the target group.
    VC_TRY_ASSIGN(auto siblings, item_sibling_keys(conn, template_id, section_id, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kItems, id));
    // Needs no deleted_at filter or change count, since template_of_item has already found the
    // live row within this step.
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE template_items SET section_id = ?2, sort_key = ?3, updated_at = ?4, "
                                      "dirty = 1 WHERE id = ?1"));
    // An absent section id is bound as NULL, which takes the item out of its section.
    VC_TRY(u.bind_all(id, section_id, key, db::now_ms()));
    VC_TRY(u.run());
    recorder.set_label("Перенос пункта");
    return {};
  });
}

// Marks the row as deleted and keeps it in the table. Deleting the same item twice fails the
// second time, because the update matches live rows only.
Status delete_item(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kItems, id));
    VC_TRY(update_live_row(conn,
                           "UPDATE template_items SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                           "WHERE id = ?1 AND deleted_at IS NULL",
                           id, db::now_ms(), "пункта {} нет"));
    recorder.set_label("Удаление пункта");
    return {};
  });
}

}  // namespace vindrel_core::templates
