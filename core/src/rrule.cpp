/*
 * Turns recurrence rules into UTC instants, on top of its own calendar and time zone arithmetic.
 * Zone::find joins a zone of the date library with the POSIX rule at the end of its TZif file, and
 * lookups pass to that rule after the table's last transition. Rule::parse checks a rule with
 * libical and takes UNTIL out; starts_between and count_before then walk wall-clock times, map
 * each to an instant through the zone and apply UNTIL themselves. A parsed rule keeps an iterator
 * for its first walk, so one thread at a time may use it, while the zone cache is locked.
 */
#include "rrule.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "db.hpp"
#include "zones.hpp"

namespace vindrel_core::rrule {

// Clamps to the 64-bit limits instead of overflowing. A sum overflows only when both operands have
// the same sign, so the sign of b tells which limit was passed.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

// Subtracting a negative number can pass only the upper limit, hence the test on b is the reverse
// of the one in add_sat.
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

// Rounds towards minus infinity, where C++ division rounds towards zero: second -1 lies in day -1,
// not day 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 (H. Hinnant's algorithm, on 64-bit years).
std::int64_t days_from_civil(const CivilDate& date) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t m = date.month;
  // Day of the year with 1 March as 0. The 153 is the length of five months from March on, which
  // makes the integer division yield the month starts: 1 January gives (153 * 10 + 2) / 5 = 306.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. For
  // that last date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468: era 4, year 369 of the era, day 306 of the
// March-based year, hence 1 January, and the year goes up by one to 1970.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  std::int64_t era = floor_div(days, 146097);
  std::int64_t doe = days - era * 146097;
  // The corrections take out leap days before dividing by 365. Without them the last days of a
  // long run of years would be counted into the next one.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string format_civil(const CivilDate& date) {
  // The sign is written apart so that the year keeps four digits after it: year -5 is "-0005".
  if (date.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// libical counts no further than this year.
constexpr std::int64_t kLastEngineYear = 2582;
// The accepted instants run from the start of year -262143 to the last millisecond of year 262142.
// Multiplied out to milliseconds, both limits are far inside 64 bits.
const std::int64_t kMinCalendarMs = days_from_civil({-262143, 1, 1}) * kDayMs;
const std::int64_t kMaxCalendarMs = days_from_civil({262143, 1, 1}) * kDayMs - 1;

}  // namespace

bool in_calendar(std::int64_t ms) { return ms >= kMinCalendarMs && ms <= kMaxCalendarMs; }

// An instant outside the calendar is replaced by the current time, not by the nearest limit.
std::int64_t calendar_or_now(std::int64_t ms) { return in_calendar(ms) ? ms : db::now_ms(); }

// ---- The POSIX TZ rule at the end of a TZif file.

struct Zone::Footer {
  struct When {
    enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;  // Jn: 1..365, n: 0..365, M: weekday 0..6
    int month = 0;
    int week = 0;
    std::int64_t time = 7200;  // seconds after local midnight, may be negative or > 24 h
  };
  std::int64_t std_offset = 0;  // seconds east of UTC
  // The full offset during summer time, not the difference from std_offset: for Berlin 7200
  // against 3600.
  std::int64_t dst_offset = 0;
  When start;
  When end;

  // The instant of a rule date in year `year`, its time read with `offset`.
  std::int64_t transition(const When& when, std::int64_t year, std::int64_t offset) const {
    std::int64_t days = 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    std::int64_t jan1 = days_from_civil({year, 1, 1});
    switch (when.kind) {
      case When::Kind::Julian1:  // February 29 is never counted
        // Day 60 is 1 March in each year under this form, so in a leap year the days from there on
        // need one more.
        days = jan1 + when.day - 1 + (leap && when.day >= 60 ? 1 : 0);
        break;
      case When::Kind::Julian0:
        // Here 29 February does count: day 59 is 29 February in a leap year and 1 March in others.
        days = jan1 + when.day;
        break;
      case When::Kind::MonthWeekDay: {
        std::int64_t first = days_from_civil({year, static_cast<unsigned>(when.month), 1});
        // The second "+ 7" keeps the remainder non-negative for dates before 1970.
        std::int64_t weekday_first = ((first + 4) % 7 + 7) % 7;  // 0 = Sunday; 1970-01-01 was a Thursday
        std::int64_t delta = (when.day - weekday_first + 7) % 7;
        // Week 5 means the last such weekday and may overshoot the month. For the last Sunday of
        // October 2024 the first is the 6th, four weeks more give 3 November, and one step back
        // gives the 27th.
        std::int64_t day = first + delta + 7 * (when.week - 1);
        if (when.week == 5) {
          static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
          int length = kLengths[when.month - 1] + (when.month == 2 && leap ? 1 : 0);
          while (day >= first + length) day -= 7;
        }
        days = day;
        break;
      }
    }
    // The wall-clock time of the change is read with the offset in force just before it: 02:00 in
    // Berlin on 31 March at +3600 is 01:00 UTC.
    return days * 86400 + when.time - offset;
  }

