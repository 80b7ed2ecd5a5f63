#include "schema/typescript.hpp"

#include <fmt/format.h>

namespace quembly_lib::schema {

namespace {

const Attribute* find_attribute(const Attributes& attributes, std::string_view key) {
  for (const auto& a : attributes) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

bool renames(const Attributes& attributes) { return find_attribute(attributes, kRenameSerialize) != nullptr; }

std::string tag_of(const Attributes& attributes) {
  const Attribute* a = find_attribute(attributes, kTag);
  return a ? std::get<std::string>(a->value) : std::string();
}

std::string content_of(const Attributes& attributes) {
  const Attribute* a = find_attribute(attributes, kContent);
  return a ? std::get<std::string>(a->value) : std::string();
}

// A doc comment at `indent`, or nothing for the empty text.
std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = doc.find('\n', start);
    std::string_view line = doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() == 1) return fmt::format("{}/** {} */\n", indent, lines[0]);
  std::string out = fmt::format("{}/**\n", indent);
  for (auto line : lines) {
    out += line.empty() ? fmt::format("{} *\n", indent) : fmt::format("{} * {}\n", indent, line);
  }
  out += fmt::format("{} */\n", indent);
  return out;
}

std::string ts_string(std::string_view s) { return fmt::format("\"{}\"", s); }

// `optional_keys`: a record whose missing keys take their defaults (the patches): the page
// sends only the keys that change, so the client lets it leave the others out.
std::string field_list(const TypeRegistry& registry, const std::vector<FieldDesc>& fields, bool rename,
                       std::string_view indent, bool optional_keys = false) {
  std::string out;
  for (const auto& f : fields) {
    out += doc_comment(f.doc, indent);
    std::string key = rename ? camel_case(f.name) : f.name;
    out += fmt::format("{}{}{}: {};\n", indent, key, optional_keys ? "?" : "", typescript_type(registry, f.data_type()));
  }
  return out;
}

std::string variant_shape(const TypeRegistry& registry, const VariantDesc& v, bool rename, const std::string& tag,
                          const std::string& content) {
  std::string value = rename ? lower_first(v.name) : v.name;
  if (tag.empty()) return ts_string(value);
  std::string out = fmt::format("{{ {}: {}", tag, ts_string(value));
  if (v.fields_kind == VariantDesc::Fields::Unnamed && !content.empty() && !v.fields.empty()) {
    out += fmt::format("; {}: {}", content, typescript_type(registry, v.fields[0].data_type()));
  } else if (v.fields_kind == VariantDesc::Fields::Named) {
    for (const auto& f : v.fields) out += fmt::format("; {}: {}", f.name, typescript_type(registry, f.data_type()));
  }
  out += " }";
  return out;
}

std::string definition(const TypeRegistry& registry, const NamedType& type) {
  std::string out = doc_comment(type.doc, "");
  const TypeExpr& def = *type.definition;
  if (def.kind == TypeExpr::Kind::Object) {
    out += fmt::format("export type {} = {{\n", type.name);
    out += field_list(registry, def.fields, renames(def.attributes), "  ",
                      find_attribute(def.attributes, kContainerDefault) != nullptr);
    out += "};\n";
  } else if (def.kind == TypeExpr::Kind::Enum) {
    bool rename = renames(def.attributes);
    std::string tag = tag_of(def.attributes);
    std::string content = content_of(def.attributes);
    out += fmt::format("export type {} =\n", type.name);
    for (const auto& v : def.variants) {
      out += doc_comment(v.doc, "  ");
      out += fmt::format("  | {}\n", variant_shape(registry, v, rename, tag, content));
    }
    out.back() = ';';
    out += '\n';
  } else {
    out += fmt::format("export type {} = {};\n", type.name, typescript_type(registry, def));
  }
  return out;
}

const char* kPreamble = R"(// The pages' command client, generated from the command table by gen_bindings.
// Do not edit: run the "bindings" build target instead.
/* eslint-disable */

export type CommandError = { message: string };
export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: CommandError };

type Bridge = {
  invoke(cmd: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  listen?(event: string, handler: (event: unknown) => void): Promise<() => void>;
  emit?(event: string, payload: unknown): Promise<void>;
};

function bridge(): Bridge {
  const ipc = (globalThis as { __PLAVO__?: Bridge }).__PLAVO__;
  if (!ipc) throw new Error("no IPC bridge");
  return ipc;
}

export function invoke(cmd: string, args: Record<string, unknown> = {}, options?: unknown): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

// A bridge failure stays an exception; a command's own failure becomes the "error" result.
async function envelope<T>(call: Promise<unknown>): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: (await call) as T };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as CommandError };
  }
}

