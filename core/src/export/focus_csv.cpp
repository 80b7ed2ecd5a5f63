/*
 * Turns a list of focus sessions into finished CSV text. The header goes first and fixes the width
 * at six cells, then the list is walked backwards and each finished session becomes one record of
 * the same width. Any failure from the writer or from finish_csv is returned to the caller in
 * place of the text.
 */
#include "export/focus_csv.hpp"

#include <string_view>

#include "recurrence/reminders.hpp"
#include "recurrence/rrule.hpp"

namespace vindrel_core::csv_export {

namespace {

constexpr std::int64_t kMinuteMs = 60'000;

}  // namespace

std::string local_datetime_text(std::int64_t ms, const zones::Zone& zone) {
  if (!rrule::in_calendar(ms)) return {};
  return reminders::day_text(ms, zone) + " " + reminders::clock_text(ms, zone);
}

Result<std::string> focus_csv(const std::vector<focus::FocusSession>& sessions, const zones::Zone& zone,
                              CsvSeparator separator) {
  CsvWriter writer(separator);
  constexpr std::string_view header[] = {"начало", "конец", "минут", "задача", "пометка", "вид"};
  VC_TRY(writer.write_row(header));
  std::vector<std::string> record;
  // Walking backwards gives oldest first without sorting, so the result relies on the order of the
  // input.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    const focus::FocusSession& session = *it;
    // Both optionals are dereferenced below, so a session lacking either one must be skipped here.
    if (!session.ended_at || !session.duration_ms) continue;  // still running
    record.clear();
    record.push_back(local_datetime_text(session.started_at, zone));
    record.push_back(local_datetime_text(*session.ended_at, zone));
    // A duration is never below 0, so the division drops the remainder.
    record.push_back(std::to_string(*session.duration_ms / kMinuteMs));
    // A missing task or note becomes an empty cell, which keeps the record at six.
    record.push_back(user_text_cell(session.task_title.value_or("")));
    record.push_back(user_text_cell(session.note.value_or("")));
    record.push_back(session.kind == focus::FocusKind::Meditation ? "медитация" : "фокус");
    VC_TRY(writer.write_owned_row(record));
  }
  return finish_csv(writer);
}

}  // namespace vindrel_core::csv_export
