#include "storage/change_capture.hpp"

#include <sqlite3.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::change_capture {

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

// Advances the state for one new clock at wall time `now_ms`. The text holds 13 digits
// of milliseconds and 5 of counter, so the state saturates at the top instead of
// passing it: a clock beyond 9999999999999/99999 would be written clamped, sort before
// the clocks already given out and lose every later merge.
void next_clock_state(HybridClock& clock, std::int64_t now_ms) {
  std::int64_t now = std::clamp<std::int64_t>(now_ms, 0, kMaxClockMs);
  if (now > clock.last_ms) {
    clock.last_ms = now;
    clock.counter = 0;
  } else if (clock.counter < kMaxCounter) {
    ++clock.counter;
  } else if (clock.last_ms < kMaxClockMs) {
    ++clock.last_ms;
    clock.counter = 0;
  }
}

// Writes the 18 digits of the clock text (milliseconds clamped, counter clamped) to `out`.
void write_clock_digits(const HybridClock& clock, char* out) {
  auto ms = static_cast<std::uint64_t>(std::clamp<std::int64_t>(clock.last_ms, 0, kMaxClockMs));
  std::uint32_t counter = std::min(clock.counter, kMaxCounter);
  for (int i = 12; i >= 0; --i, ms /= 10) out[i] = static_cast<char>('0' + ms % 10);
  for (int i = 17; i >= 13; --i, counter /= 10) out[i] = static_cast<char>('0' + counter % 10);
}

constexpr std::size_t kClockDigits = 18;

void sql_sync_clock(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* shared = static_cast<ClockHandle*>(sqlite3_user_data(ctx));
  // SQLITE_TRANSIENT copies the text into the result register, whose buffer SQLite keeps
  // from one captured row to the next: no allocation per row, where a buffer of our own
  // handed over with sqlite3_free cost an allocation here and another in sync_stamp()
  // to give it a terminator.
  thread_local std::string text;
  {
    std::lock_guard guard((*shared)->mutex);
    HybridClock& state = (*shared)->state;
    next_clock_state(state, db::now_ms());
    text.resize(kClockDigits + state.node.size());
    write_clock_digits(state, text.data());
    std::copy(state.node.begin(), state.node.end(), text.data() + kClockDigits);
  }
  sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void sql_sync_muted(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* flag = static_cast<MuteFlag*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, (*flag)->load(std::memory_order_relaxed) ? 1 : 0);
}

// Whether `s` holds a '\\' or a control byte. Without either, no string in it has an
// escape, so every '"' opens or closes one. Sixteen bytes at a time where SSE2 is there
// (for a captured row of 8 columns about 460 instructions, where the eight-byte word
// test per string took about 830), eight elsewhere.
bool has_escape_or_control(std::string_view s) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1f);
  for (; i + 16 <= s.size(); i += 16) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // min(w, 0x1f) == w exactly for the bytes 0x00..0x1f.
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(w, backslash), _mm_cmpeq_epi8(_mm_min_epu8(w, below_space), w));
    if (_mm_movemask_epi8(hits) != 0) return true;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    std::uint64_t b = w ^ (kOnes * '\\');
    if ((((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHighs) return true;
  }
#endif
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c < 0x20) return true;
  }
  return false;
}

