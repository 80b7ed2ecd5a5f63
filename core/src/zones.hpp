// Time zones by exact IANA name from the system zone database, and calendar dates
// ("YYYY-MM-DD") that exist in the proleptic Gregorian calendar.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace vindrel_core::zones {

// The zone with exactly this (case-sensitive) IANA name, or nullptr. Names that are not
// zones of the database ("localtime", "", paths) give nullptr.
const date::time_zone* find_zone(std::string_view name);
// "YYYY-MM-DD" with four, two and two ASCII digits and a real calendar day.
std::optional<date::year_month_day> parse_date(std::string_view text);
std::string format_date(date::year_month_day day);
// The instant at which `day` begins in `zone`: local midnight, the earlier instant when
// midnight is repeated, 01:00 when midnight is skipped; none when 01:00 is not one
// single instant either. Past the end of the compiled tables (2037) the zone's POSIX
// rule decides, so daylight saving goes on after 2037.
std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const date::time_zone& zone,
                                                                   date::year_month_day day);

}  // namespace vindrel_core::zones
