#include "habits/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::habits {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// One query of the RRULE layer returns at most this many starts; longer ranges page.
constexpr std::size_t kPage = 1000;
// The engine counts from year 1 on; an anchor never goes further back.
constexpr Day kEarliestAnchor = date::sys_days(date::year{1} / 1 / 1);
// How many further periods a month step may try to find a month that has the start's
// day (29 February in a leap year is the rarest: at most 8 years of yearly steps).
constexpr std::int64_t kMonthStepTries = 4000;

std::int64_t day_number(Day day) { return day.time_since_epoch().count(); }

// The habit texts around the RRULE layer's reasons.
CoreError schedule_error(CoreError error) {
  constexpr std::string_view unreadable = "правило повторения не разобрать: ";
  constexpr std::string_view unfit = "правило повторения не подходит задаче: ";
  const std::string& text = error.text();
  if (error.kind() == CoreError::Kind::Invalid && text.starts_with(unreadable)) {
    return CoreError::invalid("расписание привычки не разобрать: " + text.substr(unreadable.size()));
  }
  if (error.kind() == CoreError::Kind::Invalid && text.starts_with(unfit)) {
    return CoreError::invalid("расписание привычки не подходит: " + text.substr(unfit.size()));
  }
  return error;
}

const rrule::Zone* utc_zone() {
  static const rrule::Zone* zone = [] {
    const rrule::Zone* z = rrule::Zone::find("UTC");
    return z ? z : rrule::Zone::find("Etc/UTC");
  }();
  return zone;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// INTERVAL as an unsigned 32-bit decimal with an optional "+"; anything else counts as 1.
std::int64_t interval_of(std::string_view upper_rule) {
  auto text = rule_parts(upper_rule, "INTERVAL=");
  if (!text) return 1;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || value == 0) return 1;
  return value;
}

// Whole periods of `period` days back from `start` until on or before `first`.
Day step_days(Day start, Day first, std::int64_t period) {
  std::int64_t gap = day_number(start) - day_number(first);
  std::int64_t steps = (gap + period - 1) / period;
  std::int64_t room = std::max<std::int64_t>(0, (day_number(start) - day_number(kEarliestAnchor)) / period);
  return Day(date::days(day_number(start) - std::min(steps, room) * period));
}

// Whole periods of `months` months back from `start` until on or before `first`, landing
// only on months that have the start's day: a habit started on the 31st is planned on
// the 31st, never on a shortened day that would then stick to later months.
std::optional<Day> step_months(Day start, Day first, std::int64_t months) {
  date::year_month_day ymd(start);
  auto month_index = [](date::year_month_day d) {
    return static_cast<std::int64_t>(static_cast<int>(d.year())) * 12 + static_cast<unsigned>(d.month()) - 1;
  };
  const std::int64_t start_month = month_index(ymd);
  auto candidate = [&](std::int64_t k) -> std::optional<Day> {
    std::int64_t index = start_month - k * months;  // at least 12: year 1 or later
    std::int64_t year = index / 12;
    auto month = static_cast<unsigned>(index % 12 + 1);
    date::year_month_day d{date::year{static_cast<int>(year)}, date::month{month}, ymd.day()};
    if (!d.ok()) return std::nullopt;
    return date::sys_days(d);
  };
  std::int64_t k = (start_month - month_index(date::year_month_day(first)) + months - 1) / months;
  for (std::int64_t tries = 0; tries < kMonthStepTries; ++tries, ++k) {
    if (start_month - k * months < 12) return std::nullopt;  // before year 1
    auto day = candidate(k);
    if (day && *day <= first) return day;
  }
  return std::nullopt;
}

}  // namespace

Result<Day> read_day(std::string_view text) {
  auto parsed = zones::parse_date(text);
  if (!parsed) return fail_invalid(fmt::format("день должен быть в виде ГГГГ-ММ-ДД, а не {}", text));
  return date::sys_days(*parsed);
}

std::string day_text(Day day) { return zones::format_date(date::year_month_day(day)); }

Result<std::string> check_schedule(std::string_view rule, std::string_view started_on) {
  std::string_view trimmed = text::trim(rule);
  if (trimmed.empty()) return fail_invalid("расписание привычки не может быть пустым");
  VC_TRY_ASSIGN(Day start, read_day(started_on));
  VC_TRY(parse_schedule(trimmed, start));
  return std::string(trimmed);
}

Result<rrule::Rule> parse_schedule(std::string_view rule, Day anchor) {
  const rrule::Zone* utc = utc_zone();
  if (!utc) return fail_invalid("расписание привычки не подходит: в базе поясов нет UTC");
  auto parsed = rrule::Rule::parse(rule, *utc, day_number(anchor) * kDayMs);
  if (!parsed) return fail(schedule_error(std::move(parsed).error()));
  return std::move(*parsed);
}

std::optional<std::string> rule_parts(std::string_view rule, std::string_view key) {
  std::size_t begin = 0;
  while (begin <= rule.size()) {
    std::size_t end = rule.find(';', begin);
    if (end == std::string_view::npos) end = rule.size();
    std::string_view part = text::trim(rule.substr(begin, end - begin));
    if (part.starts_with(key)) return std::string(part.substr(key.size()));
    begin = end + 1;
  }
  return std::nullopt;
}

Day anchor_for(std::string_view rule, Day started_on, Day first) {
  if (first >= started_on) return started_on;
  std::string upper = ascii_upper(rule);
  // A counted or bounded series begins where the habit does; moving it would move its end.
  if (upper.find("COUNT=") != std::string::npos || upper.find("UNTIL=") != std::string::npos) return started_on;
  auto freq = rule_parts(upper, "FREQ=");
  if (!freq) return started_on;
  const std::int64_t interval = interval_of(upper);
  if (*freq == "DAILY") return step_days(started_on, first, interval);
  if (*freq == "WEEKLY") return step_days(started_on, first, 7 * interval);
  if (*freq == "MONTHLY") return step_months(started_on, first, interval).value_or(started_on);
  if (*freq == "YEARLY") return step_months(started_on, first, 12 * interval).value_or(started_on);
  return started_on;
}

std::size_t PlannedDays::count() const {
  return static_cast<std::size_t>(std::count(marks_.begin(), marks_.end(), 1));
}

Result<PlannedDays> planned_days(const Habit& habit, Day first, Day last) {
  VC_TRY_ASSIGN(Day started_on, read_day(habit.started_on));
  PlannedDays planned(first, last);
  Day anchor = anchor_for(habit.rrule, started_on, first);
  if (anchor > last) return planned;
  VC_TRY_ASSIGN(rrule::Rule rule, parse_schedule(habit.rrule, anchor));
  // Whole days at both ends: a rule with BYHOUR plans its last day too.
  std::int64_t after = day_number(std::max(first, anchor)) * kDayMs - 1;
  const std::int64_t before = (day_number(last) + 1) * kDayMs;
  for (;;) {
    std::vector<std::int64_t> starts = rule.starts_between(after, before, kPage);
    for (std::int64_t start : starts) planned.add(Day(date::days(zones::floor_div(start, kDayMs))));
    if (starts.size() < kPage) break;
    after = starts.back();
  }
  return planned;
}

}  // namespace vindrel_core::habits
