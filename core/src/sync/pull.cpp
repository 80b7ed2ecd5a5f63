#include "sync/pull.hpp"


#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account/answers.hpp"
#include "account/session.hpp"
#include "storage/events.hpp"
#include "storage/settings.hpp"
#include "sync/busy.hpp"
#include "sync/apply.hpp"
#include "sync/push.hpp"
#include "sync/wire.hpp"

namespace vindrel_core::sync {

namespace {

// One row of sync_records.
struct KnownRecord {
  std::string record_id;
  std::string tbl;
  std::string pk;
};

// What one pull from the start of the feed learnt: every record id it received,
// whether any of them was a live record, and the highest version among them (the
// server's counter, as far as its feed shows it).
struct FullPull {
  std::unordered_set<std::string> seen;
  bool any_live = false;
  std::int64_t head = 0;

  void restart() {
    seen.clear();
    any_live = false;
    head = 0;
  }
};

Result<std::int64_t> read_cursor(db::Core& core) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto text, settings::get_setting_on(locked.conn(), kCursorSetting));
  return parse_cursor(text);
}

Result<std::int64_t> read_acknowledged(db::Core& core) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto text, settings::get_setting_on(locked.conn(), kAcknowledgedSetting));
  return parse_cursor(text);
}

Status store_cursor(db::Core& core, std::int64_t cursor) {
  auto locked = core.lock();
  return settings::set_local_setting(locked.conn(), kCursorSetting, std::to_string(cursor));
}

void announce(db::Core& core, const std::set<std::string>& tables) {
  std::vector<std::string> names(tables.begin(), tables.end());
  events::notify_tables(core, names);
}

// One page into the database, foreign keys off around it: a page may bring a child
// before its parent, or a parent's deletion before its children's.
Status apply_page(db::Core& core, const SyncContext& context, std::span<const PulledRecord> records,
                  FullPull* full, std::set<std::string>& changed, SyncReport& report) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto foreign_keys, ForeignKeysOff::enter(locked.conn()));
  Status applied = apply_pulled(core, locked.conn(), records, full ? &full->seen : nullptr, context, changed,
                                report.pulled, report.newer_schema);
  VC_TRY(foreign_keys.restore());
  return applied;
}

// The page's answer as records, or the error its status and body stand for.
Result<PullReply> read_page(const transport::HttpResponse& response) {
  if (!account::is_success(response.status)) return fail(account::map_server_error(response));
  return read_pull_reply(response.body);
}

Result<std::vector<KnownRecord>> read_known_records(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare("SELECT record_id, tbl, pk FROM sync_records"));
  std::vector<KnownRecord> known;
  while (true) {
    VC_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return known;
    KnownRecord record;
    VC_TRY_ASSIGN(record.record_id, stmt.column_text(0));
    VC_TRY_ASSIGN(record.tbl, stmt.column_text(1));
    VC_TRY_ASSIGN(record.pk, stmt.column_text(2));
    known.push_back(std::move(record));
  }
}

Status run_on_pk(sql::Connection& conn, const std::string& sql, std::string_view pk) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(sql));
  VC_TRY(stmt.bind(1, pk));
  return stmt.run();
}

// One record the server no longer has. A clean local row goes, unless the server had
// acknowledged it at a version above everything its feed now holds: then the server
// lost that write (its store was rolled back), not dropped the record, and the row is
// pushed again as a new record, as a dirty one is. When the feed held no live record
// at all (a wiped or restored server), deleting would empty this device too: every
// such row is pushed again instead, and the server gets its data back from here.
Status sweep_record(sql::Connection& conn, const SyncedTable& table, const KnownRecord& record,
                    const FullPull& full, std::set<std::string>& changed) {
  std::string name = quote_name(table.name);
  std::string where = " WHERE " + quote_name(table.pk) + " = ?1";
  VC_TRY_ASSIGN(auto flag, conn.cached("SELECT dirty, server_version FROM " + name + where));
  VC_TRY(flag.bind(1, record.pk));
  VC_TRY_ASSIGN(bool found, flag.step());
  if (found) {
    bool dirty = flag.column_int64(0) == 1;
    bool lost = flag.column_opt_int64(1).value_or(0) > full.head;
    flag.reset();
    if (!full.any_live || (lost && !dirty)) {
      VC_TRY(run_on_pk(conn, "UPDATE " + name + " SET server_version = NULL, dirty = 1" + where, record.pk));
    } else if (dirty) {
      VC_TRY(run_on_pk(conn, "UPDATE " + name + " SET server_version = NULL" + where, record.pk));
    } else {
      VC_TRY(run_on_pk(conn, "DELETE FROM " + name + where, record.pk));
      changed.insert(table.name);
    }
  }
  VC_TRY_ASSIGN(auto forget, conn.cached("DELETE FROM sync_records WHERE record_id = ?1"));
  VC_TRY(forget.bind(1, record.record_id));
  return forget.run();
}

