#include "habits/records.hpp"

namespace quembly_lib::json {

namespace {

using vindrel_core::habits::HabitPatch;

// The fields that a patch can clear, by their place in the record and their key.
constexpr std::pair<std::size_t, std::string_view> kClearable[] = {
    {1, "description"}, {3, "target"}, {5, "unit"}, {6, "color"}};

void clear(HabitPatch& patch, std::size_t index) {
  switch (index) {
    case 1: patch.description.emplace(); break;
    case 3: patch.target.emplace(); break;
    case 5: patch.unit.emplace(); break;
    case 6: patch.color.emplace(); break;
    default: break;
  }
}

}  // namespace

Read<HabitPatch> Record<HabitPatch>::read(const Value& v) {
  auto fields = read_value<HabitPatchFields>(v);
  if (!fields) return std::unexpected(std::move(fields).error());
  HabitPatch patch = std::move(*fields);
  // Given as null, a clearable field is removed; left out, it stays.
  if (v.kind() == Value::Kind::Object) {
    for (const auto& [key, item] : v.as_object()) {
      if (!item.is_null()) continue;
      for (const auto& [index, name] : kClearable) {
        if (key == name) clear(patch, index);
      }
    }
  } else if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    for (const auto& [index, name] : kClearable) {
      if (index < items.size() && items[index].is_null()) clear(patch, index);
    }
  }
  return patch;
}

schema::TypeExpr Record<HabitPatch>::define(schema::TypeRegistry& registry) {
  auto t = schema::TypeExpr::object(describe_fields<HabitPatchFields>(registry));
  add_container_attributes<HabitPatchFields>(t.attributes);
  return t;
}

}  // namespace quembly_lib::json
