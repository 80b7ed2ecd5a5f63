/*
 * Turns instants into wall-clock times and back, with the date library's tables while they last
 * and the zone file's own POSIX rule from the last table transition on. Zone::find and Zone::of
 * share one process-wide cache behind a mutex, which reads a zone's file on first use; a finished
 * Zone is not changed again, so conversions take no lock. They get their offset from
 * Zone::span_at, directly or through an OffsetCursor. Zone::resolve inverts that lookup by testing
 * candidate offsets, and day_start builds on it. The calendar functions underneath are plain
 * integer arithmetic on day counts.
 */
#include "time/zones.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

namespace vindrel_core::zones {

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // Signed overflow is undefined in C++, so the builtin detects it. A sum can overflow upwards
  // only when b is positive, so the sign of b alone picks the limit.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  // The signs are the reverse of add_sat: taking away a negative b can only overflow upwards.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates towards zero, which is one too high when the signs differ and a
  // remainder is left: -1 / 86400 gives 0 and is corrected to -1, the day before the epoch. b must
  // not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 (H. Hinnant's algorithm, on 64-bit years).
std::int64_t days_from_civil(const CivilDate& date) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its counted year and needs no case of its own.
  std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  std::int64_t era = floor_div(y, 400);
  std::int64_t yoe = y - era * 400;
  std::int64_t m = date.month;
  // Day of the year from 1 March, with March as month 0; (153 * month + 2) / 5 is the number of
  // days before that month. For 29 February: (153 * 11 + 2) / 5 = 337, plus 28 is 365.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, 719468 the days from 0000-03-01 to 1970-01-01. For 1970-01-01
  // itself era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  std::int64_t era = floor_div(days, 146097);
  std::int64_t doe = days - era * 146097;
  // The three quotients take out the leap days, so the division gives a year from 0 to 399. On the
  // last day of an era doe is 146096, and (146096 - 100 + 4 - 1) / 365 is 399, where a plain
  // division would give 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // Back from March-based months: mp 10 and 11 are January and February, which is why the year
  // below goes up by one for them.
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

std::string format_civil(const CivilDate& date) {
  // Written by hand for the four-digit years every stored day has: boards and lists turn
  // thousands of instants into days per call, and formatting each through fmt showed.
  if (date.year >= 0 && date.year <= 9999 && date.month < 100 && date.day < 100) {
    std::string out = "0000-00-00";
    auto put = [&out](std::size_t end, std::int64_t value, int width) {
      // Fills digits from right to left, ending at index `end`; once value has run down to 0 the
      // remaining places become zeros. put(6, 3, 2) writes "03" at indexes 5 and 6.
      for (int i = 0; i < width; ++i, value /= 10) out[end - i] = static_cast<char>('0' + value % 10);
    };
    put(3, date.year, 4);
    put(6, date.month, 2);
    put(9, date.day, 2);
    return out;
  }
  // The minus is written separately because a width of 4 would count it: {:04} of -1 gives "-001",
  // not "-0001".
  if (date.year < 0) return fmt::format("-{:04}-{:02}-{:02}", -date.year, date.month, date.day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

namespace {

// The zone and link names of the system database, read from its zic source. Files in
// /usr/share/zoneinfo such as "localtime" or "posixrules" are not IANA names.
const std::set<std::string, std::less<>>& iana_names() {
  // Built once, on the first call; initialisation of a local static is thread-safe and the set is
  // only read afterwards. If the file cannot be opened the set stays empty, and find_zone then
  // returns nullptr for each name.
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    std::ifstream in("/usr/share/zoneinfo/tzdata.zi");
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 3 || line[1] != ' ') continue;
      if (line[0] == 'Z') {  // "Z name stdoff ..."
        auto end = line.find(' ', 2);
        out.insert(line.substr(2, end == std::string::npos ? std::string::npos : end - 2));
      } else if (line[0] == 'L') {  // "L target alias"
        // A link line has the existing zone first, so the name to add follows the second space: "L
        // Asia/Kolkata Asia/Calcutta" adds Asia/Calcutta.
        auto space = line.find(' ', 2);
        if (space == std::string::npos) continue;
        auto alias = line.substr(space + 1);
        while (!alias.empty() && (alias.back() == ' ' || alias.back() == '\r')) alias.pop_back();
        out.insert(std::move(alias));
      }
    }
    return out;
  }();
  return names;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Does no checking of its own: the caller passes ASCII digits only, few enough for an int.
int digits(std::string_view s) {
  int value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

const date::time_zone* find_zone(std::string_view name) {
  const auto& names = iana_names();
  // The exact-name set decides before the library is asked, so a path or a name in the wrong case
  // never gets to locate_zone. That call throws for a name it cannot find, which also becomes
  // nullptr.
  if (names.find(name) == names.end()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  // With the length fixed at 10 bytes, the indexes and substrings below cannot run past the end.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  date::year_month_day day{date::year{digits(text.substr(0, 4))},
                           date::month{static_cast<unsigned>(digits(text.substr(5, 2)))},
                           date::day{static_cast<unsigned>(digits(text.substr(8, 2)))}};
  // The digit loop lets 2025-02-29 through; ok() refuses it because that month has 28 days.
  if (!day.ok()) return std::nullopt;
  return day;
}

std::optional<date::year_month_day> parse_date_lax(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::year_month_day day{};
  in >> date::parse("%Y-%m-%d", day);
  // Parsing stops after the day, so peek is what refuses leftover text such as a time or a
  // trailing space.
  if (in.fail() || in.peek() != std::istringstream::traits_type::eof() || !day.ok()) return std::nullopt;
  return day;
}

std::string format_date(date::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// ---- The POSIX TZ rule at the end of a TZif file.

struct Zone::Footer {
  // One change date of the rule. `kind` decides how `day` is read; `month` and `week` matter only
  // for MonthWeekDay.
  struct When {
    enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
    int day = 0;  // Jn: 1..365, n: 0..365, M: weekday 0..6
    int month = 0;
    int week = 0;
    // The default of 7200 is 02:00, which POSIX prescribes when a rule gives no time.
    std::int64_t time = 7200;  // seconds after local midnight, may be negative or > 24 h
  };
  std::int64_t std_offset = 0;  // seconds east of UTC
  // May be lower than std_offset, as in a zone whose rule has negative daylight saving.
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
        // Day 60 is 1 March in this numbering, so from there on a leap year needs one extra day.
        days = jan1 + when.day - 1 + (leap && when.day >= 60 ? 1 : 0);
        break;
      case When::Kind::Julian0:
        days = jan1 + when.day;
        break;
      case When::Kind::MonthWeekDay: {
        std::int64_t first = days_from_civil({year, static_cast<unsigned>(when.month), 1});
        // For days before 1970 the first remainder can be negative; adding 7 and reducing again
        // brings it to 0..6.
        std::int64_t weekday_first = ((first + 4) % 7 + 7) % 7;  // 0 = Sunday; 1970-01-01 was a Thursday
        std::int64_t delta = (when.day - weekday_first + 7) % 7;
        std::int64_t day = first + delta + 7 * (when.week - 1);
        // Week 5 means the last such weekday of the month. M10.5.0 in 2040: 1 October is a Monday,
        // the first Sunday is the 7th, and 28 days on is 4 November, so one step back gives 28
        // October.
        if (when.week == 5) {
          static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
          int length = kLengths[when.month - 1] + (when.month == 2 && leap ? 1 : 0);
          while (day >= first + length) day -= 7;
        }
        days = day;
        break;
      }
    }
    // A rule time is local, so taking off the offset gives UTC: 02:00 at +3600 becomes 01:00 UTC.
    return days * 86400 + when.time - offset;
  }

  OffsetSpan span_at(std::int64_t utc_seconds) const {
    std::int64_t year = civil_from_days(floor_div(utc_seconds, 86400)).year;
    // Transitions of the neighbouring years too: a rule time may spill over New Year.
    std::array<std::pair<std::int64_t, bool>, 6> marks{};
    std::size_t n = 0;
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
      // The start is read with the standard offset and the end with the daylight one, because that
      // is what clocks show just before each change.
      marks[n++] = {transition(start, y, std_offset), true};
      marks[n++] = {transition(end, y, dst_offset), false};
    }
    // On equal instants the start wins, so an all-year DST footer stays in DST.
    std::sort(marks.begin(), marks.end());
    bool dst = false;
    // The last mark at or before the instant sets the state and the begin. INT64_MAX also means
    // that no end was found yet, so only the first later mark is taken.
    OffsetSpan span{INT64_MIN, INT64_MAX, 0};
    for (const auto& [at, is_start] : marks) {
      if (at <= utc_seconds) {
        dst = is_start;
        span.begin = at;
      } else if (span.end == INT64_MAX) {
        span.end = at;
      }
    }
    span.offset = dst ? dst_offset : std_offset;
    return span;
  }
};

namespace {

// A cursor over the rule text: each method reads one element at `i` and moves past it. After a
// failure `i` may stand midway, so callers give up instead of trying another reading.
struct TzParser {
  std::string_view s;
  std::size_t i = 0;