Status sweep_in_transaction(sql::Connection& conn, const SyncContext& context, const FullPull& full,
                            std::span<const KnownRecord> known, std::set<std::string>& changed) {
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(conn));
  for (const KnownRecord& record : known) {
    if (full.seen.contains(record.record_id)) continue;
    // A table this version does not sync may be another version's: its records stay.
    const SyncedTable* table = find_table(context.tables, record.tbl);
    if (!table) continue;
    VC_TRY(sweep_record(conn, *table, record, full, changed));
  }
  // Every row the server lost is on its way back: the mark has done its work.
  VC_TRY(settings::set_local_setting(conn, kAcknowledgedSetting, "0"));
  return tx.commit();
}

Status sweep(db::Core& core, const SyncContext& context, const FullPull& full) {
  std::set<std::string> changed;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(std::vector<KnownRecord> known, read_known_records(locked.conn()));
    VC_TRY_ASSIGN(auto foreign_keys, ForeignKeysOff::enter(locked.conn()));
    Status swept;
    {
      // Deleting what the server dropped is no local change to capture.
      MuteCapture mute(core.sync_muted());
      swept = sweep_in_transaction(locked.conn(), context, full, known, changed);
    }
    VC_TRY(foreign_keys.restore());
    VC_TRY(swept);
  }
  announce(core, changed);
  return {};
}

// An answer the transport could not take whole: cut inside the body, or no head within the
// transport's limit (a page the server was slow to send). A link that could not reach the
// server at all fails the same way with any page.
bool transfer_was_cut(const CoreError& error) {
  const auto failure = error.transport_failure();
  return failure == transport::FailureKind::Cut || failure == transport::FailureKind::TimedOut;
}

// Pages from `cursor` until a page says nothing more follows, moving `cursor` along.
// A 410 restarts the feed from its beginning as a full pull, once per round.
Status page_through(db::Core& core, const SyncContext& context, SyncReport& report, PullRound& round,
                    std::int64_t& cursor, std::optional<FullPull>& full) {
  while (true) {
    std::string path = fmt::format("{}?after={}&limit={}", kRecordsPath, cursor, round.page_limit);
    auto answered = send_waiting_out_busy(core, context.busy, "GET", path);
    if (!answered && round.page_limit > 1 && transfer_was_cut(answered.error())) {
      round.page_limit = std::max(1, round.page_limit / 2);
      continue;
    }
    VC_TRY_ASSIGN(transport::HttpResponse response, std::move(answered));
    if (response.status == 410) {
      if (round.restarted) return fail(account::unreadable_answer());
      round.restarted = true;
      cursor = 0;
      if (!full) full.emplace();
      full->restart();
      continue;
    }
    VC_TRY_ASSIGN(PullReply page, read_page(response));
    // A page that promises more without moving forward would be asked for again and
    // again with the same cursor.
    if (page.has_more && (page.records.empty() || page.records.back().version <= cursor)) {
      return fail(account::unreadable_answer());
    }

    std::set<std::string> changed;
    VC_TRY(apply_page(core, context, page.records, full ? &*full : nullptr, changed, report));
    if (full) {
      for (const PulledRecord& r : page.records) {
        full->any_live = full->any_live || !r.deleted;
        full->head = std::max(full->head, r.version);
      }
    }
    // The feed's order decides: the last record's version, not the largest one.
    if (!page.records.empty()) cursor = page.records.back().version;
    VC_TRY(store_cursor(core, cursor));
    announce(core, changed);
    if (!page.has_more) return {};
    if (std::chrono::steady_clock::now() >= round.deadline) {
      return fail(CoreError::account(std::string(kEndlessFeedText)));
    }
  }
}

}  // namespace

std::int64_t parse_cursor(const std::optional<std::string>& text) {
  if (!text) return 0;
  return settings::parse_i64(*text).value_or(0);
}

Status pull_records(db::Core& core, const SyncContext& context, SyncReport& report, PullRound& round) {
  VC_TRY_ASSIGN(std::int64_t cursor, read_cursor(core));
  std::optional<FullPull> full;
  if (cursor == 0) full.emplace();

  while (true) {
    VC_TRY(page_through(core, context, report, round, cursor, full));
    if (full) break;
    // The feed ended below a version the server gave one of this device's pushes: the
    // server lost what it acknowledged. Reading the whole feed again gives every row
    // the version the server has now, and the sweep sends back what it no longer has.
    VC_TRY_ASSIGN(std::int64_t acknowledged, read_acknowledged(core));
    if (acknowledged <= cursor || round.restarted) break;
    round.restarted = true;
    cursor = 0;
    full.emplace();
  }

  if (full) VC_TRY(sweep(core, context, *full));
  return {};
}

}  // namespace vindrel_core::sync
