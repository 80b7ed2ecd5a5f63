// The JSON form and the description of the backup records that cross into the pages,
// one Record<T> per type (see json/record.hpp), registered under the core's backup
// module. Millisecond fields are 64-bit integers, written as JSON integers and described
// as numbers. Documentation texts keep their one leading blank.
#pragma once

#include <string_view>

#include "backup/commands.hpp"
#include "json/record.hpp"

namespace quembly_lib::json {

template <>
struct Record<vindrel_core::backup::BackupStatus> {
  using T = vindrel_core::backup::BackupStatus;
  static constexpr std::string_view name = "BackupStatus";
  static constexpr std::string_view module = "vindrel_core::backup";
  static constexpr std::string_view doc = " Состояние копий для Настроек.";
  static constexpr auto fields = std::tuple{
      field("has_key", &T::has_key, " Слова уже записаны, ключ данных создан."),
      field("key_on_device", &T::key_on_device, " Ключ данных есть на этом устройстве: копия делается без слов."),
      field("last_backup_at", &T::last_backup_at),
      field("words_checked_at", &T::words_checked_at),
      field("check_due", &T::check_due, " Пора напомнить проверить слова."),
  };
};

template <>
struct Record<vindrel_core::backup::NewWords> {
  using T = vindrel_core::backup::NewWords;
  static constexpr std::string_view name = "NewWords";
  static constexpr std::string_view module = "vindrel_core::backup";
  static constexpr std::string_view doc = " Новые слова и номера двух из них, которые нужно ввести для подтверждения.";
  static constexpr auto fields = std::tuple{
      field("words", &T::words),
      field("check", &T::check, " Номера с единицы, по возрастанию."),
  };
};

template <>
struct Record<vindrel_core::backup::WordCheck> {
  using T = vindrel_core::backup::WordCheck;
  static constexpr std::string_view name = "WordCheck";
  static constexpr std::string_view module = "vindrel_core::backup";
  static constexpr std::string_view doc = " Слово, введённое для подтверждения.";
  static constexpr auto fields = std::tuple{
      field("position", &T::position),
      field("word", &T::word),
  };
};

template <>
struct Record<commands::BackupInfo> {
  using T = commands::BackupInfo;
  static constexpr std::string_view name = "BackupInfo";
  static constexpr std::string_view module = "vindrel_core::backup";
  static constexpr std::string_view doc = " Что известно о файле копии до расшифровки.";
  static constexpr auto fields = std::tuple{
      field("created_at", &T::created_at),
      field("schema_version", &T::schema_version),
      field("key_on_device", &T::key_on_device, " Копия откроется без слов."),
  };
};

}  // namespace quembly_lib::json
