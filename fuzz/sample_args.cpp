/*
 * Writes random JSON arguments for a command by walking the declared type of each argument and
 * appending to one output string. Each argument starts at depth 0, and value() hands records and
 * variants to object() and enumeration(), which call back into value() for their contents. That
 * depth is what ends the recursion for types that contain themselves. The random choices come from
 * the Rng passed in, so a repeated run needs the same seed, the same string pool and the same
 * order of calls.
 */
#include "sample_args.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace plavo_fuzz {

namespace schema = quembly_lib::schema;
namespace json = quembly_lib::json;

namespace {

// Past this depth a value is written as null: recursive types (nested lists of
// blocks) would otherwise grow without bound.
constexpr int kMaxDepth = 6;

const schema::Attribute* find_attribute(const schema::Attributes& attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

// Only the presence of the attribute counts here; its value is not read.
bool renames(const schema::Attributes& attributes) {
  return find_attribute(attributes, schema::kRenameDeserialize) != nullptr;
}

// A missing attribute and one whose value is not text both give an empty string, which
// enumeration() takes as not set.
std::string text_attribute(const schema::Attributes& attributes, std::string_view key) {
  const schema::Attribute* a = find_attribute(attributes, key);
  if (!a) return {};
  const auto* text = std::get_if<std::string>(&a->value);
  return text ? *text : std::string();
}

}  // namespace

std::string ArgSampler::sample(const schema::CommandDesc& command) {
  std::string out;
  json::ObjectWriter args(out);
  for (const auto& arg : command.args) {
    // Now and then an argument is left out, as a page that relies on a default would.
    if (!arg.default_value.empty() && rng_.one_in(4)) continue;
    // key() hands back the string the value is then appended to, so each value must be written
    // before the next key is asked for.
    value(args.key(schema::camel_case(arg.name)), arg.type, 0);
  }
  args.close();
  return out;
}

// The caller can change the pool through strings(), but it must keep at least one entry: below(0)
// would take a remainder by zero.
void ArgSampler::string(std::string& out) {
  json::write_string(out, strings_[rng_.below(strings_.size())]);
}

void ArgSampler::value(std::string& out, const schema::TypeExpr& type, int depth) {
  using Kind = schema::TypeExpr::Kind;
  // Depth 6 is still written in full and depth 7 becomes null. Lists nested in lists therefore
  // open at most seven brackets, at depths 0 to 6.
  if (depth > kMaxDepth) {
    json::write_null(out);
    return;
  }
  switch (type.kind) {
    case Kind::Primitive:
      switch (type.primitive) {
        case schema::Primitive::Bool: json::write_bool(out, rng_.one_in(2)); return;
        case schema::Primitive::String: string(out); return;
        case schema::Primitive::U8: json::write_u64(out, rng_.below(8)); return;
        case schema::Primitive::I32:
        // Both 32-bit kinds share the range 0 to 99, so a signed argument is not given a negative
        // number here.
        case schema::Primitive::U32: json::write_u64(out, rng_.below(100)); return;
        case schema::Primitive::F64: {
          // Instants around now, durations and small counts.
          constexpr double kNear[] = {0, 1, 25, 1500, 60000, 3600000, 86400000, 1767225600000, 1772323200000};
          json::write_f64(out, kNear[rng_.below(std::size(kNear))]);
          return;
        }
      }
      return;
    case Kind::List: {
      out.push_back('[');
      // Gives 0, 1 or 2 elements, so about a third of the lists are empty.
      const std::size_t n = rng_.below(3);
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        value(out, type.items.front(), depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Kind::Nullable:
      if (rng_.one_in(3)) {
        json::write_null(out);
      } else {
        value(out, type.items.front(), depth + 1);
      }
      return;
    case Kind::Tuple:
      if (type.items.empty()) {
        json::write_null(out);
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < type.items.size(); ++i) {
        if (i) out.push_back(',');
        value(out, type.items[i], depth + 1);
      }
      out.push_back(']');
      return;
    case Kind::Object: object(out, type.fields, renames(type.attributes), depth); return;
    case Kind::Enum: enumeration(out, type, depth); return;
    case Kind::Generic: json::write_null(out); return;
    case Kind::Reference: {
      // The built-in string and list paths are matched before the registry is asked.
      if (type.path == schema::kStringPath) {
        string(out);
      } else if (type.path == schema::kListPath && !type.generic_types.empty()) {
        // The depth is not raised here because the List case raises it for its items.
        value(out, schema::TypeExpr::list(type.generic_types.front()), depth);
      } else if (type.form == schema::TypeExpr::RefForm::Inline && !type.definition.empty()) {
        value(out, type.definition.front(), depth + 1);
      } else if (const schema::NamedType* named = registry_.find(type.path); named && named->definition) {
        // Following a reference costs a level, so a type that refers to itself still reaches the
        // depth limit.
        value(out, *named->definition, depth + 1);
      } else {
        json::write_null(out);
      }
      return;
    }
  }
}

void ArgSampler::object(std::string& out, const std::vector<schema::FieldDesc>& fields, bool rename, int depth) {
  json::ObjectWriter record(out);
  for (const auto& f : fields) {
    value(record.key(rename ? schema::camel_case(f.name) : f.name), f.data_type(), depth + 1);
  }
  record.close();
}

void ArgSampler::enumeration(std::string& out, const schema::TypeExpr& type, int depth) {
  // Skipped variants are dropped before the draw, so the rest are equally likely. The pointers
  // refer into type.variants, which stays unchanged during the call.
  std::vector<const schema::VariantDesc*> variants;
  for (const auto& v : type.variants) {
    if (!v.skip) variants.push_back(&v);
  }
  if (variants.empty()) {
    json::write_null(out);
    return;
  }
  const schema::VariantDesc& v = *variants[rng_.below(variants.size())];
  const bool rename = renames(type.attributes);
  const std::string name = rename ? schema::lower_first(v.name) : v.name;
  const std::string tag = text_attribute(type.attributes, schema::kTag);
  const std::string content = text_attribute(type.attributes, schema::kContent);
  if (tag.empty()) {
    if (v.fields_kind == schema::VariantDesc::Fields::None) {
      json::write_string(out, name);
      return;
    }
    // Externally tagged: {"name": value}.
    json::ObjectWriter outer(out);
    std::string& inner = outer.key(name);
    if (v.fields_kind == schema::VariantDesc::Fields::Unnamed && !v.fields.empty()) {
      value(inner, v.fields.front().data_type(), depth + 1);
    } else {
      // Also reached by an unnamed variant with no fields, which gives {"name":{}}.
      object(inner, v.fields, rename, depth);
    }
    outer.close();
    return;
  }
  // With a tag the name becomes a member: tag "t" and content "c" give {"t":"name","c":value},
  // while named fields sit beside the tag.
  json::ObjectWriter tagged(out);
  json::write_string(tagged.key(tag), name);
  if (v.fields_kind == schema::VariantDesc::Fields::Unnamed && !content.empty() && !v.fields.empty()) {
    value(tagged.key(content), v.fields.front().data_type(), depth + 1);
  } else if (v.fields_kind == schema::VariantDesc::Fields::Named) {
    for (const auto& f : v.fields) value(tagged.key(f.name), f.data_type(), depth + 1);
  }
  tagged.close();
}

}  // namespace plavo_fuzz
