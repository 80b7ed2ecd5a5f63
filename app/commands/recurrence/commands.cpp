/*
 * Binds the recurrence and timeline functions of the core to command names, together with the
 * argument names, types and help texts that the catalogue needs. Every entry is appended to the
 * caller's table, so the order of the calls is the order of the catalogue. Nothing is computed
 * here: window checks, time zones and series rules belong to the bound functions.
 */
#include "recurrence/commands.hpp"

#include "recurrence/records.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/timeline.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vrec = vindrel_core::recurrence;
namespace vtl = vindrel_core::timeline;
using vindrel_core::tasks::TaskStatus;
using vindrel_core::tasks::TaskView;

void add_recurrence_commands(std::vector<CommandSpec>& t) {
  using Text = std::string;
  using Patch = vrec::OccurrencePatch;
  t.push_back(make_command<&vrec::recurrence, Arg<"task_id", Text>>("recurrence", kInCall));
  // C++ exposes no parameter names, so the `Arg` list has to follow the function's parameter
  // order. Swapping neighbours of the same type, such as `rrule` and `timezone`, would still
  // compile.
  t.push_back(make_command<&vrec::set_recurrence, Arg<"task_id", Text>, Arg<"rrule", Text>, Arg<"timezone", Text>>(
      "task_set_recurrence", kInCall));
  t.push_back(make_command<&vrec::clear_recurrence, Arg<"task_id", Text>>("task_clear_recurrence", kInCall));
  // `view` alone is optional here; left out or null it means no filter, while an unknown name is
  // refused when the arguments are read.
  t.push_back(make_command<&vtl::window_items, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>, Arg<"timezone", Text>,
                           Arg<"view", std::optional<TaskView>, kNull>>(
      "window_items", kInCall,
      " Всё, что занимает время в окне дат: обычные задачи и вхождения повторяющихся.\n"
      " Пояс нужен режиму «весь день»: календарная дата без пояса не превращается в момент.\n"
      " `view` — отбор раздела: только задачи с его поднятым флагом; пусто — всё."));
  t.push_back(make_command<&vtl::overdue_deadlines, Arg<"before_ms", Millis>, Arg<"timezone", Text>>(
      "overdue_deadlines", kInCall,
      " Невыполненные дедлайны со сроком до `before_ms` — группа «Дедлайны» на «Доме»."));
  t.push_back(make_command<&vrec::occurrences_in_window, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>>(
      "occurrences_in_window", kInCall,
      " Вхождения всех повторяющихся задач в окне дат — окно задаётся миллисекундами UTC.\n"
      " Границы приходят обычными числами: целые миллисекунды представимы точно."));
  t.push_back(make_command<&vrec::task_occurrences, Arg<"task_id", Text>, Arg<"from_ms", Millis>, Arg<"to_ms", Millis>>(
      "task_occurrences", kInCall));
  t.push_back(make_command<&vrec::next_occurrence, Arg<"task_id", Text>, Arg<"from_ms", Millis>>(
      "next_occurrence", kInCall, " Ближайшее вхождение — то, что показывается в списке Задач."));
  t.push_back(make_command<&vrec::skip_occurrence, Arg<"task_id", Text>, Arg<"date", Text>>("occurrence_skip", kInCall));
  t.push_back(make_command<&vrec::edit_occurrence, Arg<"task_id", Text>, Arg<"date", Text>, Arg<"patch", Patch>>(
      "occurrence_edit", kInCall));
  t.push_back(
      make_command<&vrec::restore_occurrence, Arg<"task_id", Text>, Arg<"date", Text>>("occurrence_restore", kInCall));
  t.push_back(make_command<&vrec::set_occurrence_status, Arg<"task_id", Text>, Arg<"date", Text>, Arg<"status", TaskStatus>>(
      "occurrence_set_status", kInCall));
  // `patch` has no default, so a caller that only wants to cut the series must still send an empty
  // object.
  t.push_back(make_command<&vrec::split_recurrence, Arg<"task_id", Text>, Arg<"from_date", Text>, Arg<"patch", Patch>>(
      "recurrence_split", kInCall, " Правка «это и следующие»: серия разрезается на две."));
}

}  // namespace quembly_lib::commands
