#include "recurrence/rrule.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "storage/db.hpp"

namespace vindrel_core::rrule {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// libical counts no further than this year.
constexpr std::int64_t kLastEngineYear = 2582;
const std::int64_t kMinCalendarMs = days_from_civil({-262143, 1, 1}) * kDayMs;
const std::int64_t kMaxCalendarMs = days_from_civil({262143, 1, 1}) * kDayMs - 1;

}  // namespace

bool in_calendar(std::int64_t ms) { return ms >= kMinCalendarMs && ms <= kMaxCalendarMs; }

std::int64_t calendar_or_now(std::int64_t ms) { return in_calendar(ms) ? ms : db::now_ms(); }

std::string format_utc_basic(std::int64_t ms) {
  std::int64_t s = floor_div(ms, 1000);
  CivilDate d = civil_from_days(floor_div(s, 86400));
  std::int64_t in_day = s - floor_div(s, 86400) * 86400;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day, in_day / 3600, in_day / 60 % 60,
                     in_day % 60);
}

// ---- Rules over libical.

namespace {

std::string upper_key(std::string_view part) {
  auto eq = part.find('=');
  std::string key(part.substr(0, eq));
  std::string out;
  for (char c : key) {
    if (c != ' ' && c != '\t') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    auto semi = text.find(';', begin);
    if (semi == std::string_view::npos) semi = text.size();
    out.push_back(text.substr(begin, semi - begin));
    begin = semi + 1;
  }
  return out;
}

CoreError unreadable(std::string detail) {
  return CoreError::invalid("правило повторения не разобрать: " + detail);
}
CoreError unfit(std::string detail) { return CoreError::invalid("правило повторения не подходит задаче: " + detail); }

struct IcalRule {
  icalrecurrencetype rec;
  int error;
};

IcalRule ical_parse(const std::string& text) {
  icalerror_clear_errno();
  icalrecurrencetype rec = icalrecurrencetype_from_string(text.c_str());
  int error = static_cast<int>(icalerrno);
  icalerror_clear_errno();
  return {rec, error};
}

void free_rscale(icalrecurrencetype& rec) {
  if (rec.rscale != nullptr) {
    icalmemory_free_buffer(rec.rscale);
    rec.rscale = nullptr;
  }
}

// The engine's refusal named by the part it stumbles on.
std::string parse_detail(std::string_view text) {
  bool has_count = false, has_until = false;
  for (auto part : split_parts(text)) {
    std::string key = upper_key(part);
    if (key.empty()) continue;
    has_count |= key == "COUNT";
    has_until |= key == "UNTIL";
    if (key == "FREQ") {
      auto probe = ical_parse(std::string(part));
      free_rscale(probe.rec);
      if (probe.error != 0 || probe.rec.freq == ICAL_NO_RECURRENCE) return fmt::format("неверная часть «{}»", part);
      continue;
    }
    auto probe = ical_parse("FREQ=YEARLY;" + std::string(part));
    free_rscale(probe.rec);
    if (probe.error != 0 || probe.rec.freq == ICAL_NO_RECURRENCE) return fmt::format("неверная часть «{}»", part);
  }
  if (has_count && has_until) return "COUNT и UNTIL вместе";
  return "запись не по RFC 5545";
}

bool list_empty(const short* list) { return list[0] == ICAL_RECURRENCE_ARRAY_MAX; }

// A BYMONTHDAY that no BYMONTH month has: libical would search for it until year 2582.
bool no_possible_day(const icalrecurrencetype& rec) {
  if (list_empty(rec.by_month) || list_empty(rec.by_month_day)) return false;
  static constexpr int kLongest[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 0; m < ICAL_BY_MONTH_SIZE && rec.by_month[m] != ICAL_RECURRENCE_ARRAY_MAX; ++m) {
    int month = icalrecurrencetype_month_month(rec.by_month[m]);
    if (month < 1 || month > 12) return false;
    for (int d = 0; d < ICAL_BY_MONTHDAY_SIZE && rec.by_month_day[d] != ICAL_RECURRENCE_ARRAY_MAX; ++d) {
      int day = rec.by_month_day[d];
      if ((day > 0 ? day : -day) <= kLongest[month - 1]) return false;
    }
  }
  return true;
}

bool ordinal_by_day(const icalrecurrencetype& rec) {
  for (int k = 0; k < ICAL_BY_DAY_SIZE && rec.by_day[k] != ICAL_RECURRENCE_ARRAY_MAX; ++k) {
    if (icalrecurrencetype_day_position(rec.by_day[k]) != 0) return true;
  }
  return false;
}

// A BYDAY ordinal that no day can have: within a month (MONTHLY, or YEARLY with BYMONTH)
// no weekday comes more than five times. libical searches thousands of years for a sixth
// one before it gives up, 1.0–1.3 s per refusal.
std::optional<int> impossible_ordinal(const icalrecurrencetype& rec) {
  bool in_month = rec.freq == ICAL_MONTHLY_RECURRENCE || !list_empty(rec.by_month);
  if (!in_month) return std::nullopt;  // a year has up to 53 of each weekday; the parser refuses more
  for (int k = 0; k < ICAL_BY_DAY_SIZE && rec.by_day[k] != ICAL_RECURRENCE_ARRAY_MAX; ++k) {
    int position = icalrecurrencetype_day_position(rec.by_day[k]);
    if (position > 5 || position < -5) return position;
  }
  return std::nullopt;
}

// The smallest and the largest UTC offset in force within two days of an instant: every
// gap and overlap that can bend the order of wall-clock times around it lies in there
// (no zone has moved its clock by more than a day at once).
struct OffsetRange {
  std::int64_t lowest;
  std::int64_t highest;
};

OffsetRange offsets_near(const Zone& zone, std::int64_t utc_seconds) {
  constexpr std::int64_t kReach = 2 * 86400;
  std::int64_t at = utc_seconds - kReach;
  OffsetSpan span = zone.span_at(at);
  OffsetRange range{span.offset, span.offset};
  for (int spans = 0; spans < 16 && span.end > at && span.end <= utc_seconds + kReach; ++spans) {
    at = span.end;
    span = zone.span_at(at);
    range.lowest = std::min(range.lowest, span.offset);
    range.highest = std::max(range.highest, span.offset);
  }
  return range;
}

icaltimetype to_ical(std::int64_t local_seconds) {
  icaltimetype t = icaltime_null_time();
  CivilDate d = civil_from_days(floor_div(local_seconds, 86400));
  std::int64_t in_day = local_seconds - floor_div(local_seconds, 86400) * 86400;
  t.year = static_cast<int>(d.year);
  t.month = static_cast<int>(d.month);
  t.day = static_cast<int>(d.day);
  t.hour = static_cast<int>(in_day / 3600);
  t.minute = static_cast<int>(in_day / 60 % 60);
  t.second = static_cast<int>(in_day % 60);
  t.is_date = 0;
  t.zone = nullptr;
  return t;
}

std::int64_t from_ical(const icaltimetype& t) {
  std::int64_t days = days_from_civil({t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)});
  if (t.is_date) return days * 86400;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Period of a sub-daily rule in seconds; 0 for DAILY and coarser.
std::int64_t sub_daily_period(const icalrecurrencetype& rec) {
  std::int64_t interval = rec.interval > 0 ? rec.interval : 1;
  switch (rec.freq) {
    case ICAL_SECONDLY_RECURRENCE: return interval;
    case ICAL_MINUTELY_RECURRENCE: return interval * 60;
    case ICAL_HOURLY_RECURRENCE: return interval * 3600;
    default: return 0;
  }
}

}  // namespace

