// The tag index of note texts: the rows of `tags` and `note_tags` that follow a note's
// text, and the row references that undo snapshots read.
#include <unordered_set>

#include <fmt/format.h>

#include "notes/notes.hpp"
#include "storage/db.hpp"

namespace vindrel_core::notes {

namespace {

constexpr std::string_view kTags = "tags";
constexpr std::string_view kNoteTags = "note_tags";

// The table comes first in the arguments but second in the RowRef.
history::RowRef row_ref(std::string_view table, std::string id) { return {std::move(id), std::string(table)}; }

// Steps once and reads the first column; no row is an empty result, not an error.
Result<std::optional<std::string>> optional_id(sql::Statement& stmt) {
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// Deleted tag rows are found too, so that the plan reuses them instead of inserting a second row
// with the name.
Result<std::optional<std::string>> tag_row_id(sql::Connection& conn, std::string_view name) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM tags WHERE name = ?1"));
  VC_TRY(stmt.bind(1, name));
  return optional_id(stmt);
}

}  // namespace

// update_note calls this first in its step, so a missing or deleted note fails before anything is
// written.
Result<std::string> note_text(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT text FROM notes WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("записки {} нет", id));
  return stmt.column_text(0);
}

// Dead links are left out; those that a plan revives are reported by TagPlan::rows.
Result<std::vector<history::RowRef>> note_tag_ids(sql::Connection& conn, std::string_view note_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM note_tags WHERE note_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, note_id));
  VC_TRY_ASSIGN(auto ids, db::read_ids(stmt));
  std::vector<history::RowRef> out;
  out.reserve(ids.size());
  for (auto& id : ids) out.push_back(row_ref(kNoteTags, std::move(id)));
  return out;
}

// Names without a row are skipped, so the result can be shorter than the list. Repeated names give
// repeated refs, which Recorder::touch ignores.
Result<std::vector<history::RowRef>> find_tag_id(sql::Connection& conn, const std::vector<std::string>& names) {
  std::vector<history::RowRef> out;
  for (const auto& name : names) {
    VC_TRY_ASSIGN(auto id, tag_row_id(conn, name));
    if (id) out.push_back(row_ref(kTags, std::move(*id)));
  }
  return out;
}

std::vector<history::RowRef> TagPlan::rows() const {
  std::vector<history::RowRef> out;
  // One dropped link and two taken tags make 1 + 2 * 2 = 5 refs.
  out.reserve(drop_links.size() + 2 * take.size());
  for (const auto& link : drop_links) out.push_back(row_ref(kNoteTags, link));
  for (const auto& t : take) {
    out.push_back(row_ref(kTags, t.tag_id));
    out.push_back(row_ref(kNoteTags, t.link_id));
  }
  return out;
}

// Only reads, so the rows can be snapshotted between planning and writing. With live links to a
// and b and the tags b and c, the link to a is dropped, b is left alone and c is taken.
Result<TagPlan> plan_note_tags(sql::Connection& conn, std::string_view note_id, const std::vector<std::string>& tags) {
  // The tag row's own deleted_at is not looked at: a live link keeps its tag.
  VC_TRY_ASSIGN(auto live, conn.cached("SELECT nt.id, t.name FROM note_tags AS nt JOIN tags AS t ON t.id = nt.tag_id "
                                       "WHERE nt.note_id = ?1 AND nt.deleted_at IS NULL"));
  VC_TRY(live.bind(1, note_id));
  // Holds views into `tags`, whereas `linked` owns its strings because those names are read from
  // the statement.
  const std::unordered_set<std::string_view> wanted(tags.begin(), tags.end());
  std::unordered_set<std::string> linked;
  TagPlan plan;
  while (true) {
    VC_TRY_ASSIGN(bool more, live.step());
    if (!more) break;
    VC_TRY_ASSIGN(std::string link_id, live.column_text(0));
    VC_TRY_ASSIGN(std::string name, live.column_text(1));
    if (wanted.contains(name)) {
      linked.insert(std::move(name));
    } else {
      plan.drop_links.push_back(std::move(link_id));
    }
  }

  for (const auto& name : tags) {
    if (linked.contains(name)) continue;
    TagPlan::Take take{name, {}, false, {}};
    VC_TRY_ASSIGN(auto tag_id, tag_row_id(conn, name));
    std::optional<std::string> dead_link;
    if (tag_id) {
      take.tag_id = std::move(*tag_id);
      take.tag_exists = true;
      // Live links were already skipped through `linked`, so a row found here is a deleted one.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM note_tags WHERE note_id = ?1 AND tag_id = ?2"));
      VC_TRY(stmt.bind_all(note_id, take.tag_id));
      VC_TRY_ASSIGN(dead_link, optional_id(stmt));
    } else {
      take.tag_id = db::new_id();
    }
    // The dead link's id has to be reused: on conflict the existing row keeps its own id, so a
    // fresh one would name no row, and neither the snapshot nor the returned ref would reach the
    // revived link.
    take.link_id = dead_link ? std::move(*dead_link) : db::new_id();
    plan.take.push_back(std::move(take));
  }
  return plan;
}

