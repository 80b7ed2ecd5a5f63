#include "account/session.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account/account_testing.hpp"
#include "account/answers.hpp"
#include "storage/db.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::expect_account_error;
using testing::kServer;
using testing::sample_session;
using testing::tokens_body;

constexpr std::int64_t kFarLater = 4'000'000'000'000;  // far in the future, ms

Result<transport::HttpResponse> get_devices(AccountCore& ac) {
  return send_authorized_locked(ac.core(), "GET", "/v1/devices");
}

TEST(NeedsRenewal, AMinuteAheadOfTheExpiry) {
  struct Case {
    const char* name;
    bool with_token;
    std::int64_t ahead_ms;
    bool renew;
  };
  const Case cases[] = {
      {"no token (after a restart)", false, 3'600'000, true},
      {"59,999 ms ahead", true, 59'999, true},
      {"exactly 60,000 ms ahead", true, 60'000, true},
      {"60,001 ms ahead", true, 60'001, false},
      {"already expired", true, -1, true},
  };
  const std::int64_t now = 1'700'000'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionCache cache;
    if (c.with_token) cache_access_token(cache, "t", now + c.ahead_ms);
    else cache.access_expires_at = now + c.ahead_ms;
    EXPECT_EQ(needs_renewal(cache, now), c.renew);
  }
}

TEST(SessionRecord, CompactKeysInOrderAndStrictWhenRead) {
  Session s = sample_session("r\"1");
  EXPECT_EQ(session_json(s).view(),
            R"({"server":"https://sync.example.test","email":"ada@example.test",)"
            R"("userId":"0190a1b2-0000-7000-8000-000000000001","deviceId":"0190a1b2-0000-7000-8000-0000000000d1",)"
            R"("refreshToken":"r\"1"})");
  auto back = parse_session(crypto::as_bytes(session_json(s).view()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);

  EXPECT_TRUE(parse_session(crypto::as_bytes(
      R"({"extra":[1],"server":"s","email":"e","userId":"u","deviceId":"d","refreshToken":"r"})")));
  const char* unreadable[] = {
      R"({"server":"s","email":"e","userId":"u","refreshToken":"r"})",
      R"({"server":"s","email":"e","userId":"u","deviceId":7,"refreshToken":"r"})",
      R"({"server":"s","email":"e","userId":"u","deviceId":"d","refreshToken":"r","server":"s"})",
      R"(["s","e","u","d","r"])",
      "not json",
      "",
  };
  for (const char* text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_session(crypto::as_bytes(text)));
  }
}

TEST(LoadSession, ReadsTheStoreOnceAndThenAnswersFromMemory) {
  AccountCore ac;
  ac.store_session();
  auto account = lock_account(ac.core());
  auto first = load_session(ac.core(), account.cache());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, sample_session());
  ac.store->fail_get = "locked";
  auto second = load_session(ac.core(), account.cache());
  ASSERT_TRUE(second && *second) << "answered from the cache";

  AccountCore empty;
  auto lock = lock_account(empty.core());
  auto none = load_session(empty.core(), lock.cache());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  empty.store->put(kSessionEntryName, session_json(sample_session()).view());
  auto still_none = load_session(empty.core(), lock.cache());
  ASSERT_TRUE(still_none);
  EXPECT_FALSE(*still_none) << "an absent session is remembered too";
}

TEST(LoadSession, StoreFailuresAndADamagedRecord) {
  AccountCore no_store(/*install=*/false);
  {
    auto account = lock_account(no_store.core());
    expect_account_error(load_session(no_store.core(), account.cache()),
                         "хранилище ключей на этом устройстве недоступно", CoreError::Kind::Invalid);
  }

  AccountCore ac;
  ac.store->fail_get = "dbus gone";
  auto account = lock_account(ac.core());
  expect_account_error(load_session(ac.core(), account.cache()), "хранилище ключей не ответило: dbus gone");

  ac.store->fail_get.reset();
  ac.store->put(kSessionEntryName, R"({"server":"s","email":"e","userId":"u","refreshToken":"r"})");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    expect_account_error(load_session(ac.core(), account.cache()),
                         "запись сессии аккаунта испорчена: войдите заново");
  }
  ASSERT_TRUE(save_session(ac.core(), account.cache(), sample_session()));
  auto repaired = load_session(ac.core(), account.cache());
  ASSERT_TRUE(repaired && *repaired) << "saving writes over the damaged record";
}

TEST(SaveAndDeleteSession, FailuresKeepTheStatesTheyName) {
  AccountCore ac;
  auto account = lock_account(ac.core());
  ac.store->fail_set = "full";
  expect_account_error(save_session(ac.core(), account.cache(), sample_session()),
                       "сессия не сохранилась в хранилище ключей: full");
  EXPECT_EQ(account.cache().state, SessionCache::State::Unread) << "the cache is left as it was";

  ac.store->fail_set.reset();
  EXPECT_TRUE(delete_session(ac.core(), account.cache())) << "deleting a session never stored succeeds";

  ASSERT_TRUE(save_session(ac.core(), account.cache(), sample_session()));
  cache_access_token(account.cache(), "access-1", kFarLater);
  ac.store->fail_delete = "denied";
  expect_account_error(delete_session(ac.core(), account.cache()), "сессия не стёрлась из хранилища ключей: denied");
  EXPECT_FALSE(account.cache().access_token);
  EXPECT_EQ(account.cache().state, SessionCache::State::Absent);
}

