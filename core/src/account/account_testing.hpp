// Test-only: a Core in memory with a key store that can be told to fail, and a scripted
// transport that answers from a list of expected requests and keeps every request it
// got, so a test can assert the method, URL, bearer token and body of each call and
// that nothing else went out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/secret_store.hpp"
#include "storage/storage_testing.hpp"
#include "storage/transport.hpp"
#include "text/base64.hpp"

namespace vindrel_core::account::testing {

inline constexpr std::string_view kServer = "https://sync.example.test";
// The account and device the tests sign in as.
inline constexpr std::string_view kUserId = "0190a1b2-0000-7000-8000-000000000001";
inline constexpr std::string_view kDeviceId = "0190a1b2-0000-7000-8000-0000000000d1";
// The account's answer to a reply it cannot read.
inline constexpr std::string_view kUnreadableAnswer = "сервер прислал ответ, который приложение не понимает: обновите его";
// A password the checks accept, for a new account or a reset.
inline constexpr std::string_view kNewPassword = "glacier trombone 47 saffron quietly";

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
inline std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// Padded standard base64, as the server writes byte fields.
inline std::string base64(std::span<const std::uint8_t> bytes) { return text::base64_encode(bytes); }
// A server answer with the given status and body.
inline transport::HttpResponse answer(std::uint16_t status, std::string_view body,
                                std::optional<std::uint64_t> retry_after = std::nullopt) {
  return {status, retry_after, bytes_of(body)};
}
// The member names of a JSON object in their order.
inline std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// The bytes of a base64 member of a sent body; empty (and a failure) when it is not base64.
inline std::vector<std::uint8_t> unb64(const std::string& text) {
  auto bytes = text::base64_decode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes.value_or(std::vector<std::uint8_t>());
}

// n bytes counting up from `first`: recognisable key material for the tests.
inline std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> out(n);
  std::iota(out.begin(), out.end(), first);
  return out;
}
// Cheap Argon2id costs for words and test passwords.
inline constexpr crypto::KdfParams kCheapParams{8, 1, 1};

// One request as the transport received it.
struct SentRequest {
  std::string method;
  std::string url;
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  nlohmann::json body_json() const { return body ? nlohmann::json::parse(*body) : nlohmann::json(); }
};

// Answers requests in order from its script. A request that does not match the next
// entry's method and URL, or comes when the script is used up, fails the test; the
// latter also gets a transport failure back.
class ScriptedTransport final : public transport::HttpTransport {
 public:
  ScriptedTransport& expect(std::string method, std::string url, std::uint16_t status, std::string_view body = {},
                            std::optional<std::uint64_t> retry_after = std::nullopt) {
    std::lock_guard lock(mutex_);
    transport::HttpResponse response{status, retry_after, bytes_of(body)};
    script_.push_back({std::move(method), std::move(url), std::move(response)});
    return *this;
  }
  // A transport failure with the given text, and the kind it is.
  ScriptedTransport& expect_failure(std::string method, std::string url, std::string error,
                                    transport::FailureKind kind = transport::FailureKind::Unreached) {
    std::lock_guard lock(mutex_);
    script_.push_back({std::move(method), std::move(url), transport::TransportError{kind, std::move(error)}});
    return *this;
  }

  transport::TransportResult<transport::HttpResponse> request(transport::HttpRequest request) override {
    std::lock_guard lock(mutex_);
    SentRequest sent{request.method, request.url, request.bearer, std::nullopt};
    if (request.body) sent.body = text_of(*request.body);
    sent_.push_back(sent);
    if (script_.empty()) {
      ADD_FAILURE() << "unexpected request " << request.method << " " << request.url;
      return std::unexpected(transport::TransportError{{}, "нет ответа в сценарии"});
    }
    Entry entry = std::move(script_.front());
    script_.pop_front();
    EXPECT_EQ(request.method, entry.method) << "request " << sent_.size();
    EXPECT_EQ(request.url, entry.url) << "request " << sent_.size();
    if (auto* error = std::get_if<transport::TransportError>(&entry.answer)) return std::unexpected(*error);
    return std::get<transport::HttpResponse>(entry.answer);
  }

  std::vector<SentRequest> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t unused() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }

 private:
  struct Entry {
    std::string method;
    std::string url;
    std::variant<transport::HttpResponse, transport::TransportError> answer;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> script_;
  std::vector<SentRequest> sent_;
};

// A MemorySecretStore whose operations can be made to fail with a given text.
class SwitchableStore final : public secret_store::SecretStore {
 public:
  std::optional<std::string> fail_get, fail_set, fail_delete;

  secret_store::StoreResult<std::optional<crypto::SecretBytes>> get_secret(std::string_view name) override {
    if (fail_get) return std::unexpected(*fail_get);
    return inner_.get_secret(name);
  }
  secret_store::StoreResult<void> set_secret(std::string_view name, std::span<const std::uint8_t> value) override {
    if (fail_set) return std::unexpected(*fail_set);
    return inner_.set_secret(name, value);
  }
  secret_store::StoreResult<void> delete_secret(std::string_view name) override {
    if (fail_delete) return std::unexpected(*fail_delete);
    return inner_.delete_secret(name);
  }

