#include "sync/round.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "account/answers.hpp"
#include "account/recovery.hpp"
#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "storage/change_capture.hpp"
#include "storage/crypto.hpp"
#include "storage/settings.hpp"
#include "sync/files.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

namespace {

// A dirty row as collected: only its key, so a pass holds no row data; the row is read
// again, fresh, when its batch is filled.
struct RowKey {
  std::string table;
  std::string pk;
};
using PendingChange = std::variant<RowKey, TombstoneRow>;

// What one pass of pushes left behind.
struct PassTally {
  std::uint32_t refused = 0;
  std::uint32_t refused_rows = 0;
  std::uint32_t unsynced = 0;
  std::uint32_t too_large = 0;
};

// An optional "+", then ASCII digits only, within 32 unsigned bits.
std::optional<std::uint32_t> parse_unsigned32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The signed-in account, its data key and the synced tables; nothing is written.
Result<SyncContext> build_context(db::Core& core) {
  VC_TRY_ASSIGN(std::optional<std::string> user_id, account::current_session(core));
  if (!user_id) return fail(account::not_signed_in());
  VC_TRY_ASSIGN(std::optional<backup::StoredKey> stored, backup::load_stored_key(core));
  if (!stored) return fail(CoreError::account("ключа данных нет: войдите в аккаунт заново"));
  VC_TRY_ASSIGN(std::optional<crypto::Key> data_key, crypto::load_data_key(core, stored->key_id));
  if (!data_key) return fail(CoreError::account("ключа данных нет на устройстве: введите слова восстановления"));

  SyncContext context;
  context.user_id = std::move(*user_id);
  context.data_key = *data_key;
  context.key_id = stored->key_id;
  context.record_id_key = crypto::derive_record_id_key(context.data_key);
  auto locked = core.lock();
  VC_TRY_ASSIGN(context.tables, db::list_tables(locked.conn()));
  return context;
}

Status run_statement(sql::Connection& conn, const std::string& sql) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare(sql));
  return stmt.run();
}

// The bookkeeping of another account says nothing about this one's server: every row
// is taken as never sent, and the feed is read again from its start.
Status reset_for_account(sql::Connection& conn, const SyncContext& context) {
  for (const SyncedTable& table : context.tables) {
    VC_TRY(run_statement(conn, "UPDATE " + quote_name(table.name) + " SET server_version = NULL"));
  }
  VC_TRY(conn.exec("DELETE FROM sync_records; DELETE FROM sync_tombstones; DELETE FROM sync_files;"));
  VC_TRY(settings::set_local_setting(conn, kCursorSetting, "0"));
  // Written last: a reset cut short by an error runs again, from its start, next round.
  return settings::set_local_setting(conn, kUserSetting, context.user_id);
}

// Under the connection lock with capture muted; each statement commits on its own.
Status check_bookkeeping(sql::Connection& conn, const SyncContext& context) {
  VC_TRY_ASSIGN(auto schema, settings::get_setting_on(conn, kSchemaSetting));
  if (!schema || parse_unsigned32(*schema) != kSyncSchema) {
    VC_TRY(settings::set_local_setting(conn, kCursorSetting, "0"));
    VC_TRY(settings::set_local_setting(conn, kSchemaSetting, std::to_string(kSyncSchema)));
  }
  VC_TRY_ASSIGN(auto user, settings::get_setting_on(conn, kUserSetting));
  if (user != context.user_id) VC_TRY(reset_for_account(conn, context));

  // Rows that never reached the server go out in this round, whatever marked them clean.
  VC_TRY_ASSIGN(auto tables, db::list_tables(conn));
  for (const SyncedTable& table : tables) {
    VC_TRY(run_statement(conn, "UPDATE " + quote_name(table.name) +
                                   " SET dirty = 1 WHERE server_version IS NULL AND dirty = 0" +
                                   synced_rows_tail(table)));
  }
  return {};
}

Status prepare_bookkeeping(db::Core& core, const SyncContext& context) {
  auto locked = core.lock();
  MuteCapture mute(core.sync_muted());
  return check_bookkeeping(locked.conn(), context);
}

Result<std::vector<PendingChange>> collect_pending(db::Core& core, const SyncContext& context) {
  std::vector<PendingChange> pending;
  auto locked = core.lock();
  for (const SyncedTable& table : context.tables) {
    VC_TRY_ASSIGN(auto stmt, locked->prepare("SELECT " + quote_name(table.pk) + " FROM " + quote_name(table.name) +
                                             " WHERE dirty = 1" + synced_rows_tail(table)));
    while (true) {
      VC_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) break;
      VC_TRY_ASSIGN(std::string pk, stmt.column_text(0));
      pending.push_back(RowKey{table.name, std::move(pk)});
    }
  }
  VC_TRY_ASSIGN(auto tombstones, locked->prepare("SELECT tbl, pk, base_version FROM sync_tombstones"));
  VC_TRY_ASSIGN(std::vector<TombstoneRow> rows, collect_rows(tombstones));
  for (TombstoneRow& row : rows) pending.push_back(std::move(row));
  return pending;
}

