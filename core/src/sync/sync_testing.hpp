// The shared fixture of the sync tests: a migrated Core in memory with a round's
// context (this account's user id, its synced tables, a fresh data key and key id),
// pulled records sealed the way another device of the account seals them, and small
// SQL readers. Test-only; setup failures throw, so a test stops at the first one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "sync/apply.hpp"
#include "sync/payload.hpp"
#include "sync/rows.hpp"
#include "sync/wire.hpp"

namespace vindrel_core::sync::testing {

// The value of a Result, or a thrown error naming `what` and the core's text.
template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().debug());
  return std::move(*result);
}
inline void must(Status status, std::string_view what) {
  if (!status) throw std::runtime_error(std::string(what) + ": " + status.error().debug());
}

// A round's context for `core`: the tables are read under the connection lock.
inline SyncContext make_context(db::Core& core, std::string user_id = "user-0001") {
  SyncContext ctx;
  ctx.user_id = std::move(user_id);
  {
    auto locked = core.lock();
    ctx.tables = must(db::list_tables(locked.conn()), "list_tables");
  }
  must(crypto::fill_random(ctx.data_key.span()), "data key");
  must(crypto::fill_random(ctx.key_id), "key id");
  ctx.record_id_key = crypto::derive_record_id_key(ctx.data_key);
  return ctx;
}

// A Core in memory and the context of a round over it.
struct SyncFixture {
  std::unique_ptr<db::Core> core;
  SyncContext ctx;

  SyncFixture() : core(must(db::Core::open_in_memory(), "open_in_memory")), ctx(make_context(*core)) {}
};

// A payload of this version's schema.
inline Payload payload(std::string table, std::string pk, std::vector<Column> columns,
                       std::map<std::string, std::string> clocks = {}) {
  Payload p;
  p.schema = kSyncSchema;
  p.table = std::move(table);
  p.pk = std::move(pk);
  p.columns = std::move(columns);
  p.clocks = std::move(clocks);
  return p;
}

// A live record as another device of the account sends it: packed, sealed under the
// data key with the user id and the row's record id as associated data.
inline PulledRecord live_record(const SyncContext& ctx, const Payload& p, std::int64_t version) {
  PulledRecord record;
  record.record_id = record_id_for(ctx, p.table, p.pk);
  record.version = version;
  Bytes bytes = must(pack_sync_record(p), "pack_sync_record");
  record.ciphertext = must(crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, record.record_id, bytes), "seal");
  return record;
}

// A deletion as the server sends it: no ciphertext.
inline PulledRecord deleted_record(std::string record_id, std::int64_t version) {
  PulledRecord record;
  record.record_id = std::move(record_id);
  record.version = version;
  record.deleted = true;
  return record;
}

// What one apply_pulled call reported.
struct ApplyOutcome {
  Status status;
  std::set<std::string> changed_tables;
  std::unordered_set<std::string> seen_ids;
  std::uint32_t pulled = 0;
  std::uint32_t newer_schema = 0;
};

// Applies one page the way the pull does: under the connection lock, foreign keys off.
inline ApplyOutcome apply_page(SyncFixture& f, std::span<const PulledRecord> records) {
  ApplyOutcome out;
  auto locked = f.core->lock();
  auto fk = must(ForeignKeysOff::enter(locked.conn()), "foreign keys off");
  out.status = apply_pulled(*f.core, locked.conn(), records, &out.seen_ids, f.ctx, out.changed_tables, out.pulled,
                            out.newer_schema);
  must(fk.restore(), "foreign keys on");
  return out;
}
inline ApplyOutcome apply_page(SyncFixture& f, std::initializer_list<PulledRecord> records) {
  std::vector<PulledRecord> list(records);
  return apply_page(f, std::span<const PulledRecord>(list));
}

// Runs a batch of statements under the connection lock (change capture stays live).
inline void exec(db::Core& core, std::string_view sql) {
  auto locked = core.lock();
  must(locked.conn().exec(sql), std::string("exec ") + std::string(sql));
}

// The first column of the first row of `sql` with `params` bound as texts, as a
// value; Null when there is no row.
inline sql::Value query_value(db::Core& core, std::string_view sql, std::vector<std::string> params = {}) {
  auto locked = core.lock();
  auto stmt = must(locked.conn().prepare(sql), std::string("prepare ") + std::string(sql));
  for (std::size_t i = 0; i < params.size(); ++i) must(stmt.bind(static_cast<int>(i + 1), params[i]), "bind");
  if (!must(stmt.step(), "step")) return sql::Null{};
  return stmt.column_value(0);
}

// COUNT(*) of `table` (trusted test text) under an optional WHERE clause.
inline std::int64_t count_rows(db::Core& core, std::string_view table, std::string_view where = "",
                               std::vector<std::string> params = {}) {
  std::string sql = "SELECT COUNT(*) FROM " + sql::quote_ident(table);
  if (!where.empty()) sql += " WHERE " + std::string(where);
  auto v = query_value(core, sql, std::move(params));
  return std::get<std::int64_t>(v);
}

// One text of `sql`, or none when there is no row or the value is NULL.
inline std::optional<std::string> read_text(db::Core& core, std::string_view sql,
                                            std::vector<std::string> params = {}) {
  auto v = query_value(core, sql, std::move(params));
  if (std::holds_alternative<sql::Null>(v)) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  throw std::runtime_error("read_text: not a text: " + std::string(sql));
}

// The rows `PRAGMA foreign_key_check` reports (0 when every reference holds).
inline std::int64_t foreign_key_faults(db::Core& core) {
  auto locked = core.lock();
  auto stmt = must(locked.conn().prepare("PRAGMA foreign_key_check"), "foreign_key_check");
  std::int64_t n = 0;
  while (must(stmt.step(), "step")) ++n;
  return n;
}

}  // namespace vindrel_core::sync::testing
