#include "zones.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace vindrel_core::zones {
namespace {

// The zone and link names of the system database, read from its zic source. Files in
// /usr/share/zoneinfo such as "localtime" or "posixrules" are not IANA names.
const std::set<std::string, std::less<>>& iana_names() {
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

// The POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3") at the end of a TZif file. The
// compiled tables stop at 2037 and the library keeps their last offset forever after;
// the rule says what really follows. Only the "Mm.w.d" transition form is read, which
// is what the zone database writes.
struct FooterRule {
  struct Change {
    unsigned month, week, weekday;  // week 5 = last
    std::int64_t time;              // seconds after local midnight
  };
  std::int64_t std_offset, dst_offset;  // seconds east of UTC
  Change start, end;
};

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  bool done() const { return pos_ == text_.size(); }
  bool name() {
    if (eat('<')) {
      while (!done() && !at('>')) ++pos_;
      return eat('>');
    }
    std::size_t start = pos_;
    while (!done() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ - start >= 3;
  }
  std::optional<std::int64_t> number() {
    std::size_t start = pos_;
    std::int64_t value = 0;
    while (!done() && is_digit(text_[pos_])) value = value * 10 + (text_[pos_++] - '0');
    if (pos_ == start) return std::nullopt;
    return value;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  std::optional<std::int64_t> clock() {
    bool negative = eat('-');
    if (!negative) eat('+');
    auto hours = number();
    if (!hours) return std::nullopt;
    std::int64_t seconds = *hours * 3600;
    if (eat(':')) {
      auto minutes = number();
      if (!minutes) return std::nullopt;
      seconds += *minutes * 60;
      if (eat(':')) {
        auto secs = number();
        if (!secs) return std::nullopt;
        seconds += *secs;
      }
    }
    return negative ? -seconds : seconds;
  }
  std::optional<FooterRule::Change> change() {
    if (!eat(',') || !eat('M')) return std::nullopt;
    auto month = number();
    if (!month || !eat('.')) return std::nullopt;
    auto week = number();
    if (!week || !eat('.')) return std::nullopt;
    auto weekday = number();
    if (!weekday || *month < 1 || *month > 12 || *week < 1 || *week > 5 || *weekday > 6) return std::nullopt;
    std::int64_t time = 2 * 3600;
    if (eat('/')) {
      auto t = clock();
      if (!t) return std::nullopt;
      time = *t;
    }
    return FooterRule::Change{static_cast<unsigned>(*month), static_cast<unsigned>(*week),
                              static_cast<unsigned>(*weekday), time};
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<FooterRule> parse_footer(std::string_view text) {
  RuleReader reader(text);
  if (!reader.name()) return std::nullopt;
  auto std_west = reader.clock();
  if (!std_west || reader.done()) return std::nullopt;  // no daylight saving
  if (!reader.name()) return std::nullopt;
  FooterRule rule{-*std_west, -*std_west + 3600, {}, {}};
  if (!reader.at(',')) {
    auto dst_west = reader.clock();
    if (!dst_west) return std::nullopt;
    rule.dst_offset = -*dst_west;
  }
  auto start = reader.change();
  auto end = reader.change();
  if (!start || !end || !reader.done()) return std::nullopt;
  rule.start = *start;
  rule.end = *end;
  return rule;
}

const FooterRule* footer_rule(const date::time_zone& zone) {
  static std::mutex mutex;
  static std::map<std::string, std::optional<FooterRule>, std::less<>> rules;
  std::lock_guard lock(mutex);
  auto found = rules.find(zone.name());
  if (found == rules.end()) {
    std::optional<FooterRule> rule;
    std::ifstream in("/usr/share/zoneinfo/" + std::string(zone.name()), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() > 6 && data.compare(0, 4, "TZif") == 0 && data[4] >= '2' && data.back() == '\n') {
      data.pop_back();
      auto start = data.rfind('\n');
      if (start != std::string::npos) rule = parse_footer(std::string_view(data).substr(start + 1));
    }
    found = rules.emplace(std::string(zone.name()), rule).first;
  }
  return found->second ? &*found->second : nullptr;
}

// The UTC instant of a rule change in `year`; `offset` is the one in force before it.
std::int64_t change_instant(const FooterRule::Change& change, int year, std::int64_t offset) {
  using namespace date;
  auto month = date::month{change.month};
  auto weekday = date::weekday{change.weekday};
  sys_days day = change.week == 5 ? sys_days{year_month_weekday_last{date::year{year}, month, weekday[last]}}
                                  : sys_days{year_month_weekday{date::year{year}, month, weekday[change.week]}};
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + change.time - offset;
}

// Offsets of a local time under the rule: none (skipped), one, or two (repeated, the
// earlier instant first).
std::vector<std::int64_t> rule_offsets(const FooterRule& rule, std::int64_t local_seconds) {
  int year = static_cast<int>(date::year_month_day{date::floor<date::days>(date::sys_seconds{
                                                        std::chrono::seconds{local_seconds}})}
                                  .year());
  std::vector<std::pair<std::int64_t, std::int64_t>> changes;  // (instant, offset after)
  for (int y = year - 1; y <= year + 1; ++y) {
    changes.emplace_back(change_instant(rule.start, y, rule.std_offset), rule.dst_offset);
    changes.emplace_back(change_instant(rule.end, y, rule.dst_offset), rule.std_offset);
  }
  std::sort(changes.begin(), changes.end());
  auto offset_at = [&](std::int64_t utc) {
    std::int64_t offset = changes.front().second == rule.dst_offset ? rule.std_offset : rule.dst_offset;
    for (const auto& [instant, after] : changes) {
      if (instant <= utc) offset = after;
    }
    return offset;
  };
  std::vector<std::int64_t> out;
  for (std::int64_t offset : {std::max(rule.std_offset, rule.dst_offset), std::min(rule.std_offset, rule.dst_offset)}) {
    if (offset_at(local_seconds - offset) == offset && (out.empty() || out.front() != offset)) out.push_back(offset);
  }
  return out;
}

// Offsets of a local time, the earlier instant first; past the end of the compiled
// table the footer rule decides.
std::vector<std::int64_t> local_offsets(const date::time_zone& zone, date::local_seconds local) {
  if (const FooterRule* rule = footer_rule(zone)) {
    // A day before the local time is past the table's last change: only the rule knows.
    auto probe = zone.get_info(date::sys_seconds{local.time_since_epoch()} - std::chrono::hours{26});
    // The library ends the last entry of the table at its largest year, not at max().
    bool past_table = probe.end > date::sys_days{date::year{9999} / 1 / 1};
    if (past_table) return rule_offsets(*rule, local.time_since_epoch().count());
  }
  auto info = zone.get_info(local);
  std::vector<std::int64_t> out;
  if (info.result == date::local_info::unique || info.result == date::local_info::ambiguous) {
    out.push_back(info.first.offset.count());
  }
  if (info.result == date::local_info::ambiguous) out.push_back(info.second.offset.count());
  return out;
}

int digits(std::string_view s) {
  int value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

const date::time_zone* find_zone(std::string_view name) {
  const auto& names = iana_names();
  if (names.find(name) == names.end()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(text[i])) return std::nullopt;
  }
  date::year_month_day day{date::year{digits(text.substr(0, 4))},
                           date::month{static_cast<unsigned>(digits(text.substr(5, 2)))},
                           date::day{static_cast<unsigned>(digits(text.substr(8, 2)))}};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string format_date(date::year_month_day day) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

std::optional<date::sys_time<std::chrono::milliseconds>> day_start(const date::time_zone& zone,
                                                                   date::year_month_day day) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  date::local_seconds midnight{date::local_days{day}};
  auto offsets = local_offsets(zone, midnight);
  if (!offsets.empty()) {
    // Repeated midnight: the earlier instant, under the larger offset.
    return date::sys_time<milliseconds>{midnight.time_since_epoch() - seconds{offsets.front()}};
  }
  auto one_am = midnight + std::chrono::hours{1};
  offsets = local_offsets(zone, one_am);
  if (offsets.size() != 1) return std::nullopt;
  return date::sys_time<milliseconds>{one_am.time_since_epoch() - seconds{offsets.front()}};
}

}  // namespace vindrel_core::zones
