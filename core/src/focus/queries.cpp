// What the focus screens read: the sessions of a window, the time per day, per task and
// in total. Only finished sessions count, each with the share of its duration that lies
// in the window; the one exception is the all-time time of a task, which counts a
// running session up to now.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "focus/focus.hpp"
#include "focus/internal.hpp"
#include "storage/db.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::focus {

namespace {

Result<const zones::Zone*> find_zone(std::string_view name) {
  const zones::Zone* zone = zones::Zone::find(name);
  if (!zone) return fail_invalid(fmt::format("неизвестный часовой пояс: {}", name));
  return zone;
}

// The live sessions overlapping [from, to], both bounds inclusive, newest start first,
// completed in `zone`. A running session overlaps every window that does not end
// before its start.
Result<std::vector<FocusSession>> read_window(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                              const zones::Zone& zone) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto stmt, locked->cached(std::string(kSelectSessions) +
                                          "WHERE s.deleted_at IS NULL AND s.started_at <= ?2 "
                                          "AND (s.ended_at IS NULL OR s.ended_at >= ?1) ORDER BY s.started_at DESC"));
  VC_TRY(stmt.bind_all(from_ms, to_ms));
  return collect_sessions(stmt, &zone);
}

std::uint32_t saturating_count(std::int64_t n) {
  if (n <= 0) return 0;
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// The row a session's time joins in the task totals: one per task and kind, and for
// time without a task one per kind and title.
bool same_row(const FocusTaskTotal& row, const FocusSession& session, std::string_view title) {
  if (row.kind != session.kind || row.task_id != session.task_id) return false;
  return session.task_id || row.title == title;
}

std::string total_title(const FocusSession& session) {
  if (session.kind == FocusKind::Meditation) return "Медитация";
  if (session.task_title) return *session.task_title;
  if (session.note) {
    std::string_view note = text::trim(*session.note);
    if (!note.empty()) return std::string(note);
  }
  return "Без задачи";
}

}  // namespace

Result<std::vector<FocusSession>> sessions_between(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                                   std::string_view timezone) {
  if (to_ms < from_ms) return fail_invalid("начало окна позже конца");
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  return read_window(core, from_ms, to_ms, *zone);
}

Result<std::vector<FocusDayPart>> day_totals(db::Core& core, std::string_view from_day, std::string_view to_day,
                                             std::string_view timezone) {
  std::int64_t first = 0;
  std::int64_t last = 0;
  for (auto [given, number] : {std::pair{from_day, &first}, std::pair{to_day, &last}}) {
    auto parsed = zones::parse_date(given);
    if (!parsed) return fail_invalid(fmt::format("день должен быть в виде ГГГГ-ММ-ДД, а не {}", given));
    *number = date::sys_days{*parsed}.time_since_epoch().count();
  }
  if (last < first) return fail_invalid("начало периода позже конца");
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));

  std::int64_t from_ms = local_day_start_ms(*zone, first);
  std::int64_t to_ms = local_day_start_ms(*zone, last + 1) - 1;
  std::map<std::string, std::int64_t, std::less<>> by_day;
  // A period of one day that the zone skipped entirely holds no instant at all.
  if (from_ms <= to_ms) {
    VC_TRY_ASSIGN(auto sessions, read_window(core, from_ms, to_ms, *zone));
    for (const auto& session : sessions) {
      for (const auto& part : session.days) by_day[part.day] = zones::add_sat(by_day[part.day], part.ms);
    }
  }

  std::vector<FocusDayPart> out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t day = first; day <= last; ++day) {
    FocusDayPart total{zones::format_civil(zones::civil_from_days(day)), 0};
    if (auto it = by_day.find(total.day); it != by_day.end()) total.ms = it->second;
    out.push_back(std::move(total));
  }
  return out;
}

