/*
 * Collects named types and hands out references to them for the schema. A path's first use runs
 * its describe callback, which may register further types that then finish before it; an inline
 * use also runs define to place the type's shape in the reference itself. The string, list and
 * result helpers are thin wrappers over this one method. Nested calls share the inline context and
 * the stack of open inline keys, so each call restores both on its way out.
 */
#include "schema/types.hpp"

#include <cctype>

namespace quembly_lib::schema {

// Compares every field by hand, so a field added to FieldDesc must be added here too. TypeExpr is
// still incomplete where FieldDesc is declared.
bool FieldDesc::operator==(const FieldDesc& other) const {
  return name == other.name && type == other.type && optional == other.optional && doc == other.doc &&
         attributes == other.attributes;
}

namespace {

// The key of an inline use: the identity and its generic arguments.
std::string inline_key(std::string_view path, const std::vector<std::string>& names,
                       const std::vector<TypeExpr>& types) {
  // A list of F64 gives "builtin::List<T=0:3>", from the enum positions of Primitive and F64; a
  // list of text gives "builtin::List<T=builtin::String>".
  std::string key(path);
  for (std::size_t i = 0; i < names.size(); ++i) {
    key += '<';
    key += names[i];
    key += '=';
    // Element identities tell instances apart; the kinds suffice for primitives.
    const TypeExpr& t = types[i];
    key += t.kind == TypeExpr::Kind::Reference ? t.path : std::to_string(static_cast<int>(t.kind)) + ":" +
                                                              std::to_string(static_cast<int>(t.primitive));
    key += '>';
  }
  return key;
}

void describe_string(TypeRegistry&, NamedType& type) {
  type.name = "String";
  type.module = "builtin";
}
TypeExpr define_string(TypeRegistry&) { return TypeExpr::prim(Primitive::String); }

void describe_list(TypeRegistry&, NamedType& type) {
  type.name = "List";
  type.module = "builtin";
  type.generics = {"T"};
}

void describe_result(TypeRegistry&, NamedType& type) {
  type.name = "Result";
  type.module = "builtin";
  type.generics = {"T", "E"};
  FieldDesc ok;
  ok.name = "ok";
  ok.type.push_back(TypeExpr::param("T"));
  FieldDesc err;
  err.name = "err";
  err.type.push_back(TypeExpr::param("E"));
  type.definition = TypeExpr::object({std::move(ok), std::move(err)});
}

}  // namespace

TypeExpr TypeRegistry::reference(std::string_view path, std::vector<std::string> generic_names,
                                 std::vector<TypeExpr> generic_types, bool inline_use, DescribeFn describe,
                                 DefineFn define) {
  const bool is_inline = inline_use || inline_context_;
  if (!entries_.contains(path)) {
    std::string key(path);
    // Without this entry a type that mentions itself would be described again without end; the
    // nested call finds the path and skips describe.
    entries_.emplace(key, std::nullopt);  // the mark of a type being described
    NamedType type;
    type.path = key;
    bool saved = inline_context_;
    // Later uses share this description, so the first caller's inline context must not change the
    // references made inside it.
    inline_context_ = false;
    describe(*this, type);
    inline_context_ = saved;
    entries_[key] = std::move(type);
    order_.push_back(std::move(key));
  }
  TypeExpr ref;
  ref.kind = TypeExpr::Kind::Reference;
  ref.path = std::string(path);
  ref.generic_names = std::move(generic_names);
  ref.generic_types = std::move(generic_types);
  if (!is_inline) return ref;

  std::string key = inline_key(path, ref.generic_names, ref.generic_types);
  // An open key means define has come back to the same type with the same arguments, and inlining
  // it again would never end.
  for (const auto& open : inline_stack_) {
    if (open == key) {
      ref.form = TypeExpr::RefForm::Recursive;
      return ref;
    }
  }
  inline_stack_.push_back(key);
  bool saved = inline_context_;
  // The context reaches define only if this use is inline by its own flag: string_type passes
  // false, so its context covers the string alone.
  inline_context_ = inline_use && saved;
  TypeExpr definition = define(*this);
  inline_context_ = saved;
  inline_stack_.pop_back();
  ref.form = TypeExpr::RefForm::Inline;
  ref.definition.push_back(std::move(definition));
  return ref;
}

const NamedType* TypeRegistry::find(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end() || !it->second) return nullptr;
  // Map nodes do not move, so the pointer stays valid while more types are registered.
  return &*it->second;
}

TypeExpr string_type(TypeRegistry& registry) {
  bool saved = registry.inline_context();
  registry.set_inline_context(true);
  TypeExpr t = registry.reference(kStringPath, {}, {}, false, describe_string, define_string);
  registry.set_inline_context(saved);
  return t;
}

TypeExpr list_type(TypeRegistry& registry, TypeExpr element, DefineFn define) {
  return registry.reference(kListPath, {"T"}, {std::move(element)}, true, describe_list, define);
}

TypeExpr result_type(TypeRegistry& registry, TypeExpr value, TypeExpr error, DefineFn define) {
  return registry.reference(kResultPath, {"T", "E"}, {std::move(value), std::move(error)}, false, describe_result,
                            define);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // The cast avoids undefined behaviour in toupper for negative char values. Repeated
    // underscores count as one and a trailing one is dropped.
    out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
    upper = false;
  }
  return out;
}

std::string lower_first(std::string_view pascal) {
  std::string out(pascal);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

std::string doc_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (auto line : lines) {
    if (!first) out += '\n';
    first = false;
    if (!line.empty()) {
      out += ' ';
      out += line;
    }
  }
  return out;
}

Attributes camel_case_attributes() {
  return {Attribute{std::string(kRenameSerialize), std::string("camelCase")},
          Attribute{std::string(kRenameDeserialize), std::string("camelCase")}};
}

}  // namespace quembly_lib::schema
