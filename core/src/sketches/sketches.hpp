// Sketches: Excalidraw drawings kept beside tasks. A sketch is a catalogue row
// (`sketches`: name and manual order), a scene row under the same id (`sketch_scenes`:
// the compressed scene JSON and the catalogue thumbnail) and picture rows
// (`sketch_files`) that name files in the Core's sketch-files folder, one file per
// content, named by its SHA-256.
//
// Name and scene live in two rows because undo stores whole rows: undoing a rename must
// not roll back the drawing. Catalogue writes are undo steps (kinds `sketches`,
// `sketchScenes`, `attachments` by the tables touched); saving a scene and putting a
// picture are not (they announce `sketchScenes` after the lock is released).
//
// Row-level functions take the open connection of a Core whose lock the caller holds
// (and, for writes, its transaction). Functions taking a Core lock it themselves. The
// codec, the data: URL parsers and the file-name rules keep no state and may run on any
// thread. Picture files are written and read without any Core lock.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/error.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::sketches {

inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::string_view kDefaultName = "Без названия";
inline constexpr std::string_view kCopySuffix = " (копия)";

// The scene of a sketch without drawing.
inline constexpr std::string_view EMPTY_SCENE = R"({"type":"excalidraw","version":2,"elements":[],"appState":{}})";
// The largest scene text in UTF-8 bytes; the decoder never yields more.
inline constexpr std::size_t SCENE_LIMIT = 33'554'432;
// The largest thumbnail text in bytes.
inline constexpr std::size_t THUMBNAIL_LIMIT = 1'048'576;

// A stored picture: at most 20 MiB decoded; its base64 text at most ⌈20 MiB / 3⌉ × 4.
inline constexpr std::size_t kMaxPictureBytes = 20'971'520;
inline constexpr std::size_t kMaxPictureBase64 = 27'962'028;
// An exported picture: its base64 text at most ⌈64 MiB / 3⌉ × 4 (the only size test).
inline constexpr std::size_t kMaxExportBase64 = 89'478'488;
inline constexpr std::size_t kMaxFileIdBytes = 128;
inline constexpr std::size_t kMaxExportNameChars = 120;

// Rows and files younger than this survive the start-up cleanup: a picture just put by
// the editor is named by no saved scene yet.
inline constexpr std::int64_t kCleanupGraceMs = 600'000;

// One catalogue entry, fields in JSON order.
struct Sketch {
  std::string id;
  std::string name;
  std::optional<std::string> thumbnail;  // a data: URL; none until the first save with one
  std::uint32_t tasks = 0;               // live tasks the sketch is attached to
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;  // the later of the name's and the scene's last change
  bool operator==(const Sketch&) const = default;
};

enum class SketchSort { Updated, Created, Name, Manual };

// One picture of a scene in the form the editor takes.
struct SketchFile {
  std::string file_id;
  std::string mime;
  std::string data_url;
  std::int64_t created_at = 0;
  bool operator==(const SketchFile&) const = default;
};

struct DecodedImage {
  std::string mime;  // lower-cased
  std::vector<std::uint8_t> bytes;
};

struct ExportPicture {
  std::string_view extension;  // "png" or "svg"
  std::vector<std::uint8_t> bytes;
};

// (file_id, hash, path, mime) of one live picture row.
using SketchFileRow = std::tuple<std::string, std::string, std::string, std::string>;
// Four texts and a time from result columns 0 to 4.
using FileRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;

// ---- Scene codec (codec.cpp).

// One zlib stream at the default level; "сцена не сжалась: {}".
Result<std::vector<std::uint8_t>> deflate_scene(std::string_view scene);
// "сцена не читается: {}" (a damaged or cut stream, text that is not UTF-8), "сцена
// слишком большая" (more than SCENE_LIMIT bytes; never cut short).
Result<std::string> inflate_scene(std::span<const std::uint8_t> stored);

// ---- Catalogue (catalogue.cpp).

// "пустое название", "название длиннее 200 символов"; the trimmed name otherwise.
Result<std::string> check_sketch_name(std::string_view name);
// The name of the live sketch; "эскиза {} нет". The existence test of every command.
Result<std::string> sketch_name(sql::Connection& conn, std::string_view id);
// (id, sort_key) of the live sketches but `except`, by key then id.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& except);
// Every live catalogue entry, in the order the database gives.
Result<std::vector<Sketch>> list_sketches(sql::Connection& conn);
std::strong_ordering compare_sketches(SketchSort sort, const std::unordered_map<std::string, std::string>& keys,
                                      const Sketch& a, const Sketch& b);
