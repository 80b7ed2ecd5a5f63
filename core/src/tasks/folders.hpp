// Folders: hand-ordered groups of tasks, nested one level deep (a subfolder holds no
// folders). Writing operations lock the Core, run one transaction and record one undo
// step (change kind `folders`, plus `tasks` when a delete moves tasks out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::folders {

inline constexpr std::size_t kMaxNameChars = 200;

struct Folder {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
  std::string sort_key;
  bool operator==(const Folder&) const = default;
};

// The trimmed name, or "у папки должно быть название" / "название папки длиннее {} символов".
Result<std::string> check_name(std::string_view name);

// "folders": live top-level folders in key order, each followed by its subfolders; then,
// read as top-level (no parent_id), those whose parent is gone or is itself a subfolder,
// and those caught in a cycle of parents.
Result<std::vector<Folder>> list_folders(db::Core& core);
// "folder_create": undo step "Новая папка".
Result<Folder> create_folder(db::Core& core, std::string_view name, const std::optional<std::string>& parent_id,
                             const sort_key::Position& position);
// "folder_rename": undo step "Переименование папки".
Status rename_folder(db::Core& core, std::string_view id, std::string_view name);
// "folder_move": undo step "Перенос папки".
Status move_folder(db::Core& core, std::string_view id, const std::optional<std::string>& parent_id,
                   const sort_key::Position& position);
// "folder_delete": the folder and its subfolders; their tasks move to no folder.
// Undo step "Удаление папки".
Status delete_folder(db::Core& core, std::string_view id);
// "folder_open_task_count": open live tasks shown at the top level of the folder (none:
// the inbox) in the Tasks section.
Result<std::uint64_t> open_task_count(db::Core& core, const std::optional<std::string>& folder_id);

// Row level, on a connection the caller holds.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& parent_id,
                                           const std::optional<std::string>& exclude);
// The folder's parent_id, deleted rows included; none without a parent or a row.
Result<std::optional<std::string>> parent_of(sql::Connection& conn, std::string_view id);
Result<bool> has_children(sql::Connection& conn, std::string_view id);

}  // namespace vindrel_core::folders
