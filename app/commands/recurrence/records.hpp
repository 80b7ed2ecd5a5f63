// The JSON form and the description of the recurrence and time-window records.
#pragma once

#include <string_view>

#include "tasks/records.hpp"
#include "recurrence/recurrence.hpp"
#include "recurrence/timeline.hpp"

namespace quembly_lib::json {

// Each entry ties a name to a member pointer of T, with an optional documentation text as third
// argument. Names are written in snake_case, and the same kind of entry in the roadmap records
// reaches JSON in camelCase, `roadmap_id` as `roadmapId`, so renaming an entry changes the key the
// pages see even if the C++ member stays.
template <>
struct Record<vindrel_core::recurrence::Recurrence> {
  using T = vindrel_core::recurrence::Recurrence;
  static constexpr std::string_view name = "Recurrence";
  static constexpr std::string_view module = "vindrel_core::recurrence";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("rrule", &T::rrule, " Строка RRULE без префикса, совместимая с ICS."),
      field("timezone", &T::timezone, " Пояс, в котором считается правило, например `Europe/Moscow`."),
  };
};

// Timed and AllDay have no name, module or doc of their own, because they are described through
// the OccurrenceTime record below, which lists them as its alternatives.
template <>
struct Record<vindrel_core::recurrence::OccurrenceTime::Timed> {
  using T = vindrel_core::recurrence::OccurrenceTime::Timed;
  // Opts out of camelCase keys, so both keys stay as spelled here: `start_at`, not `startAt`.
  static constexpr bool camel = false;
  static constexpr auto fields = std::tuple{field("start_at", &T::start_at), field("end_at", &T::end_at)};
};
template <>
struct Record<vindrel_core::recurrence::OccurrenceTime::AllDay> {
  using T = vindrel_core::recurrence::OccurrenceTime::AllDay;
  static constexpr bool camel = false;
  static constexpr auto fields = std::tuple{field("start_date", &T::start_date), field("end_date", &T::end_date)};
};

// A choice between two shapes, so it lists alternatives instead of fields. A new shape needs an
// entry in the tuple, a Record of its own and a T that can be constructed from it.
template <>
struct Record<vindrel_core::recurrence::OccurrenceTime> {
  using T = vindrel_core::recurrence::OccurrenceTime;
  static constexpr std::string_view name = "OccurrenceTime";
  static constexpr std::string_view module = "vindrel_core::recurrence";
  static constexpr std::string_view doc =
      " Время одного вхождения. Повторяться может и задача с временем, и задача на весь день.";
  static constexpr auto alternatives = std::tuple{
      Alternative<T::Timed>{"Timed", ""},
      Alternative<T::AllDay>{"AllDay", ""},
  };
  // Returns a reference into t without copying, so the result must not outlive t.
  static const auto& variant_of(const T& t) { return t.value; }
  template <class A>
  static T make(A alt) {
    return T(std::move(alt));
  }
};

// `date` and `time` can disagree. An occurrence that the rule puts on 2024-05-01 and an exception
// moves to 2024-05-03 keeps 2024-05-01 as `date`, while `time` holds the new place. Look up
// exceptions and status by `date`.
template <>
struct Record<vindrel_core::recurrence::Occurrence> {
  using T = vindrel_core::recurrence::Occurrence;
  static constexpr std::string_view name = "Occurrence";
  static constexpr std::string_view module = "vindrel_core::recurrence";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("date", &T::date,
            " Дата вхождения по исходному правилу — ключ, по которому живут исключения и статус."),
      field("title", &T::title),
      field("time", &T::time),
      field("status", &T::status),
      field("completed_at", &T::completed_at),
      field("overridden", &T::overridden, " Вхождение изменено исключением: перенесено или отредактировано."),
  };
};

template <>
struct Record<vindrel_core::recurrence::OccurrencePatch> {
  using T = vindrel_core::recurrence::OccurrencePatch;
  // Lets keys be left out of the incoming object, so a patch names just what changes.
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "OccurrencePatch";
  static constexpr std::string_view module = "vindrel_core::recurrence";
  static constexpr std::string_view doc = " Что изменено у одного вхождения. Пустые поля берутся из правила.";
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("start_at", &T::start_at),
      field("end_at", &T::end_at),
      field("start_date", &T::start_date),
      field("end_date", &T::end_date),
  };
  // Output bypasses the field table and takes the core's own patch text, so a member added above
  // is not written until patch_json knows it too. The text is appended, leaving what out already
  // holds.
  static void write(std::string& out, const T& patch) { out += vindrel_core::recurrence::patch_json(patch); }
};

// An ordinary task and an occurrence share this one shape and are told apart by `occurrence_date`,
// which is null for an ordinary task.
template <>
struct Record<vindrel_core::timeline::WindowItem> {
  using T = vindrel_core::timeline::WindowItem;
  static constexpr std::string_view name = "WindowItem";
  static constexpr std::string_view module = "vindrel_core::timeline";
  static constexpr std::string_view doc =
      " Одна запись сетки: либо обычная задача, либо вхождение повторяющейся.\n"
      " Всё, чем рисуется блок, лежит прямо здесь — за цветом и важностью вхождения\n"
      " интерфейсу не нужно отдельно ходить в задачу.";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("occurrence_date", &T::occurrence_date,
            " Дата вхождения по исходному правилу — ключ его исключений и статуса.\n"
            " `None` у обычной задачи; по этому полю интерфейс и отличает одно от другого."),
      field("title", &T::title),
      field("schedule", &T::schedule,
            " Время записи. `Schedule::None` сюда не попадает: без времени нечего рисовать."),
      field("status", &T::status),
      field("importance", &T::importance),
      field("color", &T::color),
      field("subtasks_done", &T::subtasks_done, " Готовые и все подзадачи: значок «2/4» на блоке."),
      field("subtasks_total", &T::subtasks_total),
      field("overridden", &T::overridden, " Вхождение перенесено или отредактировано исключением."),
  };
};

}  // namespace quembly_lib::json
