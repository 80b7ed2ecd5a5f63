// The hybrid clock of field clocks, this device's node id, and the change capture that
// keeps field clocks, dirty flags and tombstones on every synced table.
#pragma once

#include <string>

#include "error.hpp"
#include "sql.hpp"

namespace vindrel_core::sync::clock {

// "sync.node": 8 lower-case hex characters, made once from 4 random bytes.
Result<std::string> device_node_id(sql::Connection& conn);
// Registers sync_clock() and sync_muted() and re-creates the temporary capture triggers
// of every synced table. Runs after the migrations (and again after a restore).
Status install_change_capture(sql::Connection& conn);

}  // namespace vindrel_core::sync::clock
