// plavo-invoke --data-dir DIR [--save-path FILE] [--open-path FILE]
//              [--secret-store memory|keyring]: opens
// (or creates) the database in DIR as the program's setup does, then answers one command
// per line of standard input:
//   in:  name<TAB>json-arguments
//   out: ok<TAB>json | err<TAB>json
// Every save dialog chooses the --save-path FILE and every open dialog the --open-path
// FILE; a dialog without its flag is cancelled.
// The key store is the process's memory (gone when it exits, never written to DIR), the
// desktop's Secret Service keyring, or, without the flag, none: a command that needs keys
// then fails as on a device without a key store. Requests to the sync server go through
// the program's own HTTP client, which reads PLAVO_CA_FILE and the proxy variables once.
// Asynchronous commands are answered before the next line is read. The tool runs no
// background sync: "sync_now" runs its round in place, and "sync_nudge" answers null
// as in the program, its nudge reaching no thread.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>

#include "backup/restore.hpp"
#include "frame/line.hpp"
#include "frame/save_dialog.hpp"
#include "storage/db.hpp"
#include "frame/invoke.hpp"
#include "managed_state.hpp"
#include "storage/secret_store.hpp"
#include "sync/trigger.hpp"
#include "warmup.hpp"
#ifdef PLAVO_HAS_KEYRING
#include "keyring/keyring_store.hpp"
#endif
#ifdef PLAVO_HAS_HTTP
#include "http/http_transport.hpp"
#endif

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: plavo-invoke --data-dir DIR [--save-path FILE] [--open-path FILE] [--secret-store memory|keyring]\n";
  std::string data_dir;
  std::optional<std::string> save_path;
  std::optional<std::string> open_path;
  vindrel_core::secret_store::SecretStoreHandle secret_store;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = argv[++i];
    } else if (arg == "--save-path" && i + 1 < argc) {
      save_path = argv[++i];
    } else if (arg == "--open-path" && i + 1 < argc) {
      open_path = argv[++i];
    } else if (arg == "--secret-store" && i + 1 < argc) {
      std::string_view kind = argv[++i];
      if (kind == "memory") {
        secret_store = std::make_shared<vindrel_core::secret_store::MemorySecretStore>();
      } else if (kind == "keyring") {
#ifdef PLAVO_HAS_KEYRING
        secret_store = std::make_shared<quembly_lib::keystore::KeyringStore>();
#else
        std::cerr << "plavo-invoke: this build has no keyring store (built without the desktop)\n";
        return 2;
#endif
      } else {
        std::cerr << kUsage;
        return 2;
      }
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
  quembly_lib::lib::start_read_index_warmup(**core);
  if (secret_store) (*core)->install_secret_store(std::move(secret_store));
#ifdef PLAVO_HAS_HTTP
  (*core)->install_transport(quembly_lib::http::make_agent_transport());
#endif
  quembly_lib::lib::ManagedState state;
  state.core.set(core->get());
  quembly_lib::lib::FixedPathSaveDialogs dialogs(save_path, open_path);
  state.dialogs.set(&dialogs);
  vindrel_core::backup::PickedBackup picked;
  state.picked.set(&picked);
  // A trigger with no thread behind it: the receiving end is dropped at once, so every
  // signal is lost without notice, as a nudge to an ended thread is in the program.
  std::optional<quembly_lib::sync::SyncTrigger> worker;
  {
    auto [sender, receiver] = quembly_lib::sync::make_signal_channel();
    worker.emplace(std::make_shared<std::atomic<bool>>(false), sender);
  }
  state.worker.set(&*worker);

  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line == "\r") continue;
    std::cout << quembly_lib::commands::answer_line(state, line) << std::endl;  // flushed per answer
  }
  return 0;
}
