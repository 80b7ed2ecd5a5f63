// Recovery words issued and not yet typed back: they live only in memory, in the Core's
// state slots, until the user proves to have written them down; empty when the Core is
// opened and never written to disk.
//
// The pending-words lock comes before the account lock (confirming new words asks
// whether anybody is signed in); its holder may take the Core's connection lock (one
// settings write at a time) and the key-store slot lock inside it, never the other way
// round.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "storage/crypto.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

// Every member but the key id is secret, and the secret types zero themselves, so
// dropping the value is the wipe (the Core going included).
struct PendingWords {
  crypto::SecretText phrase;            // the 12 words joined by single spaces
  crypto::Key key;                      // the data key the words will wrap
  crypto::KeyId key_id{};
  std::array<std::uint8_t, 2> check{};  // 1-based positions to type back, ascending
};

// The pending words under their lock, for this object's lifetime.
class LockedPendingWords {
 public:
  LockedPendingWords(std::unique_lock<std::mutex> lock, std::optional<PendingWords>& slot)
      : lock_(std::move(lock)), slot_(&slot) {}
  std::optional<PendingWords>& operator*() { return *slot_; }
  std::optional<PendingWords>* operator->() { return slot_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<PendingWords>* slot_;
};

// The words waiting for confirmation. Taking the lock never fails: a holder that threw
// released it on the way out.
LockedPendingWords lock_pending_words(db::Core& core);
// Drops any pending words under their lock (the restore and the cancel).
void wipe_pending_words(db::Core& core);

}  // namespace vindrel_core::backup
