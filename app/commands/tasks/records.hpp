// The JSON form and the description of the folder and task records that cross into the
// pages, one Record<T> per type (see json/record.hpp). Documentation texts are stored as the pages'
// client shows them: each line with one leading blank, lines joined by line feeds.
#pragma once

#include <string_view>

#include "json/record.hpp"
#include "storage/records.hpp"
#include "tasks/attachments.hpp"
#include "tasks/folders.hpp"
#include "tasks/task_sort.hpp"
#include "tasks/tasks.hpp"

namespace quembly_lib::commands {

// The argument of "task_create"; unset fields take the defaults of a new task.
using NewTaskInput = vindrel_core::tasks::NewTaskInput;

}  // namespace quembly_lib::commands

namespace quembly_lib::json {

// Ties each status to the text that stands for it in JSON. The text is a literal of its own, so
// renaming an enumerator in C++ leaves the pages' data alone, while editing the literal changes
// what the pages have to send and expect.
template <>
struct Record<vindrel_core::tasks::TaskStatus> {
  using E = vindrel_core::tasks::TaskStatus;
  static constexpr std::string_view name = "TaskStatus";
  static constexpr std::string_view module = "vindrel_core::tasks";
  static constexpr std::string_view doc = "";
  // A status added to the enum needs a row here too; nothing in this array makes the compiler ask
  // for it.
  static constexpr UnitVariant<E> variants[] = {
      {"Open", E::Open, " Не начата."},
      {"Doing", E::Doing, " В работе."},
      {"Done", E::Done, " Готово."},
  };
};

template <>
struct Record<vindrel_core::tasks::TaskView> {
  using E = vindrel_core::tasks::TaskView;
  static constexpr std::string_view name = "TaskView";
  static constexpr std::string_view module = "vindrel_core::tasks";
  static constexpr std::string_view doc = " Раздел, где задача может быть видна или скрыта.";
  // The three values match the flags show_in_timeline, show_in_calendar and show_in_tasks of Task
  // and NewTaskInput, so a new place to show or hide tasks concerns all three records.
  static constexpr UnitVariant<E> variants[] = {
      {"Timeline", E::Timeline, ""},
      {"Calendar", E::Calendar, ""},
      {"Tasks", E::Tasks, ""},
  };
};

// The alternatives of Schedule keep their declared (snake_case) field names as keys.
template <>
struct Record<vindrel_core::tasks::Schedule::None> {
  static constexpr bool camel = false;
  // A schedule without time has nothing to write, hence the empty tuple; the name of the
  // alternative says it all.
  static constexpr auto fields = std::tuple{};
};
template <>
struct Record<vindrel_core::tasks::Schedule::Deadline> {
  using T = vindrel_core::tasks::Schedule::Deadline;
  // Repeated in each alternative because the specializations share no base. One that left it out
  // would take the default of json/record.hpp and could write endAt beside a sibling's end_at.
  static constexpr bool camel = false;
  // The key end_at also occurs in Interval, so keys alone do not tell the two apart; the name of
  // the alternative has to.
  static constexpr auto fields = std::tuple{field("end_at", &T::end_at)};
};
template <>
struct Record<vindrel_core::tasks::Schedule::Interval> {
  using T = vindrel_core::tasks::Schedule::Interval;
  static constexpr bool camel = false;
  // Equal ends are a legal value by the doc of Schedule: start_at = end_at = 1800000000000 is an
  // interval of length 0, drawn as a point.
  static constexpr auto fields = std::tuple{field("start_at", &T::start_at), field("end_at", &T::end_at)};
};
template <>
struct Record<vindrel_core::tasks::Schedule::AllDayDeadline> {
  using T = vindrel_core::tasks::Schedule::AllDayDeadline;
  static constexpr bool camel = false;
  // The _date keys stand for calendar days such as 2026-12-15, the _at keys for UTC milliseconds.
  // A day has no time zone, so it must not be converted to a moment on the way.
  static constexpr auto fields = std::tuple{field("end_date", &T::end_date)};
};
template <>
struct Record<vindrel_core::tasks::Schedule::AllDay> {
  using T = vindrel_core::tasks::Schedule::AllDay;
  static constexpr bool camel = false;
  static constexpr auto fields = std::tuple{field("start_date", &T::start_date), field("end_date", &T::end_date)};
};

// Describes a choice between types instead of a list of fields: variant_of opens a Schedule to get
// at the alternative it holds, and make turns an alternative back into a Schedule. Keep the five
// specializations above ahead of this one, since C++ wants an explicit specialization declared
// before anything instantiates it.
template <>
struct Record<vindrel_core::tasks::Schedule> {
  using T = vindrel_core::tasks::Schedule;
  static constexpr std::string_view name = "Schedule";
  static constexpr std::string_view module = "vindrel_core::tasks";
  // The year in the text follows from 2^53, about 9.007e15 ms, divided by about 3.156e10 ms a
  // year: some 285000 years counted from 1970. The lone line feed is the empty line between the
  // two paragraphs and carries no leading blank.
  static constexpr std::string_view doc =
      " Моменты времени переходят из C++ в TypeScript обычными числами. Генератор описаний\n"
      " типов по умолчанию не пропускает 64-битные целые: боится, что пропадёт точность. Но\n"
      " миллисекунды UTC — порядка 1.8e12, а целые числа клиента точны до 9e15: этого хватит\n"
      " примерно до 287000 года. Поэтому замена типа стоит на каждом поле отдельно — решение\n"
      " видно там, где оно принято.\n"
      "\n"
      " Время задачи. Набор вариантов ровно такой, как в ТЗ: «только с» здесь выразить нельзя,\n"
      " поэтому недопустимое состояние не попадёт в базу даже по ошибке.";
  // Pairs each type with its tag and doc. The tag is data that the pages see, so it must stay
  // stable even if the C++ type is renamed. A start without an end cannot be written, because the
  // entries with a start also list an end.
  static constexpr auto alternatives = std::tuple{
      Alternative<T::None>{"None", " Без времени: задача видна в списках и на холсте роадмэпов."},
      Alternative<T::Deadline>{"Deadline", " Дедлайн: известен только срок. Моменты — миллисекунды UTC."},
      Alternative<T::Interval>{"Interval", " Интервал. Нулевая длина — точка на сетке."},
      Alternative<T::AllDayDeadline>{"AllDayDeadline",
                                     " Дедлайн на весь день: календарная дата `YYYY-MM-DD`, без времени и пояса."},
      Alternative<T::AllDay>{"AllDay", " Весь день или несколько дней подряд."},
  };
  // Returns a reference into s, so the result is valid only as long as that Schedule lives.
  static const T::Variant& variant_of(const T& s) { return s.value; }
  // Takes the alternative by value and moves it in, so one template serves the whole list;
  // Schedule must be constructible from each type named in alternatives.
  template <class A>
  static T make(A alt) {
    return T(std::move(alt));
  }
};

template <>
struct Record<vindrel_core::tasks::Task> {
  using T = vindrel_core::tasks::Task;
  static constexpr std::string_view name = "Task";
  static constexpr std::string_view module = "vindrel_core::tasks";
  static constexpr std::string_view doc = "";
  // The tree of tasks travels flat: a task names its folder and parent by id and holds no
  // children, so whoever needs the tree builds it from the list. The flags only permit showing; by
  // the doc of show_in_timeline, a task with just a Deadline stays off the grid even when the flag
  // is true.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("description", &T::description),
      field("status", &T::status),
      field("importance", &T::importance),
      field("color", &T::color),
      field("schedule", &T::schedule),
      field("completed_at", &T::completed_at),
      field("show_in_calendar", &T::show_in_calendar),
      field("show_in_timeline", &T::show_in_timeline,
            " Видна ли на Timeline. Сама по себе задачу туда не ставит: сетка рисует только\n"
            " задачи со временем «с — до»."),
      field("show_in_tasks", &T::show_in_tasks,
            " Видна ли в списке Задач. У подзадачи не читается: она живёт вместе с родителем."),
      field("folder_id", &T::folder_id),
      field("parent_id", &T::parent_id),
      field("sort_key", &T::sort_key),
  };
};

