// The settings store: dotted keys with text values in the `settings` table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::settings {

Result<std::optional<std::string>> get_setting(db::Core& core, std::string_view key);
// The same query on a connection the caller already holds.
Result<std::optional<std::string>> get_setting_on(sql::Connection& conn, std::string_view key);
Result<std::optional<std::int64_t>> get_setting_i64(db::Core& core, std::string_view key);
// An optional "+" or "-", then one or more ASCII digits, within signed 64 bits; the
// reading of every numeric setting.
std::optional<std::int64_t> parse_i64(std::string_view text);
// The user's write: own transaction, key checks, notifies `settings`, no undo step.
Status set_setting(db::Core& core, std::string_view key, std::string_view value);
// Device state: one upsert in the caller's connection or transaction; no checks, no notice.
Status set_local_setting(sql::Connection& conn, std::string_view key, std::string_view value);

}  // namespace vindrel_core::settings
