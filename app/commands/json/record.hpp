// One description per record type drives its JSON writer, its JSON reader and its
// schema description, so the three cannot drift apart.
//
// A type opts in by specialising Record<T> beside its JSON (json/records.hpp):
//  - an object: `fields` (declared snake_case names, members, documentation); keys are
//    the camelCase names unless `camel` is false;
//  - a unit-only enumeration: `variants` (declared PascalCase names, values, docs);
//    values travel as the lower camelCase names;
//  - a tagged enumeration over a std::variant: `alternatives`, each an object record
//    whose fields keep their declared names, under the tag key "kind".
// Every specialisation names its type: `name`, `module`, `doc`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "json/read.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "schema/types.hpp"

namespace quembly_lib::json {

template <class T>
struct Record;

template <class C, class M>
struct FieldSpec {
  using Class = C;
  using Member = M;
  std::string_view name;
  M C::*member;
  std::string_view doc;
  // Described as read by its own reader, with the type it declares standing for itself.
  bool own_reader = false;
};

template <class C, class M>
constexpr FieldSpec<C, M> field(std::string_view name, M C::*member, std::string_view doc = {}) {
  return {name, member, doc};
}

template <class E>
struct UnitVariant {
  std::string_view name;
  E value;
  std::string_view doc;
};

// One alternative of a tagged enumeration: its declared name and documentation; its
// fields come from Record<A>.
template <class A>
struct Alternative {
  using Type = A;
  std::string_view name;
  std::string_view doc;
};

template <class T>
concept ObjectRecord = requires { Record<T>::fields; };
template <class T>
concept UnitEnum = std::is_enum_v<T> && requires { Record<T>::variants; };
template <class T>
concept TaggedRecord = requires { Record<T>::alternatives; };
// A type with a hand-written reader and description (Position): Record<T> provides
// `read` and `define` itself.
template <class T>
concept CustomRecord = requires { Record<T>::custom; };
template <class T>
concept NamedRecord = ObjectRecord<T> || UnitEnum<T> || TaggedRecord<T> || CustomRecord<T>;
// A record whose JSON text its own module writes, because that module keeps the same
// text elsewhere (OccurrencePatch: the stored form is the form the pages see):
// Record<T> provides `write`; reading and the description still come from its fields.
template <class T>
concept OwnWriter = requires(std::string& out, const T& value) { Record<T>::write(out, value); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
// A patch field that can be kept (outer none), cleared (inner none) or set. Read from a
// record, null clears it and a key left out keeps it.
template <class T>
struct is_clearable : std::false_type {};
template <class T>
struct is_clearable<std::optional<std::optional<T>>> : std::true_type {};

// A clearable field whose description tells the reader apart: a key left out keeps the
// value, null clears it. Every clearable field is read that way (see read_object_record);
// the description marks only the fields the interface schema names as read by their own
// reader, and fixes their type to the nullable of a nullable they declare.
template <class C, class M>
  requires is_clearable<M>::value
constexpr FieldSpec<C, M> own_reader_field(std::string_view name, M C::*member, std::string_view doc = {}) {
  return {name, member, doc, true};
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Instants and durations kept as signed 64-bit integers: described as f64 with the type
// override, written and read as JSON integers.
template <class M>
inline constexpr bool is_millis_field = std::is_same_v<M, std::int64_t> || std::is_same_v<M, std::optional<std::int64_t>>;

namespace detail {

template <class T>
constexpr bool camel_keys() {
  if constexpr (requires { Record<T>::camel; }) return Record<T>::camel;
  return true;
}

template <class T>
constexpr bool container_default() {
  if constexpr (requires { Record<T>::defaults; }) return Record<T>::defaults;
  return false;
}

// Converts to any type, so that braces full of it count the members of an aggregate.
struct any_member {
  template <class U>
  operator U&() const;
  template <class U>
  operator U&&() const;
};

template <class T, std::size_t... I>
constexpr bool initialisable_with(std::index_sequence<I...>) {
  return requires { T{(void(I), any_member{})...}; };
}

// The members of the aggregate T: the most initialisers its braces take.
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (initialisable_with<T>(std::make_index_sequence<N + 1>{})) {
    return member_count<T, N + 1>();
  } else {
    return N;
  }
}

template <class F, class G>
constexpr bool same_member(const F& f, const G& g) {
  if constexpr (std::is_same_v<F, G>) {
    return f.member == g.member;
  } else {
    return false;
  }
}

template <class T>
constexpr bool names_no_member_twice() {
  return std::apply(
      [](const auto&... f) {
        [[maybe_unused]] auto times_named = [&](const auto& g) {
          return (std::size_t{0} + ... + std::size_t(same_member(g, f)));
        };
        return ((times_named(f) == 1) && ...);
      },
      Record<T>::fields);
}

// A class with constructors of its own (NewWords, which zeroes its words) cannot be
// counted by its braces. It is decomposed into as many names as its Record has
// fields instead, which does not compile when its members are more or fewer.
template <class T, std::size_t N>
void decompose_into(T& value) {
  static_assert(N >= 1 && N <= 4, "a record type with constructors has one to four fields; make it an aggregate");
  if constexpr (N == 1) {
    auto& [a] = value;
    (void)a;
  } else if constexpr (N == 2) {
    auto& [a, b] = value;
    (void)a, (void)b;
  } else if constexpr (N == 3) {
    auto& [a, b, c] = value;
    (void)a, (void)b, (void)c;
  } else {
    auto& [a, b, c, d] = value;
    (void)a, (void)b, (void)c, (void)d;
  }
}

// As many fields as T has members, and no member named twice: every member is named.
template <class T>
constexpr bool names_every_member() {
  constexpr std::size_t fields = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
  if constexpr (std::is_aggregate_v<T>) {
    if (fields != member_count<T>()) return false;
  } else {
    (void)&decompose_into<T, fields>;
  }
  return names_no_member_twice<T>();
}

}  // namespace detail

// The fields of an object record. A member left out of them would silently never reach
// the pages, so the build fails unless they name every member of T.
template <class T>
constexpr const auto& fields_of() {
  static_assert(detail::names_every_member<T>(), "Record<T>::fields must name every member of T exactly once");
  return Record<T>::fields;
}

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

// The JSON keys of an object record, in field order.
template <class T>
const std::array<std::string, field_count<T>()>& keys() {
  static const auto table = [] {
    std::array<std::string, field_count<T>()> out;
    std::size_t i = 0;
    std::apply([&](const auto&... f) {
      ((out[i++] = camel_keys<T>() ? schema::camel_case(f.name) : std::string(f.name)), ...);
    }, fields_of<T>());
    return out;
  }();
  return table;
}

// `"key":` of each field, ready to append.
template <class T>
const std::array<std::string, field_count<T>()>& quoted_keys() {
  static const auto table = [] {
    std::array<std::string, field_count<T>()> out;
    const auto& k = keys<T>();
    for (std::size_t i = 0; i < out.size(); ++i) {
      write_string(out[i], k[i]);
      out[i].push_back(':');
    }
    return out;
  }();
  return table;
}

template <class E>
constexpr std::size_t variant_count() {
  return std::size(Record<E>::variants);
}

// The JSON values of a unit enumeration, in declaration order.
template <class E>
const std::array<std::string_view, variant_count<E>()>& variant_names() {
  static const std::array<std::string, variant_count<E>()> storage = [] {
    std::array<std::string, variant_count<E>()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = schema::lower_first(Record<E>::variants[i].name);
    return out;
  }();
  static const std::array<std::string_view, variant_count<E>()> views = [] {
    std::array<std::string_view, variant_count<E>()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = storage[i];
    return out;
  }();
  return views;
}

template <class T>
constexpr std::size_t alternative_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::alternatives)>>;
}