struct Rule::Impl {
  enum class Until { None, Utc, Floating, Date };
  icalrecurrencetype rec{};  // UNTIL removed: this layer applies it in the zone
  Until until = Until::None;
  std::int64_t until_value = 0;  // UTC seconds, wall-clock seconds or local days
  std::int64_t start_local = 0;  // DTSTART as wall-clock seconds
  std::int64_t start_fraction = 0;  // milliseconds below the second, kept on every start
  // The start is a start of its own, whether or not the engine gives it (Start::Counts).
  bool start_counts = false;

  // The iterator made when the rule was checked, kept for the first walk: building one
  // is the costly part of a short walk. Rules are used by one thread at a time.
  mutable icalrecur_iterator* spare = nullptr;

  ~Impl() {
    if (spare != nullptr) icalrecur_iterator_free(spare);
    free_rscale(rec);
  }

  icalrecur_iterator* from_start() const {
    icalrecur_iterator* it = spare;
    spare = nullptr;
    return it != nullptr ? it : icalrecur_iterator_new(rec, to_ical(start_local));
  }

  bool past_until(std::int64_t local, std::int64_t instant_s) const {
    switch (until) {
      case Until::None: return false;
      case Until::Utc: return instant_s > until_value;
      case Until::Floating: return local > until_value;
      case Until::Date: return floor_div(local, 86400) > until_value;
    }
    return false;
  }

