// Read-side indexes of the connection's own: tables, triggers and virtual tables in its
// temporary schema that answer a read without visiting every stored row. Nothing of
// them is stored: each is built on its first use and kept current by temporary triggers
// on the stored tables, so a write through this connection updates it in the same
// statement.
//
// Two kinds of change fire no trigger here: a commit by another connection to the same
// file (another process), and a restore, which copies pages under the connection. For
// the first, each use compares the file's data version with the one seen when the index
// was last known current; for the second the restore forgets every index. Either way
// the next use rebuilds.
#pragma once

#include <string_view>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::derived {

// Whether the index `name` is built and no other connection has committed since it was
// last marked current. When false the caller drops what it had, builds afresh and calls
// mark_current.
Result<bool> is_current(sql::Connection& conn, std::string_view name);
// Records that `name` is built and current as of the file's present data version.
Status mark_current(sql::Connection& conn, std::string_view name);
// Forgets every index, so that each one's next use rebuilds it.
Status forget_all(sql::Connection& conn);

}  // namespace vindrel_core::derived
