/*
 * Runs the account functions against a scripted network and a key store held by AccountCore. A
 * test signs in, queues the replies it expects with `net->expect`, calls the function, and then
 * looks at the result, the requests sent and the session left in the store. Tables of cases build
 * a fresh AccountCore per case, so no session or reply carries over. Refusals that must happen
 * before the network is used are checked by an empty list of sent requests.
 */
#include "account/devices.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/account_testing.hpp"
#include "account/answers.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::expect_account_error;
using testing::sample_session;
using testing::tokens_body;

// Given with the access tokens as a time far ahead, so that the first request a test sees is the
// call itself and not a token refresh.
constexpr std::int64_t kLater = 4'000'000'000'000;

// `revoked_at` is pasted in as raw JSON, so a caller can pass "5", "null" or a quoted string. Left
// empty, the member is absent.
std::string device(std::string_view id, std::string_view revoked_at = {}) {
  std::string out = "{\"id\":\"" + std::string(id) +
                    "\",\"name\":\"Ноутбук\",\"platform\":\"linux\",\"current\":false,\"created_at\":1,"
                    "\"last_seen_at\":2";
  if (!revoked_at.empty()) out += ",\"revoked_at\":" + std::string(revoked_at);
  return out + "}";
}

TEST(AccountStatus, SignedOutShowsTheDefaultServer) {
  AccountCore ac;
  auto status = account_status(ac.core());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signed_in);
  // The e-mail and device id must be absent, not empty strings, while the server is filled in for
  // the sign-in form.
  EXPECT_FALSE(status->email);
  EXPECT_FALSE(status->device_id);
  EXPECT_EQ(status->server, kDefaultServer);
}

TEST(AccountStatus, SignedInShowsTheSession) {
  AccountCore ac;
  ac.store_session();
  auto status = account_status(ac.core());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->email, sample_session().email);
  EXPECT_EQ(status->server, sample_session().server);
  EXPECT_EQ(status->device_id, sample_session().device_id);
}

TEST(AccountStatus, SessionErrorsPassOn) {
  AccountCore ac;
  // The entry exists and is valid JSON but lacks the session's members, so it must be reported as
  // damaged and not be taken for a signed-out device.
  ac.store->put(kSessionEntryName, "{}");
  expect_account_error(account_status(ac.core()), "запись сессии аккаунта испорчена: войдите заново");
}

TEST(Logout, SignedOutSendsNothingAndCountsAsNotified) {
  AccountCore ac;
  auto out = logout(ac.core());
  ASSERT_TRUE(out);
  // With nobody signed in there is nothing to tell the server, so the outcome must not suggest
  // that it was missed.
  EXPECT_TRUE(out->server_notified);
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST(Logout, RemovesTheSessionWhateverTheServerSays) {
  struct Case {
    const char* name;
    std::function<void(AccountCore&)> script;
    bool notified;
  };
  // The first two answers count as confirmation, the rest do not. A 200 with the body "bye" falls
  // in the second group, because success needs a readable answer as well as a 2xx status.
  const Case cases[] = {
      {"no content", [](AccountCore& ac) { ac.net->expect("POST", ac.url("/v1/auth/logout"), 204); }, true},
      {"JSON answer", [](AccountCore& ac) { ac.net->expect("POST", ac.url("/v1/auth/logout"), 200, "{}"); }, true},
      {"no network",
       [](AccountCore& ac) { ac.net->expect_failure("POST", ac.url("/v1/auth/logout"), "сервер не найден"); }, false},
      {"error code",
       [](AccountCore& ac) { ac.net->expect("POST", ac.url("/v1/auth/logout"), 404, R"({"error":"device_not_found"})"); },
       false},
      {"unreadable answer", [](AccountCore& ac) { ac.net->expect("POST", ac.url("/v1/auth/logout"), 200, "bye"); },
       false},
      {"token rejected twice",
       [](AccountCore& ac) {
         // The first 401 leads to a refresh, and the logout is then repeated and refused again.
         // Three replies are queued, and the `unused()` check below confirms that all three were
         // taken.
         ac.net->expect("POST", ac.url("/v1/auth/logout"), 401)
             .expect("POST", ac.url("/v1/auth/refresh"), 200, tokens_body("access-2", kLater, "refresh-2"))
             .expect("POST", ac.url("/v1/auth/logout"), 401);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore ac;
    ac.sign_in(sample_session(), "access-1", kLater);
    c.script(ac);
    auto out = logout(ac.core());
    ASSERT_TRUE(out) << out.error().debug();
    EXPECT_EQ(out->server_notified, c.notified);
    // The point of the table: the session is gone in the failing cases as well as in the confirmed
    // ones.
    EXPECT_FALSE(ac.stored_session());
    // Index 0 is the first attempt, so it carries "access-1" even in the case that later refreshes
    // to "access-2".
    EXPECT_EQ(ac.net->sent()[0].bearer, "access-1");
    EXPECT_FALSE(ac.net->sent()[0].body) << "logout has no body";
    auto status = account_status(ac.core());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->signed_in);
    // A scripted reply left over would mean that logout stopped before sending a request the case
    // expects.
    EXPECT_EQ(ac.net->unused(), 0u);
  }
}

TEST(Logout, AStoreThatCannotDeleteIsTheOnlyError) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kLater);
  // The server confirms here, so the error below can come from nothing but the failed deletion.
  ac.net->expect("POST", ac.url("/v1/auth/logout"), 204);
  ac.store->fail_delete = "denied";
  expect_account_error(logout(ac.core()), "сессия не стёрлась из хранилища ключей: denied");
}

