/*
 * Stores, reads and changes tasks in the SQLite table tasks. A write validates its input, touches
 * the affected rows in the history recorder while they still hold their old values, runs its
 * updates inside db::write_step, and then recomputes the parent's status from its subtasks. Reads
 * take the core's lock and go through map_row, which turns the five time columns into one
 * Schedule; time_columns does the reverse. Nesting is one level deep, so a change spreads no
 * further than parents and subtasks. The single-field setters only fill a TaskPatch for
 * update_task.
 */
#include "tasks/tasks.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/db.hpp"
#include "tasks/search_index.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::tasks {
namespace {

constexpr std::string_view kTable = "tasks";

// Column positions of one task query, found by name once per statement.
struct Columns {
  int id = -1, title = -1, description = -1, status = -1, importance = -1, color = -1, all_day = -1,
      start_at = -1, end_at = -1, start_date = -1, end_date = -1, completed_at = -1, show_in_calendar = -1,
      show_in_timeline = -1, show_in_tasks = -1, folder_id = -1, parent_id = -1, sort_key = -1;
};

// Pairs each column name with the address of its member, and sql::find_columns fills the positions
// in. Queries use SELECT *, so a position depends on the table's layout and can't be written in as
// a constant.
Result<Columns> columns_of(const sql::Statement& row) {
  Columns c;
  std::pair<std::string_view, int*> wanted[] = {
      {"id", &c.id},
      {"title", &c.title},
      {"description", &c.description},
      {"status", &c.status},
      {"importance", &c.importance},
      {"color", &c.color},
      {"all_day", &c.all_day},
      {"start_at", &c.start_at},
      {"end_at", &c.end_at},
      {"start_date", &c.start_date},
      {"end_date", &c.end_date},
      {"completed_at", &c.completed_at},
      {"show_in_calendar", &c.show_in_calendar},
      {"show_in_timeline", &c.show_in_timeline},
      {"show_in_tasks", &c.show_in_tasks},
      {"folder_id", &c.folder_id},
      {"parent_id", &c.parent_id},
      {"sort_key", &c.sort_key},
  };
  VC_TRY(sql::find_columns(row, wanted));
  return c;
}

CoreError mismatch(const sql::Statement& row, int index, std::string_view expected) {
  return CoreError::db(SQLITE_MISMATCH, fmt::format("column {} is not {}", row.column_name(index), expected));
}

// Reads a nullable integer and checks the stored type first: SQLite columns can hold values of
// other types, and its integer read would quietly turn a text such as 'abc' into 0.
Result<std::optional<std::int64_t>> opt_int(const sql::Statement& row, int index) {
  int type = sqlite3_column_type(row.raw(), index);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return fail(mismatch(row, index, "an integer"));
  return std::optional<std::int64_t>(row.column_int64(index));
}

Result<std::int64_t> req_int(const sql::Statement& row, int index) {
  if (sqlite3_column_type(row.raw(), index) != SQLITE_INTEGER) return fail(mismatch(row, index, "an integer"));
  return row.column_int64(index);
}

// The range is tested before the cast, since 256 would otherwise wrap to 0. This bounds only the
// type; check_importance holds a limit of its own for writes.
Result<std::uint8_t> importance_at(const sql::Statement& row, int index) {
  VC_TRY_ASSIGN(std::int64_t value, req_int(row, index));
  if (value < 0 || value > 255) {
    return fail(CoreError::db(SQLITE_RANGE, fmt::format("column {} value {} is out of range for u8",
                                                        row.column_name(index), value)));
  }
  return static_cast<std::uint8_t>(value);
}

// Builds one task from a row. The time columns are judged together first, because only certain
// combinations of NULLs name a schedule; the remaining fields are read after that, and the first
// unreadable one fails the whole row.
Result<Task> map_row(const sql::Statement& row, const Columns& c) {
  VC_TRY_ASSIGN(std::int64_t all_day, req_int(row, c.all_day));
  VC_TRY_ASSIGN(auto start_at, opt_int(row, c.start_at));
  VC_TRY_ASSIGN(auto end_at, opt_int(row, c.end_at));
  VC_TRY_ASSIGN(auto start_date, row.column_opt_text(c.start_date));
  VC_TRY_ASSIGN(auto end_date, row.column_opt_text(c.end_date));

  Task task;
  bool consistent = true;
  // Timed or unscheduled: both date columns must be NULL. An end_at of 42 alone gives
  // Deadline{42}, 7 and 9 give Interval{7, 9}, and a start without an end is refused.
  if (all_day == 0) {
    if (start_date || end_date) {
      consistent = false;
    } else if (!start_at && !end_at) {
      task.schedule = Schedule::None{};
    } else if (!start_at && end_at) {
      task.schedule = Schedule::Deadline{*end_at};
    } else if (start_at && end_at) {
      task.schedule = Schedule::Interval{*start_at, *end_at};
    } else {
      consistent = false;
    }
  } else {
    // All-day rows mirror this: no timestamps, and end_date is required. An end_date alone is
    // AllDayDeadline; with a start_date too it is AllDay. Values of all_day other than 0 land
    // here.
    if (start_at || end_at || !end_date) {
      consistent = false;
    } else if (!start_date) {
      task.schedule = Schedule::AllDayDeadline{std::move(*end_date)};
    } else {
      task.schedule = Schedule::AllDay{std::move(*start_date), std::move(*end_date)};
    }
  }
  if (!consistent) return fail_invalid("в базе несогласованное время задачи");

  VC_TRY_ASSIGN(task.id, row.column_text(c.id));
  VC_TRY_ASSIGN(task.title, row.column_text(c.title));
  VC_TRY_ASSIGN(task.description, row.column_opt_text(c.description));
  VC_TRY_ASSIGN(std::string status, row.column_text(c.status));
  VC_TRY_ASSIGN(task.status, parse_status(status));
  VC_TRY_ASSIGN(task.importance, importance_at(row, c.importance));
  VC_TRY_ASSIGN(task.color, row.column_opt_text(c.color));
  VC_TRY_ASSIGN(task.completed_at, opt_int(row, c.completed_at));
  VC_TRY_ASSIGN(std::int64_t in_calendar, req_int(row, c.show_in_calendar));
  VC_TRY_ASSIGN(std::int64_t in_timeline, req_int(row, c.show_in_timeline));
  VC_TRY_ASSIGN(std::int64_t in_tasks, req_int(row, c.show_in_tasks));
  task.show_in_calendar = in_calendar != 0;
  task.show_in_timeline = in_timeline != 0;
  task.show_in_tasks = in_tasks != 0;
  VC_TRY_ASSIGN(task.folder_id, row.column_opt_text(c.folder_id));
  VC_TRY_ASSIGN(task.parent_id, row.column_opt_text(c.parent_id));
  VC_TRY_ASSIGN(task.sort_key, row.column_text(c.sort_key));
  return task;
}

// The five time columns of a schedule, in table order.
struct TimeColumns {
  bool all_day = false;
  std::optional<std::int64_t> start_at, end_at;
  std::optional<std::string> start_date, end_date;
};

// The inverse of map_row's time decoding. A schedule of kind None matches no branch and leaves the
// defaults, so the columns become false and four NULLs. Writing all five together clears what an
// earlier kind left behind.
TimeColumns time_columns(const Schedule& schedule) {
  TimeColumns t;
  if (auto* d = schedule.get_if<Schedule::Deadline>()) {
    t.end_at = d->end_at;
  } else if (auto* i = schedule.get_if<Schedule::Interval>()) {
    t.start_at = i->start_at;
    t.end_at = i->end_at;
  } else if (auto* ad = schedule.get_if<Schedule::AllDayDeadline>()) {
    t.all_day = true;
    t.end_date = ad->end_date;
  } else if (auto* a = schedule.get_if<Schedule::AllDay>()) {
    t.all_day = true;
    t.start_date = a->start_date;
    t.end_date = a->end_date;
  }
  return t;
}

Status check_date_text(std::string_view date) {
  if (!zones::parse_date(date)) {
    return fail_invalid(fmt::format("дата должна быть в виде ГГГГ-ММ-ДД, а не {}", text::debug_quote(date)));
  }
  return {};
}

// std::string converts to several bind overloads; pass it as a view.
template <class T>
decltype(auto) param(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // The view borrows the caller's string, which must outlive the bind call; run and query_tasks
    // keep their arguments alive until they return.
    return std::string_view(value);
  } else {
    return (value);
  }
}

