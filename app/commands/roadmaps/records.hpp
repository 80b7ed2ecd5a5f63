// The JSON form and the description of the roadmap records that cross into the pages,
// one Record<T> per type (see json/record.hpp). Documentation texts are stored as the
// pages' client shows them: each line with one leading blank, lines joined by line feeds.
#pragma once

#include <string_view>

#include "json/record.hpp"
#include "roadmaps/roadmaps.hpp"
#include "tasks/records.hpp"

namespace quembly_lib::json {

// The snake_case names become camelCase keys, `sort_key` being `sortKey` in the answers. An empty
// doc means the type has no description.
template <>
struct Record<vindrel_core::roadmaps::Roadmap> {
  using T = vindrel_core::roadmaps::Roadmap;
  static constexpr std::string_view name = "Roadmap";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("sort_key", &T::sort_key),
  };
};

// Repeats the three Roadmap fields at the same level rather than nesting a Roadmap, so a list row
// is read without an extra step. In the sample from the doc text, «5 из 12», `tasks_done` is 5 and
// `tasks_total` is 12.
template <>
struct Record<vindrel_core::roadmaps::RoadmapSummary> {
  using T = vindrel_core::roadmaps::RoadmapSummary;
  static constexpr std::string_view name = "RoadmapSummary";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = " Строка списка роадмэпов: «5 из 12 · сен – ноя».";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("sort_key", &T::sort_key),
      field("tasks_total", &T::tasks_total),
      field("tasks_done", &T::tasks_done),
      field("start_date", &T::start_date, " Границы роадмэпа по задачам всех его оболочек; `None` — дат ещё нет."),
      field("end_date", &T::end_date),
  };
};

// Entries are written in the order listed, and commands_test.cpp compares a created milestone as
// one whole line, so reordering them fails that test. `color` is null when none is set, and the
// canvas numbers are fractional, with 0 written as `0.0`.
template <>
struct Record<vindrel_core::roadmaps::Milestone> {
  using T = vindrel_core::roadmaps::Milestone;
  static constexpr std::string_view name = "Milestone";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("roadmap_id", &T::roadmap_id),
      field("title", &T::title),
      field("color", &T::color),
      field("canvas_x", &T::canvas_x),
      field("canvas_y", &T::canvas_y),
      field("canvas_w", &T::canvas_w),
      field("canvas_h", &T::canvas_h),
      field("collapsed", &T::collapsed),
      field("sort_key", &T::sort_key),
  };
};

// The task is nested whole under `task`, and what depends on the roadmap or the request stands
// beside it. `other_roadmaps` leaves out the roadmap being viewed, so a task that lies in just one
// has 0. The dates follow the time zone of the request, so they belong to this answer and not to
// the task alone.
template <>
struct Record<vindrel_core::roadmaps::MilestoneTask> {
  using T = vindrel_core::roadmaps::MilestoneTask;
  static constexpr std::string_view name = "MilestoneTask";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = " Задача внутри оболочки вместе с тем, что о ней нужно знать роадмэпу.";
  static constexpr auto fields = std::tuple{
      field("task", &T::task),
      field("other_roadmaps", &T::other_roadmaps, " В скольких ещё роадмэпах лежит эта задача — значок «+1» на строке."),
      field("start_date", &T::start_date, " Границы задачи в поясе запроса; `None` у задачи без дат."),
      field("end_date", &T::end_date),
  };
};

// Nests the stored milestone under `milestone` and puts the computed values next to it. With a
// single task from 2024-05-03 to 2024-05-05, `startDate` and `endDate` are those two days and
// `undated` is 0. These values come from the tasks, so a client must fetch the board again after a
// shift rather than expect them in a Milestone.
template <>
struct Record<vindrel_core::roadmaps::MilestoneView> {
  using T = vindrel_core::roadmaps::MilestoneView;
  static constexpr std::string_view name = "MilestoneView";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = " Оболочка со всем, чем её рисуют: задачи, вычисленные границы, счётчики.";
  static constexpr auto fields = std::tuple{
      field("milestone", &T::milestone),
      field("tasks", &T::tasks),
      field("start_date", &T::start_date),
      field("end_date", &T::end_date),
      field("done", &T::done),
      field("total", &T::total),
      field("undated", &T::undated, " Сколько задач без дат: «N без даты» у полосы в Ганте."),
  };
};

// The direction of the arrow lies entirely in which id is `from` and which is `to`; swapping the
// two member pointers would turn the arrows round in the answers.
template <>
struct Record<vindrel_core::roadmaps::MilestoneLink> {
  using T = vindrel_core::roadmaps::MilestoneLink;
  static constexpr std::string_view name = "MilestoneLink";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("from_milestone_id", &T::from_milestone_id),
      field("to_milestone_id", &T::to_milestone_id),
  };
};

// Links stand beside the milestones, not inside them, and refer to them by id, so a reader has to
// match `from_milestone_id` and `to_milestone_id` against the list in the same answer. A roadmap
// without links gives an empty array, not null.
template <>
struct Record<vindrel_core::roadmaps::RoadmapBoard> {
  using T = vindrel_core::roadmaps::RoadmapBoard;
  static constexpr std::string_view name = "RoadmapBoard";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = " Всё, что нужно холсту и Ганту за один запрос.";
  static constexpr auto fields = std::tuple{
      field("roadmap", &T::roadmap),
      field("milestones", &T::milestones),
      field("links", &T::links),
  };
};

// A lighter answer than RoadmapBoard: its milestones are MilestoneTarget entries, which have no
// tasks, dates or canvas geometry.
template <>
struct Record<vindrel_core::roadmaps::RoadmapTarget> {
  using T = vindrel_core::roadmaps::RoadmapTarget;
  static constexpr std::string_view name = "RoadmapTarget";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = " Оболочки роадмэпа для подменю «Добавить в…».";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("milestones", &T::milestones),
  };
};

// `has_task` is relative to the task named in the request. When `roadmap_targets` is called with a
// null task it is false, even for a milestone that has tasks.
template <>
struct Record<vindrel_core::roadmaps::MilestoneTarget> {
  using T = vindrel_core::roadmaps::MilestoneTarget;
  static constexpr std::string_view name = "MilestoneTarget";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("color", &T::color),
      field("has_task", &T::has_task, " Задача уже лежит в этой оболочке."),
  };
};

// Null does not mean the same for each field. `{"color":null}` erases the colour, while
// `{"title":null}` keeps the stored title, just as if the key were left out.
template <>
struct Record<vindrel_core::roadmaps::MilestonePatch> {
  using T = vindrel_core::roadmaps::MilestonePatch;
  // Makes the keys optional on input. The generated client shows them with a question mark, as in
  // `title?: string | null`, so a patch of `{"canvasX":10.5}` is complete.
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "MilestonePatch";
  static constexpr std::string_view module = "vindrel_core::roadmaps";
  static constexpr std::string_view doc =
      " Изменение оболочки. `None` — не трогать, `Some(None)` — стереть необязательное поле.";
  // A clearable field given as null is cleared; left out, it keeps what is stored.
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("color", &T::color),
      field("canvas_x", &T::canvas_x),
      field("canvas_y", &T::canvas_y),
      field("canvas_w", &T::canvas_w),
      field("canvas_h", &T::canvas_h),
      field("collapsed", &T::collapsed),
  };
};

}  // namespace quembly_lib::json
