// The payloads of the three typed events and their entries: each registers its payload
// type in the type collection and hands back the payload id the event registry is
// keyed by, with the type's reference.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/records.hpp"
#include "json/record.hpp"
#include "schema/types.hpp"
#include "shell/update_state.hpp"

namespace quembly_lib::sync {
// The payload of "sync-finished".
struct SyncFinished {
  bool ok = false;
  std::optional<std::string> error;
};
}  // namespace quembly_lib::sync


namespace quembly_lib::json {

template <>
struct Record<sync::SyncFinished> {
  using T = sync::SyncFinished;
  static constexpr std::string_view name = "SyncFinished";
  static constexpr std::string_view module = "quembly_lib::sync";
  static constexpr std::string_view doc =
      " Итог фоновой сверки для интерфейса: обновить значок и, если надо, показать ошибку.";
  static constexpr schema::SourceLocation location{"app/commands/schema/typed_events.hpp", 17, 1};
  static constexpr auto fields = std::tuple{
      field("ok", &T::ok),
      field("error", &T::error, " Текст ошибки для человека; пусто при успехе."),
  };
};


}  // namespace quembly_lib::json

namespace quembly_lib::schema {

// A fixed 128-bit id per payload type.
using PayloadId = std::pair<std::uint64_t, std::uint64_t>;

inline constexpr PayloadId kCoreChangedId{0x7a1c9e40d2b35f18ULL, 0x8e61f0b2c4d9a735ULL};
inline constexpr PayloadId kSyncFinishedId{0x3f0d6b27a9e14c52ULL, 0xb83c5e1f7024d96aULL};
inline constexpr PayloadId kUpdateStateId{0xc5e2a8194b7f3d06ULL, 0x4a9d1e6c0f82b573ULL};

struct EventEntry {
  std::string_view name;    // "core-changed"
  std::string_view client;  // "coreChanged"
  PayloadId id;
  TypeExpr payload;
};

}  // namespace quembly_lib::schema

// The event entries: each registers its payload type and gives its payload id with the
// type's reference.
namespace quembly_lib::commands {
std::pair<schema::PayloadId, schema::TypeExpr> core_changed_event_type(schema::TypeRegistry& registry);
}
namespace quembly_lib::sync {
std::pair<schema::PayloadId, schema::TypeExpr> sync_finished_event_type(schema::TypeRegistry& registry);
}
namespace quembly_lib::updates {
std::pair<schema::PayloadId, schema::TypeExpr> update_state_event_type(schema::TypeRegistry& registry);
}

namespace quembly_lib::schema {

// The three entries, run in the order of their names on `registry`.
std::array<EventEntry, 3> typed_events(TypeRegistry& registry);

}  // namespace quembly_lib::schema
