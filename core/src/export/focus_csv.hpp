// The focus and meditation sessions of a period as a CSV file: one record per finished
// session, with its local start and end, its length in whole minutes, its task, its
// note and its kind. Sessions are written whole, also where they stick out of the
// period; a running session, paused or not, has no end yet and is left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/csv.hpp"
#include "focus/focus.hpp"
#include "storage/error.hpp"
#include "time/zones.hpp"

namespace vindrel_core::csv_export {

// The instant as local "%Y-%m-%d %H:%M" in `zone`, at the offset the zone has at that
// very instant (clock changes respected); seconds are dropped, not rounded. An instant
// outside the calendar (years -262143 to 262142) gives the empty text.
std::string local_datetime_text(std::int64_t ms, const zones::Zone& zone);

// The header "начало", "конец", "минут", "задача", "пометка", "вид", then one record per
// finished session, oldest start first. `sessions` is in the order of
// focus::sessions_between, newest start first. Returns the finished file text.
Result<std::string> focus_csv(const std::vector<focus::FocusSession>& sessions, const zones::Zone& zone,
                              CsvSeparator separator);

}  // namespace vindrel_core::csv_export
