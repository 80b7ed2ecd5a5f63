// gen_bindings OUT.ts: writes the pages' command client from the command table.
#include <fstream>
#include <iostream>

#include "catalogue.hpp"
#include "schema/typescript.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_bindings OUT.ts\n";
    return 2;
  }
  auto schema = quembly_lib::lib::build_interface_schema();
  std::string text = quembly_lib::schema::render_typescript(schema);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