TEST(CurrentSession, GivesTheUserIdOrNone) {
  AccountCore ac;
  auto none = current_session(ac.core());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  AccountCore signed_in;
  signed_in.store_session();
  auto user = current_session(signed_in.core());
  ASSERT_TRUE(user && *user);
  EXPECT_EQ(**user, sample_session().user_id);
}

TEST(SendAuthorized, SignedOutSendsNothing) {
  AccountCore ac;
  expect_account_error(get_devices(ac), "устройство не вошло в аккаунт");
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST(SendAuthorized, AfterARestartRenewsFirstAndRotatesTheStoredToken) {
  AccountCore ac;
  ac.store_session();
  ac.net->expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kFarLater, "refresh-2"))
      .expect("GET", ac.url("/v1/devices"), 200, R"({"devices":[]})");
  auto got = get_devices(ac);
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->status, 200);

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].bearer) << "the renewal carries the refresh token in its body only";
  EXPECT_EQ(sent[0].body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(sent[1].bearer, "access-2");
  EXPECT_FALSE(sent[1].body);

  Session expected = sample_session("refresh-2");
  EXPECT_EQ(ac.stored_session(), expected) << "only the refresh token changes";
  EXPECT_EQ(ac.cached_access_token(), "access-2");
}

TEST(SendAuthorized, AFreshTokenIsUsedAsItIs) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kFarLater);
  ac.net->expect("GET", ac.url("/v1/devices"), 200);
  ASSERT_TRUE(get_devices(ac));
  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bearer, "access-1");
}

TEST(SendAuthorized, OneRejectionRenewsOnceAndResendsTheBody) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kFarLater);
  ac.net->expect("PUT", ac.url("/v1/auth/recovery"), 401, R"({"error":"unauthorized"})")
      .expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kFarLater, "refresh-2"))
      .expect("PUT", ac.url("/v1/auth/recovery"), 204);
  auto got = send_authorized_locked(ac.core(), "PUT", "/v1/auth/recovery", testing::bytes_of(R"({"k":1})"));
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(got->status, 204);
  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bearer, "access-1");
  EXPECT_EQ(sent[2].bearer, "access-2");
  EXPECT_EQ(sent[0].body, R"({"k":1})");
  EXPECT_EQ(sent[2].body, R"({"k":1})");
}

TEST(SendAuthorized, TwoRejectionsSignTheDeviceOut) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kFarLater);
  ac.net->expect("GET", ac.url("/v1/devices"), 401)
      .expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kFarLater, "refresh-2"))
      .expect("GET", ac.url("/v1/devices"), 401);
  expect_account_error(get_devices(ac), "устройство отключено от аккаунта: войдите заново");
  EXPECT_FALSE(ac.stored_session());
  EXPECT_FALSE(ac.cached_access_token());
  auto user = current_session(ac.core());
  ASSERT_TRUE(user);
  EXPECT_FALSE(*user);
  expect_account_error(get_devices(ac), "устройство не вошло в аккаунт");
  EXPECT_EQ(ac.net->sent().size(), 3u);
}

TEST(SendAuthorized, RejectedRenewalSignsTheDeviceOut) {
  AccountCore ac;
  ac.store_session();
  ac.net->expect("POST", ac.url("/v1/auth/refresh"), 401, R"({"error":"unauthorized"})");
  expect_account_error(get_devices(ac), "устройство отключено от аккаунта: войдите заново");
  EXPECT_FALSE(ac.stored_session());
  EXPECT_EQ(ac.net->sent().size(), 1u) << "the request itself is never sent";
}

TEST(SendAuthorized, OtherRefusalsGoToTheCaller) {
  for (auto [status, body] : {std::pair<int, const char*>{403, R"({"error":"quota_exceeded"})"},
                              std::pair<int, const char*>{400, R"({"error":"unauthorized"})"}}) {
    SCOPED_TRACE(status);
    AccountCore ac;
    ac.sign_in(sample_session(), "access-1", kFarLater);
    ac.net->expect("GET", ac.url("/v1/devices"), status, body);
    auto got = get_devices(ac);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(ac.stored_session(), sample_session()) << "nothing deleted";
    EXPECT_EQ(ac.cached_access_token(), "access-1") << "nothing renewed";
  }
}

TEST(SendAuthorized, TransportFailures) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kFarLater);
  ac.net->expect_failure("GET", ac.url("/v1/devices"), "истекло время ожидания");
  expect_account_error(get_devices(ac), "сервер не отвечает: истекло время ожидания");

  AccountCore no_net(/*install=*/false);
  no_net.core().install_secret_store(no_net.store);
  no_net.store_session();
  expect_account_error(get_devices(no_net), "сеть на этом устройстве недоступна");
}

