// The JSON form and the description of the sync records that cross into the pages, one
// Record<T> per type (see json/record.hpp), registered under the core's sync module.
// The time and the two byte counts are 64-bit integers, written as JSON integers and
// described as numbers. Documentation texts keep their one leading blank. (Named apart
// from the core's sync/records.hpp, which it describes.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "schema/typed_events.hpp"
#include "sync/records.hpp"

namespace quembly_lib::sync {

// The payload of "sync-finished".
struct SyncFinished {
  bool ok = false;
  std::optional<std::string> error;
};

inline constexpr schema::PayloadId kSyncFinishedId{0x3f0d6b27a9e14c52ULL, 0xb83c5e1f7024d96aULL};

// "sync-finished", with its payload type registered on `registry`.
schema::EventEntry sync_finished_event(schema::TypeRegistry& registry);

}  // namespace quembly_lib::sync

namespace quembly_lib::json {

template <>
struct Record<sync::SyncFinished> {
  using T = sync::SyncFinished;
  static constexpr std::string_view name = "SyncFinished";
  static constexpr std::string_view module = "quembly_lib::sync";
  static constexpr std::string_view doc =
      " Итог фоновой сверки для интерфейса: обновить значок и, если надо, показать ошибку.";
  static constexpr auto fields = std::tuple{
      field("ok", &T::ok),
      field("error", &T::error, " Текст ошибки для человека; пусто при успехе."),
  };
};

template <>
struct Record<vindrel_core::sync::SyncReport> {
  using T = vindrel_core::sync::SyncReport;
  static constexpr std::string_view name = "SyncReport";
  static constexpr std::string_view module = "vindrel_core::sync";
  static constexpr std::string_view doc = " Итог сверки для интерфейса.";
  static constexpr auto fields = std::tuple{
      field("pulled", &T::pulled),
      field("pushed", &T::pushed),
      field("conflicts", &T::conflicts),
      field("newer_schema", &T::newer_schema, " Записи из более новой версии приложения: пропущены до обновления."),
      field("too_large", &T::too_large, " Записи больше предела сервера: не отправлены."),
      field("files_uploaded", &T::files_uploaded),
      field("files_downloaded", &T::files_downloaded),
  };
};

template <>
struct Record<vindrel_core::sync::SyncStatus> {
  using T = vindrel_core::sync::SyncStatus;
  static constexpr std::string_view name = "SyncStatus";
  static constexpr std::string_view module = "vindrel_core::sync";
  static constexpr std::string_view doc = " Состояние синхронизации для интерфейса.";
  static constexpr auto fields = std::tuple{
      field("signed_in", &T::signed_in),
      field("last_synced_at", &T::last_synced_at),
      field("pending", &T::pending, " Строк, ещё не отправленных на сервер."),
  };
};

template <>
struct Record<vindrel_core::sync::SyncUsage> {
  using T = vindrel_core::sync::SyncUsage;
  static constexpr std::string_view name = "SyncUsage";
  static constexpr std::string_view module = "vindrel_core::sync";
  static constexpr std::string_view doc = " Место в облаке: записи и картинки вместе.";
  static constexpr auto fields = std::tuple{
      field("used_bytes", &T::used_bytes),
      field("quota_bytes", &T::quota_bytes),
  };
};

}  // namespace quembly_lib::json
