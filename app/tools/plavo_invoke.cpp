// plavo-invoke --data-dir DIR [--save-path FILE]: opens (or creates) the database in
// DIR as the program's setup does, then answers one command per line of standard input:
//   in:  name<TAB>json-arguments
//   out: ok<TAB>json | err<TAB>json
// Every save dialog chooses FILE; without --save-path every save dialog is cancelled.
#include <cstdio>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include "frame/line.hpp"
#include "frame/save_dialog.hpp"
#include "storage/db.hpp"
#include "frame/invoke.hpp"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: plavo-invoke --data-dir DIR [--save-path FILE]\n";
  std::string data_dir;
  std::optional<std::string> save_path;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--save-path" && i + 1 < argc) {
      save_path = argv[++i];
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  auto core = vindrel_core::db::Core::open(data_dir);
  if (!core) {
    std::cerr << core.error().message() << '\n';
    return 1;
  }
  quembly_lib::lib::ManagedState state;
  state.manage("core", core->get());
  quembly_lib::lib::FixedPathSaveDialogs dialogs(save_path);
  state.manage(std::string(quembly_lib::lib::kSaveDialogsState), static_cast<quembly_lib::lib::SaveDialogs*>(&dialogs));

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    std::cout << quembly_lib::commands::answer_line(state, line) << std::endl;  // flushed per answer
  }
  return 0;
}
