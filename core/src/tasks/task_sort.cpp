#include "tasks/task_sort.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::task_sort {
namespace {

using tasks::Schedule;
using tasks::Task;

std::weak_ordering directed(std::weak_ordering order, bool descending) {
  if (!descending) return order;
  if (order < 0) return std::weak_ordering::greater;
  if (order > 0) return std::weak_ordering::less;
  return std::weak_ordering::equivalent;
}

// Lower-case titles compared as UTF-8 bytes; a proper prefix first.
std::weak_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

std::optional<std::int64_t> day_start_ms(std::string_view date, const date::time_zone& zone) {
  auto day = zones::parse_date(date);
  if (!day) return std::nullopt;
  auto start = zones::day_start(zone, *day);
  if (!start) return std::nullopt;
  return start->time_since_epoch().count();
}

// Per-task values that a comparison needs, computed once per task rather than once
// per comparison.
struct SortEntry {
  std::optional<std::int64_t> due;
  std::string lower_title;
  std::optional<std::int64_t> created;
};

std::weak_ordering compare_entries(const SortContext& context, const Task& a, const SortEntry& ea, const Task& b,
                                   const SortEntry& eb) {
  switch (context.sort) {
    case TaskSort::Manual: return std::weak_ordering::equivalent;
    case TaskSort::Importance: return directed(a.importance <=> b.importance, context.descending);
    case TaskSort::Due:
      if (ea.due && eb.due) return directed(*ea.due <=> *eb.due, context.descending);
      // Tasks without a time stay last in both directions.
      if (ea.due) return std::weak_ordering::less;
      if (eb.due) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    case TaskSort::Title: return directed(compare_bytes(ea.lower_title, eb.lower_title), context.descending);
    case TaskSort::Created:
      // A task missing from the map (deleted between the two reads) is the smallest.
      return directed(ea.created <=> eb.created, context.descending);
  }
  return std::weak_ordering::equivalent;
}

SortEntry entry_for(const SortContext& context, const Task& task) {
  SortEntry entry;
  switch (context.sort) {
    case TaskSort::Due:
      if (context.zone) entry.due = due_key(task.schedule, *context.zone);
      break;
    case TaskSort::Title: entry.lower_title = text::to_lower(task.title); break;
    case TaskSort::Created:
      if (auto found = context.created.find(task.id); found != context.created.end()) entry.created = found->second;
      break;
    default: break;
  }
  return entry;
}

}  // namespace

std::string_view sort_name(TaskSort sort) {
  switch (sort) {
    case TaskSort::Manual: return "manual";
    case TaskSort::Importance: return "importance";
    case TaskSort::Due: return "due";
    case TaskSort::Title: return "title";
    case TaskSort::Created: return "created";
  }
  return "manual";
}

std::optional<TaskSort> sort_from_name(std::string_view name) {
  for (auto sort : {TaskSort::Manual, TaskSort::Importance, TaskSort::Due, TaskSort::Title, TaskSort::Created}) {
    if (sort_name(sort) == name) return sort;
  }
  return std::nullopt;
}

std::optional<std::int64_t> due_key(const Schedule& schedule, const date::time_zone& zone) {
  if (auto* d = schedule.get_if<Schedule::Deadline>()) return d->end_at;
  if (auto* i = schedule.get_if<Schedule::Interval>()) return i->start_at;
  if (auto* ad = schedule.get_if<Schedule::AllDayDeadline>()) return day_start_ms(ad->end_date, zone);
  if (auto* a = schedule.get_if<Schedule::AllDay>()) return day_start_ms(a->start_date, zone);
  return std::nullopt;
}

std::weak_ordering compare_tasks(const SortContext& context, const Task& a, const Task& b) {
  return compare_entries(context, a, entry_for(context, a), b, entry_for(context, b));
}