export type EventObject<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: EventObject<T>) => void;

function typedEvent<T>(name: string) {
  const listen = (handler: EventHandler<T>): Promise<() => void> => {
    try {
      const subscribe = bridge().listen;
      if (!subscribe) return Promise.reject(new Error("no event bridge"));
      return subscribe(name, (e) => handler({ ...(e as EventObject<T>) }));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return {
    listen,
    async once(handler: EventHandler<T>): Promise<() => void> {
      let unlisten: (() => void) | null = null;
      let done = false;
      unlisten = await listen((event) => {
        if (done) return;
        done = true;
        unlisten?.();
        handler(event);
      });
      return () => unlisten?.();
    },
    emit(payload: T): Promise<void> {
      try {
        const send = bridge().emit;
        if (!send) return Promise.reject(new Error("no event bridge"));
        return send(name, payload);
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}
)";

}  // namespace

std::string typescript_type(const TypeRegistry& registry, const TypeExpr& type) {
  switch (type.kind) {
    case TypeExpr::Kind::Primitive:
      switch (type.primitive) {
        case Primitive::Bool: return "boolean";
        case Primitive::String: return "string";
        default: return "number";
      }
    case TypeExpr::Kind::List: {
      std::string element = typescript_type(registry, type.items.front());
      if (element.find(' ') != std::string::npos) element = "(" + element + ")";
      return element + "[]";
    }
    // A clearable field is nullable twice (keep / clear / set); TypeScript has one null.
    case TypeExpr::Kind::Nullable: {
      std::string inner = typescript_type(registry, type.items.front());
      return inner.ends_with(" | null") ? inner : inner + " | null";
    }
    case TypeExpr::Kind::Tuple: return "null";
    case TypeExpr::Kind::Generic: return type.generic;
    case TypeExpr::Kind::Object:
    case TypeExpr::Kind::Enum: return "unknown";
    case TypeExpr::Kind::Reference:
      if (type.path == kResultPath) {
        return fmt::format("CommandResult<{}>", typescript_type(registry, type.generic_types.front()));
      }
      if (type.form == TypeExpr::RefForm::Inline) return typescript_type(registry, type.definition.front());
      if (const NamedType* named = registry.find(type.path)) return named->name;
      return "unknown";
  }
  return "unknown";
}

std::string render_typescript(const lib::InterfaceSchema& schema) {
  const TypeRegistry& registry = schema.registry;
  std::string out = kPreamble;

  for (const auto& path : registry.order()) {
    const NamedType* type = registry.find(path);
    // Built-in types and the error envelope are declared above.
    if (!type || type->module == "builtin" || type->name == "CommandError" || !type->definition) continue;
    out += '\n';
    out += definition(registry, *type);
  }

  out += "\nexport const commands = {\n";
  for (const auto& command : schema.commands) {
    out += doc_comment(command.doc, "  ");
    std::string params;
    std::string keys;
    for (const auto& arg : command.args) {
      std::string key = camel_case(arg.name);
      if (!params.empty()) params += ", ";
      params += fmt::format("{}: {}", key, typescript_type(registry, arg.type));
      if (!arg.default_value.empty()) params += fmt::format(" = {}", arg.default_value);
      if (!keys.empty()) keys += ", ";
      keys += key;
    }
    std::string args = keys.empty() ? "{}" : fmt::format("{{ {} }}", keys);
    std::string function = camel_case(command.name);
    if (command.result && command.result->kind == TypeExpr::Kind::Reference && command.result->path == kResultPath) {
      std::string value = typescript_type(registry, command.result->generic_types.front());
      out += fmt::format("  {}({}): Promise<CommandResult<{}>> {{\n", function, params, value);
      out += fmt::format("    return envelope<{}>(invoke(\"{}\", {}));\n  }},\n", value, command.name, args);
    } else {
      std::string value = command.result ? typescript_type(registry, *command.result) : "null";
      out += fmt::format("  {}({}): Promise<{}> {{\n", function, params, value);
      out += fmt::format("    return invoke(\"{}\", {}) as Promise<{}>;\n  }},\n", command.name, args, value);
    }
  }
  out += "};\n";

  out += "\nexport const events = {\n";
  for (const auto& event : schema.events) {
    out += fmt::format("  {}: typedEvent<{}>(\"{}\"),\n", event.client, typescript_type(registry, event.payload),
                       event.name);
  }
  out += "};\n";
  return out;
}

}  // namespace quembly_lib::schema
