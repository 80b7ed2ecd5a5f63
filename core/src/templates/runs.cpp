// Runs: starting one from a template, viewing and listing them, their lifecycle and
// their items.
#include "templates/templates.hpp"
#include "templates/internal.hpp"

#include <fmt/format.h>

#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::templates {

// ---- Starting and viewing.

Result<Run> start_run(db::Core& core, std::string_view template_id, std::string_view run_date,
                      const std::optional<std::string>& name) {
  // The strict parser takes exactly YYYY-MM-DD and a real day, so the table's own
  // pattern check never has to refuse a day that reaches it.
  if (!zones::parse_date(run_date)) return fail_invalid(fmt::format("дата {} не в виде ГГГГ-ММ-ДД", run_date));
  // Arguments are checked before the write step begins, so a bad day or name is reported ahead of
  // a missing template. A name of blanks alone comes back as no name.
  VC_TRY_ASSIGN(std::optional<std::string> clean, clean_optional_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Run> {
    // Called for its check alone: a missing or deleted template ends the step here. Reading the
    // template inside the write step keeps the sections and items in line with the rows inserted
    // below.
    VC_TRY(get_template(conn, template_id));
    VC_TRY_ASSIGN(auto sections, sections_of_template(conn, template_id));
    VC_TRY_ASSIGN(auto items, items_of_template(conn, template_id));
    Run run{db::new_id(), std::string(template_id), clean, std::string(run_date), std::nullopt};
    std::vector<std::string> item_ids;
    // The ids are made up front because the recorder has to be told of each row before it is
    // written. A row that did not exist at that moment is removed again by undo.
    for (std::size_t i = 0; i < items.size(); ++i) item_ids.push_back(db::new_id());
    VC_TRY(recorder.touch(kRuns, run.id));
    VC_TRY(recorder.touch_all(kRunItems, item_ids));

    // One time for the run and its items, so all rows of a start carry the same created_at and
    // updated_at.
    const std::int64_t now = db::now_ms();
    {
      VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO template_runs (id, template_id, name, run_date, created_at, "
                                             "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
      VC_TRY(insert.bind_all(run.id, run.template_id, run.name, run.run_date, now));
      VC_TRY(insert.run());
    }
    // Keys are issued afresh in display order instead of being copied. Template keys rank items
    // within one section, so an item outside sections with key "1" would jump ahead of a section's
    // item with key "3". Here each key follows the one before: "V", then "k", then "s", and the
    // whole run sorts by key alone.
    std::optional<std::string> previous_key;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The title is copied as text: later edits of the template never reach the run.
      std::optional<std::string> title;
      // An item whose section is not among those read, such as one that was deleted, matches
      // nothing here. It is still copied, but with a null title, and joins the items outside
      // sections.
      for (const auto& section : sections) {
        if (items[i].section_id && section.id == *items[i].section_id) {
          title = section.title;
          break;
        }
      }
      VC_TRY_ASSIGN(std::string key, sort_key::key_between(previous_key, std::nullopt));
      VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO run_items (id, run_id, section_title, text, sort_key, "
                                             "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)"));
      VC_TRY(insert.bind_all(item_ids[i], run.id, title, items[i].text, key, now));
      VC_TRY(insert.run());
      // The key is handed on after the insert has run; moving it earlier would leave nothing valid
      // to bind.
      previous_key = std::move(key);
    }
    recorder.set_label("Новый прогон");
    return run;
  });
}