// Expects a plan made from the current rows, and snapshots taken beforehand if the step is to be
// undone. The returned refs cover links only, not the tag rows written along the way.
Result<std::vector<history::RowRef>> apply_tag_plan(sql::Connection& conn, std::string_view note_id,
                                                    const TagPlan& plan, std::int64_t now) {
  std::vector<history::RowRef> links;
  links.reserve(plan.drop_links.size() + plan.take.size());
  for (const auto& link_id : plan.drop_links) {
    // The link is marked deleted rather than removed, so a later plan can find it and revive it
    // under the same id.
    VC_TRY_ASSIGN(auto drop, conn.cached("UPDATE note_tags SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                         "WHERE id = ?1"));
    VC_TRY(drop.bind_all(link_id, now));
    VC_TRY(drop.run());
    links.push_back(row_ref(kNoteTags, link_id));
  }
  for (const auto& take : plan.take) {
    if (take.tag_exists) {
      // Also for a live tag: the write marks it changed for sync.
      VC_TRY_ASSIGN(auto revive, conn.cached("UPDATE tags SET deleted_at = NULL, updated_at = ?2, dirty = 1 "
                                             "WHERE id = ?1"));
      VC_TRY(revive.bind_all(take.tag_id, now));
      VC_TRY(revive.run());
    } else {
      // The plan found no row with this name, deleted or live, so the tag is inserted under the id
      // chosen there.
      VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO tags (id, name, created_at, updated_at) "
                                             "VALUES (?1, ?2, ?3, ?3)"));
      VC_TRY(insert.bind_all(take.tag_id, take.name, now));
      VC_TRY(insert.run());
    }
    // A revived link keeps its id and created_at: one row per (note, tag) for ever.
    VC_TRY_ASSIGN(auto link, conn.cached("INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) "
                                         "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT (note_id, tag_id) "
                                         "DO UPDATE SET deleted_at = NULL, updated_at = ?4, dirty = 1"));
    // A pair without a row is inserted; for a dead link the conflict on (note_id, tag_id) turns
    // the insert into an update that clears deleted_at.
    VC_TRY(link.bind_all(take.link_id, note_id, take.tag_id, now));
    VC_TRY(link.run());
    links.push_back(row_ref(kNoteTags, take.link_id));
  }
  return links;
}

// Plans and writes in one go without taking snapshots. A step that records undo has to touch the
// plan's rows between the two calls, as create_note and update_note do.
Result<std::vector<history::RowRef>> save_note_tags(sql::Connection& conn, std::string_view note_id,
                                                    std::string_view text, std::int64_t now) {
  VC_TRY_ASSIGN(TagPlan plan, plan_note_tags(conn, note_id, parse_tags(text)));
  return apply_tag_plan(conn, note_id, plan, now);
}

}  // namespace vindrel_core::notes
