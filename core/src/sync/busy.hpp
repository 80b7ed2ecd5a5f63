// Waiting out a busy server within one sync round.
//
// The server answers 503 "server_busy" with a Retry-After of a few seconds when what it
// shares between clients (the writer, memory) runs short for a moment. A round that took
// one such answer as its end would fail for a crowd that is gone a second later, so the
// feed and the push wait what the server says and ask again, a bounded number of times
// in the round and never longer than kLongestBusyWait at once. A 503 without Retry-After,
// or one past the round's budget, is the server's error as before, and so is every busy
// answer while the Core's busy waits are cut (a program that quits).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/transport.hpp"

namespace vindrel_core::sync {

inline constexpr int kBusyRetriesPerRound = 5;
inline constexpr std::chrono::seconds kLongestBusyWait{30};

// How many busy answers one round may still wait out; the round makes one and hands it
// to every request it sends.
struct BusyBudget {
  int retries_left = kBusyRetriesPerRound;
};

// The authorised request, asked again after each 503 with Retry-After while `budget` has
// retries left, after the server's wait (at most kLongestBusyWait). Its other answers and
// errors are returned as they are; a wait that is cut returns the busy answer at once.
Result<transport::HttpResponse> send_waiting_out_busy(db::Core& core, BusyBudget& budget, std::string_view method,
                                                      std::string_view path,
                                                      const std::optional<std::vector<std::uint8_t>>& body = {});

// Ends every busy wait of `core`'s rounds now and lets none begin until resume_busy_waits:
// the sync thread cuts them before it joins, so that a quit never sleeps out the server's
// Retry-After. Safe from any thread.
void cut_busy_waits(db::Core& core);
void resume_busy_waits(db::Core& core);

}  // namespace vindrel_core::sync
