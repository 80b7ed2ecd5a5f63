// The change capture that keeps field clocks, dirty flags and tombstones on every synced
// table, the hybrid clock it draws field clocks from and this device's node id, with the
// stamp that lets a bulk UPDATE keep its rows' field clocks itself.
//
// Lock order: the Core connection lock, then the clock mutex, never the reverse. The
// capture triggers draw clocks from inside statements, so under the connection lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::change_capture {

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
Status install(sql::Connection& conn, const ClockHandle& clock, const MuteFlag& muted);
// The same with a clock and mute flag of the connection's own.
Status install(sql::Connection& conn);

// Raises a mute flag for its lifetime and lowers it at the end (an atomic exchange each
// way), so it is for a flag that is down.
class MuteCapture {
 public:
  explicit MuteCapture(const MuteFlag& flag) : flag_(flag) { flag_->exchange(true); }
  ~MuteCapture() { flag_->exchange(false); }
  MuteCapture(const MuteCapture&) = delete;
  MuteCapture& operator=(const MuteCapture&) = delete;

 private:
  MuteFlag flag_;
};

// A column an UPDATE sets, and the SQL of its new value: a parameter or a constant, since
// the stamp below evaluates it once more per row.
struct Assignment {
  std::string_view column;
  std::string_view value;
};

// The assignment ", field_clocks = …" that closes the SET list of an UPDATE of `table`
// setting exactly `assigned` (and dirty = 1), with which the UPDATE stamps its own rows as
// the capture's update trigger would: one fresh clock per row for the assigned columns
// whose value changes, members added in the table's column order, the clocks untouched
// on a row where nothing changes. Run through run_stamped(), such an UPDATE writes each
// row once, where the trigger writes it a second time. Made once per Core, table and
// assignments (a table's columns do not change while a Core is open); `conn` is the
// Core's connection, locked by the caller. None while the capture is muted, and for a
// table that is not captured or is "settings" (whose trigger also asks for `synced`): the
// UPDATE then leaves the clocks to the trigger. Invalid when an assigned column is not
// the table's.
Result<std::optional<std::string>> own_stamp(db::Core& core, sql::Connection& conn, std::string_view table,
                                             std::span<const Assignment> assigned);
// Runs an UPDATE built with own_stamp()'s value, with the capture trigger muted for it
// when it carries a stamp.
Status run_stamped(db::Core& core, sql::Statement& update, const std::optional<std::string>& stamp);

}  // namespace vindrel_core::change_capture
