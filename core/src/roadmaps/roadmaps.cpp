// Roadmaps, milestones, the tasks placed in them and the arrows between them.
#include "roadmaps/roadmaps.hpp"
#include "roadmaps/internal.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::roadmaps {

namespace {

// Table names that go to recorder.touch together with a row id. The write steps here touch a row
// before they insert or change it, which is why new ids are generated ahead of the INSERT. A new
// write should keep that order and use the table its SQL names.
constexpr std::string_view kRoadmaps = "roadmaps";
constexpr std::string_view kMilestones = "milestones";
constexpr std::string_view kMilestoneTasks = "milestone_tasks";
constexpr std::string_view kLinks = "milestone_links";

// Ends in a space so that callers can append their WHERE clause directly. The columns must include
// the ten that milestone_from_row looks up by name.
constexpr std::string_view kSelectMilestone =
    "SELECT id, roadmap_id, title, color, canvas_x, canvas_y, canvas_w, canvas_h, collapsed, sort_key "
    "FROM milestones ";

// The isfinite test is needed because NaN compares false with everything: abs(NaN) >
// kMaxCanvasCoordinate would let it through. Negative coordinates are allowed down to the same
// distance from zero, and the limit itself passes.
Status check_coordinate(double value) {
  if (!std::isfinite(value) || std::abs(value) > kMaxCanvasCoordinate) {
    return fail_invalid("координата на холсте вне допустимых значений");
  }
  return {};
}

// Both bounds are inclusive. As with coordinates, NaN would slip past the two comparisons, so it
// is caught by isfinite first.
Status check_size(double value) {
  if (!std::isfinite(value) || value < kMinMilestoneSize || value > kMaxMilestoneSize) {
    return fail_invalid("размер оболочки вне допустимых значений");
  }
  return {};
}


// Takes an integer value as well as a floating one, so a stored 120 reads as 120.0. NULL, text or
// a blob is an error naming the column rather than a silent zero.
Result<double> real_column(const sql::Statement& row, int index) {
  sql::Value v = row.column_value(index);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return fail(CoreError::db(20, fmt::format("column {} is not a number", row.column_name(index))));
}

}  // namespace

// The statement must already stand on a row. Columns are matched by name, so the SELECT may list
// them in another order, but a field added to Milestone needs an entry in Columns, in the wanted
// list and in kSelectMilestone.
Result<Milestone> milestone_from_row(const sql::Statement& row) {
  struct Columns {
    int id = -1, roadmap_id = -1, title = -1, color = -1, x = -1, y = -1, w = -1, h = -1, collapsed = -1,
        sort_key = -1;
  } c;
  // Pairs each column name with the slot that receives its index. The slots are members of the
  // local c, so the pointers stay valid for the whole function.
  const std::pair<std::string_view, int*> wanted[] = {
      {"id", &c.id},         {"roadmap_id", &c.roadmap_id}, {"title", &c.title},     {"color", &c.color},
      {"canvas_x", &c.x},    {"canvas_y", &c.y},            {"canvas_w", &c.w},      {"canvas_h", &c.h},
      {"collapsed", &c.collapsed}, {"sort_key", &c.sort_key},
  };
  VC_TRY(sql::find_columns(row, wanted));
  Milestone m;
  VC_TRY_ASSIGN(m.id, row.column_text(c.id));
  VC_TRY_ASSIGN(m.roadmap_id, row.column_text(c.roadmap_id));
  VC_TRY_ASSIGN(m.title, row.column_text(c.title));
  // Color is read as optional text because NULL is a normal value here: create_milestone inserts
  // every row without a color.
  VC_TRY_ASSIGN(m.color, row.column_opt_text(c.color));
  VC_TRY_ASSIGN(m.canvas_x, real_column(row, c.x));
  VC_TRY_ASSIGN(m.canvas_y, real_column(row, c.y));
  VC_TRY_ASSIGN(m.canvas_w, real_column(row, c.w));
  VC_TRY_ASSIGN(m.canvas_h, real_column(row, c.h));
  m.collapsed = row.column_int64(c.collapsed) != 0;
  VC_TRY_ASSIGN(m.sort_key, row.column_text(c.sort_key));
  return m;
}

