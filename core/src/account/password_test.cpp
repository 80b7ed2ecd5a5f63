/*
 * Drives the password change against scripted server answers and then inspects the requests that
 * were sent. The fixture supplies a signed-in device with a data key, and the tests take a text
 * image of its stored state before and after a change to show that nothing moved. Refusals are
 * checked by their error text together with an empty request list, while the success test derives
 * the keys again on its own and opens the wrapped key it finds in the body.
 */
#include "account/password.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_testing.hpp"
#include "account/keys.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"

namespace vindrel_core::account {
namespace {

using nlohmann::ordered_json;
using testing::AccountCore;
using testing::expect_account_error;
using testing::member_names;
using testing::sample_session;

constexpr std::string_view kCurrent = "old lantern 19 pebble orchard";
constexpr std::string_view kNew = "glacier trombone 47 saffron quietly";
// The account was made with more passes than new passwords get.
constexpr crypto::KdfParams kAccountCosts{65536, 4, 1};

using testing::unb64;

// A signed-in device with its words and data key in place.
class PasswordChangeTest : public ::testing::Test {
 protected:
  AccountCore ac;
  crypto::SecretText phrase;
  crypto::Key data_key;
  backup::StoredKey stored;
  // Fixed, so a test can derive the expected verifier itself and tell the new password's salt from
  // this one.
  std::vector<std::uint8_t> account_salt = std::vector<std::uint8_t>(16, 0x33);

  void SetUp() override {
    ac.sign_in();
    stored = ac.set_up_words(phrase, data_key);
  }
  // The server's answer to a prelogin: the account's salt and its 4 passes, which the current
  // password must be derived with.
  std::string prelogin_body() const {
    return ordered_json{{"salt", testing::base64(account_salt)},
                        {"kdf",
                         {{"memory_kib", kAccountCosts.memory},
                          {"iterations", kAccountCosts.iterations},
                          {"parallelism", kAccountCosts.lanes}}}}
        .dump();
  }
  void expect_prelogin() { ac.net->expect("POST", ac.url(kPreloginPath), 200, prelogin_body()); }
  static PasswordChangeInput input(std::string_view current = kCurrent, std::string_view password = kNew) {
    return PasswordChangeInput{std::string(current), std::string(password)};
  }
  // Everything the device keeps, to show that a change writes none of it.
  std::string device_image() {
    std::string image;
    auto locked = ac.fx.core->lock();
    // ORDER BY keeps the image stable, so two images can be compared as plain strings.
    auto stmt = locked->prepare("SELECT key || '=' || value FROM settings ORDER BY key");
    EXPECT_TRUE(stmt);
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row);
      // EXPECT_TRUE does not stop the function, so a failed step must also end the loop here or it
      // would be dereferenced.
      if (!row || !*row) break;
      image += stmt->column_text(0).value_or("") + "\n";
    }
    image += ac.store->peek(kSessionEntryName).value_or("no session") + "\n";
    // Records only whether the store has an entry under the key id, not its value.
    image += ac.store->peek(crypto::hex_lower(stored.key_id)).has_value() ? "key" : "no key";
    return image;
  }
};

TEST_F(PasswordChangeTest, RefusedBeforeAnyRequest) {
  // With no session on this device, the empty password still gets its own text, which shows that
  // it is checked before the session is loaded.
  AccountCore signed_out;
  expect_account_error(account_password_change(signed_out.core(), input("")), "введите нынешний пароль");
  expect_account_error(account_password_change(signed_out.core(), input()), "устройство не вошло в аккаунт");

  struct Case {
    std::string name;
    PasswordChangeInput input;
    std::string_view error;
  } cases[] = {
      {"empty current password", input("", kNew), "введите нынешний пароль"},
      {"weak and equal: the policy speaks first", input("short", "short"), "пароль — не короче 12 знаков"},
      {"strong and equal", input(kNew, kNew), "новый пароль совпадает с нынешним"},
  };
  // Not const, because each case's input is moved into the call. The "short" pair breaks both the
  // policy and the equality rule, so its text shows which is checked first.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_account_error(account_password_change(ac.core(), std::move(c.input)), c.error);
  }
  EXPECT_TRUE(signed_out.net->sent().empty());
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(PasswordChangeTest, DataKeyMustBeOnTheDevice) {
  std::string upper(kNew);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    bool stored_key;
    std::string_view error;
  } cases[] = {
      {"no stored key", false, "ключа данных нет: войдите в аккаунт заново"},
      {"stored key without its data key", true, "ключа данных нет на устройстве: введите слова восстановления"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case: signed in, but without the words and data key the fixture's own
    // device has.
    AccountCore device;
    device.sign_in();
    if (c.stored_key) {
      // Saves the stored record alone, so the key id is known here while the data key itself is
      // absent.
      ASSERT_TRUE(backup::save_stored_key(device.core(), stored));
    }
    // Passwords that differ in letter case alone are different: the change goes on.
    expect_account_error(account_password_change(device.core(), input(kNew, upper)), c.error);
    // The data key is required before the prelogin, so a device without it sends nothing.
    EXPECT_TRUE(device.net->sent().empty());
  }
}