template <class T>
const std::array<std::string_view, alternative_count<T>()>& alternative_names() {
  static const std::array<std::string, alternative_count<T>()> storage = [] {
    std::array<std::string, alternative_count<T>()> out;
    std::size_t i = 0;
    std::apply([&](const auto&... a) { ((out[i++] = schema::lower_first(a.name)), ...); }, Record<T>::alternatives);
    return out;
  }();
  static const std::array<std::string_view, alternative_count<T>()> views = [] {
    std::array<std::string_view, alternative_count<T>()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = storage[i];
    return out;
  }();
  return views;
}

}  // namespace detail

// ---- Writing.

template <class T>
void write_value(std::string& out, const T& value);

template <class T>
void write_fields(ObjectWriter& object, const T& value) {
  const auto& keys = detail::quoted_keys<T>();
  std::size_t i = 0;
  std::apply([&](const auto&... f) { ((write_value(object.raw_key(keys[i++]), value.*(f.member))), ...); },
             fields_of<T>());
}

template <class T>
void write_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    write_bool(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    write_f64(out, value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    write_u64(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    write_i64(out, value);
  } else if constexpr (is_optional<T>::value) {
    if (value) write_value(out, *value); else write_null(out);
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, item);
    }
    out.push_back(']');
  } else if constexpr (UnitEnum<T>) {
    const auto& names = detail::variant_names<T>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (Record<T>::variants[i].value == value) {
        write_string(out, names[i]);
        return;
      }
    }
    write_null(out);
  } else if constexpr (OwnWriter<T>) {
    Record<T>::write(out, value);
  } else if constexpr (ObjectRecord<T>) {
    ObjectWriter object(out);
    write_fields(object, value);
    object.close();
  } else if constexpr (TaggedRecord<T>) {
    const auto& names = detail::alternative_names<T>();
    const auto& variant = Record<T>::variant_of(value);
    std::visit(
        [&](const auto& alt) {
          ObjectWriter object(out);
          object.raw_key("\"kind\":");
          write_string(out, names[variant.index()]);
          write_fields(object, alt);
          object.close();
        },
        variant);
  } else {
    static_assert(sizeof(T) == 0, "no JSON writer for this type");
  }
}

