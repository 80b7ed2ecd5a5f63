// Reminders: start reminders a lead time before timed tasks begin and a daily digest of
// the Calendar, computed for a window of time; and the loop of the "reminders" thread
// that shows them, written against small interfaces (notifier, clock, local zone, wake
// channel) that the shell implements.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/error.hpp"
#include "storage/signals.hpp"
#include "recurrence/rrule.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::reminders {

inline constexpr std::uint64_t kMaxLeadMs = 86'400'000;
// A reminder more than this late when its pass runs is dropped.
inline constexpr std::int64_t kMaxLatenessMs = 900'000;
inline constexpr std::int64_t kMaxWaitMs = 60'000;

struct ReminderSettings {
  std::uint64_t lead_ms = 300'000;
  bool starts = true;
  bool summary = true;
  std::uint32_t summary_at = 540;  // minutes after local midnight
  bool operator==(const ReminderSettings&) const = default;
};

struct Reminder {
  std::string title;
  std::string body;
  std::string tag;  // "start:{ms}" or "summary:{YYYY-MM-DD}"
  std::int64_t at_ms = 0;
  bool operator==(const Reminder&) const = default;
};

// "%H:%M" / "%Y-%m-%d" of the instant in the zone; empty outside the calendar.
std::string clock_text(std::int64_t instant_ms, const rrule::Zone& zone);
std::string day_text(std::int64_t instant_ms, const rrule::Zone& zone);
// The following day; "неверная дата: {}" or "дата вне календаря".
Result<std::string> next_day(std::string_view day);
// "задача", "задачи" or "задач" for n.
std::string_view tasks_word(std::uint64_t n);

// Every reminder with from_ms < at_ms ≤ to_ms, by at_ms and then tag.
Result<std::vector<Reminder>> due_reminders(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                            std::string_view timezone, const ReminderSettings& settings);

// The four settings as stored ("notify.lead", "notify.summaryAt", "notify.starts",
// "notify.summary"); a missing or unreadable value gives its default.
ReminderSettings settings_from_values(const std::optional<std::string>& lead, const std::optional<std::string>& summary_at,
                                      const std::optional<std::string>& starts,
                                      const std::optional<std::string>& summary);
ReminderSettings read_settings(db::Core& core);

// ---- The reminders thread.

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows title and body with the sound "Reminder"; a failure carries a displayable text.
  virtual std::expected<void, std::string> show(const Reminder& reminder) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock UTC milliseconds; may jump in both directions.
  virtual std::int64_t now_ms() = 0;
};

class ZoneProvider {
 public:
  virtual ~ZoneProvider() = default;
  // The system's IANA zone name, or none when the query fails ("UTC" is used then).
  virtual std::optional<std::string> zone_name() = 0;
};

class WakeChannel {
 public:
  enum class Wake { Message, Timeout, Closed };
  virtual ~WakeChannel() = default;
  // Waits up to `wait` (monotonic; none waits without a deadline). On a message, every
  // further waiting message is taken too.
  virtual Wake wait(std::optional<std::chrono::milliseconds> wait) = 0;
};

// The program's wake channel (storage/signals.hpp) read as empty messages: senders wake
// the receiver; the channel closes when the last sender is gone.
class WakeQueue : public WakeChannel {
 public:
  using Sender = signals::SignalSender;

  explicit WakeQueue(signals::SignalReceiver receiver) : receiver_(std::move(receiver)) {}
  static std::pair<std::shared_ptr<WakeQueue>, Sender> create();
  Wake wait(std::optional<std::chrono::milliseconds> wait) override;

 private:
  signals::SignalReceiver receiver_;
};

// What the loop needs; the shell gives real services, tests give fakes.
struct LoopServices {
  db::Core& core;
  Notifier& notifier;
  Clock& clock;
  ZoneProvider& zones;
  WakeChannel& wake;
  std::ostream& errors;  // one Russian line per failed round
};

// One pass: shows what fell due in (last, now] (dropping what is more than 15 minutes
// late), moves `last` on, and answers how long to wait before the next pass.
std::chrono::milliseconds reminders_pass(LoopServices& services, std::int64_t& last);
// The thread's body: passes until the wake channel closes. `last` starts at the current
// time, so nothing that fell due before the start is shown.
void reminders_loop(LoopServices services);

}  // namespace vindrel_core::reminders
