// The RRULE layer under recurrence and habits: RFC 5545 rules (libical) bound to a start
// in a zone.
//
// libical iterates floating wall-clock times; everything that depends on the zone (UNTIL,
// DST gaps and overlaps) is decided here, not by the engine. All functions are pure and
// safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "time/zones.hpp"

namespace vindrel_core::rrule {

// The civil calendar and the zones live in zones.hpp; the rule code and its callers
// name them here too.
using zones::add_sat;
using zones::civil_from_days;
using zones::CivilDate;
using zones::days_from_civil;
using zones::floor_div;
using zones::format_civil;
using zones::local_date;
using zones::LocalMapping;
using zones::OffsetCursor;
using zones::OffsetSpan;
using zones::sub_sat;
using zones::Zone;

// Instants the calendar holds: years -262143 to 262142. Outside it, callers substitute
// the current moment.
bool in_calendar(std::int64_t ms);
// The instant itself when the calendar holds it, else the current moment.
std::int64_t calendar_or_now(std::int64_t ms);

// Milliseconds of an instant as "%Y%m%dT%H%M%SZ" in UTC.
std::string format_utc_basic(std::int64_t ms);

// ---- Rules.

// An instant no start of the rule `text` from `start_ms` lies after, read from the text
// alone, without the engine: from UNTIL's date, or from the COUNT of a daily or weekly
// rule without BY parts (at least two days or two weeks per start, so a start the
// engine skips or moves never carries one past it). Days looser than
// Rule::last_start_bound, for a read that cannot afford the engine for every series;
// none where the text alone does not tell, and for a text the engine may read otherwise.
std::optional<std::int64_t> rough_last_start_bound(std::string_view text, std::int64_t start_ms);

// The parts of a rule text the engine and this layer agree on.
struct RuleInfo {
  std::optional<int> count;
};

// The detail of "правило повторения не подходит задаче: {}" when the step budget runs out
// before the asked range is covered (a rule with COUNT is walked from its start).
inline constexpr std::string_view kTooManyBefore = "до этого времени у серии слишком много повторений, их не перебрать";

// A rule bound to its start (DTSTART) in a zone. Iteration is bounded: at most
// kStepBudget engine steps per call, and rules without COUNT jump ahead to the asked
// range instead of walking from the start. One thread at a time may use a Rule.
class Rule {
 public:
  static constexpr std::size_t kStepBudget = 20000;

  // Whether the start is a start of the rule even where the rule's parts would not give
  // it (a weekly rule on Mondays from a Thursday). A series of events counts it, as
  // calendars do: the event stands where it was put. A schedule of days (a habit's) does
  // not: its anchor only sets the rule's phase.
  enum class Start { Counts, Phase };

  // Fails with Invalid "правило повторения не разобрать: {}" for a text the engine or
  // this layer cannot read, and "правило повторения не подходит задаче: {}" for a rule
  // that does not fit the start (UNTIL before it, no possible date, ...). With
  // Start::Counts the start is the first start, and a COUNT includes it.
  static Result<Rule> parse(std::string_view text, const Zone& zone, std::int64_t start_ms,
                            Start start = Start::Phase);

  Rule(Rule&&) noexcept;
  Rule& operator=(Rule&&) noexcept;
  Rule(const Rule&) = delete;
  Rule& operator=(const Rule&) = delete;
  ~Rule();

  // Starts s with after_ms < s < before_ms, ascending, at most `limit` of them (the
  // earliest). What the step budget cuts is left out like what the limit cuts.
  std::vector<std::int64_t> starts_between(std::int64_t after_ms, std::int64_t before_ms, std::size_t limit) const;
  // The same, but fails with Invalid "правило повторения не подходит задаче: " and
  // kTooManyBefore when the budget ran out before `limit` starts or the range's end.
  Result<std::vector<std::int64_t>> starts_reaching(std::int64_t after_ms, std::int64_t before_ms,
                                                    std::size_t limit) const;
  // How many starts lie before `ms`; none when the budget ran out first.
  std::optional<std::int64_t> count_before(std::int64_t ms) const;
  // An instant no start lies after: from UNTIL, or the last start of a COUNT walked
  // within the budget. None for an endless rule and a COUNT the budget cannot reach.
  std::optional<std::int64_t> last_start_bound() const;
  std::optional<int> count() const;
  const Zone& zone() const { return *zone_; }
  std::int64_t start_ms() const { return start_ms_; }

  struct Impl;

 private:
  struct Walk {
    std::vector<std::int64_t> starts;
    bool complete = true;  // the walk ended by the range, the engine or the limit, not the budget
  };
  Walk walk(std::int64_t after_ms, std::int64_t before_ms, std::size_t limit) const;
  explicit Rule(std::unique_ptr<Impl> impl, const Zone& zone, std::int64_t start_ms);
  std::unique_ptr<Impl> impl_;
  const Zone* zone_;
  std::int64_t start_ms_;
};

}  // namespace vindrel_core::rrule
