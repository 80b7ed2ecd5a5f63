// The RRULE layer under recurrence and habits: time zones whose offsets stay right past
// the end of the compiled tables, the mapping between wall-clock times and instants, and
// RFC 5545 rules (libical) bound to a start in a zone.
//
// libical iterates floating wall-clock times; everything that depends on the zone (UNTIL,
// DST gaps and overlaps) is decided here, not by the engine. All functions are pure and
// safe to call from any thread; Zone objects live for the whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "error.hpp"

namespace vindrel_core::rrule {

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

// Instants the calendar holds: years -262143 to 262142. Outside it, callers substitute
// the current moment.
bool in_calendar(std::int64_t ms);
// The instant itself when the calendar holds it, else the current moment.
std::int64_t calendar_or_now(std::int64_t ms);

// ---- Zones.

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
  // The zone with exactly this IANA name, or nullptr; cached for the process.
  static const Zone* find(std::string_view name);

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
// Milliseconds of an instant as "%Y%m%dT%H%M%SZ" in UTC.
std::string format_utc_basic(std::int64_t ms);

// ---- Rules.

// The parts of a rule text the engine and this layer agree on.
struct RuleInfo {
  std::optional<int> count;
};

// A rule bound to its start (DTSTART) in a zone. Iteration is bounded: at most
// kStepBudget engine steps per call, and rules without COUNT jump ahead to the asked
// range instead of walking from the start. One thread at a time may use a Rule.
class Rule {
 public:
  static constexpr std::size_t kStepBudget = 20000;

  // Fails with Invalid "правило повторения не разобрать: {}" for a text the engine or
  // this layer cannot read, and "правило повторения не подходит задаче: {}" for a rule
  // that does not fit the start (UNTIL before it, no possible date, ...).
  static Result<Rule> parse(std::string_view text, const Zone& zone, std::int64_t start_ms);

  Rule(Rule&&) noexcept;
  Rule& operator=(Rule&&) noexcept;
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;
  ~Rule();

  // Starts s with after_ms < s < before_ms, ascending, at most `limit` of them (the
  // earliest). What the step budget cuts is left out like what the limit cuts.
  std::vector<std::int64_t> starts_between(std::int64_t after_ms, std::int64_t before_ms, std::size_t limit) const;
  // How many starts lie before `ms`; none when the budget ran out first.
  std::optional<std::int64_t> count_before(std::int64_t ms) const;
  std::optional<int> count() const;
  const Zone& zone() const { return *zone_; }
  std::int64_t start_ms() const { return start_ms_; }

  struct Impl;

 private:
  explicit Rule(std::unique_ptr<Impl> impl, const Zone& zone, std::int64_t start_ms);
  std::unique_ptr<Impl> impl_;
  const Zone* zone_;
  std::int64_t start_ms_;
};

}  // namespace vindrel_core::rrule
