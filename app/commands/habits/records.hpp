// The JSON form and the description of the habit and CSV export records that cross into
// the pages, one Record<T> per type (see json/record.hpp). Documentation texts are stored
// as the pages' client shows them: each line with one leading blank, lines joined by line
// feeds.
#pragma once

#include <string>
#include <string_view>

#include "export/csv.hpp"
#include "export/habits_csv.hpp"
#include "habits/habits.hpp"
#include "habits/window.hpp"
#include "json/record.hpp"
#include "storage/records.hpp"

namespace quembly_lib::commands {

// The argument of "habit_create"; unset fields take the defaults of a new habit.
using NewHabitInput = vindrel_core::habits::NewHabit;

// The argument of "habits_csv_save": what to export, in one object.
struct HabitsCsvRequest {
  // The three days are plain text: reading them checks only that each is a string without NUL, so
  // whether the text is a real date, or from_day comes before to_day, is not settled by this type.
  std::string from_day;
  std::string to_day;
  std::string today;
  // The initializers here and on separator matter because enum members have no default of their
  // own: a request declared as a plain local would otherwise hold an indeterminate value until it
  // is filled.
  vindrel_core::csv_export::HabitCsvShape shape = vindrel_core::csv_export::HabitCsvShape::Table;
  vindrel_core::csv_export::CsvSeparator separator = vindrel_core::csv_export::CsvSeparator::Comma;
  std::string suggested_name;
};

}  // namespace quembly_lib::commands

namespace quembly_lib::json {

// The JSON names are matched letter for letter, case included. Under the rule of
// read_unit_variant, "Bool" or {"Bool":null} is accepted, while "bool" gives "unknown variant
// `bool`, expected `Bool` or `Number`".
template <>
struct Record<vindrel_core::habits::HabitKind> {
  using E = vindrel_core::habits::HabitKind;
  static constexpr std::string_view name = "HabitKind";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = "";
  // Each row ties a JSON name to an enumerator and a documentation text. The name is a separate
  // string, so renaming the enumerator in C++ leaves the pages' spelling as it is, while changing
  // the string breaks pages that still send the old one.
  static constexpr UnitVariant<E> variants[] = {
      {"Bool", E::Bool, " Да / нет."},
      {"Number", E::Number, " Число с целью."},
  };
};

template <>
struct Record<vindrel_core::habits::HabitDirection> {
  using E = vindrel_core::habits::HabitDirection;
  static constexpr std::string_view name = "HabitDirection";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = " Куда стремится число: «не меньше цели» или «не больше цели».";
  // The order of the rows shows up in reasons: variant_list joins two names as "`AtLeast` or
  // `AtMost`", and a third row would change the wording to the "one of ..." form.
  static constexpr UnitVariant<E> variants[] = {
      {"AtLeast", E::AtLeast, ""},
      {"AtMost", E::AtMost, ""},
  };
};

template <>
struct Record<vindrel_core::habits::Habit> {
  using T = vindrel_core::habits::Habit;
  static constexpr std::string_view name = "Habit";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = "";
  // Each entry pairs a key with a pointer to member, so a renamed member stops the build, but a
  // mistyped key does not. Keys are snake case here (`started_on`, `sort_key`), unlike the camel
  // case of the occurrence patch; they must agree with what the pages use.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("description", &T::description),
      field("kind", &T::kind),
      field("target", &T::target, " Цель есть только у числовой привычки."),
      field("direction", &T::direction),
      field("unit", &T::unit),
      field("color", &T::color),
      field("rrule", &T::rrule, " Расписание: строка RRULE без префикса."),
      field("started_on", &T::started_on, " День, с которого привычка считается."),
      field("archived", &T::archived),
      field("sort_key", &T::sort_key),
  };
};

template <>
struct Record<vindrel_core::habits::HabitDay> {
  using T = vindrel_core::habits::HabitDay;
  static constexpr std::string_view name = "HabitDay";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = " Один день привычки в окне.";
  // `planned`, `value` and `met` are separate facts: a day off the schedule may still carry a
  // mark, and a mark may fall short of the target. Keep `value` nullable, because a day without a
  // record has to stay distinct from a recorded 0.
  static constexpr auto fields = std::tuple{
      field("day", &T::day),
      field("planned", &T::planned, " День по расписанию привычки."),
      field("value", &T::value, " Отметка за день; `None` — записи нет, это не то же самое, что 0."),
      field("met", &T::met, " Цель дня достигнута."),
  };
};

// The places of the fields count as well as their keys. kClearable in records.cpp addresses
// description, target, unit and color by key in the object form and by places 1, 3, 5 and 6 in the
// array form, counted from 0. Inserting a field before one of them, or reordering the list, needs
// the same change in that table and in the switch of clear().
template <>
struct Record<vindrel_core::habits::HabitPatch> {
  using T = vindrel_core::habits::HabitPatch;
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "HabitPatch";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc =
      " Что меняем у привычки. Пустые поля остаются как были.\n"
      "\n"
      " Отдельная пометка нужна там, где «оставить как есть» и «стереть» — разные вещи:\n"
      " `None` в `description` значит «не трогать», а `Some(None)` — «убрать пояснение».";
  // A clearable field given as null is cleared; left out, it keeps what is stored.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("description", &T::description),
      field("kind", &T::kind),
      field("target", &T::target),
      field("direction", &T::direction),
      field("unit", &T::unit),
      field("color", &T::color),
      field("rrule", &T::rrule),
  };
};