bool plain_path_key(std::string_view key) {
  if (key.empty() || key == "_skip") return false;
  for (char c : key) {
    if (c == '.' || c == '[' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string_view text_of(sqlite3_value* v) {
  return {reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

// The stamp json_remove(json_set(fc, path1, clock, ...), '$._skip') would give, where a
// changed column's path is '$.col' and an unchanged one's '$._skip', written to `out`
// for the objects the capture itself writes: compact, string members only, no escapes
// and no "_skip" key. Such an object serialises back to its own text, so the result is
// the input with the changed members' values replaced, in place, and the members it
// lacks appended in argument order. False, with `out` unspecified, for any other input.
bool stamp_plain_object(std::string_view input, std::string_view stamp, std::span<const std::string_view> changed,
                        std::string& out) {
  if (input.size() < 2 || input.front() != '{' || input.back() != '}') return false;
  if (has_escape_or_control(input) || has_escape_or_control(stamp)) return false;
  if (stamp.find('"') != std::string_view::npos) return false;
  // Which changed columns were found as members: of a repeated member only the first takes the stamp.
  std::uint64_t found = 0;
  if (changed.size() > 64) return false;
  const std::size_t last = input.size() - 1;  // the closing brace
  const char* s = input.data();
  auto quote_after = [&](std::size_t from) -> std::size_t {
    const void* q = from < last ? std::memchr(s + from, '"', last - from) : nullptr;
    return q ? static_cast<std::size_t>(static_cast<const char*>(q) - s) : std::string_view::npos;
  };
  out.clear();
  out.reserve(input.size() + changed.size() * (stamp.size() + 8) + 64);
  std::size_t copied = 0;  // input[0, copied) is in `out`
  std::size_t i = 1;
  while (i < last) {
    if (s[i] != '"') return false;
    std::size_t key_end = quote_after(i + 1);
    if (key_end == std::string_view::npos) return false;
    std::string_view key(s + i + 1, key_end - i - 1);
    if (key == "_skip") return false;
    i = key_end + 1;
    if (i + 1 >= last || s[i] != ':' || s[i + 1] != '"') return false;
    std::size_t value_start = i + 2;
    std::size_t value_end = quote_after(value_start);
    if (value_end == std::string_view::npos) return false;
    for (std::size_t c = 0; c < changed.size(); ++c) {
      if ((found >> c & 1) == 0 && changed[c] == key) {
        found |= std::uint64_t{1} << c;
        out.append(s + copied, value_start - copied);
        out.append(stamp);
        copied = value_end;
        break;
      }
    }
    i = value_end + 1;
    if (i == last) break;
    if (s[i] != ',' || i + 1 == last) return false;
    ++i;
  }
  out.append(s + copied, last - copied);
  bool empty = last == 1;
  for (std::size_t c = 0; c < changed.size(); ++c) {
    if (found >> c & 1) continue;
    if (!empty) out += ',';
    empty = false;
    out += '"';
    out.append(changed[c]);
    out += "\":\"";
    out.append(stamp);
    out += '"';
  }
  out += '}';
  return true;
}

void stamp_with_json_functions(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  std::string query = "SELECT json_remove(json_set(?1";
  for (int a = 2; a + 1 < argc; a += 2) query += fmt::format(", ?{}, ?2", a + 1);
  query += "), '$._skip')";
  sqlite3* db = sqlite3_context_db_handle(ctx);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_value(stmt, 1, argv[0]);
    sqlite3_bind_value(stmt, 2, argv[1]);
    for (int a = 2; a + 1 < argc; a += 2) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_value_text(argv[a]));
      std::string path = sqlite3_value_int(argv[a + 1]) != 0 ? "$." + std::string(name ? name : "") : "$._skip";
      sqlite3_bind_text64(stmt, a + 1, path.data(), path.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    rc = sqlite3_step(stmt);
  }
  if (rc == SQLITE_ROW) {
    sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
  } else {
    sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  }
  sqlite3_finalize(stmt);
}

// sync_stamp(field_clocks, clock, 'col', changed, ...): the plain path above when it
// applies, else the JSON functions themselves, so results and errors stay theirs. With
// the plain path as it is, a bulk delete of 100 notes spends about 3,200 instructions
// per captured row in here, reading its arguments included (callgrind), where a member
// list and a rewrite of every member into a fresh allocation took about 4,900.
void sql_sync_stamp(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 2 || argc % 2 != 0) {
    sqlite3_result_error(ctx, "sync_stamp: wrong number of arguments", -1);
    return;
  }
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  thread_local std::vector<std::string_view> changed;
  thread_local std::string out;
  changed.clear();
  bool plain = sqlite3_value_type(argv[0]) == SQLITE_TEXT && sqlite3_value_type(argv[1]) == SQLITE_TEXT;
  for (int a = 2; plain && a + 1 < argc; a += 2) {
    if (sqlite3_value_type(argv[a]) != SQLITE_TEXT || sqlite3_value_type(argv[a + 1]) != SQLITE_INTEGER) {
      plain = false;
      break;
    }
    if (sqlite3_value_int64(argv[a + 1]) == 0) continue;
    std::string_view key = text_of(argv[a]);
    if (!plain_path_key(key)) {
      plain = false;
      break;
    }
    if (std::find(changed.begin(), changed.end(), key) == changed.end()) changed.push_back(key);
  }
  if (plain) plain = stamp_plain_object(text_of(argv[0]), text_of(argv[1]), changed, out);
  if (!plain) {
    stamp_with_json_functions(ctx, argc, argv);
    return;
  }
  // Copied into the result register, whose buffer SQLite keeps from row to row.
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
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

// Whether the capture's own UPDATE can find the row by rowid, one index seek less
// than by key: an ordinary table with no column that hides the name.
Result<bool> reachable_by_rowid(sql::Connection& conn, const db::TableInfo& t) {
  for (const auto& c : t.columns) {
    std::string lower = c;
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (lower == "rowid") return false;
  }
  VC_TRY_ASSIGN(auto stmt, conn.prepare("SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'"));
  VC_TRY(stmt.bind(1, t.name));
  VC_TRY_ASSIGN(bool row, stmt.step());
  return row && stmt.column_int64(0) == 0;
}

TriggerTexts trigger_texts(const db::TableInfo& t, bool by_rowid) {
  using sql::quote_ident;
  std::string table = quote_ident(t.name);
  std::string pk = quote_ident(t.pk);
  std::vector<std::string> column_list, change_test, stamp_pairs, insert_pairs;
  for (const auto& c : t.columns) {
    std::string q = quote_ident(c);
    column_list.push_back(q);
    change_test.push_back(fmt::format("OLD.{0} IS NOT NEW.{0}", q));
    stamp_pairs.push_back(fmt::format("{}, OLD.{} IS NOT NEW.{}", quote_literal(c), q, q));
    insert_pairs.push_back(fmt::format("{}, clock.v", quote_literal(c)));
  }
  // updated_at goes first in the change test: nearly every write sets it, so the OR
  // mostly stops at its first comparison instead of walking the columns before it (a
  // bulk delete of 100 notes, whose updated_at is their seventh column: about 1,100
  // instructions less per captured row). The order changes nothing the test decides.
  auto updated = std::find(t.columns.begin(), t.columns.end(), "updated_at");
  if (updated != t.columns.end()) {
    auto at = change_test.begin() + (updated - t.columns.begin());
    std::rotate(change_test.begin(), at, at + 1);
  }
  bool is_settings = t.name == "settings";
  std::string new_cond = is_settings ? " AND NEW.synced = 1" : "";
  std::string old_cond = is_settings ? " AND OLD.synced = 1" : "";
  std::string row_match = fmt::format("{}.{} = NEW.{}", table, pk, pk);
  std::string update_match = by_rowid ? fmt::format("{}.rowid = NEW.rowid", table) : row_match;

  // On insert the clock comes from a one-row subquery so that every column of the row
  // shares it; as a scalar subquery with LIMIT it runs as a coroutine, where
  // UPDATE ... FROM would build a temporary table per captured row. On update
  // sync_stamp() takes the one clock for all changed columns.
  const std::string clock_of = "FROM (SELECT sync_clock() AS v LIMIT 1) AS clock";
  TriggerTexts out;
  out.update = fmt::format(
      "CREATE TEMP TRIGGER {} AFTER UPDATE OF {} ON main.{}\n"
      "WHEN sync_muted() = 0{} AND ({})\n"
      "BEGIN\n"
      "  UPDATE {} SET field_clocks = sync_stamp(field_clocks, sync_clock(), {}), dirty = 1\n"
      "  WHERE {};\n"
      "END;",
      quote_ident("sync_upd_" + t.name), join(column_list, ", "), table, new_cond, join(change_test, " OR "), table,
      join(stamp_pairs, ", "), update_match);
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

std::string clock_text(const HybridClock& clock) {
  std::string text(kClockDigits, '0');
  write_clock_digits(clock, text.data());
  text += clock.node;
  return text;
}

std::string next_clock(HybridClock& clock, std::int64_t now_ms) {
  next_clock_state(clock, now_ms);
  return clock_text(clock);
}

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

Status install(sql::Connection& conn, const ClockHandle& clock, const MuteFlag& muted) {
  VC_TRY_ASSIGN(std::string node, device_node_id(conn));
  HybridClock fresh{node, 0, 0};
  VC_TRY_ASSIGN(auto persisted, settings::get_setting_on(conn, "sync.clock"));
  if (persisted) observe_clock(fresh, *persisted);
  {
    std::lock_guard guard(clock->mutex);
    clock->state = std::move(fresh);
  }
  VC_TRY(register_function(conn, "sync_clock", clock, &sql_sync_clock));
  VC_TRY(register_function(conn, "sync_muted", muted, &sql_sync_muted));
  if (int rc = sqlite3_create_function_v2(conn.raw(), "sync_stamp", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                          &sql_sync_stamp, nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail(CoreError::db(conn.error(rc)));
  }

  VC_TRY_ASSIGN(auto tables, db::list_tables(conn));
  for (const auto& table : tables) {
    for (std::string_view kind : {"upd", "ins", "del"}) {
      VC_TRY(conn.exec(fmt::format("DROP TRIGGER IF EXISTS temp.{};",
                                   sql::quote_ident(fmt::format("sync_{}_{}", kind, table.name)))));
    }
    VC_TRY_ASSIGN(bool by_rowid, reachable_by_rowid(conn, table));
    TriggerTexts texts = trigger_texts(table, by_rowid);
    VC_TRY(conn.exec(texts.update));
    VC_TRY(conn.exec(texts.insert));
    VC_TRY(conn.exec(texts.remove));
  }
  return {};
}

Status install(sql::Connection& conn) {
  return install(conn, std::make_shared<SharedClock>(), std::make_shared<std::atomic<bool>>(false));
}

namespace {

Result<std::optional<std::string>> stamp_for(sql::Connection& conn, std::string_view table,
                                             std::span<const Assignment> assigned) {
  if (table == "settings") return std::nullopt;
  VC_TRY_ASSIGN(auto columns, conn.cached("SELECT name, pk FROM pragma_table_info(?1) ORDER BY cid"));
  VC_TRY(columns.bind(1, table));
  bool captured = false, keyed = false;
  std::vector<std::string> change_test, stamp_pairs;
  while (true) {
    VC_TRY_ASSIGN(bool row, columns.step());
    if (!row) break;
    VC_TRY_ASSIGN(std::string name, columns.column_text(0));
    captured = captured || name == "field_clocks";
    keyed = keyed || columns.column_int64(1) > 0;
    for (const Assignment& a : assigned) {
      if (a.column != name) continue;
      std::string test = fmt::format("{} IS NOT {}", sql::quote_ident(name), a.value);
      stamp_pairs.push_back(fmt::format("{}, {}", quote_literal(name), test));
      change_test.push_back(std::move(test));
    }
  }
  // The tables list_tables() gives, which the triggers are made for.
  if (!captured || !keyed) return std::nullopt;
  if (change_test.size() != assigned.size()) {
    return fail_invalid(fmt::format("в таблице {} нет столбца из присваиваемых", table));
  }
  return fmt::format(", field_clocks = CASE WHEN {} THEN sync_stamp(field_clocks, sync_clock(), {}) ELSE field_clocks END",
                     join(change_test, " OR "), join(stamp_pairs, ", "));
}

// The stamps made so far on one Core, by table and assignments.
struct OwnStamps {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>, std::less<>> by_key;
};

}  // namespace

Result<std::optional<std::string>> own_stamp(db::Core& core, sql::Connection& conn, std::string_view table,
                                             std::span<const Assignment> assigned) {
  if (core.sync_muted()->load()) return std::nullopt;
  std::string key(table);
  for (const Assignment& a : assigned) fmt::format_to(std::back_inserter(key), "\n{}={}", a.column, a.value);
  OwnStamps& stamps = core.slot<OwnStamps>();
  std::lock_guard guard(stamps.mutex);
  if (auto known = stamps.by_key.find(key); known != stamps.by_key.end()) return known->second;
  VC_TRY_ASSIGN(auto stamp, stamp_for(conn, table, assigned));
  stamps.by_key.emplace(std::move(key), stamp);
  return stamp;
}

Status run_stamped(db::Core& core, sql::Statement& update, const std::optional<std::string>& stamp) {
  if (!stamp) return update.run();
  MuteCapture stamped_here(core.sync_muted());
  return update.run();
}

}  // namespace vindrel_core::change_capture
