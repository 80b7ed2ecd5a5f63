// Read-side indexes of the connection's own: tables, triggers and virtual tables in its
// temporary schema that answer a read without visiting every stored row. Nothing of
// them is stored: each is built after the connection opens, or on its first use, and
// kept current by temporary triggers on the stored tables, so a write through this
// connection updates it in the same statement.
//
// An index is built either at once by the read that finds it missing, or in turns by
// the Core's warm-up thread (db::Core::start_warmup), a bounded slice of rows per turn
// under the connection lock. From the warm-up's start until it has filled the index, a
// read answers without the part not yet filled, so no read pays for the whole build.
//
// Two kinds of change fire no trigger here: a commit by another connection to the same
// file (another process), and a restore, which copies pages under the connection. For
// the first, each use compares the file's data version with the one seen when the index
// was last known current; for the second the restore forgets every index. Either way
// the next use rebuilds.
#pragma once

#include <functional>
#include <string_view>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::derived {

enum class State {
  Stale,    // missing, or another connection committed since it was marked: rebuild
  Pending,  // missing, and the warm-up will build it: a read answers without it
  Filling,  // its triggers run and part of its rows are in; the warm-up fills the rest
  Current,  // complete and current
};

// Where the index `name` stands as of the file's present data version.
Result<State> state(sql::Connection& conn, std::string_view name);
// Whether the index `name` is built and no other connection has committed since it was
// last marked current. When false the caller drops what it had, builds afresh and calls
// mark_current.
Result<bool> is_current(sql::Connection& conn, std::string_view name);
// Records that `name` is built and current as of the file's present data version.
Status mark_current(sql::Connection& conn, std::string_view name);
// Records that `name` has its tables and triggers as of the file's present data version
// and is being filled.
Status mark_filling(sql::Connection& conn, std::string_view name);
// Records that the warm-up will build `name`, so that a read before it does answers
// without the index rather than building it whole on the caller's time. A commit by
// another connection changes nothing: the warm-up builds from what is there then.
Status mark_pending(sql::Connection& conn, std::string_view name);
// Forgets the index `name`, so that its next use rebuilds it.
Status forget(sql::Connection& conn, std::string_view name);
// Forgets every index, so that each one's next use rebuilds it.
Status forget_all(sql::Connection& conn);

// The warm-up of the index `name`. One turn, run under the connection lock inside a
// read transaction of its own, does a bounded slice of the work and answers whether the
// index is now current; a turn that finds the index stale or pending starts it afresh.
struct WarmStep {
  std::string_view name;
  std::function<Result<bool>(sql::Connection&)> turn;
};

}  // namespace vindrel_core::derived