// Parameters must be bound before the call, since this only steps the statement to its end. No
// rows gives an empty vector, while a failed step or row discards what was gathered and returns
// the error.
Result<std::vector<Milestone>> collect_milestones(sql::Statement& stmt) {
  std::vector<Milestone> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    VC_TRY_ASSIGN(Milestone m, milestone_from_row(stmt));
    out.push_back(std::move(m));
  }
  return out;
}

// The roadmap itself is not looked up, so an unknown id gives an empty list, not an error.
// Ordering by id after sort_key keeps the order stable when two milestones share a key.
Result<std::vector<Milestone>> milestones_of_roadmap(sql::Connection& conn, std::string_view roadmap_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kSelectMilestone) +
                                       "WHERE roadmap_id = ?1 AND deleted_at IS NULL ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, roadmap_id));
  return collect_milestones(stmt);
}

// Used for both roadmap names and milestone titles. Trimming comes first, so outer blanks neither
// count toward the limit nor reach the database, and a name of blanks alone is refused as empty. A
// name of exactly kMaxNameChars passes.
Result<std::string> clean_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail_invalid("название не может быть пустым");
  if (text::char_count(trimmed) > kMaxNameChars) {
    return fail_invalid(fmt::format("название длиннее {} символов", kMaxNameChars));
  }
  return std::string(trimmed);
}

// ---- Roadmaps.

Result<std::optional<Roadmap>> find_roadmap(sql::Connection& conn, std::string_view id) {
  // The columns are read by position below, so their order in this SELECT must stay id, name,
  // sort_key.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, name, sort_key FROM roadmaps WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  // Absence is a successful result with an empty optional; a deleted roadmap counts as absent.
  // Callers that need the roadmap to exist use get_roadmap, which turns this into an error.
  if (!found) return std::optional<Roadmap>();
  Roadmap r;
  VC_TRY_ASSIGN(r.id, stmt.column_text(0));
  VC_TRY_ASSIGN(r.name, stmt.column_text(1));
  VC_TRY_ASSIGN(r.sort_key, stmt.column_text(2));
  return std::optional<Roadmap>(std::move(r));
}

Result<Roadmap> get_roadmap(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto found, find_roadmap(conn, id));
  if (!found) return fail_invalid(fmt::format("роадмэпа {} нет", id));
  return std::move(*found);
}

Result<sort_key::SiblingList> roadmap_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except) {
  // With no `except`, ?1 is NULL and the first half of the OR lets every live row through. Without
  // it, id <> NULL would be NULL, not true, and the list would come back empty.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM roadmaps WHERE deleted_at IS NULL AND "
                                       "(?1 IS NULL OR id <> ?1) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, except));
  return db::read_id_sort_keys(stmt);
}

// The name is cleaned before the write step starts, so a bad one is refused without opening a
// step. The siblings are read inside the step, so the new key is computed from the same connection
// that inserts it.
Result<Roadmap> create_roadmap(db::Core& core, std::string_view name, const sort_key::Position& position) {
  VC_TRY_ASSIGN(std::string clean, clean_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Roadmap> {
    VC_TRY_ASSIGN(auto siblings, roadmap_sibling_keys(conn, std::nullopt));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    Roadmap r{db::new_id(), clean, key};
    VC_TRY(recorder.touch(kRoadmaps, r.id));
    // ?4 fills both created_at and updated_at, so a new row starts with equal times. The dirty
    // column is not listed and takes the table's default, unlike the updates, which set it to 1.
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?4)"));
    VC_TRY(insert.bind_all(r.id, r.name, r.sort_key, db::now_ms()));
    VC_TRY(insert.run());
    recorder.set_label("Новый роадмэп");
    return r;
  });
}

Status rename_roadmap(db::Core& core, std::string_view id, std::string_view name) {
  VC_TRY_ASSIGN(std::string clean, clean_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // Guards the UPDATE below, which filters by id alone: without this check an unknown id would
    // change nothing and still report success, and a deleted roadmap would be renamed.
    VC_TRY(get_roadmap(conn, id));
    VC_TRY(recorder.touch(kRoadmaps, id));
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE roadmaps SET name = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(id, clean, db::now_ms()));
    VC_TRY(update.run());
    recorder.set_label("Переименование роадмэпа");
    return {};
  });
}