// The answer text of one value, in a buffer of the answer capacity.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  out.reserve(kAnswerCapacity);
  write_value(out, value);
  return out;
}

// ---- Reading.

template <class T>
Read<T> read_value(const Value& v);

namespace detail {

template <class T>
Read<T> read_object_record(const Value& v, std::string_view expecting, std::string_view length_description) {
  constexpr std::size_t n = field_count<T>();
  const auto& keys = detail::keys<T>();
  T out{};
  std::array<bool, n> seen{};
  std::string error;

  // Reads one field by index into `out`; false (with `error`) on failure.
  auto read_field = [&](std::size_t index, const Value& item) {
    std::size_t i = 0;
    bool ok = true;
    std::apply([&](const auto&... f) {
      (([&] {
         if (i++ != index) return;
         using M = typename std::remove_cvref_t<decltype(f)>::Member;
         if constexpr (is_clearable<M>::value) {
           if (item.is_null()) {
             out.*(f.member) = M(std::in_place);
             return;
           }
         }
         auto r = read_value<M>(item);
         if (!r) {
           error = std::move(r).error();
           ok = false;
           return;
         }
         out.*(f.member) = std::move(*r);
       }()),
       ...);
    }, fields_of<T>());
    return ok;
  };

  if (v.kind() == Value::Kind::Object) {
    for (const auto& [key, item] : v.as_object()) {
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        if (keys[i] == key) {
          index = i;
          break;
        }
      }
      if (index == n) continue;  // keys that name no field are skipped
      if (seen[index]) return duplicate_field(keys[index]);
      seen[index] = true;
      if (!read_field(index, item)) return std::unexpected(std::move(error));
    }
    if (!container_default<T>()) {
      std::size_t i = 0;
      std::optional<std::string> missing;
      std::apply([&](const auto&... f) {
        ((
             [&] {
               using M = typename std::remove_cvref_t<decltype(f)>::Member;
               if (!is_optional<M>::value && !seen[i] && !missing) missing = keys[i];
               ++i;
             }()),
         ...);
      }, fields_of<T>());
      if (missing) return missing_field(*missing);
    }
    return out;
  }
  if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= items.size()) {
        if (container_default<T>()) break;
        return invalid_length(items.size(), length_description);
      }
      if (!read_field(i, items[i])) return std::unexpected(std::move(error));
    }
    if (items.size() > n) return invalid_length(items.size(), "fewer elements in array");
    return out;
  }
  return invalid_type(v, expecting);
}

// The fields of a tagged alternative, held back beside "kind" or after it in a list.
template <class T, class A>
Read<A> read_alternative(const Value::Object* entries, const Value::Array* rest, std::string_view outer,
                         std::string_view alt_name) {
  constexpr std::size_t n = field_count<A>();
  if constexpr (n == 0) {
    return A{};  // a unit alternative ignores everything held back
  } else {
    const auto& keys = detail::keys<A>();
    A out{};
    std::array<bool, n> seen{};
    std::string error;
    auto read_field = [&](std::size_t index, const Value& item) {
      std::size_t i = 0;
      bool ok = true;
      std::apply([&](const auto&... f) {
        (([&] {
           if (i++ != index) return;
           using M = typename std::remove_cvref_t<decltype(f)>::Member;
           auto r = read_value<M>(item);
           if (!r) {
             error = std::move(r).error();
             ok = false;
             return;
           }
           out.*(f.member) = std::move(*r);
         }()),
         ...);
      }, fields_of<A>());
      return ok;
    };
    if (entries) {
      for (const auto& [key, item] : *entries) {
        std::size_t index = n;
        for (std::size_t i = 0; i < n; ++i) {
          if (keys[i] == key) index = i;
        }
        if (index == n) continue;
        if (seen[index]) return duplicate_field(keys[index]);
        seen[index] = true;
        if (!read_field(index, item)) return std::unexpected(std::move(error));
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i]) return missing_field(keys[i]);
      }
      return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= rest->size()) {
        return invalid_length(rest->size(), fmt::format("struct variant {}::{} with {} element{}", outer, alt_name, n,
                                                        n == 1 ? "" : "s"));
      }
      if (!read_field(i, (*rest)[i])) return std::unexpected(std::move(error));
    }
    if (rest->size() > n) {
      return invalid_length(rest->size(), fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s"));
    }
    return out;
  }
}