  // Collects the changes of three years, sorts them and takes the last one at or before the
  // instant. The span runs from that change up to, but not including, the next.
  OffsetSpan span_at(std::int64_t utc_seconds) const {
    std::int64_t year = civil_from_days(floor_div(utc_seconds, 86400)).year;
    // Transitions of the neighbouring years too: a rule time may spill over New Year.
    std::array<std::pair<std::int64_t, bool>, 6> marks{};
    std::size_t n = 0;
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
      // Summer time starts on a clock showing standard time and ends on one showing summer time,
      // hence the different offsets in these two calls.
      marks[n++] = {transition(start, y, std_offset), true};
      marks[n++] = {transition(end, y, dst_offset), false};
    }
    // On equal instants the start wins, so an all-year DST footer stays in DST.
    std::sort(marks.begin(), marks.end());
    bool dst = false;
    OffsetSpan span{INT64_MIN, INT64_MAX, 0};
    for (const auto& [at, is_start] : marks) {
      if (at <= utc_seconds) {
        dst = is_start;
        span.begin = at;
      } else if (span.end == INT64_MAX) {
        // The marks are sorted, so the first one after the instant closes the span and later ones
        // must not overwrite it.
        span.end = at;
      }
    }
    span.offset = dst ? dst_offset : std_offset;
    return span;
  }
};

namespace {

// A cursor over a POSIX TZ string. Each method moves i past what it reads and returns false on a
// mismatch, possibly leaving i in the middle, so a caller has to give up at the first failure.
struct TzParser {
  std::string_view s;
  std::size_t i = 0;

