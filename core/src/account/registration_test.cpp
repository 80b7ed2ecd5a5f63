/*
 * Runs account_register from typed input to stored session against a scripted transport and a key
 * store that can be made to fail. The tests follow the order of the call: input checks, the state
 * of the device, the request itself, refusals by the server, and a failure after the server has
 * accepted. Refusals before the request must leave nothing sent, and later failures must leave the
 * device signed out.
 */
#include "account/registration.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "account/account_testing.hpp"
#include "account/checks.hpp"
#include "account/keys.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {
namespace {

using nlohmann::ordered_json;
using testing::AccountCore;
using testing::expect_account_error;
using testing::kServer;

using testing::kDeviceId;
using testing::kNewPassword;
using testing::kUserId;
using testing::member_names;

using testing::unb64;

std::string session_reply_body() {
  return testing::session_reply_body(kUserId, kDeviceId, "access-new", 1'900'000'000'000, "refresh-new",
                                     nlohmann::json::array());
}

// A device whose recovery words are set up: the stored backup key (cheap words costs)
// and its data key in the key store.
class AccountRegisterTest : public ::testing::Test {
 protected:
  AccountCore ac;
  crypto::SecretText phrase;
  crypto::Key data_key;
  backup::StoredKey stored;

  void SetUp() override { stored = ac.set_up_words(phrase, data_key); }
  // For tests that use their own AccountCore and care only that words exist: the phrase and the
  // key are dropped.
  static void set_up_words(AccountCore& on) {
    crypto::SecretText words;
    crypto::Key key;
    on.set_up_words(words, key);
  }
  // Untidy on purpose, to show what gets cleaned. The address loses its spaces and slashes, the
  // e-mail is trimmed and lowercased, and the invite and device name are only trimmed, so "CLUB"
  // keeps its capitals.
  static RegisterInput input() {
    return RegisterInput{" https://sync.example.test// ", "\n  Welcome to the CLUB \t", " Ada@Example.TEST ",
                         std::string(kNewPassword), "  Ноутбук  "};
  }
  std::optional<std::string> setting(AccountCore& on, std::string_view key) {
    auto value = settings::get_setting(on.core(), key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
  }
  // Looks at each trace a sign-in leaves: the stored session, the cached access token, the current
  // user and the record of the proof sent. One of them left behind would make the device look half
  // signed in.
  void expect_signed_out(AccountCore& on) {
    EXPECT_FALSE(on.stored_session());
    EXPECT_FALSE(on.cached_access_token());
    auto user = current_session(on.core());
    ASSERT_TRUE(user);
    EXPECT_FALSE(*user);
    EXPECT_FALSE(setting(on, kResetProofSentSetting));
  }
};

TEST_F(AccountRegisterTest, InputIsCheckedInOrderBeforeAnythingIsSent) {
  // Each row corrects the field that failed in the row before and leaves the later ones bad, so
  // the message shows which check came first. The long values are one over their limits: 257
  // characters against 256 and 65 against 64. The last invite includes an ideographic space, which
  // must count as white space too.
  RegisterInput good = input();
  struct Case {
    std::string name;
    RegisterInput input;
    std::string_view error;
  } cases[] = {
      {"the address first of all", {"sync.example.test", " ", "nobody", "short", ""},
       "адрес сервера должен выглядеть как https://сервер"},
      {"then the e-mail", {good.server, " ", "nobody@", "short", ""}, "проверьте email"},
      {"then the password's length", {good.server, " ", good.email, std::string(257, 'x'), ""},
       "пароль — не длиннее 256 знаков"},
      {"then its strength", {good.server, " ", good.email, "aaaaaaaaaaaaaaaa", ""},
       "такой пароль легко подобрать: добавьте несколько не связанных слов"},
      {"then the device name", {good.server, " ", good.email, good.password, std::string(65, 'n')},
       "название устройства — от 1 до 64 знаков"},
      {"then the invite", {good.server, " \u3000\r\n ", good.email, good.password, good.device_name},
       "введите код приглашения"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_account_error(account_register(ac.core(), std::move(c.input)), c.error);
  }
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(AccountRegisterTest, DeviceMustBeSignedOutAndHoldItsRecoveryWords) {
  AccountCore signed_in;
  signed_in.sign_in();
  // A bad e-mail on a signed-in device gets the e-mail's message, so the input checks come before
  // the session check.
  RegisterInput bad_email = input();
  bad_email.email = "@example.test";
  expect_account_error(account_register(signed_in.core(), bad_email), "проверьте email");
  expect_account_error(account_register(signed_in.core(), input()), "устройство уже вошло в аккаунт: сначала выйдите");

  AccountCore no_words;
  expect_account_error(account_register(no_words.core(), input()),
                       "сначала запишите слова восстановления: они же восстановят аккаунт");

  AccountCore key_elsewhere;
  // Only the record is saved, without the data key in the key store, which separates this refusal
  // from the one for a device with no words at all.
  ASSERT_TRUE(backup::save_stored_key(key_elsewhere.core(), stored));
  expect_account_error(account_register(key_elsewhere.core(), input()),
                       "ключа копий нет на этом устройстве: сначала введите слова восстановления");

  for (AccountCore* on : {&signed_in, &no_words, &key_elsewhere}) EXPECT_TRUE(on->net->sent().empty());
}

TEST_F(AccountRegisterTest, SendsBothCopiesOfTheDataKeyAndSignsIn) {
  ac.net->expect("POST", ac.url(kRegisterPath), 200, session_reply_body());
  auto status = account_register(ac.core(), input());
  ASSERT_TRUE(status) << status.error().debug();

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "https://sync.example.test/v1/auth/register");
  EXPECT_FALSE(sent[0].bearer);
  // Parsed as ordered_json so that member_names sees the order in which the body was written.
  ordered_json body = ordered_json::parse(*sent[0].body);
  EXPECT_EQ(member_names(body), (std::vector<std::string>{"invite", "email", "salt", "kdf", "verifier", "reset_proof",
                                                          "wrapped_keys", "device"}));
  EXPECT_EQ(body["invite"], "Welcome to the CLUB");
  EXPECT_EQ(body["email"], "ada@example.test");
  EXPECT_EQ(body["kdf"].dump(), R"({"memory_kib":65536,"iterations":3,"parallelism":1})");
  EXPECT_EQ(body["reset_proof"], testing::base64(derive_reset_proof_key(data_key)));
  EXPECT_EQ(body["device"].dump(), ordered_json({{"name", "Ноутбук"}, {"platform", kDevicePlatform}}).dump());
  for (std::string_view key : {"salt", "verifier", "reset_proof"}) {
    SCOPED_TRACE(key);
    std::string text = body[std::string(key)];
    // The padding fixes the lengths: 24 characters ending in "==" are 16 bytes, and 44 ending in
    // "=" are 32.
    EXPECT_EQ(text.size(), key == "salt" ? 24u : 44u);
    EXPECT_TRUE(text.ends_with(key == "salt" ? "==" : "="));
  }

  const ordered_json& copies = body["wrapped_keys"];
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& copy : copies) {
    EXPECT_EQ(member_names(copy), (std::vector<std::string>{"key_id", "kind", "ciphertext"}));
    EXPECT_EQ(copy["key_id"], testing::base64(stored.key_id));
  }
  EXPECT_EQ(copies[0]["kind"], "password");
  // 96 characters are 72 bytes: the bare wrapped key. The recovery copy is longer because salt and
  // costs lead it.
  EXPECT_EQ(copies[0]["ciphertext"].get<std::string>().size(), 96u);
  EXPECT_EQ(copies[1]["kind"], "recovery");
  std::vector<std::uint8_t> blob = unb64(copies[1]["ciphertext"]);
  RecoveryBlob expected_blob = recovery_key_blob(stored);
  EXPECT_EQ(blob, std::vector<std::uint8_t>(expected_blob.begin(), expected_blob.end()));
  EXPECT_TRUE(std::equal(stored.salt.begin(), stored.salt.end(), blob.begin())) << "the words' salt leads the blob";

  // The verifier and the password copy come from this salt at the floor costs.
  std::vector<std::uint8_t> salt = unb64(body["salt"]);
  // The password copy has a salt of its own; the words' salt belongs to the recovery blob.
  EXPECT_FALSE(std::equal(salt.begin(), salt.end(), stored.salt.begin()));
  // Goes the way a later login would: derive the keys from the password and the salt that was
  // sent, compare the verifier, then open the password copy and expect the device's own data key.
  auto keys = derive_password_keys(crypto::as_bytes(kNewPassword), salt, {65536, 3, 1});
  ASSERT_TRUE(keys);
  EXPECT_EQ(body["verifier"], testing::base64(keys->verifier));
  std::vector<std::uint8_t> wrapped = unb64(copies[0]["ciphertext"]);
  crypto::WrappedKey copy{};
  // Guards the copy below, which writes into a fixed-size array and would run past its end if the
  // sent value were longer.
  ASSERT_EQ(wrapped.size(), copy.size());
  std::copy(wrapped.begin(), wrapped.end(), copy.begin());
  auto opened = backup::unwrap_data_key(keys->kek, copy, stored.key_id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == data_key);

  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->email, "ada@example.test");
  EXPECT_EQ(status->server, kServer);
  EXPECT_EQ(status->device_id, kDeviceId);
  auto session = ac.stored_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, kUserId);
  EXPECT_EQ(session->refresh_token, "refresh-new");
  EXPECT_EQ(ac.cached_access_token(), "access-new");
  // The request already carried the blob and the proof, so finishing the sign-in records both as
  // delivered and no separate upload is due.
  EXPECT_EQ(setting(ac, backup::kWordsPendingSetting), "0");
  EXPECT_EQ(setting(ac, kResetProofSentSetting), kUserId);
  auto still = backup::load_stored_key(ac.core());
  ASSERT_TRUE(still && *still);
  // Registering reads the words' record and must not rewrite it, or the words on paper might no
  // longer match.
  EXPECT_EQ(**still, stored);
}