  // An iterator from DTSTART, or from the last period at or before `target_local` when
  // the rule allows jumping (no COUNT).
  icalrecur_iterator* iterator(std::optional<std::int64_t> target_local) const {
    std::int64_t period = sub_daily_period(rec);
    if (target_local && rec.count == 0 && *target_local > start_local && period > 0) {
      // libical's set_start loses the phase of sub-daily rules; move DTSTART by whole periods,
      // to strictly before the target: libical gives DTSTART itself even when the BY parts
      // would not, and that start must stay out of the asked range.
      std::int64_t steps = (*target_local - 1 - start_local) / period;
      return icalrecur_iterator_new(rec, to_ical(start_local + steps * period));
    }
    icalrecur_iterator* it = from_start();
    if (it != nullptr && target_local && rec.count == 0 && *target_local > start_local) {
      if (!icalrecur_iterator_set_start(it, to_ical(*target_local))) {
        icalrecur_iterator_free(it);
        it = icalrecur_iterator_new(rec, to_ical(start_local));
      }
    }
    return it;
  }
};

namespace {

// A COUNT includes a counted start the engine does not give: the engine, walked from the
// start, then gives one start fewer than its COUNT.
class CountedStart {
 public:
  explicit CountedStart(const Rule::Impl& impl) : impl_(impl) {}
  // Whether the engine's next start, at wall-clock `local`, lies past the COUNT.
  bool spent(std::int64_t local) {
    if (!impl_.start_counts || impl_.rec.count <= 0) return false;
    if (given_ == 0) limit_ = local == impl_.start_local ? impl_.rec.count : impl_.rec.count - 1;
    return ++given_ > limit_;
  }

 private:
  const Rule::Impl& impl_;
  int given_ = 0;
  int limit_ = 0;
};

}  // namespace

Rule::Rule(std::unique_ptr<Impl> impl, const Zone& zone, std::int64_t start_ms)
    : impl_(std::move(impl)), zone_(&zone), start_ms_(start_ms) {}
Rule::Rule(Rule&&) noexcept = default;
Rule& Rule::operator=(Rule&&) noexcept = default;
Rule::~Rule() = default;

std::optional<int> Rule::count() const {
  if (impl_->rec.count > 0) return impl_->rec.count;
  return std::nullopt;
}

