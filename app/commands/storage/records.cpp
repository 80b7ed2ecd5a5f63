/*
 * Converts a list position from JSON and describes the same form for the generated client, then
 * supplies the entry of the "core-changed" event. Reading and describing are written separately
 * and have to agree on the keys `kind` and `id`, the four names, and which of them carry an id. A
 * change to one side needs the same change to the other.
 */
#include "storage/records.hpp"

namespace quembly_lib::json {

namespace {

using vindrel_core::sort_key::Position;

// The index of a name is the `kind` number that position_with_content switches on, so reordering
// this list would change what positions mean.
constexpr std::string_view kPositionNames[] = {"first", "last", "before", "after"};
constexpr std::string_view kPositionExpecting = "adjacently tagged enum Position";

// The content beside the tag: null (or nothing) for first and last, the sibling's id
// for before and after.
Read<Position> position_with_content(std::size_t kind, const Value* content) {
  switch (kind) {
    case 0:
    case 1:
      // {"kind":"first"} and {"kind":"first","id":null} both pass; {"kind":"first","id":"a"} is a
      // type error.
      if (content && !content->is_null()) {
        return invalid_type(*content, kind == 0 ? "unit variant Position::First" : "unit variant Position::Last");
      }
      return kind == 0 ? Position::first() : Position::last();
    default: {
      if (!content) return missing_field("id");
      auto id = read_string(*content);
      if (!id) return std::unexpected(std::move(id).error());
      return kind == 2 ? Position::before(std::move(*id)) : Position::after(std::move(*id));
    }
  }
}

}  // namespace

// Accepts two forms of the same value: {"kind":"before","id":"a"} and ["before","a"].
Read<Position> Record<Position>::read(const Value& v) {
  if (v.kind() == Value::Kind::Object) {
    const Value* tag = nullptr;
    const Value* content = nullptr;
    // Both values are collected before either is interpreted, since `id` may come ahead of `kind`.
    // Other keys are ignored; a repeated one of these two is an error.
    for (const auto& [key, item] : v.as_object()) {
      if (key == "kind") {
        if (tag) return duplicate_field("kind");
        tag = &item;
      } else if (key == "id") {
        if (content) return duplicate_field("id");
        content = &item;
      }
    }
    if (!tag) return missing_field("kind");
    auto kind = read_unit_variant(*tag, kPositionNames);
    if (!kind) return std::unexpected(std::move(kind).error());
    return position_with_content(*kind, content);
  }
  if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    if (items.empty()) return invalid_length(0, kPositionExpecting);
    if (items[0].kind() != Value::Kind::String) return invalid_type(items[0], "variant identifier");
    auto kind = match_variant_name(items[0].as_string(), kPositionNames);
    if (!kind) return std::unexpected(std::move(kind).error());
    // The array form needs its second element even where it carries nothing: ["first"] fails,
    // ["first",null] passes.
    if (items.size() == 1) return invalid_length(1, kPositionExpecting);
    auto position = position_with_content(*kind, &items[1]);
    if (!position) return position;
    // Checked after the content, so ["first",5,6] reports the wrong type of 5, while
    // ["first",null,6] reports a length of 3.
    if (items.size() > 2) return invalid_length(items.size(), "fewer elements in array");
    return position;
  }
  return invalid_type(v, kPositionExpecting);
}

schema::TypeExpr Record<Position>::define(schema::TypeRegistry& registry) {
  auto unit = [](std::string_view name, std::string_view doc) {
    schema::VariantDesc v;
    v.name = std::string(name);
    v.doc = std::string(doc);
    return v;
  };
  auto with_id = [&](std::string_view name, std::string_view doc) {
    schema::VariantDesc v = unit(name, doc);
    // One unnamed string field makes the content the bare id rather than an object around it.
    v.fields_kind = schema::VariantDesc::Fields::Unnamed;
    schema::FieldDesc id;
    id.type.push_back(schema::string_type(registry));
    v.fields.push_back(std::move(id));
    return v;
  };
  std::vector<schema::VariantDesc> variants;
  variants.push_back(unit("First", " В начало списка."));
  variants.push_back(unit("Last", " В конец списка."));
  variants.push_back(with_id("Before", " Перед указанной записью."));
  variants.push_back(with_id("After", " После указанной записи."));
  auto t = schema::TypeExpr::enumeration(std::move(variants));
  // Camel case turns "First" into "first", matching the names that read accepts.
  t.attributes = schema::camel_case_attributes();
  t.attributes.push_back({std::string(schema::kTag), std::string("kind")});
  t.attributes.push_back({std::string(schema::kContent), std::string("id")});
  return t;
}

}  // namespace quembly_lib::json

namespace quembly_lib::commands {

// The payload's type is referenced through the caller's registry, so the entry belongs with the
// schema built from that registry.
schema::EventEntry core_changed_event(schema::TypeRegistry& registry) {
  return {"core-changed", "coreChanged", kCoreChangedId, json::reference<CoreChanged>(registry)};
}

}  // namespace quembly_lib::commands
