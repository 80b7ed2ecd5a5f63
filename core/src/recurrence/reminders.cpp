/*
 * Works out which reminders fall due in a time window and runs the loop that shows them. Two
 * sources feed one sorted list: starts of timed Timeline entries, moved earlier by the lead, and a
 * daily digest of the Calendar. Windows exclude their beginning and include their end, so
 * consecutive passes neither repeat nor lose a moment. Each pass rereads the settings and zone,
 * shows what came due since the previous pass, then computes how long to sleep until the next
 * reminder. The loop carries the last handled instant between passes and ends when the wake
 * channel closes.
 */
#include "recurrence/reminders.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "recurrence/recurrence.hpp"
#include "storage/settings.hpp"
#include "text/text.hpp"
#include "recurrence/timeline.hpp"
#include "time/zones.hpp"

namespace vindrel_core::reminders {

using rrule::add_sat;
using rrule::sub_sat;

// An instant outside the calendar gives an empty string. Floor division keeps the time of day
// non-negative before 1970: a local value of -60 seconds belongs to day -1 and leaves 86340, shown
// as 23:59.
std::string clock_text(std::int64_t instant_ms, const rrule::Zone& zone) {
  if (!rrule::in_calendar(instant_ms)) return {};
  std::int64_t local = zone.local_seconds(rrule::floor_div(instant_ms, 1000));
  std::int64_t in_day = local - rrule::floor_div(local, 86400) * 86400;
  return fmt::format("{:02}:{:02}", in_day / 3600, in_day / 60 % 60);
}

std::string day_text(std::int64_t instant_ms, const rrule::Zone& zone) {
  if (!rrule::in_calendar(instant_ms)) return {};
  return rrule::format_civil(rrule::local_date(instant_ms, zone));
}

Result<std::string> next_day(std::string_view day) {
  auto ymd = zones::parse_date(day);
  if (!ymd) return fail_invalid(fmt::format("неверная дата: {}", day));
  rrule::CivilDate date{static_cast<int>(ymd->year()), static_cast<unsigned>(ymd->month()),
                        static_cast<unsigned>(ymd->day())};
  // Going through a day number makes month and year ends roll over by themselves, so 28 February
  // 2024 is followed by the 29th.
  std::int64_t next = rrule::days_from_civil(date) + 1;
  if (!rrule::in_calendar(next * 86'400'000)) return fail_invalid("дата вне календаря");
  return rrule::format_civil(rrule::civil_from_days(next));
}

// Russian picks the noun form by the number: 1 задача, 2 задачи, 5 задач.
std::string_view tasks_word(std::uint64_t n) { return text::plural_ru(n, "задача", "задачи", "задач"); }

namespace {

// Parts of a minute are dropped, and a zero part is left out when the other is not zero: 5'400'000
// ms reads "1 ч 30 мин", 3'600'000 ms reads "1 ч".
std::string lead_text(std::uint64_t lead_ms) {
  std::uint64_t h = lead_ms / 3'600'000;
  std::uint64_t m = (lead_ms / 60'000) % 60;
  if (h == 0) return fmt::format("{} мин", m);
  if (m == 0) return fmt::format("{} ч", h);
  return fmt::format("{} ч {} мин", h, m);
}

// The digest's moment on a day: the local time once; the earlier one when repeated; an
// hour later when skipped.
Result<std::int64_t> digest_instant(std::string_view day, std::uint32_t minutes, const rrule::Zone& zone) {
  VC_TRY_ASSIGN(auto date, recurrence::parse_date(day));
  std::int64_t local = rrule::days_from_civil(date) * 86400 + static_cast<std::int64_t>(minutes) * 60;
  // With a gap from 02:00 to 03:00, 02:30 has no mapping and the second try takes 03:30. A gap
  // longer than an hour can swallow both tries, and then the caller gets the error below.
  for (std::int64_t shift : {0, 3600}) {
    rrule::LocalMapping m = zone.resolve(local + shift);
    if (m.count >= 1) return m.earlier * 1000;
  }
  return fail_invalid("в этот день в этом поясе такого времени нет");
}

Result<std::vector<Reminder>> start_reminders(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                              std::string_view timezone, const rrule::Zone& zone,
                                              std::uint64_t lead_ms) {
  auto lead = static_cast<std::int64_t>(lead_ms);
  // A reminder fires at start minus lead, so the window is moved forward by the lead to search by
  // start. With a lead of 15 minutes, the window 09:00 to 09:10 covers starts after 09:15 up to
  // 09:25.
  std::int64_t low = add_sat(from_ms, lead);
  std::int64_t high = add_sat(to_ms, lead);
  VC_TRY_ASSIGN(auto items, timeline::window_items(core, low, high, timezone, tasks::TaskView::Timeline));
  // Entries with the same start share one reminder, and the ordered map yields the groups by time.
  std::map<std::int64_t, std::vector<std::string>> groups;
  for (const auto& item : items) {
    auto interval = item.schedule.get_if<tasks::Schedule::Interval>();
    if (interval == nullptr || item.status == tasks::TaskStatus::Done) continue;
    // Only the start counts, so an interval already running at low is skipped. A start exactly at
    // low belongs to the previous window.
    if (interval->start_at <= low || interval->start_at > high) continue;
    groups[interval->start_at].push_back(item.title);
  }
  std::vector<Reminder> out;
  for (const auto& [start, titles] : groups) {
    std::string timing = lead_ms == 0 ? fmt::format("Начинается в {}", clock_text(start, zone))
                                      : fmt::format("Через {} · в {}", lead_text(lead_ms), clock_text(start, zone));
    Reminder r;
    if (titles.size() == 1) {
      r.title = titles.front();
      r.body = timing;
    } else {
      r.title = fmt::format("{} {}", titles.size(), tasks_word(titles.size()));
      r.body = fmt::format("{}: {}", timing, fmt::join(titles, ", "));
    }
    // The tag is built from the start, not from the moment of showing, so changing the lead does
    // not change it.
    r.tag = fmt::format("start:{}", start);
    r.at_ms = sub_sat(start, lead);
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::optional<Reminder>> day_digest(db::Core& core, const std::string& day, std::int64_t at_ms,
                                           std::string_view timezone, const rrule::Zone& zone) {
  VC_TRY_ASSIGN(std::int64_t begin, recurrence::local_instant(day, zone));
  VC_TRY_ASSIGN(std::string following, next_day(day));
  VC_TRY_ASSIGN(std::int64_t next_begin, recurrence::local_instant(following, zone));
  // The last millisecond of the day, taken from the next day's beginning rather than by adding 24
  // hours, since a day with a clock change may last 23 or 25.
  std::int64_t end = next_begin - 1;

  // Timed entries that stand on the Timeline get start reminders of their own.
  VC_TRY_ASSIGN(auto on_timeline, timeline::window_items(core, begin, end, timezone, tasks::TaskView::Timeline));
  // The occurrence date is part of the key because repeats of one task share its id.
  std::set<std::pair<std::string, std::optional<std::string>>> timed;
  for (const auto& item : on_timeline) {
    if (item.schedule.is<tasks::Schedule::Interval>()) timed.emplace(item.task_id, item.occurrence_date);
  }
  VC_TRY_ASSIGN(auto on_calendar, timeline::window_items(core, begin, end, timezone, tasks::TaskView::Calendar));
  std::vector<std::string> all_day, deadlines, by_time;
  for (const auto& item : on_calendar) {
    if (item.status == tasks::TaskStatus::Done) continue;
    using S = tasks::Schedule;
    if (item.schedule.is<S::AllDay>()) {
      all_day.push_back(item.title);
    } else if (item.schedule.is<S::AllDayDeadline>()) {
      deadlines.push_back(item.title);
    } else if (auto deadline = item.schedule.get_if<S::Deadline>()) {
      deadlines.push_back(fmt::format("{} до {}", item.title, clock_text(deadline->end_at, zone)));
    } else if (auto interval = item.schedule.get_if<S::Interval>()) {
      if (timed.contains({item.task_id, item.occurrence_date})) continue;
      by_time.push_back(fmt::format("{} в {}", item.title, clock_text(interval->start_at, zone)));
    }
  }
  std::size_t n = all_day.size() + deadlines.size() + by_time.size();
  // A day with nothing open to list is a success without a reminder, not an error.
  if (n == 0) return std::optional<Reminder>();
  std::vector<std::string> lines;
  if (!all_day.empty()) lines.push_back(fmt::format("Весь день: {}", fmt::join(all_day, ", ")));
  if (!deadlines.empty()) lines.push_back(fmt::format("Сроки: {}", fmt::join(deadlines, ", ")));
  if (!by_time.empty()) lines.push_back(fmt::format("По времени: {}", fmt::join(by_time, ", ")));
  Reminder r;
  r.title = fmt::format("Сегодня в Календаре — {} {}", n, tasks_word(n));
  r.body = fmt::format("{}", fmt::join(lines, " · "));
  r.tag = "summary:" + day;
  r.at_ms = at_ms;
  return std::optional<Reminder>(std::move(r));
}

}  // namespace

// Returns the reminders with a moment after from_ms and up to to_ms, ordered by time. Equal bounds
// give an empty list. An error in either source fails the whole call, with no partial result.
Result<std::vector<Reminder>> due_reminders(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                            std::string_view timezone, const ReminderSettings& settings) {
  if (from_ms > to_ms) return fail_invalid("начало окна позже конца");
  if (settings.lead_ms > kMaxLeadMs) return fail_invalid("напоминание заранее — от нуля до суток");
  // The value is minutes after midnight, so 1439 (23:59) is the largest allowed. It is checked
  // only while the digest is on.
  if (settings.summary && settings.summary_at >= 1440) return fail_invalid("время сводки — в пределах суток");
  VC_TRY_ASSIGN(const rrule::Zone* zone, recurrence::parse_zone(timezone));

  std::vector<Reminder> out;
  if (settings.starts) {
    VC_TRY_ASSIGN(out, start_reminders(core, from_ms, to_ms, timezone, *zone, settings.lead_ms));
  }
  if (settings.summary) {
    // Days outside the calendar have no digest; the walk stays inside it.
    std::string day = day_text(rrule::calendar_or_now(from_ms), *zone);
    std::string last = day_text(rrule::calendar_or_now(to_ms), *zone);
    // Days are compared as text, which relies on the date format sorting in calendar order.
    while (day <= last) {
      VC_TRY_ASSIGN(std::int64_t at, digest_instant(day, settings.summary_at, *zone));
      // The first and last days may have their digest moment outside the window: with a window
      // starting at 10:00 and a digest at 09:00, the first day is passed over. Testing this first
      // also spares the task queries for such days.
      if (from_ms < at && at <= to_ms) {
        VC_TRY_ASSIGN(auto digest, day_digest(core, day, at, timezone, *zone));
        if (digest) out.push_back(std::move(*digest));
      }
      VC_TRY_ASSIGN(day, next_day(day));
    }
  }
  // The caller takes the front element as the earliest reminder, so the order matters. At equal
  // times the tag decides, which puts "start:" before "summary:".
  std::stable_sort(out.begin(), out.end(), [](const Reminder& a, const Reminder& b) {
    if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms;
    return a.tag < b.tag;
  });
  return out;
}

namespace {

// A decimal integer with an optional sign (unsigned: only "+"), within int64.
std::optional<std::int64_t> read_integer(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // After one sign only digits may follow, so "+-5", a lone "+" and empty text are refused. The
  // check is needed because from_chars would itself accept a minus.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Negation cannot overflow, since value was read from digits alone and is at most the int64
  // maximum.
  return negative ? -value : value;
}

}  // namespace

// Each setting is judged on its own: a missing or malformed one keeps its default and leaves the
// others in force.
ReminderSettings settings_from_values(const std::optional<std::string>& lead, const std::optional<std::string>& summary_at,
                                      const std::optional<std::string>& starts,
                                      const std::optional<std::string>& summary) {
  ReminderSettings out;
  if (lead) {
    auto minutes = read_integer(text::trim(*lead), true);
    // Stored in minutes, kept in milliseconds: "15" becomes 900'000. Negative numbers are parsed
    // but fail the range test.
    if (minutes && *minutes >= 0 && *minutes <= 1440) out.lead_ms = static_cast<std::uint64_t>(*minutes) * 60'000;
  }
  if (summary_at) {
    std::string_view value = *summary_at;
    auto colon = value.find(':');
    if (colon != std::string_view::npos) {
      auto hours = read_integer(text::trim(value.substr(0, colon)), false);
      auto minutes = read_integer(text::trim(value.substr(colon + 1)), false);
      // Only upper bounds are tested because read_integer refuses a minus here. "9:05" gives 545,
      // and the largest result is 1439, which due_reminders accepts.
      if (hours && minutes && *hours <= 23 && *minutes <= 59) {
        out.summary_at = static_cast<std::uint32_t>(*hours * 60 + *minutes);
      }
    }
  }
  // Just the exact text "off" switches a kind off; "OFF" or " off" leaves the default.
  if (starts && *starts == "off") out.starts = false;
  if (summary && *summary == "off") out.summary = false;
  return out;
}

ReminderSettings read_settings(db::Core& core) {
  auto read = [&](std::string_view key) -> std::optional<std::string> {
    auto value = settings::get_setting(core, key);
    return value ? *value : std::nullopt;  // a failed read gives the default
  };
  return settings_from_values(read("notify.lead"), read("notify.summaryAt"), read("notify.starts"),
                              read("notify.summary"));
}

// ---- Wake channel.

std::pair<std::shared_ptr<WakeQueue>, WakeQueue::Sender> WakeQueue::create() {
  // The receiver moves into the queue, while the sender goes to whoever will wake the loop.
  auto [sender, receiver] = signals::make_signal_channel();
  return {std::make_shared<WakeQueue>(std::move(receiver)), sender};
}

WakeChannel::Wake WakeQueue::wait(std::optional<std::chrono::milliseconds> wait) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The deadline is on the steady clock, so changes to the wall clock do not stretch or cut the
  // wait. Without a wait value no deadline is set.
  if (wait) deadline = std::chrono::steady_clock::now() + *wait;
  using Kind = signals::SignalReceiver::Received::Kind;
  switch (receiver_.receive_until(deadline).kind) {
    case Kind::Timeout: return Wake::Timeout;
    case Kind::Closed: return Wake::Closed;
    case Kind::Signal: break;
  }
  // A burst of wake-ups is one pass: the queued ones are taken without waiting.
  while (receiver_.receive_until(std::chrono::steady_clock::now()).kind == Kind::Signal) {
  }
  // A timeout or a close met while draining ends the drain, and this call still reports Message.
  return Wake::Message;
}

// ---- The loop.

std::chrono::milliseconds reminders_pass(LoopServices& services, std::int64_t& last) {
  ReminderSettings settings = read_settings(services.core);
  std::string zone = services.zones.zone_name().value_or("UTC");
  std::int64_t now = services.clock.now_ms();
  // A clock set back shows nothing until it passes `last` again.
  if (now > last) {
    // What is due more than 15 minutes before now would be dropped anyway; not computing
    // it keeps the first pass after a long sleep or a clock jump small.
    std::int64_t from = std::max(last, sub_sat(sub_sat(now, kMaxLatenessMs), 1));
    auto due = due_reminders(services.core, from, now, zone, settings);
    if (due) {
      for (const auto& reminder : *due) {
        if (sub_sat(now, reminder.at_ms) > kMaxLatenessMs) continue;  // too late: dropped without a trace
        auto shown = services.notifier.show(reminder);
        if (!shown) services.errors << "напоминание не показалось: " << shown.error() << "\n";
      }
    } else {
      services.errors << "напоминания не посчитались: " << due.error().message() << "\n";
    }
    // Moves on even when computing or showing failed, so this span is not tried again; the error
    // stream keeps the trace.
    last = now;
  }
  std::int64_t wait = kMaxWaitMs;
  // The window begins just after now, because a reminder due at now was handled above. If nothing
  // is due within a day, or the computation fails, the sleep is kMaxWaitMs.
  auto upcoming = due_reminders(services.core, now, add_sat(now, 86'400'000), zone, settings);
  if (upcoming && !upcoming->empty()) {
    wait = std::clamp<std::int64_t>(sub_sat(upcoming->front().at_ms, now), 0, kMaxWaitMs);
  }
  return std::chrono::milliseconds(wait);
}

void reminders_loop(LoopServices services) {
  // Starting from the current time means that reminders due before the loop began are not shown.
  std::int64_t last = services.clock.now_ms();
  while (true) {
    auto wait = reminders_pass(services, last);
    // A timeout and a message both lead to another pass, so a sender can wake the loop early to
    // have changed tasks or settings taken into account.
    if (services.wake.wait(wait) == WakeChannel::Wake::Closed) return;
  }
}

}  // namespace vindrel_core::reminders