  bool name() {
    // A name in angle brackets may contain digits and signs, as in "<-03>3". The name itself is
    // not kept, since only the offsets matter here.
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
  // Takes at most four digits, which keeps the sums in hms far from overflow; further digits stay
  // unread. No digit at all is a failure.
  bool number(std::int64_t& out) {
    std::size_t begin = i;
    out = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - begin < 4) out = out * 10 + (s[i++] - '0');
    return i > begin;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  bool hms(std::int64_t& out) {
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
    // The sign covers all three parts: "-1:30" is -(3600 + 1800) = -5400.
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool when(Zone::Footer::When& w) {
    using Kind = Zone::Footer::When::Kind;
    std::int64_t a = 0, b = 0, c = 0;
    if (i < s.size() && s[i] == 'M') {
      ++i;
      // The order of the tests matters: the bounds check guards each s[i++], and that same
      // expression steps over the dot.
      if (!number(a) || i >= s.size() || s[i++] != '.' || !number(b) || i >= s.size() || s[i++] != '.' || !number(c))
        return false;
      // Footer::transition indexes its month table with month - 1 and relies on this range. `c`
      // needs no lower bound because number gives no negative values.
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
    w.time = 7200;
    if (i < s.size() && s[i] == '/') {
      ++i;
      // "/26" gives 93600 seconds, 02:00 on the day after the rule date; transition simply adds it
      // to the day.
      if (!hms(w.time)) return false;
    }
    return true;
  }
};

// The footer of a TZif v2+ file when it has a DST rule; none for a fixed offset.
std::optional<Zone::Footer> parse_footer(std::string_view text) {
  // Trace of "CET-1CEST,M3.5.0,M10.5.0/3": -1 is read as -3600 and becomes std_offset 3600; no
  // offset follows CEST, so dst_offset is 7200; the start is at 02:00 and the end at 03:00.
  TzParser p{text};
  Zone::Footer f;
  std::int64_t posix_std = 0;
  if (!p.name() || !p.hms(posix_std)) return std::nullopt;
  f.std_offset = -posix_std;  // POSIX counts west of Greenwich as positive
  // The text of a fixed offset, such as "MSK-3", ends here; the zone then stays with the library's
  // table.
  if (p.i >= text.size()) return std::nullopt;
  if (!p.name()) return std::nullopt;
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
  // The whole text must be used up; a rule with anything after it is dropped rather than half
  // understood.
  if (!p.when(f.end) || p.i != text.size()) return std::nullopt;
  return f;
}

// Builds a big-endian number byte by byte, so neither host byte order nor alignment matters.
// `bytes` may be 8 at most.
std::uint64_t read_be(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k) v = (v << 8) | p[k];
  return v;
}

struct TzifTail {
  std::optional<std::int64_t> last_transition;
  std::optional<Zone::Footer> footer;
};

// Reads the 64-bit section of a TZif file: its last transition and its footer.
TzifTail read_tzif(const std::string& path) {
  TzifTail out;
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bytes = reinterpret_cast<const unsigned char*>(data.data());
  // Checks that a whole 44-byte header with its magic lies at `at`, then reads the six 4-byte
  // counts that start at its byte 20.
  auto counts = [&](std::size_t at, std::array<std::uint64_t, 6>& c) {
    if (data.size() < at + 44 || data.compare(at, 4, "TZif") != 0) return false;
    for (int k = 0; k < 6; ++k) c[k] = read_be(bytes + at + 20 + 4 * k, 4);
    return true;
  };
  std::array<std::uint64_t, 6> c{};  // isut, isstd, leap, time, type, char
  // Version 1 files have a NUL in the version byte and neither a 64-bit section nor a footer, so
  // both results stay empty.
  if (!counts(0, c) || data[4] < '2') return out;
  // Size of the 32-bit section, which is only skipped: a transition takes 4 bytes of time and 1 of
  // type index, a type 6, a leap second 8.
  std::size_t v1 = c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
  std::size_t second = 44 + v1;
  if (!counts(second, c)) return out;
  std::size_t times = second + 44;
  if (data.size() < times + c[3] * 8) return out;
  // Transition times are stored in ascending order, so the last entry is the latest.
  if (c[3] > 0) out.last_transition = static_cast<std::int64_t>(read_be(bytes + times + (c[3] - 1) * 8, 8));
  // The same sum for 64-bit data: 8 + 1 bytes for a transition and 12 for a leap second.
  std::size_t footer_at = times + c[3] * 9 + c[4] * 6 + c[5] + c[2] * 12 + c[1] + c[0];
  if (footer_at >= data.size() || data[footer_at] != '\n') return out;
  auto end = data.find('\n', footer_at + 1);
  if (end == std::string::npos) return out;
  out.footer = parse_footer(std::string_view(data).substr(footer_at + 1, end - footer_at - 1));
  return out;
}

}  // namespace

// A footer must come with a table_end, because span_at dereferences table_end_ whenever footer_ is
// set.
Zone::Zone(std::string name, const date::time_zone* tz, std::optional<std::int64_t> table_end,
           std::shared_ptr<const Footer> footer)
    : name_(std::move(name)), tz_(tz), table_end_(table_end), footer_(std::move(footer)) {}

namespace {

// Entries are not erased or replaced, so the pointers given out stay valid after the lock is
// released.
struct ZoneCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Zone>, std::less<>> zones;

