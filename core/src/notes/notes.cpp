// The writing commands of the notes feed: create, edit (text, pin, colour), delete and
// turn into a task. Each write is one transaction and one undo step; turning into a task
// is two, the task's own and the note's.
#include "notes/notes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "storage/db.hpp"

namespace vindrel_core::notes {

namespace {

constexpr std::string_view kNotes = "notes";


// Every row the plan will write is snapshotted before it is written, the rows it is
// about to insert included (as absent): undo then removes the new tags and links or
// puts the revived links back to deleted, and redo brings them again. Snapshotting only
// after the write would leave a new link live when its note is undone, which the
// foreign-key check of the undo refuses.
Status touch_plan(history::Recorder& recorder, const TagPlan& plan) {
  for (const auto& [id, table] : plan.rows()) VC_TRY(recorder.touch(table, id));
  return {};
}

Status touch_refs(history::Recorder& recorder, const std::vector<history::RowRef>& refs) {
  for (const auto& [id, table] : refs) VC_TRY(recorder.touch(table, id));
  return {};
}

Status set_note_column(sql::Connection& conn, std::string_view sql, std::string_view id, const sql::Value& value,
                       std::int64_t now) {
  VC_TRY_ASSIGN(auto update, conn.cached(std::string(sql)));
  VC_TRY(update.bind(1, id));
  VC_TRY(update.bind(2, value));
  VC_TRY(update.bind(3, now));
  return update.run();
}

}  // namespace

Result<Note> create_note(db::Core& core, std::string_view text) {
  VC_TRY_ASSIGN(std::string clean, check_note_text(text));
  Note note;
  note.text = std::move(clean);
  note.tags = parse_tags(note.text);
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Note> {
    note.id = db::new_id();
    const std::int64_t now = db::now_ms();
    VC_TRY(recorder.touch(kNotes, note.id));
    VC_TRY_ASSIGN(auto known_tags, find_tag_id(conn, note.tags));
    VC_TRY(touch_refs(recorder, known_tags));
    VC_TRY_ASSIGN(TagPlan plan, plan_note_tags(conn, note.id, note.tags));
    VC_TRY(touch_plan(recorder, plan));

    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO notes (id, text, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?3)"));
    VC_TRY(insert.bind_all(note.id, note.text, now));
    VC_TRY(insert.run());
    VC_TRY(apply_tag_plan(conn, note.id, plan, now));
    note.created_at = note.updated_at = now;
    recorder.set_label("Новая записка");
    return note;
  });
}

Status update_note(db::Core& core, std::string_view id, const NotePatch& patch) {
  std::optional<std::string> new_text;
  if (patch.text) {
    VC_TRY_ASSIGN(new_text, check_note_text(*patch.text));
  }
  if (patch.color && *patch.color) VC_TRY(tasks::check_palette_key(**patch.color));

  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(std::string old_text, note_text(conn, id));
    VC_TRY(recorder.touch(kNotes, id));
    std::vector<std::string> names = parse_tags(old_text);
    std::vector<std::string> new_tags;
    if (new_text) {
      new_tags = parse_tags(*new_text);
      names.insert(names.end(), new_tags.begin(), new_tags.end());
    }
    VC_TRY_ASSIGN(auto known_tags, find_tag_id(conn, names));
    VC_TRY(touch_refs(recorder, known_tags));
    VC_TRY_ASSIGN(auto live_links, note_tag_ids(conn, id));
    VC_TRY(touch_refs(recorder, live_links));
    std::optional<TagPlan> plan;
    if (new_text) {
      VC_TRY_ASSIGN(plan, plan_note_tags(conn, id, new_tags));
      VC_TRY(touch_plan(recorder, *plan));
    }

    const std::int64_t now = db::now_ms();
    if (new_text) {
      VC_TRY(set_note_column(conn, "UPDATE notes SET text = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id,
                             *new_text, now));
    }
    if (patch.pinned) {
      VC_TRY(set_note_column(conn, "UPDATE notes SET pinned = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id,
                             std::int64_t{*patch.pinned ? 1 : 0}, now));
    }
    if (patch.color) {
      sql::Value color = *patch.color ? sql::Value(**patch.color) : sql::Value(sql::Null{});
      VC_TRY(set_note_column(conn, "UPDATE notes SET color = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id,
                             color, now));
    }
    if (plan) VC_TRY(apply_tag_plan(conn, id, *plan, now));

    recorder.set_label(new_text ? "Правка записки" : patch.pinned ? "Закрепить записку" : "Цвет записки");
    return {};
  });
}

Status delete_note(db::Core& core, std::string_view id) { return delete_notes(core, {std::string(id)}); }

Result<tasks::Task> note_to_task(db::Core& core, std::string_view id, const std::optional<std::string>& folder_id) {
  std::string stored;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(stored, note_text(locked.conn(), id));
  }
  tasks::NewTask input;
  input.title = task_title(stored);
  // A final line break is no second line.
  std::string_view body = stored;
  if (body.ends_with('\n')) body.remove_suffix(1);
  if (body.find('\n') != std::string_view::npos || input.title.ends_with("…")) input.description = stored;
  input.folder_id = folder_id;
  VC_TRY_ASSIGN(tasks::Task task, tasks::create_task(core, std::move(input)));

  // Another command may have run since the text was read; the link is set regardless,
  // as a note that already has a task gets a newer one.
  VC_TRY(db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kNotes, id));
    VC_TRY(set_note_column(conn, "UPDATE notes SET task_id = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1", id,
                           task.id, db::now_ms()));
    recorder.set_label("Записка в задачу");
    return {};
  }));
  return task;
}

}  // namespace vindrel_core::notes