// Runs one statement that returns no rows. Arguments bind in the order given, the first to ?1, so
// a call must list them by parameter number and not by their place in the SQL text.
Status run(sql::Connection& conn, const std::string& sql_text, const auto&... args) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(sql_text));
  VC_TRY(stmt.bind_all(param(args)...));
  return stmt.run();
}

Result<std::vector<Task>> query_tasks(sql::Connection& conn, const std::string& sql_text, const auto&... args) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(sql_text));
  VC_TRY(stmt.bind_all(param(args)...));
  return collect_tasks(stmt);
}

Status touch_rows(history::Recorder& recorder, const std::vector<history::RowRef>& rows) {
  // RowRef lists the id first and touch takes the table first, so the two names swap places here.
  for (const auto& [id, table] : rows) VC_TRY(recorder.touch(table, id));
  return {};
}

// The condition becomes part of the SQL text, so it must be a fixed fragment, never input. Callers
// here pass "1" for the full set or a test on status; the latter keeps set_status from rewriting
// rows already in the target state.
Result<std::vector<std::string>> subtask_ids(sql::Connection& conn, std::string_view id,
                                             std::string_view condition) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format(
                               "SELECT id FROM tasks WHERE parent_id = ?1 AND deleted_at IS NULL AND {}", condition)));
  VC_TRY(stmt.bind(1, id));
  return db::read_ids(stmt);
}

Result<bool> has_live_recurrence(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT 1 FROM recurrences WHERE task_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  return stmt.step();
}

}  // namespace

std::string_view status_name(TaskStatus status) {
  switch (status) {
    case TaskStatus::Open: return "open";
    case TaskStatus::Doing: return "doing";
    case TaskStatus::Done: return "done";
  }
  return "open";
}

// Searches through status_name so that both directions share one list of words. The match is
// exact: "Done" finds nothing.
std::optional<TaskStatus> status_from_name(std::string_view name) {
  for (auto status : {TaskStatus::Open, TaskStatus::Doing, TaskStatus::Done}) {
    if (status_name(status) == name) return status;
  }
  return std::nullopt;
}

Result<TaskStatus> parse_status(std::string_view text) {
  if (auto status = status_from_name(text)) return *status;
  return fail_invalid(fmt::format("неизвестный статус задачи: {}", text));
}

std::string_view Schedule::kind_name() const {
  // Indexed by the variant's active alternative, so this order must follow the alternatives' order
  // in Schedule; a new kind added to one needs its name here at the same place.
  constexpr std::string_view names[] = {"none", "deadline", "interval", "allDayDeadline", "allDay"};
  return names[value.index()];
}