TEST(AccountDevices, LiveDevicesInTheServersOrder) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kLater);
  // Of the three devices, "a1" has a revocation time and is dropped, while "c3" with null stays,
  // which leaves "b2" and "c3". The extra "total" member must not disturb decoding.
  std::string body = "{\"devices\":[" + device("b2") + "," + device("a1", "5") + "," + device("c3", "null") +
                     "],\"total\":3}";
  ac.net->expect("GET", ac.url("/v1/devices"), 200, body);
  auto devices = account_devices(ac.core());
  ASSERT_TRUE(devices) << devices.error().debug();
  ASSERT_EQ(devices->size(), 2u);
  const AccountDevice& first = (*devices)[0];
  EXPECT_EQ(first.id, "b2");
  EXPECT_EQ(first.name, "Ноутбук");
  EXPECT_EQ(first.platform, "linux");
  EXPECT_EQ(first.created_at, 1);
  EXPECT_EQ(first.last_seen_at, 2);
  EXPECT_FALSE(first.current);
  EXPECT_EQ((*devices)[1].id, "c3");
  EXPECT_EQ(ac.net->sent()[0].bearer, "access-1");

  // A list whose devices are all revoked is a success with no elements, unlike a reply without a
  // list, which is an error.
  AccountCore all_revoked;
  all_revoked.sign_in();
  all_revoked.net->expect("GET", all_revoked.url("/v1/devices"), 200, "{\"devices\":[" + device("a1", "5") + "]}");
  auto none = account_devices(all_revoked.core());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(AccountDevices, MalformedListsAreRefused) {
  const std::string unreadable(kUnreadableAnswerText);
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  // The blank body has its own text and the 500 is mapped from its error code before any decoding.
  // The others share the unreadable text, whether strict parsing refuses them (repeated key,
  // trailing text) or decoding does (a missing member, 1.5 as a time).
  const Case cases[] = {
      {"blank body", 200, " \n", "сервер не прислал список устройств"},
      {"no devices key", 200, "{}", unreadable},
      {"devices not a list", 200, R"({"devices":{}})", unreadable},
      {"device without last_seen_at", 200,
       R"({"devices":[{"id":"a","name":"n","platform":"p","current":true,"created_at":1}]})", unreadable},
      {"current as text", 200,
       R"({"devices":[{"id":"a","name":"n","platform":"p","current":"yes","created_at":1,"last_seen_at":2}]})",
       unreadable},
      {"revoked_at as text", 200, "{\"devices\":[" + device("a", "\"x\"") + "]}", unreadable},
      {"fractional time", 200,
       R"({"devices":[{"id":"a","name":"n","platform":"p","current":true,"created_at":1.5,"last_seen_at":2}]})",
       unreadable},
      {"repeated key", 200, "{\"devices\":[],\"devices\":[]}", unreadable},
      {"text after the JSON", 200, R"({"devices":[]} [])", unreadable},
      {"server error", 500, R"({"error":"files_unavailable"})",
       "хранилище файлов на сервере недоступно: попробуйте позже"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore ac;
    ac.sign_in(sample_session(), "access-1", kLater);
    ac.net->expect("GET", ac.url("/v1/devices"), c.status, c.body);
    expect_account_error(account_devices(ac.core()), c.text);
    // A bad device list says nothing about the sign-in, so the stored session must come through
    // unchanged.
    EXPECT_EQ(ac.stored_session(), sample_session());
  }
}

TEST(AccountDevices, SignedOutFailsWithoutARequest) {
  AccountCore ac;
  expect_account_error(account_devices(ac.core()), "устройство не вошло в аккаунт");
  // The missing session has to be noticed before anything is sent, as there is no token to
  // authorise the request with.
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST(AccountDeviceRevoke, MalformedIdsAreRefusedBeforeAnything) {
  // In order: empty, one character over the limit of 64, a letter past "f", path characters, a
  // space, and a percent escape.
  const std::string ids[] = {"", std::string(65, 'a'), "abcg", "../auth/logout", "a b", "0190a1b2%2f"};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    AccountCore ac;
    // Signing in first makes sure that the refusal comes from the id check and not from a missing
    // session.
    ac.sign_in();
    expect_account_error(account_device_revoke(ac.core(), id), "неверный id устройства", CoreError::Kind::Invalid);
    EXPECT_TRUE(ac.net->sent().empty());
  }
}

TEST(AccountDeviceRevoke, AnotherDeviceIsDeletedOnTheServer) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kLater);
  // Capital hex digits are allowed and must reach the path unchanged, as the expected URL is built
  // from the same string.
  const std::string id = "0190A1B2-0000-7000-8000-0000000000FF";
  ac.net->expect("DELETE", ac.url("/v1/devices/" + id), 204);
  ASSERT_TRUE(account_device_revoke(ac.core(), id));
  EXPECT_EQ(ac.net->sent()[0].bearer, "access-1");
  EXPECT_EQ(ac.stored_session(), sample_session()) << "this device stays signed in";

  // 64 characters is the longest id accepted, so this one gets past the local check and the
  // refusal comes from the server's 404.
  ac.net->expect("DELETE", ac.url("/v1/devices/" + std::string(64, 'e')), 404, R"({"error":"device_not_found"})");
  expect_account_error(account_device_revoke(ac.core(), std::string(64, 'e')), "такого устройства в аккаунте нет");
}