TEST_F(AccountRegisterTest, RefusedRegistrationLeavesTheDeviceSignedOut) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string_view error;
    // Set only in the last row, where no answer arrives and the status and body go unused.
    bool transport_fails = false;
  } cases[] = {
      {"e-mail taken", 409, R"({"error":"email_taken"})", "этот email уже зарегистрирован: войдите"},
      {"invite used", 403, R"({"error":"invite_invalid"})", "код приглашения не подходит или уже использован"},
      {"empty answer", 200, "", "сервер прислал пустой ответ"},
      {"no connection", 0, "", "сервер не отвечает: не удалось соединиться", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore device;
    set_up_words(device);
    if (c.transport_fails) {
      device.net->expect_failure("POST", device.url(kRegisterPath), "не удалось соединиться");
    } else {
      device.net->expect("POST", device.url(kRegisterPath), c.status, c.body);
    }
    expect_account_error(account_register(device.core(), input()), c.error);
    // A single request shows that a refusal is not retried, and that no logout is sent for a
    // session that was never granted.
    EXPECT_EQ(device.net->sent().size(), 1u);
    expect_signed_out(device);
  }
}

TEST_F(AccountRegisterTest, AcceptedRegistrationThatFailsHereGivesTheDeviceBack) {
  struct Case {
    std::string name;
    std::function<void(AccountCore&)> break_device;
    std::string error;
  } cases[] = {
      // A proof record that fails after the sign-in keeps the device signed in instead:
      // app/commands/account/commands_test.cpp.
      {"the key store refuses the session",
       [](AccountCore& on) { on.store->fail_set = "хранилище заперто"; },
       "сессия не сохранилась в хранилище ключей: хранилище заперто"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore device;
    set_up_words(device);
    // Comes after set_up_words, which has to write the data key to the same key store that now
    // starts refusing writes.
    c.break_device(device);
    device.net->expect("POST", device.url(kRegisterPath), 200, session_reply_body());
    // The server has already opened a session by the time saving it fails, so the device must end
    // that session with a second request.
    device.net->expect("POST", device.url("/v1/auth/logout"), 204);
    auto status = account_register(device.core(), input());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    auto sent = device.net->sent();
    ASSERT_EQ(sent.size(), 2u);
    // The session never reached the key store, so the logout has to use the access token straight
    // from the reply.
    EXPECT_EQ(sent[1].bearer, "access-new");
    // Lets the key store work normally again before the checks look for anything left behind.
    device.store->fail_set.reset();
    expect_signed_out(device);
  }
}

}  // namespace
}  // namespace vindrel_core::account
