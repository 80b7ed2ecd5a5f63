// The sketch catalogue: names, the manual order, listing with search and the four
// orders, and the undo steps that create, rename, move, copy and delete sketches.
#include "sketches/sketches.hpp"
#include "sketches/internal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "storage/history.hpp"
#include "text/text.hpp"

namespace vindrel_core::sketches {

namespace {

// Table names as the undo recorder gets them. The writing functions below touch their row ids
// under these names before the first INSERT or UPDATE of the step; the SQL texts spell the tables
// out themselves, so a renamed table must change in both places.
constexpr std::string_view kSketches = "sketches";
constexpr std::string_view kScenes = "sketch_scenes";
constexpr std::string_view kFiles = "sketch_files";
constexpr std::string_view kAttachments = "attachments";

// Reads by position, so the column order is bound to the SELECT in list_sketches: 0 id, 1 name, 2
// creation time, 3 the sketch's own update time, 4 thumbnail, 5 the scene's update time, 6 task
// count.
Result<Sketch> map_catalogue_row(const sql::Statement& row) {
  Sketch s;
  VC_TRY_ASSIGN(s.id, row.column_text(0));
  VC_TRY_ASSIGN(s.name, row.column_text(1));
  VC_TRY_ASSIGN(s.created_at, integer_column(row, 2));
  VC_TRY_ASSIGN(const std::int64_t name_updated, integer_column(row, 3));
  VC_TRY_ASSIGN(s.thumbnail, row.column_opt_text(4));
  std::optional<std::int64_t> scene_updated;
  // Column 5 is NULL when the LEFT JOIN finds no live scene row; the sketch's own time then stands
  // alone.
  if (!row.column_is_null(5)) {
    VC_TRY_ASSIGN(scene_updated, integer_column(row, 5));
  }
  VC_TRY_ASSIGN(const std::int64_t tasks, integer_column(row, 6));
  s.tasks = static_cast<std::uint32_t>(tasks);
  // The later of the two times wins: 5 on the sketch and 9 on the scene give 9, while 7 and 3 give
  // 7.
  s.updated_at = scene_updated && *scene_updated >= name_updated ? *scene_updated : name_updated;
  return s;
}

// "{name} (копия)", cut so that it stays within the name limit.
std::string copy_name(std::string_view source) {
  // The limit counts characters, not bytes, so the full name is built first and then measured with
  // its suffix.
  std::string name = fmt::format("{}{}", source, kCopySuffix);
  if (text::char_count(name) <= kMaxNameChars) return name;
  // The suffix is 8 characters, its leading space included, so with a limit of 200 the source
  // keeps its first 192.
  const std::size_t keep = kMaxNameChars - text::char_count(kCopySuffix);
  // A space left at the cut would double up with the one that opens the suffix, so it is trimmed.
  // The result may then be shorter than the limit, never longer.
  return fmt::format("{}{}", text::trim_end(text::first_chars(source, keep)), kCopySuffix);
}

// The query must select ids and take the owner's id as its single parameter ?1. delete_sketches
// uses this to learn which child rows to record.
Result<std::vector<std::string>> ids_of(sql::Connection& conn, const std::string& query, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  VC_TRY(stmt.bind(1, id));
  return db::read_ids(stmt);
}

}  // namespace

// Returns the trimmed text, and callers must store that instead of their input, since the length
// was measured on it. Only the ends are trimmed; spaces inside the name stay. An all-space name
// counts as empty.
Result<std::string> check_sketch_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail_invalid("пустое название");
  if (text::char_count(trimmed) > kMaxNameChars) {
    return fail_invalid(fmt::format("название длиннее {} символов", kMaxNameChars));
  }
  return std::string(trimmed);
}

// Doubles as the existence check: rename, move and delete call it only for its error and drop the
// name. A sketch with deleted_at set counts as missing, just like an unknown id.
Result<std::string> sketch_name(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT name FROM sketches WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("эскиза {} нет", id));
  return stmt.column_text(0);
}

// Live sketches in manual order, as key_for_position needs them. A moving sketch passes its own id
// as except, so that its new key is worked out among the others; the id breaks ties between equal
// keys.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& except) {
  // With ?1 bound to NULL, id <> ?1 yields NULL and would filter out every row, hence the separate
  // IS NULL test.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM sketches WHERE deleted_at IS NULL AND "
                                       "(?1 IS NULL OR id <> ?1) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind(1, except));
  return db::read_id_sort_keys(stmt);
}