std::string_view view_name(TaskView view) {
  switch (view) {
    case TaskView::Timeline: return "timeline";
    case TaskView::Calendar: return "calendar";
    case TaskView::Tasks: return "tasks";
  }
  return "tasks";
}

std::optional<TaskView> view_from_name(std::string_view name) {
  for (auto view : {TaskView::Timeline, TaskView::Calendar, TaskView::Tasks}) {
    if (view_name(view) == name) return view;
  }
  return std::nullopt;
}

// Returns a column name that update_task puts straight into SQL, so results must stay fixed
// literals.
std::string_view view_column(TaskView view) {
  switch (view) {
    case TaskView::Timeline: return "show_in_timeline";
    case TaskView::Calendar: return "show_in_calendar";
    case TaskView::Tasks: return "show_in_tasks";
  }
  return "show_in_tasks";
}

// A flag alone is not enough in two views: the timeline also needs an interval, the calendar needs
// some schedule. A Deadline task with both flags set shows in the calendar but not on the
// timeline.
bool visible_in(const Task& task, TaskView view) {
  switch (view) {
    case TaskView::Timeline: return task.show_in_timeline && task.schedule.is<Schedule::Interval>();
    case TaskView::Calendar: return task.show_in_calendar && !task.schedule.is<Schedule::None>();
    case TaskView::Tasks: return task.show_in_tasks;
  }
  return false;
}

// Fills the gaps in partial input: importance 0, hidden in the calendar, shown in the timeline and
// Tasks views. An absent schedule or position leaves the value NewTask starts with. Nothing is
// validated here; create_task does that.
NewTask with_defaults(NewTaskInput input) {
  NewTask out;
  out.title = std::move(input.title);
  out.description = std::move(input.description);
  out.folder_id = std::move(input.folder_id);
  out.parent_id = std::move(input.parent_id);
  if (input.schedule) out.schedule = std::move(*input.schedule);
  out.importance = input.importance.value_or(0);
  out.color = std::move(input.color);
  out.show_in_calendar = input.show_in_calendar.value_or(false);
  out.show_in_timeline = input.show_in_timeline.value_or(true);
  out.show_in_tasks = input.show_in_tasks.value_or(true);
  if (input.position) out.position = std::move(*input.position);
  return out;
}

// ---- Row level

Result<Task> task_from_row(const sql::Statement& row) {
  VC_TRY_ASSIGN(Columns columns, columns_of(row));
  return map_row(row, columns);
}

Result<std::uint8_t> row_importance(const sql::Statement& row) {
  VC_TRY_ASSIGN(Columns columns, columns_of(row));
  return importance_at(row, columns.importance);
}

Result<std::vector<Task>> collect_tasks(sql::Statement& stmt) { return collect_tasks(stmt, 0); }

Result<std::vector<Task>> collect_tasks(sql::Statement& stmt, std::size_t expected_rows) {
  return collect_tasks(stmt, expected_rows, {});
}

// The two overloads above end here. columns_of and the row mapper go to sql::collect_rows; also,
// when given, sees each row after its task has mapped, and an error from it counts as that row's
// failure. An empty function tests false and is skipped.
Result<std::vector<Task>> collect_tasks(sql::Statement& stmt, std::size_t expected_rows,
                                        const std::function<Status(const sql::Statement&)>& also) {
  return sql::collect_rows<Task>(
      stmt, columns_of,
      [&](const sql::Statement& row, const Columns& columns) -> Result<Task> {
        VC_TRY_ASSIGN(Task task, map_row(row, columns));
        if (also) VC_TRY(also(row));
        return task;
      },
      expected_rows);
}

// A deleted task counts as missing: the result is an empty optional, while an error means the
// query or the mapping failed.
Result<std::optional<Task>> load_task(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto found, query_tasks(conn, "SELECT * FROM tasks WHERE id = ?1 AND deleted_at IS NULL", id));
  if (found.empty()) return std::optional<Task>();
  return std::optional<Task>(std::move(found.front()));
}

// Despite the name this returns the live task, and fails only when there is none or the load
// itself fails. Callers use it to turn absence into an error.
Result<Task> task_not_found(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto task, load_task(conn, id));
  if (!task) return fail_invalid(fmt::format("задачи {} нет", id));
  return std::move(*task);
}

Status insert_task(sql::Connection& conn, const Task& task) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(
                               "INSERT INTO tasks (id, title, description, status, importance, color, all_day, "
                               "start_at, end_at, start_date, end_date, completed_at, show_in_calendar, folder_id, "
                               "parent_id, sort_key, created_at, updated_at, show_in_timeline, show_in_tasks) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                               "?17, ?17, ?18, ?19)"));
  TimeColumns t = time_columns(task.schedule);
  // The values follow the parameter numbers, not the column list: ?17 fills both created_at and
  // updated_at, so a new task starts with equal times, and two of the view flags come last as ?18
  // and ?19.
  VC_TRY(stmt.bind_all(param(task.id), param(task.title), task.description, status_name(task.status),
                       static_cast<std::int64_t>(task.importance), task.color, t.all_day, t.start_at, t.end_at,
                       t.start_date, t.end_date, task.completed_at, task.show_in_calendar, task.folder_id,
                       task.parent_id, param(task.sort_key), db::now_ms(), task.show_in_timeline,
                       task.show_in_tasks));
  return stmt.run();
}

// ---- Shared rules

