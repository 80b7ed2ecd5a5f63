#include "tasks/folders.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "tasks/tasks.hpp"
#include "text/text.hpp"

namespace vindrel_core::folders {
namespace {

constexpr std::string_view kTable = "folders";
constexpr std::string_view kOneLevel = "вложить можно только на один уровень: в подпапку папку не положить";
constexpr std::string_view kIntoItself = "папку нельзя вложить в саму себя";
constexpr std::size_t kMaxParentLinks = 1000;

// Refuses moving `id` under `parent` when `id` lies on the parent links above it.
Status check_not_below_itself(sql::Connection& conn, std::string_view id, std::string_view parent) {
  std::optional<std::string> current{std::string(parent)};
  std::size_t links = 0;
  while (true) {
    VC_TRY_ASSIGN(auto above, parent_of(conn, *current));
    if (!above) return {};
    if (*above == id) return fail_invalid(std::string(kIntoItself));
    if (++links > kMaxParentLinks) return fail_invalid("дерево папок слишком глубокое");
    current = std::move(above);
  }
}

}  // namespace

Result<std::string> check_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail_invalid("у папки должно быть название");
  if (text::char_count(trimmed) > kMaxNameChars) {
    return fail_invalid(fmt::format("название папки длиннее {} символов", kMaxNameChars));
  }
  return std::string(trimmed);
}

Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& parent_id,
                                           const std::optional<std::string>& exclude) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM folders WHERE deleted_at IS NULL "
                                       "AND ((?1 IS NULL AND parent_id IS NULL) OR parent_id = ?1) "
                                       "AND (?2 IS NULL OR id <> ?2) ORDER BY sort_key, id"));
  VC_TRY(stmt.bind_all(parent_id, exclude));
  return db::read_id_sort_keys(stmt);
}

Result<std::optional<std::string>> parent_of(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT parent_id FROM folders WHERE id = ?1"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::optional<std::string>();
  return stmt.column_opt_text(0);
}

Result<bool> has_children(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT 1 FROM folders WHERE parent_id = ?1 AND deleted_at IS NULL LIMIT 1"));
  VC_TRY(stmt.bind(1, id));
  return stmt.step();
}

Result<std::vector<Folder>> list_folders(db::Core& core) {
  std::vector<Folder> all;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT id, name, parent_id, sort_key FROM folders "
                                            "WHERE deleted_at IS NULL ORDER BY sort_key, id"));
    while (true) {
      VC_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) break;
      Folder folder;
      VC_TRY_ASSIGN(folder.id, stmt.column_text(0));
      VC_TRY_ASSIGN(folder.name, stmt.column_text(1));
      VC_TRY_ASSIGN(folder.parent_id, stmt.column_opt_text(2));
      VC_TRY_ASSIGN(folder.sort_key, stmt.column_text(3));
      all.push_back(std::move(folder));
    }
  }

  // A merge of two devices' moves can leave what one device never stores: a parent that
  // is gone, a cycle, a subfolder of a subfolder. Roots are the folders without a live
  // parent; a folder is shown as a subfolder only under a root, and at the top level
  // otherwise, so no walk over parent links is needed and none can loop.
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t i = 0; i < all.size(); ++i) index_of.emplace(all[i].id, i);
  auto live_parent = [&](const Folder& folder) -> std::optional<std::size_t> {
    if (!folder.parent_id) return std::nullopt;
    auto found = index_of.find(*folder.parent_id);
    if (found == index_of.end()) return std::nullopt;
    return found->second;
  };
  std::vector<bool> root(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) root[i] = !live_parent(all[i]);
  std::unordered_map<std::size_t, std::vector<std::size_t>> children;
  std::vector<std::size_t> tops, strays;
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto parent = live_parent(all[i]);
    if (parent && root[*parent]) {
      children[*parent].push_back(i);
    } else if (!all[i].parent_id) {
      tops.push_back(i);
    } else {
      strays.push_back(i);
    }
  }
  // Top-level folders in key order with their subfolders, then the ones shown at the
  // top level although they have a parent, in key order, without that parent.
  std::vector<Folder> out;
  out.reserve(all.size());
  for (const auto* group : {&tops, &strays}) {
    for (std::size_t i : *group) {
      out.push_back(all[i]);
      out.back().parent_id.reset();
      auto found = children.find(i);
      if (found == children.end()) continue;
      for (std::size_t child : found->second) out.push_back(all[child]);
    }
  }
  return out;
}

