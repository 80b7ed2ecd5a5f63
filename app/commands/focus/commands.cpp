/*
 * Fills the command table with the focus timer, the session edits and the reports, and holds the
 * one handler written here, the CSV export. The other entries point straight at core functions,
 * with an Arg for the name and type of each value the page sends. The export reads the sessions,
 * finds the zone, lays out the text and only then asks where to save; the first step that fails
 * ends it, so nobody is asked for a path when there is nothing to write.
 */
#include "focus/commands.hpp"

#include "export/focus_csv.hpp"
#include "focus/focus.hpp"
#include "habits/records.hpp"
#include "recurrence/recurrence.hpp"
#include "storage/records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vf = vindrel_core::focus;

CommandResult<std::optional<std::string>> focus_csv_save(SavingState& state, Millis from_ms, Millis to_ms,
                                                         std::string timezone,
                                                         vindrel_core::csv_export::CsvSeparator separator,
                                                         std::string suggested_name) {
  // The time zone is passed on without being moved, because it is parsed again below for the
  // layout.
  auto sessions = vf::sessions_between(state.core, from_ms, to_ms, timezone);
  if (!sessions) return std::unexpected(to_command_error(std::move(sessions).error()));
  // The listing has already refused an unknown zone; this finds the same one.
  auto zone = vindrel_core::recurrence::parse_zone(timezone);
  if (!zone) return std::unexpected(to_command_error(std::move(zone).error()));
  // Two stars: the first takes the value out of the expected, the second follows it to the zone
  // itself.
  auto text = vindrel_core::csv_export::focus_csv(*sessions, **zone, separator);
  if (!text) return std::unexpected(to_command_error(std::move(text).error()));
  auto saved = save_csv(state.dialogs, suggested_name, *text);
  // This error did not come from the core, so it goes into a CommandError directly and not through
  // to_command_error.
  if (!saved) return std::unexpected(CommandError{std::move(saved).error()});
  // A cancelled dialog is a success that holds no path, and the page receives null.
  return std::move(*saved);
}

namespace {

using vindrel_core::sort_key::Position;
using vf::FocusKind;
using vf::FocusPatch;
using Text = std::string;
using OptText = std::optional<std::string>;
using Ids = std::vector<std::string>;

}  // namespace

// The order of these calls is the order of the catalogue, and tests check the positions, so a new
// entry shifts the numbers of those after it.
void add_focus_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vf::running_session>("focus_running", kInCall));
  // kNull lets the client leave target_ms out. task_id may also be null, but the page has to write
  // it.
  t.push_back(make_command<&vf::start, Arg<"kind", FocusKind>, Arg<"task_id", OptText>,
                           Arg<"target_ms", std::optional<double>, kNull>>("focus_start", kInCall));
  t.push_back(make_command<&vf::pause>("focus_pause", kInCall));
  t.push_back(make_command<&vf::resume>("focus_resume", kInCall));
  t.push_back(make_command<&vf::stop>("focus_stop", kInCall));
  t.push_back(make_command<&vf::discard>("focus_discard", kInCall));
  t.push_back(make_command<&vf::add_session, Arg<"kind", FocusKind>, Arg<"started_at", Millis>,
                           Arg<"ended_at", Millis>, Arg<"task_id", OptText>, Arg<"note", OptText>>(
      "focus_session_add", kInCall));
  t.push_back(make_command<&vf::update_session, Arg<"id", Text>, Arg<"patch", FocusPatch>>("focus_session_update",
                                                                                          kInCall));
  t.push_back(make_command<&vf::move_session, Arg<"id", Text>, Arg<"position", Position>>(
      "focus_session_move", kInCall, " Переставляет сессию в ручном порядке колонки «Сегодня»."));
  t.push_back(make_command<&vf::delete_session, Arg<"id", Text>>("focus_session_delete", kInCall));
  t.push_back(make_command<&vf::sessions_between, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>,
                           Arg<"timezone", Text>>("focus_sessions", kInCall));
  t.push_back(make_command<&vf::day_totals, Arg<"from_day", Text>, Arg<"to_day", Text>, Arg<"timezone", Text>>(
      "focus_day_totals", kInCall));
  t.push_back(make_command<&vf::task_totals, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>, Arg<"timezone", Text>>(
      "focus_task_totals", kInCall));
  t.push_back(make_command<&vf::task_times, Arg<"task_ids", Ids>>(
      "focus_task_times", kInCall,
      " Время Фокуса по задачам за всё время — значок и полоса факта на блоках Timeline."));
  t.push_back(make_command<&vf::summary, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>, Arg<"timezone", Text>>(
      "focus_summary", kInCall));
}

// Separate from the block above because habits_csv_save stands between "focus_summary" and this
// entry in the catalogue.
void add_focus_export_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&focus_csv_save, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>, Arg<"timezone", Text>,
                           Arg<"separator", vindrel_core::csv_export::CsvSeparator>, Arg<"suggested_name", Text>>(
      "focus_csv_save", kInCall, " Сохраняет сессии фокуса за период."));
}

}  // namespace quembly_lib::commands
