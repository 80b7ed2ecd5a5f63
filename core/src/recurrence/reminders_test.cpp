/*
 * Checks reminders at two levels. The first tests call the text helpers, the settings parser and
 * due_reminders directly, with tasks put into a fresh Fixture and fixed windows, so that expected
 * instants can be worked out by hand. The loop tests run reminders_pass or reminders_loop on the
 * test's own thread with a fake clock, notifier, zone source and wake channel; time stands still
 * until a test or the wake script sets it. A pass covers the span from `last` to the fake now and
 * then updates `last`, so the order of clock settings and passes within a test matters. The
 * closing tests use the real WakeQueue with real waits.
 */
#include "recurrence/reminders.hpp"

#include <deque>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "recurrence/recurrence_testing.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::reminders {

// GoogleTest finds this through argument-dependent lookup, so it has to stay in Reminder's own
// namespace; inside the unnamed namespace below it would not be found and failures would print raw
// bytes.
void PrintTo(const Reminder& r, std::ostream* os) { *os << r.title << " | " << r.body << " | " << r.tag << " | " << r.at_ms; }

namespace {

using testing::Fixture;
using testing::utc_ms;
using tasks::Schedule;

using testing::kDay;
using testing::kHour;
using testing::kMinute;

// The two constants each switch one kind of reminder off, so a test of the other kind sees no
// extra entries. 540 is 09:00 local time.
const ReminderSettings kStartsOnly{.lead_ms = 5 * 60'000, .starts = true, .summary = false, .summary_at = 540};
const ReminderSettings kDigestOnly{.lead_ms = 0, .starts = false, .summary = true, .summary_at = 540};

TEST(ReminderTexts, PluralDaysAndClock) {
  // The last digit picks the word except for the teens: 21 and 101 follow 1, and 22 follows 2, but
  // 11, 12, 14 and 111 take the same form as 5 and 0.
  struct Plural {
    std::uint64_t n;
    const char* word;
  } plurals[] = {{1, "задача"},  {2, "задачи"},  {4, "задачи"},   {5, "задач"},   {11, "задач"}, {12, "задач"},
                 {14, "задач"},  {21, "задача"}, {22, "задачи"},  {111, "задач"}, {0, "задач"},  {101, "задача"}};
  for (const auto& p : plurals) EXPECT_EQ(tasks_word(p.n), p.word) << p.n;
  EXPECT_EQ(next_day("2025-12-31").value_or(""), "2026-01-01");
  EXPECT_EQ(next_day("2024-02-28").value_or(""), "2024-02-29");
  // A day that has the right shape but does not exist is refused, not rolled over into March, and
  // the error repeats the input.
  auto bad = next_day("2025-02-30");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "неверная дата: 2025-02-30");
  // Moscow is three hours ahead of UTC here, so 22:00 UTC on June 1 is 01:00 on June 2: the date
  // must come from local time.
  const rrule::Zone& moscow = *rrule::Zone::find("Europe/Moscow");
  EXPECT_EQ(clock_text(utc_ms(2025, 6, 1, 6, 5), moscow), "09:05");
  EXPECT_EQ(day_text(utc_ms(2025, 6, 1, 22), moscow), "2025-06-02");
  EXPECT_EQ(clock_text(INT64_MAX, moscow), "");
  EXPECT_EQ(day_text(INT64_MIN, moscow), "");
}

TEST(ReminderSettingsText, DefaultsForAnythingUnreadable) {
  // The expected values list lead_ms, starts, summary, summary_at. The lead is stored in minutes
  // (1440 gives 86'400'000 ms, 1441 is over the limit and falls back to 300'000), and the digest
  // time as hours and minutes, "7:5" being 7 * 60 + 5 = 425. Spaces and a plus sign are accepted
  // in numbers, but a switch is turned off by the exact text "off" alone: "Off", " off" and
  // "false" leave it on.
  struct Case {
    std::optional<std::string> lead, summary_at, starts, summary;
    ReminderSettings expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
      {"1440", "7:5", "off", "off", {86'400'000, false, false, 425}},
      {" 10 ", " 23 : +59 ", "Off", "false", {600'000, true, true, 1439}},
      {"+0", "00:00", "on", "", {0, true, true, 0}},
      {"1441", "24:00", "OFF", " off", {}},
      {"-5", "09:60", std::nullopt, std::nullopt, {}},
      {"abc", "0900", std::nullopt, std::nullopt, {}},
      {"", "09-00", std::nullopt, std::nullopt, {}},
      {"99999999999999999999", "-1:00", std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_from_values(c.lead, c.summary_at, c.starts, c.summary), c.expected)
        << c.lead.value_or("-") << " " << c.summary_at.value_or("-");
  }
}

TEST(DueReminders, ChecksComeFirstAndInOrder) {
  Fixture f;
  // Each case breaks its own rule and also the ones checked after it, so the message proves the
  // order: window, lead, digest time, zone. The last case shows that the zone is checked even when
  // both kinds of reminder are off.
  struct Case {
    std::int64_t from, to;
    ReminderSettings settings;
    const char* zone;
    const char* message;
  } cases[] = {
      {2, 1, {.lead_ms = 86'400'001}, "Nowhere", "начало окна позже конца"},
      {1, 2, {.lead_ms = 86'400'001, .summary_at = 1440}, "Nowhere", "напоминание заранее — от нуля до суток"},
      {1, 2, {.summary = true, .summary_at = 1440}, "Nowhere", "время сводки — в пределах суток"},
      {1, 2, {.starts = false, .summary = false}, "Nowhere", "неизвестный часовой пояс: Nowhere"},
  };
  for (const auto& c : cases) {
    auto due = due_reminders(*f.core, c.from, c.to, c.zone, c.settings);
    ASSERT_FALSE(due) << c.message;
    EXPECT_EQ(due.error().text(), c.message);
  }
  // A lead of exactly one day is still allowed, and a digest time out of range is ignored while
  // the digest is off.
  EXPECT_TRUE(due_reminders(*f.core, 1, 2, "UTC", {.lead_ms = 86'400'000, .summary = false, .summary_at = 1440}));
  f.timed("Дело", utc_ms(2025, 6, 1, 9), kHour);
  auto off = due_reminders(*f.core, 0, utc_ms(2030, 1, 1), "UTC", {.starts = false, .summary = false});
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
  // An empty window at the lowest possible instant must still succeed, although a lead is set and
  // there is no room below that instant.
  EXPECT_TRUE(due_reminders(*f.core, INT64_MIN, INT64_MIN, "UTC", kStartsOnly));
}

TEST(DueReminders, StartRemindersGroupByInstant) {
  Fixture f;
  std::int64_t nine = utc_ms(2025, 6, 2, 6, 5);  // 09:05 in Moscow
  // Created in the opposite order to the one expected in the body, which shows that titles are
  // sorted within a group.
  f.timed("Письмо", nine, kHour);
  f.timed("Звонок", nine, kHour);
  f.timed("Позже", nine + kHour, kHour);
  // This task and the next two must leave no trace: a deadline has no start, the final false flag
  // keeps an interval out of start reminders, and a done task is skipped.
  f.with_schedule("Только срок", Schedule::Deadline{nine});
  f.with_schedule("Скрыта с ленты", Schedule::Interval{nine, nine + kHour}, true, false);
  auto done = f.timed("Сделано", nine, kHour);
  ASSERT_TRUE(tasks::set_task_status(*f.core, done.id, tasks::TaskStatus::Done));
  // The series begins three days earlier at 10:05 Moscow time, so its June 2 occurrence shares an
  // instant with "Позже" and both fall into one reminder.
  f.repeating("Повтор", nine - 3 * kDay + kHour, kHour, "FREQ=DAILY", "Europe/Moscow");

  // With a lead of 5 minutes the two groups are due at 09:00 and 10:00 local time, both inside
  // this window from 08:59 to 11:05.
  auto due = due_reminders(*f.core, nine - 6 * kMinute, nine + 2 * kHour, "Europe/Moscow", kStartsOnly);
  ASSERT_TRUE(due) << due.error().message();
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ((*due)[0], (Reminder{"2 задачи", "Через 5 мин · в 09:05: Звонок, Письмо", fmt::format("start:{}", nine),
                                 nine - 5 * kMinute}));
  EXPECT_EQ((*due)[1], (Reminder{"2 задачи", "Через 5 мин · в 10:05: Повтор, Позже",
                                 fmt::format("start:{}", nine + kHour), nine + kHour - 5 * kMinute}));

  // The window is open at its start: a reminder due exactly at from_ms belongs before it.
  auto at_start = due_reminders(*f.core, nine - 5 * kMinute, nine + 10 * kMinute, "Europe/Moscow", kStartsOnly);
  ASSERT_TRUE(at_start);
  EXPECT_TRUE(at_start->empty());
  EXPECT_TRUE(due_reminders(*f.core, nine, nine, "Europe/Moscow", kStartsOnly)->empty());

  struct Lead {
    std::uint64_t lead_ms;
    const char* body;
  } leads[] = {{0, "Начинается в 10:05"},
               {60 * kMinute, "Через 1 ч · в 10:05"},
               {90 * kMinute, "Через 1 ч 30 мин · в 10:05"},
               {86'400'000, "Через 24 ч · в 10:05"}};
  for (const auto& l : leads) {
    // The window (at - 1, at] is one millisecond wide, so a reminder computed even slightly off
    // its instant would be missed. With a lead of 90 minutes, `at` is 08:35 local time for the
    // 10:05 start.
    auto at = nine + kHour - static_cast<std::int64_t>(l.lead_ms);
    auto got = due_reminders(*f.core, at - 1, at, "Europe/Moscow", {.lead_ms = l.lead_ms, .summary = false});
    ASSERT_TRUE(got && got->size() == 1) << l.body;
    EXPECT_EQ(got->front().body, std::string(l.body) + ": Повтор, Позже");
  }
}

TEST(DueReminders, DailyDigestOfTheCalendar) {
  Fixture f;
  // June 2 in Moscow: the digest is due at 09:00 local (06:00 UTC).
  std::int64_t day = utc_ms(2025, 6, 1, 21);
  f.with_schedule("Отпуск", Schedule::AllDay{"2025-06-01", "2025-06-03"});
  f.with_schedule("Налоги", Schedule::AllDayDeadline{"2025-06-02"});
  // `day` is local midnight, so adding 15 hours gives the 15:00 shown in the digest.
  f.with_schedule("Отчёт", Schedule::Deadline{day + 15 * kHour});
  f.with_schedule("Только в календаре", Schedule::Interval{day + 12 * kHour, day + 13 * kHour}, true, false);
  // Being shown on the timeline as well keeps this interval out of the digest, unlike the one
  // above; the next task is left out because its calendar flag is false. Five entries remain for
  // the title's count.
  f.with_schedule("На ленте тоже", Schedule::Interval{day + 14 * kHour, day + 15 * kHour}, true, true);
  f.with_schedule("Не в календаре", Schedule::AllDayDeadline{"2025-06-02"}, false);
  auto done = f.with_schedule("Готово", Schedule::AllDayDeadline{"2025-06-02"});
  ASSERT_TRUE(tasks::set_task_status(*f.core, done.id, tasks::TaskStatus::Done));
  auto series = f.repeating_all_day("Зарядка", "2025-05-01", "2025-05-01", "FREQ=DAILY", "Europe/Moscow");

  auto due = due_reminders(*f.core, day, day + kDay, "Europe/Moscow", kDigestOnly);
  ASSERT_TRUE(due) << due.error().message();
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->front(), (Reminder{"Сегодня в Календаре — 5 задач",
                                    "Весь день: Отпуск, Зарядка · Сроки: Налоги, Отчёт до 15:00 · По времени: Только в "
                                    "календаре в 12:00",
                                    "summary:2025-06-02", day + 9 * kHour}));

  // Done entries do not count: a day of only done entries has no digest.
  ASSERT_TRUE(recurrence::clear_recurrence(*f.core, series.id));
  // Direct SQL marks all rows done in one go, whatever kind of schedule they have.
  f.exec("UPDATE tasks SET status = 'done', completed_at = 1");
  EXPECT_TRUE(due_reminders(*f.core, day, day + kDay, "Europe/Moscow", kDigestOnly)->empty());
}

TEST(DueReminders, DigestInASkippedHourAndTieOrder) {
  Fixture f;
  // Berlin skips 02:00–03:00 on 2025-03-30: a digest at 02:30 is due at 03:30 CEST.
  f.with_schedule("Весна", Schedule::AllDayDeadline{"2025-03-30"});
  ReminderSettings at_two_thirty{.lead_ms = 0, .starts = false, .summary = true, .summary_at = 150};
  // The window is the local day of March 30, which lasts 23 hours, from 23:00 UTC to 22:00 UTC.
  // The digest lands at 01:30 UTC, which is 02:30 read with the offset in force before the gap.
  auto due = due_reminders(*f.core, utc_ms(2025, 3, 29, 23), utc_ms(2025, 3, 30, 22), "Europe/Berlin", at_two_thirty);
  ASSERT_TRUE(due && due->size() == 1);
  EXPECT_EQ(due->front().at_ms, utc_ms(2025, 3, 30, 1, 30));
  EXPECT_EQ(due->front().title, "Сегодня в Календаре — 1 задача");

  // A start reminder and a digest due at the same instant: "start:" sorts first.
  std::int64_t nine = utc_ms(2025, 6, 2, 9);
  // The flags keep this task out of the calendar, so it yields the start reminder alone, while the
  // all-day deadline below yields the digest. With no lead and a digest at 09:00 UTC, both fall
  // due at `nine`, the closed end of the window.
  f.with_schedule("Дело", Schedule::Interval{nine, nine + kHour}, false, true);
  f.with_schedule("Срок", Schedule::AllDayDeadline{"2025-06-02"});
  auto both = due_reminders(*f.core, nine - kHour, nine, "UTC", {.lead_ms = 0, .summary_at = 540});
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_TRUE((*both)[0].tag.starts_with("start:"));
  EXPECT_EQ((*both)[1].tag, "summary:2025-06-02");
}

// ---- The loop with fakes.

struct FakeClock : Clock {
  std::int64_t now = 0;
  std::int64_t now_ms() override { return now; }
};

struct FakeNotifier : Notifier {
  std::vector<Reminder> shown;
  std::set<std::string> failing;  // titles that fail to show
  std::expected<void, std::string> show(const Reminder& r) override {
    // A refused reminder is not recorded in `shown`, so that list holds successes alone.
    if (failing.contains(r.title)) return std::unexpected("нет службы уведомлений");
    shown.push_back(r);
    return {};
  }
};

struct FakeZones : ZoneProvider {
  std::optional<std::string> zone = "UTC";
  std::optional<std::string> zone_name() override { return zone; }
};

// Each wait moves the clock by what the script says, then answers.
struct ScriptedWake : WakeChannel {
  FakeClock& clock;
  std::deque<std::pair<std::int64_t, Wake>> script;
  std::vector<std::optional<std::chrono::milliseconds>> waits;
  explicit ScriptedWake(FakeClock& c) : clock(c) {}
  Wake wait(std::optional<std::chrono::milliseconds> wait) override {
    // Recorded before the script is consulted, so the wait that answers Closed is counted too.
    waits.push_back(wait);
    // An exhausted script closes the channel, which is what lets reminders_loop return in a test.
    if (script.empty()) return Wake::Closed;
    auto [advance_to, wake] = script.front();
    script.pop_front();
    // The script's number is an absolute instant that replaces the clock's value; it is not added
    // to it.
    clock.now = advance_to;
    return wake;
  }
};

// Member order matters: `wake` holds a reference to `clock`, and `services` holds references to
// everything above it. reminders_loop takes the services by value, but the copied references still
// reach these same fakes.
struct LoopFixture : Fixture {
  FakeClock clock;
  FakeNotifier notifier;
  FakeZones zones;
  ScriptedWake wake{clock};
  std::ostringstream errors;
  LoopServices services{*core, notifier, clock, zones, wake, errors};

  std::vector<std::string> shown_titles() {
    std::vector<std::string> out;
    for (const auto& r : notifier.shown) out.push_back(r.title);
    return out;
  }
};

TEST(RemindersLoop, LateRemindersAreDroppedAfterFifteenMinutes) {
  LoopFixture f;
  std::int64_t wake_up = utc_ms(2025, 6, 2, 12);
  ASSERT_TRUE(settings::set_local_setting(f.core->lock().conn(), "notify.summary", "off"));
  ASSERT_TRUE(settings::set_local_setting(f.core->lock().conn(), "notify.lead", "0"));
  f.timed("Час назад", wake_up - kHour, kMinute);
  // Exactly 15 minutes late is still shown, because the limit drops what is later than that; 16
  // minutes is dropped.
  f.timed("Пятнадцать минут", wake_up - 15 * kMinute, kMinute);
  f.timed("Шестнадцать минут", wake_up - 16 * kMinute, kMinute);
  f.timed("Десять минут", wake_up - 10 * kMinute, kMinute);
  f.timed("Через полминуты", wake_up + 30'000, kMinute);
  f.clock.now = wake_up;
  std::int64_t last = wake_up - 2 * kHour;  // the computer slept for two hours
  auto wait = reminders_pass(f.services, last);
  EXPECT_EQ(f.shown_titles(), (std::vector<std::string>{"Пятнадцать минут", "Десять минут"}));
  EXPECT_EQ(last, wake_up);
  // The next reminder is 30 seconds away, sooner than the one-minute cap, so the wait is cut to
  // reach it. After the second pass nothing is near and the cap applies.
  EXPECT_EQ(wait, std::chrono::milliseconds(30'000));
  f.clock.now = wake_up + 40'000;
  EXPECT_EQ(reminders_pass(f.services, last), std::chrono::milliseconds(60'000));
  EXPECT_EQ(f.shown_titles().back(), "Через полминуты");
  EXPECT_EQ(f.errors.str(), "");
}

TEST(RemindersLoop, ClockSetBackShowsNothingTwice) {
  LoopFixture f;
  std::int64_t t = utc_ms(2025, 6, 2, 12);
  ASSERT_TRUE(settings::set_local_setting(f.core->lock().conn(), "notify.summary", "off"));
  f.timed("Раньше", t + 2 * kMinute, kMinute);   // due at t - 3 min with the default lead
  f.timed("Позже", t + 10 * kMinute, kMinute);   // due at t + 5 min
  f.clock.now = t;
  std::int64_t last = t - 4 * kMinute;
  reminders_pass(f.services, last);
  EXPECT_EQ(f.shown_titles(), (std::vector<std::string>{"Раньше"}));
  f.clock.now = t - kHour;  // set back
  reminders_pass(f.services, last);
  // `last` must not follow the clock back. If it became 11:00, the pass at 12:06 would cover 11:57
  // again and show "Раньше" twice.
  EXPECT_EQ(last, t);
  f.clock.now = t + 6 * kMinute;
  reminders_pass(f.services, last);
  EXPECT_EQ(f.shown_titles(), (std::vector<std::string>{"Раньше", "Позже"}));
}

TEST(RemindersLoop, FailuresAreWrittenAndThePassGoesOn) {
  LoopFixture f;
  std::int64_t t = utc_ms(2025, 6, 2, 12);
  ASSERT_TRUE(settings::set_local_setting(f.core->lock().conn(), "notify.summary", "off"));
  f.timed("Сломается", t, kMinute);
  f.timed("Покажется", t + kMinute, kMinute);
  f.notifier.failing.insert("Сломается");
  f.clock.now = t;
  // With the default lead the two reminders are due at 11:55 and 11:56, so the failing one comes
  // first and must not stop the other.
  std::int64_t last = t - 10 * kMinute;
  reminders_pass(f.services, last);
  EXPECT_EQ(f.shown_titles(), (std::vector<std::string>{"Покажется"}));
  EXPECT_EQ(f.errors.str(), "напоминание не показалось: нет службы уведомлений\n");

  f.zones.zone = "Mars/Base";
  f.clock.now = t + kMinute;
  EXPECT_EQ(reminders_pass(f.services, last), std::chrono::milliseconds(60'000));
  // The window moves on even when the computation fails, so the failed span is not tried again;
  // the pass asks for the longest wait.
  EXPECT_EQ(last, t + kMinute);
  EXPECT_TRUE(f.errors.str().ends_with("напоминания не посчитались: неверные данные: неизвестный часовой пояс: Mars/Base\n"));
  f.zones.zone = std::nullopt;  // a failed zone query means UTC
  f.clock.now = t + 2 * kMinute;
  std::size_t written = f.errors.str().size();
  reminders_pass(f.services, last);
  EXPECT_EQ(f.errors.str().size(), written);
}

TEST(RemindersLoop, StartsAtNowAndEndsWhenTheChannelCloses) {
  LoopFixture f;
  std::int64_t t = utc_ms(2025, 6, 2, 12);
  ASSERT_TRUE(settings::set_local_setting(f.core->lock().conn(), "notify.summary", "off"));
  f.timed("До запуска", t, kMinute);               // due at t - 5 min: before the start
  f.timed("Через три минуты", t + 3 * kMinute, kMinute);  // created late: already due at t - 2 min
  f.timed("Потом", t + 20 * kMinute, kMinute);
  f.clock.now = t;
  // Three passes follow: at 12:00, at 12:01 after a message, and at 12:16 after a timeout. "Потом"
  // is due at 12:15, so the last of them shows it one minute late.
  f.wake.script = {{t + kMinute, WakeChannel::Wake::Message}, {t + 16 * kMinute, WakeChannel::Wake::Timeout}};
  reminders_loop(f.services);
  EXPECT_EQ(f.shown_titles(), (std::vector<std::string>{"Потом"}));
  // Two scripted waits and the one that finds the script empty.
  ASSERT_EQ(f.wake.waits.size(), 3u);
  EXPECT_EQ(f.wake.waits[0], std::chrono::milliseconds(60'000));
}

TEST(WakeQueue, BurstsAreOneWakeAndTheLastSenderCloses) {
  auto [queue, sender] = WakeQueue::create();
  EXPECT_EQ(queue->wait(std::chrono::milliseconds(1)), WakeChannel::Wake::Timeout);
  {
    // The copy dies at the end of this block without closing the channel, since `sender` is still
    // alive. Two sends with no wait between them leave a single Message, and the next wait times
    // out.
    WakeQueue::Sender copy = sender;
    copy.send();
    sender.send();
  }
  EXPECT_EQ(queue->wait(std::chrono::milliseconds(1000)), WakeChannel::Wake::Message);
  EXPECT_EQ(queue->wait(std::chrono::milliseconds(1)), WakeChannel::Wake::Timeout);
  std::thread other([s = WakeQueue::Sender(sender)]() mutable { s.send(); });
  // Joining first means the message is already waiting, so the wait without a deadline cannot
  // hang.
  other.join();
  EXPECT_EQ(queue->wait(std::nullopt), WakeChannel::Wake::Message);
}

TEST(WakeQueue, ClosesWhenEverySenderIsGone) {
  std::shared_ptr<WakeQueue> queue;
  {
    auto [created, sender] = WakeQueue::create();
    // The shared pointer outlives the block while the only sender dies with it, which closes the
    // channel after one message was sent.
    queue = created;
    sender.send();
  }
  // A message sent before the close is still taken first.
  EXPECT_EQ(queue->wait(std::nullopt), WakeChannel::Wake::Message);
  // Must answer at once although no deadline is given; otherwise the reminders thread could not
  // end.
  EXPECT_EQ(queue->wait(std::nullopt), WakeChannel::Wake::Closed);
}

}  // namespace
}  // namespace vindrel_core::reminders