Result<std::string> check_title(std::string_view title) {
  std::string_view trimmed = text::trim(title);
  if (trimmed.empty()) return fail_invalid("у задачи должно быть название");
  // Length is counted after trimming and in characters, not bytes, so Cyrillic text gets the same
  // limit as Latin. The trimmed form is what the caller gets back to store.
  if (text::char_count(trimmed) > kMaxTitleChars) {
    return fail_invalid(fmt::format("название задачи длиннее {} символов", kMaxTitleChars));
  }
  return std::string(trimmed);
}

Status check_importance(std::uint8_t importance) {
  if (importance > kMaxImportance) return fail_invalid(fmt::format("важность бывает от 0 до {}", kMaxImportance));
  return {};
}

Status check_color(const std::optional<std::string>& color) {
  if (!color) return {};
  if (std::find(std::begin(kPalette), std::end(kPalette), *color) != std::end(kPalette)) return {};
  return fail_invalid(fmt::format("цвета {} нет в палитре", *color));
}

Status check_palette_key(std::string_view color) {
  if (std::find(std::begin(kPalette), std::end(kPalette), color) != std::end(kPalette)) return {};
  return fail_invalid(fmt::format("нет такого цвета: {}", color));
}

// Equal ends pass: an interval may have zero length, and an all-day task may start and end on
// 2025-03-09. None and Deadline have nothing to compare. Both dates are parsed before the
// comparison, since text order is meaningful only for well-formed dates.
Status check_dates(const Schedule& schedule) {
  constexpr std::string_view start_after_end = "«с» не может быть позже «до»";
  if (auto* i = schedule.get_if<Schedule::Interval>()) {
    if (i->start_at > i->end_at) return fail_invalid(std::string(start_after_end));
  } else if (auto* ad = schedule.get_if<Schedule::AllDayDeadline>()) {
    VC_TRY(check_date_text(ad->end_date));
  } else if (auto* a = schedule.get_if<Schedule::AllDay>()) {
    VC_TRY(check_date_text(a->start_date));
    VC_TRY(check_date_text(a->end_date));
    // Same shape, so byte order is calendar order.
    if (a->start_date > a->end_date) return fail_invalid(std::string(start_after_end));
  }
  return {};
}

Status folder_exists(sql::Connection& conn, std::string_view folder_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT 1 FROM folders WHERE id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, folder_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  if (!found) return fail_invalid(fmt::format("папки {} нет", folder_id));
  return {};
}

// Lists id and key for one sibling group in display order. A parent alone defines the group, so
// folder_id is ignored then. A null exclude makes the ?2 test true for each row; a given one
// leaves that task out, as a task being moved must not count as its own neighbour.
Result<sort_key::SiblingList> sibling_keys(sql::Connection& conn, const std::optional<std::string>& folder_id,
                                           const std::optional<std::string>& parent_id,
                                           const std::optional<std::string>& exclude) {
  if (parent_id) {
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM tasks WHERE deleted_at IS NULL AND parent_id = ?1 "
                                         "AND (?2 IS NULL OR id <> ?2) ORDER BY sort_key, id"));
    VC_TRY(stmt.bind_all(std::string_view(*parent_id), exclude));
    return db::read_id_sort_keys(stmt);
  }
  // "folder_id IS ?1" lets the folder index answer; an OR over the two cases made every
  // create scan all top-level tasks.
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, sort_key FROM tasks WHERE deleted_at IS NULL AND parent_id IS NULL "
                                       "AND folder_id IS ?1 AND (?2 IS NULL OR id <> ?2) ORDER BY sort_key, id"));
  // IS matches NULL to NULL, so a null folder_id selects the tasks without a folder; with = it
  // would select nothing.
  VC_TRY(stmt.bind_all(folder_id, exclude));
  return db::read_id_sort_keys(stmt);
}

namespace {

// The siblings of sibling_keys, one neighbour per query. Only keys are read: the key just
// before (key, id) in (sort key, id) order is the largest key among the siblings below
// it, so "ORDER BY sort_key" alone finds it and the index answers without a sort.
// Reading the whole list instead made a create into a folder of 100,000 tasks some 200
// times slower than one into a folder of 100; this way it is 1.1-1.6 times
// (BM_TaskCreateAtScale). TaskPlacement tests check it against the whole list.
class TaskSiblings final : public sort_key::SiblingReader {
 public:
  // Keeps references to the caller's optionals, not copies, so they must outlive the reader.
  // Picking the scope here means the parent wins over the folder, as in sibling_keys.
  TaskSiblings(sql::Connection& conn, const std::optional<std::string>& folder_id,
               const std::optional<std::string>& parent_id, const std::optional<std::string>& exclude)
      : conn_(conn), scope_(parent_id ? parent_id : folder_id), subtasks_(parent_id.has_value()), exclude_(exclude) {}

  Result<std::optional<std::string>> first_key() override { return read("ORDER BY sort_key LIMIT 1"); }
  Result<std::optional<std::string>> last_key() override { return read("ORDER BY sort_key DESC LIMIT 1"); }
  Result<std::optional<std::string>> key_of(std::string_view id) override { return read("AND id = ?3", id); }
  // Ties on the key are settled by id. With (k1, a), (k1, b) and (k2, c), asking before (k1, b)
  // yields k1 from a, and asking before (k2, c) yields k1 too. The result may thus equal the key
  // passed in.
  Result<std::optional<std::string>> key_before(std::string_view key, std::string_view id) override {
    return read("AND sort_key <= ?3 AND (sort_key < ?3 OR id < ?4) ORDER BY sort_key DESC LIMIT 1", key, id);
  }
  // The mirror image: the next key upward, where an equal key still counts if its id is larger.
  // From (k1, a) in that example it yields k1, and from (k1, b) it yields k2.
  Result<std::optional<std::string>> key_after(std::string_view key, std::string_view id) override {
    return read("AND sort_key >= ?3 AND (sort_key > ?3 OR id > ?4) ORDER BY sort_key LIMIT 1", key, id);
  }

