#include "sync/push.hpp"


#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "account/answers.hpp"
#include "account/session.hpp"
#include "storage/crypto.hpp"
#include "storage/settings.hpp"
#include "sync/busy.hpp"
#include "sync/pull.hpp"

namespace vindrel_core::sync {

namespace {

// The first item of the batch under each record id: a batch of 500 searched once per
// result took a quarter million comparisons.
std::unordered_map<std::string_view, const PushItem*> items_by_id(std::span<const PushItem> batch) {
  std::unordered_map<std::string_view, const PushItem*> index;
  index.reserve(batch.size());
  for (const PushItem& item : batch) index.emplace(item.record_id, &item);
  return index;
}

// The statements of one batch's bookkeeping, each looked up once for the batch instead
// of once per result.
class Bookkeeping {
 public:
  explicit Bookkeeping(sql::Connection& conn) : conn_(&conn) {}

  // A row the server took: its new version, clean unless it was edited while the
  // request was on its way (its field clocks then differ from the ones sealed), and the
  // record id that lets a later pull find it.
  Status mark_accepted_row(const SyncedTable& table, const PushItem& item, std::int64_t version) {
    auto update = accepted_updates_.find(table.name);
    if (update == accepted_updates_.end()) {
      VC_TRY_ASSIGN(auto stmt, conn_->cached("UPDATE " + quote_name(table.name) +
                                             " SET server_version = ?1, dirty = CASE WHEN field_clocks = ?2 THEN 0 "
                                             "ELSE dirty END WHERE " +
                                             quote_name(table.pk) + " = ?3"));
      update = accepted_updates_.emplace(table.name, std::move(stmt)).first;
    }
    VC_TRY(run_once(update->second, version, item.field_clocks, item.pk));
    if (!record_) {
      VC_TRY_ASSIGN(record_, conn_->cached("INSERT OR REPLACE INTO sync_records (record_id, tbl, pk) VALUES (?1, ?2, ?3)"));
    }
    return run_once(*record_, item.record_id, item.tbl, item.pk);
  }

 private:
  // Runs a held statement and leaves it ready for the next result, whatever the outcome.
  template <class... Args>
  static Status run_once(sql::Statement& stmt, const Args&... args) {
    Status ran = stmt.bind_all(args...);
    if (ran) ran = stmt.run();
    stmt.reset();
    return ran;
  }

