// Inside the focus module: how a session row becomes a FocusSession, and the rules its
// files share. Not for other modules; they use focus.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "focus/focus.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::focus {

inline constexpr std::string_view kSessionsTable = "focus_sessions";

// The columns every session read selects: the row `s` with its task's title and colour
// (the task's own deletion mark is not looked at, so a deleted task still names its
// sessions). A query appends its WHERE and ORDER BY.
inline constexpr std::string_view kSelectSessions =
    "SELECT s.*, t.title AS task_title, t.color AS task_color FROM focus_sessions AS s "
    "LEFT JOIN tasks AS t ON t.id = s.task_id ";

// Every row of a bound session query, completed: the kind parsed, the duration of a
// finished session, and with a zone its day parts. The first failing row fails all.
Result<std::vector<FocusSession>> collect_sessions(sql::Statement& stmt, const zones::Zone* zone);

// An INTEGER column; any other storage class (NULL too, for the first) is a Db mismatch.
Result<std::int64_t> integer_column(const sql::Statement& row, int index);
Result<std::optional<std::int64_t>> optional_integer_column(const sql::Statement& row, int index);

// A double as whole milliseconds, cut toward zero: NaN is 0, values beyond the 64-bit
// range take its ends.
std::int64_t saturating_ms(double value);
// `part` × `whole` ÷ `of` in double precision, rounded half away from zero.
std::int64_t scaled_ms(std::int64_t part, std::int64_t whole, std::int64_t of);

// The accumulated pause of `session` when it ends at `ended_at`: an open pause is closed
// there (it grows by the time since it began, if any), and the whole is capped at the
// session's span, as the table requires of a finished session. `ended_at` is not before
// the start.
std::int64_t pause_at_end(const FocusSession& session, std::int64_t ended_at);

}  // namespace vindrel_core::focus