// Internally tagged by "kind": an object whose "kind" names the alternative, or a list
// whose first element does.
template <class T>
Read<T> read_tagged(const Value& v) {
  const auto& names = alternative_names<T>();
  const Value* tag = nullptr;
  Value::Object held;
  Value::Array rest;
  const bool is_object = v.kind() == Value::Kind::Object;
  if (is_object) {
    for (const auto& [key, item] : v.as_object()) {
      if (key == "kind") {
        if (tag) return duplicate_field("kind");
        tag = &item;
      } else {
        held.emplace_back(key, item);
      }
    }
  } else if (v.kind() == Value::Kind::Array) {
    const auto& items = v.as_array();
    if (!items.empty()) {
      tag = &items[0];
      rest.assign(items.begin() + 1, items.end());
    }
  } else {
    return invalid_type(v, fmt::format("internally tagged enum {}", Record<T>::name));
  }
  if (!tag) return missing_field("kind");
  if (tag->kind() != Value::Kind::String) return invalid_type(*tag, "variant identifier");
  auto index = match_variant_name(tag->as_string(), names);
  if (!index) return std::unexpected(std::move(index).error());

  std::optional<Read<T>> result;
  std::size_t i = 0;
  std::apply([&](const auto&... alt) {
    (([&] {
       if (i++ != *index) return;
       using A = typename std::remove_cvref_t<decltype(alt)>::Type;
       auto r = read_alternative<T, A>(is_object ? &held : nullptr, is_object ? nullptr : &rest, Record<T>::name,
                                       alt.name);
       if (!r) {
         result = std::unexpected(std::move(r).error());
       } else {
         result = Record<T>::make(std::move(*r));
       }
     }()),
     ...);
  }, Record<T>::alternatives);
  return std::move(*result);
}

}  // namespace detail