  sql::Connection* conn_;
  std::unordered_map<std::string_view, sql::Statement> accepted_updates_;  // by table name
  std::optional<sql::Statement> record_;
};

Status forget_deletion(sql::Connection& conn, const PushItem& item) {
  VC_TRY(delete_tombstone(conn, item.tbl, item.pk));
  VC_TRY_ASSIGN(auto record, conn.cached("DELETE FROM sync_records WHERE record_id = ?1"));
  VC_TRY(record.bind(1, item.record_id));
  return record.run();
}

// Version 0 on a refusal: the server does not know the record, so the row goes out as a
// new one next time (the round marks rows without a version dirty again).
Status forget_server_version(sql::Connection& conn, const SyncedTable& table, const PushItem& item) {
  VC_TRY_ASSIGN(auto update, conn.cached("UPDATE " + quote_name(table.name) + " SET server_version = NULL WHERE " +
                                          quote_name(table.pk) + " = ?1"));
  VC_TRY(update.bind(1, item.pk));
  return update.run();
}

// What the results of one batch say about the server's history as a whole.
struct BatchMarks {
  static constexpr std::int64_t kNoVersion = std::numeric_limits<std::int64_t>::max();
  std::int64_t acknowledged = 0;              // the highest version accepted for a live row
  std::int64_t lowest_refused = kNoVersion;   // the lowest current version of a refused live row
};

Status keep_outcome(sql::Connection& conn, Bookkeeping& bookkeeping, const SyncedTable& table, const PushItem& item,
                    const PushOutcome& outcome, SyncReport& report, PushTally& tally, BatchMarks& marks) {
  if (outcome.status == "accepted") {
    if (item.deleted) {
      VC_TRY(forget_deletion(conn, item));
    } else {
      VC_TRY(bookkeeping.mark_accepted_row(table, item, outcome.version));
      marks.acknowledged = std::max(marks.acknowledged, outcome.version);
    }
    ++report.pushed;
    return {};
  }
  ++report.conflicts;
  ++tally.refused;
  // A refused deletion is given up: the server's record wins and comes back by pull.
  if (item.deleted) return delete_tombstone(conn, item.tbl, item.pk);
  ++tally.refused_rows;
  if (outcome.version == 0) return forget_server_version(conn, table, item);
  marks.lowest_refused = std::min(marks.lowest_refused, outcome.version);
  return {};
}

Result<std::int64_t> stored_number(sql::Connection& conn, std::string_view key) {
  VC_TRY_ASSIGN(auto text, settings::get_setting_on(conn, key));
  return parse_cursor(text);
}

Status keep_marks(sql::Connection& conn, const BatchMarks& marks) {
  // Only ever raised: after a rolled-back server handed out lower versions again, the
  // higher mark is still the one the server lost.
  if (marks.acknowledged > 0) {
    VC_TRY_ASSIGN(std::int64_t stored, stored_number(conn, kAcknowledgedSetting));
    if (stored < marks.acknowledged) {
      VC_TRY(settings::set_local_setting(conn, kAcknowledgedSetting, std::to_string(marks.acknowledged)));
    }
  }
  // A record changed at a version the pull has already passed would have come with the
  // feed, and this device would have sent that very version as its base. A server that
  // says otherwise has lost history (its store was rolled back and handed the versions
  // out again): the next pull reads the whole feed, which brings each row's version as
  // the server has it now.
  if (marks.lowest_refused != BatchMarks::kNoVersion) {
    VC_TRY_ASSIGN(std::int64_t cursor, stored_number(conn, kCursorSetting));
    if (marks.lowest_refused <= cursor) VC_TRY(settings::set_local_setting(conn, kCursorSetting, "0"));
  }
  return {};
}

}  // namespace

std::string synced_rows_tail(const SyncedTable& table) {
  if (table.name != "settings") return {};
  return " AND " + quote_name(table.name) + ".synced = 1";
}

Result<std::vector<TombstoneRow>> collect_rows(sql::Statement& stmt) {
  std::vector<TombstoneRow> rows;
  while (true) {
    VC_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return rows;
    TombstoneRow row;
    VC_TRY_ASSIGN(row.tbl, stmt.column_text(0));
    VC_TRY_ASSIGN(row.pk, stmt.column_text(1));
    sql::Value version = stmt.column_value(2);
    auto* number = std::get_if<std::int64_t>(&version);
    if (!number) return fail(CoreError::db(SQLITE_MISMATCH, "base_version is not an integer"));
    row.base_version = *number;
    rows.push_back(std::move(row));
  }
}

Result<std::optional<PushItem>> row_item(sql::Connection& conn, const SyncContext& context, const SyncedTable& table,
                                         std::string_view pk) {
  RowItems items(conn, context);
  return items.item(table, pk);
}

Result<std::optional<PushItem>> RowItems::item(const SyncedTable& table, std::string_view pk) {
  auto reader = readers_.find(table.name);
  if (reader == readers_.end()) {
    VC_TRY_ASSIGN(LocalRowReader opened, LocalRowReader::open(*conn_, table));
    reader = readers_.emplace(table.name, std::move(opened)).first;
  }
  VC_TRY_ASSIGN(std::optional<LocalRow> row, reader->second.read(pk));
  if (!row || !row->dirty) return std::optional<PushItem>();

  Payload payload;
  payload.schema = kSyncSchema;
  payload.table = table.name;
  payload.pk = std::string(pk);
  // The clocks first: a column without one falls back on the row's cells, which the
  // payload then takes over.
  for (const std::string& column : table.columns) payload.clocks.emplace(column, column_clock(*row, column));
  payload.columns = std::move(row->cells);
  VC_TRY_ASSIGN(Bytes packed, pack_sync_record(payload));

  const SyncContext& context = *context_;
  PushItem item;
  item.record_id = record_id_for(context, table.name, pk);
  VC_TRY_ASSIGN(item.ciphertext, crypto::seal(context.data_key, context.key_id, context.user_id, item.record_id,
                                              packed, deflater_));
  item.tbl = table.name;
  item.pk = std::string(pk);
  item.field_clocks = std::move(row->field_clocks);
  item.base_version = row->server_version.value_or(0);
  return std::optional<PushItem>(std::move(item));
}

PushItem tombstone_item(const SyncContext& context, const TombstoneRow& tombstone) {
  PushItem item;
  item.record_id = record_id_for(context, tombstone.tbl, tombstone.pk);
  item.tbl = tombstone.tbl;
  item.pk = tombstone.pk;
  item.base_version = tombstone.base_version;
  item.deleted = true;
  return item;
}

std::vector<std::uint8_t> push_body(const SyncContext& context, std::span<const PushItem> batch) {
  account::JsonBody body;
  body.begin_object().begin_array("records");
  for (const PushItem& item : batch) {
    body.begin_object()
        .text("record_id", item.record_id)
        .number("base_version", item.base_version)
        .bytes("key_id", context.key_id)
        .bytes("ciphertext", item.ciphertext)
        .boolean("deleted", item.deleted)
        .end_object();
  }
  body.end_array().end_object();
  return body.take();
}

Result<std::vector<PushOutcome>> read_push_reply(std::span<const std::uint8_t> body) {
  if (account::is_blank(body)) return fail(account::empty_answer());
  auto json = account::parse_strict(body);
  if (!json) return fail(account::unreadable_answer());
  auto fields = account::record_fields(*json, {"results"});
  if (!fields || !(*fields)[0]->is_array()) return fail(account::unreadable_answer());

  std::vector<PushOutcome> outcomes;
  for (const account::Json& result : *(*fields)[0]) {
    auto parts = account::record_fields(result, {"record_id", "status", "version"});
    if (!parts) return fail(account::unreadable_answer());
    auto record_id = account::text_value(*(*parts)[0]);
    auto status = account::text_value(*(*parts)[1]);
    auto version = account::i64_value(*(*parts)[2]);
    if (!record_id || !status || !version) return fail(account::unreadable_answer());
    outcomes.push_back({std::move(*record_id), std::move(*status), *version});
  }
  return outcomes;
}

Result<PushTally> push_records(db::Core& core, const SyncContext& context, std::span<const PushItem> batch,
                               SyncReport& report) {
  VC_TRY_ASSIGN(transport::HttpResponse response,
                send_waiting_out_busy(core, context.busy, "POST", kRecordsPath, push_body(context, batch)));
  if (!account::is_success(response.status)) return fail(account::map_server_error(response));
  VC_TRY_ASSIGN(std::vector<PushOutcome> outcomes, read_push_reply(response.body));

  PushTally tally;
  auto locked = core.lock();
  // The bookkeeping is the server's word, not a local edit: the capture must not mark
  // these rows dirty again nor stamp their clocks.
  MuteCapture mute(core.sync_muted());
  // One transaction for the batch: a commit per statement cost more than the writes
  // themselves. A failing statement still keeps what was written before it.
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
  BatchMarks marks;
  Status kept;
  const auto items = items_by_id(batch);
  Bookkeeping bookkeeping(locked.conn());
  for (const PushOutcome& outcome : outcomes) {
    auto found = items.find(outcome.record_id);
    if (found == items.end()) continue;
    const PushItem* item = found->second;
    const SyncedTable* table = find_table(context.tables, item->tbl);
    if (!table) {
      ++tally.unsynced;
      continue;
    }
    kept = keep_outcome(locked.conn(), bookkeeping, *table, *item, outcome, report, tally, marks);
    if (!kept) break;
  }
  // The rows marked before a failing statement keep their versions, so the marks cover
  // them too.
  Status marked = keep_marks(locked.conn(), marks);
  VC_TRY(tx.commit());
  VC_TRY(marked);
  VC_TRY(kept);
  return tally;
}

}  // namespace vindrel_core::sync
