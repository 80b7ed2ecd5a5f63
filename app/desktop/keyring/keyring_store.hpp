// KeyringStore: the desktop's SecretStore, on the freedesktop Secret Service (GNOME
// Keyring, KWallet's bridge) through libsecret's synchronous calls. The shell creates one
// at start-up and installs it into the Core's key-store slot; plavo-invoke uses it under
// --secret-store keyring.
//
// Each entry is one item of the user's default collection, which the keyring keeps on
// disk encrypted and unlocks with the session. The item is found by its attributes:
//   target   "backup-key-" + name + "." + "com.quembly.app"   (the entry's identity)
//   service  "com.quembly.app"
//   username "backup-key-" + name
// and carries a fixed label and the value's bytes as they are (content type
// application/octet-stream, no encoding).
//
// The store has no state of its own: every call builds its attributes from the name, makes
// one Secret Service request and keeps nothing, so any thread may call it at any time.
// libsecret keeps the process's connection to the service; a call that fails drops it and
// is made once more on a fresh one, so a key store started again under the program is
// reached on the next use. A write into a key store with no default collection (a desktop
// that never made a login keyring) has the service make one, which asks the person for
// its password with the service's own prompt, and says so when none was made. Names
// and values are checked against the same limits on every platform before the service is
// asked, so a refused call writes or removes nothing. Errors are texts; no text carries a
// value's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/secret_store.hpp"

namespace quembly_lib::keystore {

using vindrel_core::secret_store::StoreResult;

inline constexpr std::string_view kService = "com.quembly.app";
inline constexpr std::string_view kUserPrefix = "backup-key-";

// The item's identity and owner for an entry name, or the limit text when a name is too long.
struct EntryNames {
  std::string user;    // "backup-key-" + name
  std::string target;  // user + "." + service
};
StoreResult<EntryNames> entry_names(std::string_view name);

class KeyringStore final : public vindrel_core::secret_store::SecretStore {
 public:
  // Absent when no item has the entry's target.
  StoreResult<std::optional<vindrel_core::crypto::SecretBytes>> get_secret(std::string_view name) override;
  // Writes the item, replacing one with the same target.
  StoreResult<void> set_secret(std::string_view name, std::span<const std::uint8_t> value) override;
  // Succeeds when no item has the entry's target.
  StoreResult<void> delete_secret(std::string_view name) override;
};

}  // namespace quembly_lib::keystore