  // Accepts a name in angle brackets or at least three letters. The name itself is dropped, since
  // offsets are all that is needed.
  bool name() {
    if (i < s.size() && s[i] == '<') {
      auto close = s.find('>', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      return true;
    }
    std::size_t begin = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    return i - begin >= 3;
  }
  // Reads at most four digits, which rules out overflow. A fifth digit stays unread and makes the
  // next expected character fail.
  bool number(std::int64_t& out) {
    std::size_t begin = i;
    out = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - begin < 4) out = out * 10 + (s[i++] - '0');
    return i > begin;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  bool hms(std::int64_t& out) {
    // The sign covers minutes and seconds as well: "-3:30" is -12600 seconds, not three hours back
    // and thirty minutes forward.
    int sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    std::int64_t h = 0, m = 0, sec = 0;
    if (!number(h)) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number(m)) return false;
      if (i < s.size() && s[i] == ':') {
        ++i;
        if (!number(sec)) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool when(Zone::Footer::When& w) {
    using Kind = Zone::Footer::When::Kind;
    std::int64_t a = 0, b = 0, c = 0;
    if (i < s.size() && s[i] == 'M') {
      ++i;
      // Relies on left-to-right short-circuiting: each s[i++] both checks the dot and steps over
      // it before the next number is read.
      if (!number(a) || i >= s.size() || s[i++] != '.' || !number(b) || i >= s.size() || s[i++] != '.' || !number(c))
        return false;
      if (a < 1 || a > 12 || b < 1 || b > 5 || c > 6) return false;
      w.kind = Kind::MonthWeekDay;
      w.month = static_cast<int>(a);
      w.week = static_cast<int>(b);
      w.day = static_cast<int>(c);
    } else if (i < s.size() && s[i] == 'J') {
      ++i;
      if (!number(a) || a < 1 || a > 365) return false;
      w.kind = Kind::Julian1;
      w.day = static_cast<int>(a);
    } else {
      if (!number(a) || a > 365) return false;
      w.kind = Kind::Julian0;
      w.day = static_cast<int>(a);
    }
    // Without a "/time" part the change happens at 02:00 local time.
    w.time = 7200;
    if (i < s.size() && s[i] == '/') {
      ++i;
      if (!hms(w.time)) return false;
    }
    return true;
  }
};

// The footer of a TZif v2+ file when it has a DST rule; none for a fixed offset.
std::optional<Zone::Footer> parse_footer(std::string_view text) {
  TzParser p{text};
  Zone::Footer f;
  std::int64_t posix_std = 0;
  // In "CET-1CEST,M3.5.0,M10.5.0/3" this reads the name CET and -3600, which the next line turns
  // into an offset of +3600.
  if (!p.name() || !p.hms(posix_std)) return std::nullopt;
  f.std_offset = -posix_std;  // POSIX counts west of Greenwich as positive
  if (p.i >= text.size()) return std::nullopt;
  if (!p.name()) return std::nullopt;
  // Summer time is one hour ahead of standard time unless the string gives an offset of its own.
  f.dst_offset = f.std_offset + 3600;
  if (p.i < text.size() && text[p.i] != ',') {
    std::int64_t posix_dst = 0;
    if (!p.hms(posix_dst)) return std::nullopt;
    f.dst_offset = -posix_dst;
  }
  if (p.i >= text.size() || text[p.i] != ',') return std::nullopt;
  ++p.i;
  if (!p.when(f.start) || p.i >= text.size() || text[p.i] != ',') return std::nullopt;
  ++p.i;
  // The text must be used up. Anything left over means it was not understood, and no footer is
  // better than one read halfway.
  if (!p.when(f.end) || p.i != text.size()) return std::nullopt;
  return f;
}

std::uint64_t read_be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v = (v << 8) | p[k];
  return v;
}

// Either part may be absent: a zone without changes has no last transition, and a zone without a
// summer time rule has no footer.
struct TzifTail {
  std::optional<std::int64_t> last_transition;
  std::optional<Zone::Footer> footer;
};

// Reads the 64-bit section of a TZif file: its last transition and its footer.
TzifTail read_tzif(const std::string& path) {
  // A file that is missing, short or of another format is no error: the function returns what it
  // has found so far, possibly nothing.
  TzifTail out;
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  auto counts = [&](std::size_t at, std::array<std::uint64_t, 6>& c) {
    // Each section starts with a 44-byte header: the magic, a version byte, reserved bytes up to
    // offset 20, then six four-byte big-endian counts.
    if (data.size() < at + 44 || data.compare(at, 4, "TZif") != 0) return false;
    for (int k = 0; k < 6; ++k) c[k] = read_be(bytes + at + 20 + 4 * k, 4);
    return true;
  };
  std::array<std::uint64_t, 6> c{};  // isut, isstd, leap, time, type, char
  if (!counts(0, c) || data[4] < '2') return out;
  // Size of the 32-bit section, skipped unread: a transition takes four bytes plus a one-byte type
  // index, a type takes six, a leap second eight.
  std::size_t v1 = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
  std::size_t second = 44 + v1;
  if (!counts(second, c)) return out;
  std::size_t times = second + 44;
  if (data.size() < times + c[3] * 8) return out;
  if (c[3] > 0) out.last_transition = static_cast<std::int64_t>(read_be(bytes + times + (c[3] - 1) * 8, 8));
  // The same sum for the 64-bit section, where times take eight bytes: nine per transition and
  // twelve per leap second. The footer follows, enclosed between two newlines.
  std::size_t footer_at = times + c[3] * 9 + c[4] * 6 + c[5] + c[2] * 12 + c[1] + c[0];
  if (footer_at >= data.size() || data[footer_at] != '\n') return out;
  auto end = data.find('\n', footer_at + 1);
  if (end == std::string::npos) return out;
  out.footer = parse_footer(std::string_view(data).substr(footer_at + 1, end - footer_at - 1));
  return out;
}

}  // namespace

Zone::Zone(std::string name, const date::time_zone* tz, std::optional<std::int64_t> table_end,
           std::shared_ptr<const Footer> footer)
    : name_(std::move(name)), tz_(tz), table_end_(table_end), footer_(std::move(footer)) {}

// Returns a pointer that stays good for the life of the process, because cached zones are not
// removed. An unknown name gives null and is not cached.
const Zone* Zone::find(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Zone>, std::less<>> cache;
  // Held while the zone file is read too, so two threads asking for the same new zone cannot both
  // load it.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(name); it != cache.end()) return it->second.get();
  const date::time_zone* tz = zones::find_zone(name);
  if (tz == nullptr) return nullptr;
  // The name is a zone of the database here, never a path of the caller's choosing.
  TzifTail tail = read_tzif("/usr/share/zoneinfo/" + std::string(name));
  std::shared_ptr<const Footer> footer;
  // A footer is kept only together with the last transition: span_at dereferences table_end_
  // whenever footer_ is set.
  if (tail.footer && tail.last_transition) footer = std::make_shared<Footer>(*tail.footer);
  auto zone = std::make_unique<Zone>(std::string(name), tz, tail.last_transition, footer);
  return cache.emplace(std::string(name), std::move(zone)).first->second.get();
}

OffsetSpan Zone::span_at(std::int64_t utc_seconds) const {
  // The compiled table stops (2037 on this system); its last entry would freeze the offset.
  if (footer_ && utc_seconds >= *table_end_) {
    OffsetSpan span = footer_->span_at(utc_seconds);
    // The footer's rule may place its last change before the table ends. Cutting the span there
    // keeps an OffsetCursor from using it for instants the table answers.
    span.begin = std::max(span.begin, *table_end_);
    return span;
  }
  auto info = tz_->get_info(date::sys_seconds{std::chrono::seconds{utc_seconds}});
  OffsetSpan span{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(), info.offset.count()};
  // The other side of the same seam: the table's last span must end where the footer takes over.
  if (footer_) span.end = std::min(span.end, *table_end_);
  return span;
}

std::int64_t Zone::offset_at(std::int64_t utc_seconds) const { return span_at(utc_seconds).offset; }

// Remembers the last two spans found, which suits resolve: near a clock change it asks for the
// offsets on both sides in turn.
std::int64_t OffsetCursor::offset_at(std::int64_t utc_seconds) {
  for (const auto& span : recent_) {
    if (span.contains(utc_seconds)) return span.offset;
  }
  OffsetSpan span = zone_->span_at(utc_seconds);
  recent_[next_] = span;
  // Switches between slots 0 and 1, so the older of the two spans is the next to be replaced.
  next_ ^= 1;
  return span.offset;
}

std::int64_t Zone::local_seconds(std::int64_t utc_seconds) const {
  return add_sat(utc_seconds, offset_at(utc_seconds));
}

LocalMapping Zone::resolve(std::int64_t local) const {
  OffsetCursor cursor(*this);
  return resolve(local, cursor);
}

// Finds the instants at which a clock shows `local`. Each nearby offset is tried and kept if it is
// really in force at the resulting instant. For Berlin's skipped 02:30 neither +1 nor +2 hours
// passes, so the count is 0; for the repeated 02:30 both do and it is 2.
LocalMapping Zone::resolve(std::int64_t local, OffsetCursor& cursor) const {
  // Offsets in force a little before and after; zones change at most once in that span.
  std::int64_t before = cursor.offset_at(sub_sat(local, 30 * 3600));
  std::int64_t after = cursor.offset_at(add_sat(local, 30 * 3600));
  LocalMapping out;
  std::int64_t found[2];
  for (std::int64_t offset : {before, after}) {
    std::int64_t t = sub_sat(local, offset);
    if (cursor.offset_at(t) != offset) continue;
    // Away from clock changes both offsets are equal and give the same instant, which must count
    // once.
    if (out.count == 1 && found[0] == t) continue;
    found[out.count++] = t;
  }
  if (out.count == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
  if (out.count >= 1) {
    out.earlier = found[0];
    out.later = found[out.count - 1];
  }
  // Reads the time with the offset from before the change. For a skipped 02:30 that is the instant
  // when the clock shows 03:30.
  out.gap_instant = sub_sat(local, before);
  return out;
}

std::int64_t Zone::instant_of(std::int64_t local) const {
  OffsetCursor cursor(*this);
  return instant_of(local, cursor);
}

// Gives exactly one instant for a wall-clock time: the earlier pass of a repeated one, and for a
// skipped one the time moved ahead by the length of the gap.
std::int64_t Zone::instant_of(std::int64_t local, OffsetCursor& cursor) const {
  LocalMapping m = resolve(local, cursor);
  return m.count == 0 ? m.gap_instant : m.earlier;
}

CivilDate local_date(std::int64_t ms, const Zone& zone) {
  std::int64_t local = zone.local_seconds(floor_div(ms, 1000));
  return civil_from_days(floor_div(local, 86400));
}

// Drops the milliseconds by rounding down, so -1 ms is written as 19691231T235959Z.
std::string format_utc_basic(std::int64_t ms) {
  std::int64_t s = floor_div(ms, 1000);
  CivilDate d = civil_from_days(floor_div(s, 86400));
  std::int64_t in_day = s - floor_div(s, 86400) * 86400;
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day, in_day / 3600, in_day / 60 % 60,
                     in_day % 60);
}

// ---- Rules over libical.

namespace {

// Name of a rule part in capitals with spaces and tabs removed, so " freq =DAILY" gives FREQ.
// Without an equals sign the whole part is taken as the name.
std::string upper_key(std::string_view part) {
  auto eq = part.find('=');
  std::string key(part.substr(0, eq));
  std::string out;
  for (char c : key) {
    if (c != ' ' && c != '\t') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Empty parts are kept, including one after a final semicolon, so callers have to expect them. The
// views point into `text` and must not outlive it.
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

// For a rule whose text is at fault; unfit below is for one that reads well but cannot work with
// the given start.
CoreError unreadable(std::string detail) {
  return CoreError::invalid("правило повторения не разобрать: " + detail);
}
CoreError unfit(std::string detail) { return CoreError::invalid("правило повторения не подходит задаче: " + detail); }

struct IcalRule {
  icalrecurrencetype rec;
  int error;
};

// libical reports through icalerrno, which keeps its value between calls. It is cleared before, so
// an old error is not taken for this one, and after, so this one does not leak. The caller has to
// release rec.rscale.
IcalRule ical_parse(const std::string& text) {
  icalerror_clear_errno();
  icalrecurrencetype rec = icalrecurrencetype_from_string(text.c_str());
  int error = static_cast<int>(icalerrno);
  icalerror_clear_errno();
  return {rec, error};
}

// Clearing the pointer makes a second call on the same record harmless.
void free_rscale(icalrecurrencetype& rec) {
  if (rec.rscale != nullptr) {
    icalmemory_free_buffer(rec.rscale);
    rec.rscale = nullptr;
  }
}

// The engine's refusal named by the part it stumbles on.
std::string parse_detail(std::string_view text) {
  // Parses the parts one at a time to find the first that fails alone. If none does, the fault
  // lies in how they combine, and COUNT together with UNTIL is the combination named.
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
    // A part other than FREQ is no rule by itself, so it is tested behind a plain yearly one.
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
  // Without both lists there is nothing to contradict: some month has the day, or days are not
  // limited.
  if (list_empty(rec.by_month) || list_empty(rec.by_month_day)) return false;
  // February counts 29 days, because a rule for 29 February does find a date in leap years.
  static constexpr int kLongest[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int m = 0; m < ICAL_BY_MONTH_SIZE && rec.by_month[m] != ICAL_RECURRENCE_ARRAY_MAX; ++m) {
    int month = icalrecurrencetype_month_month(rec.by_month[m]);
    if (month < 1 || month > 12) return false;
    for (int d = 0; d < ICAL_BY_MONTHDAY_SIZE && rec.by_month_day[d] != ICAL_RECURRENCE_ARRAY_MAX; ++d) {
      int day = rec.by_month_day[d];
      // Negative days count from the end of the month and have the same limit. One month that fits
      // is enough: day 31 in April and May passes through May, while day 30 in February alone does
      // not.
      if ((day > 0 ? day : -day) <= kLongest[month - 1]) return false;
    }
  }
  return true;
}

// Tells 2MO or -1FR, a weekday with a number, from a plain MO, whose position is 0.
bool ordinal_by_day(const icalrecurrencetype& rec) {
  for (int k = 0; k < ICAL_BY_DAY_SIZE && rec.by_day[k] != ICAL_RECURRENCE_ARRAY_MAX; ++k) {
    if (icalrecurrencetype_day_position(rec.by_day[k]) != 0) return true;
  }
  return false;
}

// Leaves the zone empty, so libical counts in plain wall-clock time and knows nothing of clock
// changes.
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

// A value without a time of day stands for midnight at the start of its date.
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

// What the walks need from a parsed rule. It owns both the iterator in spare and the rscale buffer
// in rec, and its destructor frees them.
struct Rule::Impl {
  enum class Until { None, Utc, Floating, Date };
  icalrecurrencetype rec{};  // UNTIL removed: this layer applies it in the zone
  Until until = Until::None;
  std::int64_t until_value = 0;  // UTC seconds, wall-clock seconds or local days
  std::int64_t start_local = 0;  // DTSTART as wall-clock seconds
  std::int64_t start_fraction = 0;  // milliseconds below the second, kept on every start

  // The iterator made when the rule was checked, kept for the first walk: building one
  // is the costly part of a short walk. Rules are used by one thread at a time.
  mutable icalrecur_iterator* spare = nullptr;

  ~Impl() {
    if (spare != nullptr) icalrecur_iterator_free(spare);
    free_rscale(rec);
  }

  // Hands over the kept iterator the first time and builds a new one afterwards. In both cases the
  // caller owns it and must free it; a used iterator cannot be kept, as it has moved on.
  icalrecur_iterator* from_start() const {
    icalrecur_iterator* it = spare;
    spare = nullptr;
    return it != nullptr ? it : icalrecur_iterator_new(rec, to_ical(start_local));
  }

  // UNTIL is inclusive: a start exactly on it still counts, and a plain date covers that whole
  // local day. A UTC value is compared with the instant, the other forms with the wall clock.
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
    // A rule with COUNT has to be walked from its start, since a jump would begin counting anew at
    // the target.
    if (target_local && rec.count == 0 && *target_local > start_local && period > 0) {
      // libical's set_start loses the phase of sub-daily rules; move DTSTART by whole periods.
      std::int64_t steps = (*target_local - start_local) / period;
      return icalrecur_iterator_new(rec, to_ical(start_local + steps * period));
    }
    icalrecur_iterator* it = from_start();
    if (it != nullptr && target_local && rec.count == 0 && *target_local > start_local) {
      if (!icalrecur_iterator_set_start(it, to_ical(*target_local))) {
        icalrecur_iterator_free(it);
        // If libical refuses the jump, the walk begins at DTSTART: more steps, the same starts.
        it = icalrecur_iterator_new(rec, to_ical(start_local));
      }
    }
    return it;
  }
};

// Keeps the zone by address, so it must outlive the rule; zones returned by Zone::find do.
Rule::Rule(std::unique_ptr<Impl> impl, const Zone& zone, std::int64_t start_ms)
    : impl_(std::move(impl)), zone_(&zone), start_ms_(start_ms) {}
// Defined here, where Impl is complete, as the unique_ptr needs for destroying it.
Rule::Rule(Rule&&) noexcept = default;
Rule& Rule::operator=(Rule&&) noexcept = default;
Rule::~Rule() = default;

std::optional<int> Rule::count() const {
  if (impl_->rec.count > 0) return impl_->rec.count;
  return std::nullopt;
}

// Checks go from the text, through what libical can parse, to whether the rule fits its start.
// Each failure returns at once, so later steps may rely on the earlier ones.
Result<Rule> Rule::parse(std::string_view text, const Zone& zone, std::int64_t start_ms) {
  // libical gets a C string and would silently stop reading at a zero character.
  if (text.find('\0') != std::string_view::npos) return fail(unreadable("в тексте есть нулевой символ"));
  bool blank = std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank) return fail(unreadable("правило пустое"));
  for (auto part : split_parts(text)) {
    std::string key = upper_key(part);
    if (key == "RSCALE" || key == "SKIP") return fail(unreadable(fmt::format("часть «{}» не поддерживается", part)));
  }
  auto impl = std::make_unique<Impl>();
  IcalRule parsed = ical_parse(std::string(text));
  // Stored before the error is looked at, so that Impl frees the rscale buffer on each return
  // below.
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
  // Minutely and secondly rules with these parts have already been refused above, so the message
  // need only name HOURLY.
  if (sub_daily && (!list_empty(impl->rec.by_year_day) || !list_empty(impl->rec.by_week_no))) {
    return fail(unreadable("при FREQ=HOURLY части BYYEARDAY и BYWEEKNO не поддерживаются"));
  }

  if (!in_calendar(start_ms)) return fail(unfit("начало вне календаря"));
  std::int64_t start_s = floor_div(start_ms, 1000);
  // Floor division leaves 0 to 999 here, before 1970 as well. libical works in seconds, so this
  // remainder is added back to each start.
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
      // Each form of UNTIL is compared with the start in its own unit, so a date equal to the day
      // of the start is accepted whatever the hour.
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
    // Cleared so that libical does not apply it as well; from here on past_until alone decides.
    impl->rec.until = icaltime_null_time();
  }
  if (no_possible_day(impl->rec)) return fail(unfit("ни в одном месяце правила нет такого числа"));

