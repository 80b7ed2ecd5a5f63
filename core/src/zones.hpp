// Time zones by exact IANA name from the system zone database, and calendar dates
// ("YYYY-MM-DD") that exist in the proleptic Gregorian calendar.
#pragma once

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

}  // namespace vindrel_core::zones
