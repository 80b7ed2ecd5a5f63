// The push of local changes: the items a batch carries (a sealed live row, or a
// deletion), the request that sends one batch, the server's answer, and what each
// result does to the local bookkeeping (server_version, dirty, sync_records,
// sync_tombstones). The round decides what goes out and fills the batches.
//
// Functions that take a Connection expect the caller to hold the Core connection lock;
// push_records takes the account lock for the request and the connection lock for the
// bookkeeping, one after the other, never together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "sync/payload.hpp"
#include "sync/records.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

inline constexpr std::string_view kRecordsPath = "/v1/sync/records";
// The server's limit for one sealed record; a larger one never leaves the device.
inline constexpr std::size_t kMaxRecordBytes = 1'048'576;
inline constexpr std::size_t kMaxBatchItems = 500;
inline constexpr std::size_t kMaxBatchBytes = 4'194'304;
// Device-local: the highest version the server gave a row this device pushed. A feed
// that ends below it has lost writes the server acknowledged (its store was rolled
// back), which the pull then mends; a pull of the whole feed sets it back to 0.
inline constexpr std::string_view kAcknowledgedSetting = "sync.acknowledged";

// " AND \"settings\".synced = 1" for the settings table, else nothing: device-local
// settings (synced = 0) are never sent nor counted as waiting.
std::string synced_rows_tail(const SyncedTable& table);

// One row of sync_tombstones.
struct TombstoneRow {
  std::string tbl;
  std::string pk;
  std::int64_t base_version = 0;
  bool operator==(const TombstoneRow&) const = default;
};

// The rows of a prepared "SELECT tbl, pk, base_version" query; the first row that
// cannot be read as (text, text, integer) is the database error.
Result<std::vector<TombstoneRow>> collect_rows(sql::Statement& stmt);

// One record of a batch.
struct PushItem {
  std::string record_id;
  std::string tbl;
  std::string pk;
  Bytes ciphertext;          // empty for a deletion
  std::string field_clocks;  // the row's text as sealed; the bookkeeping compares it later
  std::int64_t base_version = 0;
  bool deleted = false;
};

// The sealed item of a dirty row: none when the row is gone or no longer dirty. The
// size limit is the caller's to check. Errors: the row read, the packing, the sealing.
Result<std::optional<PushItem>> row_item(sql::Connection& conn, const SyncContext& context, const SyncedTable& table,
                                         std::string_view pk);

// Builds the items of many rows as row_item does, keeping a row reader per table and
// one compression context from row to row. Borrows the connection and the context; the
// caller holds the connection lock for the builder's life.
class RowItems {
 public:
  RowItems(sql::Connection& conn, const SyncContext& context) : conn_(&conn), context_(&context) {}
  Result<std::optional<PushItem>> item(const SyncedTable& table, std::string_view pk);

 private:
  sql::Connection* conn_;
  const SyncContext* context_;
  crypto::Deflater deflater_;
  std::unordered_map<std::string_view, LocalRowReader> readers_;  // by table name
};
PushItem tombstone_item(const SyncContext& context, const TombstoneRow& tombstone);

// {"records":[{"record_id","base_version","key_id","ciphertext","deleted"},...]}.
std::vector<std::uint8_t> push_body(const SyncContext& context, std::span<const PushItem> batch);

// One result of the server's answer.
struct PushOutcome {
  std::string record_id;
  std::string status;
  std::int64_t version = 0;
  bool operator==(const PushOutcome&) const = default;
};

// The results of a 2xx answer, in answer order. A blank body is "сервер прислал пустой
// ответ"; anything but {"results":[{"record_id": text, "status": text, "version":
// signed 64-bit integer}, ...]} (other keys ignored, none repeated) is "сервер прислал
// ответ, который приложение не понимает: обновите его".
Result<std::vector<PushOutcome>> read_push_reply(std::span<const std::uint8_t> body);

struct PushTally {
  std::uint32_t refused = 0;       // results other than "accepted"
  std::uint32_t refused_rows = 0;  // of them, live rows: they stay dirty
  // Results for a table this version does not sync (a tombstone of another version's
  // table): left alone, so the item stays and goes out again every round.
  std::uint32_t unsynced = 0;
};

// Sends one non-empty batch and keeps the bookkeeping of every result that names an
// item of the batch and a synced table; raises `pushed` and `conflicts`, and
// kAcknowledgedSetting to the highest version accepted. A request or answer failure
// changes nothing locally; a failing statement stops the bookkeeping there, keeping
// what was written before it.
Result<PushTally> push_records(db::Core& core, const SyncContext& context, std::span<const PushItem> batch,
                               SyncReport& report);

}  // namespace vindrel_core::sync
