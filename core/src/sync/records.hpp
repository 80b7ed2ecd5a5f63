// The sync records that cross into the pages: what one round did, the sync state of
// this device, and the space the account takes on the server. Plain values; the JSON
// shapes and descriptions live with the commands.
#pragma once

#include <cstdint>
#include <optional>

namespace vindrel_core::sync {

// The counters of one round, all zero when it starts.
struct SyncReport {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t conflicts = 0;
  std::uint32_t newer_schema = 0;
  std::uint32_t too_large = 0;
  std::uint32_t files_uploaded = 0;
  std::uint32_t files_downloaded = 0;

  bool operator==(const SyncReport&) const = default;
};

struct SyncStatus {
  bool signed_in = false;
  std::optional<std::int64_t> last_synced_at;  // ms UTC of the end of the last good round
  std::uint32_t pending = 0;                   // rows not yet on the server, tombstones included

  bool operator==(const SyncStatus&) const = default;
};

struct SyncUsage {
  std::int64_t used_bytes = 0;
  std::int64_t quota_bytes = 0;

  bool operator==(const SyncUsage&) const = default;
};

}  // namespace vindrel_core::sync