// The lock is held for the whole function, so the run, its items and its template are read as one
// state. The connection belongs to that lock and must not be used after it.
Result<RunView> run_view(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  RunView view;
  VC_TRY_ASSIGN(view.run, get_run(conn, id));
  VC_TRY_ASSIGN(view.items, items_of_run(conn, id));
  // Done and total come from the same list of items, so one-off items count in both and done
  // cannot exceed total.
  for (const auto& item : view.items) {
    if (item.checked) ++view.done;
  }
  view.total = static_cast<std::uint32_t>(view.items.size());
  // The name of a deleted template still tells where the run came from.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT name, deleted_at IS NULL FROM templates WHERE id = ?1"));
  VC_TRY(stmt.bind(1, view.run.template_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (found) {
    VC_TRY_ASSIGN(view.template_name, stmt.column_text(0));
    view.template_alive = stmt.column_int64(1) != 0;
  } else {
    // No row at all: a fixed text takes the place of the name, and template_alive keeps its
    // default of false.
    view.template_name = "шаблон удалён";
  }
  return view;
}

// Reads the ids in list order first, then asks run_progress for each, all under one lock so that
// no run can change in between. If one summary fails, the whole list fails.
Result<std::vector<RunSummary>> list_runs(db::Core& core) {
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  std::vector<std::string> ids;
  {
    // Newest day first; runs of the same day are ordered by creation, the later one on top.
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM template_runs WHERE deleted_at IS NULL "
                                         "ORDER BY run_date DESC, created_at DESC"));
    VC_TRY_ASSIGN(ids, db::read_ids(stmt));
  }
  std::vector<RunSummary> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    VC_TRY_ASSIGN(RunSummary summary, run_progress(conn, id));
    out.push_back(std::move(summary));
  }
  return out;
}

// ---- Lifecycle.

Status rename_run(db::Core& core, std::string_view id, const std::optional<std::string>& name) {
  // Null and blank names both end up as null, which is how a name is cleared.
  VC_TRY_ASSIGN(std::optional<std::string> clean, clean_optional_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // The UPDATE below filters by id alone, so this check is what keeps a deleted run from being
    // renamed. The touch has to come before the UPDATE, or the recorder would see the new name as
    // the old state.
    VC_TRY(get_run(conn, id));
    VC_TRY(recorder.touch(kRuns, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE template_runs SET name = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(u.bind_all(id, clean, db::now_ms()));
    VC_TRY(u.run());
    recorder.set_label("Переименование прогона");
    return {};
  });
}

// Serves both directions: finishing stores the current time, reopening stores null. There is no
// check of the present state, so finishing a finished run replaces its time.
Status finish_run(db::Core& core, std::string_view id, bool finished) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(get_run(conn, id));
    VC_TRY(recorder.touch(kRuns, id));
    const std::int64_t now = db::now_ms();
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE template_runs SET finished_at = ?2, updated_at = ?3, dirty = 1 "
                                      "WHERE id = ?1"));
    VC_TRY(u.bind_all(id, finished ? std::optional<std::int64_t>(now) : std::nullopt, now));
    VC_TRY(u.run());
    recorder.set_label(finished ? "Завершение прогона" : "Открыть прогон снова");
    return {};
  });
}

// A list of one, so that single and multiple deletion share the same checks, item handling and
// undo step.
Status delete_run(db::Core& core, std::string_view id) { return delete_runs(core, {std::string(id)}); }

// ---- Run items.

Status check_run_item(db::Core& core, std::string_view id, bool checked) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    std::string run_id;
    {
      // The item is looked up first because it alone is given; its row names the run whose state
      // decides whether marks may change.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT run_id FROM run_items WHERE id = ?1 AND deleted_at IS NULL"));
      VC_TRY(stmt.bind(1, id));
      VC_TRY_ASSIGN(bool found, stmt.step());
      if (!found) return fail_invalid(fmt::format("пункта прогона {} нет", id));
      VC_TRY_ASSIGN(run_id, stmt.column_text(0));
    }
    // Refuses a finished run as well as a missing one, before anything is recorded.
    VC_TRY(open_run(conn, run_id));
    VC_TRY(recorder.touch(kRunItems, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE run_items SET checked = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(u.bind_all(id, checked, db::now_ms()));
    VC_TRY(u.run());
    recorder.set_label("Отметка пункта");
    return {};
  });
}

