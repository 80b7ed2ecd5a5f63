// The application's own types that cross into the pages: command inputs and results
// and the error of every command, with their JSON and descriptions (record.hpp).
#pragma once

#include <string_view>
#include <vector>

#include "commands/command_error.hpp"
#include "events.hpp"
#include "history.hpp"
#include "json/records.hpp"
#include "tasks.hpp"

namespace quembly_lib::commands {

// The argument of "task_create"; unset fields take the defaults of a new task.
using NewTaskInput = vindrel_core::tasks::NewTaskInput;
// The labels of the next undo and redo steps ("history_labels").
using HistoryLabels = vindrel_core::history::HistoryLabels;

// The payload of "core-changed".
struct CoreChanged {
  // Names what changed and carries no new data, so a page has to request the sets it shows again.
  std::vector<vindrel_core::events::ChangeKind> kinds;
};

}  // namespace quembly_lib::commands

namespace quembly_lib::json {

// Describes how the error is named and laid out for the pages: an object with the one key
// "message". The specialisation must be visible wherever the type is written as JSON, before its
// first use there.
template <>
struct Record<commands::CommandError> {
  using T = commands::CommandError;
  // Set on this record only; the key "message" is a single lowercase word and reads the same in
  // either naming style.
  static constexpr bool camel = false;
  static constexpr std::string_view name = "CommandError";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Ошибка команды в виде, пригодном для интерфейса. Внутренние детали не раскрываем.";
  static constexpr schema::SourceLocation location{"app/src/commands/command_error.hpp", 9, 1};
  // Each entry pairs a public key with a member pointer. A renamed member fails to compile here,
  // while the key is plain text and stays as it is, so pages do not notice the rename.
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};

// NewTaskInput is an alias, so this specialises Record for the core's own type; a second
// specialisation under the core name would be a redefinition.
template <>
struct Record<commands::NewTaskInput> {
  using T = commands::NewTaskInput;
  static constexpr std::string_view name = "NewTaskInput";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Что нужно для создания задачи. Незаполненные поля берут значения по умолчанию.";
  static constexpr schema::SourceLocation location{"app/src/commands/types.hpp", 17, 1};
  // A tuple and not an array, because the member pointers have different types. A field added to
  // the core type stays unknown to the pages until it is listed here.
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

// Also made for a core type through its alias, while the module text gives the place where the
// alias lives.
template <>
struct Record<commands::HistoryLabels> {
  using T = commands::HistoryLabels;
  static constexpr std::string_view name = "HistoryLabels";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc = "";
  static constexpr schema::SourceLocation location{"app/src/commands/types.hpp", 19, 1};
  // Both keys stand side by side in one object, so a page gets the two labels from a single
  // answer.
  static constexpr auto fields = std::tuple{field("undo", &T::undo), field("redo", &T::redo)};
};

// The payload is an object holding a list, as in {"kinds": [...]}, and not the bare list, which
// leaves room for further keys.
template <>
struct Record<commands::CoreChanged> {
  using T = commands::CoreChanged;
  static constexpr std::string_view name = "CoreChanged";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Ядро сообщило, что изменилось. Интерфейс перечитывает только названные наборы.";
  static constexpr schema::SourceLocation location{"app/src/commands/types.hpp", 22, 1};
  // The element type ChangeKind needs a JSON form of its own for this field to be written.
  static constexpr auto fields = std::tuple{field("kinds", &T::kinds)};
};

}  // namespace quembly_lib::json
