/*
 * Renders the command schema as a JSON array with one object per line, giving each command's name,
 * async flag, result form, argument names and documentation. The text is built in a single string
 * by the json writers, which take care of quoting.
 */
#include "schema/catalogue_json.hpp"

#include "json/writer.hpp"

namespace quembly_lib::schema {

namespace {

std::string_view result_form(const CommandDesc& command) {
  if (!command.result) return "none";
  // Both tests are needed: a reference to some other type is still a plain result.
  if (command.result->kind == TypeExpr::Kind::Reference && command.result->path == kResultPath) {
    return "value_or_error";
  }
  return "plain";
}

// Documentation is stored line by line, each line keeping its leading blank.
void write_doc_lines(std::string& out, std::string_view doc) {
  out += '[';
  if (!doc.empty()) {
    std::size_t start = 0;
    for (;;) {
      std::size_t end = doc.find('\n', start);
      // start is past zero once a line feed has been crossed, so it doubles as the "not the first
      // line" test. `a\nb` gives `["a", "b"]`, and an empty text gives `[]`.
      if (start > 0) out += ", ";
      json::write_string(out, doc.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  out += ']';
}

}  // namespace

std::string render_catalogue_json(const lib::InterfaceSchema& schema) {
  std::string out = "[\n";
  for (std::size_t i = 0; i < schema.commands.size(); ++i) {
    const CommandDesc& command = schema.commands[i];
    out += "  {\"name\": ";
    json::write_string(out, command.name);
    out += ", \"async\": ";
    json::write_bool(out, command.async);
    out += ", \"result\": ";
    json::write_string(out, result_form(command));
    out += ", \"args\": [";
    for (std::size_t a = 0; a < command.args.size(); ++a) {
      if (a > 0) out += ", ";
      json::write_string(out, command.args[a].name);
    }
    out += "], \"doc\": ";
    write_doc_lines(out, command.doc);
    // JSON allows no trailing comma, so the last command closes without one.
    out += i + 1 < schema.commands.size() ? "},\n" : "}\n";
  }
  out += "]\n";
  return out;
}

}  // namespace quembly_lib::schema
