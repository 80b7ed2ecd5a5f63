// Local days of a zone and how a session's duration is spread over them and over
// windows. The pause is never placed where it happened: it thins the whole session
// evenly, so every stretch of wall-clock time carries the same share of the duration.
#include <algorithm>
#include <cmath>

#include "focus/focus.hpp"
#include "focus/internal.hpp"
#include "storage/db.hpp"
#include "time/zones.hpp"

namespace vindrel_core::focus {

namespace {

constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kDayMs = 86'400'000;

// Local days are read on a calendar of the years −262,143 to 262,142, the range every
// device that keeps these records can show; a stored instant outside it (a corrupt or
// foreign row) stands for the current moment.
const std::int64_t kFirstReadableMs = zones::days_from_civil({-262'143, 1, 1}) * kDayMs;
const std::int64_t kLastReadableMs = zones::days_from_civil({262'143, 1, 1}) * kDayMs - 1;

std::string day_text(std::int64_t day_number) { return zones::format_civil(zones::civil_from_days(day_number)); }

}  // namespace

std::int64_t saturating_ms(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it and at least −2^63 converts.
  constexpr double kLimit = 9'223'372'036'854'775'808.0;
  if (value >= kLimit) return INT64_MAX;
  if (value <= -kLimit) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

std::int64_t scaled_ms(std::int64_t part, std::int64_t whole, std::int64_t of) {
  return saturating_ms(std::round(static_cast<double>(part) * static_cast<double>(whole) / static_cast<double>(of)));
}

std::int64_t local_day_number(const zones::Zone& zone, std::int64_t ms) {
  if (ms < kFirstReadableMs || ms > kLastReadableMs) ms = db::now_ms();
  return zones::floor_div(zone.local_seconds(zones::floor_div(ms, 1000)), kDaySeconds);
}

std::int64_t local_day_start_ms(const zones::Zone& zone, std::int64_t day_number) {
  zones::LocalMapping midnight = zone.resolve(day_number * kDaySeconds);
  if (midnight.count >= 1) return midnight.earlier * 1000;
  // The clock change skips midnight. Midnight read with the offset before the change
  // lies just after the change, in the offset span that the change opens; that span's
  // first instant is the first moment whose local date is this day. (Reading midnight
  // as UTC instead would put the day's first hours on the day before in every zone
  // away from UTC.)
  return zone.span_at(midnight.gap_instant).begin * 1000;
}

std::vector<FocusDayPart> day_parts(std::int64_t started_at, std::int64_t ended_at, std::int64_t duration_ms,
                                    const zones::Zone& zone) {
  std::int64_t first_day = local_day_number(zone, started_at);
  std::int64_t span = zones::sub_sat(ended_at, started_at);
  if (span <= 0) return {FocusDayPart{day_text(first_day), 0}};

  // The days with wall-clock time of the session in them, with that time.
  struct Overlap {
    std::int64_t day;
    std::int64_t ms;
  };
  std::vector<Overlap> overlaps;
  std::int64_t last_day = local_day_number(zone, ended_at);
  std::int64_t from = local_day_start_ms(zone, first_day);
  for (std::int64_t day = first_day; day <= last_day; ++day) {
    std::int64_t to = local_day_start_ms(zone, day + 1);
    std::int64_t overlap = zones::sub_sat(std::min(to, ended_at), std::max(started_at, from));
    if (overlap > 0) overlaps.push_back({day, overlap});
    from = to;
  }
  // A clock set back across midnight can put the end on an earlier date than the start.
  if (overlaps.empty()) return {FocusDayPart{day_text(first_day), duration_ms}};

  std::vector<FocusDayPart> parts;
  parts.reserve(overlaps.size());
  std::int64_t given = 0;
  for (std::size_t i = 0; i < overlaps.size(); ++i) {
    // The last day with time in it takes what the rounded shares before it left, so the
    // parts always add up to the duration (also when the session ends at midnight).
    std::int64_t ms = i + 1 == overlaps.size() ? zones::sub_sat(duration_ms, given)
                                               : scaled_ms(overlaps[i].ms, duration_ms, span);
    parts.push_back({day_text(overlaps[i].day), ms});
    given = zones::add_sat(given, ms);
  }
  return parts;
}

std::int64_t window_share(const FocusSession& session, std::int64_t from_ms, std::int64_t to_ms) {
  if (!session.ended_at || !session.duration_ms) return 0;
  std::int64_t duration = *session.duration_ms;
  std::int64_t span = zones::sub_sat(*session.ended_at, session.started_at);
  if (span <= 0) return from_ms <= session.started_at && session.started_at <= to_ms ? duration : 0;
  std::int64_t overlap = zones::sub_sat(std::min(to_ms, *session.ended_at), std::max(session.started_at, from_ms));
  if (overlap <= 0) return 0;
  if (overlap < span) return scaled_ms(overlap, duration, span);
  return duration;
}

}  // namespace vindrel_core::focus