 private:
  // ?1 the parent or the folder, ?2 the record left out; the same filter as sibling_keys.
  Result<std::optional<std::string>> read(std::string_view tail, std::optional<std::string_view> third = std::nullopt,
                                          std::optional<std::string_view> fourth = std::nullopt) {
    std::string_view scope = subtasks_ ? "parent_id = ?1" : "parent_id IS NULL AND folder_id IS ?1";
    VC_TRY_ASSIGN(auto stmt, conn_.cached(fmt::format("SELECT sort_key FROM tasks WHERE deleted_at IS NULL AND {} "
                                                      "AND (?2 IS NULL OR id <> ?2) {}",
                                                      scope, tail)));
    VC_TRY(stmt.bind(1, scope_));
    VC_TRY(stmt.bind(2, exclude_));
    // Parameters 3 and 4 exist only in some tails, and SQLite refuses to bind an index the
    // statement lacks.
    if (third) VC_TRY(stmt.bind(3, *third));
    if (fourth) VC_TRY(stmt.bind(4, *fourth));
    VC_TRY_ASSIGN(bool found, stmt.step());
    if (!found) return std::optional<std::string>();
    VC_TRY_ASSIGN(auto key, stmt.column_text(0));
    return std::optional<std::string>(std::move(key));
  }

  sql::Connection& conn_;
  const std::optional<std::string>& scope_;
  bool subtasks_;
  const std::optional<std::string>& exclude_;
};

}  // namespace

Result<std::string> position_key(sql::Connection& conn, const std::optional<std::string>& folder_id,
                                 const std::optional<std::string>& parent_id,
                                 const std::optional<std::string>& exclude, const sort_key::Position& position) {
  // The sibling list is not loaded; key_for_position gets a reader to ask for neighbours. The
  // reader lives only for this call, so a temporary passed for exclude lasts long enough.
  TaskSiblings siblings(conn, folder_id, parent_id, exclude);
  return sort_key::key_for_position(siblings, position);
}

Result<std::optional<std::string>> next_sibling_key(sql::Connection& conn, const Task& task) {
  // A named object, since the reader holds a reference to it after its constructor returns.
  const std::optional<std::string> none;
  TaskSiblings siblings(conn, task.folder_id, task.parent_id, none);
  return siblings.key_after(task.sort_key, task.id);
}

// Derives a parent's status from its live subtasks: done when each is done, in progress when at
// least one has left open, else open. Of three subtasks with one done and two open, done is 1 and
// started is 1, so the parent becomes Doing. Must run after the subtask rows are written, as it
// counts what the table holds.
Status roll_up_status(sql::Connection& conn, std::string_view id) {
  std::int64_t n = 0, done = 0, started = 0;
  {
    // An aggregate query returns one row even with no matches, but sum is then NULL; coalesce
    // makes it 0.
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT count(*), coalesce(sum(status = 'done'), 0), "
                                         "coalesce(sum(status <> 'open'), 0) FROM tasks "
                                         "WHERE parent_id = ?1 AND deleted_at IS NULL"));
    VC_TRY(stmt.bind(1, id));
    VC_TRY(stmt.step());
    n = stmt.column_int64(0);
    done = stmt.column_int64(1);
    started = stmt.column_int64(2);
  }
  // A task without live subtasks keeps whatever status it has.
  if (n == 0) return {};
  TaskStatus target = done == n ? TaskStatus::Done : started > 0 ? TaskStatus::Doing : TaskStatus::Open;
  std::string current;
  {
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT status FROM tasks WHERE id = ?1"));
    VC_TRY(stmt.bind(1, id));
    VC_TRY_ASSIGN(bool found, stmt.step());
    if (!found) return fail(CoreError::db(SQLITE_NOTFOUND, "Query returned no rows"));
    VC_TRY_ASSIGN(current, stmt.column_text(0));
  }
  // Skipping an equal status keeps completed_at and updated_at as they were; a finished parent
  // isn't given a new finish time.
  if (current == status_name(target)) return {};
  return write_status(conn, id, target);
}

// Sets completed_at for Done and clears it for the other statuses, in the same statement, so the
// two can't disagree. Neither the recorder nor the parent is handled here: callers touch the row
// first and roll up afterwards.
Status write_status(sql::Connection& conn, std::string_view id, TaskStatus status) {
  std::int64_t now = db::now_ms();
  std::optional<std::int64_t> completed_at;
  if (status == TaskStatus::Done) completed_at = now;
  return run(conn,
             "UPDATE tasks SET status = ?2, completed_at = ?3, updated_at = ?4, dirty = 1 WHERE id = ?1", id,
             status_name(status), completed_at, now);
}