template <class T>
Read<T> read_value(const Value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return read_i32(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_u8(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return read_string_list(v);
  } else if constexpr (is_vector<T>::value) {
    // Any other list (of records) reads as the list of texts does: the first bad
    // element fails the whole list.
    if (v.kind() != Value::Kind::Array) return invalid_type(v, "a sequence");
    T out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      auto element = read_value<typename T::value_type>(item);
      if (!element) return std::unexpected(std::move(element).error());
      out.push_back(std::move(*element));
    }
    return out;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto inner = read_value<typename T::value_type>(v);
    if (!inner) return std::unexpected(std::move(inner).error());
    return T(std::move(*inner));
  } else if constexpr (UnitEnum<T>) {
    auto index = read_unit_variant(v, detail::variant_names<T>());
    if (!index) return std::unexpected(std::move(index).error());
    return Record<T>::variants[*index].value;
  } else if constexpr (ObjectRecord<T>) {
    return detail::read_object_record<T>(
        v, fmt::format("struct {}", Record<T>::name),
        fmt::format("struct {} with {} element{}", Record<T>::name, detail::field_count<T>(),
                    detail::field_count<T>() == 1 ? "" : "s"));
  } else if constexpr (TaggedRecord<T>) {
    return detail::read_tagged<T>(v);
  } else if constexpr (CustomRecord<T>) {
    return Record<T>::read(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this type");
  }
}

// ---- Describing.

template <class T>
schema::TypeExpr type_expr(schema::TypeRegistry& registry);

template <class T>
std::string type_path() {
  return fmt::format("{}::{}", Record<T>::module, Record<T>::name);
}

template <class T>
schema::FieldDesc describe_field(schema::TypeRegistry& registry, std::string_view name, std::string_view doc,
                                 bool own_reader = false) {
  schema::FieldDesc desc;
  desc.name = std::string(name);
  desc.type.push_back(type_expr<T>(registry));
  desc.doc = std::string(doc);
  // The override first, then the reader, as the interface schema inserts them.
  if (is_millis_field<T> || own_reader) desc.attributes.push_back({std::string(schema::kTypeOverride), true});
  if (own_reader) desc.attributes.push_back({std::string(schema::kOwnDeserializer), true});
  return desc;
}

template <class T>
std::vector<schema::FieldDesc> describe_fields(schema::TypeRegistry& registry) {
  std::vector<schema::FieldDesc> out;
  std::apply([&](const auto&... f) {
    ((out.push_back(
         describe_field<typename std::remove_cvref_t<decltype(f)>::Member>(registry, f.name, f.doc,
                                                                           f.own_reader))),
     ...);
  }, fields_of<T>());
  return out;
}

template <class T>
void add_container_attributes(schema::Attributes& attributes) {
  if (detail::camel_keys<T>()) {
    for (auto& a : schema::camel_case_attributes()) attributes.push_back(std::move(a));
  }
  if constexpr (TaggedRecord<T>) attributes.push_back({std::string(schema::kTag), std::string("kind")});
  if (detail::container_default<T>()) attributes.push_back({std::string(schema::kContainerDefault), true});
}

template <class T>
schema::TypeExpr define(schema::TypeRegistry& registry) {
  if constexpr (ObjectRecord<T>) {
    auto t = schema::TypeExpr::object(describe_fields<T>(registry));
    add_container_attributes<T>(t.attributes);
    return t;
  } else if constexpr (UnitEnum<T>) {
    std::vector<schema::VariantDesc> variants;
    for (const auto& v : Record<T>::variants) {
      schema::VariantDesc desc;
      desc.name = std::string(v.name);
      desc.doc = std::string(v.doc);
      variants.push_back(std::move(desc));
    }
    auto t = schema::TypeExpr::enumeration(std::move(variants));
    add_container_attributes<T>(t.attributes);
    return t;
  } else if constexpr (TaggedRecord<T>) {
    std::vector<schema::VariantDesc> variants;
    std::apply([&](const auto&... alt) {
      ((
           [&] {
             using A = typename std::remove_cvref_t<decltype(alt)>::Type;
             schema::VariantDesc desc;
             desc.name = std::string(alt.name);
             desc.doc = std::string(alt.doc);
             desc.fields = describe_fields<A>(registry);
             desc.fields_kind = desc.fields.empty() ? schema::VariantDesc::Fields::None
                                                    : schema::VariantDesc::Fields::Named;
             variants.push_back(std::move(desc));
           }()),
       ...);
    }, Record<T>::alternatives);
    auto t = schema::TypeExpr::enumeration(std::move(variants));
    add_container_attributes<T>(t.attributes);
    return t;
  } else {
    return Record<T>::define(registry);
  }
}

template <class T>
void describe(schema::TypeRegistry& registry, schema::NamedType& type) {
  type.name = std::string(Record<T>::name);
  type.module = std::string(Record<T>::module);
  type.doc = std::string(Record<T>::doc);
  type.definition = define<T>(registry);
}

template <class T>
schema::TypeExpr reference(schema::TypeRegistry& registry) {
  return registry.reference(type_path<T>(), {}, {}, false, &describe<T>, &define<T>);
}

// The list description of an element type.
template <class T>
schema::TypeExpr define_list(schema::TypeRegistry& registry) {
  return schema::TypeExpr::list(type_expr<T>(registry));
}

template <class T>
schema::TypeExpr type_expr(schema::TypeRegistry& registry) {
  if constexpr (std::is_same_v<T, std::string>) {
    return schema::string_type(registry);
  } else if constexpr (std::is_same_v<T, bool>) {
    return schema::TypeExpr::prim(schema::Primitive::Bool);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return schema::TypeExpr::prim(schema::Primitive::U8);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return schema::TypeExpr::prim(schema::Primitive::U32);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return schema::TypeExpr::prim(schema::Primitive::I32);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>) {
    return schema::TypeExpr::prim(schema::Primitive::F64);
  } else if constexpr (is_optional<T>::value) {
    return schema::TypeExpr::nullable(type_expr<typename T::value_type>(registry));
  } else if constexpr (is_vector<T>::value) {
    auto element = type_expr<typename T::value_type>(registry);
    return schema::list_type(registry, std::move(element), &define_list<typename T::value_type>);
  } else if constexpr (NamedRecord<T>) {
    return reference<T>(registry);
  } else {
    static_assert(sizeof(T) == 0, "no description for this type");
  }
}

}  // namespace quembly_lib::json