// Sets or clears the mark on the run's live items and returns how many marks really changed, which
// may be 0 without being an error.
Result<std::uint32_t> check_all_run_items(db::Core& core, std::string_view run_id, bool checked) {
  return db::write_step(
      core,
      [&](sql::Connection& conn, history::Recorder& recorder) -> Result<std::uint32_t> {
        VC_TRY(open_run(conn, run_id));
        VC_TRY_ASSIGN(auto items, items_of_run(conn, run_id));
        // Every live item is recorded, including those that already have the wanted mark. With
        // five items of which two are ticked, the step holds five snapshots while the UPDATE
        // changes three rows.
        for (const auto& item : items) VC_TRY(recorder.touch(kRunItems, item.id));
        // The last condition skips rows that already have the wanted mark. Without it their
        // updated_at would move too, and the returned count would be the number of items instead
        // of the number of changes.
        VC_TRY_ASSIGN(auto u, conn.cached("UPDATE run_items SET checked = ?2, updated_at = ?3, dirty = 1 "
                                          "WHERE run_id = ?1 AND deleted_at IS NULL AND checked <> ?2"));
        VC_TRY(u.bind_all(run_id, checked, db::now_ms()));
        VC_TRY(u.run());
        // Must be read right after the UPDATE, since the next writing statement would replace the
        // count.
        const auto changed = static_cast<std::uint32_t>(conn.changes());
        recorder.set_label(checked ? "Отметить всё" : "Сбросить прогон");
        return changed;
      },
      // A run without items still gets its step, which names no table.
      db::EmptyStep::Record);
}

Result<RunItem> add_run_item(db::Core& core, std::string_view run_id, const std::optional<std::string>& section_title,
                             std::string_view text) {
  VC_TRY_ASSIGN(std::string clean_text, clean_item_text(text));
  // The title is the group's key, byte for byte as the page copied it from the run: a
  // cleaned one could join a one-off item to a group other than the one it was added to.
  const std::optional<std::string>& title = section_title;
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<RunItem> {
    VC_TRY(open_run(conn, run_id));
    sort_key::SiblingList group;
    {
      // Null needs its own branch, because in SQL a comparison with null is never true and
      // untitled items would not be found. An empty title is not null and forms a separate group.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM run_items WHERE run_id = ?1 AND "
                                           "deleted_at IS NULL AND ((?2 IS NULL AND section_title IS NULL) OR "
                                           "section_title = ?2) ORDER BY sort_key, id"));
      VC_TRY(stmt.bind_all(run_id, title));
      VC_TRY_ASSIGN(group, db::read_id_sort_keys(stmt));
    }
    RunItem item;
    item.id = db::new_id();
    item.section_title = title;
    item.text = clean_text;
    item.is_extra = true;
    // The key is appended within the group alone. After an untitled item with "k" it is "s", while
    // the first item of a new title gets "V" whatever keys other groups use.
    VC_TRY_ASSIGN(item.sort_key, sort_key::key_for_position(group, sort_key::Position::last()));
    VC_TRY(recorder.touch(kRunItems, item.id));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO run_items (id, run_id, section_title, text, is_extra, "
                                           "sort_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?6)"));
    VC_TRY(insert.bind_all(item.id, run_id, item.section_title, item.text, item.sort_key, db::now_ms()));
    VC_TRY(insert.run());
    recorder.set_label("Разовый пункт");
    return item;
  });
}

// Does not ask whether the run is finished, so items can be removed from a finished run too.
Status delete_run_item(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kRunItems, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE run_items SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                      "WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(u.bind_all(id, db::now_ms()));
    VC_TRY(u.run());
    // The UPDATE filters on live rows, so zero changes means the item is missing or already
    // deleted. The touch had to come first, and the error returned here makes the step fail.
    if (conn.changes() == 0) return fail_invalid(fmt::format("пункта прогона {} нет", id));
    recorder.set_label("Удаление пункта прогона");
    return {};
  });
}

}  // namespace vindrel_core::templates
