// From runs back to templates: a one-off item joins its run's template, and a whole run
// becomes a new template.
#include "templates/templates.hpp"
#include "templates/internal.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"

namespace vindrel_core::templates {

namespace {

// A live section of the template with exactly this title; several may match, and the
// statement asks no order.
Result<std::optional<std::string>> section_id_by_title(sql::Connection& conn, std::string_view template_id,
                                                       std::string_view title) {
  // A repeated title is possible because create_section does not check for one; LIMIT 1 then
  // settles on a single match.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM template_sections WHERE template_id = ?1 AND title = ?2 AND "
                                       "deleted_at IS NULL LIMIT 1"));
  VC_TRY(stmt.bind_all(template_id, title));
  VC_TRY_ASSIGN(bool found, stmt.step());
  // No match is a normal answer, not an error: the caller then puts the item outside sections.
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// The section made for the title, by byte-exact comparison with the list of titles.
std::optional<std::string> section_id_for_title(const std::vector<std::string>& titles, const std::string& title,
                                                const std::vector<std::string>& section_ids) {
  // The two vectors run in parallel: section_ids[i] is the id made for titles[i], so section_ids
  // must be at least as long as titles.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] == title) return section_ids[i];
  }
  return std::nullopt;
}

}  // namespace

// Adds the one-off item's text to the template its run came from, then turns the run item into an
// ordinary one. Both writes belong to one step, so a single undo takes back both.
Status run_item_to_template(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    std::string run_id;
    std::optional<std::string> title;
    std::string text;
    {
      // The is_extra = 1 condition also blocks a repeat: a successful call clears the flag, so the
      // same id finds no row the next time.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT run_id, section_title, text FROM run_items WHERE id = ?1 AND "
                                           "deleted_at IS NULL AND is_extra = 1"));
      VC_TRY(stmt.bind(1, id));
      VC_TRY_ASSIGN(bool found, stmt.step());
      if (!found) return fail_invalid("это не разовый пункт прогона");
      VC_TRY_ASSIGN(run_id, stmt.column_text(0));
      VC_TRY_ASSIGN(title, stmt.column_opt_text(1));
      VC_TRY_ASSIGN(text, stmt.column_text(2));
    }
    VC_TRY_ASSIGN(Run run, get_run(conn, run_id));
    // Called only for its failure: a run can still be read when its template has been deleted, and
    // an item must not be added to such a template.
    VC_TRY(get_template(conn, run.template_id));
    std::optional<std::string> section;
    if (title) {
      // A title that matches no live section leaves section empty, and the item lands outside
      // sections; no section is created for it.
      VC_TRY_ASSIGN(section, section_id_by_title(conn, run.template_id, *title));
    }
    VC_TRY_ASSIGN(auto siblings, item_sibling_keys(conn, run.template_id, section, std::nullopt));
    // The new item goes last in its own group. With one sibling at V it gets k, and the next one
    // after that gets s.
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, sort_key::Position::last()));
    const std::string item_id = db::new_id();
    // Both rows are touched ahead of their writes, the new one by an id that has no row yet. Undo
    // can then remove the template item and set the flag back.
    VC_TRY(recorder.touch(kItems, item_id));
    VC_TRY(recorder.touch(kRunItems, id));
    const std::int64_t now = db::now_ms();
    VC_TRY(insert_item(conn, item_id, run.template_id, section, text, key, now));
    // With the flag cleared the run item counts as one that came from the template, which it now
    // matches; its text and title stay as they were.
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE run_items SET is_extra = 0, updated_at = ?2, dirty = 1 WHERE id = ?1"));
    VC_TRY(u.bind_all(id, now));
    VC_TRY(u.run());
    recorder.set_label("Пункт в шаблон");
    return {};
  });
}

// Copies the live items of a run into a new template and leaves the run unchanged. The name is
// cleaned before the write step starts, so a bad name is reported even when the run does not exist
// either.
Result<Template> run_to_template(db::Core& core, std::string_view id, std::string_view name) {
  VC_TRY_ASSIGN(std::string clean, roadmaps::clean_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Template> {
    VC_TRY(get_run(conn, id));
    VC_TRY_ASSIGN(auto items, items_of_run(conn, id));
    // Description and color start empty, and the empty sort key is filled in just below, once the
    // keys of the existing templates are known.
    Template t{db::new_id(), clean, std::nullopt, std::nullopt, ""};
    VC_TRY_ASSIGN(auto siblings, template_sibling_keys(conn, std::nullopt));
    VC_TRY_ASSIGN(t.sort_key, sort_key::key_for_position(siblings, sort_key::Position::last()));

    // Distinct titles in order of first appearance in the run.
    std::vector<std::string> titles;
    for (const auto& item : items) {
      if (!item.section_title) continue;
      // A linear search instead of a set keeps the order of first appearance. Titles A, none, B,
      // A, a give A, B, a: the repeat is dropped, and the other case counts as a title of its own.
      if (std::find(titles.begin(), titles.end(), *item.section_title) == titles.end()) {
        titles.push_back(*item.section_title);
      }
    }
    std::vector<std::string> section_ids;
    // All ids are made up front so that every new row can be touched before the first insert.
    for (std::size_t i = 0; i < titles.size(); ++i) section_ids.push_back(db::new_id());
    std::vector<std::string> item_ids;
    for (std::size_t i = 0; i < items.size(); ++i) item_ids.push_back(db::new_id());
    VC_TRY(recorder.touch(kTemplates, t.id));
    VC_TRY(recorder.touch_all(kSections, section_ids));
    VC_TRY(recorder.touch_all(kItems, item_ids));

    const std::int64_t now = db::now_ms();
    VC_TRY(insert_template(conn, t, now));
    for (std::size_t i = 0; i < titles.size(); ++i) {
      // The keys are read again on each pass so that the section just inserted is counted; three
      // sections get V, k and s.
      VC_TRY_ASSIGN(auto section_keys, section_sibling_keys(conn, t.id));
      VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(section_keys, sort_key::Position::last()));
      VC_TRY(insert_section(conn, section_ids[i], t.id, titles[i], key, now));
    }
    // The last key given in each section (none: outside sections), so each group keeps
    // the run's order.
    std::map<std::optional<std::string>, std::string> last_key;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::optional<std::string> section;
      if (items[i].section_title) section = section_id_for_title(titles, *items[i].section_title, section_ids);
      // The template is new, so the last key of each group is known without a query. Items titled
      // A, none, B, A get V, V, V, k: only the second A has a predecessor in its group.
      auto previous = last_key.find(section);
      VC_TRY_ASSIGN(std::string key,
                    sort_key::key_between(previous == last_key.end() ? std::nullopt
                                                                     : std::optional<std::string>(previous->second),
                                          std::nullopt));
      VC_TRY(insert_item(conn, item_ids[i], t.id, section, items[i].text, key, now));
      // The move has to come after insert_item, which reads the key through a string_view.
      last_key[section] = std::move(key);
    }
    recorder.set_label("Прогон в шаблон");
    return t;
  });
}

}  // namespace vindrel_core::templates
