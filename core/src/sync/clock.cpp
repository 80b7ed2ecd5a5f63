/*
 * Stamps captured writes to synced tables with growing, text-sortable clocks. The installer loads
 * the node id and the last saved clock, registers two SQL functions and builds three temporary
 * triggers per table; from then on ordinary SQL writes fire the triggers, which call back into the
 * shared clock and mute flag. Functions and temporary triggers belong to one connection, so
 * capture works just where it was installed.
 */
#include "sync/clock.hpp"

#include <sqlite3.h>

#include <algorithm>

#include <fmt/format.h>

#include "crypto.hpp"
#include "db.hpp"
#include "settings.hpp"

namespace vindrel_core::sync::clock {

namespace {

// An SQL text literal: single quotes doubled.
std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// The user data is the handle copy made by register_function. SQLITE_TRANSIENT makes SQLite copy
// the text, which dies with this call.
void sql_sync_clock(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* shared = static_cast<ClockHandle*>(sqlite3_user_data(ctx));
  std::string text;
  {
    std::lock_guard guard((*shared)->mutex);
    text = next_clock((*shared)->state, db::now_ms());
  }
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void sql_sync_muted(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* flag = static_cast<MuteFlag*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, (*flag)->load(std::memory_order_relaxed) ? 1 : 0);
}

template <class T>
void release(void* p) {
  delete static_cast<T*>(p);
}

// Each registration keeps its own reference, released when SQLite drops the function.
template <class Handle>
Status register_function(sql::Connection& conn, const char* name, const Handle& handle,
                         void (*body)(sqlite3_context*, int, sqlite3_value**)) {
  auto* ref = new Handle(handle);
  int rc = sqlite3_create_function_v2(conn.raw(), name, 0, SQLITE_UTF8, ref, body, nullptr, nullptr,
                                      &release<Handle>);
  // On failure SQLite has already called the destructor on `ref`.
  if (rc != SQLITE_OK) return fail(CoreError::db(conn.error(rc)));
  return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

struct TriggerTexts {
  std::string update;
  std::string insert;
  std::string remove;
};

TriggerTexts trigger_texts(const db::TableInfo& t) {
  using sql::quote_ident;
  std::string table = quote_ident(t.name);
  std::string pk = quote_ident(t.pk);
  std::vector<std::string> column_list, change_test, update_pairs, insert_pairs;
  for (const auto& c : t.columns) {
    std::string q = quote_ident(c);
    column_list.push_back(q);
    // IS NOT treats NULL as a value: NULL to NULL is no change, NULL to 'x' is one.
    change_test.push_back(fmt::format("OLD.{0} IS NOT NEW.{0}", q));
    // json_set needs a path in every pair, so an unchanged column aims at the throwaway key
    // $._skip, which json_remove drops afterwards. Unchanged columns thus keep their old clocks.
    update_pairs.push_back(
        fmt::format("CASE WHEN OLD.{} IS NOT NEW.{} THEN {} ELSE '$._skip' END, clock.v", q, q,
                    quote_literal("$." + c)));
    insert_pairs.push_back(fmt::format("{}, clock.v", quote_literal(c)));
  }
  bool is_settings = t.name == "settings";
  // Updates and inserts test the row after the write, deletes the row before it. Switching synced
  // from 0 to 1 is therefore captured, from 1 to 0 is not.
  std::string new_cond = is_settings ? " AND NEW.synced = 1" : "";
  std::string old_cond = is_settings ? " AND OLD.synced = 1" : "";
  std::string row_match = fmt::format("{}.{} = NEW.{}", table, pk, pk);

  // The clock comes from a one-row subquery so that every column of the row shares it;
  // as a scalar subquery with LIMIT it runs as a coroutine, where UPDATE ... FROM would
  // build a temporary table per captured row.
  const std::string clock_of = "FROM (SELECT sync_clock() AS v LIMIT 1) AS clock";
  TriggerTexts out;
  // The OF list limits firing to statements that name a data column; the WHEN test then drops
  // those that change no value.
  out.update = fmt::format(
      "CREATE TEMP TRIGGER {} AFTER UPDATE OF {} ON main.{}\n"
      "WHEN sync_muted() = 0{} AND ({})\n"
      "BEGIN\n"
      "  UPDATE {} SET field_clocks = (SELECT json_remove(json_set({}.field_clocks, {}), '$._skip')\n"
      "    {}), dirty = 1\n"
      "  WHERE {};\n"
      "END;",
      quote_ident("sync_upd_" + t.name), join(column_list, ", "), table, new_cond, join(change_test, " OR "), table,
      table, join(update_pairs, ", "), clock_of, row_match);
  // The row is live again, so a tombstone left for its key must go.
  out.insert = fmt::format(
      "CREATE TEMP TRIGGER {} AFTER INSERT ON main.{}\n"
      "WHEN sync_muted() = 0{}\n"
      "BEGIN\n"
      "  UPDATE {} SET field_clocks = (SELECT json_object({}) {}), dirty = 1\n"
      "  WHERE {};\n"
      "  DELETE FROM sync_tombstones WHERE tbl = {} AND pk = NEW.{};\n"
      "END;",
      quote_ident("sync_ins_" + t.name), table, new_cond, table, join(insert_pairs, ", "), clock_of, row_match,
      quote_literal(t.name), pk);
  // A row without server_version leaves no tombstone; OR REPLACE lets a newer deletion overwrite
  // an older base_version.
  out.remove = fmt::format(
      "CREATE TEMP TRIGGER {} AFTER DELETE ON main.{}\n"
      "WHEN sync_muted() = 0 AND OLD.server_version IS NOT NULL{}\n"
      "BEGIN\n"
      "  INSERT OR REPLACE INTO sync_tombstones (tbl, pk, base_version)\n"
      "  VALUES ({}, OLD.{}, OLD.server_version);\n"
      "END;",
      quote_ident("sync_del_" + t.name), table, old_cond, quote_literal(t.name), pk);
  return out;
}

}  // namespace

// Fixed widths make plain text comparison order clocks by milliseconds, then counter, then node:
// 1000, 2 and abcd1234 give 0000000001000, 00002 and abcd1234 joined. The clamps keep a value from
// widening its part and breaking that order.
std::string clock_text(const HybridClock& clock) {
  std::int64_t ms = std::clamp<std::int64_t>(clock.last_ms, 0, kMaxClockMs);
  std::uint32_t counter = std::min(clock.counter, kMaxCounter);
  return fmt::format("{:013}{:05}{}", ms, counter, clock.node);
}

// Advances the state in place; a caller that shares it must hold its mutex. A wall clock that
// stands still or runs back raises the counter: (1000, 2) asked at 400 gives (1000, 3).
std::string next_clock(HybridClock& clock, std::int64_t now_ms) {
  if (now_ms > clock.last_ms) {
    clock.last_ms = now_ms;
    clock.counter = 0;
  } else if (clock.counter < kMaxCounter) {
    ++clock.counter;
  } else {
    // The counter is full, so the next millisecond is borrowed: (1000, kMaxCounter) becomes (1001,
    // 0), which still sorts later.
    ++clock.last_ms;
    clock.counter = 0;
  }
  return clock_text(clock);
}

// Reads the 18 leading digits and ignores the node part. Malformed text returns before the state
// is touched.
void observe_clock(HybridClock& clock, std::string_view text) {
  if (text.size() < 18) return;
  std::int64_t ms = 0;
  std::uint32_t counter = 0;
  for (std::size_t i = 0; i < 18; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return;
    if (i < 13) {
      ms = ms * 10 + (c - '0');
    } else {
      counter = counter * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  if (ms > clock.last_ms || (ms == clock.last_ms && counter > clock.counter)) {
    clock.last_ms = ms;
    clock.counter = counter;
  }
}

Result<std::string> device_node_id(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto existing, settings::get_setting_on(conn, "sync.node"));
  if (existing) return *existing;
  VC_TRY_ASSIGN(auto bytes, crypto::random_bytes(4));
  std::string node = crypto::hex_lower(bytes);
  VC_TRY(settings::set_local_setting(conn, "sync.node", node));
  return node;
}

Status install_change_capture(sql::Connection& conn, const ClockHandle& clock, const MuteFlag& muted) {
  VC_TRY_ASSIGN(std::string node, device_node_id(conn));
  HybridClock fresh{node, 0, 0};
  VC_TRY_ASSIGN(auto persisted, settings::get_setting_on(conn, "sync.clock"));
  if (persisted) observe_clock(fresh, *persisted);
  {
    // The state is complete before the functions are registered, so the first stamp carries this
    // node and follows the saved clock. On a reinstall, functions registered earlier may share
    // this handle, hence the lock.
    std::lock_guard guard(clock->mutex);
    clock->state = std::move(fresh);
  }
  VC_TRY(register_function(conn, "sync_clock", clock, &sql_sync_clock));
  VC_TRY(register_function(conn, "sync_muted", muted, &sql_sync_muted));

  VC_TRY_ASSIGN(auto tables, db::list_tables(conn));
  for (const auto& table : tables) {
    // Creating a trigger under an existing name fails, so a reinstall drops first. These names
    // must match those built in trigger_texts.
    for (std::string_view kind : {"upd", "ins", "del"}) {
      VC_TRY(conn.exec(fmt::format("DROP TRIGGER IF EXISTS temp.{};",
                                   sql::quote_ident(fmt::format("sync_{}_{}", kind, table.name)))));
    }
    TriggerTexts texts = trigger_texts(table);
    VC_TRY(conn.exec(texts.update));
    VC_TRY(conn.exec(texts.insert));
    VC_TRY(conn.exec(texts.remove));
  }
  return {};
}

// The new clock and flag are kept alive by the registered functions alone; the caller gets no
// handle to mute them.
Status install_change_capture(sql::Connection& conn) {
  return install_change_capture(conn, std::make_shared<SharedClock>(), std::make_shared<std::atomic<bool>>(false));
}

}  // namespace vindrel_core::sync::clock