// Collects the rows a change to this task may rewrite: itself, its parent through the status
// roll-up, and its live subtasks through status, folder or deletion. For an id with no row it
// returns just that id, and a lookup by the caller reports the missing task.
Result<std::vector<history::RowRef>> parent_and_children(sql::Connection& conn, std::string_view id) {
  std::vector<history::RowRef> rows{{std::string(id), std::string(kTable)}};
  {
    VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT parent_id FROM tasks WHERE id = ?1"));
    VC_TRY(stmt.bind(1, id));
    VC_TRY_ASSIGN(bool found, stmt.step());
    if (!found) return rows;
    VC_TRY_ASSIGN(auto parent, stmt.column_opt_text(0));
    if (parent) rows.emplace_back(std::move(*parent), std::string(kTable));
  }
  VC_TRY_ASSIGN(auto children, subtask_ids(conn, id, "1"));
  for (auto& child : children) rows.emplace_back(std::move(child), std::string(kTable));
  return rows;
}

// Answers yes or no although it counts: true from one live subtask on.
Result<bool> count_subtasks(sql::Connection& conn, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT count(*) FROM tasks WHERE parent_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, id));
  VC_TRY(stmt.step());
  return stmt.column_int64(0) > 0;
}

// Applies a status to the subtasks of a task that has them; the task's own row is left for
// roll_up_status, which update_task calls next. Doing is refused because for such a task it is
// only ever computed.
Status set_status(sql::Connection& conn, std::string_view id, TaskStatus status) {
  if (status == TaskStatus::Doing) {
    return fail_invalid("«в работе» у задачи с подзадачами считается по ним и руками не ставится");
  }
  // Done marks the unfinished subtasks done; Open reopens only the done ones, so a
  // subtask in progress stays in progress.
  VC_TRY_ASSIGN(auto ids, subtask_ids(conn, id, status == TaskStatus::Done ? "status <> 'done'" : "status = 'done'"));
  for (const auto& child : ids) VC_TRY(write_status(conn, child, status));
  return {};
}

// ---- Creation

Result<Task> create_task(db::Core& core, NewTask input) {
  VC_TRY_ASSIGN(std::string title, check_title(input.title));
  VC_TRY(check_importance(input.importance));
  VC_TRY(check_color(input.color));
  VC_TRY(check_dates(input.schedule));

  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Task> {
    if (input.folder_id) VC_TRY(folder_exists(conn, *input.folder_id));
    std::optional<std::string> folder_id = input.folder_id;
    if (input.parent_id) {
      VC_TRY_ASSIGN(Task parent, task_not_found(conn, *input.parent_id));
      // Keeps nesting at one level, which parent_and_children and the roll-up depend on.
      if (parent.parent_id) return fail_invalid("подзадача не может иметь своих подзадач");
      // A subtask lives in its parent's folder.
      folder_id = parent.folder_id;
    }
    // With a parent_id the siblings come from the parent alone, so it doesn't matter that
    // folder_id here is still the input's.
    VC_TRY_ASSIGN(std::string key, position_key(conn, input.folder_id, input.parent_id, std::nullopt, input.position));

    Task task;
    task.id = db::new_id();
    // The title and parts of input are moved out of the enclosing function, so this body can be
    // run only once.
    task.title = std::move(title);
    task.description = std::move(input.description);
    task.status = TaskStatus::Open;
    task.importance = input.importance;
    task.color = std::move(input.color);
    task.schedule = std::move(input.schedule);
    task.show_in_calendar = input.show_in_calendar;
    task.show_in_timeline = input.show_in_timeline;
    task.show_in_tasks = input.show_in_tasks;
    task.folder_id = std::move(folder_id);
    task.parent_id = input.parent_id;
    task.sort_key = std::move(key);

    // Touched before the insert, while the row does not exist yet; the parent is touched too
    // because the roll-up may rewrite it.
    VC_TRY(recorder.touch(kTable, task.id));
    if (task.parent_id) VC_TRY(recorder.touch(kTable, *task.parent_id));
    VC_TRY(insert_task(conn, task));
    // The new subtask is open, so a finished parent goes back to Doing, or to Open if this is its
    // first subtask.
    if (task.parent_id) VC_TRY(roll_up_status(conn, *task.parent_id));
    recorder.set_label("Новая задача");
    return task;
  });
}

// ---- Reads

Result<std::optional<Task>> get_task(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  return load_task(locked.conn(), id);
}

Result<std::vector<Task>> top_level_tasks(db::Core& core, const std::optional<std::string>& folder_id) {
  // Those shown at the top level although they have a parent come after the others, as
  // in folder_tasks.
  std::string query = fmt::format("SELECT * FROM tasks WHERE deleted_at IS NULL AND {} "
                                  "AND (parent_id IS NULL OR NOT {}) ORDER BY parent_id IS NOT NULL, sort_key, id",
                                  folder_id ? std::string_view("folder_id = ?1") : kInInbox, kShownAsSubtask);
  std::vector<Task> out;
  {
    auto locked = core.lock();
    if (folder_id) {
      VC_TRY_ASSIGN(out, query_tasks(locked.conn(), query, *folder_id));
    } else {
      VC_TRY_ASSIGN(out, query_tasks(locked.conn(), query));
    }
  }
  // Shown at the top level, so read as top-level: the pages nest by parent_id.
  for (auto& task : out) task.parent_id.reset();
  return out;
}

Result<std::vector<Task>> subtasks(db::Core& core, std::string_view parent_id) {
  auto locked = core.lock();
  return query_tasks(locked.conn(),
                     fmt::format("SELECT * FROM tasks WHERE deleted_at IS NULL AND parent_id = ?1 AND {} "
                                 "ORDER BY sort_key, id",
                                 kShownAsSubtask),
                     parent_id);
}

