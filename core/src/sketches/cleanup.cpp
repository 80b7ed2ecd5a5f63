// The start-up pass over sketch pictures: rows that no saved scene names any more are
// retired, then stored pictures that no kept row names, and leftover ".part" files, are
// removed. Anything younger than the grace period is spared, so a picture the editor put
// a moment ago, before its scene was saved, survives.
#include "sketches/sketches.hpp"
#include "sketches/internal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "storage/db.hpp"

namespace vindrel_core::sketches {

namespace {

namespace fs = std::filesystem;

// The file ids a scene names; none when the scene cannot be read or understood, and
// then its rows all stay.
std::optional<std::unordered_set<std::string>> scene_file_ids(const sql::Value& scene) {
  const auto* blob = std::get_if<sql::Blob>(&scene);
  if (!blob) return std::nullopt;
  auto text = inflate_scene(blob->bytes);
  if (!text) return std::nullopt;
  const auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto elements = parsed.find("elements");
  if (elements == parsed.end() || !elements->is_array()) return std::nullopt;
  std::unordered_set<std::string> ids;
  for (const auto& element : *elements) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string() || *type != "image") continue;
    const auto deleted = element.find("isDeleted");
    if (deleted != element.end() && deleted->is_boolean() && deleted->get<bool>()) continue;
    const auto file_id = element.find("fileId");
    if (file_id != element.end() && file_id->is_string()) ids.insert(file_id->get<std::string>());
  }
  return ids;
}

// The database pass; the store names of the rows kept, or the error that retired nothing.
Result<std::unordered_set<std::string>> retire_rows(db::Core& core) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
  std::unordered_map<std::string, std::optional<std::unordered_set<std::string>>> references;
  {
    VC_TRY_ASSIGN(auto stmt, locked->prepare("SELECT s.id, sc.scene FROM sketches AS s "
                                             "LEFT JOIN sketch_scenes AS sc ON sc.id = s.id AND sc.deleted_at IS NULL "
                                             "WHERE s.deleted_at IS NULL"));
    while (true) {
      VC_TRY_ASSIGN(bool more, stmt.step());
      if (!more) break;
      VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
      sql::Value scene = stmt.column_value(1);
      if (!std::holds_alternative<sql::Null>(scene) && !std::holds_alternative<sql::Blob>(scene)) {
        return fail(CoreError::db(20, "column scene is not a BLOB"));
      }
      // One scene decompressed at a time; only its set of ids is kept.
      references.emplace(std::move(id), scene_file_ids(scene));
    }
  }
  const std::int64_t now = db::now_ms();
  const std::int64_t threshold = now - kCleanupGraceMs;
  VC_TRY_ASSIGN(auto rows_stmt, locked->prepare("SELECT f.id, f.sketch_id, f.file_id, f.path, f.updated_at "
                                                "FROM sketch_files AS f JOIN sketches AS s ON s.id = f.sketch_id "
                                                "AND s.deleted_at IS NULL WHERE f.deleted_at IS NULL"));
  VC_TRY_ASSIGN(auto rows, collect_file_rows(rows_stmt));
  VC_TRY_ASSIGN(auto retire,
                locked->prepare("UPDATE sketch_files SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE id = ?1"));
  std::unordered_set<std::string> kept;
  for (const auto& [id, sketch_id, file_id, path, updated_at] : rows) {
    const auto ref = references.find(sketch_id);
    const bool decided = ref != references.end() && ref->second.has_value();
    if (updated_at < threshold && decided && !ref->second->contains(file_id)) {
      VC_TRY(retire.bind_all(id, now));
      VC_TRY(retire.run());
      retire.reset();
      continue;
    }
    if (path.starts_with(kPathPrefix)) kept.insert(path.substr(kPathPrefix.size()));
  }
  VC_TRY(tx.commit());
  return kept;
}

void remove_unnamed_files(const fs::path& folder, const std::unordered_set<std::string>& kept) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::time_t threshold = std::time(nullptr) - kCleanupGraceMs / 1000;
  if (threshold < 0) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    // Judged without following links: a link is aged, and removed, as itself.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (st.st_mtim.tv_sec > threshold) continue;
    const std::string name = path.filename().string();
    const bool leftover = name.size() >= 5 && name.ends_with(".part");
    const bool stored = valid_file_name(name);
    if ((stored && !kept.contains(name)) || (!stored && leftover)) ::unlink(path.c_str());
  }
}

}  // namespace

Result<std::vector<FileRow>> collect_file_rows(sql::Statement& stmt) {
  std::vector<FileRow> out;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    VC_TRY_ASSIGN(FileRow row, map_file_row(stmt));
    out.push_back(std::move(row));
  }
  return out;
}

void collect_files(db::Core& core) {
  const fs::path folder = core.sketch_files_dir();
  if (folder.empty()) return;
  auto kept = retire_rows(core);
  // A failed database pass says nothing about which pictures are named.
  if (!kept) return;
  remove_unnamed_files(folder, *kept);
}

std::expected<void, std::string> start_collect_files(db::Core& core) {
  try {
    std::thread([&core] { collect_files(core); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace vindrel_core::sketches