// Rows come in no set order; find_sketches sorts them. The test for a live scene sits in the ON
// clause, because in WHERE it would drop sketches that have no scene row. A task counts only while
// both it and its attachment are live.
Result<std::vector<Sketch>> list_sketches(sql::Connection& conn) {
  // The task count is a subquery of the same statement, not a query per sketch.
  VC_TRY_ASSIGN(auto stmt,
                conn.cached("SELECT s.id, s.name, s.created_at, s.updated_at, sc.thumbnail, sc.updated_at, "
                            "(SELECT count(*) FROM attachments AS a JOIN tasks AS t ON t.id = a.task_id "
                            " WHERE a.target_type = 'sketch' AND a.target_id = s.id AND a.deleted_at IS NULL "
                            " AND t.deleted_at IS NULL) "
                            "FROM sketches AS s "
                            "LEFT JOIN sketch_scenes AS sc ON sc.id = s.id AND sc.deleted_at IS NULL "
                            "WHERE s.deleted_at IS NULL"));
  std::vector<Sketch> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    VC_TRY_ASSIGN(Sketch s, map_catalogue_row(stmt));
    out.push_back(std::move(s));
  }
  return out;
}

// A total order as long as ids differ, since ties in the chosen field fall through to the id. The
// keys map is read for Manual alone; the other orders ignore it.
std::strong_ordering compare_sketches(SketchSort sort, const std::unordered_map<std::string, std::string>& keys,
                                      const Sketch& a, const Sketch& b) {
  std::strong_ordering order = std::strong_ordering::equal;
  switch (sort) {
    case SketchSort::Updated:
      order = a.updated_at <=> b.updated_at;
      break;
    case SketchSort::Created:
      order = a.created_at <=> b.created_at;
      break;
    case SketchSort::Name:
      // Code point order of the lower-cased texts (UTF-8 byte order); no collation.
      order = text::fold_case(a.name).compare(text::fold_case(b.name)) <=> 0;
      break;
    case SketchSort::Manual: {
      const auto ka = keys.find(a.id), kb = keys.find(b.id);
      // A sketch without an entry in the map gets an empty key, which sorts before any non-empty
      // one instead of failing. The views point into the map's strings, so nothing is copied per
      // comparison.
      const std::string_view key_a = ka == keys.end() ? std::string_view() : std::string_view(ka->second);
      const std::string_view key_b = kb == keys.end() ? std::string_view() : std::string_view(kb->second);
      order = key_a.compare(key_b) <=> 0;
      break;
    }
  }
  if (order != std::strong_ordering::equal) return order;
  // Without this, sketches saved in the same millisecond or named alike would have no fixed order
  // between calls.
  return a.id.compare(b.id) <=> 0;
}

// Only live rows, in no set order. The tuple holds file_id, hash, path and mime in the order of
// the SELECT, and duplicate_sketch unpacks it in that order. The row's own id is left out because
// a copy needs a new one.
Result<std::vector<SketchFileRow>> collect_sketch_rows(sql::Connection& conn, std::string_view sketch_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT file_id, hash, path, mime FROM sketch_files "
                                       "WHERE sketch_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, sketch_id));
  std::vector<SketchFileRow> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    SketchFileRow row;
    VC_TRY_ASSIGN(std::get<0>(row), stmt.column_text(0));
    VC_TRY_ASSIGN(std::get<1>(row), stmt.column_text(1));
    VC_TRY_ASSIGN(std::get<2>(row), stmt.column_text(2));
    VC_TRY_ASSIGN(std::get<3>(row), stmt.column_text(3));
    out.push_back(std::move(row));
  }
  return out;
}

// The lock is held for the two reads only; folding, filtering and sorting work on local copies
// after it is released.
Result<std::vector<Sketch>> find_sketches(db::Core& core, const std::optional<std::string>& query, SketchSort sort,
                                          bool descending) {
  std::vector<Sketch> all;
  std::unordered_map<std::string, std::string> keys;
  {
    // Entries and keys under one hold of the lock, so every entry has its key.
    auto locked = core.lock();
    VC_TRY_ASSIGN(all, list_sketches(locked.conn()));
    VC_TRY_ASSIGN(auto siblings, sibling_keys(locked.conn(), std::nullopt));
    for (auto& [id, key] : siblings) keys.emplace(std::move(id), std::move(key));
  }
  // No query, an empty one and one of spaces all end as an empty needle, which lets every sketch
  // through.
  const std::string needle = query ? text::search_fold(text::trim(*query)) : std::string();
  std::vector<Sketch> out;
  for (auto& s : all) {
    // search_fold is looser than the fold_case used for sorting: a search for "котел" finds
    // "Котёл". Moving from s is fine here, as all is not read again.
    if (needle.empty() || text::search_fold(s.name).find(needle) != std::string::npos) out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [&](const Sketch& a, const Sketch& b) {
    return compare_sketches(sort, keys, a, b) == std::strong_ordering::less;
  });
  // Reversing the finished list also flips the ties by id, so the descending list is the exact
  // mirror of the ascending one.
  if (descending) std::reverse(out.begin(), out.end());
  return out;
}

