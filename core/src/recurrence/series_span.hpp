// Which repeating tasks a window read has to expand. Expansion looks only at the rule
// starts near the window, so a series none of whose starts can lie there has nothing to
// show in it; this index keeps, for every live series, the earliest instant a start can
// lie at and the latest instant an occurrence from a start can reach (endless rules:
// unbounded), and answers the series that pass both bounds. A superset, with margins of
// days, of the series with occurrences in the window: the expansion still decides.
//
// It lives in the connection's temporary schema (storage/derived.hpp): built by the
// warm-up after open (or by the first read that finds it missing), and marked stale for
// a task by temporary triggers on every write of its schedule, its deletion and its
// rule, then brought up to date at the next read. A series marked stale passes on a rough
// span read from its stored columns and its rule's text, so a read before the warm-up has
// made the index answers without it, and without expanding every series; the warm-up's
// first turn stores that rough span for every series and its later turns replace it with
// the series' own, so a read between them judges only the written series itself.
// Exceptions do not count in the index: an edit that moves an occurrence far from its
// own start is found apart, by moved_in_query below.
#pragma once

#include <cstdint>
#include <string>

#include "storage/derived.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::series_span {

// What a series must pass to be expanded for a window: reach_ms > reach_after and
// first_ms < first_before.
struct Bounds {
  std::int64_t reach_after = 0;
  std::int64_t first_before = 0;
  bool pending = false;  // the warm-up has not made the index yet: the read goes without it
};

// Brings the index up to date (unless the warm-up is about to build it or filling it) and
// answers the bounds for the window [from_ms, to_ms]; a window far outside the calendar's
// usual years passes every series.
Result<Bounds> bounds_for(sql::Connection& conn, std::int64_t from_ms, std::int64_t to_ms);

// The FROM clause of a series read for these bounds: the index, then as `t` the task of
// each series that passes; ?reach_param and ?first_param bind Bounds' two fields. Every
// live series has its row or is marked stale, and a stale one (every one, before the
// index is made) passes on a rough span from its stored columns and its rule's text
// alone, looser than its row's; so the clause keeps every series that can reach the
// window (the caller still joins the rule and checks that the task is live).
std::string from_clause(const Bounds& bounds, int reach_param, int first_param);

// The task ids of the series with an occurrence edited to start in the window, wherever
// its own date lies (a superset: the expansion decides). ?from_ms_param and ?to_ms_param
// bind the window's instants, ?from_day_param and ?to_day_param its local days.
std::string moved_in_query(int from_ms_param, int to_ms_param, int from_day_param, int to_day_param);

// One warm-up turn: creates the index with a rough span for every live series, or settles
// at most `budget` series marked stale or still rough; true once none is left and the
// index is current.
Result<bool> warm_turn(sql::Connection& conn, std::int64_t budget);
// The index's warm-up for db::Core::start_warmup, with turns of a bounded length.
derived::WarmStep warm_step();

}  // namespace vindrel_core::series_span