Result<Folder> create_folder(db::Core& core, std::string_view name, const std::optional<std::string>& parent_id,
                             const sort_key::Position& position) {
  VC_TRY_ASSIGN(std::string trimmed, check_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Folder> {
    if (parent_id) {
      VC_TRY(tasks::folder_exists(conn, *parent_id));
      VC_TRY_ASSIGN(auto grandparent, parent_of(conn, *parent_id));
      if (grandparent) return fail_invalid(std::string(kOneLevel));
    }
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, parent_id, std::nullopt));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));
    std::int64_t now = db::now_ms();
    Folder folder{db::new_id(), std::move(trimmed), parent_id, std::move(key)};

    VC_TRY(recorder.touch(kTable, folder.id));
    VC_TRY_ASSIGN(auto stmt, conn.cached("INSERT INTO folders (id, name, parent_id, sort_key, created_at, updated_at) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
    VC_TRY(stmt.bind_all(std::string_view(folder.id), std::string_view(folder.name), folder.parent_id,
                         std::string_view(folder.sort_key), now));
    VC_TRY(stmt.run());
    recorder.set_label("Новая папка");
    return folder;
  });
}

Status rename_folder(db::Core& core, std::string_view id, std::string_view name) {
  VC_TRY_ASSIGN(std::string trimmed, check_name(name));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(tasks::folder_exists(conn, id));
    VC_TRY(recorder.touch(kTable, id));
    VC_TRY_ASSIGN(auto stmt, conn.cached("UPDATE folders SET name = ?2, updated_at = ?3, dirty = 1 WHERE id = ?1"));
    VC_TRY(stmt.bind_all(id, std::string_view(trimmed), db::now_ms()));
    VC_TRY(stmt.run());
    recorder.set_label("Переименование папки");
    return {};
  });
}

Status move_folder(db::Core& core, std::string_view id, const std::optional<std::string>& parent_id,
                   const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(tasks::folder_exists(conn, id));
    if (parent_id) {
      VC_TRY(tasks::folder_exists(conn, *parent_id));
      if (*parent_id == id) return fail_invalid(std::string(kIntoItself));
      VC_TRY(check_not_below_itself(conn, id, *parent_id));
      VC_TRY_ASSIGN(auto grandparent, parent_of(conn, *parent_id));
      if (grandparent) return fail_invalid(std::string(kOneLevel));
      VC_TRY_ASSIGN(bool nested, has_children(conn, id));
      if (nested) return fail_invalid(std::string(kOneLevel));
    }
    VC_TRY_ASSIGN(auto siblings, sibling_keys(conn, parent_id, std::string(id)));
    VC_TRY_ASSIGN(std::string key, sort_key::key_for_position(siblings, position));

    VC_TRY(recorder.touch(kTable, id));
    VC_TRY_ASSIGN(auto stmt, conn.cached("UPDATE folders SET parent_id = ?2, sort_key = ?3, updated_at = ?4, "
                                         "dirty = 1 WHERE id = ?1"));
    VC_TRY(stmt.bind_all(id, parent_id, std::string_view(key), db::now_ms()));
    VC_TRY(stmt.run());
    recorder.set_label("Перенос папки");
    return {};
  });
}

