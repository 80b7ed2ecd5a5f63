/*
 * Registers the core's roadmap, milestone and link operations as commands that the pages call by
 * name. add_roadmap_commands appends one CommandSpec per command to the caller's table, and
 * make_command builds each from a function pointer and a list of Arg types naming its arguments.
 * Most entries point straight at a function in vindrel_core::roadmaps; the two day shifts go
 * through small wrappers that unpack Days first. Nothing is kept between calls, as the wrappers
 * get the core as a parameter.
 */
#include "roadmaps/commands.hpp"

#include "storage/records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vr = vindrel_core::roadmaps;

// Days is the frame's argument type, so a count such as 1.5 is refused while the arguments are
// read, and the core receives the plain `days.value`. The answer is the number of tasks moved.
vindrel_core::Result<std::uint32_t> milestone_shift(vindrel_core::db::Core& core, std::string id, Days days,
                                                    std::string timezone) {
  return vr::shift_milestone(core, id, days.value, timezone);
}

// Unpacks Days in the same way, but answers with the task itself rather than a count.
vindrel_core::Result<vindrel_core::tasks::Task> task_shift(vindrel_core::db::Core& core, std::string id, Days days,
                                                           std::string timezone) {
  return vr::shift_task(core, id, days.value, timezone);
}

namespace {

using vindrel_core::sort_key::Position;
using vr::MilestonePatch;
using Text = std::string;
using OptText = std::optional<std::string>;

}  // namespace

// The order of the entries is part of the contract: commands_test.cpp expects these 21 names in
// this order directly after `backup_restore`, so inserting or moving one inside the run fails that
// test.
void add_roadmap_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vr::list_roadmaps, Arg<"timezone", Text>>(
      "roadmaps", kInCall,
      " Список роадмэпов со счётчиками и границами дат. Пояс нужен, чтобы сказать,\n"
      " в какой день попадает задача, заданная моментом времени."));
  // The third Arg parameter is a default: a call without `position` puts the roadmap last, and the
  // generated client shows the same default.
  t.push_back(make_command<&vr::create_roadmap, Arg<"name", Text>, Arg<"position", Position, kLastPosition>>(
      "roadmap_create", kInCall));
  t.push_back(make_command<&vr::rename_roadmap, Arg<"id", Text>, Arg<"name", Text>>("roadmap_rename", kInCall));
  // Moving has no default position, so the caller must say where.
  t.push_back(make_command<&vr::move_roadmap, Arg<"id", Text>, Arg<"position", Position>>("roadmap_move", kInCall));
  t.push_back(make_command<&vr::delete_roadmap, Arg<"id", Text>>("roadmap_delete", kInCall));
  t.push_back(make_command<&vr::roadmap_board, Arg<"roadmap_id", Text>, Arg<"timezone", Text>>(
      "roadmap_board", kInCall,
      " Оболочки роадмэпа со стрелками, задачами и вычисленными границами — один запрос\n"
      " на весь холст: отдельными вызовами экран собирался бы по частям и мигал."));
  // OptText makes `task_id` nullable. Given null, the answer still lists the milestones, with
  // `hasTask` false.
  t.push_back(make_command<&vr::roadmap_targets, Arg<"task_id", OptText>>(
      "roadmap_targets", kInCall, " Роадмэпы с оболочками для подменю «Добавить в…»."));
  t.push_back(make_command<&vr::task_milestones, Arg<"task_id", Text>>("task_milestones", kInCall));
  t.push_back(make_command<&vr::create_milestone, Arg<"roadmap_id", Text>, Arg<"title", Text>, Arg<"canvas_x", double>,
                           Arg<"canvas_y", double>>("milestone_create", kInCall));
  t.push_back(make_command<&vr::update_milestone, Arg<"id", Text>, Arg<"patch", MilestonePatch>>(
      "milestone_update", kInCall, " В `patch` пропущенное поле значит «не трогать», а `null` — «стереть»."));
  t.push_back(make_command<&vr::move_milestone, Arg<"id", Text>, Arg<"position", Position>>("milestone_move", kInCall));
  t.push_back(make_command<&vr::delete_milestone, Arg<"id", Text>>(
      "milestone_delete", kInCall, " Удаляет оболочку. Задачи остаются в своих папках, Timeline и Календаре."));
  t.push_back(make_command<&vr::put_task_in_milestone, Arg<"milestone_id", Text>, Arg<"task_id", Text>,
                           Arg<"position", Position, kLastPosition>>("milestone_add_task", kInCall));
  t.push_back(make_command<&vr::remove_task_from_milestone, Arg<"milestone_id", Text>, Arg<"task_id", Text>>(
      "milestone_remove_task", kInCall));
  t.push_back(make_command<&vr::create_milestone_task, Arg<"milestone_id", Text>, Arg<"title", Text>>(
      "milestone_task_create", kInCall, " Быстрый ввод «Задача…» внутри оболочки."));
  // The Arg list follows the parameter order of the function. All four are Text here, so two
  // swapped entries would still compile and would mix up the values at run time.
  t.push_back(make_command<&vr::create_dated_milestone_task, Arg<"milestone_id", Text>, Arg<"title", Text>,
                           Arg<"start_date", Text>, Arg<"end_date", Text>>(
      "milestone_task_create_dated", kInCall,
      " Задача с датами сразу в оболочке: протяжка по строке этапа на Ганте. Один шаг отмены."));
  t.push_back(make_command<&vr::add_link, Arg<"from_id", Text>, Arg<"to_id", Text>>("milestone_link_add", kInCall));
  t.push_back(make_command<&vr::remove_link, Arg<"id", Text>>("milestone_link_remove", kInCall));
  t.push_back(make_command<&milestone_shift, Arg<"id", Text>, Arg<"days", Days>, Arg<"timezone", Text>>(
      "milestone_shift", kInCall,
      " Сдвигает все задачи оболочки на столько календарных дней — одним шагом истории.\n"
      " Возвращает, сколько задач сдвинулось: у задач без дат сдвигать нечего."));
  t.push_back(make_command<&task_shift, Arg<"id", Text>, Arg<"days", Days>, Arg<"timezone", Text>>(
      "task_shift", kInCall, " Переносит одну задачу на столько календарных дней — полоса задачи в Ганте."));
  // A start later than the end is refused with a message; the two are not swapped.
  t.push_back(make_command<&vr::set_task_bounds, Arg<"id", Text>, Arg<"start_date", Text>, Arg<"end_date", Text>,
                           Arg<"timezone", Text>>(
      "task_set_bounds", kInCall,
      " Ставит задаче календарные границы: растягивание полосы и перенос со списка «без даты»."));
}

}  // namespace quembly_lib::commands
