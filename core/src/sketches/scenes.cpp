// Scenes: the drawing of each sketch, stored compressed beside its catalogue row, and
// the thumbnail the catalogue shows. Saved without undo steps: the editor keeps its own.
#include "sketches/sketches.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "storage/db.hpp"
#include "storage/events.hpp"

namespace vindrel_core::sketches {

namespace {

// Watches the parse for the first value only: a scene is checked to be an object
// without building its tree, which may hold tens of megabytes.
struct TopLevelKind : nlohmann::json_sax<nlohmann::json> {
  // Turns true at the first value event and stays so, which keeps nested values from changing
  // `object`.
  bool seen = false;
  bool object = false;
  // Set only by parse_error; check_scene puts it into the refusal when sax_parse returns false.
  std::string error;

  // Returns true so that the parser reads on: the whole text is still checked for syntax after the
  // answer is known. For `[{"a":1}]` start_array leaves `object` false, and the later start_object
  // no longer counts.
  bool first(bool is_object) {
    if (!seen) {
      seen = true;
      object = is_object;
    }
    return true;
  }
  bool null() override { return first(false); }
  bool boolean(bool) override { return first(false); }
  bool number_integer(number_integer_t) override { return first(false); }
  bool number_unsigned(number_unsigned_t) override { return first(false); }
  bool number_float(number_float_t, const string_t&) override { return first(false); }
  bool string(string_t&) override { return first(false); }
  bool binary(binary_t&) override { return first(false); }
  bool start_object(std::size_t) override { return first(true); }
  // A key can only follow start_object, so the first value is already settled here.
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return first(false); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }
};

Status check_scene(std::string_view scene) {
  // Before any parsing: an oversized text is refused without work.
  if (scene.size() > SCENE_LIMIT) return fail_invalid("сцена слишком большая");
  TopLevelKind kind;
  if (!nlohmann::json::sax_parse(scene, &kind)) {
    return fail_invalid(fmt::format("сцена не разбирается: {}", kind.error));
  }
  // Valid JSON such as `[1]` or `3` parses without error and is refused only here.
  if (!kind.object) return fail_invalid("сцена должна быть объектом JSON");
  return {};
}

Status check_thumbnail(std::string_view thumbnail) {
  if (thumbnail.size() > THUMBNAIL_LIMIT) return fail_invalid("миниатюра слишком большая");
  VC_TRY_ASSIGN(DecodedImage image, decode_image_url(thumbnail));
  // The comparison is exact because decode_image_url yields the type lower-cased. The decoded
  // bytes are dropped: save_scene stores the text it was given.
  if (image.mime != "image/png" && image.mime != "image/webp") {
    return fail_invalid("миниатюра должна быть PNG или WebP");
  }
  return {};
}

}  // namespace

Result<std::string> read_scene(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  // Fails for an unknown sketch, so a missing scene row below can only mean a live sketch that has
  // no drawing yet.
  VC_TRY(sketch_name(locked.conn(), id));
  VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT scene FROM sketch_scenes WHERE id = ?1"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return std::string(EMPTY_SCENE);
  sql::Value v = stmt.column_value(0);
  // Null for any storage class but BLOB, so a TEXT or NULL scene becomes a database error and
  // never reaches the decoder.
  const auto* blob = std::get_if<sql::Blob>(&v);
  if (!blob) return fail(CoreError::db(20, "column scene is not a BLOB"));
  return inflate_scene(blob->bytes);
}

Status save_scene(db::Core& core, std::string_view id, std::string_view scene,
                  const std::optional<std::string>& thumbnail) {
  VC_TRY(check_scene(scene));
  if (thumbnail) VC_TRY(check_thumbnail(*thumbnail));
  // Compression may take long on a large scene, so it runs before the lock is taken.
  VC_TRY_ASSIGN(auto stored, deflate_scene(scene));
  {
    auto locked = core.lock();
    // Begun before the existence test, so the test and the write belong to one transaction.
    VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
    VC_TRY(sketch_name(locked.conn(), id));
    // On conflict created_at keeps its first value, a deleted row is revived, and an absent
    // thumbnail overwrites the stored one with NULL.
    VC_TRY_ASSIGN(auto upsert, locked->cached("INSERT INTO sketch_scenes (id, scene, thumbnail, created_at, updated_at) "
                                              "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT (id) DO UPDATE SET "
                                              "scene = excluded.scene, thumbnail = excluded.thumbnail, "
                                              "updated_at = excluded.updated_at, deleted_at = NULL, dirty = 1"));
    VC_TRY(upsert.bind_all(id, sql::Value(sql::Blob{std::move(stored)}), thumbnail, db::now_ms()));
    VC_TRY(upsert.run());
    VC_TRY(tx.commit());
  }
  // Reached only after a successful commit: each failure above returns first and announces
  // nothing.
  events::notify_changes(core, {events::ChangeKind::SketchScenes});
  return {};
}

}  // namespace vindrel_core::sketches