TEST(AccountDeviceRevoke, OwnIdLogsOutEvenWhenTheServerCannotBeTold) {
  AccountCore ac;
  ac.sign_in(sample_session(), "access-1", kLater);
  // The failed request is the logout's own. Revoking still succeeds, because logout treats an
  // unreachable server as an outcome and not as an error.
  ac.net->expect_failure("POST", ac.url("/v1/auth/logout"), "не удалось соединиться");
  ASSERT_TRUE(account_device_revoke(ac.core(), sample_session().device_id));
  EXPECT_FALSE(ac.stored_session());
  EXPECT_EQ(ac.net->sent().size(), 1u) << "no DELETE for this device";
}

TEST(AccountDeviceRevoke, SignedOutCannotRevokeOthers) {
  AccountCore ac;
  // The id is well formed on purpose. A malformed one would be refused earlier with a different
  // error, and the signed-out path would not be reached.
  expect_account_error(account_device_revoke(ac.core(), "abc-123"), "устройство не вошло в аккаунт");
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST(SuggestDeviceName, HostNameOrAFallback) {
  struct Case {
    const char* name;
    std::optional<std::string> env, system;
    std::string expected;
  };
  // The blank and the non-UTF-8 variable differ: "  " is valid text, so it is chosen and gives the
  // fallback, whereas "bad\xff" is passed over and "laptop" is used.
  const Case cases[] = {
      {"environment kept as it is", "  workstation ", "other", "  workstation "},
      {"blank environment ends the search", "  ", "other", "Компьютер"},
      {"environment not UTF-8 falls to the system", "bad\xff", "laptop", "laptop"},
      {"no environment", std::nullopt, "laptop", "laptop"},
      {"system name not UTF-8", std::nullopt, "bad\xff", "Компьютер"},
      {"nothing", std::nullopt, std::nullopt, "Компьютер"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(suggest_device_name(c.env, c.system), c.expected);
  }
  // The real name depends on the machine running the test, so all that can be checked is that the
  // fallback rules out an empty one.
  EXPECT_FALSE(account_device_name().empty());
}

}  // namespace
}  // namespace vindrel_core::account
