/*
 * Reads and writes rows of the settings table, where a row with deleted_at set reads as absent.
 * Reads through a Core take its lock and share one query with callers that already hold a
 * connection. A user's write checks the key, upserts in its own transaction and then notifies; a
 * local write is a bare upsert on the caller's connection. Numeric reads pass the stored text
 * through a strict parser, so malformed text gives no value, not an error.
 */
#include "storage/settings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <vector>

#include "storage/db.hpp"
#include "storage/events.hpp"

namespace vindrel_core::settings {

namespace {

constexpr std::size_t kMaxKeyChars = 200;

// The key's code points; a malformed byte counts as one non-space character.
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  int32_t i = 0;
  auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i itself, past at least one byte, so the loop ends; a malformed sequence
    // leaves c negative.
    U8_NEXT(text.data(), i, length, c);
    out.push_back(c);
  }
  return out;
}

Status check_key(std::string_view key) {
  auto points = code_points(key);
  // Stays true when there are no code points, so one flag covers both empty and all-space keys.
  bool blank = true;
  for (UChar32 c : points) {
    if (c < 0 || !u_isUWhiteSpace(c)) {
      blank = false;
      break;
    }
  }
  if (blank) return fail_invalid("ключ настройки не может быть пустым");
  // Code points are counted, not bytes: 200 Cyrillic letters take 400 bytes and still pass.
  if (points.size() > kMaxKeyChars) return fail_invalid("ключ настройки длиннее 200 символов");
  return {};
}

}  // namespace

// Drops one sign from text and requires the rest to be digits, while number keeps a "-" for
// from_chars. For "+-5" the digit check sees "-5" and refuses it, though from_chars alone would
// read -5.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view number = text;  // from_chars takes "-" but not "+"
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.front() == '+') number.remove_prefix(1);
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Catches overflow: 9223372036854775808 is all digits but one above the largest signed 64-bit
  // value.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<std::optional<std::string>> get_setting_on(sql::Connection& conn, std::string_view key) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT value FROM settings WHERE key = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, key));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>();
  VC_TRY_ASSIGN(auto value, stmt.column_text(0));
  return std::optional<std::string>(std::move(value));
}

Result<std::optional<std::string>> get_setting(db::Core& core, std::string_view key) {
  auto locked = core.lock();
  return get_setting_on(locked.conn(), key);
}

Result<std::optional<std::int64_t>> get_setting_i64(db::Core& core, std::string_view key) {
  VC_TRY_ASSIGN(auto text, get_setting(core, key));
  if (!text) return std::optional<std::int64_t>();
  return parse_i64(*text);
}

Status set_setting(db::Core& core, std::string_view key, std::string_view value) {
  VC_TRY(check_key(key));
  {
    auto locked = core.lock();
    sql::Connection& conn = locked.conn();
    std::int64_t now = db::now_ms();
    VC_TRY_ASSIGN(auto tx, db::Transaction::begin(conn));
    // On conflict created_at and field_clocks keep their old values; clearing deleted_at brings a
    // soft-deleted key back.
    VC_TRY_ASSIGN(auto stmt, conn.cached(
                                 "INSERT INTO settings (key, value, synced, created_at, updated_at, dirty, field_clocks) "
                                 "VALUES (?1, ?2, ?3, ?4, ?4, 1, '{}') "
                                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value, synced = excluded.synced, "
                                 "updated_at = excluded.updated_at, deleted_at = NULL, dirty = 1"));
    VC_TRY(stmt.bind_all(key, value, std::int64_t{0}, now));
    VC_TRY(stmt.run());
    VC_TRY(tx.commit());
  }
  // The listener is called after the connection lock is released.
  events::notify_changes(core, {events::ChangeKind::Settings});
  return {};
}

Status set_local_setting(sql::Connection& conn, std::string_view key, std::string_view value) {
  // A new row starts with dirty = 0, but on conflict dirty and synced are left out of the update,
  // so a row already marked dirty stays so.
  VC_TRY_ASSIGN(auto stmt, conn.cached(
                               "INSERT INTO settings (key, value, synced, created_at, updated_at, dirty, field_clocks) "
                               "VALUES (?1, ?2, 0, ?3, ?3, 0, '{}') "
                               "ON CONFLICT (key) DO UPDATE SET value = excluded.value, "
                               "updated_at = excluded.updated_at, deleted_at = NULL"));
  VC_TRY(stmt.bind_all(key, value, db::now_ms()));
  return stmt.run();
}

}  // namespace vindrel_core::settings
