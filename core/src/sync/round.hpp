// One sync round and what the pages read of sync: the round brings this device and the
// server level (bookkeeping check, up to four passes of pull then push, the picture
// files, the recovery upload, the stamps); the status counts what still waits to go
// out; the usage asks the server how much space the account takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "sync/records.hpp"

namespace vindrel_core::sync {

// Device-local settings of the round (never pushed): the record schema and the account
// the bookkeeping belongs to, and the stamps of the last good round.
inline constexpr std::string_view kSchemaSetting = "sync.schema";
inline constexpr std::string_view kUserSetting = "sync.user";
inline constexpr std::string_view kLastAtSetting = "sync.lastAt";
inline constexpr std::string_view kClockSetting = "sync.clock";
inline constexpr std::uint32_t kMaxPasses = 4;

struct RoundResult {
  SyncReport report;
  // Rows that this round could not send and that another round a second later would not
  // send either (too large, refused in the last pass): the background schedule does not
  // repeat a round every second for them.
  std::uint32_t held_back = 0;
};

// A whole round under the Core's sync-round lock; blocks the calling thread. Errors:
// Account "устройство не вошло в аккаунт", "ключа данных нет: войдите в аккаунт
// заново", "ключа данных нет на устройстве: введите слова восстановления", and those of
// the steps.
Result<RoundResult> run_sync_round(db::Core& core);
// The same, for callers that want only the counters ("sync_now").
Result<SyncReport> run_sync(db::Core& core);

Result<SyncStatus> sync_status(db::Core& core);

// GET /v1/sync/usage.
Result<SyncUsage> sync_usage(db::Core& core);

}  // namespace vindrel_core::sync