template <>
struct Record<vindrel_core::habits::HabitStats> {
  using T = vindrel_core::habits::HabitStats;
  static constexpr std::string_view name = "HabitStats";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = " Итоги привычки для её панели.";
  // The figures cover different spans: `week_percent` the last seven days with today included,
  // `period_percent` and `days` the requested period, and `entries` the whole life of the habit.
  // So the marks found in `days` need not add up to `entries`.
  static constexpr auto fields = std::tuple{
      field("streak", &T::streak),
      field("best_streak", &T::best_streak),
      field("best_streak_day", &T::best_streak_day, " Последний день лучшей серии — чтобы назвать её месяц."),
      field("week_percent", &T::week_percent, " Процент за последние семь дней, включая сегодня."),
      field("period_percent", &T::period_percent, " Процент за запрошенный период."),
      field("days", &T::days, " Дни периода для графика."),
      field("entries", &T::entries, " Сколько всего отметок у привычки за всё время."),
  };
};

// A row nests a Habit and its HabitDay list, whose Record specializations stand above. Keep that
// order: an explicit specialization must be declared before anything would instantiate the
// template for that type.
template <>
struct Record<vindrel_core::habits::HabitWindowRow> {
  using T = vindrel_core::habits::HabitWindowRow;
  static constexpr std::string_view name = "HabitWindowRow";
  static constexpr std::string_view module = "vindrel_core::habits";
  static constexpr std::string_view doc = " Строка таблицы привычек: сама привычка и её дни в окне.";
  // By its text, `percent` counts only days that are both planned and already past. With 4 such
  // days and 3 of them met it is 75, and planned days still ahead in the window do not pull it
  // down.
  static constexpr auto fields = std::tuple{
      field("habit", &T::habit),
      field("days", &T::days),
      field("percent", &T::percent, " Доля выполненных дней среди запланированных и уже прошедших, 0–100."),
      field("streak", &T::streak, " Текущая серия в днях на «сегодня»."),
  };
};

// The C++ namespace is `csv_export` ("export" is a keyword); the pages know the module
// by its name.
template <>
struct Record<vindrel_core::csv_export::CsvSeparator> {
  using E = vindrel_core::csv_export::CsvSeparator;
  static constexpr std::string_view name = "CsvSeparator";
  static constexpr std::string_view module = "vindrel_core::export";
  static constexpr std::string_view doc = " Чем разделяются ячейки.";
  // The names travel, not the characters: a page sends "Semicolon", while ";" itself is refused as
  // an unknown variant.
  static constexpr UnitVariant<E> variants[] = {
      {"Comma", E::Comma, ""},
      {"Semicolon", E::Semicolon, ""},
  };
};

template <>
struct Record<vindrel_core::csv_export::HabitCsvShape> {
  using E = vindrel_core::csv_export::HabitCsvShape;
  static constexpr std::string_view name = "HabitCsvShape";
  static constexpr std::string_view module = "vindrel_core::export";
  static constexpr std::string_view doc = " Как разложить привычки: таблицей или списком записей.";
  // The two layouts grow differently. Three habits over seven days make three habit rows with
  // seven date columns as Table, while Entries has a row per mark, so its length follows the
  // number of marks.
  static constexpr UnitVariant<E> variants[] = {
      {"Table", E::Table, " Привычки по строкам, даты по столбцам — как на экране."},
      {"Entries", E::Entries, " Одна строка — одна запись: день, привычка, значение."},
  };
};

// NewHabitInput is an alias, not a type of its own, so this specializes Record for NewHabit
// itself. A second Record for NewHabit would be a redefinition, and the name the pages see comes
// from the string below rather than from the C++ type.
template <>
struct Record<commands::NewHabitInput> {
  using T = commands::NewHabitInput;
  static constexpr std::string_view name = "NewHabitInput";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Что нужно для создания привычки. Незаполненные поля берут значения по умолчанию.";
  // `started_on` carries the interface's idea of today, so the day comes from the caller along
  // with the rest. An empty `rrule` stands for every day.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("kind", &T::kind),
      field("target", &T::target),
      field("direction", &T::direction),
      field("unit", &T::unit),
      field("color", &T::color),
      field("rrule", &T::rrule, " Расписание строкой RRULE; пусто — каждый день."),
      field("started_on", &T::started_on, " День, с которого привычка считается: «сегодня» интерфейса."),
      field("position", &T::position),
  };
};

template <>
struct Record<commands::HabitsCsvRequest> {
  using T = commands::HabitsCsvRequest;
  static constexpr std::string_view name = "HabitsCsvRequest";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc =
      " Что выгружать из привычек: параметры собраны в один объект, иначе у команды\n"
      " набирается восемь отдельных полей и читать вызов становится нечем.";
  // The entries follow the order of the struct's members. Keep the two lists in step when adding
  // an option: a member without an entry here has no key through which a page could set it.
  static constexpr auto fields = std::tuple{
      field("from_day", &T::from_day),
      field("to_day", &T::to_day),
      field("today", &T::today),
      field("shape", &T::shape),
      field("separator", &T::separator),
      field("suggested_name", &T::suggested_name),
  };
};

}  // namespace quembly_lib::json
