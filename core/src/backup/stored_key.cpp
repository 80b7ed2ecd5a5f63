/*
 * Turns the JSON text of the stored backup key into a checked StoredKey and back, makes new
 * records from recovery words, and hands out the data key that a record names. A read runs from
 * load_stored_key through read_members, which settles the JSON shape, to parse_stored_key, which
 * decodes the hex and applies the cost bounds. An absent setting is an empty optional up to
 * require_data_key, which turns it into an Account error. Failures travel as Result values through
 * the VC_TRY macros, so each step runs only when the one before it succeeded.
 */
#include "backup/stored_key.hpp"

#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "storage/db.hpp"
#include "storage/events.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::backup {

namespace {

// The order is shared: read_members uses the index for its counts and its output, and
// parse_stored_key unpacks that output by position. Reordering the names here means reordering the
// binding there.
constexpr std::string_view kMembers[] = {"keyId", "salt", "params", "wrapped"};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * out.size() hex characters of either case.
bool decode_hex(std::string_view text, std::span<std::uint8_t> out) {
  // Checked first so that the indexing below stays inside the text: 12 bytes need 24 characters,
  // and 22 are refused.
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = hex_digit(text[2 * i]);
    int low = hex_digit(text[2 * i + 1]);
    // Bytes decoded before the bad digit stay in out, so callers must discard it on false.
    if (high < 0 || low < 0) return false;
    // "a0" gives 10 << 4 | 0 = 160.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// The four members as strings, each exactly once; other members are skipped. The
// parser's own message is dropped: every failure is the one corrupt-record text.
std::optional<std::array<std::string, 4>> read_members(std::string_view text) {
  using nlohmann::json;
  std::array<int, 4> seen{};
  bool repeated = false;
  json::parser_callback_t count_members = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is a key of the outermost object, so the inner name in {"note":{"keyId":1}} is not
    // counted.
    if (event == json::parse_event_t::key && depth == 1) {
      for (std::size_t m = 0; m < 4; ++m) {
        // Repeats have to be caught during parsing, because the finished object holds one value
        // per name. The count rises only when the name matches.
        if (parsed.get_ref<const std::string&>() == kMembers[m] && ++seen[m] > 1) repeated = true;
      }
    }
    return true;
  };
  // With exceptions off, malformed, empty or trailing text yields a discarded value instead of a
  // throw.
  json value = json::parse(text, count_members, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object() || repeated) return std::nullopt;
  std::array<std::string, 4> out;
  for (std::size_t m = 0; m < 4; ++m) {
    auto it = value.find(std::string(kMembers[m]));
    // The string check comes before get, which would throw on a number such as "params":7.
    if (it == value.end() || !it->is_string()) return std::nullopt;
    out[m] = it->get<std::string>();
  }
  return out;
}

Result<StoredKey> parse_stored_key(std::string_view text) {
  auto members = read_members(text);
  if (!members) return fail(stored_key_corrupt());
  const auto& [key_id_hex, salt_hex, params_hex, wrapped_hex] = *members;
  StoredKey key;
  auto key_id = parse_hex16(key_id_hex);
  if (!key_id) return fail(stored_key_corrupt());
  key.key_id = *key_id;
  auto salt = parse_hex16(salt_hex);
  if (!salt) return fail(stored_key_corrupt());
  key.salt = *salt;
  std::array<std::uint8_t, 12> params{};
  if (!decode_hex(params_hex, params)) return fail(stored_key_corrupt());
  // Costs that decode but lie out of bounds keep their own error text. This runs before wrapped is
  // decoded, so a record with both faults reports the costs.
  VC_TRY_ASSIGN(key.params, check_kdf_params(crypto::kdf_params_from_bytes(params)));
  if (!decode_hex(wrapped_hex, key.wrapped)) return fail(stored_key_corrupt());
  return key;
}

}  // namespace

CoreError stored_key_corrupt() { return CoreError::invalid("запись ключа копий в настройках испорчена"); }

