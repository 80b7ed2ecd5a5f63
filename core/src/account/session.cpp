#include "account/session.hpp"

#include <utility>

#include <sodium.h>

#include <fmt/format.h>

#include "account/answers.hpp"
#include "backup/stored_key.hpp"
#include "storage/json_text.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {

namespace {

// The account's slot on the Core.
struct AccountState {
  std::mutex mutex;
  SessionCache cache;
};

CoreError no_tokens() { return CoreError::account("сервер не прислал токены"); }

// One attempt of an authorised request with the cached access token; the body stays
// with the caller so that a second attempt can send it again.
Result<transport::HttpResponse> send_with_token(db::Core& core, SessionCache& cache, const Session& session,
                                          std::string_view method, std::string_view path,
                                          const std::optional<std::vector<std::uint8_t>>& body) {
  transport::HttpRequest request;
  request.method = std::string(method);
  request.url = session.server + std::string(path);
  if (cache.access_token) request.bearer = cache.access_token->str();
  request.body = body;  // handed over to the transport, which owns it from here
  return send_request(core, std::move(request));
}

}  // namespace

CoreError not_signed_in() { return CoreError::account("устройство не вошло в аккаунт"); }
CoreError signed_out_by_server() { return CoreError::account("устройство отключено от аккаунта: войдите заново"); }

crypto::SecretText session_json(const Session& session) {
  std::string out;
  // Escaping at most doubles most texts; reserving up front keeps the buffer from being
  // reallocated, which would leave an unzeroed copy of the token behind.
  out.reserve(64 + 2 * (session.server.size() + session.email.size() + session.user_id.size() +
                        session.device_id.size() + session.refresh_token.size()));
  out += "{\"server\":";
  json_text::append_string(out, session.server);
  out += ",\"email\":";
  json_text::append_string(out, session.email);
  out += ",\"userId\":";
  json_text::append_string(out, session.user_id);
  out += ",\"deviceId\":";
  json_text::append_string(out, session.device_id);
  out += ",\"refreshToken\":";
  json_text::append_string(out, session.refresh_token);
  out += '}';
  return crypto::SecretText(std::move(out));
}

std::optional<Session> parse_session(std::span<const std::uint8_t> bytes) {
  auto parsed = parse_strict(bytes);
  if (!parsed) return std::nullopt;
  std::optional<Session> session;
  if (auto fields = record_fields(*parsed, {"server", "email", "userId", "deviceId", "refreshToken"})) {
    auto server = text_value(*(*fields)[0]);
    auto email = text_value(*(*fields)[1]);
    auto user_id = text_value(*(*fields)[2]);
    auto device_id = text_value(*(*fields)[3]);
    auto refresh = text_value(*(*fields)[4]);
    if (server && email && user_id && device_id && refresh) {
      session.emplace();
      session->server = std::move(*server);
      session->email = std::move(*email);
      session->user_id = std::move(*user_id);
      session->device_id = std::move(*device_id);
      session->refresh_token = std::move(*refresh);
    }
    if (refresh) crypto::wipe_string(*refresh);
  }
  wipe_json_strings(*parsed);
  return session;
}

Result<secret_store::SecretStoreHandle> secret_store_handle(db::Core& core) { return core.secret_store_handle(); }

Result<std::optional<Session>> load_session(db::Core& core, SessionCache& cache) {
  if (cache.state == SessionCache::State::Present) return cache.session;
  if (cache.state == SessionCache::State::Absent) return std::optional<Session>();
  VC_TRY_ASSIGN(auto store, secret_store_handle(core));
  auto entry = store->get_secret(kSessionEntryName);
  if (!entry) return fail(CoreError::account(fmt::format("хранилище ключей не ответило: {}", entry.error())));
  if (!*entry) {
    cache.state = SessionCache::State::Absent;
    cache.session.reset();
    return std::optional<Session>();
  }
  auto session = parse_session((*entry)->span());
  // The state stays unread, so every later load looks at the store again until the
  // record is written over or deleted.
  if (!session) return fail(CoreError::account("запись сессии аккаунта испорчена: войдите заново"));
  cache.state = SessionCache::State::Present;
  cache.session = *session;
  return session;
}

Status save_session(db::Core& core, SessionCache& cache, Session session) {
  crypto::SecretText text = session_json(session);
  VC_TRY_ASSIGN(auto store, secret_store_handle(core));
  if (auto written = store->set_secret(kSessionEntryName, crypto::as_bytes(text.view())); !written) {
    return fail(CoreError::account(fmt::format("сессия не сохранилась в хранилище ключей: {}", written.error())));
  }
  cache.state = SessionCache::State::Present;
  cache.session = std::move(session);
  cache.unsaved = false;
  return {};
}

Status delete_session(db::Core& core, SessionCache& cache) {
  // The memory is cleared first: whatever the store answers, this process no longer
  // uses the session.
  cache.access_token.reset();
  cache.access_expires_at = 0;
  cache.state = SessionCache::State::Absent;
  cache.session.reset();
  cache.unsaved = false;
  VC_TRY_ASSIGN(auto store, secret_store_handle(core));
  if (auto deleted = store->delete_secret(kSessionEntryName); !deleted) {
    return fail(CoreError::account(fmt::format("сессия не стёрлась из хранилища ключей: {}", deleted.error())));
  }
  return {};
}

