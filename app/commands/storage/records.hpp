// The JSON form and the description of the storage records that cross into the pages:
// change kinds, core information, positions among siblings, the history labels and the
// payload of "core-changed".
#pragma once

#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "schema/typed_events.hpp"
#include "storage/db.hpp"
#include "storage/events.hpp"
#include "storage/history.hpp"
#include "storage/sort_key.hpp"

namespace quembly_lib::commands {

// The labels of the next undo and redo steps ("history_labels").
using HistoryLabels = vindrel_core::history::HistoryLabels;

// The payload of "core-changed".
struct CoreChanged {
  // Carries kinds alone, without record ids, so a page can tell which set changed but not which of
  // its records.
  std::vector<vindrel_core::events::ChangeKind> kinds;
};

}  // namespace quembly_lib::commands

namespace quembly_lib::json {

// An enumeration is described by a list of variants where a structure has `fields`. The JSON
// string stands beside its enumerator and is not derived from it, so a new kind needs its own
// entry here, and renaming an enumerator leaves the text the pages see unchanged.
template <>
struct Record<vindrel_core::events::ChangeKind> {
  using E = vindrel_core::events::ChangeKind;
  static constexpr std::string_view name = "ChangeKind";
  static constexpr std::string_view module = "vindrel_core::events";
  static constexpr std::string_view doc = " Набор записей, который изменился.";
  static constexpr UnitVariant<E> variants[] = {
      {"Folders", E::Folders, ""},
      {"Tasks", E::Tasks, ""},
      {"Recurrences", E::Recurrences, " Правила повторения."},
      {"Occurrences", E::Occurrences, " Исключения и отметки вхождений."},
      {"Habits", E::Habits, " Сами привычки: название, цель, цвет, расписание, архив."},
      {"HabitEntries", E::HabitEntries, " Отметки привычек по дням."},
      {"FocusSessions", E::FocusSessions, " Сессии фокуса и медитации."},
      {"Roadmaps", E::Roadmaps, " Сами роадмэпы: название и порядок."},
      {"Milestones", E::Milestones, " Оболочки роадмэпа, их задачи и стрелки между ними."},
      {"Templates", E::Templates, " Шаблоны: секции и пункты эталона."},
      {"Runs", E::Runs, " Прогоны шаблонов и их пункты."},
      {"Notes", E::Notes, " Записки вместе с их тегами."},
      {"Sketches", E::Sketches, " Эскизы: название, создание, удаление."},
      {"SketchScenes", E::SketchScenes,
       " Сцены эскизов, их миниатюры и картинки. Отдельно от названий: сцена сохраняется\n"
       " сама на каждой паузе в рисовании, и перечитывать из-за этого названия незачем."},
      {"Attachments", E::Attachments, " Вложения задач: что к какой задаче прикреплено."},
      {"Settings", E::Settings, ""},
  };
};

// The keys below are spelled as the C++ members are, while the pages receive them in camel case:
// `schema_version` arrives as "schemaVersion" and `db_path` as "dbPath".
template <>
struct Record<vindrel_core::db::CoreInfo> {
  using T = vindrel_core::db::CoreInfo;
  static constexpr std::string_view name = "CoreInfo";
  static constexpr std::string_view module = "vindrel_core::db";
  static constexpr std::string_view doc = " Сведения о ядре для интерфейса.";
  // Keys are written in the order of this tuple, so moving an entry changes the JSON text as well
  // as the description.
  static constexpr auto fields = std::tuple{
      field("schema_version", &T::schema_version),
      field("db_path", &T::db_path),
      field("db_bytes", &T::db_bytes, " Размер файла базы в байтах (страницы SQLite, без журнала WAL)."),
      field("records", &T::records, " Живых записей во всех синхронизируемых таблицах — без удалённых."),
      field("device_node", &T::device_node, " Id этого устройства в отметках полей — по нему видно, чья правка."),
  };
};

// Adjacently tagged: {"kind": …} or {"kind": "before"|"after", "id": sibling}.
template <>
struct Record<vindrel_core::sort_key::Position> {
  using T = vindrel_core::sort_key::Position;
  // The shape depends on the kind, since "id" exists just for "before" and "after", and a flat
  // list of fields cannot say that. The record therefore brings its own reader and its own type
  // description.
  static constexpr bool custom = true;
  static constexpr std::string_view name = "Position";
  static constexpr std::string_view module = "vindrel_core::sort_key";
  static constexpr std::string_view doc = " Куда поставить запись в списке соседей.";
  // Must accept the same forms that `define` describes; nothing ties the two together, so change
  // them as a pair.
  static Read<T> read(const Value& v);
  static schema::TypeExpr define(schema::TypeRegistry& registry);
};

// `HistoryLabels` is an alias, so this specialises the record of the core's own type. A second
// specialisation written for vindrel_core::history::HistoryLabels would be a redefinition,
// although the module named below is this library's.
template <>
struct Record<commands::HistoryLabels> {
  using T = commands::HistoryLabels;
  static constexpr std::string_view name = "HistoryLabels";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc = "";
  // Either label is null when there is no step in that direction; a fresh database gives
  // {"undo":null,"redo":null}.
  static constexpr auto fields = std::tuple{field("undo", &T::undo), field("redo", &T::redo)};
};

// The elements of `kinds` take their form from the ChangeKind record, which has to be specialised
// before anything instantiates it and so stands earlier in this header.
template <>
struct Record<commands::CoreChanged> {
  using T = commands::CoreChanged;
  static constexpr std::string_view name = "CoreChanged";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Ядро сообщило, что изменилось. Интерфейс перечитывает только названные наборы.";
  static constexpr auto fields = std::tuple{field("kinds", &T::kinds)};
};

}  // namespace quembly_lib::json

namespace quembly_lib::commands {

// One identifier in two 64-bit halves. Being inline, it is a single object shared by the source
// files that include this header.
inline constexpr schema::PayloadId kCoreChangedId{0x7a1c9e40d2b35f18ULL, 0x8e61f0b2c4d9a735ULL};

// "core-changed", with its payload type registered on `registry`.
schema::EventEntry core_changed_event(schema::TypeRegistry& registry);

}  // namespace quembly_lib::commands