TEST_F(PasswordChangeTest, ProvesTheCurrentPasswordAndSendsTheNewOneAtTheFloorCosts) {
  std::string before = device_image();
  expect_prelogin();
  ac.net->expect("POST", ac.url(kPasswordPath), 204);
  auto changed = account_password_change(ac.core(), input());
  ASSERT_TRUE(changed) << changed.error().debug();

  auto sent = ac.net->sent();
  // The prelogin comes first and the change second; the indexes below rely on exactly two
  // requests.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.test"})");
  EXPECT_FALSE(sent[0].bearer);
  EXPECT_EQ(sent[1].bearer, "access-1");
  ordered_json body = ordered_json::parse(*sent[1].body);
  EXPECT_EQ(member_names(body), (std::vector<std::string>{"verifier", "key_id", "password"}));
  // Derived with the account's salt and 4 passes. Using the 3 passes meant for new passwords would
  // give another verifier and fail the comparison.
  auto current = derive_password_keys(crypto::as_bytes(kCurrent), account_salt, kAccountCosts);
  ASSERT_TRUE(current);
  EXPECT_EQ(body["verifier"], testing::base64(current->verifier));
  EXPECT_EQ(body["key_id"], testing::base64(stored.key_id));

  ordered_json password = body["password"];
  EXPECT_EQ(member_names(password), (std::vector<std::string>{"salt", "kdf", "verifier", "wrapped_key"}));
  // 3 iterations although the account had 4: the costs of the old password are not carried over to
  // the new one.
  EXPECT_EQ(password["kdf"].dump(), R"({"memory_kib":65536,"iterations":3,"parallelism":1})");
  std::vector<std::uint8_t> salt = unb64(password["salt"]);
  EXPECT_NE(salt, account_salt);
  auto fresh = derive_password_keys(crypto::as_bytes(kNew), salt, {65536, 3, 1});
  ASSERT_TRUE(fresh);
  EXPECT_EQ(password["verifier"], testing::base64(fresh->verifier));
  std::vector<std::uint8_t> wrapped = unb64(password["wrapped_key"]);
  crypto::WrappedKey copy{};
  // Must hold before the copy, since the destination is a fixed-size array.
  ASSERT_EQ(wrapped.size(), copy.size());
  std::copy(wrapped.begin(), wrapped.end(), copy.begin());
  // Opening the wrapping with a key derived from the new password and the sent salt, under the
  // stored key id, shows that the three belong together and that the data key inside is unchanged.
  auto opened = backup::unwrap_data_key(fresh->kek, copy, stored.key_id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == data_key);

  EXPECT_EQ(device_image(), before);
  EXPECT_EQ(ac.cached_access_token(), "access-1");
}

// The device cannot tell that the password is wrong: it derives a verifier from whatever was
// typed, and the refusal comes from the server's 403. Unlike a 401, this leads to no token
// renewal, and the session stays as it was.
TEST_F(PasswordChangeTest, WrongCurrentPasswordChangesNothing) {
  std::string before = device_image();
  expect_prelogin();
  ac.net->expect("POST", ac.url(kPasswordPath), 403, R"({"error":"wrong_password"})");
  expect_account_error(account_password_change(ac.core(), input()), "нынешний пароль неверный");
  EXPECT_EQ(device_image(), before);
  EXPECT_EQ(ac.cached_access_token(), "access-1");
}

TEST_F(PasswordChangeTest, TokenAboutToExpireIsRenewedAndARejectedOneOnceMore) {
  // 30'000 ms leaves half a minute, under the one-minute limit, so the first renewal happens
  // before the change is sent.
  ac.sign_in(sample_session(), "access-1", db::now_ms() + 30'000);
  expect_prelogin();
  // The new token lasts 900'000 ms, or 15 minutes, so the second renewal can only come from the
  // 401 and not from expiry.
  ac.net->expect("POST", ac.url(kRefreshPath), 200, testing::tokens_body("access-2", db::now_ms() + 900'000, "r-2"));
  ac.net->expect("POST", ac.url(kPasswordPath), 401, R"({"error":"unauthorized"})");
  ac.net->expect("POST", ac.url(kRefreshPath), 200, testing::tokens_body("access-3", db::now_ms() + 900'000, "r-3"));
  ac.net->expect("POST", ac.url(kPasswordPath), 204);
  ASSERT_TRUE(account_password_change(ac.core(), input()));

  auto sent = ac.net->sent();
  // In order: prelogin, renewal, change refused with 401, renewal, change accepted. The two
  // changes are therefore at indexes 2 and 4.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].bearer, "access-2");
  EXPECT_EQ(sent[4].bearer, "access-3");
  // Equal bodies mean the retry reuses the same salt and wrapped key; deriving them again would
  // produce a different salt.
  EXPECT_EQ(sent[2].body, sent[4].body) << "the same change is sent again";
  auto session = ac.stored_session();
  ASSERT_TRUE(session);
  // Each renewal hands out a new refresh token, and the stored session must end with the last one,
  // r-3, not r-2.
  EXPECT_EQ(session->refresh_token, "r-3");
}

}  // namespace
}  // namespace vindrel_core::account