  // The zone under `name`, built on first use; the caller holds the mutex.
  const Zone& get(std::string_view name, const date::time_zone& tz) {
    if (auto it = zones.find(name); it != zones.end()) return *it->second;
    // The name is a zone of the database here, never a path of the caller's choosing.
    TzifTail tail = read_tzif("/usr/share/zoneinfo/" + std::string(name));
    std::shared_ptr<const Zone::Footer> footer;
    // Without a last transition there is no instant at which the rule could take over from the
    // table, so the footer is left out.
    if (tail.footer && tail.last_transition) footer = std::make_shared<Zone::Footer>(*tail.footer);
    auto zone = std::make_unique<Zone>(std::string(name), &tz, tail.last_transition, footer);
    return *zones.emplace(std::string(name), std::move(zone)).first->second;
  }
};

ZoneCache& zone_cache() {
  static ZoneCache cache;
  return cache;
}

}  // namespace

const Zone* Zone::find(std::string_view name) {
  ZoneCache& cache = zone_cache();
  std::lock_guard lock(cache.mutex);
  // Only names that were found are cached; an unknown one goes through find_zone again each time.
  if (auto it = cache.zones.find(name); it != cache.zones.end()) return it->second.get();
  const date::time_zone* tz = zones::find_zone(name);
  if (tz == nullptr) return nullptr;
  return &cache.get(name, *tz);
}

const Zone& Zone::of(const date::time_zone& tz) {
  ZoneCache& cache = zone_cache();
  std::lock_guard lock(cache.mutex);
  return cache.get(tz.name(), tz);
}

OffsetSpan Zone::span_at(std::int64_t utc_seconds) const {
  // The compiled table stops (2037 on this system); its last entry would freeze the offset.
  if (footer_ && utc_seconds >= *table_end_) {
    OffsetSpan span = footer_->span_at(utc_seconds);
    // The rule alone could give a span that reaches back into the table's time; a cursor holding
    // it would then answer older instants with the wrong offset.
    span.begin = std::max(span.begin, *table_end_);
    return span;
  }
  auto info = tz_->get_info(date::sys_seconds{std::chrono::seconds{utc_seconds}});
  OffsetSpan span{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(), info.offset.count()};
  // The opposite cut: the library's last span runs on past the table, and uncut it would hide the
  // footer rule from a cursor.
  if (footer_) span.end = std::min(span.end, *table_end_);
  return span;
}

std::int64_t Zone::offset_at(std::int64_t utc_seconds) const { return span_at(utc_seconds).offset; }

// Two spans are kept so that a walk back and forth over one change finds both sides. Unused slots
// have begin 1 and end 0 and match nothing. next_ flips between 0 and 1, so the older entry is
// replaced. A lookup changes the cursor, so threads must not share one.
std::int64_t OffsetCursor::offset_at(std::int64_t utc_seconds) {
  for (const auto& span : recent_) {
    if (span.contains(utc_seconds)) return span.offset;
  }
  OffsetSpan span = zone_->span_at(utc_seconds);
  recent_[next_] = span;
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

// Keeps a candidate instant only if the zone has the assumed offset there. Berlin, 2025-10-26
// 02:30: +7200 gives 00:30 UTC and +3600 gives 01:30 UTC, and both hold. On 2025-03-30 the same
// two give 00:30 and 01:30 UTC, where the other offset is in force, so count stays 0.
LocalMapping Zone::resolve(std::int64_t local, OffsetCursor& cursor) const {
  // Offsets in force a little before and after; zones change at most once in that span.
  std::int64_t before = cursor.offset_at(sub_sat(local, 30 * 3600));
  // Both probes treat `local` as if it were UTC; 30 hours is more than the largest offsets in use,
  // so they still land on either side of a change near it.
  std::int64_t after = cursor.offset_at(add_sat(local, 30 * 3600));
  LocalMapping out;
  std::int64_t found[2];
  for (std::int64_t offset : {before, after}) {
    std::int64_t t = sub_sat(local, offset);
    if (cursor.offset_at(t) != offset) continue;
    // Away from a change both probes give one offset and so one instant, which must count once.
    if (out.count == 1 && found[0] == t) continue;
    found[out.count++] = t;
  }
  if (out.count == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
  if (out.count >= 1) {
    out.earlier = found[0];
    out.later = found[out.count - 1];
  }
  // Set in every case but meant for count 0: a skipped 02:30 in Berlin, read at +3600, is 01:30
  // UTC, which clocks there show as 03:30.
  out.gap_instant = sub_sat(local, before);
  return out;
}

std::int64_t Zone::instant_of(std::int64_t local) const {
  OffsetCursor cursor(*this);
  return instant_of(local, cursor);
}

std::int64_t Zone::instant_of(std::int64_t local, OffsetCursor& cursor) const {
  LocalMapping m = resolve(local, cursor);
  return m.count == 0 ? m.gap_instant : m.earlier;
}

CivilDate local_date(std::int64_t ms, const Zone& zone) {
  // Flooring keeps times before 1970 on the right day: -1 ms is second -1 and, in UTC, day -1.
  std::int64_t local = zone.local_seconds(floor_div(ms, 1000));
  return civil_from_days(floor_div(local, 86400));
}

std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const Zone& zone, date::year_month_day day) {
  using std::chrono::milliseconds;
  // Wall-clock seconds, not yet an instant: sys_days serves only as a day count, and resolve
  // applies the zone.
  std::int64_t midnight = static_cast<std::int64_t>(date::sys_days{day}.time_since_epoch().count()) * 86400;
  LocalMapping at_midnight = zone.resolve(midnight);
  std::optional<std::int64_t> start;
  if (at_midnight.count >= 1) {
    start = at_midnight.earlier;
  } else if (LocalMapping at_one = zone.resolve(midnight + 3600); at_one.count == 1) {
    start = at_one.earlier;
  }
  if (!start) return std::nullopt;
  return date::sys_time<milliseconds>{milliseconds{*start * 1000}};
}

std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const date::time_zone& zone,
                                                                   date::year_month_day day) {
  return day_start(Zone::of(zone), day);
}

}  // namespace vindrel_core::zones
