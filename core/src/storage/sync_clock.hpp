// The hybrid clock of field clocks, this device's node id, and the change capture that
// keeps field clocks, dirty flags and tombstones on every synced table.
//
// Lock order: the Core connection lock, then the clock mutex, never the reverse. The
// capture triggers draw clocks from inside statements, so under the connection lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::sync::clock {

inline constexpr std::int64_t kMaxClockMs = 9999999999999;
inline constexpr std::uint32_t kMaxCounter = 99999;

struct HybridClock {
  std::string node;
  std::int64_t last_ms = 0;
  std::uint32_t counter = 0;
};

// The clock state shared by the Core and the registered sync_clock() function.
struct SharedClock {
  std::mutex mutex;
  HybridClock state;
};
using ClockHandle = std::shared_ptr<SharedClock>;
// True while sync writes on the server's behalf; the capture triggers stay silent.
using MuteFlag = std::shared_ptr<std::atomic<bool>>;

// 13 digits of milliseconds (clamped), 5 of counter, then the node id.
std::string clock_text(const HybridClock& clock);
// Advances the state for one new clock at wall time `now_ms` and returns its text. At
// the top (kMaxClockMs, kMaxCounter) it stays there: the same text again, never a smaller one.
std::string next_clock(HybridClock& clock, std::int64_t now_ms);
// Moves the state forward to a clock seen elsewhere when that one is later; malformed
// texts are ignored. The caller holds the clock mutex or owns the state alone.
void observe_clock(HybridClock& clock, std::string_view text);

// "sync.node": 8 lower-case hex characters, made once from 4 random bytes.
Result<std::string> device_node_id(sql::Connection& conn);
// Seeds the clock from "sync.node" and "sync.clock", registers sync_clock() and
// sync_muted() over the given shared objects and sync_stamp() (the field clocks edit
// of one captured update), and re-creates the temporary capture
// triggers of every synced table. Runs after the migrations (and again after a restore).
Status install_change_capture(sql::Connection& conn, const ClockHandle& clock, const MuteFlag& muted);
// The same with a clock and mute flag of the connection's own.
Status install_change_capture(sql::Connection& conn);

}  // namespace vindrel_core::sync::clock