Result<std::vector<FocusTaskTotal>> task_totals(db::Core& core, std::int64_t from_ms, std::int64_t to_ms,
                                                std::string_view timezone) {
  VC_TRY_ASSIGN(auto sessions, sessions_between(core, from_ms, to_ms, timezone));
  std::vector<FocusTaskTotal> rows;
  for (const auto& session : sessions) {
    if (!session.duration_ms) continue;
    std::int64_t ms = window_share(session, from_ms, to_ms);
    if (ms == 0) continue;
    std::string title = total_title(session);
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const FocusTaskTotal& r) { return same_row(r, session, title); });
    if (row != rows.end()) {
      // The title and colour stay those of the row's newest session.
      row->ms = zones::add_sat(row->ms, ms);
    } else {
      rows.push_back({session.task_id, std::move(title), session.task_color, session.kind, ms});
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FocusTaskTotal& a, const FocusTaskTotal& b) { return a.ms > b.ms; });
  return rows;
}

Result<std::vector<FocusTaskTime>> task_times(db::Core& core, const std::vector<std::string>& task_ids) {
  if (task_ids.size() > kMaxTaskIds) return fail_invalid("слишком много задач в одном запросе");
  const std::unordered_set<std::string_view> wanted(task_ids.begin(), task_ids.end());
  // One moment for every running session of the answer.
  const std::int64_t now = db::now_ms();
  std::vector<FocusTaskTime> out;
  if (wanted.empty()) return out;
  std::unordered_map<std::string, std::size_t> index;

  auto locked = core.lock();
  VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT task_id, started_at, ended_at, paused_ms, paused_at "
                                          "FROM focus_sessions WHERE deleted_at IS NULL AND kind = 'focus' "
                                          "AND task_id IS NOT NULL ORDER BY started_at"));
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    VC_TRY_ASSIGN(std::string task_id, stmt.column_text(0));
    if (!wanted.contains(task_id)) continue;
    VC_TRY_ASSIGN(std::int64_t started_at, integer_column(stmt, 1));
    VC_TRY_ASSIGN(std::optional<std::int64_t> ended_at, optional_integer_column(stmt, 2));
    VC_TRY_ASSIGN(std::int64_t paused_ms, integer_column(stmt, 3));
    VC_TRY_ASSIGN(std::optional<std::int64_t> paused_at, optional_integer_column(stmt, 4));

    const bool runs = !ended_at;
    const std::int64_t end = ended_at.value_or(now);
    // A running session paused now does not count the time since its pause began.
    const std::int64_t open_pause = runs && paused_at ? std::max<std::int64_t>(0, zones::sub_sat(now, *paused_at)) : 0;
    const std::int64_t active = std::max<std::int64_t>(
        0, zones::sub_sat(end, zones::add_sat(zones::add_sat(started_at, paused_ms), open_pause)));

    if (auto it = index.find(task_id); it != index.end()) {
      FocusTaskTime& time = out[it->second];
      time.total_ms = zones::add_sat(time.total_ms, active);
      time.last_end_at = std::max(time.last_end_at, end);
      time.running = time.running || runs;
    } else {
      index.emplace(task_id, out.size());
      out.push_back({std::move(task_id), active, started_at, end, runs});
    }
  }
  return out;
}

Result<FocusSummary> summary(db::Core& core, std::int64_t from_ms, std::int64_t to_ms, std::string_view timezone) {
  VC_TRY_ASSIGN(auto sessions, sessions_between(core, from_ms, to_ms, timezone));
  FocusSummary out;
  std::int64_t count = 0;
  std::int64_t meditations = 0;
  for (const auto& session : sessions) {
    if (!session.duration_ms) continue;
    // A session that only touches the window adds no time but still counts.
    std::int64_t ms = window_share(session, from_ms, to_ms);
    ++count;
    out.total_ms = zones::add_sat(out.total_ms, ms);
    out.longest_ms = std::max(out.longest_ms, *session.duration_ms);
    if (session.kind == FocusKind::Meditation) {
      ++meditations;
      out.meditation_ms = zones::add_sat(out.meditation_ms, ms);
    }
  }
  out.sessions = saturating_count(count);
  out.meditation_count = saturating_count(meditations);

  // The days of the period lived so far, for the daily average.
  VC_TRY_ASSIGN(const zones::Zone* zone, find_zone(timezone));
  std::int64_t first = local_day_number(*zone, from_ms);
  std::int64_t last = local_day_number(*zone, std::min(db::now_ms(), to_ms));
  out.days = saturating_count(zones::add_sat(zones::sub_sat(last, first), 1));
  return out;
}

}  // namespace vindrel_core::focus