Status move_roadmap(db::Core& core, std::string_view id, const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(get_roadmap(conn, id));
    // The roadmap being moved is left out, so its old key cannot act as a neighbour when the new
    // one is computed. Only this row is then rewritten; the siblings keep their keys.
    VC_TRY_ASSIGN(auto siblings, roadmap_sibling_keys(conn, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kRoadmaps, id));
    VC_TRY_ASSIGN(auto update,
                  conn.cached("UPDATE roadmaps SET sort_key = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(id, key, db::now_ms()));
    VC_TRY(update.run());
    recorder.set_label("Перенос роадмэпа");
    return {};
  });
}

// Passes a list of one, so single and bulk deletion share one implementation.
Status delete_roadmap(db::Core& core, std::string_view id) { return delete_roadmaps(core, {std::string(id)}); }

// ---- Milestones.

Result<Milestone> get_milestone(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(std::string(kSelectMilestone) + "WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("этапа {} нет", id));
  return milestone_from_row(stmt);
}

// Siblings are the live milestones of one roadmap, so sort keys are compared only within it. A
// NULL `except` switches the exclusion off, as in roadmap_sibling_keys.
Result<sort_key::SiblingList> milestone_sibling_keys(sql::Connection& conn, std::string_view roadmap_id,
                                                     const std::optional<std::string>& except) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM milestones WHERE roadmap_id = ?1 AND "
                                       "deleted_at IS NULL AND (?2 IS NULL OR id <> ?2) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind_all(roadmap_id, except));
  return db::read_id_sort_keys(stmt);
}

Result<Milestone> create_milestone(db::Core& core, std::string_view roadmap_id, std::string_view title,
                                   double canvas_x, double canvas_y) {
  VC_TRY_ASSIGN(std::string clean, clean_name(title));
  VC_TRY(check_coordinate(canvas_x));
  VC_TRY(check_coordinate(canvas_y));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Milestone> {
    VC_TRY(get_roadmap(conn, roadmap_id));
    VC_TRY_ASSIGN(auto siblings, milestone_sibling_keys(conn, roadmap_id, std::nullopt));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, sort_key::Position::last()));
    // Width and height are not parameters: they keep the defaults of Milestone and are bound from
    // m. The struct is returned as built, without reading the row back, so the literal NULL color
    // and 0 collapsed in the INSERT must agree with the defaults of those fields.
    Milestone m;
    m.id = db::new_id();
    m.roadmap_id = std::string(roadmap_id);
    m.title = clean;
    m.canvas_x = canvas_x;
    m.canvas_y = canvas_y;
    m.sort_key = key;
    VC_TRY(recorder.touch(kMilestones, m.id));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO milestones (id, roadmap_id, title, color, canvas_x, canvas_y, "
                                           "canvas_w, canvas_h, collapsed, sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?9)"));
    VC_TRY(insert.bind_all(m.id, m.roadmap_id, m.title, m.canvas_x, m.canvas_y, m.canvas_w, m.canvas_h, m.sort_key,
                           db::now_ms()));
    VC_TRY(insert.run());
    recorder.set_label("Новый этап");
    return m;
  });
}

