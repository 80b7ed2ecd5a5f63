// The sync status (is anybody signed in, when did the last round end, how much still
// waits to go out) and the space the account takes on the server.

#include <sqlite3.h>

#include <limits>
#include <string>

#include "account/answers.hpp"
#include "account/session.hpp"
#include "storage/settings.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"
#include "sync/round.hpp"

namespace vindrel_core::sync {

namespace {

inline constexpr std::string_view kUsagePath = "/v1/sync/usage";

// The single count(*) of `sql`, which the status adds up as unsigned 32 bits.
Result<std::uint32_t> count_of(sql::Connection& conn, const std::string& sql) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare(sql));
  VC_TRY_ASSIGN(bool has_row, stmt.step());
  std::int64_t count = has_row ? stmt.column_int64(0) : 0;
  if (count < 0 || count > std::numeric_limits<std::uint32_t>::max()) {
    return fail(CoreError::db(SQLITE_RANGE, "count beyond 32 bits: " + sql));
  }
  return static_cast<std::uint32_t>(count);
}

Result<std::uint32_t> add_count(std::uint32_t sum, std::uint32_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max() - sum) {
    return fail(CoreError::db(SQLITE_RANGE, "pending count beyond 32 bits"));
  }
  return sum + count;
}

// Dirty rows of every synced table (device-local settings aside) and every tombstone,
// under one hold of the lock so that no write falls between the counts.
Result<std::uint32_t> count_pending(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto tables, db::list_tables(conn));
  std::uint32_t pending = 0;
  for (const SyncedTable& table : tables) {
    VC_TRY_ASSIGN(std::uint32_t dirty, count_of(conn, "SELECT count(*) FROM " + quote_name(table.name) +
                                                          " WHERE dirty = 1" + synced_rows_tail(table)));
    VC_TRY_ASSIGN(pending, add_count(pending, dirty));
  }
  VC_TRY_ASSIGN(std::uint32_t tombstones, count_of(conn, "SELECT count(*) FROM sync_tombstones"));
  return add_count(pending, tombstones);
}

// {"used_bytes": integer, "quota_bytes": integer}, other keys ignored, none repeated.
Result<SyncUsage> read_usage_reply(std::span<const std::uint8_t> body) {
  if (account::is_blank(body)) return fail(account::empty_answer());
  auto json = account::parse_strict(body);
  if (!json) return fail(account::unreadable_answer());
  auto fields = account::record_fields(*json, {"used_bytes", "quota_bytes"});
  if (!fields) return fail(account::unreadable_answer());
  auto used = account::i64_value(*(*fields)[0]);
  auto quota = account::i64_value(*(*fields)[1]);
  if (!used || !quota) return fail(account::unreadable_answer());
  return SyncUsage{*used, *quota};
}

}  // namespace

Result<SyncStatus> sync_status(db::Core& core) {
  SyncStatus status;
  VC_TRY_ASSIGN(auto user_id, account::current_session(core));
  status.signed_in = user_id.has_value();

  auto locked = core.lock();
  VC_TRY_ASSIGN(auto last_at, settings::get_setting_on(locked.conn(), kLastAtSetting));
  if (last_at) status.last_synced_at = settings::parse_i64(*last_at);
  VC_TRY_ASSIGN(status.pending, count_pending(locked.conn()));
  return status;
}

Result<SyncUsage> sync_usage(db::Core& core) {
  VC_TRY_ASSIGN(transport::HttpResponse response, account::send_authorized_locked(core, "GET", kUsagePath));
  if (!account::is_success(response.status)) return fail(account::map_server_error(response));
  return read_usage_reply(response.body);
}

}  // namespace vindrel_core::sync