std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  if (!decode_hex(text, out)) return std::nullopt;
  return out;
}

Result<crypto::KdfParams> check_kdf_params(const crypto::KdfParams& params) {
  bool memory_ok = params.memory >= 8 && params.memory <= 1'048'576;
  bool iterations_ok = params.iterations >= 1 && params.iterations <= 16;
  bool lanes_ok = params.lanes >= 1 && params.lanes <= 8;
  if (!memory_ok || !iterations_ok || !lanes_ok) return fail_invalid("параметры ключа в копии недопустимы");
  return params;
}

Result<std::optional<StoredKey>> load_stored_key(db::Core& core) {
  VC_TRY_ASSIGN(auto text, settings::get_setting(core, kStoredKeySetting));
  if (!text) return std::optional<StoredKey>();
  VC_TRY_ASSIGN(StoredKey key, parse_stored_key(*text));
  return std::optional<StoredKey>(key);
}

std::string stored_key_json(const StoredKey& key) {
  // Doubled braces are fmt's escape for literal ones. The values are hex digits, so they need no
  // JSON escaping.
  return fmt::format(R"({{"keyId":"{}","salt":"{}","params":"{}","wrapped":"{}"}})", crypto::hex_lower(key.key_id),
                     crypto::hex_lower(key.salt), crypto::hex_lower(crypto::kdf_params_bytes(key.params)),
                     crypto::hex_lower(key.wrapped));
}

Status save_stored_key(db::Core& core, const StoredKey& key) {
  return settings::set_setting(core, kStoredKeySetting, stored_key_json(key));
}

Result<StoredKey> stored_key_for_words(std::string_view phrase, const crypto::KeyId& key_id, crypto::KeyView data_key,
                                       const crypto::KdfParams& params) {
  StoredKey out;
  out.key_id = key_id;
  out.params = params;
  // The salt must be filled before the derivation, which reads it; the record keeps the same salt
  // and costs so that the words can give the same key again.
  VC_TRY(crypto::fill_random(out.salt));
  VC_TRY_ASSIGN(crypto::Key kek, derive_words_kek(phrase, out.salt, params));
  VC_TRY_ASSIGN(out.wrapped, crypto::wrap_key(kek, data_key, key_id));
  return out;
}

Status mark_words_checked(db::Core& core) {
  VC_TRY(settings::set_setting(core, kWordsCheckedAtSetting, std::to_string(db::now_ms())));
  {
    auto locked = core.lock();
    sql::Connection& conn = locked.conn();
    // The Transaction rolls back on every early return below.
    VC_TRY_ASSIGN(auto tx, db::Transaction::begin(conn));
    // One bound time fills both columns, so deleted_at equals updated_at. Without a snooze row the
    // update matches nothing and still succeeds.
    VC_TRY_ASSIGN(auto stmt,
                  conn.cached("UPDATE settings SET deleted_at = ?2, updated_at = ?2, dirty = 1 WHERE key = ?1"));
    VC_TRY(stmt.bind_all(kCheckSnoozedUntilSetting, db::now_ms()));
    VC_TRY(stmt.run());
    VC_TRY(tx.commit());
  }
  // Sent once the block has committed and released the lock; a failure inside the block returns
  // before this notice.
  events::notify_changes(core, {events::ChangeKind::Settings});
  return {};
}

}  // namespace vindrel_core::backup

namespace vindrel_core::crypto {

Result<backup::DataKeyGrant> require_data_key(db::Core& core) {
  VC_TRY_ASSIGN(auto stored, backup::load_stored_key(core));
  if (!stored) return fail(CoreError::account("ключа данных нет: войдите в аккаунт заново"));
  // The record's id selects the key, so a device holding only a key under another id gets the
  // second Account error.
  VC_TRY_ASSIGN(auto key, load_data_key(core, stored->key_id));
  if (!key) return fail(CoreError::account("ключа данных нет на устройстве: введите слова восстановления"));
  return backup::DataKeyGrant{*stored, *key};
}

}  // namespace vindrel_core::crypto