Result<Rule> Rule::parse(std::string_view text, const Zone& zone, std::int64_t start_ms, Start start) {
  if (text.find('\0') != std::string_view::npos) return fail(unreadable("в тексте есть нулевой символ"));
  bool blank = std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank) return fail(unreadable("правило пустое"));
  for (auto part : split_parts(text)) {
    std::string key = upper_key(part);
    if (key == "RSCALE" || key == "SKIP") return fail(unreadable(fmt::format("часть «{}» не поддерживается", part)));
  }
  auto impl = std::make_unique<Impl>();
  IcalRule parsed = ical_parse(std::string(text));
  impl->rec = parsed.rec;
  if (parsed.error != 0) return fail(unreadable(parse_detail(text)));
  if (impl->rec.freq == ICAL_NO_RECURRENCE) return fail(unreadable("в правиле нет FREQ"));
  if (ordinal_by_day(impl->rec) && impl->rec.freq != ICAL_MONTHLY_RECURRENCE &&
      impl->rec.freq != ICAL_YEARLY_RECURRENCE) {
    return fail(unreadable("номер дня в BYDAY бывает только при FREQ=MONTHLY или FREQ=YEARLY"));
  }

  // libical finds the next start of a minutely or secondly rule by trying every minute or
  // second; with a day-level filter one step could take seconds.
  bool fine = impl->rec.freq == ICAL_SECONDLY_RECURRENCE || impl->rec.freq == ICAL_MINUTELY_RECURRENCE;
  bool sub_daily = fine || impl->rec.freq == ICAL_HOURLY_RECURRENCE;
  if (fine && (!list_empty(impl->rec.by_month) || !list_empty(impl->rec.by_month_day) ||
               !list_empty(impl->rec.by_day) || !list_empty(impl->rec.by_year_day) || !list_empty(impl->rec.by_week_no))) {
    return fail(unreadable("при FREQ=MINUTELY и FREQ=SECONDLY части BYMONTH, BYMONTHDAY, BYDAY, BYYEARDAY и "
                           "BYWEEKNO не поддерживаются"));
  }
  if (impl->rec.freq == ICAL_SECONDLY_RECURRENCE && !list_empty(impl->rec.by_hour)) {
    return fail(unreadable("при FREQ=SECONDLY часть BYHOUR не поддерживается"));
  }
  if (sub_daily && (!list_empty(impl->rec.by_year_day) || !list_empty(impl->rec.by_week_no))) {
    return fail(unreadable("при FREQ=HOURLY части BYYEARDAY и BYWEEKNO не поддерживаются"));
  }

  if (!in_calendar(start_ms)) return fail(unfit("начало вне календаря"));
  std::int64_t start_s = floor_div(start_ms, 1000);
  impl->start_fraction = start_ms - start_s * 1000;
  impl->start_local = zone.local_seconds(start_s);

  // UNTIL is compared here, in the rule's zone; libical would read a UTC UNTIL against
  // floating wall-clock times as if they were UTC.
  icaltimetype until = impl->rec.until;
  if (!icaltime_is_null_time(until)) {
    std::int64_t value = from_ical(until);
    if (until.is_date) {
      impl->until = Impl::Until::Date;
      impl->until_value = floor_div(value, 86400);
      if (impl->until_value < floor_div(impl->start_local, 86400)) return fail(unfit("UNTIL раньше начала серии"));
    } else if (icaltime_is_utc(until)) {
      impl->until = Impl::Until::Utc;
      impl->until_value = value;
      if (value < start_s) return fail(unfit("UNTIL раньше начала серии"));
    } else {
      impl->until = Impl::Until::Floating;
      impl->until_value = value;
      if (value < impl->start_local) return fail(unfit("UNTIL раньше начала серии"));
    }
    impl->rec.until = icaltime_null_time();
  }
  if (no_possible_day(impl->rec)) return fail(unfit("ни в одном месяце правила нет такого числа"));
  if (auto position = impossible_ordinal(impl->rec)) {
    return fail(unfit(fmt::format("в месяце не бывает дня недели с номером {}", *position)));
  }

  std::int64_t start_year = civil_from_days(floor_div(impl->start_local, 86400)).year;
  if (start_year < 1 || start_year > kLastEngineYear) {
    return fail(unfit(fmt::format("начало серии должно быть между 1 и {} годом", kLastEngineYear)));
  }
  icalerror_clear_errno();
  icalrecur_iterator* it = icalrecur_iterator_new(impl->rec, to_ical(impl->start_local));
  icalerror_clear_errno();
  if (it == nullptr) return fail(unfit("такое сочетание частей правила при этом начале не работает"));
  impl->spare = it;
  impl->start_counts = start == Start::Counts;
  return Rule(std::move(impl), zone, start_ms);
}