template <>
struct Record<vindrel_core::folders::Folder> {
  using T = vindrel_core::folders::Folder;
  static constexpr std::string_view name = "Folder";
  static constexpr std::string_view module = "vindrel_core::folders";
  static constexpr std::string_view doc = "";
  // Nested folders are flat as well, linked by parent_id just as subtasks are.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("parent_id", &T::parent_id),
      field("sort_key", &T::sort_key),
  };
};

template <>
struct Record<vindrel_core::task_sort::TaskSort> {
  using E = vindrel_core::task_sort::TaskSort;
  static constexpr std::string_view name = "TaskSort";
  static constexpr std::string_view module = "vindrel_core::task_sort";
  static constexpr std::string_view doc = " Как упорядочить список задач.";
  // The direction is not part of the enum, which is why the doc of Due has to speak for both
  // directions. By that doc a task from 10:00 to 12:00 sorts by 10:00 and comes before a deadline
  // at 11:00.
  static constexpr UnitVariant<E> variants[] = {
      {"Manual", E::Manual, " Как разложены перетаскиванием."},
      {"Importance", E::Importance, " По важности: 4 … 1, без важности."},
      {"Due", E::Due,
       " По сроку: начало задачи со временем, срок дедлайна, день «весь день».\n"
       " Задачи без времени всегда в конце — в обоих направлениях."},
      {"Title", E::Title, " По названию, без учёта регистра."},
      {"Created", E::Created, " По времени создания."},
  };
};