TEST(RefreshTokens, UnusableAnswersLeaveTheSessionAsItWas) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"blank body", 200, " \r\n", "сервер не прислал токены"},
      {"no refresh token", 200,
       R"({"user_id":"u","device_id":"d","access_token":"a","access_expires_at":1})", std::string(kUnreadableAnswerText)},
      {"fractional expiry", 200,
       R"({"user_id":"u","device_id":"d","access_token":"a","access_expires_at":1.5,"refresh_token":"r"})",
       std::string(kUnreadableAnswerText)},
      {"expiry beyond i64", 200,
       R"({"user_id":"u","device_id":"d","access_token":"a","access_expires_at":9223372036854775808,)"
       R"("refresh_token":"r"})",
       std::string(kUnreadableAnswerText)},
      {"token that is not text", 200,
       R"({"user_id":"u","device_id":"d","access_token":5,"access_expires_at":1,"refresh_token":"r"})",
       std::string(kUnreadableAnswerText)},
      {"not JSON", 200, "tokens", std::string(kUnreadableAnswerText)},
      {"server error", 503, "", "ошибка на сервере: попробуйте позже"},
      {"error code", 429, R"({"error":"too_many_requests"})", "слишком много запросов: подождите немного"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore ac;
    ac.store_session();
    ac.net->expect("POST", ac.url("/v1/auth/refresh"), c.status, c.body);
    expect_account_error(get_devices(ac), c.text);
    EXPECT_EQ(ac.stored_session(), sample_session());
    EXPECT_FALSE(ac.cached_access_token());
    EXPECT_EQ(ac.net->sent().size(), 1u);
  }
}

TEST(RefreshTokens, ADeeplyNestedAnswerIsRefusedWithoutCrashing) {
  AccountCore ac;
  ac.store_session();
  const std::size_t depth = 1'000'000;
  ac.net->expect("POST", ac.url("/v1/auth/refresh"), 200, std::string(depth, '[') + std::string(depth, ']'));
  expect_account_error(get_devices(ac), kUnreadableAnswerText);
  EXPECT_EQ(ac.stored_session(), sample_session());
}

// The server retires the old refresh token as soon as it hands out the new one, so a
// key store that refuses the new one must not leave only the dead one behind.
TEST(RefreshTokens, RefusedWriteKeepsTheRotatedTokensAndWritesThemLater) {
  AccountCore ac;
  ac.store_session();
  ac.store->fail_set = "keyring locked";
  ac.net->expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kFarLater, "refresh-2"));
  expect_account_error(get_devices(ac), "сессия не сохранилась в хранилище ключей: keyring locked");
  EXPECT_EQ(ac.stored_session(), sample_session("refresh-1")) << "the store still holds the old record";
  EXPECT_EQ(ac.cached_access_token(), "access-2");

  // Still refused: reported again, nothing sent, nothing lost.
  expect_account_error(get_devices(ac), "сессия не сохранилась в хранилище ключей: keyring locked");
  EXPECT_EQ(ac.net->sent().size(), 1u);

  ac.store->fail_set.reset();
  ac.net->expect("GET", ac.url("/v1/devices"), 200);
  ASSERT_TRUE(get_devices(ac));
  EXPECT_EQ(ac.stored_session(), sample_session("refresh-2"));
  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 2u) << "no second renewal: the first one's tokens are used";
  EXPECT_EQ(sent[1].bearer, "access-2");
}

TEST(RefreshTokens, ADeletedSessionStaysDeletedWhenTheWriteWasRefused) {
  AccountCore ac;
  ac.store_session();
  ac.store->fail_set = "keyring locked";
  ac.net->expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kFarLater, "refresh-2"));
  ASSERT_FALSE(get_devices(ac));
  {
    auto account = lock_account(ac.core());
    ASSERT_TRUE(delete_session(ac.core(), account.cache()));
  }
  expect_account_error(get_devices(ac), "устройство не вошло в аккаунт");
  EXPECT_FALSE(ac.stored_session());
}

TEST(FlagWordsPending, OnlyWhenSignedIn) {
  AccountCore ac;
  ASSERT_TRUE(flag_words_pending(ac.core()));
  EXPECT_EQ(ac.fx.number("SELECT COUNT(*) FROM settings WHERE key = 'account.wordsPending'"), 0);

  AccountCore signed_in;
  signed_in.store_session();
  ASSERT_TRUE(flag_words_pending(signed_in.core()));
  EXPECT_EQ(signed_in.fx.text("SELECT value FROM settings WHERE key = 'account.wordsPending'"), "1");
  EXPECT_EQ(signed_in.fx.number("SELECT synced = 0 AND dirty = 0 FROM settings WHERE key = 'account.wordsPending'"),
            1)
      << "device-local, never pushed";
  EXPECT_TRUE(signed_in.fx.notices.empty());

  AccountCore broken;
  broken.store->fail_get = "locked";
  expect_account_error(flag_words_pending(broken.core()), "хранилище ключей не ответило: locked");
}

}  // namespace
}  // namespace vindrel_core::account