Result<std::vector<Task>> search_tasks(db::Core& core, const std::optional<std::string>& query,
                                       std::uint32_t limit) {
  std::size_t effective = std::min(limit, kMaxSearchResults);
  std::string needle = query ? text::search_fold(text::trim(*query)) : std::string();
  // The index (or, for short needles, a scan of titles alone) finds the rows and their
  // order; only the rows returned are read whole. Mapping every live task to filter it
  // here took a second on 100,000 tasks.
  auto locked = core.lock();
  return search_index::search(locked.conn(), needle, effective);
}

// ---- Updates

Result<Task> update_task(db::Core& core, std::string_view id, const TaskPatch& patch) {
  // Applies the present fields of the patch one by one, then settles what depends on them. Order
  // matters: flags and schedule are both written before the visibility check rereads the task, and
  // the task's status is written before its parent is rolled up.
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Task> {
    VC_TRY_ASSIGN(auto rows, parent_and_children(conn, id));
    VC_TRY(touch_rows(recorder, rows));
    VC_TRY_ASSIGN(Task loaded, task_not_found(conn, id));

    if (patch.title) {
      VC_TRY_ASSIGN(std::string title, check_title(*patch.title));
      VC_TRY(run(conn, "UPDATE tasks SET title = ?2 WHERE id = ?1", id, title));
    }
    if (patch.description) {
      VC_TRY(run(conn, "UPDATE tasks SET description = ?2 WHERE id = ?1", id, *patch.description));
    }
    if (patch.importance) {
      VC_TRY(check_importance(*patch.importance));
      VC_TRY(run(conn, "UPDATE tasks SET importance = ?2 WHERE id = ?1", id,
                 static_cast<std::int64_t>(*patch.importance)));
    }
    if (patch.color) {
      VC_TRY(check_color(*patch.color));
      VC_TRY(run(conn, "UPDATE tasks SET color = ?2 WHERE id = ?1", id, *patch.color));
    }
    const std::pair<TaskView, const std::optional<bool>*> flags[] = {
        {TaskView::Calendar, &patch.show_in_calendar},
        {TaskView::Timeline, &patch.show_in_timeline},
        {TaskView::Tasks, &patch.show_in_tasks},
    };
    bool hides = false;
    for (const auto& [view, flag] : flags) {
      // The outer test asks whether the patch mentions the flag, the inner value whether it shows
      // or hides; only switching one off can trigger the visibility check.
      if (!*flag) continue;
      hides = hides || !**flag;
      // The column comes from the fixed view table, never from caller text.
      VC_TRY(run(conn, fmt::format("UPDATE tasks SET {} = ?2 WHERE id = ?1", view_column(view)), id, **flag));
    }
    if (patch.schedule) {
      VC_TRY(check_dates(*patch.schedule));
      // A repeating task expands from its start; without one every window query
      // over it would fail.
      if (!patch.schedule->has_start()) {
        VC_TRY_ASSIGN(bool repeats, has_live_recurrence(conn, id));
        if (repeats) return fail_invalid("у повторяющейся задачи должно быть начало: интервал или режим «весь день»");
      }
      TimeColumns t = time_columns(*patch.schedule);
      VC_TRY(run(conn,
                 "UPDATE tasks SET all_day = ?2, start_at = ?3, end_at = ?4, start_date = ?5, end_date = ?6 "
                 "WHERE id = ?1",
                 id, t.all_day, t.start_at, t.end_at, t.start_date, t.end_date));
    }
    // Checked against the reread row, since visibility needs flag and schedule together: with only
    // the calendar flag left on, a task of kind None is visible nowhere. Subtasks are exempt.
    if (hides && !loaded.parent_id) {
      VC_TRY_ASSIGN(Task now_task, task_not_found(conn, id));
      bool visible = visible_in(now_task, TaskView::Timeline) || visible_in(now_task, TaskView::Calendar) ||
                     visible_in(now_task, TaskView::Tasks);
      if (!visible) return fail_invalid("задачу нельзя скрыть отовсюду: оставьте её хотя бы в одном разделе");
    }
    // With subtasks the status goes to them and is computed back. Given one done and one in
    // progress, asking for Open leaves open and doing, so the task ends as Doing.
    if (patch.status) {
      VC_TRY_ASSIGN(bool has_subtasks, count_subtasks(conn, id));
      if (has_subtasks) {
        VC_TRY(set_status(conn, id, *patch.status));
        VC_TRY(roll_up_status(conn, id));
      } else {
        VC_TRY(write_status(conn, id, *patch.status));
      }
    }
    VC_TRY(run(conn, "UPDATE tasks SET updated_at = ?2, dirty = 1 WHERE id = ?1", id, db::now_ms()));
    if (loaded.parent_id) VC_TRY(roll_up_status(conn, *loaded.parent_id));
    VC_TRY_ASSIGN(Task result, task_not_found(conn, id));

    recorder.set_label(patch.status ? "Отметка задачи" : patch.schedule ? "Время задачи" : "Правка задачи");
    return result;
  });
}

Result<Task> set_title(db::Core& core, std::string_view id, std::string title) {
  TaskPatch patch;
  patch.title = std::move(title);
  return update_task(core, id, patch);
}

Result<Task> set_description(db::Core& core, std::string_view id, std::optional<std::string> description) {
  TaskPatch patch;
  patch.description = std::move(description);
  return update_task(core, id, patch);
}

Result<Task> set_importance(db::Core& core, std::string_view id, std::uint8_t importance) {
  TaskPatch patch;
  patch.importance = importance;
  return update_task(core, id, patch);
}

