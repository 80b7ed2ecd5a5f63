// The JSON form and the description of the account records that cross into the pages,
// one Record<T> per type (see json/record.hpp). The two device times are 64-bit integers,
// written as JSON integers and described as numbers. Documentation texts keep their one
// leading blank. (Named apart from the core's account/records.hpp, which it describes.)
#pragma once

#include <string_view>

#include "account/records.hpp"
#include "json/record.hpp"

namespace quembly_lib::json {

// Keys follow the tuple order and come out in camelCase. A signed-out device answers signedIn
// false with email and deviceId null, while server still carries the default address.
template <>
struct Record<vindrel_core::account::AccountStatus> {
  using T = vindrel_core::account::AccountStatus;
  // The generated client exports the type under this name, so a change here changes the
  // declaration the pages see.
  static constexpr std::string_view name = "AccountStatus";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  // The first argument is the key in snake_case, and the JSON and the client show it in camelCase:
  // signed_in becomes signedIn. The member pointer ties the entry to the struct, so renaming the
  // member breaks the build instead of quietly losing the key.
  static constexpr auto fields = std::tuple{
      field("signed_in", &T::signed_in),
      field("email", &T::email),
      field("server", &T::server, " Адрес сервера текущей сессии, без неё — адрес по умолчанию."),
      field("device_id", &T::device_id),
  };
};

// Differs from a sign-in by the invite. The answer to a registration is a bare AccountStatus, not
// the LoginOutcome that a sign-in gives.
template <>
struct Record<vindrel_core::account::RegisterInput> {
  using T = vindrel_core::account::RegisterInput;
  static constexpr std::string_view name = "RegisterInput";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("invite", &T::invite),
      field("email", &T::email),
      field("password", &T::password),
      field("device_name", &T::device_name),
  };
};

// Keys are matched exactly when an input is read: device_name in place of deviceName is refused
// with an error that names deviceName.
template <>
struct Record<vindrel_core::account::LoginInput> {
  using T = vindrel_core::account::LoginInput;
  static constexpr std::string_view name = "LoginInput";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("email", &T::email),
      field("password", &T::password),
      field("device_name", &T::device_name),
  };
};

// The words travel as one string holding the whole phrase, not as an array.
template <>
struct Record<vindrel_core::account::ResetInput> {
  using T = vindrel_core::account::ResetInput;
  static constexpr std::string_view name = "ResetInput";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("server", &T::server),
      field("email", &T::email),
      field("words", &T::words),
      field("password", &T::password, " Новый пароль."),
      field("device_name", &T::device_name),
  };
};

// Has no server or email because the change works on the current session; without one the command
// answers that the device is not signed in.
template <>
struct Record<vindrel_core::account::PasswordChangeInput> {
  using T = vindrel_core::account::PasswordChangeInput;
  static constexpr std::string_view name = "PasswordChangeInput";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("current", &T::current),
      field("password", &T::password),
  };
};

// Nests the AccountStatus record, so the page learns the new state of the account from the same
// answer. A password reset answers with this record too.
template <>
struct Record<vindrel_core::account::LoginOutcome> {
  using T = vindrel_core::account::LoginOutcome;
  static constexpr std::string_view name = "LoginOutcome";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("status", &T::status),
      field("words_replaced", &T::words_replaced, " У устройства были свои слова копий, теперь действуют слова аккаунта."),
  };
};

// A sign-out the server did not hear of can be reported inside a successful answer, so a page has
// to look at this flag as well as at the absence of an error.
template <>
struct Record<vindrel_core::account::LogoutOutcome> {
  using T = vindrel_core::account::LogoutOutcome;
  static constexpr std::string_view name = "LogoutOutcome";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("server_notified", &T::server_notified, " Сервер узнал о выходе. Если нет — устройство надо отключить из списка на другом."),
  };
};

// Both times reach the pages as JavaScript numbers, which hold whole numbers exactly only up to
// 2^53, less than the 64-bit members can hold.
template <>
struct Record<vindrel_core::account::AccountDevice> {
  using T = vindrel_core::account::AccountDevice;
  static constexpr std::string_view name = "AccountDevice";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("platform", &T::platform),
      field("created_at", &T::created_at),
      field("last_seen_at", &T::last_seen_at),
      field("current", &T::current),
  };
};

// For a good password problem is null and not an empty string: the answer is ok true, problem
// null.
template <>
struct Record<vindrel_core::account::PasswordCheck> {
  using T = vindrel_core::account::PasswordCheck;
  static constexpr std::string_view name = "PasswordCheck";
  static constexpr std::string_view module = "vindrel_core::account";
  static constexpr std::string_view doc = " Оценка пароля для подсказки под полем.";
  static constexpr auto fields = std::tuple{
      field("ok", &T::ok),
      field("problem", &T::problem, " Что не так; пусто, если пароль годится."),
  };
};

}  // namespace quembly_lib::json