Result<std::vector<SketchFileRow>> collect_sketch_rows(sql::Connection& conn, std::string_view sketch_id);

// "sketches": filtered by the lower-cased, trimmed query (an empty one keeps all),
// ordered by `sort`, the whole list reversed when descending.
Result<std::vector<Sketch>> find_sketches(db::Core& core, const std::optional<std::string>& query, SketchSort sort,
                                          bool descending);
// "sketch": the live entry, or none.
Result<std::optional<Sketch>> find_sketch(db::Core& core, std::string_view id);
// Absent name: "Без названия" untested. Placed first in the manual order. "Новый эскиз".
Result<Sketch> create_sketch(db::Core& core, const std::optional<std::string>& name);
Status rename_sketch(db::Core& core, std::string_view id, std::string_view name);
// Keeps updated_at, so the "updated" order does not change.
Status move_sketch(db::Core& core, std::string_view id, const sort_key::Position& position);
// "{name} (копия)" within 200 characters, right after the source, its scene bytes,
// thumbnail and picture rows copied. "Копия эскиза".
Result<Sketch> duplicate_sketch(db::Core& core, std::string_view id);
// Soft-deletes each sketch with its scene, picture rows and attachments in one step;
// one unknown id fails them all. An empty list does nothing.
Status delete_sketches(db::Core& core, const std::vector<std::string>& ids);

// ---- Scenes (scenes.cpp).

// EMPTY_SCENE for a live sketch without scene row.
Result<std::string> read_scene(db::Core& core, std::string_view id);
// Every test runs before the lock; stores the scene and thumbnail texts as received.
Status save_scene(db::Core& core, std::string_view id, std::string_view scene,
                  const std::optional<std::string>& thumbnail);

// ---- Picture files (files.cpp).

// "png" … "ico" for the accepted types; "такие картинки не принимаем: {}".
Result<std::string_view> image_extension(std::string_view mime);
Result<DecodedImage> decode_image_url(std::string_view url);
Result<FileRow> map_file_row(const sql::Statement& row);
// 64 lower-case hex digits, a dot and one of the image extensions; nothing else (no
// folder part, no second dot) names a stored picture.
bool valid_file_name(std::string_view name);
// Writes `bytes` as folder/name unless that exists: through "{name}.{uuid}.part" and one
// rename, so the name never shows a half-written file. A failed write removes its part.
Status write_stored_file(const std::filesystem::path& folder, std::string_view name,
                         std::span<const std::uint8_t> bytes);
// "sketch_file_put": the file outside any lock, then the row (revived when deleted).
Status put_file(db::Core& core, std::string_view sketch_id, std::string_view file_id, std::string_view data_url);
// "sketch_files": rows whose type, hash, path or file is not right are left out.
Result<std::vector<SketchFile>> list_files(db::Core& core, std::string_view sketch_id);

// ---- Export (export.cpp). The write errors are the page's texts as they stand.

Result<ExportPicture> decode_export_url(std::string_view url);
// Windows-forbidden characters to "-", controls to " ", trimmed of white space and of
// dots at both ends, at most 120 characters; "Без названия" when nothing is left.
std::string safe_file_name(std::string_view name);
// part_file::replace_through_part for a chosen export file (the dialog asked to replace):
// "файл не открылся на запись: {}" for the Open step, "файл не записался: {}" for the others.
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes);
// Writes a new file "{stem}.{ext}", else "{stem} ({n}).{ext}" from n = 2, in `folder`:
// the name is claimed by a rename that never replaces, so a name taken meanwhile (a file,
// a folder or a link) moves on to the next number. The folder is flushed after the
// rename (part_file::flush_folder_of). The path written, or "файл не записался: {}",
// also when the folder's flush failed (the file then stands under its new name).
std::expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                                 std::string_view stem, std::string_view extension,
                                                                 std::span<const std::uint8_t> bytes);

// ---- Start-up cleanup (cleanup.cpp).

// Steps a bound statement of (id, sketch id, file id, path, updated_at) rows.
Result<std::vector<FileRow>> collect_file_rows(sql::Statement& stmt);
// One pass: retires rows no saved scene names (older than the grace), then removes the
// stored pictures no kept row names and leftover ".part" files (older than the grace).
// Nothing is reported; a database failure retires nothing and removes nothing.
void collect_files(db::Core& core);
// Starts collect_files on a detached thread; the Core must outlive it. The system's
// text when the thread cannot start.
std::expected<void, std::string> start_collect_files(db::Core& core);

}  // namespace vindrel_core::sketches
