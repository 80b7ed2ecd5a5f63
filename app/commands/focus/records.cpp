#include "focus/records.hpp"

#include <cstddef>
#include <string>

namespace quembly_lib::json {

namespace {

using vindrel_core::focus::Clearable;
using vindrel_core::focus::FocusPatch;

// The fields that a patch can clear, by their place in Record<FocusPatchFields>.
struct ClearableField {
  std::size_t index;
  Clearable<std::string> FocusPatch::*member;
};
constexpr ClearableField kClearable[] = {{2, &FocusPatch::task_id}, {3, &FocusPatch::note}};

}  // namespace

Read<FocusPatch> Record<FocusPatch>::read(const Value& v) {
  // The times are read as JSON integers: a fraction or a value past 64 bits is refused.
  auto fields = read_value<FocusPatchFields>(v);
  if (!fields) return std::unexpected(std::move(fields).error());
  FocusPatch patch = std::move(*fields);
  // Given as null, the task or the note is removed; left out, it stays.
  if (v.kind() == Value::Kind::Object) {
    const auto& keys = detail::keys<FocusPatchFields>();
    for (const auto& [key, item] : v.as_object()) {
      if (!item.is_null()) continue;
      for (const auto& field : kClearable) {
        if (key == keys[field.index]) (patch.*field.member).emplace();
      }
    }
  } else if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    for (const auto& field : kClearable) {
      if (field.index < items.size() && items[field.index].is_null()) (patch.*field.member).emplace();
    }
  }
  return patch;
}

schema::TypeExpr Record<FocusPatch>::define(schema::TypeRegistry& registry) {
  auto t = schema::TypeExpr::object(describe_fields<FocusPatchFields>(registry));
  add_container_attributes<FocusPatchFields>(t.attributes);
  return t;
}

}  // namespace quembly_lib::json