Rule::Walk Rule::walk(std::int64_t after_ms, std::int64_t before_ms, std::size_t limit) const {
  Walk out;
  if (after_ms >= before_ms || limit == 0) return out;
  const Zone& zone = *zone_;
  std::int64_t after_s = floor_div(std::clamp(after_ms, INT64_MIN / 2, INT64_MAX / 2), 1000);
  std::int64_t before_s = floor_div(std::clamp(before_ms, INT64_MIN / 2, INT64_MAX / 2), 1000);
  // The wall-clock range that can show an instant of the asked range, widened only by the
  // offsets in force nearby: a dense rule has thousands of starts in every hour of slack.
  std::optional<std::int64_t> target;
  if (in_calendar(after_ms)) target = after_s + offsets_near(zone, after_s).lowest;
  std::optional<std::int64_t> stop_local;
  if (in_calendar(before_ms)) stop_local = before_s + offsets_near(zone, before_s).highest;

  icalrecur_iterator* it = impl_->iterator(target);
  if (it == nullptr) return out;
  // The series' own start, earlier than any the engine gives; it is given once below.
  if (impl_->start_counts && start_ms_ > after_ms && start_ms_ < before_ms) out.starts.push_back(start_ms_);
  CountedStart counted(*impl_);
  OffsetCursor cursor(zone);
  std::optional<std::int64_t> settle_until;
  std::size_t step = 0;
  for (; step < kStepBudget; ++step) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) break;
    std::int64_t local = from_ical(next);
    if (counted.spent(local)) break;
    if (stop_local && local > *stop_local) break;
    if (settle_until && local > *settle_until) break;
    std::int64_t instant_s = zone.instant_of(local, cursor);
    if (impl_->past_until(local, instant_s)) break;
    std::int64_t ms = add_sat(instant_s * 1000, impl_->start_fraction);
    if (ms <= after_ms || ms >= before_ms) continue;
    if (impl_->start_counts && ms == start_ms_) continue;  // given already
    out.starts.push_back(ms);
    // Once full, look ahead as far as a skipped hour can move a later wall-clock time
    // before this one; where the zone keeps one offset that is nothing.
    if (out.starts.size() >= limit && !settle_until) {
      OffsetRange near = offsets_near(zone, instant_s);
      settle_until = local + (near.highest - near.lowest);
    }
  }
  icalrecur_iterator_free(it);
  out.complete = step < kStepBudget || out.starts.size() >= limit;
  std::sort(out.starts.begin(), out.starts.end());
  out.starts.erase(std::unique(out.starts.begin(), out.starts.end()), out.starts.end());
  if (out.starts.size() > limit) out.starts.resize(limit);
  return out;
}

std::vector<std::int64_t> Rule::starts_between(std::int64_t after_ms, std::int64_t before_ms,
                                               std::size_t limit) const {
  return walk(after_ms, before_ms, limit).starts;
}

Result<std::vector<std::int64_t>> Rule::starts_reaching(std::int64_t after_ms, std::int64_t before_ms,
                                                        std::size_t limit) const {
  Walk walked = walk(after_ms, before_ms, limit);
  if (!walked.complete) return fail(unfit(std::string(kTooManyBefore)));
  return std::move(walked.starts);
}

std::optional<std::int64_t> Rule::count_before(std::int64_t ms) const {
  const Zone& zone = *zone_;
  icalrecur_iterator* it = impl_->iterator(std::nullopt);
  if (it == nullptr) return std::nullopt;
  OffsetCursor cursor(zone);
  std::int64_t count = 0;
  std::optional<std::int64_t> last;
  if (impl_->start_counts && start_ms_ < ms) {
    count = 1;
    last = start_ms_;
  }
  CountedStart counted(*impl_);
  bool finished = false;
  for (std::size_t step = 0; step < kStepBudget; ++step) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) {
      finished = true;
      break;
    }
    std::int64_t local = from_ical(next);
    if (counted.spent(local)) {
      finished = true;
      break;
    }
    std::int64_t instant_s = zone.instant_of(local, cursor);
    if (impl_->past_until(local, instant_s)) {
      finished = true;
      break;
    }
    std::int64_t at = add_sat(instant_s * 1000, impl_->start_fraction);
    if (at >= ms) {
      finished = true;
      break;
    }
    if (last != at) ++count;
    last = at;
  }
  icalrecur_iterator_free(it);
  if (!finished) return std::nullopt;
  return count;
}