// An unknown or deleted id is a success holding an empty optional; errors come only from the
// reads. Going through list_sketches keeps the update time and the task count the same as in the
// listing.
Result<std::optional<Sketch>> find_sketch(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto all, list_sketches(locked.conn()));
  for (auto& s : all) {
    if (s.id == id) return std::optional<Sketch>(std::move(s));
  }
  return std::optional<Sketch>();
}

// No name at all means the default name, whereas a name that is given but blank is refused.
Result<Sketch> create_sketch(db::Core& core, const std::optional<std::string>& name) {
  std::string clean(kDefaultName);
  if (name) {
    // Checked before write_step opens, so a bad name never starts an undo step.
    VC_TRY_ASSIGN(clean, check_sketch_name(*name));
  }
  VC_TRY_ASSIGN(auto scene, deflate_scene(EMPTY_SCENE));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Sketch> {
    Sketch s{db::new_id(), clean, std::nullopt, 0, db::now_ms(), 0};
    // Both times come from one clock reading, matching the INSERT, which binds ?4 to both columns.
    // The returned sketch thus equals what a later read gives.
    s.updated_at = s.created_at;
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, std::nullopt));
    // A new sketch goes on top of the manual order, ahead of all live siblings.
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, sort_key::Position::first()));
    // Both rows in one step: undoing the creation removes the scene with the sketch.
    VC_TRY(recorder.touch(kSketches, s.id));
    VC_TRY(recorder.touch(kScenes, s.id));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO sketches (id, name, sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?4)"));
    VC_TRY(insert.bind_all(s.id, s.name, key, s.created_at));
    VC_TRY(insert.run());
    VC_TRY_ASSIGN(auto insert_scene, conn.cached("INSERT INTO sketch_scenes (id, scene, created_at, updated_at) "
                                                 "VALUES (?1, ?2, ?3, ?3)"));
    VC_TRY(insert_scene.bind_all(s.id, sql::Value(sql::Blob{scene}), s.created_at));
    VC_TRY(insert_scene.run());
    recorder.set_label("Новый эскиз");
    return s;
  });
}

// Sets updated_at, so a renamed sketch counts as just changed in the "updated" order. The new name
// is not compared with the old one: an equal name still makes an undo step.
Status rename_sketch(db::Core& core, std::string_view id, std::string_view name) {
  VC_TRY_ASSIGN(std::string clean, check_sketch_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(sketch_name(conn, id));
    VC_TRY(recorder.touch(kSketches, id));
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE sketches SET name = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(id, clean, db::now_ms()));
    VC_TRY(update.run());
    recorder.set_label("Переименование эскиза");
    return {};
  });
}

Status move_sketch(db::Core& core, std::string_view id, const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(sketch_name(conn, id));
    // The sketch itself is left out of its siblings, so a position that names it as its own
    // neighbour is refused by key_for_position.
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    VC_TRY(recorder.touch(kSketches, id));
    // updated_at stays: a move is no change of the sketch in the "updated" order.
    VC_TRY_ASSIGN(auto update, conn.cached("UPDATE sketches SET sort_key = ?2, dirty = 1 WHERE id = ?1"));
    VC_TRY(update.bind_all(id, key));
    VC_TRY(update.run());
    recorder.set_label("Перенос эскиза");
    return {};
  });
}