void cache_access_token(SessionCache& cache, std::string access_token, std::int64_t expires_at) {
  cache.access_token.emplace(std::move(access_token));
  cache.access_expires_at = expires_at;
}

LockedAccount lock_account(db::Core& core) {
  auto& state = core.slot<AccountState>();
  return LockedAccount(std::unique_lock(state.mutex), state.cache);
}

bool needs_renewal(const SessionCache& cache, std::int64_t now_ms) {
  return !cache.access_token || now_ms >= cache.access_expires_at - kRenewAheadMs;
}

Result<std::optional<std::string>> current_session(db::Core& core) {
  auto account = lock_account(core);
  VC_TRY_ASSIGN(auto session, load_session(core, account.cache()));
  if (!session) return std::optional<std::string>();
  return std::optional<std::string>(session->user_id);
}

std::optional<TokensReply> decode_tokens_reply(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto fields = record_fields(value, {"user_id", "device_id", "access_token", "access_expires_at", "refresh_token"});
  if (!fields) return std::nullopt;
  auto user_id = text_value(*(*fields)[0]);
  auto device_id = text_value(*(*fields)[1]);
  auto access = text_value(*(*fields)[2]);
  auto expires_at = i64_value(*(*fields)[3]);
  auto refresh = text_value(*(*fields)[4]);
  // Taken into secret texts before any early return, so no token copy goes unzeroed.
  crypto::SecretText access_text(access ? std::move(*access) : std::string());
  crypto::SecretText refresh_text(refresh ? std::move(*refresh) : std::string());
  if (!user_id || !device_id || !access || !expires_at || !refresh) return std::nullopt;
  TokensReply reply;
  reply.user_id = std::move(*user_id);
  reply.device_id = std::move(*device_id);
  reply.access_token = std::move(access_text);
  reply.access_expires_at = *expires_at;
  reply.refresh_token = std::move(refresh_text);
  return reply;
}

Status refresh_tokens(db::Core& core, SessionCache& cache, const Session& session) {
  JsonBody body;
  body.begin_object().text("refresh_token", session.refresh_token).end_object();
  transport::HttpRequest request;
  request.method = "POST";
  request.url = session.server + std::string(kRefreshPath);
  request.body = body.take();
  VC_TRY_ASSIGN(transport::HttpResponse response, send_request(core, std::move(request)));
  if (response.status == 401) {
    VC_TRY(delete_session(core, cache));
    return fail(signed_out_by_server());
  }
  if (!is_success(response.status)) return fail(map_server_error(response));
  if (is_blank(response.body)) return fail(no_tokens());
  auto parsed = parse_strict(response.body);
  if (!parsed) return fail(unreadable_answer());
  auto tokens = decode_tokens_reply(*parsed);
  wipe_json_strings(*parsed);
  if (!tokens) return fail(unreadable_answer());

  Session rotated = session;
  rotated.refresh_token = tokens->refresh_token.str();
  auto saved = save_session(core, cache, rotated);
  if (!saved) {
    // The server has retired the old refresh token already: keeping the old one would
    // sign the device out at the next renewal. The new pair stays in memory and the
    // next authorised request writes it again.
    cache.state = SessionCache::State::Present;
    cache.session = std::move(rotated);
    cache.unsaved = true;
  }
  cache_access_token(cache, tokens->access_token.str(), tokens->access_expires_at);
  return saved;
}

Result<transport::HttpResponse> send_authorized(db::Core& core, SessionCache& cache, std::string_view method,
                                          std::string_view path, std::optional<std::vector<std::uint8_t>> body) {
  // Bodies carry verifiers and proofs: this copy is zeroed on every way out.
  struct WipeBody {
    std::optional<std::vector<std::uint8_t>>& body;
    ~WipeBody() {
      if (body && !body->empty()) sodium_memzero(body->data(), body->size());
    }
  } wipe_body{body};
  VC_TRY_ASSIGN(auto session, load_session(core, cache));
  if (!session) return fail(not_signed_in());
  if (cache.unsaved) VC_TRY(save_session(core, cache, *session));
  if (needs_renewal(cache, db::now_ms())) {
    VC_TRY(refresh_tokens(core, cache, *session));
    session = cache.session;
  }
  VC_TRY_ASSIGN(transport::HttpResponse first, send_with_token(core, cache, *session, method, path, body));
  if (first.status != 401) return first;

  VC_TRY_ASSIGN(session, load_session(core, cache));
  if (!session) return fail(not_signed_in());
  VC_TRY(refresh_tokens(core, cache, *session));
  session = cache.session;
  VC_TRY_ASSIGN(transport::HttpResponse second, send_with_token(core, cache, *session, method, path, body));
  if (second.status != 401) return second;
  VC_TRY(delete_session(core, cache));
  return fail(signed_out_by_server());
}

Result<transport::HttpResponse> send_authorized_locked(db::Core& core, std::string_view method, std::string_view path,
                                                 std::optional<std::vector<std::uint8_t>> body) {
  auto account = lock_account(core);
  return send_authorized(core, account.cache(), method, path, std::move(body));
}

Status flag_words_pending(db::Core& core) {
  VC_TRY_ASSIGN(auto user_id, current_session(core));
  if (!user_id) return {};
  auto locked = core.lock();
  return settings::set_local_setting(locked.conn(), backup::kWordsPendingSetting, "1");
}

}  // namespace vindrel_core::account
