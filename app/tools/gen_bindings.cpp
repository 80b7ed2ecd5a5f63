// gen_bindings OUT.ts [OUT.json]: writes the pages' command client from the command table,
// and with a second path the catalogue as JSON beside it.
#include <fstream>
#include <iostream>
#include <string>

#include "catalogue.hpp"
#include "schema/catalogue_json.hpp"
#include "schema/typescript.hpp"

namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "cannot write " << path << '\n';
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: gen_bindings OUT.ts [OUT.json]\n";
    return 2;
  }
  auto schema = quembly_lib::lib::build_interface_schema();
  if (!write_file(argv[1], quembly_lib::schema::render_typescript(schema))) return 1;
  if (argc == 3 && !write_file(argv[2], quembly_lib::schema::render_catalogue_json(schema))) return 1;
  return 0;
}
