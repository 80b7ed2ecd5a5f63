// The read indexes the subsystems keep in the connection (storage/derived.hpp), warmed
// in this order right after the Core opens: the window's first, since the home screen
// asks a window at once, then the title search's.
#pragma once

#include "storage/db.hpp"

namespace quembly_lib::lib {

// Starts the Core's warm-up thread over every read index; the program and the headless
// tool call it once, right after opening.
void start_read_index_warmup(vindrel_core::db::Core& core);

}  // namespace quembly_lib::lib
