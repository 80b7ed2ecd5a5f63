// The pull of remote records: pages through the server's feed from the stored cursor,
// applies each page (apply_pulled), stores the cursor after every page and announces
// the changed kinds. A pull from the start of the feed also sweeps away the local rows
// the server no longer has, except those it had acknowledged at versions above its
// feed's end: a server that lost them (a store rolled back) gets them again. A feed
// that ends below what the server acknowledged to this device is read again whole.
//
// Takes the connection lock itself, never across a server request; the account lock
// only inside each request.
#pragma once

#include <chrono>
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

// How long the pulls of one round may keep paging. A sound feed of a large account ends
// well within it; one that keeps promising more (each page one version further) would
// otherwise hold the round, and its lock, for as long as the server kept answering.
// The cursor is stored after every page, so a pull cut off here goes on from there in
// the next round.
inline constexpr std::chrono::minutes kPullBudget{5};

// What the pulls of one round share: a server that answers 410 again after the feed
// was restarted would otherwise keep the round restarting for ever, and the time
// budget is the round's, not each pull's.
struct PullRound {
  bool restarted = false;
  // Halved after a page whose transfer was cut (down to 1), for the rest of the round: a
  // link too slow or too poor for a page of 500 large records still moves by smaller ones.
  int page_limit = kPullPageLimit;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kPullBudget;
};

// One pull; raises the report's pulled, conflicts and newer_schema through the apply.
// Beyond the request's and the answer's errors, a second 410 in the same round, and a
// page that says more follow but does not move the cursor forward, are "сервер прислал
// ответ, который приложение не понимает: обновите его"; a page that says more follow
// once the round's deadline has passed is kEndlessFeedText (that page is applied and
// its cursor stored first).
inline constexpr std::string_view kEndlessFeedText =
    "сервер присылает записи без конца: синхронизация прервана, продолжится в следующий раз";
Status pull_records(db::Core& core, const SyncContext& context, SyncReport& report, PullRound& round);

}  // namespace vindrel_core::sync
