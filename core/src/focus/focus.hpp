// Focus and meditation sessions. A session row stores its start, its end (none while it
// runs) and its accumulated pause; the duration is never stored but computed as end −
// start − pause, and a finished session read in a zone is split over the local days it
// covers. The running session is the live row without an end that started last; it
// survives a restart, so every clock in the pages counts from the stored start.
//
// Row-level functions take the open connection of `Core`; the caller holds its lock and,
// when it has one, its transaction. Functions taking a Core lock it themselves: the
// writes run one transaction and record one undo step (change kind `focusSessions`), the
// reads open no transaction. Deleted rows (`deleted_at` set) are never read. The table and
// its change kind are declared in tables.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sort_key.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::zones {
class Zone;
}

namespace vindrel_core::focus {

// The longest session that may be entered or kept by editing: one day.
inline constexpr std::int64_t kMaxManualSpanMs = 86'400'000;
// How far ahead of the clock a hand-entered start may lie.
inline constexpr std::int64_t kFutureSlackMs = 60'000;
inline constexpr std::size_t kMaxNoteChars = 500;
// The longest meditation one may choose: one day.
inline constexpr std::int64_t kMaxMeditationMs = 86'400'000;
inline constexpr std::size_t kMaxTaskIds = 5000;

enum class FocusKind { Focus, Meditation };

// Stored and JSON texts "focus" / "meditation".
std::string_view kind_text(FocusKind kind);
// Another stored text is Invalid "неизвестный вид сессии: {}".
Result<FocusKind> parse_kind(std::string_view stored);

// The part of one session's duration that falls on one local day.
struct FocusDayPart {
  std::string day;  // "YYYY-MM-DD"
  std::int64_t ms = 0;
  bool operator==(const FocusDayPart&) const = default;
};

struct FocusSession {
  std::string id;
  FocusKind kind = FocusKind::Focus;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;  // none: the session runs
  std::int64_t paused_ms = 0;
  std::optional<std::int64_t> paused_at;  // none: not paused
  std::optional<std::string> task_id;
  std::optional<std::string> task_title;  // read with the session, also of a deleted task
  std::optional<std::string> task_color;
  std::optional<std::string> note;
  std::optional<std::int64_t> target_ms;    // a meditation's chosen length
  std::optional<std::int64_t> duration_ms;  // present exactly when finished, never below 0
  std::vector<FocusDayPart> days;           // empty while running and when read without a zone
  std::string sort_key;
  bool operator==(const FocusSession&) const = default;
};

// A field a patch keeps (outer none), clears (inner none) or sets.
template <class T>
using Clearable = std::optional<std::optional<T>>;

// The argument of "focus_session_update". The times are kept or set (a finished session
// cannot be made running again); the task and the note are kept, cleared or set.
struct FocusPatch {
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> ended_at;
  Clearable<std::string> task_id;
  Clearable<std::string> note;
};

// Time spent on one task, or on one kind of task-less time, in a period.
struct FocusTaskTotal {
  std::optional<std::string> task_id;  // none: time without a task, or meditation
  std::string title;                   // the task's title, the trimmed note, "Медитация" or "Без задачи"
  std::optional<std::string> color;
  FocusKind kind = FocusKind::Focus;
  std::int64_t ms = 0;
  bool operator==(const FocusTaskTotal&) const = default;
};

// All the focus time one task has received; a running session counts up to now.
struct FocusTaskTime {
  std::string task_id;
  std::int64_t total_ms = 0;
  std::int64_t first_start_at = 0;
  std::int64_t last_end_at = 0;
  bool running = false;
  bool operator==(const FocusTaskTime&) const = default;
};

struct FocusSummary {
  std::int64_t total_ms = 0;
  std::uint32_t sessions = 0;
  std::int64_t longest_ms = 0;
  std::int64_t meditation_ms = 0;
  std::uint32_t meditation_count = 0;
  std::uint32_t days = 0;  // days of the period already lived, for the daily average
  bool operator==(const FocusSummary&) const = default;
};

// ---- Days and shares.

// The instant at which local day `day_number` (days since 1970-01-01) begins in `zone`:
// local midnight; the earlier instant where midnight is repeated; the first instant of
// the day (the clock change itself) where midnight is skipped.
std::int64_t local_day_start_ms(const zones::Zone& zone, std::int64_t day_number);
// The local day number of an instant in `zone`.
std::int64_t local_day_number(const zones::Zone& zone, std::int64_t ms);

// The parts of a finished session over the local days of `zone`, spread by wall-clock
// share. They always add up to the duration: the last day with time in it takes the
// remainder, and a session ending exactly at local midnight has no part on the day that
// begins there. A session of no length has one part of 0 on its start day.
std::vector<FocusDayPart> day_parts(std::int64_t started_at, std::int64_t ended_at, std::int64_t duration_ms,
                                    const zones::Zone& zone);
// The share of a finished session's duration that lies in [from, to], by wall-clock time.
std::int64_t window_share(const FocusSession& session, std::int64_t from_ms, std::int64_t to_ms);

// ---- Row level.

// The running session's id: the live row without an end that started last. Two open
// rows can meet after a sync; only the later start counts. None when nothing runs.
Result<std::optional<std::string>> running_session_id(sql::Connection& conn);
// The live session with its task's title and colour, without day parts, or Invalid
// "сессии {} нет".
Result<FocusSession> get_session(sql::Connection& conn, std::string_view id);
// Invalid "задачи {} нет" for a task that is missing or deleted.
Status check_task_exists(sql::Connection& conn, std::string_view task_id);
// Every live session but `except`, in manual order (sort key, then id).
Result<sort_key::SiblingList> session_sibling_keys(sql::Connection& conn, const std::optional<std::string>& except);
// The key that puts a new session before every live one.
Result<std::string> session_sort_key(sql::Connection& conn);

// ---- Field rules.

// "конец сессии раньше её начала", "сессия длиннее суток", "сессия начинается в будущем".
Status check_manual_times(std::int64_t started_at, std::int64_t ended_at);
// Trimmed; blank gives none; "пометка длиннее {} символов".
Result<std::optional<std::string>> check_note(const std::optional<std::string>& note);

// ---- Operations on the Core.

// The running session, paused or not, without day parts; none when nothing runs.
Result<std::optional<FocusSession>> running_session(db::Core& core);

// The timer. Pause, resume, stop and discard act on the running session and are refused
// with "сейчас ничего не идёт" when none runs.
Result<FocusSession> start(db::Core& core, FocusKind kind, std::optional<std::string> task_id,
                           std::optional<double> target_ms);
Result<FocusSession> pause(db::Core& core);
Result<FocusSession> resume(db::Core& core);
Result<FocusSession> stop(db::Core& core);
Status discard(db::Core& core);

// Hand-entered and edited sessions.
Result<FocusSession> add_session(db::Core& core, FocusKind kind, std::int64_t started_at, std::int64_t ended_at,
                                 std::optional<std::string> task_id, std::optional<std::string> note);
Result<FocusSession> update_session(db::Core& core, std::string_view id, FocusPatch patch);
Status move_session(db::Core& core, std::string_view id, sort_key::Position position);
// The bulk delete (storage/bulk_delete.hpp).
Status delete_sessions(db::Core& core, const std::vector<std::string>& ids);
// The bulk delete with one id.
Status delete_session(db::Core& core, std::string_view id);

// Queries. Windows are [from, to] with both bounds inclusive; days are "YYYY-MM-DD" in
// the zone of the request.
// The live sessions overlapping the window, newest start first, finished ones with their
// day parts; "начало окна позже конца", "неизвестный часовой пояс: {}".
Result<std::vector<FocusSession>> sessions_between(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                                   std::string_view timezone);
// One entry per day of the period, days without time included.
Result<std::vector<FocusDayPart>> day_totals(db::Core& core, std::string_view from_day, std::string_view to_day,
                                             std::string_view timezone);
// Time per task in the window, largest first.
Result<std::vector<FocusTaskTotal>> task_totals(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                                std::string_view timezone);
// All-time focus per task, in the order of each task's first session.
Result<std::vector<FocusTaskTime>> task_times(db::Core& core, const std::vector<std::string>& task_ids);
Result<FocusSummary> summary(db::Core& core, std::int64_t from_ms, std::int64_t to_ms, std::string_view timezone);

}  // namespace vindrel_core::focus