// The item of one pending change, or none when there is nothing to send for it (its
// table is no longer synced, the row is gone or clean again). Tombstones go out
// whatever their table.
Result<std::optional<PushItem>> item_for(RowItems& rows, const SyncContext& context, const PendingChange& change) {
  if (const auto* tombstone = std::get_if<TombstoneRow>(&change)) {
    return std::optional<PushItem>(tombstone_item(context, *tombstone));
  }
  const auto& row = std::get<RowKey>(change);
  const SyncedTable* table = find_table(context.tables, row.table);
  if (!table) return std::optional<PushItem>();
  return rows.item(*table, row.pk);
}

// Fills one batch from `position` on, at most kMaxBatchItems and kMaxBatchBytes of
// sealed records; a record that would pass the byte limit stays at `position` and opens
// the next batch.
Result<std::vector<PushItem>> fill_batch(db::Core& core, const SyncContext& context,
                                         std::span<const PendingChange> pending, std::size_t& position,
                                         SyncReport& report, PassTally& tally) {
  std::vector<PushItem> batch;
  std::size_t bytes = 0;
  auto locked = core.lock();
  RowItems rows(locked.conn(), context);
  while (position < pending.size() && batch.size() < kMaxBatchItems) {
    VC_TRY_ASSIGN(std::optional<PushItem> item, item_for(rows, context, pending[position]));
    if (!item) {
      ++position;
      continue;
    }
    std::size_t size = item->ciphertext.size();
    if (size > kMaxRecordBytes) {
      // The server would refuse it: it stays dirty and is counted again every pass.
      ++report.too_large;
      ++tally.too_large;
      ++position;
      continue;
    }
    if (!batch.empty() && bytes + size > kMaxBatchBytes) break;
    bytes += size;
    batch.push_back(std::move(*item));
    ++position;
  }
  return batch;
}

Result<PassTally> push_pending(db::Core& core, const SyncContext& context, std::span<const PendingChange> pending,
                               SyncReport& report) {
  PassTally tally;
  std::size_t position = 0;
  while (position < pending.size()) {
    VC_TRY_ASSIGN(std::vector<PushItem> batch, fill_batch(core, context, pending, position, report, tally));
    if (batch.empty()) continue;
    VC_TRY_ASSIGN(PushTally pushed, push_records(core, context, batch, report));
    tally.refused += pushed.refused;
    tally.refused_rows += pushed.refused_rows;
    tally.unsynced += pushed.unsynced;
  }
  return tally;
}

// Pull then push until a pass has no refusal, at most kMaxPasses times. Gives the rows
// left that another round right away would not send either: the too large ones of the
// last pass, the tombstones of tables this version does not sync, and, when the passes
// ran out, the rows the last one saw refused.
Result<std::uint32_t> run_passes(db::Core& core, const SyncContext& context, SyncReport& report) {
  PullRound pulls;
  std::uint32_t held_back = 0;
  for (std::uint32_t pass = 1; pass <= kMaxPasses; ++pass) {
    VC_TRY(pull_records(core, context, report, pulls));
    VC_TRY_ASSIGN(std::vector<PendingChange> pending, collect_pending(core, context));
    VC_TRY_ASSIGN(PassTally tally, push_pending(core, context, pending, report));
    held_back = tally.too_large + tally.unsynced;
    if (tally.refused == 0) break;
    if (pass == kMaxPasses) held_back += tally.refused_rows;
  }
  return held_back;
}

Status write_stamps(db::Core& core) {
  std::string clock_now;
  {
    const auto& clock = core.sync_clock();
    std::lock_guard guard(clock->mutex);
    clock_now = change_capture::clock_text(clock->state);
  }
  auto locked = core.lock();
  VC_TRY(settings::set_local_setting(locked.conn(), kLastAtSetting, std::to_string(db::now_ms())));
  return settings::set_local_setting(locked.conn(), kClockSetting, clock_now);
}

}  // namespace

Result<RoundResult> run_sync_round(db::Core& core) {
  auto round_lock = core.lock_sync_round();
  // The context's keys zero themselves when it goes, on every way out.
  VC_TRY_ASSIGN(SyncContext context, build_context(core));
  RoundResult result;
  VC_TRY(prepare_bookkeeping(core, context));
  VC_TRY_ASSIGN(result.held_back, run_passes(core, context, result.report));

  // One picture that cannot move must not keep the records' stamps and the recovery
  // upload from happening; its error still fails the round, after them.
  std::optional<CoreError> deferred;
  if (!core.sketch_files_dir().empty()) {
    VC_TRY_ASSIGN(FileStep files, reconcile_files(core, context, result.report));
    deferred = std::move(files.deferred);
  }
  VC_TRY(account::run_recovery_upload(core));
  VC_TRY(write_stamps(core));
  if (deferred) return fail(std::move(*deferred));
  return result;
}

Result<SyncReport> run_sync(db::Core& core) {
  VC_TRY_ASSIGN(RoundResult result, run_sync_round(core));
  return result.report;
}

}  // namespace vindrel_core::sync
