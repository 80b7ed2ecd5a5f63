/*
 * Serves the commands on repeating tasks and on date windows, and registers them. A request
 * reaches one of the functions with its arguments read, the Millis wrappers are opened to plain
 * numbers, and the call goes to the recurrence or the timeline part of the core, whose result is
 * returned as it is. A single occurrence is addressed by the task's id together with a date text,
 * not by an id of its own. add_recurrence_commands ties the functions to their public names and is
 * called once while the command table is being built.
 */
#include "commands/recurrence.hpp"

#include "commands/handlers.hpp"
#include "json/recurrence_records.hpp"
#include "recurrence.hpp"
#include "timeline.hpp"

namespace quembly_lib::commands {

namespace vrec = vindrel_core::recurrence;
namespace vtl = vindrel_core::timeline;
using vindrel_core::tasks::TaskStatus;
using vindrel_core::tasks::TaskView;

// A task without a rule is a successful answer with an empty optional; only a failed lookup gives
// an error.
Result<std::optional<vrec::Recurrence>> recurrence(Core& core, std::string task_id) {
  return vrec::recurrence(core, task_id);
}

// Returns the resulting Recurrence and not a bare status, so the caller sees the rule as the core
// holds it.
Result<vrec::Recurrence> task_set_recurrence(Core& core, std::string task_id, std::string rrule, std::string timezone) {
  return vrec::set_recurrence(core, task_id, rrule, timezone);
}

Status task_clear_recurrence(Core& core, std::string task_id) { return vrec::clear_recurrence(core, task_id); }

// Millis marks the arguments as times for the reader of the request, while the core takes bare
// numbers, hence .value. The two bounds have the same type, so from must stay before to. An empty
// view is passed on as empty and selects no section.
Result<std::vector<vtl::WindowItem>> window_items(Core& core, Millis from_ms, Millis to_ms, std::string timezone,
                                                  std::optional<TaskView> view) {
  return vtl::window_items(core, from_ms.value, to_ms.value, timezone, view);
}

// There is only an upper bound, so nothing here limits how far back the search goes.
Result<std::vector<vtl::WindowItem>> overdue_deadlines(Core& core, Millis before_ms, std::string timezone) {
  return vtl::overdue_deadlines(core, before_ms.value, timezone);
}

// Takes no time zone, unlike window_items: the bounds are already moments in time, and occurrences
// are compared with them by the core.
Result<std::vector<vrec::Occurrence>> occurrences_in_window(Core& core, Millis from_ms, Millis to_ms) {
  return vrec::occurrences_in_window(core, from_ms.value, to_ms.value);
}

Result<std::vector<vrec::Occurrence>> task_occurrences(Core& core, std::string task_id, Millis from_ms, Millis to_ms) {
  return vrec::task_occurrences(core, task_id, from_ms.value, to_ms.value);
}

// from_ms is supplied by the caller, so "next" is relative to that moment and not to the clock of
// this process. No later occurrence is a success with an empty optional.
Result<std::optional<vrec::Occurrence>> next_occurrence(Core& core, std::string task_id, Millis from_ms) {
  return vrec::next_occurrence(core, task_id, from_ms.value);
}

// date is forwarded as text without being parsed, so a malformed one can only be refused by the
// core.
Status occurrence_skip(Core& core, std::string task_id, std::string date) {
  return vrec::skip_occurrence(core, task_id, date);
}

// Changes the one occurrence named by date; recurrence_split takes the same kind of patch but
// starts from a date and returns a Task.
Status occurrence_edit(Core& core, std::string task_id, std::string date, vrec::OccurrencePatch patch) {
  return vrec::edit_occurrence(core, task_id, date, patch);
}

Status occurrence_restore(Core& core, std::string task_id, std::string date) {
  return vrec::restore_occurrence(core, task_id, date);
}

Status occurrence_set_status(Core& core, std::string task_id, std::string date, TaskStatus status) {
  return vrec::set_occurrence_status(core, task_id, date, status);
}

Result<Task> recurrence_split(Core& core, std::string task_id, std::string from_date, vrec::OccurrencePatch patch) {
  return vrec::split_recurrence(core, task_id, from_date, patch);
}

// Appends to the caller's vector, so the position of this call in build_table decides where these
// commands stand in the catalogue. Each Arg pairs a key of the request with a type, in the order
// of the function's parameters after Core.
void add_recurrence_commands(std::vector<CommandSpec>& t) {
  using Text = std::string;
  using Patch = vrec::OccurrencePatch;
  // Local short names; table.cpp has its own pair in an unnamed namespace, which is not visible
  // here.
  constexpr Kind kInline = Kind::Inline;
  constexpr Kind kHandler = Kind::Handler;
  t.push_back(make_command<&recurrence, Arg<"task_id", Text>>("recurrence", kHandler));
  t.push_back(make_command<&task_set_recurrence, Arg<"task_id", Text>, Arg<"rrule", Text>, Arg<"timezone", Text>>(
      "task_set_recurrence", kHandler));
  t.push_back(make_command<&task_clear_recurrence, Arg<"task_id", Text>>("task_clear_recurrence", kInline));
  // Wrapping TaskView in std::optional is what lets a request ask for everything; with the bare
  // type a section would have to be named.
  t.push_back(make_command<&window_items, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>, Arg<"timezone", Text>,
                           Arg<"view", std::optional<TaskView>>>(
      "window_items", kInline,
      " Всё, что занимает время в окне дат: обычные задачи и вхождения повторяющихся.\n"
      " Пояс нужен режиму «весь день»: календарная дата без пояса не превращается в момент.\n"
      " `view` — отбор раздела: только задачи с его поднятым флагом; пусто — всё."));
  t.push_back(make_command<&overdue_deadlines, Arg<"before_ms", Millis>, Arg<"timezone", Text>>(
      "overdue_deadlines", kHandler,
      " Невыполненные дедлайны со сроком до `before_ms` — группа «Дедлайны» на «Доме»."));
  t.push_back(make_command<&occurrences_in_window, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>>(
      "occurrences_in_window", kInline,
      " Вхождения всех повторяющихся задач в окне дат — окно задаётся миллисекундами UTC.\n"
      " Границы приходят обычными числами: целые миллисекунды представимы точно."));
  t.push_back(make_command<&task_occurrences, Arg<"task_id", Text>, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>>(
      "task_occurrences", kInline));
  t.push_back(make_command<&next_occurrence, Arg<"task_id", Text>, Arg<"from_ms", Millis>>(
      "next_occurrence", kHandler, " Ближайшее вхождение — то, что показывается в списке Задач."));
  t.push_back(make_command<&occurrence_skip, Arg<"task_id", Text>, Arg<"date", Text>>("occurrence_skip", kHandler));
  t.push_back(make_command<&occurrence_edit, Arg<"task_id", Text>, Arg<"date", Text>, Arg<"patch", Patch>>(
      "occurrence_edit", kHandler));
  t.push_back(
      make_command<&occurrence_restore, Arg<"task_id", Text>, Arg<"date", Text>>("occurrence_restore", kInline));
  t.push_back(make_command<&occurrence_set_status, Arg<"task_id", Text>, Arg<"date", Text>, Arg<"status", TaskStatus>>(
      "occurrence_set_status", kHandler));
  // The key is "from_date" and not "date" as in the single-occurrence commands, because the patch
  // applies from that day onwards.
  t.push_back(make_command<&recurrence_split, Arg<"task_id", Text>, Arg<"from_date", Text>, Arg<"patch", Patch>>(
      "recurrence_split", kInline, " Правка «это и следующие»: серия разрезается на две."));
}

}  // namespace quembly_lib::commands