Result<std::vector<Task>> folder_tasks(db::Core& core, const std::optional<std::string>& folder_id, TaskSort sort,
                                       bool descending, std::string_view zone_name) {
  const date::time_zone* zone = zones::find_zone(zone_name);
  if (!zone) return fail_invalid(fmt::format("неизвестный часовой пояс: {}", zone_name));

  // "folder_id = ?1" and the inbox as separate texts, so the folder index serves a
  // folder. The inbox also holds the tasks whose folder is gone.
  std::string_view in_folder = folder_id ? std::string_view("folder_id = ?1") : tasks::kInInbox;
  std::vector<Task> candidates;
  std::unordered_set<std::string> hidden;
  // Parents outside the list that are live rows.
  std::unordered_set<std::string> live_elsewhere;
  {
    auto locked = core.lock();
    std::size_t expected = 0;
    {
      VC_TRY_ASSIGN(auto count, locked->cached(fmt::format("SELECT count(*) FROM tasks WHERE deleted_at IS NULL "
                                                           "AND {}",
                                                           in_folder)));
      if (folder_id) VC_TRY(count.bind(1, std::string_view(*folder_id)));
      VC_TRY(count.step());
      expected = static_cast<std::size_t>(count.column_int64(0));
    }
    VC_TRY_ASSIGN(auto stmt, locked->cached(fmt::format("SELECT * FROM tasks WHERE deleted_at IS NULL AND {} "
                                                        "ORDER BY sort_key, id",
                                                        in_folder)));
    if (folder_id) VC_TRY(stmt.bind(1, std::string_view(*folder_id)));
    VC_TRY_ASSIGN(candidates, tasks::collect_tasks(stmt, expected));

    // The hidden tasks that matter are the parents of listed subtasks. Those in the
    // list carry their own flag; the few elsewhere are looked up one by one.
    std::unordered_set<std::string_view> listed;
    for (const auto& task : candidates) {
      listed.insert(task.id);
      if (!task.show_in_tasks) hidden.insert(task.id);
    }
    std::unordered_set<std::string_view> looked_up;
    for (const auto& task : candidates) {
      if (!task.parent_id || listed.contains(*task.parent_id) || !looked_up.insert(*task.parent_id).second) continue;
      VC_TRY_ASSIGN(auto parent, locked->cached("SELECT show_in_tasks FROM tasks WHERE id = ?1 "
                                                "AND deleted_at IS NULL"));
      VC_TRY(parent.bind(1, std::string_view(*task.parent_id)));
      VC_TRY_ASSIGN(bool is_live, parent.step());
      if (!is_live) continue;
      live_elsewhere.insert(*task.parent_id);
      if (parent.column_int64(0) == 0) hidden.insert(*task.parent_id);
    }
  }

  // A top-level task shows by its own flag; a subtask goes with its parent.
  std::vector<std::size_t> kept;
  kept.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Task& task = candidates[i];
    bool keep = task.parent_id ? !hidden.contains(*task.parent_id) : task.show_in_tasks;
    if (keep) kept.push_back(i);
  }

  // A task is nested under its parent only when the parent is in this list and is a
  // root (no parent, or a parent that is gone). What a merge of two devices can leave
  // otherwise (a subtask of a subtask, a cycle of parents, a parent in another folder)
  // is shown at the top level, so nothing is lost and no walk over parents can loop.
  std::unordered_map<std::string_view, std::size_t> index_of;
  for (std::size_t i = 0; i < candidates.size(); ++i) index_of.emplace(candidates[i].id, i);
  auto is_root = [&](const Task& task) {
    return !task.parent_id || (!index_of.contains(*task.parent_id) && !live_elsewhere.contains(*task.parent_id));
  };
  std::vector<bool> nested(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].parent_id) continue;
    auto parent = index_of.find(*candidates[i].parent_id);
    nested[i] = parent != index_of.end() && is_root(candidates[parent->second]);
  }

  // Each top-level task followed by its subtasks in key order, then those shown at the
  // top level although they have a parent, each with its own subtasks.
  std::unordered_map<std::string_view, std::vector<std::size_t>> children;
  for (std::size_t i : kept) {
    if (nested[i]) children[*candidates[i].parent_id].push_back(i);
  }
  std::vector<std::size_t> placed;
  placed.reserve(kept.size());
  std::vector<bool> used(candidates.size(), false);
  std::vector<std::size_t> promoted;
  auto place = [&](std::size_t i) {
    placed.push_back(i);
    used[i] = true;
  };
  auto place_group = [&](std::size_t i) {
    place(i);
    if (auto found = children.find(candidates[i].id); found != children.end()) {
      for (std::size_t child : found->second) {
        if (!used[child]) place(child);
      }
    }
  };
  for (std::size_t i : kept) {
    if (!candidates[i].parent_id) place_group(i);
  }
  for (std::size_t i : kept) {
    if (!used[i] && !nested[i]) {
      promoted.push_back(i);
      place_group(i);
    }
  }
  // Nothing kept is left out, whatever the parents.
  for (std::size_t i : kept) {
    if (!used[i]) {
      promoted.push_back(i);
      place(i);
    }
  }
  // The pages nest a task by its parent_id: a task shown at the top level is read without it.
  for (std::size_t i : promoted) candidates[i].parent_id.reset();

  if (sort != TaskSort::Manual) {
    SortContext context{sort, descending, zone, {}};
    if (sort == TaskSort::Created) {
      auto locked = core.lock();
      VC_TRY_ASSIGN(auto stmt,
                    locked->cached(fmt::format("SELECT id, created_at FROM tasks WHERE deleted_at IS NULL AND {}",
                                               in_folder)));
      if (folder_id) VC_TRY(stmt.bind(1, std::string_view(*folder_id)));
      while (true) {
        VC_TRY_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
        context.created.emplace(std::move(id), stmt.column_int64(1));
      }
    }

    // Groups: a top-level task with the subtasks placed after it, or a lone subtask.
    struct Group {
      std::size_t begin, end;  // range in `placed`
      SortEntry key;
    };
    std::vector<Group> groups;
    for (std::size_t pos = 0; pos < placed.size(); ++pos) {
      const Task& task = candidates[placed[pos]];
      bool joins =
          task.parent_id && !groups.empty() && candidates[placed[groups.back().begin]].id == *task.parent_id;
      if (joins) {
        groups.back().end = pos + 1;
      } else {
        groups.push_back({pos, pos + 1, entry_for(context, task)});
      }
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
      return compare_entries(context, candidates[placed[a.begin]], a.key, candidates[placed[b.begin]], b.key) < 0;
    });
    std::vector<std::size_t> order;
    order.reserve(placed.size());
    for (const auto& group : groups) {
      for (std::size_t pos = group.begin; pos < group.end; ++pos) order.push_back(placed[pos]);
    }
    placed = std::move(order);
  }

  // Rearranged in place: the list is large and fresh memory for a second copy of it
  // costs more than the sort.
  std::size_t shown = placed.size();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!used[i]) placed.push_back(i);  // hidden: moved past the end, then cut
  }
  std::vector<bool> done(candidates.size(), false);
  for (std::size_t start = 0; start < placed.size(); ++start) {
    if (done[start]) continue;
    // Gather along the cycle: slot j takes the task at placed[j].
    Task held = std::move(candidates[start]);
    std::size_t j = start;
    while (true) {
      done[j] = true;
      std::size_t from = placed[j];
      if (from == start) {
        candidates[j] = std::move(held);
        break;
      }
      candidates[j] = std::move(candidates[from]);
      j = from;
    }
  }
  candidates.resize(shown);
  return candidates;
}

}  // namespace vindrel_core::task_sort