// An unset field of the patch leaves its column alone. All values are checked before the write
// step begins, so one bad field rejects the whole patch. Each group of fields then has its own
// UPDATE within the same step.
Result<Milestone> update_milestone(db::Core& core, std::string_view id, const MilestonePatch& patch) {
  std::optional<std::string> title;
  if (patch.title) {
    VC_TRY_ASSIGN(title, clean_name(*patch.title));
  }
  // Color has two levels of optional: an unset outer one leaves the color as it is, a set outer
  // one with an empty inner one clears it to NULL, and a set inner one is a palette key, the only
  // case that needs checking.
  if (patch.color && *patch.color) VC_TRY(tasks::check_palette_key(**patch.color));
  for (const auto& coordinate : {patch.canvas_x, patch.canvas_y}) {
    if (coordinate) VC_TRY(check_coordinate(*coordinate));
  }
  for (const auto& size : {patch.canvas_w, patch.canvas_h}) {
    if (size) VC_TRY(check_size(*size));
  }
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Milestone> {
    VC_TRY(get_milestone(conn, id));
    VC_TRY(recorder.touch(kMilestones, id));
    // Taken once so that all the updates of one patch write the same updated_at.
    const std::int64_t now = db::now_ms();
    if (title) {
      VC_TRY_ASSIGN(auto u, conn.cached("UPDATE milestones SET title = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind_all(id, *title, now));
      VC_TRY(u.run());
    }
    if (patch.color) {
      VC_TRY_ASSIGN(auto u, conn.cached("UPDATE milestones SET color = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind_all(id, *patch.color, now));
      VC_TRY(u.run());
    }
    if (patch.canvas_x || patch.canvas_y || patch.canvas_w || patch.canvas_h) {
      // The four canvas fields share one statement: coalesce keeps the stored value wherever NULL
      // is bound. A patch with only canvas_x = 40 binds 40, NULL, NULL, NULL to ?2 to ?5, so x
      // becomes 40 and y, w and h stay.
      VC_TRY_ASSIGN(auto u, conn.cached("UPDATE milestones SET canvas_x = coalesce(?2, canvas_x), "
                                        "canvas_y = coalesce(?3, canvas_y), canvas_w = coalesce(?4, canvas_w), "
                                        "canvas_h = coalesce(?5, canvas_h), updated_at = ?6, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind(1, id));
      int index = 2;
      // The order of this list must match ?2 to ?5 above, as the index simply counts up. Unset
      // values are bound as NULL explicitly, because coalesce depends on it.
      for (const auto& value : {patch.canvas_x, patch.canvas_y, patch.canvas_w, patch.canvas_h}) {
        VC_TRY(value ? u.bind(index, *value) : u.bind(index, std::nullopt));
        ++index;
      }
      VC_TRY(u.bind(6, now));
      VC_TRY(u.run());
    }
    if (patch.collapsed) {
      VC_TRY_ASSIGN(auto u,
                    conn.cached("UPDATE milestones SET collapsed = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
      VC_TRY(u.bind_all(id, *patch.collapsed, now));
      VC_TRY(u.run());
    }
    // One step carries one label, so the first match wins. A resize that also shifts the corner,
    // with canvas_x and canvas_w both set, is labelled as a size change; the move label is left
    // for patches with position alone.
    if (patch.title) {
      recorder.set_label("Переименование этапа");
    } else if (patch.color) {
      recorder.set_label("Цвет этапа");
    } else if (patch.collapsed) {
      recorder.set_label("Свернуть этап");
    } else if (patch.canvas_w || patch.canvas_h) {
      recorder.set_label("Размер этапа");
    } else {
      recorder.set_label("Перенос этапа");
    }
    // Read back within the step, since the patch holds only the changed fields and the caller gets
    // the whole milestone.
    return get_milestone(conn, id);
  });
}

Status move_milestone(db::Core& core, std::string_view id, const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // The milestone is loaded for its roadmap_id as well as to prove it exists: the new place is
    // among the siblings of its own roadmap, and a move never changes the roadmap.
    VC_TRY_ASSIGN(Milestone m, get_milestone(conn, id));
    VC_TRY_ASSIGN(auto siblings, milestone_sibling_keys(conn, m.roadmap_id, m.id));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kMilestones, id));
    VC_TRY_ASSIGN(auto u, conn.cached("UPDATE milestones SET sort_key = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(u.bind_all(id, key, db::now_ms()));
    VC_TRY(u.run());
    recorder.set_label("Перенос этапа");
    return {};
  });
}

Status delete_milestone(db::Core& core, std::string_view id) { return delete_milestones(core, {std::string(id)}); }

// ---- Tasks of a milestone.

Result<std::optional<std::string>> milestone_task_id(sql::Connection& conn, std::string_view milestone_id,
                                                     std::string_view task_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM milestone_tasks WHERE milestone_id = ?1 AND task_id = ?2 "
                                       "AND deleted_at IS NULL"));
  VC_TRY(stmt.bind_all(milestone_id, task_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// The list carries task ids, not row ids, so `except` must be a task id too. Rows with equal keys
// are ordered by their row id.
Result<sort_key::SiblingList> milestone_task_keys(sql::Connection& conn, std::string_view milestone_id,
                                                  const std::optional<std::string>& except) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT task_id, sort_key FROM milestone_tasks WHERE milestone_id = ?1 AND "
                                       "deleted_at IS NULL AND (?2 IS NULL OR task_id <> ?2) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind_all(milestone_id, except));
  return db::read_id_sort_keys(stmt);
}

namespace {

// The pair's row, live or removed.
Result<std::optional<std::string>> pair_row_id(sql::Connection& conn, std::string_view milestone_id,
                                               std::string_view task_id) {
  // There is no deleted_at filter because a removed row still occupies its (milestone_id, task_id)
  // pair. Its id has to be found so that the recorder is told about the row the upsert will really
  // change.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM milestone_tasks WHERE milestone_id = ?1 AND task_id = ?2"));
  VC_TRY(stmt.bind_all(milestone_id, task_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// Writes the pair's row at the position: a new row, a revived one, or a new place.
Status upsert_milestone_task(sql::Connection& conn, std::string_view row_id, std::string_view milestone_id,
                             std::string_view task_id, const sort_key::Position& position, std::int64_t now) {
  // The task itself is left out of its siblings, so re-placing a task already in the milestone
  // does not measure against its own old key.
  VC_TRY_ASSIGN(auto siblings, milestone_task_keys(conn, milestone_id, std::string(task_id)));
  VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
  VC_TRY_ASSIGN(auto upsert, conn.cached("INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, "
                                         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
                                         "ON CONFLICT (milestone_id, task_id) DO UPDATE SET sort_key = excluded.sort_key, "
                                         "deleted_at = NULL, updated_at = excluded.updated_at, dirty = 1"));
  VC_TRY(upsert.bind_all(row_id, milestone_id, task_id, key, now));
  return upsert.run();
}

}  // namespace

// Placing, moving between milestones and reordering within one all go through here. If a task lies
// in A and is put in B of the same roadmap, A's row is marked deleted and B's row is inserted or
// revived, in one write step. Its rows in other roadmaps are untouched.
Status put_task_in_milestone(db::Core& core, std::string_view milestone_id, std::string_view task_id,
                             const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(Milestone target, get_milestone(conn, milestone_id));
    // Called for its failure alone: the value is dropped, and an error stops the step before any
    // row is written.
    VC_TRY(tasks::task_not_found(conn, task_id));
    VC_TRY_ASSIGN(auto existing, pair_row_id(conn, milestone_id, task_id));
    std::string row_id = existing ? *existing : db::new_id();
    // Every other live row of the task in this roadmap: a task lies in one milestone of
    // a roadmap, and a broken invariant is mended rather than kept.
    VC_TRY_ASSIGN(auto others, conn.cached("SELECT mt.id FROM milestone_tasks AS mt JOIN milestones AS m "
                                           "ON m.id = mt.milestone_id WHERE mt.task_id = ?1 AND m.roadmap_id = ?2 "
                                           "AND mt.milestone_id <> ?3 AND mt.deleted_at IS NULL "
                                           "AND m.deleted_at IS NULL"));
    // The target milestone is excluded by ?3, so a row already there is not removed but merely
    // gets a new key from the upsert.
    VC_TRY(others.bind_all(task_id, target.roadmap_id, milestone_id));
    VC_TRY_ASSIGN(std::vector<std::string> other_rows, db::read_ids(others));
    // Both touches come before the first UPDATE, so the recorder hears of the target row and all
    // the rows being removed while they are still unchanged.
    VC_TRY(recorder.touch(kMilestoneTasks, row_id));
    VC_TRY(recorder.touch_all(kMilestoneTasks, other_rows));
    const std::int64_t now = db::now_ms();
    VC_TRY_ASSIGN(auto remove, conn.cached("UPDATE milestone_tasks SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                           "WHERE id = ?1"));
    for (const auto& other : other_rows) {
      VC_TRY(remove.bind_all(other, now));
      VC_TRY(remove.run());
      // The same statement serves every row, so it is reset before the next id is bound.
      remove.reset();
    }
    VC_TRY(upsert_milestone_task(conn, row_id, milestone_id, task_id, position, now));
    recorder.set_label("Задача в этап");
    return {};
  });
}

Status remove_task_from_milestone(db::Core& core, std::string_view milestone_id, std::string_view task_id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(get_milestone(conn, milestone_id));
    // Looks for a live row only, so removing a task a second time is reported as an error instead
    // of rewriting its deletion time.
    VC_TRY_ASSIGN(auto row_id, milestone_task_id(conn, milestone_id, task_id));
    if (!row_id) return fail_invalid("этой задачи в этапе нет");
    VC_TRY(recorder.touch(kMilestoneTasks, *row_id));
    VC_TRY_ASSIGN(auto remove, conn.cached("UPDATE milestone_tasks SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                           "WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(remove.bind_all(*row_id, db::now_ms()));
    VC_TRY(remove.run());
    recorder.set_label("Задача из этапа");
    return {};
  });
}

// Only the title is filled in; the rest keeps the defaults of NewTask. The task has to be created
// first because put_task_in_milestone looks it up by id.
Result<tasks::Task> create_milestone_task(db::Core& core, std::string_view milestone_id, std::string_view title) {
  tasks::NewTask input;
  input.title = std::string(title);
  VC_TRY_ASSIGN(tasks::Task task, tasks::create_task(core, std::move(input)));
  VC_TRY(put_task_in_milestone(core, milestone_id, task.id, sort_key::Position::last()));
  return task;
}

Result<tasks::Task> create_dated_milestone_task(db::Core& core, std::string_view milestone_id, std::string_view title,
                                                std::string_view start_date, std::string_view end_date) {
  for (std::string_view date : {start_date, end_date}) {
    if (!zones::parse_date(date)) return fail_invalid(fmt::format("дата {} не в виде ГГГГ-ММ-ДД", date));
  }
  // Comparing the strings is enough because both dates have passed the format check: in
  // year-month-day order with fixed width, "2024-03-09" sorts before "2024-03-10" just as the days
  // do. Equal dates are accepted and give a one-day task.
  if (start_date > end_date) return fail_invalid("«с» не может быть позже «до»");
  VC_TRY_ASSIGN(std::string clean_title, tasks::check_title(title));
  tasks::Task task;
  task.title = std::move(clean_title);
  task.schedule = tasks::Schedule::AllDay{std::string(start_date), std::string(end_date)};
  VC_TRY(tasks::check_dates(task.schedule));
  // The task and its milestone row are written in one step, under one label. The task is captured
  // by reference and gets its sort_key and id inside.
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<tasks::Task> {
    VC_TRY(get_milestone(conn, milestone_id));
    VC_TRY_ASSIGN(task.sort_key,
                  tasks::position_key(conn, std::nullopt, std::nullopt, std::nullopt, sort_key::Position::last()));
    task.id = db::new_id();
    // A fresh row id and a plain INSERT suffice here, unlike in put_task_in_milestone: the task id
    // is new, so no earlier row can hold the pair and no other milestone can contain the task.
    const std::string row_id = db::new_id();
    VC_TRY(recorder.touch("tasks", task.id));
    VC_TRY(recorder.touch(kMilestoneTasks, row_id));
    VC_TRY(tasks::insert_task(conn, task));
    // This key orders the task within the milestone and is separate from task.sort_key computed
    // above. Nothing is excluded, since the new task has no row here yet.
    VC_TRY_ASSIGN(auto row_siblings, milestone_task_keys(conn, milestone_id, std::nullopt));
    VC_TRY_ASSIGN(std::string row_key, sort_key::key_for_position(row_siblings, sort_key::Position::last()));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, "
                                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
    VC_TRY(insert.bind_all(row_id, milestone_id, task.id, row_key, db::now_ms()));
    VC_TRY(insert.run());
    recorder.set_label("Новая задача в этапе");
    return tasks::task_not_found(conn, task.id);
  });
}

// ---- Arrows.

Result<std::optional<std::string>> find_link_id(sql::Connection& conn, std::string_view from, std::string_view to) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM milestone_links WHERE from_milestone_id = ?1 AND "
                                       "to_milestone_id = ?2"));
  VC_TRY(stmt.bind_all(from, to));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

namespace {

// Whether `from` is reached from `to` over live arrows between live milestones: then an
// arrow from → to closes a cycle. An arrow whose end was deleted is no path.
Status check_no_cycle(sql::Connection& conn, std::string_view from, std::string_view to) {
  VC_TRY_ASSIGN(auto next, conn.cached("SELECT l.to_milestone_id FROM milestone_links AS l JOIN milestones AS m "
                                       "ON m.id = l.to_milestone_id WHERE l.from_milestone_id = ?1 "
                                       "AND l.deleted_at IS NULL AND m.deleted_at IS NULL"));
  // A depth-first walk on an explicit stack, starting at `to`. With A → B and B → C stored, adding
  // C → A starts at A, goes on to B, then reaches C, which is `from`, and is refused.
  std::vector<std::string> stack{std::string(to)};
  std::unordered_set<std::string> visited;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (id == from) return fail_invalid("так получится круг");
    // A milestone reachable by several paths may be on the stack more than once; it is expanded
    // the first time only. This also ends the walk if the stored arrows already contain a circle.
    if (!visited.insert(id).second) continue;
    // Bounds the work: the count covers distinct milestones, and going over the limit refuses the
    // arrow rather than accepting it unchecked.
    if (visited.size() > kMaxExpandedMilestones) return fail_invalid("слишком много стрелок между этапами");
    VC_TRY(next.bind(1, id));
    // All targets are read out before the loop goes on, because the one statement is reset and
    // bound again for the next milestone.
    VC_TRY_ASSIGN(std::vector<std::string> targets, db::read_ids(next));
    next.reset();
    for (auto& target : targets) stack.push_back(std::move(target));
  }
  return {};
}

}  // namespace

Result<MilestoneLink> add_link(db::Core& core, std::string_view from_id, std::string_view to_id) {
  // A self-arrow is the shortest circle and needs no database access to refuse.
  if (from_id == to_id) return fail_invalid("стрелка из этапа в самого себя");
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<MilestoneLink> {
    VC_TRY_ASSIGN(Milestone from, get_milestone(conn, from_id));
    VC_TRY_ASSIGN(Milestone to, get_milestone(conn, to_id));
    if (from.roadmap_id != to.roadmap_id) return fail_invalid("этапы из разных роадмэпов не связываются");
    VC_TRY(check_no_cycle(conn, from_id, to_id));
    // Adding an arrow that is already there succeeds and returns the same id, with no second row;
    // a removed one comes back to life under its old id. The id is looked up first so that the
    // touch and the returned link name the row the upsert writes.
    VC_TRY_ASSIGN(auto existing, find_link_id(conn, from_id, to_id));
    MilestoneLink link{existing ? *existing : db::new_id(), std::string(from_id), std::string(to_id)};
    VC_TRY(recorder.touch(kLinks, link.id));
    VC_TRY_ASSIGN(auto upsert, conn.cached("INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, "
                                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
                                           "ON CONFLICT (from_milestone_id, to_milestone_id) DO UPDATE SET "
                                           "deleted_at = NULL, updated_at = excluded.updated_at, dirty = 1"));
    VC_TRY(upsert.bind_all(link.id, link.from_milestone_id, link.to_milestone_id, db::now_ms()));
    VC_TRY(upsert.run());
    recorder.set_label("Стрелка между этапами");
    return link;
  });
}

Status remove_link(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(recorder.touch(kLinks, id));
    VC_TRY_ASSIGN(auto remove, conn.cached("UPDATE milestone_links SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                           "WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(remove.bind_all(id, db::now_ms()));
    VC_TRY(remove.run());
    // The UPDATE matches live arrows only, so zero changed rows means the id is unknown or the
    // arrow was already removed. The count belongs to the latest change, so it must be read before
    // another write runs on this connection.
    if (conn.changes() == 0) return fail_invalid("такой стрелки нет");
    recorder.set_label("Снятие стрелки");
    return {};
  });
}

}  // namespace vindrel_core::roadmaps
