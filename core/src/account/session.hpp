// The account session: which server, account and device this is, with the long-lived
// refresh token, kept as one compact JSON entry of the key store (never in the
// database); and the short-lived access token, kept only in memory in the Core's
// SessionCache. Every request that needs the account goes through send_authorized: it
// renews the access token a minute before it expires, renews once more when the server
// rejects it, and signs the device out when the server rejects it twice.
//
// Locking: functions that take a SessionCache& expect the caller to hold the account
// lock (lock_account) and to pass the cache it guards; they keep holding it across
// network calls, so renewals never race. The *_locked entries and current_session take
// the lock themselves. The account lock is not re-entrant. It comes after the backup's
// pending-words lock (confirming new words asks whether anybody is signed in) and before
// the Core's connection lock and its transport and key-store slot locks; an account-lock
// holder never takes the pending-words lock.
//
// A rotated refresh token that the key store refuses to keep stays in the cache, marked
// unsaved, together with its access token: the server has already retired the old
// token, so dropping the new one would sign the device out at the next renewal. The
// error is reported, and every later authorised request first tries the write again.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/error.hpp"
#include "storage/secret_store.hpp"
#include "storage/transport.hpp"

namespace vindrel_core::account {

// The signed-in account as kept in the key store. The refresh token is a secret: every
// copy zeroes it when it goes.
struct Session {
  std::string server;
  std::string email;
  std::string user_id;
  std::string device_id;
  std::string refresh_token;

  Session() = default;
  Session(const Session&) = default;
  Session(Session&&) = default;
  Session& operator=(const Session&) = default;
  Session& operator=(Session&&) = default;
  ~Session() { crypto::wipe_string(refresh_token); }
  bool operator==(const Session&) const = default;
};

// What the account knows in memory, guarded by the account lock. The session is unread
// until the key store has been asked once; afterwards it mirrors the store, except while
// `unsaved` says that the newest session (a rotated refresh token) is only here because
// the store refused it.
struct SessionCache {
  enum class State { Unread, Absent, Present };
  State state = State::Unread;
  std::optional<Session> session;  // set exactly when state is Present
  bool unsaved = false;
  std::optional<crypto::SecretText> access_token;
  std::int64_t access_expires_at = 0;  // ms UTC; meaningful only with a token
};

// The SessionCache under the account lock, for this object's lifetime.
class LockedAccount {
 public:
  LockedAccount(std::unique_lock<std::mutex> lock, SessionCache& cache) : lock_(std::move(lock)), cache_(&cache) {}
  SessionCache& cache() { return *cache_; }

 private:
  std::unique_lock<std::mutex> lock_;
  SessionCache* cache_;
};

// The account lock and the Core's SessionCache it guards, kept in the Core's state slots
// and wiped with the Core; not re-entrant.
LockedAccount lock_account(db::Core& core);

// The key-store entry of the session: one fixed name for every installation.
inline constexpr std::string_view kSessionEntryName = "5e551014acc0047a2b6e7f3d9c81a6b2";
static_assert(kSessionEntryName.size() == 32);
inline constexpr std::string_view kRefreshPath = "/v1/auth/refresh";
// The access token is renewed this long before the expiry the server named.
inline constexpr std::int64_t kRenewAheadMs = 60'000;

// Account "устройство не вошло в аккаунт".
CoreError not_signed_in();
// Account "устройство отключено от аккаунта: войдите заново".
CoreError signed_out_by_server();

// {"server","email","userId","deviceId","refreshToken"}, compact, in that order; the
// text zeroes itself.
crypto::SecretText session_json(const Session& session);
// A stored record: the five texts required, other keys ignored; none when unreadable.
std::optional<Session> parse_session(std::span<const std::uint8_t> bytes);

// The installed key store; Invalid "хранилище ключей на этом устройстве недоступно".
Result<secret_store::SecretStoreHandle> secret_store_handle(db::Core& core);

// (lock held) The cached session, or the one in the key store on the first call.
// "хранилище ключей не ответило: {}", "запись сессии аккаунта испорчена: войдите заново"
// (the cache then stays unread, so the next call reads the store again).
Result<std::optional<Session>> load_session(db::Core& core, SessionCache& cache);
// (lock held) Writes the session to the key store, then caches it; on failure
// ("сессия не сохранилась в хранилище ключей: {}") the cache is left as it was. The
// JSON text is zeroed on every path.
Status save_session(db::Core& core, SessionCache& cache, Session session);
// (lock held) Forgets the access token and the session first, then deletes the entry;
// "сессия не стёрлась из хранилища ключей: {}". Deleting a missing entry succeeds.
Status delete_session(db::Core& core, SessionCache& cache);
// (lock held) Puts a sign-in's tokens into the cache, after the session was saved.
void cache_access_token(SessionCache& cache, std::string access_token, std::int64_t expires_at);

// Whether an authorised request must renew the access token first: there is none, or
// it expires within kRenewAheadMs of `now_ms` (or has expired).
bool needs_renewal(const SessionCache& cache, std::int64_t now_ms);

// The signed-in user id ("userId"), or none; takes the account lock for one load.
Result<std::optional<std::string>> current_session(db::Core& core);

// The answer of "/v1/auth/refresh" (and the token part of a sign-in's answer).
struct TokensReply {
  std::string user_id;
  std::string device_id;
  crypto::SecretText access_token;
  std::int64_t access_expires_at = 0;
  crypto::SecretText refresh_token;
};
// The five members from a JSON object; none for a missing member or a wrong type.
std::optional<TokensReply> decode_tokens_reply(const nlohmann::json& value);

// (lock held) Renews the access token from the session's refresh token and stores the
// rotated refresh token. A 401 deletes the session (signed_out_by_server()); other
// refusals are map_server_error's texts and delete nothing; "сервер не прислал токены"
// for a blank 2xx body. When the key store refuses the rotated token, its error is
// returned but the new tokens stay in the cache (unsaved, see the header comment).
Status refresh_tokens(db::Core& core, SessionCache& cache, const Session& session);

// (lock held) One authorised request to the session's server + path, body resent on the
// second attempt: renews first when the token is missing or expires within a minute; a
// first 401 renews and retries once, a second deletes the session. Gives the answer of
// any status but 401; errors: not_signed_in(), the renewal's, "сеть на этом устройстве
// недоступна", "сервер не отвечает: {}", signed_out_by_server().
Result<transport::HttpResponse> send_authorized(db::Core& core, SessionCache& cache, std::string_view method,
                                          std::string_view path,
                                          std::optional<std::vector<std::uint8_t>> body = std::nullopt);
// The same, taking and releasing the account lock itself (the sync round's entry).
Result<transport::HttpResponse> send_authorized_locked(db::Core& core, std::string_view method, std::string_view path,
                                                 std::optional<std::vector<std::uint8_t>> body = std::nullopt);

// New recovery words were confirmed: when somebody is signed in, the device-local
// "account.wordsPending" becomes "1" so that the next round uploads the new recovery
// copy; without a session nothing is written. Takes the account lock, then (after
// releasing it) the connection lock.
Status flag_words_pending(db::Core& core);

}  // namespace vindrel_core::account
