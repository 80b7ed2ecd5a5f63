#include "export/focus_csv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vindrel_core::csv_export {
namespace {

using focus::FocusKind;
using focus::FocusSession;

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t utc_ms(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
  return zones::days_from_civil({year, month, day}) * kDayMs + ((hour * 60 + minute) * 60 + second) * 1000LL;
}

const zones::Zone& zone(const char* name) {
  const zones::Zone* found = zones::Zone::find(name);
  if (!found) throw std::runtime_error(std::string("no zone ") + name);
  return *found;
}

FocusSession finished(FocusKind kind, std::int64_t started_at, std::int64_t ended_at, std::int64_t paused_ms,
                      std::optional<std::string> task_title, std::optional<std::string> note) {
  FocusSession s;
  s.kind = kind;
  s.started_at = started_at;
  s.ended_at = ended_at;
  s.paused_ms = paused_ms;
  s.task_title = std::move(task_title);
  s.note = std::move(note);
  s.duration_ms = ended_at - started_at - paused_ms;
  return s;
}

// Newest start first, as focus::sessions_between lists them, in Europe/Berlin:
// - a running, paused session, which has no end and is left out;
// - a meditation on the day clocks go forward (02:00 CET becomes 03:00 CEST): one
//   real hour that reads 01:30 to 03:30;
// - a session from 23:50 to 00:20 of the next day, whose task holds a comma and whose
//   note holds a semicolon, quotes and a line break;
// - 25 minutes 59 seconds of work after a two-minute pause, ending at 10:27:59, under a
//   task and a note that a spreadsheet would run as formulas.
std::vector<FocusSession> sample_sessions() {
  FocusSession running;
  running.started_at = utc_ms(2024, 4, 1, 8, 0);
  running.paused_at = utc_ms(2024, 4, 1, 8, 10);
  running.task_title = "Идёт";
  return {running,
          finished(FocusKind::Meditation, utc_ms(2024, 3, 31, 0, 30), utc_ms(2024, 3, 31, 1, 30), 0, std::nullopt,
                   "тишина; дыхание"),
          finished(FocusKind::Focus, utc_ms(2024, 3, 1, 22, 50), utc_ms(2024, 3, 1, 23, 20), 0, "Отчёт, черновик",
                   "Звонок; \"срочно\"\nпотом"),
          finished(FocusKind::Focus, utc_ms(2024, 2, 29, 9, 0), utc_ms(2024, 2, 29, 9, 27, 59), 120'000, "=SUM(A1)",
                   "-5 минут")};
}

struct FocusFileCase {
  std::string name;
  CsvSeparator separator;
  std::vector<FocusSession> sessions;
  std::string text;  // after the byte-order mark
};

void PrintTo(const FocusFileCase& c, std::ostream* out) { *out << c.name; }

class FocusCsvTest : public ::testing::TestWithParam<FocusFileCase> {};

TEST_P(FocusCsvTest, ExactBytes) {
  const auto& c = GetParam();
  auto text = focus_csv(c.sessions, zone("Europe/Berlin"), c.separator);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "\xEF\xBB\xBF" + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FocusCsvTest,
    ::testing::Values(
        FocusFileCase{"Commas", CsvSeparator::Comma, sample_sessions(),
                 "начало,конец,минут,задача,пометка,вид\n"
                 "2024-02-29 10:00,2024-02-29 10:27,25,'=SUM(A1),'-5 минут,фокус\n"
                 "2024-03-01 23:50,2024-03-02 00:20,30,\"Отчёт, черновик\",\"Звонок; \"\"срочно\"\"\nпотом\",фокус\n"
                 "2024-03-31 01:30,2024-03-31 03:30,60,,тишина; дыхание,медитация\n"},
        FocusFileCase{"Semicolons", CsvSeparator::Semicolon, sample_sessions(),
                 "начало;конец;минут;задача;пометка;вид\n"
                 "2024-02-29 10:00;2024-02-29 10:27;25;'=SUM(A1);'-5 минут;фокус\n"
                 "2024-03-01 23:50;2024-03-02 00:20;30;Отчёт, черновик;\"Звонок; \"\"срочно\"\"\nпотом\";фокус\n"
                 "2024-03-31 01:30;2024-03-31 03:30;60;;\"тишина; дыхание\";медитация\n"},
        FocusFileCase{"OnlyARunningSession", CsvSeparator::Comma, {sample_sessions().front()},
                 "начало,конец,минут,задача,пометка,вид\n"},
        FocusFileCase{"NoSessions", CsvSeparator::Semicolon, {}, "начало;конец;минут;задача;пометка;вид\n"}),
    [](const auto& info) { return info.param.name; });

TEST(FocusCsv, MinutesAreWholeWithTheRemainderDropped) {
  struct Case {
    std::int64_t span_ms;
    std::int64_t paused_ms;
    std::string minutes;
  };
  const Case cases[] = {
      {0, 0, "0"},          {59'000, 0, "0"},         {60'000, 0, "1"},
      {119'000, 0, "1"},    {1'559'999, 0, "25"},     {3'600'000, 3'600'000, "0"},  // all pause
      {kDayMs, 60'001, "1438"},
  };
  const std::int64_t start = utc_ms(2024, 5, 6, 7, 0);
  for (const auto& c : cases) {
    const FocusSession session =
        finished(FocusKind::Focus, start, start + c.span_ms, c.paused_ms, std::nullopt, std::nullopt);
    auto text = focus_csv({session}, zone("UTC"), CsvSeparator::Comma);
    ASSERT_TRUE(text) << text.error().message();
    const std::string record = text->substr(text->find('\n') + 1);
    const std::size_t cell = record.find(',', record.find(',') + 1) + 1;
    EXPECT_EQ(record.substr(cell, record.find(',', cell) - cell), c.minutes) << c.span_ms << " " << c.paused_ms;
  }
}

TEST(LocalDatetimeText, OffsetAtTheInstantAndSecondsDropped) {
  const std::int64_t last_calendar_ms = zones::days_from_civil({262143, 1, 1}) * kDayMs - 1;
  const std::int64_t first_calendar_ms = zones::days_from_civil({-262143, 1, 1}) * kDayMs;
  struct Case {
    const char* zone;
    std::int64_t ms;
    std::string text;
  };
  const Case cases[] = {
      {"Europe/Berlin", utc_ms(2024, 2, 29, 9, 27, 59) + 999, "2024-02-29 10:27"},
      // The hour 02:00–03:00 of 2024-03-31 does not exist in Berlin.
      {"Europe/Berlin", utc_ms(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59"},
      {"Europe/Berlin", utc_ms(2024, 3, 31, 1, 0), "2024-03-31 03:00"},
      // 02:30 happens twice on 2024-10-27, first in summer time, then in winter time.
      {"Europe/Berlin", utc_ms(2024, 10, 27, 0, 30), "2024-10-27 02:30"},
      {"Europe/Berlin", utc_ms(2024, 10, 27, 1, 30), "2024-10-27 02:30"},
      {"Europe/Moscow", utc_ms(2024, 3, 1, 21, 0), "2024-03-02 00:00"},
      {"America/New_York", utc_ms(2024, 1, 1, 3, 15), "2023-12-31 22:15"},
      {"UTC", -1, "1969-12-31 23:59"},  // before 1970 too the seconds are dropped, not rounded up
      {"UTC", last_calendar_ms, "262142-12-31 23:59"},
      {"UTC", last_calendar_ms + 1, ""},
      {"UTC", first_calendar_ms, "-262143-01-01 00:00"},
      {"UTC", first_calendar_ms - 1, ""},
      {"Europe/Berlin", std::numeric_limits<std::int64_t>::max(), ""},
      {"Europe/Berlin", std::numeric_limits<std::int64_t>::min(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(local_datetime_text(c.ms, zone(c.zone)), c.text) << c.zone << " " << c.ms;
}

}  // namespace
}  // namespace vindrel_core::csv_export
