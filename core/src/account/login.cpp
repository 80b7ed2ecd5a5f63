/*
 * Signs this device in against the server and makes the account's data key its own. account_login
 * checks the input, takes the account lock, derives keys from the password and posts the verifier;
 * the decoded SessionReply then goes through complete_login, which checks both key copies before
 * it writes anything. Local writes follow a fixed order: data key, backup record, words settings,
 * session, and last the cached access token. A failure after the reply was decoded sends the
 * reply's own token back to the server as a logout.
 */
#include "account/login.hpp"

#include <algorithm>
#include <utility>

#include <sodium.h>

#include "account/devices.hpp"
#include "account/keys.hpp"
#include "account/recovery.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {

namespace {

constexpr std::string_view kNoDataKeyText = "сервер не прислал ключ данных";

// sodium_memzero is not optimised away, as a plain fill just before the buffer is freed may be. It
// covers size() bytes, not spare capacity, so wipe before shrinking the vector.
void wipe_bytes(std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

// The answer's body holds the tokens; it goes once it has been read.
struct WipeResponse {
  // A reference, so the guard must be declared after the response it watches: locals are destroyed
  // in reverse order, and the wipe then runs while the body still exists.
  transport::HttpResponse& response;
  ~WipeResponse() { wipe_bytes(response.body); }
};

struct WipeJson {
  Json& value;
  ~WipeJson() { wipe_json_strings(value); }
};

// Each copy may come as an object or as an array of three values. Array form has no names, so the
// order of the list here is also the wire order: key id, kind, ciphertext.
std::optional<WrappedKeyWire> decode_wrapped_key(const Json& value) {
  auto fields = record_fields(value, {"key_id", "kind", "ciphertext"}, /*allow_array=*/true);
  if (!fields) return std::nullopt;
  auto key_id = base64_value(*(*fields)[0]);
  auto kind = text_value(*(*fields)[1]);
  auto ciphertext = base64_value(*(*fields)[2]);
  if (!key_id || !kind || !ciphertext) return std::nullopt;
  return WrappedKeyWire{std::move(*key_id), std::move(*kind), std::move(*ciphertext)};
}

std::optional<SessionReply> decode_session_value(const Json& value) {
  // The outer reply must be an object, even though each copy inside it may be an array.
  if (!value.is_object()) return std::nullopt;
  auto tokens = decode_tokens_reply(value);
  const Json* copies = member(value, "wrapped_keys");
  if (!tokens || !copies || !copies->is_array()) return std::nullopt;
  SessionReply reply{std::move(*tokens), {}};
  for (const Json& copy : *copies) {
    auto wire = decode_wrapped_key(copy);
    // One unreadable copy refuses the whole reply. An empty list passes here and is reported
    // later, by complete_login, as a missing data key.
    if (!wire) return std::nullopt;
    reply.wrapped_keys.push_back(std::move(*wire));
  }
  return reply;
}

// Among several copies of one kind the first in the server's order counts. The pointer leads into
// reply.wrapped_keys, so it holds only while that vector is unchanged.
const WrappedKeyWire* first_copy(const SessionReply& reply, std::string_view kind) {
  auto it = std::find_if(reply.wrapped_keys.begin(), reply.wrapped_keys.end(),
                         [kind](const WrappedKeyWire& copy) { return copy.kind == kind; });
  return it == reply.wrapped_keys.end() ? nullptr : &*it;
}

// Everything after the server accepted the sign-in: open the password copy, adopt the
// account's key, save the session. The caller gives the session back when this fails.
Result<LoginOutcome> complete_login(db::Core& core, SessionCache& cache, std::string server, std::string email,
                                    const PasswordKeys& keys, const SessionReply& reply) {
  const WrappedKeyWire* password_copy = first_copy(reply, kPasswordCopy);
  if (!password_copy) return fail(CoreError::account(std::string(kNoDataKeyText)));
  const WrappedKeyWire* recovery_copy = first_copy(reply, kRecoveryCopy);
  if (!recovery_copy) return fail(CoreError::account(std::string(kNoDataKeyText)));
  // Both length checks must stay ahead of the copies below: std::copy writes as many bytes as the
  // source has, and the targets are fixed arrays.
  if (password_copy->key_id.size() != crypto::kKeyIdBytes) {
    return fail(CoreError::account("сервер прислал ключ данных с неверным id"));
  }
  if (password_copy->ciphertext.size() != crypto::kWrappedKeyBytes) {
    return fail(CoreError::account("сервер прислал ключ данных неверной длины"));
  }
  crypto::KeyId key_id{};
  std::copy(password_copy->key_id.begin(), password_copy->key_id.end(), key_id.begin());
  crypto::WrappedKey wrapped{};
  std::copy(password_copy->ciphertext.begin(), password_copy->ciphertext.end(), wrapped.begin());
  auto data_key = backup::unwrap_data_key(keys.kek, wrapped, key_id);
  // The unwrap's own text speaks of recovery words; here the password opened nothing.
  if (!data_key) return fail(CoreError::account("пароль не отпер ключ данных: данные на сервере испорчены"));
  // The password copy's id length is already checked, so equality also settles the length of the
  // recovery copy's id.
  if (recovery_copy->key_id != password_copy->key_id) {
    return fail(CoreError::account("копии ключа данных на сервере не сходятся"));
  }
  // The last check that writes nothing. From adopt_server_key on, a failure leaves behind what was
  // already stored.
  VC_TRY_ASSIGN(backup::StoredKey stored, check_server_wrapped_key(key_id, recovery_copy->ciphertext));
  VC_TRY_ASSIGN(bool replaced, adopt_server_key(core, stored, *data_key));
  VC_TRY_ASSIGN(AccountStatus status, finish_sign_in(core, cache, std::move(server), std::move(email), reply));
  return LoginOutcome{std::move(status), replaced};
}

}  // namespace

CoreError already_signed_in() { return CoreError::account("устройство уже вошло в аккаунт: сначала выйдите"); }

void device_json(JsonBody& body, const DeviceInfo& device) {
  body.begin_object("device").text("name", device.name).text("platform", device.platform).end_object();
}

Result<SessionReply> login(db::Core& core, std::string_view server, const LoginRequest& request) {
  JsonBody body;
  body.begin_object().text("email", request.email).bytes("verifier", request.verifier);
  device_json(body, request.device);
  body.end_object();
  return post_for_session(core, std::string(server) + std::string(kLoginPath), body.take());
}

Result<SessionReply> post_for_session(db::Core& core, std::string url, std::vector<std::uint8_t> body) {
  // The nullopt is the bearer: no session exists yet at this point.
  transport::HttpRequest http{"POST", std::move(url), std::nullopt, std::move(body)};
  VC_TRY_ASSIGN(transport::HttpResponse response, send_request(core, std::move(http)));
  // Set up before decoding, so the body is zeroed when decoding fails too.
  WipeResponse wipe{response};
  VC_TRY_ASSIGN(std::optional<SessionReply> reply, decode_session_reply(response));
  // decode_session_reply treats a blank success as a valid "none"; a sign-in cannot go on without
  // tokens, so here it becomes an error.
  if (!reply) return fail(empty_answer());
  return std::move(*reply);
}

Result<std::optional<SessionReply>> decode_session_reply(const transport::HttpResponse& response) {
  // The status is judged before the body, so a well-formed session under a 500 is still a refusal.
  if (!is_success(response.status)) return fail(map_server_error(response));
  if (is_blank(response.body)) return std::optional<SessionReply>();
  std::optional<Json> value = parse_strict(response.body);
  if (!value) return fail(unreadable_answer());
  // The parsed tree holds its own strings beside the raw body, so it needs a wipe of its own.
  WipeJson wipe{*value};
  std::optional<SessionReply> reply = decode_session_value(*value);
  if (!reply) return fail(unreadable_answer());
  return reply;
}

Result<backup::StoredKey> check_server_wrapped_key(const crypto::KeyId& key_id, std::span<const std::uint8_t> blob) {
  constexpr std::size_t kSaltEnd = std::tuple_size_v<backup::Salt>;  // 16
  constexpr std::size_t kParamsEnd = kSaltEnd + 12;                   // 28
  static_assert(kParamsEnd + crypto::kWrappedKeyBytes == kRecoveryBlobBytes);
  // The blob is 16 bytes of salt, 12 of costs and 72 of wrapped key, 100 in all. The exact test
  // comes first because the fixed offsets below would otherwise read past a short blob.
  if (blob.size() != kRecoveryBlobBytes) return fail_invalid("запертый словами ключ с сервера неверной длины");
  backup::StoredKey stored;
  stored.key_id = key_id;
  std::copy(blob.begin(), blob.begin() + kSaltEnd, stored.salt.begin());
  VC_TRY_ASSIGN(stored.params, backup::check_kdf_params(crypto::kdf_params_from_bytes(
                                   std::span<const std::uint8_t, 12>(blob.data() + kSaltEnd, 12))));
  std::copy(blob.begin() + kParamsEnd, blob.end(), stored.wrapped.begin());
  return stored;
}

Result<bool> adopt_server_key(db::Core& core, const backup::StoredKey& stored, crypto::KeyView data_key) {
  // Read before anything is written: a damaged record stops the adoption here, and saving first
  // would lose the old key id that `replaced` compares.
  VC_TRY_ASSIGN(std::optional<backup::StoredKey> existing, backup::load_stored_key(core));
  bool replaced = existing && existing->key_id != stored.key_id;
  // The data key goes into the key store first, so "backup.key" never names a key that
  // this device lacks.
  VC_TRY(crypto::store_data_key(core, stored.key_id, data_key));
  VC_TRY(backup::save_stored_key(core, stored));
  VC_TRY_ASSIGN(std::optional<std::string> checked_at, settings::get_setting(core, backup::kWordsCheckedAtSetting));
  // With the same key and an earlier check, the old time stays; a sign-in to the same account does
  // not ask for the words again.
  if (replaced || !checked_at) VC_TRY(backup::mark_words_checked(core));
  return replaced;
}

Result<AccountStatus> finish_sign_in(db::Core& core, SessionCache& cache, std::string server, std::string email,
                                     const SessionReply& reply) {
  {
    // The inner block lets go of the core lock before save_session is called with the same core.
    auto locked = core.lock();
    VC_TRY(settings::set_local_setting(locked.conn(), backup::kWordsPendingSetting, "0"));
  }
  Session session;
  session.server = std::move(server);
  session.email = std::move(email);
  session.user_id = reply.tokens.user_id;
  session.device_id = reply.tokens.device_id;
  session.refresh_token = reply.tokens.refresh_token.str();
  VC_TRY(save_session(core, cache, session));
  // Saved first: a token cached for a session the store does not hold would let this
  // process act signed in while the next start finds nobody.
  cache_access_token(cache, reply.tokens.access_token.str(), reply.tokens.access_expires_at);
  return status_from_session(session);
}

void give_back_session(db::Core& core, std::string_view server, const SessionReply& reply) {
  // The bearer comes from the reply, not the cache, which is filled only after the session has
  // been saved.
  transport::HttpRequest http{"POST", std::string(server) + std::string(kLogoutPath), reply.tokens.access_token.str(),
                        std::nullopt};
  (void)send_request(core, std::move(http));
}

Result<LoginOutcome> account_login(db::Core& core, LoginInput input) {
  // Declared ahead of the checks, so each early return zeroes the password as well.
  struct WipePassword {
    std::string& password;
    ~WipePassword() { crypto::wipe_string(password); }
  } wipe{input.password};
  // These checks need neither lock nor network, and their order decides which message appears when
  // several fields are bad.
  VC_TRY_ASSIGN(std::string server, check_server_address(input.server));
  VC_TRY_ASSIGN(std::string email, check_email(input.email));
  VC_TRY_ASSIGN(std::string device_name, check_device_name(input.device_name));
  // Spaces alone are a password; only nothing at all is refused.
  if (input.password.empty()) return fail(CoreError::account("введите пароль"));

  // Taken before the session is looked up and held to the end, so a second sign-in cannot also
  // find the device signed out.
  auto account = lock_account(core);
  VC_TRY_ASSIGN(std::optional<Session> existing, load_session(core, account.cache()));
  if (existing) return fail(already_signed_in());
  VC_TRY_ASSIGN(PasswordKeys keys, prelogin(core, server, email, input.password));
  LoginRequest request{email, keys.verifier, DeviceInfo{std::move(device_name)}};
  VC_TRY_ASSIGN(SessionReply reply, login(core, server, request));
  auto outcome = complete_login(core, account.cache(), server, std::move(email), keys, reply);
  // Reached only with a decoded reply. When prelogin or login fails, the function has already
  // returned, with no token to log out with.
  if (!outcome) give_back_session(core, server, reply);
  return outcome;
}

}  // namespace vindrel_core::account
