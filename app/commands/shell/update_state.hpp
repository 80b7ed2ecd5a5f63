// The result of the last update check as the pages see it: the answer of
// "update_state" and "update_check" and the payload of "update-state".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "schema/typed_events.hpp"

namespace quembly_lib::updates {

struct UpdateState {
  std::string current;
  std::optional<std::string> available;
  std::optional<std::string> notes;
  bool installable = false;
  std::optional<std::string> error;
};

}  // namespace quembly_lib::updates

namespace quembly_lib::json {

template <>
struct Record<updates::UpdateState> {
  using T = updates::UpdateState;
  static constexpr std::string_view name = "UpdateState";
  static constexpr std::string_view module = "quembly_lib::updates";
  static constexpr std::string_view doc =
      " Итог последней проверки. Он же событие: проверка при запуске заканчивается, когда\n"
      " интерфейс, может быть, уже открыт.";
  static constexpr auto fields = std::tuple{
      field("current", &T::current, " Установленная версия."),
      field("available", &T::available, " Новая версия, если она есть."),
      field("notes", &T::notes, " Что нового — текст из `latest.json`."),
      field("installable", &T::installable, " ПК ставит обновление сам; телефон отправляет на страницу загрузок."),
      field("error", &T::error, " Текст ошибки, если проверка не удалась."),
  };
};

}  // namespace quembly_lib::json

namespace quembly_lib::updates {

inline constexpr schema::PayloadId kUpdateStateId{0xc5e2a8194b7f3d06ULL, 0x4a9d1e6c0f82b573ULL};

// "update-state", with its payload type registered on `registry`.
schema::EventEntry update_state_event(schema::TypeRegistry& registry);

}  // namespace quembly_lib::updates