template <>
struct Record<vindrel_core::attachments::AttachmentKind> {
  using E = vindrel_core::attachments::AttachmentKind;
  static constexpr std::string_view name = "AttachmentKind";
  static constexpr std::string_view module = "vindrel_core::attachments";
  static constexpr std::string_view doc = " Что прикреплено к задаче.";
  static constexpr UnitVariant<E> variants[] = {
      {"Sketch", E::Sketch, ""},
      {"Run", E::Run, ""},
      {"Note", E::Note, ""},
  };
};

template <>
struct Record<vindrel_core::attachments::Attachment> {
  using T = vindrel_core::attachments::Attachment;
  static constexpr std::string_view name = "Attachment";
  static constexpr std::string_view module = "vindrel_core::attachments";
  static constexpr std::string_view doc = " Вложение в панели задачи.";
  // kind and target_id must be read together, since the same id field points to a sketch, a run or
  // a note. The id field identifies the attachment itself, not its target.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("task_id", &T::task_id),
      field("kind", &T::kind),
      field("target_id", &T::target_id),
      field("title", &T::title, " Название эскиза, прогона или первая строка записки."),
      field("thumbnail", &T::thumbnail, " Миниатюра — только у эскиза, и только если его уже рисовали."),
      field("created_at", &T::created_at),
  };
};

template <>
struct Record<commands::NewTaskInput> {
  using T = commands::NewTaskInput;
  static constexpr std::string_view name = "NewTaskInput";
  // NewTaskInput is only an alias, so this specializes Record for the core's own type, and a
  // second one under the core name would be a redefinition. The module text names the alias's
  // namespace instead.
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Что нужно для создания задачи. Незаполненные поля берут значения по умолчанию.";
  // Compared with Task, the caller cannot set id, status, completed_at or sort_key; it gives a
  // position in place of a sort key.
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("description", &T::description),
      field("folder_id", &T::folder_id),
      field("parent_id", &T::parent_id),
      field("schedule", &T::schedule),
      field("importance", &T::importance),
      field("color", &T::color),
      field("show_in_calendar", &T::show_in_calendar),
      field("show_in_timeline", &T::show_in_timeline,
            " Пусто — видна на Timeline и в Задачах, как любая новая задача."),
      field("show_in_tasks", &T::show_in_tasks),
      field("position", &T::position),
  };
};

}  // namespace quembly_lib::json