Status delete_folder(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY(tasks::folder_exists(conn, id));

    // The folder and every live folder below it, breadth first, in one statement; UNION
    // adds a folder once only, so even a cycle of parent links ends.
    std::vector<std::string> doomed;
    {
      VC_TRY_ASSIGN(auto stmt, conn.cached("WITH RECURSIVE tree(id) AS (SELECT ?1 UNION "
                                           "SELECT f.id FROM tree CROSS JOIN folders AS f ON f.parent_id = tree.id "
                                           "WHERE f.deleted_at IS NULL) SELECT id FROM tree"));
      VC_TRY(stmt.bind(1, id));
      VC_TRY_ASSIGN(doomed, db::read_ids(stmt));
    }
    // The whole tree in one statement per table, each binding its folders as one JSON
    // array, rather than two statements per folder.
    const std::string tree = db::json_text_array(doomed);
    // With each task's rowid, so that its snapshot is read without a lookup of its id.
    std::vector<std::string> moved_tasks;
    std::vector<std::int64_t> moved_rowids;
    {
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT t.id, t.rowid FROM json_each(?1) AS f JOIN tasks AS t "
                                           "ON t.folder_id = f.value WHERE t.deleted_at IS NULL ORDER BY f.key, t.id"));
      VC_TRY(stmt.bind(1, std::string_view(tree)));
      while (true) {
        VC_TRY_ASSIGN(bool row, stmt.step());
        if (!row) break;
        VC_TRY_ASSIGN(std::string task, stmt.column_text(0));
        moved_tasks.push_back(std::move(task));
        moved_rowids.push_back(stmt.column_int64(1));
      }
    }
    VC_TRY(recorder.touch_all(kTable, doomed));
    VC_TRY(recorder.touch_all("tasks", moved_tasks, moved_rowids));

    // Both UPDATEs stamp their rows' field clocks themselves, with the capture's trigger
    // muted, rather than have the trigger write every row a second time.
    std::int64_t now = db::now_ms();
    {
      constexpr change_capture::Assignment kMovedOut[] = {{"folder_id", "NULL"}, {"updated_at", "?2"}};
      VC_TRY_ASSIGN(auto stamp, change_capture::own_stamp(core, conn, "tasks", kMovedOut));
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format(
                                   "UPDATE tasks SET folder_id = NULL, updated_at = ?2, dirty = 1{} "
                                   "WHERE folder_id IN (SELECT value FROM json_each(?1)) AND deleted_at IS NULL",
                                   stamp.value_or(""))));
      VC_TRY(stmt.bind_all(std::string_view(tree), now));
      VC_TRY(change_capture::run_stamped(core, stmt, stamp));
    }
    constexpr change_capture::Assignment kDeleted[] = {{"deleted_at", "?2"}, {"updated_at", "?2"}};
    VC_TRY_ASSIGN(auto stamp, change_capture::own_stamp(core, conn, kTable, kDeleted));
    VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("UPDATE folders SET deleted_at = ?2, updated_at = ?2, dirty = 1{} "
                                                     "WHERE id IN (SELECT value FROM json_each(?1))",
                                                     stamp.value_or(""))));
    VC_TRY(stmt.bind_all(std::string_view(tree), now));
    VC_TRY(change_capture::run_stamped(core, stmt, stamp));
    recorder.set_label("Удаление папки");
    return {};
  });
}

Result<std::uint64_t> open_task_count(db::Core& core, const std::optional<std::string>& folder_id) {
  auto locked = core.lock();
  // The unary + keeps the planner on the folder index: by the status or parent index it
  // would walk every open or every top-level task, once per folder of the panel.
  std::string query = fmt::format("SELECT count(*) FROM tasks WHERE {} AND +status = 'open' "
                                  "AND deleted_at IS NULL AND show_in_tasks = 1 "
                                  "AND (+parent_id IS NULL OR NOT {})",
                                  folder_id ? std::string_view("folder_id = ?1") : tasks::kInInbox,
                                  tasks::kShownAsSubtask);
  VC_TRY_ASSIGN(auto stmt, locked->cached(query));
  if (folder_id) VC_TRY(stmt.bind(1, std::string_view(*folder_id)));
  VC_TRY(stmt.step());
  return static_cast<std::uint64_t>(stmt.column_int64(0));
}

}  // namespace vindrel_core::folders
