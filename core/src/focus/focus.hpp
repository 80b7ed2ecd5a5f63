// Focus sessions: the reads other modules need of the `focus_sessions` table.
//
// Every function takes the open connection of `Core`; the caller holds its lock and,
// when it has one, its transaction. Deleted rows (`deleted_at` set) are never read.
#pragma once

#include <optional>
#include <string>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::focus {

// The id of the running session: the live row without an end that started last. Two
// open rows can meet after a sync; only the later start counts. None when nothing runs.
Result<std::optional<std::string>> running_session_id(sql::Connection& conn);

}  // namespace vindrel_core::focus
