// Task title search without a visit to every task per keystroke: an FTS5 trigram index
// of the folded titles (text::search_fold) in the connection's temporary schema, kept by
// temporary triggers on main.tasks, filled by the warm-up after open (or at once by the
// first search that needs it), and rebuilt through storage/derived.hpp when another
// connection or a restore changed the file under it. Nothing of it is stored. Until the
// warm-up has filled it, searches are answered by the scan.
//
// The rule is the one of "tasks_search": a live task matches when its folded title
// holds the folded needle as a byte substring. A trigram phrase finds exactly the
// titles that hold the needle's code points in a row, which for UTF-8 is the same
// thing, as long as the needle has three code points or more and none of the few that
// the tokenizer reads differently (match_phrase refuses those). Every other needle is
// answered by a scan that reads rowids and titles only.
//
// Row-level, like the row operations of tasks.hpp: the caller holds the connection
// under the Core lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/derived.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::tasks::search_index {

// The name of the index in derived_state, and of its FTS table temp.task_search.
inline constexpr std::string_view kIndexName = "task_search";

// The FTS5 query for a folded needle when the index answers it exactly as the
// substring rule does: the needle as one quoted phrase, quotes doubled. None for a
// needle of fewer than three code points (a trigram phrase needs three) and for one
// holding NUL, U+FFFD, U+FFFE or U+FFFF (the tokenizer ends a text at NUL and reads the
// other three as one character).
std::optional<std::string> match_phrase(std::string_view needle);

// Builds the index when it is missing or stale: registers plavo_fold, drops the table
// and triggers left from before, creates them and indexes every task (deleted ones
// too: deleted_at is checked when reading). Cheap when the index is current.
Status ensure_current(sql::Connection& conn);

// One warm-up turn: creates the index empty, or indexes at most `budget` more tasks;
// true once every task is in and the index is current.
Result<bool> warm_turn(sql::Connection& conn, std::int64_t budget);
// The index's warm-up for db::Core::start_warmup, with turns of a bounded length.
derived::WarmStep warm_step();

// Full task rows matching FTS query ?1, in search order, at most ?2 of them; only the
// rows returned are read in full. Needs ensure_current first.
extern const std::string kMatchQuery;

// The live tasks whose title folded holds `needle` (already trimmed and folded; empty
// matches all), not done first, then newest change, then id descending, at most
// `limit`. Uses the index when match_phrase takes the needle, building it if needed,
// unless the warm-up is about to build it or filling it.
// Everything is read in one read transaction (unless the caller has one open), so the
// freshness check, the index and the rows agree even while another process commits.
Result<std::vector<Task>> search(sql::Connection& conn, std::string_view needle, std::size_t limit);

}  // namespace vindrel_core::tasks::search_index
