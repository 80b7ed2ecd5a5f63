// The description model of the interface schema: data types, named types and the type
// collection (TypeRegistry) that describes each named type once, on its first
// registration, and hands out references to it. Command descriptions are made from
// these (catalogue.hpp); the generated page client is written from them.
//
// A registry is filled on one thread and is not safe to share while it is filled.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quembly_lib::schema {

enum class Primitive { I32, U8, U32, F64, Bool, String };

// Attribute keys of the roles the program uses.
inline constexpr std::string_view kRenameSerialize = "rename_all_serialize";
inline constexpr std::string_view kRenameDeserialize = "rename_all_deserialize";
inline constexpr std::string_view kTag = "tag";
inline constexpr std::string_view kContent = "content";
inline constexpr std::string_view kContainerDefault = "default";
inline constexpr std::string_view kOwnDeserializer = "deserialize_with";
inline constexpr std::string_view kTypeOverride = "type_override";

struct Attribute {
  std::string key;
  std::variant<std::string, bool> value;
  bool operator==(const Attribute&) const = default;
};
// Kept in insertion order.
using Attributes = std::vector<Attribute>;

struct TypeExpr;

struct FieldDesc {
  std::string name;  // declared (snake_case); empty for an unnamed variant field
  std::vector<TypeExpr> type;  // exactly one element
  bool optional = false;
  std::string doc;
  Attributes attributes;
  const TypeExpr& data_type() const { return type.front(); }
  bool operator==(const FieldDesc&) const;
};

struct VariantDesc {
  enum class Fields { None, Unnamed, Named };
  std::string name;  // declared (PascalCase)
  bool skip = false;
  std::string doc;
  Fields fields_kind = Fields::None;
  std::vector<FieldDesc> fields;
  Attributes attributes;
  bool operator==(const VariantDesc&) const = default;
};

struct TypeExpr {
  enum class Kind { Primitive, List, Nullable, Tuple, Object, Enum, Generic, Reference };
  enum class RefForm { Named, Inline, Recursive };

  Kind kind = Kind::Tuple;
  Primitive primitive = Primitive::Bool;
  std::vector<TypeExpr> items;      // list element, nullable inner, tuple elements
  std::vector<FieldDesc> fields;    // object
  std::vector<VariantDesc> variants;  // enum
  Attributes attributes;            // object, enum
  std::string generic;              // generic parameter name
  // Reference: the identity, its generic arguments (names parallel to types) and, for
  // an inline reference, the definition carried in place.
  std::string path;
  RefForm form = RefForm::Named;
  std::vector<std::string> generic_names;
  std::vector<TypeExpr> generic_types;
  std::vector<TypeExpr> definition;  // inline: exactly one element

  static TypeExpr prim(Primitive p) { TypeExpr t; t.kind = Kind::Primitive; t.primitive = p; return t; }
  static TypeExpr unit() { TypeExpr t; t.kind = Kind::Tuple; return t; }
  static TypeExpr nullable(TypeExpr inner) {
    TypeExpr t; t.kind = Kind::Nullable; t.items.push_back(std::move(inner)); return t;
  }
  static TypeExpr list(TypeExpr element) {
    TypeExpr t; t.kind = Kind::List; t.items.push_back(std::move(element)); return t;
  }
  static TypeExpr param(std::string name) { TypeExpr t; t.kind = Kind::Generic; t.generic = std::move(name); return t; }
  static TypeExpr object(std::vector<FieldDesc> fields) {
    TypeExpr t; t.kind = Kind::Object; t.fields = std::move(fields); return t;
  }
  static TypeExpr enumeration(std::vector<VariantDesc> variants) {
    TypeExpr t; t.kind = Kind::Enum; t.variants = std::move(variants); return t;
  }

  bool is_inline_ref() const { return kind == Kind::Reference && form == RefForm::Inline; }
  bool operator==(const TypeExpr&) const = default;
};

struct NamedType {
  std::string path;
  std::string name;
  std::string module;
  std::string doc;
  std::vector<std::string> generics;
  std::optional<TypeExpr> definition;
};

class TypeRegistry;
using DescribeFn = void (*)(TypeRegistry&, NamedType&);
using DefineFn = TypeExpr (*)(TypeRegistry&);

class TypeRegistry {
 public:
  // Registers `path` on its first use (running `describe`) and returns a reference:
  // named unless `inline_use` is given or the inline context is on, in which case the
  // reference carries the definition `define` gives.
  TypeExpr reference(std::string_view path, std::vector<std::string> generic_names,
                     std::vector<TypeExpr> generic_types, bool inline_use, DescribeFn describe, DefineFn define);

  bool inline_context() const { return inline_context_; }
  void set_inline_context(bool on) { inline_context_ = on; }

  // The finished entry of a path; nullptr when absent or still being described.
  const NamedType* find(std::string_view path) const;
  bool contains(std::string_view path) const { return entries_.contains(std::string(path)); }
  // Described types in the order their descriptions finished.
  const std::vector<std::string>& order() const { return order_; }
  std::size_t described() const { return order_.size(); }

 private:
  std::map<std::string, std::optional<NamedType>, std::less<>> entries_;
  std::vector<std::string> order_;
  bool inline_context_ = false;
  std::vector<std::string> inline_stack_;
};

// One command as the pages' client sees it: the arguments are what the page sends,
// under their declared snake_case names; state handles ("core") are not among them.
struct ArgDesc {
  std::string_view name;
  TypeExpr type;
  std::string_view default_value;  // TypeScript text; empty: the caller must pass it
};

struct CommandDesc {
  bool async = false;
  std::string_view name;
  std::vector<ArgDesc> args;
  std::optional<TypeExpr> result;  // none: the command answers nothing
  std::string_view doc;
};

// The three built-in named types.
inline constexpr std::string_view kStringPath = "builtin::String";
inline constexpr std::string_view kListPath = "builtin::List";
inline constexpr std::string_view kResultPath = "builtin::Result";

// A text value: the string type with the inline context switched on around it.
TypeExpr string_type(TypeRegistry& registry);
// A list use: the list type taken inline with "T" = `element`; `define` gives the list.
TypeExpr list_type(TypeRegistry& registry, TypeExpr element, DefineFn define);
// A value-or-error result: the result type with "T" = `value`, "E" = `error`.
TypeExpr result_type(TypeRegistry& registry, TypeExpr value, TypeExpr error, DefineFn define);

// "completed_at" -> "completedAt".
std::string camel_case(std::string_view snake);
// "AllDayDeadline" -> "allDayDeadline".
std::string lower_first(std::string_view pascal);

// Documentation as stored: each line with one leading blank, joined by line feeds;
// the empty text for no lines.
std::string doc_lines(std::initializer_list<std::string_view> lines);

Attributes camel_case_attributes();

}  // namespace quembly_lib::schema
