// The pull of remote records: pages through the server's feed from the stored cursor,
// applies each page (apply_pulled), stores the cursor after every page and announces
// the changed kinds. A pull from the start of the feed also sweeps away the local rows
// the server no longer has.
//
// Takes the connection lock itself, never across a server request; the account lock
// only inside each request.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "sync/records.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

inline constexpr int kPullPageLimit = 500;
inline constexpr std::string_view kCursorSetting = "sync.cursor";

// The stored cursor; absent or unreadable text is 0 (the start of the feed).
std::int64_t parse_cursor(const std::optional<std::string>& text);

// What the pulls of one round share: a server that answers 410 again after the feed
// was restarted would otherwise keep the round restarting for ever.
struct PullRound {
  bool restarted = false;
};

// One pull; raises the report's pulled, conflicts and newer_schema through the apply.
// Beyond the request's and the answer's errors, a second 410 in the same round, and a
// page that says more follow but does not move the cursor forward, are "сервер прислал
// ответ, который приложение не понимает: обновите его".
Status pull_records(db::Core& core, const SyncContext& context, SyncReport& report, PullRound& round);

}  // namespace vindrel_core::sync
