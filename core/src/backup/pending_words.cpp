#include "backup/pending_words.hpp"

#include "storage/db.hpp"

namespace vindrel_core::backup {

namespace {

// The backup's slot on the Core.
struct PendingWordsState {
  std::mutex mutex;
  std::optional<PendingWords> words;
};

}  // namespace

LockedPendingWords lock_pending_words(db::Core& core) {
  auto& state = core.slot<PendingWordsState>();
  return LockedPendingWords(std::unique_lock(state.mutex), state.words);
}

void wipe_pending_words(db::Core& core) {
  auto slot = lock_pending_words(core);
  slot->reset();  // the phrase's whole buffer and the key bytes are zeroed by their types
}

}  // namespace vindrel_core::backup