  // The entry's text, bypassing the failure switches; none when absent.
  std::optional<std::string> peek(std::string_view name) {
    auto got = inner_.get_secret(name);
    if (!got || !*got) return std::nullopt;
    return std::string((*got)->span().begin(), (*got)->span().end());
  }
  void put(std::string_view name, std::string_view text) { (void)inner_.set_secret(name, crypto::as_bytes(text)); }

 private:
  secret_store::MemorySecretStore inner_;
};

inline Session sample_session(std::string refresh_token = "refresh-1") {
  Session s;
  s.server = std::string(kServer);
  s.email = "ada@example.test";
  s.user_id = std::string(kUserId);
  s.device_id = std::string(kDeviceId);
  s.refresh_token = std::move(refresh_token);
  return s;
}

// The answer of "/v1/auth/refresh" with the given tokens.
inline std::string tokens_body(std::string_view access, std::int64_t expires_at, std::string_view refresh) {
  nlohmann::json j = {{"user_id", kUserId},
                      {"device_id", kDeviceId},
                      {"access_token", access},
                      {"access_expires_at", expires_at},
                      {"refresh_token", refresh}};
  return j.dump();
}

// A 200 SessionReply text with the given tokens and "wrapped_keys" array.
inline std::string session_reply_body(std::string_view user_id, std::string_view device_id, std::string_view access,
                                      std::int64_t expires_at, std::string_view refresh,
                                      const nlohmann::json& wrapped_keys) {
  nlohmann::json j = {{"user_id", user_id},
                      {"device_id", device_id},
                      {"access_token", access},
                      {"access_expires_at", expires_at},
                      {"refresh_token", refresh},
                      {"wrapped_keys", wrapped_keys}};
  return j.dump();
}

struct AccountCore {
  vindrel_core::testing::CoreFixture fx;
  std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
  std::shared_ptr<ScriptedTransport> net = std::make_shared<ScriptedTransport>();

  explicit AccountCore(bool install = true) {
    if (!install) return;
    fx.core->install_secret_store(store);
    fx.core->install_transport(net);
  }
  db::Core& core() { return *fx.core; }
  std::string url(std::string_view path) const { return std::string(kServer) + std::string(path); }

  // A session in the key store only, as after a restart (the cache still unread).
  void store_session(const Session& session = sample_session()) {
    store->put(kSessionEntryName, session_json(session).view());
  }
  // A session stored and cached with a live access token, as right after a sign-in.
  void sign_in(const Session& session = sample_session(), std::string access = "access-1",
               std::int64_t expires_at = db::now_ms() + 15 * 60'000) {
    auto locked = lock_account(*fx.core);
    ASSERT_TRUE(save_session(*fx.core, locked.cache(), session));
    cache_access_token(locked.cache(), std::move(access), expires_at);
  }
  // Recovery words (cheap costs) with their stored backup key and data key in place, as
  // on a device whose words were confirmed.
  backup::StoredKey set_up_words(crypto::SecretText& phrase_out, crypto::Key& key_out,
                                 std::uint8_t entropy_seed = 7) {
    auto fresh = crypto::new_data_key();
    EXPECT_TRUE(fresh);
    if (!fresh) return {};
    std::array<std::uint8_t, backup::kEntropyBytes> entropy{};
    entropy.fill(entropy_seed);
    phrase_out = backup::entropy_to_phrase(entropy);
    auto made = backup::stored_key_for_words(phrase_out.view(), fresh->key_id, fresh->key, kCheapParams);
    EXPECT_TRUE(made);
    if (!made) return {};
    EXPECT_TRUE(backup::save_stored_key(*fx.core, *made));
    EXPECT_TRUE(crypto::store_data_key(*fx.core, made->key_id, fresh->key));
    key_out = fresh->key;
    return *made;
  }
  std::optional<Session> stored_session() {
    auto text = store->peek(kSessionEntryName);
    if (!text) return std::nullopt;
    return parse_session(crypto::as_bytes(*text));
  }
  std::optional<std::string> cached_access_token() {
    auto locked = lock_account(*fx.core);
    auto& token = locked.cache().access_token;
    if (!token) return std::nullopt;
    return token->str();
  }
};

// The error's kind and displayed text.
template <class T>
void expect_account_error(const Result<T>& result, std::string_view text,
                          CoreError::Kind kind = CoreError::Kind::Account) {
  ASSERT_FALSE(result.has_value()) << "expected the error " << text;
  EXPECT_EQ(result.error().kind(), kind) << result.error().debug();
  EXPECT_EQ(result.error().text(), text);
}

}  // namespace vindrel_core::account::testing
