/*
 * Reads a milestone patch from JSON and describes its type for the schema. Both work through
 * MilestonePatchFields; reading then goes over the raw value again, because a null colour and one
 * left out must be told apart.
 */
#include "roadmaps/records.hpp"

namespace quembly_lib::json {

namespace {

using vindrel_core::roadmaps::MilestonePatch;

// The place of "color" in Record<MilestonePatchFields>.
constexpr std::size_t kColorField = 1;

}  // namespace

Read<MilestonePatch> Record<MilestonePatch>::read(const Value& v) {
  auto fields = read_value<MilestonePatchFields>(v);
  if (!fields) return std::unexpected(std::move(fields).error());
  MilestonePatch patch = std::move(*fields);
  // Given as null, the colour is erased; left out, it stays.
  if (v.kind() == Value::Kind::Object) {
    const auto& keys = detail::keys<MilestonePatchFields>();
    for (const auto& [key, item] : v.as_object()) {
      // emplace() without arguments makes the outer optional present and the inner one empty,
      // which is the mark for erasing.
      if (item.is_null() && key == keys[kColorField]) patch.color.emplace();
    }
  } else if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    // Fields go by position here: `[null, null]` erases the colour, while an array of one item
    // does not reach it.
    if (kColorField < items.size() && items[kColorField].is_null()) patch.color.emplace();
  }
  return patch;
}

schema::TypeExpr Record<MilestonePatch>::define(schema::TypeRegistry& registry) {
  auto t = schema::TypeExpr::object(describe_fields<MilestonePatchFields>(registry));
  add_container_attributes<MilestonePatchFields>(t.attributes);
  return t;
}

}  // namespace quembly_lib::json