  std::int64_t start_year = civil_from_days(floor_div(impl->start_local, 86400)).year;
  // Far narrower than in_calendar: this is the range of years in which the engine can be given a
  // start.
  if (start_year < 1 || start_year > kLastEngineYear) {
    return fail(unfit(fmt::format("начало серии должно быть между 1 и {} годом", kLastEngineYear)));
  }
  icalerror_clear_errno();
  // Building the iterator is the last test, as libical refuses some combinations of parts only at
  // this point.
  icalrecur_iterator* it = icalrecur_iterator_new(impl->rec, to_ical(impl->start_local));
  icalerror_clear_errno();
  if (it == nullptr) return fail(unfit("такое сочетание частей правила при этом начале не работает"));
  impl->spare = it;
  return Rule(std::move(impl), zone, start_ms);
}

// Both bounds are exclusive. The result is sorted, without duplicates and at most `limit` long; an
// empty range or a limit of 0 gives nothing.
std::vector<std::int64_t> Rule::starts_between(std::int64_t after_ms, std::int64_t before_ms,
                                               std::size_t limit) const {
  std::vector<std::int64_t> out;
  if (after_ms >= before_ms || limit == 0) return out;
  const Zone& zone = *zone_;
  std::int64_t after_s = floor_div(std::clamp(after_ms, INT64_MIN / 2, INT64_MAX / 2), 1000);
  std::int64_t before_s = floor_div(std::clamp(before_ms, INT64_MIN / 2, INT64_MAX / 2), 1000);
  // Wall-clock bounds with a day of slack: gaps and overlaps bend the order by at most hours.
  std::optional<std::int64_t> target;
  // A lower bound outside the calendar gives no target, and the walk then begins at DTSTART.
  if (in_calendar(after_ms)) target = zone.local_seconds(after_s) - 86400;
  std::optional<std::int64_t> stop_local;
  if (in_calendar(before_ms)) stop_local = zone.local_seconds(before_s) + 86400;

  icalrecur_iterator* it = impl_->iterator(target);
  if (it == nullptr) return out;
  OffsetCursor cursor(zone);
  std::optional<std::int64_t> settle_until;
  // The budget caps the walk for rules without an end. When it runs out, the starts found so far
  // are returned.
  for (std::size_t step = 0; step < kStepBudget; ++step) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) break;
    std::int64_t local = from_ical(next);
    if (stop_local && local > *stop_local) break;
    if (settle_until && local > *settle_until) break;
    std::int64_t instant_s = zone.instant_of(local, cursor);
    if (impl_->past_until(local, instant_s)) break;
    std::int64_t ms = add_sat(instant_s * 1000, impl_->start_fraction);
    // Goes on instead of stopping at the upper bound, because around a clock change a later
    // wall-clock time can be an earlier instant.
    if (ms <= after_ms || ms >= before_ms) continue;
    out.push_back(ms);
    // Once full, look two more hours ahead: a skipped hour maps onto the next one.
    if (out.size() == limit && !settle_until) settle_until = local + 7200;
  }
  icalrecur_iterator_free(it);
  // Instants may come out of order and twice. With a start each half hour, the skipped 02:00 and
  // 02:30 become 03:00 and 03:30, and then the real 03:00 and 03:30 follow.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Counts the starts strictly before `ms`. The result is empty if there is no iterator or the step
// budget runs out before the answer is certain.
std::optional<std::int64_t> Rule::count_before(std::int64_t ms) const {
  const Zone& zone = *zone_;
  // No target is passed: each start from DTSTART on has to be seen to be counted.
  icalrecur_iterator* it = impl_->iterator(std::nullopt);
  if (it == nullptr) return std::nullopt;
  OffsetCursor cursor(zone);
  std::int64_t count = 0;
  std::optional<std::int64_t> last;
  bool finished = false;
  for (std::size_t step = 0; step < kStepBudget; ++step) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) {
      finished = true;
      break;
    }
    std::int64_t local = from_ical(next);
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
    // Two wall-clock times can be one instant: with starts at 02:30 and 03:30, the day that skips
    // 02:30 has both at 03:30, and they count once.
    if (last != at) ++count;
    last = at;
  }
  icalrecur_iterator_free(it);
  // A walk cut short by the budget has no usable count, so nothing is returned instead of a number
  // that is too low.
  if (!finished) return std::nullopt;
  return count;
}

}  // namespace vindrel_core::rrule
