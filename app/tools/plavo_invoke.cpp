// plavo-invoke --data-dir DIR: opens (or creates) the database in DIR as the program's
// setup does, then answers one command per line of standard input:
//   in:  name<TAB>json-arguments
//   out: ok<TAB>json | err<TAB>json
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "frame/line.hpp"
#include "storage/db.hpp"
#include "frame/invoke.hpp"

int main(int argc, char** argv) {
  std::string data_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else {
      std::cerr << "usage: plavo-invoke --data-dir DIR\n";
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::cerr << "usage: plavo-invoke --data-dir DIR\n";
    return 2;
  }
  auto core = vindrel_core::db::Core::open(data_dir);
  if (!core) {
    std::cerr << core.error().message() << '\n';
    return 1;
  }
  quembly_lib::lib::ManagedState state;
  state.manage("core", core->get());

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    std::cout << quembly_lib::commands::answer_line(state, line) << std::endl;  // flushed per answer
  }
  return 0;
}
