// Time zones by exact IANA name from the system zone database, calendar dates
// ("YYYY-MM-DD") that exist in the proleptic Gregorian calendar, and the mapping between
// wall-clock times and instants.
//
// The compiled tables stop at 2037 and the date library keeps their last offset forever
// after; Zone reads the POSIX TZ rule at the end of the zone file so that daylight saving
// goes on. All functions are safe to call from any thread; Zone objects live for the
// whole process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace vindrel_core::zones {

// ---- Saturating arithmetic: results clamp at the 64-bit extremes instead of wrapping.
std::int64_t add_sat(std::int64_t a, std::int64_t b);
std::int64_t sub_sat(std::int64_t a, std::int64_t b);

// ---- Civil calendar (proleptic Gregorian) on 64-bit counts.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  bool operator==(const CivilDate&) const = default;
};
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);
// Floor division, for seconds → days and milliseconds → seconds.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
// "YYYY-MM-DD" (four digits at least, a minus before negative years).
std::string format_civil(const CivilDate& date);

// "YYYY-MM-DD" with four, two and two ASCII digits and a real calendar day.
std::optional<date::year_month_day> parse_date(std::string_view text);
// A day as the date library's "%Y-%m-%d" reads it: up to four digits of year with an
// optional sign, one or two of month and of day ("2024-6-1"), nothing after, and a real
// calendar day. For texts that only name a day; a text kept or compared as a key
// ("2024-6-1" sorts after "2024-06-15") is checked with parse_date.
std::optional<date::year_month_day> parse_date_lax(std::string_view text);
std::string format_date(date::year_month_day day);

// ---- Zones.

// The zone with exactly this (case-sensitive) IANA name, or nullptr. Names that are not
// zones of the database ("localtime", "", paths) give nullptr.
const date::time_zone* find_zone(std::string_view name);

// Instants (UTC seconds) that show one wall-clock time: none in a gap, two in an overlap.
struct LocalMapping {
  int count = 0;
  std::int64_t earlier = 0;
  std::int64_t later = 0;
  // In a gap: the instant read with the offset in force before the gap (RFC 5545).
  std::int64_t gap_instant = 0;
};

// A stretch of time with one UTC offset: [begin, end) in UTC seconds.
struct OffsetSpan {
  std::int64_t begin = 1;
  std::int64_t end = 0;
  std::int64_t offset = 0;
  bool contains(std::int64_t t) const { return t >= begin && t < end; }
};

class Zone;

// Remembers the last offsets looked up, for walks that ask about nearby instants.
class OffsetCursor {
 public:
  explicit OffsetCursor(const Zone& zone) : zone_(&zone) {}
  std::int64_t offset_at(std::int64_t utc_seconds);

 private:
  const Zone* zone_;
  OffsetSpan recent_[2];
  int next_ = 0;
};

class Zone {
 public:
  // The zone with exactly this IANA name (as find_zone), or nullptr; cached for the process.
  static const Zone* find(std::string_view name);
  // The same for a zone of the database.
  static const Zone& of(const date::time_zone& tz);

  const std::string& name() const { return name_; }
  // UTC offset in seconds at an instant (UTC seconds), and the span it holds for.
  std::int64_t offset_at(std::int64_t utc_seconds) const;
  OffsetSpan span_at(std::int64_t utc_seconds) const;
  // Wall-clock seconds since 1970-01-01 00:00 at an instant.
  std::int64_t local_seconds(std::int64_t utc_seconds) const;
  LocalMapping resolve(std::int64_t local_seconds) const;
  LocalMapping resolve(std::int64_t local_seconds, OffsetCursor& cursor) const;
  // RFC 5545 reading of a wall-clock time: the earlier instant of a repeated time, the
  // offset before the gap for a skipped one.
  std::int64_t instant_of(std::int64_t local_seconds) const;
  std::int64_t instant_of(std::int64_t local_seconds, OffsetCursor& cursor) const;

  struct Footer;  // the POSIX TZ rule that continues the table

  Zone(std::string name, const date::time_zone* tz, std::optional<std::int64_t> table_end,
       std::shared_ptr<const Footer> footer);

 private:
  std::string name_;
  const date::time_zone* tz_;
  // From this instant on the footer rule decides (the last transition of the table).
  std::optional<std::int64_t> table_end_;
  std::shared_ptr<const Footer> footer_;
};

// The local calendar date of an instant (ms) in a zone.
CivilDate local_date(std::int64_t ms, const Zone& zone);

// The instant at which `day` begins in `zone`: local midnight, the earlier instant when
// midnight is repeated, 01:00 when midnight is skipped; none when 01:00 is not one
// single instant either.
std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const Zone& zone, date::year_month_day day);
std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const date::time_zone& zone,
                                                                   date::year_month_day day);

}  // namespace vindrel_core::zones
