// The JSON form and the description of the focus records that cross into the pages,
// one Record<T> per type (see json/record.hpp). Millisecond fields are 64-bit integers
// in the core, written and read as JSON integers and described as numbers. Documentation
// texts are stored as the pages' client shows them: each line with one leading blank,
// lines joined by line feeds.
#pragma once

#include <string_view>

#include "focus/focus.hpp"
#include "json/record.hpp"

namespace quembly_lib::json {

// Each row ties the name used in JSON to an enumerator and its text. The names are plain strings,
// so renaming an enumerator leaves the JSON form as it was, while editing a string changes what
// the pages must send and expect. A new enumerator needs its own row, as nothing in this table
// follows the enum.
template <>
struct Record<vindrel_core::focus::FocusKind> {
  using E = vindrel_core::focus::FocusKind;
  static constexpr std::string_view name = "FocusKind";
  // The namespace of the core type, not of this header. Being text, it has to be changed by hand
  // if the type moves.
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = "";
  static constexpr UnitVariant<E> variants[] = {
      {"Focus", E::Focus, " Работа над задачей или просто время."},
      {"Meditation", E::Meditation, " Тишина. Задачи у неё нет."},
  };
};

// A session that runs from one day into the next gives a part for each. With 20 minutes before the
// boundary and 30 after it, the parts hold 1200000 and 1800000 ms.
template <>
struct Record<vindrel_core::focus::FocusDayPart> {
  using T = vindrel_core::focus::FocusDayPart;
  static constexpr std::string_view name = "FocusDayPart";
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = " Часть сессии, пришедшаяся на один день.";
  // The compiler checks the member pointer but not the key: a renamed member stops the build here,
  // and the key stays the same until it is edited.
  static constexpr auto fields = std::tuple{
      field("day", &T::day),
      field("ms", &T::ms),
  };
};

template <>
struct Record<vindrel_core::focus::FocusSession> {
  using T = vindrel_core::focus::FocusSession;
  static constexpr std::string_view name = "FocusSession";
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = "";
  // An empty ended_at marks a running session, and duration_ms and days are empty along with it. A
  // session started at 1000000 and ended at 4600000 with paused_ms at 600000 has a duration_ms of
  // 3000000, which is 50 minutes.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("kind", &T::kind),
      field("started_at", &T::started_at),
      field("ended_at", &T::ended_at, " Пусто — сессия идёт прямо сейчас."),
      field("paused_ms", &T::paused_ms, " Накопленная пауза."),
      field("paused_at", &T::paused_at, " Момент ухода на паузу; пусто — сессия не на паузе."),
      field("task_id", &T::task_id),
      field("task_title", &T::task_title, " Название задачи — чтобы список не ходил за ним отдельно."),
      field("task_color", &T::task_color),
      field("note", &T::note),
      field("target_ms", &T::target_ms, " У медитации — выбранная длительность."),
      field("duration_ms", &T::duration_ms,
            " Длительность законченной сессии: конец − начало − пауза. У идущей пусто:\n"
            " её длину интерфейс считает сам от начала, иначе число устареет в тот же миг."),
      field("days", &T::days, " По каким дням разошлась сессия. У идущей пусто."),
      field("sort_key", &T::sort_key, " Ручной порядок в колонке «Сегодня». Новая сессия встаёт первой."),
  };
};

template <>
struct Record<vindrel_core::focus::FocusPatch> {
  using T = vindrel_core::focus::FocusPatch;
  // Leaving a field out has a meaning of its own here, so a patch may carry just what changes, for
  // instance a note alone.
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "FocusPatch";
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = " Что меняем у сессии. Пустые поля остаются как были.";
  // A clearable field given as null is cleared; left out, it keeps what is stored.
  static constexpr auto fields = std::tuple{
      field("started_at", &T::started_at),
      field("ended_at", &T::ended_at),
      field("task_id", &T::task_id),
      field("note", &T::note),
  };
};

template <>
struct Record<vindrel_core::focus::FocusTaskTotal> {
  using T = vindrel_core::focus::FocusTaskTotal;
  static constexpr std::string_view name = "FocusTaskTotal";
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = " Сколько времени ушло на одну задачу за период.";
  // An empty task_id does not say which case it is; kind tells focus time without a task from
  // meditation.
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id, " Пусто — время без задачи или медитация."),
      field("title", &T::title),
      field("color", &T::color),
      field("kind", &T::kind),
      field("ms", &T::ms),
  };
};

template <>
struct Record<vindrel_core::focus::FocusTaskTime> {
  using T = vindrel_core::focus::FocusTaskTime;
  static constexpr std::string_view name = "FocusTaskTime";
  static constexpr std::string_view module = "vindrel_core::focus";
  // The two literals join into one string, so the line feed ending the first is all that separates
  // the lines.
  static constexpr std::string_view doc =
      " Сколько Фокуса ушло на задачу за всё время: значок и полоса «как было на деле»\n"
      " на блоке Timeline.";
  // While running is true, total_ms and last_end_at hold only for the moment they were computed.
  // The span between the first start and the last end is not the total: sessions at 9:00–9:30 and
  // 11:00–11:30 give 3600000 ms in total over a span of 9000000.
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("total_ms", &T::total_ms, " Сумма сессий без пауз; идущая — по сей момент."),
      field("first_start_at", &T::first_start_at, " Начало первой сессии."),
      field("last_end_at", &T::last_end_at, " Конец последней законченной сессии, а если какая-то идёт — этот момент."),
      field("running", &T::running, " Над задачей работают прямо сейчас."),
  };
};

template <>
struct Record<vindrel_core::focus::FocusSummary> {
  using T = vindrel_core::focus::FocusSummary;
  static constexpr std::string_view name = "FocusSummary";
  static constexpr std::string_view module = "vindrel_core::focus";
  static constexpr std::string_view doc = " Итог за период.";
  // The daily average divides by days, not by the length of the period. With 3 days of a week
  // lived and 10800000 ms in total, it is 3600000 ms a day.
  static constexpr auto fields = std::tuple{
      field("total_ms", &T::total_ms),
      field("sessions", &T::sessions),
      field("longest_ms", &T::longest_ms),
      field("meditation_ms", &T::meditation_ms),
      field("meditation_count", &T::meditation_count),
      field("days", &T::days, " Сколько дней периода уже прожито — чтобы посчитать «в среднем за день»."),
  };
};

}  // namespace quembly_lib::json