Result<Task> set_color(db::Core& core, std::string_view id, std::optional<std::string> color) {
  TaskPatch patch;
  patch.color = std::move(color);
  return update_task(core, id, patch);
}

Result<Task> set_schedule(db::Core& core, std::string_view id, Schedule schedule) {
  TaskPatch patch;
  patch.schedule = std::move(schedule);
  return update_task(core, id, patch);
}

Result<Task> unschedule(db::Core& core, std::string_view id) { return set_schedule(core, id, Schedule::None{}); }

Result<Task> set_show_in_calendar(db::Core& core, std::string_view id, bool show) {
  TaskPatch patch;
  patch.show_in_calendar = show;
  return update_task(core, id, patch);
}

// The flag and an optional schedule travel in one patch, so a task can gain an interval and its
// timeline flag in one step. A null schedule leaves the stored one as it is.
Result<Task> set_shown(db::Core& core, std::string_view id, TaskView view, bool show,
                       std::optional<Schedule> schedule) {
  TaskPatch patch;
  switch (view) {
    case TaskView::Timeline: patch.show_in_timeline = show; break;
    case TaskView::Calendar: patch.show_in_calendar = show; break;
    case TaskView::Tasks: patch.show_in_tasks = show; break;
  }
  patch.schedule = std::move(schedule);
  return update_task(core, id, patch);
}

Result<Task> set_task_status(db::Core& core, std::string_view id, TaskStatus status) {
  TaskPatch patch;
  patch.status = status;
  return update_task(core, id, patch);
}

// ---- Move and delete

Result<Task> move_task(db::Core& core, std::string_view id, const std::optional<std::string>& folder_id,
                       const std::optional<std::string>& parent_id, const sort_key::Position& position) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Task> {
    VC_TRY_ASSIGN(auto found, load_task(conn, id));
    if (!found) return fail_invalid(fmt::format("задачи {} нет", id));
    // The state before the move; its parent_id still names the old parent after the row has been
    // rewritten.
    const Task& task = *found;
    if (folder_id) VC_TRY(folder_exists(conn, *folder_id));

    std::optional<std::string> new_folder = folder_id;
    if (parent_id) {
      if (*parent_id == id) return fail_invalid("задача не может быть своей подзадачей");
      VC_TRY_ASSIGN(auto parent, load_task(conn, *parent_id));
      if (!parent) return fail_invalid(fmt::format("задачи {} нет", *parent_id));
      if (parent->parent_id) return fail_invalid("подзадача не может иметь своих подзадач");
      VC_TRY_ASSIGN(bool has_subtasks, count_subtasks(conn, id));
      if (has_subtasks) return fail_invalid("у задачи есть подзадачи, её нельзя сделать подзадачей");
      new_folder = parent->folder_id;
    }

    // The moved task is excluded, so its new key is worked out among the others as if it had
    // already left the list.
    VC_TRY_ASSIGN(std::string key, position_key(conn, new_folder, parent_id, std::string(id), position));

    // Read before the UPDATE, while the row still names its old parent; the new one is added by
    // hand.
    VC_TRY_ASSIGN(auto rows, parent_and_children(conn, id));
    if (parent_id) rows.emplace_back(*parent_id, std::string(kTable));
    VC_TRY(touch_rows(recorder, rows));

    VC_TRY(run(conn,
               "UPDATE tasks SET folder_id = ?2, parent_id = ?3, sort_key = ?4, updated_at = ?5, dirty = 1 "
               "WHERE id = ?1",
               id, new_folder, parent_id, key, db::now_ms()));
    if (!parent_id) {
      // Subtasks follow their parent's folder, keeping their own order.
      VC_TRY(run(conn,
                 "UPDATE tasks SET folder_id = ?2, updated_at = ?3, dirty = 1 "
                 "WHERE parent_id = ?1 AND deleted_at IS NULL",
                 id, new_folder, db::now_ms()));
    }
    // Both groups changed, so both parents are recomputed. An old parent that lost its last
    // subtask keeps its status.
    if (task.parent_id) VC_TRY(roll_up_status(conn, *task.parent_id));
    if (parent_id) VC_TRY(roll_up_status(conn, *parent_id));

    VC_TRY_ASSIGN(auto moved, load_task(conn, id));
    if (!moved) return fail_invalid("задача исчезла при переносе");
    recorder.set_label("Перенос задачи");
    return std::move(*moved);
  });
}

Status delete_task(db::Core& core, std::string_view id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // A task already deleted counts as missing, so a second call fails and doesn't change its
    // deletion time.
    VC_TRY_ASSIGN(auto found, load_task(conn, id));
    if (!found) return fail_invalid(fmt::format("задачи {} нет", id));
    VC_TRY_ASSIGN(auto rows, parent_and_children(conn, id));
    VC_TRY(touch_rows(recorder, rows));
    // One deletion time for the task and its live subtasks; subtasks deleted earlier
    // keep theirs.
    VC_TRY(run(conn,
               "UPDATE tasks SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
               "WHERE id = ?1 OR (parent_id = ?1 AND deleted_at IS NULL)",
               id, db::now_ms()));
    // Runs after the rows are marked, so the deleted subtask no longer counts: from one done and
    // one open, deleting the open one makes the parent Done.
    if (found->parent_id) VC_TRY(roll_up_status(conn, *found->parent_id));
    recorder.set_label("Удаление задачи");
    return {};
  });
}

}  // namespace vindrel_core::tasks