// Copies the scene, the thumbnail and the live file rows, but not the attachments; that is why the
// copy is returned with a task count of 0.
Result<Sketch> duplicate_sketch(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Sketch> {
    VC_TRY_ASSIGN(std::string source_name, sketch_name(conn, id));
    std::vector<std::uint8_t> scene;
    std::optional<std::string> thumbnail;
    {
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT scene, thumbnail FROM sketch_scenes WHERE id = ?1"));
      VC_TRY(stmt.bind(1, id));
      VC_TRY_ASSIGN(bool found, stmt.step());
      if (found) {
        // Copied as stored, never decompressed.
        sql::Value v = stmt.column_value(0);
        auto* blob = std::get_if<sql::Blob>(&v);
        // Any other storage type in the column ends the step with an error before a row of the
        // copy is written.
        if (!blob) return fail(CoreError::db(20, "column scene is not a BLOB"));
        scene = std::move(blob->bytes);
        VC_TRY_ASSIGN(thumbnail, stmt.column_opt_text(1));
      } else {
        // A source without a scene row still yields a complete pair of rows, with the same empty
        // scene that create_sketch stores.
        VC_TRY_ASSIGN(scene, deflate_scene(EMPTY_SCENE));
      }
    }
    Sketch copy{db::new_id(), copy_name(source_name), thumbnail, 0, db::now_ms(), 0};
    copy.updated_at = copy.created_at;
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, std::nullopt));
    // The key falls between the source and its next sibling: Б, А becomes Б, Б (копия), А. For the
    // last sketch the copy becomes the last.
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, sort_key::Position::after(std::string(id))));
    VC_TRY_ASSIGN(auto files, collect_sketch_rows(conn, id));
    std::vector<std::string> file_ids;
    // The ids are drawn up front because the recorder must know them before the inserts run;
    // file_ids[i] belongs to files[i].
    for (std::size_t i = 0; i < files.size(); ++i) file_ids.push_back(db::new_id());

    VC_TRY(recorder.touch(kSketches, copy.id));
    VC_TRY(recorder.touch(kScenes, copy.id));
    VC_TRY(recorder.touch_all(kFiles, file_ids));
    VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO sketches (id, name, sort_key, created_at, updated_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?4)"));
    VC_TRY(insert.bind_all(copy.id, copy.name, key, copy.created_at));
    VC_TRY(insert.run());
    VC_TRY_ASSIGN(auto insert_scene,
                  conn.cached("INSERT INTO sketch_scenes (id, scene, thumbnail, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?4)"));
    VC_TRY(insert_scene.bind_all(copy.id, sql::Value(sql::Blob{std::move(scene)}), copy.thumbnail, copy.created_at));
    VC_TRY(insert_scene.run());
    VC_TRY_ASSIGN(auto insert_file,
                  conn.cached("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, "
                              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& [file_id, hash, path, mime] = files[i];
      // Only the row id and the owning sketch are new. file_id, hash and path are taken over, so
      // both sketches point at the same stored file.
      VC_TRY(insert_file.bind_all(file_ids[i], copy.id, file_id, hash, path, mime, copy.created_at));
      VC_TRY(insert_file.run());
      // The one statement serves every pass, so it is reset before the next values are bound.
      insert_file.reset();
    }
    recorder.set_label("Копия эскиза");
    return copy;
  });
}

// A soft delete: rows get deleted_at and stay in their tables. An empty list succeeds without
// making a step.
Status delete_sketches(db::Core& core, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // Every id is checked and every row snapshotted before the first write, so one
    // unknown id leaves all of them as they were.
    for (const auto& id : ids) {
      VC_TRY(sketch_name(conn, id));
      VC_TRY(recorder.touch(kSketches, id));
      VC_TRY(recorder.touch(kScenes, id));
      // The same conditions as in the UPDATE below, so the rows recorded for undo are the rows
      // about to change. Files and attachments deleted earlier are left alone and keep their old
      // deletion time.
      VC_TRY_ASSIGN(auto files, ids_of(conn, "SELECT id FROM sketch_files WHERE sketch_id = ?1 AND deleted_at IS NULL",
                                       id));
      VC_TRY(recorder.touch_all(kFiles, files));
      VC_TRY_ASSIGN(auto attachments,
                    ids_of(conn, "SELECT id FROM attachments WHERE target_type = 'sketch' AND target_id = ?1 "
                                 "AND deleted_at IS NULL",
                           id));
      VC_TRY(recorder.touch_all(kAttachments, attachments));
    }
    // One time for the whole step, so all rows deleted together carry the same deleted_at.
    const std::int64_t now = db::now_ms();
    // Each text takes the sketch id as ?1 and the time as ?2, which lets one loop bind them all.
    constexpr std::string_view kUpdates[] = {
        "UPDATE attachments SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
        "WHERE target_type = 'sketch' AND target_id = ?1 AND deleted_at IS NULL",
        "UPDATE sketch_files SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE sketch_id = ?1 AND deleted_at IS NULL",
        "UPDATE sketch_scenes SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE id = ?1",
        "UPDATE sketches SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE id = ?1",
    };
    // A repeated id passes, because the existence checks all ran before the first write; its
    // second round only writes the same time again.
    for (const auto& id : ids) {
      for (std::string_view query : kUpdates) {
        VC_TRY_ASSIGN(auto update, conn.cached(std::string(query)));
        VC_TRY(update.bind_all(id, now));
        VC_TRY(update.run());
      }
    }
    // Counts the entries of the list, so the same id given twice gets the plural label.
    recorder.set_label(ids.size() == 1 ? "Удаление эскиза" : "Удаление эскизов");
    return {};
  });
}

}  // namespace vindrel_core::sketches