std::optional<std::int64_t> Rule::last_start_bound() const {
  // A wall-clock limit lies within a day of its instants: no zone's offset reaches 26 hours.
  constexpr std::int64_t kSlack = 2 * 86400;
  auto ms = [](std::int64_t seconds) -> std::optional<std::int64_t> {
    if (seconds > INT64_MAX / 1000 - 1) return std::nullopt;
    return (seconds + 1) * 1000;  // past the last millisecond of that second
  };
  switch (impl_->until) {
    case Impl::Until::Utc: return ms(impl_->until_value);
    case Impl::Until::Floating: return ms(add_sat(impl_->until_value, kSlack));
    case Impl::Until::Date:
      if (impl_->until_value > INT64_MAX / 86400 - 3) return std::nullopt;
      return ms((impl_->until_value + 1) * 86400 + kSlack);
    case Impl::Until::None: break;
  }
  if (impl_->rec.count == 0) return std::nullopt;
  // A COUNT ends at its last start, when the budget reaches it.
  Walk walked = walk(INT64_MIN, INT64_MAX, static_cast<std::size_t>(impl_->rec.count));
  if (!walked.complete) return std::nullopt;
  return walked.starts.empty() ? start_ms_ : walked.starts.back();
}

namespace {

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole number of one to nine digits, nothing else.
std::optional<std::int64_t> small_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + (c - '0');
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> rough_last_start_bound(std::string_view text, std::int64_t start_ms) {
  std::optional<std::string_view> freq, count, interval, until;
  bool by_part = false;
  for (auto part : split_parts(text)) {
    auto eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string key = upper_key(part);
    std::string_view value = trimmed(part.substr(eq + 1));
    std::optional<std::string_view>* slot = key == "FREQ"       ? &freq
                                            : key == "COUNT"    ? &count
                                            : key == "INTERVAL" ? &interval
                                            : key == "UNTIL"    ? &until
                                                                : nullptr;
    if (slot == nullptr) {
      if (key.starts_with("BY")) {
        by_part = true;
      } else if (key != "WKST") {
        return std::nullopt;
      }
      continue;
    }
    if (*slot) return std::nullopt;  // which of two the engine reads is its own affair
    *slot = value;
  }
  if (until && count) return std::nullopt;
  if (until) {
    // Whatever follows the date (a time, a Z) lies within its day; the margin covers the
    // zone of a floating or date-only limit.
    if (until->size() < 8 || (until->size() > 8 && (*until)[8] != 'T' && (*until)[8] != 't')) return std::nullopt;
    auto year = small_number(until->substr(0, 4));
    auto month = small_number(until->substr(4, 2));
    auto day = small_number(until->substr(6, 2));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    std::int64_t days = days_from_civil(
        {*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)});
    return (days + 4) * 86'400'000;
  }
  if (!count || !freq || by_part) return std::nullopt;
  std::string unit_name;
  for (char c : *freq) unit_name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::int64_t unit = unit_name == "DAILY" ? 86'400'000 : unit_name == "WEEKLY" ? 7 * 86'400'000 : 0;
  auto starts = small_number(*count);
  auto every = interval ? small_number(*interval) : std::optional<std::int64_t>(1);
  if (unit == 0 || !starts || *starts < 1 || !every || *every < 1) return std::nullopt;
  if (*starts * *every > 1'000'000'000) return std::nullopt;  // centuries of days: no bound worth the reading
  // Twice the steps: a start the engine drops in a gap of the zone's clock is made up later.
  std::int64_t reach = add_sat(start_ms, 2 * *starts * *every * unit);
  return add_sat(reach, 2 * 86'400'000);
}

}  // namespace vindrel_core::rrule
