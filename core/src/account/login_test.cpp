/*
 * Runs the whole sign-in against a scripted network and an in-memory account, then tests key
 * adoption and reply decoding on their own. server_account builds one set of keys and copies, and
 * the JSON helpers turn it into server answers that single cases then bend. The fixture queues the
 * expected requests, and the tests compare the error text, the requests sent and what the device
 * holds afterwards. Loops over cases build a new AccountCore per case, so nothing stored by one
 * case reaches the next.
 */
#include "account/login.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "account/account_testing.hpp"
#include "account/devices.hpp"
#include "account/keys.hpp"
#include "account/recovery.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::expect_account_error;
using testing::kServer;
using nlohmann::ordered_json;

// Leading and trailing spaces belong to the password: nothing trims it.
using testing::kDeviceId;
using testing::kUserId;

constexpr std::string_view kPaddedPassword = " correct horse battery staple ";

// Standard base64 with padding, written here rather than borrowed so that the answers
// the tests build do not lean on the reader they check.
std::string b64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and read out six at a time. A lone byte 0x01 gives n =
    // 0x010000, indices 0 and 16, and so "AQ==".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    // The third character needs a second input byte and the fourth needs a third; where the byte
    // is absent, '=' takes its place.
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

using testing::filled;

// What the server holds for the test account. The Argon2id run at the real costs is
// made once for the whole binary.
struct ServerAccount {
  std::vector<std::uint8_t> salt = filled(16, 0x40);
  PasswordKeys keys;
  crypto::Key data_key;
  crypto::KeyId key_id{};
  crypto::WrappedKey password_copy{};
  backup::StoredKey recovery;
  RecoveryBlob blob{};
};

const ServerAccount& server_account() {
  // A function-local static is built on the first call and shared afterwards. Tests get it as
  // const, so a case that needs a variant must change a copy.
  static const ServerAccount account = [] {
    ServerAccount a;
    auto keys = derive_password_keys(crypto::as_bytes(kPaddedPassword), a.salt, crypto::kDefaultKdfParams);
    // The lambda returns a value, so gtest's ASSERT macros cannot be used in it. A throw fails the
    // calling test, and the static stays unbuilt, so the next call tries again.
    if (!keys) throw std::runtime_error(keys.error().debug());
    a.keys = *keys;
    // Rising bytes, 0x80 to 0x9f here and 0x01 to 0x10 in the key id, make a shifted or swapped
    // copy visible, which equal bytes would hide.
    std::iota(a.data_key.data(), a.data_key.data() + 32, std::uint8_t{0x80});
    std::iota(a.key_id.begin(), a.key_id.end(), std::uint8_t{0x01});
    auto wrapped = crypto::wrap_key(a.keys.kek, a.data_key, a.key_id);
    if (!wrapped) throw std::runtime_error(wrapped.error().debug());
    a.password_copy = *wrapped;
    a.recovery.key_id = a.key_id;
    std::iota(a.recovery.salt.begin(), a.recovery.salt.end(), std::uint8_t{0xc0});
    a.recovery.params = crypto::kDefaultKdfParams;
    // Plain filler instead of a real locked key: sign-in stores this part without opening it, so
    // no recovery words are needed here.
    std::iota(a.recovery.wrapped.begin(), a.recovery.wrapped.end(), std::uint8_t{0x20});
    // Sign-in has to rebuild the same record from this blob; the tests compare the stored JSON
    // with the JSON of `recovery`.
    a.blob = recovery_key_blob(a.recovery);
    return a;
  }();
  return account;
}

// Takes spans of any length and any kind text, so the cases can build copies the client must
// refuse.
ordered_json copy_json(std::span<const std::uint8_t> key_id, std::string_view kind,
                       std::span<const std::uint8_t> ciphertext) {
  return {{"key_id", b64(key_id)}, {"kind", kind}, {"ciphertext", b64(ciphertext)}};
}
ordered_json password_copy() {
  const auto& a = server_account();
  return copy_json(a.key_id, "password", a.password_copy);
}
ordered_json recovery_copy() {
  const auto& a = server_account();
  return copy_json(a.key_id, "recovery", a.blob);
}

// The password copy sits at index 0 and the recovery copy at index 1; the decoding tests change
// them by those positions.
ordered_json session_reply(ordered_json copies = ordered_json::array({password_copy(), recovery_copy()})) {
  return {{"user_id", kUserId},         {"device_id", kDeviceId},         {"access_token", "access-login"},
          {"access_expires_at", 1'900'000'000'000}, {"refresh_token", "refresh-login"}, {"wrapped_keys", copies}};
}

// With the default costs and the account's salt, the client derives the same keys that locked the
// password copy. Other costs serve the test of the cost floor.
std::string prelogin_body(const crypto::KdfParams& kdf = crypto::kDefaultKdfParams) {
  ordered_json body = {{"salt", b64(server_account().salt)},
                       {"kdf", {{"memory_kib", kdf.memory}, {"iterations", kdf.iterations}, {"parallelism", kdf.lanes}}}};
  return body.dump();
}

class LoginTest : public ::testing::Test {
 protected:
  // gtest makes a new fixture for each TEST_F, so this core starts out signed out. The static
  // helpers take an AccountCore so that the loops can use them on their own cores.
  AccountCore ac;

  static LoginInput input(std::string password = std::string(kPaddedPassword)) {
    // Untidy on purpose: outer spaces, trailing slashes and capitals must be cleaned from address,
    // e-mail and device name, while the password's spaces must survive, or the password copy will
    // not open.
    return LoginInput{" https://sync.example.test// ", " Ada@Example.TEST ", std::move(password), "  Ноутбук  "};
  }
  void expect_prelogin() { expect_prelogin(ac); }
  static void expect_prelogin(AccountCore& on) {
    on.net->expect("POST", on.url(kPreloginPath), 200, prelogin_body());
  }
  static void expect_login(AccountCore& on, const ordered_json& reply) {
    on.net->expect("POST", on.url(kLoginPath), 200, reply.dump());
  }
  void expect_login(const ordered_json& reply) { expect_login(ac, reply); }
  static std::optional<std::string> setting(AccountCore& on, std::string_view key) {
    auto value = settings::get_setting(on.core(), key);
    EXPECT_TRUE(value) << value.error().debug();
    // A read error is recorded by the EXPECT above and then looks like a missing setting, so the
    // test can run on.
    return value.value_or(std::nullopt);
  }
  std::optional<std::string> setting(std::string_view key) { return setting(ac, key); }
  static std::optional<std::string> stored_data_key(AccountCore& on) {
    // The key store files a data key under its key id in lower-case hex.
    return on.store->peek(crypto::hex_lower(server_account().key_id));
  }
  std::optional<std::string> stored_data_key() { return stored_data_key(ac); }

  // A sign-in that failed after the server accepted it keeps nothing on the device and
  // hands the server's session back.
  static void expect_given_back_and_nothing_kept(AccountCore& on) {
    auto sent = on.net->sent();
    // Prelogin, login and logout. The ASSERT leaves only this helper, but it does keep sent[2]
    // within bounds.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].method, "POST");
    EXPECT_EQ(sent[2].url, on.url(kLogoutPath));
    EXPECT_EQ(sent[2].bearer, "access-login");
    // "backup.key" is left to the callers, since one of them starts with a damaged record that
    // must survive.
    EXPECT_FALSE(on.stored_session());
    EXPECT_FALSE(on.cached_access_token());
    EXPECT_FALSE(stored_data_key(on));
    EXPECT_EQ(setting(on, "account.wordsPending"), std::nullopt);
  }
};

TEST_F(LoginTest, SignsInAndMakesTheAccountsKeyThisDevicesKey) {
  const auto& a = server_account();
  expect_prelogin();
  expect_login(session_reply());
  auto outcome = account_login(ac.core(), input());
  ASSERT_TRUE(outcome) << outcome.error().debug();

  EXPECT_TRUE(outcome->status.signed_in);
  EXPECT_EQ(outcome->status.email, "ada@example.test");
  EXPECT_EQ(outcome->status.server, kServer);
  EXPECT_EQ(outcome->status.device_id, std::string(kDeviceId));
  // The device had no backup record before, so nothing was replaced even though a new record was
  // written.
  EXPECT_FALSE(outcome->words_replaced);

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 2u);
  // Prelogin carries the cleaned e-mail and nothing else.
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.test"})");
  EXPECT_FALSE(sent[1].bearer);
  // The exact body shows that only the verifier stands for the password, and that the device name
  // arrives trimmed.
  EXPECT_EQ(sent[1].body, R"({"email":"ada@example.test","verifier":")" + b64(a.keys.verifier) +
                              R"(","device":{"name":"Ноутбук","platform":"linux"}})");

  auto session = ac.stored_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server, kServer);
  EXPECT_EQ(session->email, "ada@example.test");
  EXPECT_EQ(session->user_id, kUserId);
  EXPECT_EQ(session->device_id, kDeviceId);
  EXPECT_EQ(session->refresh_token, "refresh-login");
  EXPECT_EQ(ac.cached_access_token(), "access-login");

  // The store holds the 32 raw bytes of the key, so they are compared as a byte string.
  EXPECT_EQ(stored_data_key(), std::string(a.data_key.data(), a.data_key.data() + 32));
  // Equal JSON shows that salt, costs and wrapped key were each cut from the blob at the right
  // offset.
  EXPECT_EQ(setting("backup.key"), backup::stored_key_json(a.recovery));
  EXPECT_EQ(setting("account.wordsPending"), "0");
  // The time is the moment of the test run, so only its presence is checked.
  EXPECT_TRUE(setting("backup.wordsCheckedAt"));

  expect_account_error(account_login(ac.core(), input()), "устройство уже вошло в аккаунт: сначала выйдите");
  // Still two requests: the second attempt was refused before prelogin.
  EXPECT_EQ(ac.net->sent().size(), 2u);
}

TEST_F(LoginTest, AcceptedAnswersOfOtherShapes) {
  const auto& a = server_account();
  struct Case {
    const char* name;
    ordered_json copies;
    bool other_record_on_device;
  };
  // It has the right length and key id, so only the attempt to open it would fail. The first case
  // therefore passes only if the earlier copy is the one chosen.
  ordered_json broken_password_copy = copy_json(a.key_id, "password", filled(72, 0));
  const Case cases[] = {
      {"two password copies: the first counts",
       ordered_json::array({password_copy(), broken_password_copy, recovery_copy()}), false},
      {"recovery copy listed first, in array form",
       ordered_json::array({ordered_json::array({b64(a.key_id), "recovery", b64(a.blob)}), password_copy()}), false},
      {"the device had words of another key", ordered_json::array({password_copy(), recovery_copy()}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    if (c.other_record_on_device) {
      backup::StoredKey own = a.recovery;
      // Flipping the first byte, 0x01 to 0xfe, is enough to make the record belong to another key.
      own.key_id[0] ^= 0xff;
      ASSERT_TRUE(backup::save_stored_key(fresh.core(), own));
    }
    fresh.net->expect("POST", fresh.url(kPreloginPath), 200, prelogin_body());
    fresh.net->expect("POST", fresh.url(kLoginPath), 200, session_reply(c.copies).dump());
    auto outcome = account_login(fresh.core(), input());
    ASSERT_TRUE(outcome) << outcome.error().debug();
    // words_replaced follows the key id alone: true just for the case that began with another
    // key's record.
    EXPECT_EQ(outcome->words_replaced, c.other_record_on_device);
    EXPECT_EQ(fresh.store->peek(crypto::hex_lower(a.key_id)), std::string(a.data_key.data(), a.data_key.data() + 32));
  }
}

TEST_F(LoginTest, InputIsCheckedInOrderBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    LoginInput input;
    const char* text;
  };
  // Most rows are wrong in later fields too, so the text shows which check ran first. The http row
  // also has a bad e-mail, an empty password and an empty device name, yet must complain about the
  // address.
  const Case cases[] = {
      {"plain http", {"http://sync.example.test", "bad", "", ""}, "соединение с сервером должно быть защищённым: https://"},
      {"bad e-mail before an empty password", {"https://sync.example.test", "ada@", "", ""}, "проверьте email"},
      {"blank device name", {"https://sync.example.test", "ada@example.test", "", "   "},
       "название устройства — от 1 до 64 знаков"},
      {"empty password", {"https://sync.example.test", "ada@example.test", "", "Ноутбук"}, "введите пароль"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_account_error(account_login(ac.core(), c.input), c.text);
  }
  // The device is signed in only now, after the input cases, so the refusal below comes from the
  // session and not from a field.
  ac.sign_in();
  expect_account_error(account_login(ac.core(), input()), "устройство уже вошло в аккаунт: сначала выйдите");
  // Covers the input cases and the signed-in case together: none of them reached the network.
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(LoginTest, APasswordOfSpacesIsAPassword) {
  // The 503 ends the attempt at prelogin. That the request was made at all shows the three spaces
  // passed the empty-password check.
  ac.net->expect("POST", ac.url(kPreloginPath), 503);
  expect_account_error(account_login(ac.core(), input("   ")), "ошибка на сервере: попробуйте позже");
  EXPECT_EQ(ac.net->sent().size(), 1u);
}

// Cheap costs would hand whoever answers prelogin a verifier it can guess offline.
TEST_F(LoginTest, PreloginCostsBelowTheFloorAreRefusedBeforeTheVerifierLeaves) {
  // The first two rows each fall short in a single value, 65,535 KiB with 3 iterations and then
  // 65,536 KiB with 2, so testing only one of the two costs would let a row through.
  const crypto::KdfParams cheap[] = {{65'535, 3, 1}, {65'536, 2, 1}, {8, 1, 1}};
  for (const auto& kdf : cheap) {
    SCOPED_TRACE(::testing::PrintToString(std::vector{kdf.memory, kdf.iterations, kdf.lanes}));
    AccountCore fresh;
    fresh.net->expect("POST", fresh.url(kPreloginPath), 200, prelogin_body(kdf));
    expect_account_error(account_login(fresh.core(), input()), "сервер прислал недопустимые параметры ключа");
    // One request means prelogin alone; the login that would carry the verifier was not sent.
    EXPECT_EQ(fresh.net->sent().size(), 1u);
  }
}

TEST_F(LoginTest, ARefusedOrEmptyLoginKeepsNothing) {
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  // The first two rows are refusals by status. The blank body is turned into an error by
  // post_for_session, and the array is refused in decoding.
  const Case cases[] = {
      {"wrong password", 401, R"({"error":"bad_credentials"})", "неверный email или пароль"},
      {"too many devices", 403, R"({"error":"too_many_devices"})",
       "к аккаунту подключено 10 устройств: отключите лишнее с другого"},
      {"blank 2xx", 200, " \r\n", "сервер прислал пустой ответ"},
      {"2xx array", 200, "[]", "сервер прислал ответ, который приложение не понимает: обновите его"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    fresh.net->expect("POST", fresh.url(kPreloginPath), 200, prelogin_body());
    fresh.net->expect("POST", fresh.url(kLoginPath), c.status, c.body);
    expect_account_error(account_login(fresh.core(), input()), c.text);
    EXPECT_EQ(fresh.net->sent().size(), 2u);  // nothing to give back
    EXPECT_FALSE(fresh.stored_session());
    // Read straight from the settings, since a failed login must not reach adopt_server_key, the
    // step that writes this record.
    EXPECT_EQ(settings::get_setting(fresh.core(), "backup.key").value(), std::nullopt);
  }
}

TEST_F(LoginTest, ABadKeyCopyGivesTheSessionBackAndKeepsNothing) {
  const auto& a = server_account();
  auto id15 = filled(15, 1);
  auto other_id = std::vector<std::uint8_t>(a.key_id.begin(), a.key_id.end());
  // A single bit in the last byte, 0x10 to 0x11, so a comparison that stops short of all 16 bytes
  // would miss the difference.
  other_id[15] ^= 1;
  auto damaged = std::vector<std::uint8_t>(a.password_copy.begin(), a.password_copy.end());
  // One flipped bit with the length kept: the copy passes the size check and has to fail when it
  // is opened.
  damaged[40] ^= 1;
  // Cuts the good blob or pads it with zeros to the wanted size, then sets one byte. An offset of
  // 0 means no patch, so byte 0 cannot be patched with this helper.
  auto blob = [&](std::size_t size, std::size_t patch_at = 0, std::uint8_t value = 0) {
    std::vector<std::uint8_t> out(a.blob.begin(), a.blob.end());
    out.resize(size, 0);
    if (patch_at) out[patch_at] = value;
    return out;
  };
  struct Case {
    const char* name;
    ordered_json copies;
    const char* text;
    // Errors raised in complete_login itself are Account; those from check_server_wrapped_key are
    // Invalid and must keep that kind on the way out.
    CoreError::Kind kind = CoreError::Kind::Account;
  };
  // The rows follow the order of the checks in complete_login. In the last one, offset 24 lies
  // inside the 12 bytes of costs (16 to 27), so the length is right and the bounds check has to
  // refuse it.
  const Case cases[] = {
      {"password copy only", ordered_json::array({password_copy()}), "сервер не прислал ключ данных"},
      {"recovery copy only", ordered_json::array({recovery_copy()}), "сервер не прислал ключ данных"},
      {"kind written Password",
       ordered_json::array({copy_json(a.key_id, "Password", a.password_copy), recovery_copy()}),
       "сервер не прислал ключ данных"},
      {"no copies", ordered_json::array(), "сервер не прислал ключ данных"},
      {"key id of 15 bytes", ordered_json::array({copy_json(id15, "password", a.password_copy), recovery_copy()}),
       "сервер прислал ключ данных с неверным id"},
      {"password copy of 71 bytes",
       ordered_json::array({copy_json(a.key_id, "password", filled(71, 0)), recovery_copy()}),
       "сервер прислал ключ данных неверной длины"},
      {"password copy damaged", ordered_json::array({copy_json(a.key_id, "password", damaged), recovery_copy()}),
       "пароль не отпер ключ данных: данные на сервере испорчены"},
      {"copies of different keys", ordered_json::array({password_copy(), copy_json(other_id, "recovery", a.blob)}),
       "копии ключа данных на сервере не сходятся"},
      {"blob of 99 bytes", ordered_json::array({password_copy(), copy_json(a.key_id, "recovery", blob(99))}),
       "запертый словами ключ с сервера неверной длины", CoreError::Kind::Invalid},
      {"blob of 101 bytes", ordered_json::array({password_copy(), copy_json(a.key_id, "recovery", blob(101))}),
       "запертый словами ключ с сервера неверной длины", CoreError::Kind::Invalid},
      {"blob with 0 lanes", ordered_json::array({password_copy(), copy_json(a.key_id, "recovery", blob(100, 24, 0))}),
       "параметры ключа в копии недопустимы", CoreError::Kind::Invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    expect_prelogin(fresh);
    expect_login(fresh, session_reply(c.copies));
    fresh.net->expect("POST", fresh.url(kLogoutPath), 204);
    expect_account_error(account_login(fresh.core(), input()), c.text, c.kind);
    expect_given_back_and_nothing_kept(fresh);
    // Every row fails before adopt_server_key is called, so no record may appear.
    EXPECT_EQ(setting(fresh, "backup.key"), std::nullopt);
  }
}

TEST_F(LoginTest, ADamagedKeyRecordOnTheDeviceFailsAfterTheServerAccepted) {
  // Valid JSON without the record's fields. It can be stored but not loaded, so adopt_server_key
  // stops at its first step, before the data key is written.
  ASSERT_TRUE(settings::set_setting(ac.core(), "backup.key", "{}"));
  expect_prelogin();
  expect_login(session_reply());
  // The give-back is best effort: its own failure changes nothing.
  ac.net->expect_failure("POST", ac.url(kLogoutPath), "не удалось соединиться");
  expect_account_error(account_login(ac.core(), input()), "запись ключа копий в настройках испорчена",
                       CoreError::Kind::Invalid);
  expect_given_back_and_nothing_kept(ac);
  // The damaged record is left as it was, neither replaced nor removed.
  EXPECT_EQ(setting("backup.key"), "{}");
}

TEST(AdoptServerKey, RestartsTheWordsCheckOnlyForNewWords) {
  struct Case {
    const char* name;
    // The value is XORed into the id: 0 keeps the key the same and 0xff makes it another one,
    // while an empty optional means the device has no record.
    std::optional<std::uint8_t> own_key_id_flip;  // none: no record on the device
    std::optional<std::string> checked_at;
    bool replaced;
    bool check_restarts;
  };
  const Case cases[] = {
      {"no record, never checked", std::nullopt, std::nullopt, false, true},
      {"no record, checked before", std::nullopt, "123", false, false},
      {"same key", std::uint8_t{0}, "123", false, false},
      {"another key", std::uint8_t{0xff}, "123", true, true},
  };
  const auto& a = server_account();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    if (c.own_key_id_flip) {
      backup::StoredKey own = a.recovery;
      own.key_id[3] ^= *c.own_key_id_flip;
      // The salt differs even in the "same key" row, so the stored record must change there
      // although nothing counts as replaced.
      own.salt[0] ^= 0x5a;
      ASSERT_TRUE(backup::save_stored_key(fresh.core(), own));
    }
    if (c.checked_at) {
      ASSERT_TRUE(settings::set_setting(fresh.core(), "backup.wordsCheckedAt", *c.checked_at));
    }
    // Taken before the call, so a restarted check cannot carry an earlier time.
    std::int64_t before = db::now_ms();

    auto replaced = adopt_server_key(fresh.core(), a.recovery, a.data_key);
    ASSERT_TRUE(replaced) << replaced.error().debug();
    EXPECT_EQ(*replaced, c.replaced);
    // The server's record is written in each row, whether or not the words check restarts.
    EXPECT_EQ(settings::get_setting(fresh.core(), "backup.key").value(), backup::stored_key_json(a.recovery));
    auto checked = settings::get_setting_i64(fresh.core(), "backup.wordsCheckedAt").value();
    ASSERT_TRUE(checked);
    if (c.check_restarts) {
      // The restarted time comes from the clock and only has a lower bound. Otherwise the seeded
      // 123 must come through unchanged.
      EXPECT_GE(*checked, before);
    } else {
      EXPECT_EQ(*checked, 123);
    }
  }
}

using testing::answer;

TEST(DecodeSessionReply, ReadsTheAnswerAndItsCopies) {
  const auto& a = server_account();
  ordered_json reply = session_reply();
  // Unknown members are ignored, so the server can add fields without breaking this client.
  reply["extra"] = {1, 2};
  // Decoding asks for an integer and sets no lower bound; a negative expiry is passed on as it
  // came.
  reply["access_expires_at"] = -5;
  reply["wrapped_keys"][1] = ordered_json::array({b64(a.key_id), "recovery", b64(a.blob)});
  // White space around the object is allowed, unlike other trailing text, which the malformed
  // cases cover.
  auto decoded = decode_session_reply(answer(200, "\n" + reply.dump() + " "));
  ASSERT_TRUE(decoded) << decoded.error().debug();
  ASSERT_TRUE(decoded->has_value());
  const SessionReply& r = **decoded;
  EXPECT_EQ(r.tokens.user_id, kUserId);
  EXPECT_EQ(r.tokens.device_id, kDeviceId);
  EXPECT_EQ(r.tokens.access_token.str(), "access-login");
  EXPECT_EQ(r.tokens.refresh_token.str(), "refresh-login");
  EXPECT_EQ(r.tokens.access_expires_at, -5);
  ASSERT_EQ(r.wrapped_keys.size(), 2u);
  EXPECT_EQ(r.wrapped_keys[0].kind, "password");
  EXPECT_EQ(r.wrapped_keys[0].ciphertext, std::vector<std::uint8_t>(a.password_copy.begin(), a.password_copy.end()));
  EXPECT_EQ(r.wrapped_keys[1].kind, "recovery");
  EXPECT_EQ(r.wrapped_keys[1].key_id, std::vector<std::uint8_t>(a.key_id.begin(), a.key_id.end()));
  EXPECT_EQ(r.wrapped_keys[1].ciphertext, std::vector<std::uint8_t>(a.blob.begin(), a.blob.end()));

  // Form feed is not JSON white space, so the second body must be recognised as blank before any
  // parsing. Both give a successful result that holds no reply.
  for (const char* blank : {"", " \t\r\n\f"}) {
    auto none = decode_session_reply(answer(204, blank));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
  }
}

TEST(DecodeSessionReply, RefusesEveryMalformedAnswerWhole) {
  // Starts each case from a good reply and applies one change, so the refusal can come only from
  // that change.
  auto with = [](auto change) {
    ordered_json reply = session_reply();
    change(reply);
    return reply.dump();
  };
  // Each body goes out with status 200, so decoding alone must refuse it. The expiry past i64 is
  // 2^63, one above the largest value. The repeated user_id is made by cutting the opening brace
  // from a good reply and putting a new brace and a first user_id in front.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"array form", [] {
         // The reply's own values in order, without names. This form is accepted for a single copy
         // but not for the whole answer.
         ordered_json reply = session_reply();
         ordered_json values = ordered_json::array();
         for (const auto& item : reply.items()) values.push_back(item.value());
         return values.dump();
       }()},
      {"not JSON", "ok"},
      {"trailing text", session_reply().dump() + " {}"},
      {"fractional expiry", with([](ordered_json& r) { r["access_expires_at"] = 1.5; })},
      {"expiry past i64", with([](ordered_json& r) { r["access_expires_at"] = 9'223'372'036'854'775'808ull; })},
      {"expiry as text", with([](ordered_json& r) { r["access_expires_at"] = "1"; })},
      {"token as number", with([](ordered_json& r) { r["access_token"] = 7; })},
      {"wrapped_keys an object", with([](ordered_json& r) { r["wrapped_keys"] = ordered_json::object(); })},
      {"copy kind a number", with([](ordered_json& r) { r["wrapped_keys"][0]["kind"] = 1; })},
      {"copy without ciphertext", with([](ordered_json& r) { r["wrapped_keys"][0].erase("ciphertext"); })},
      {"copy key id unpadded", with([](ordered_json& r) { r["wrapped_keys"][0]["key_id"] = "AQIDBAUGBwgJCgsMDQ4PEA"; })},
      {"copy as a text", with([](ordered_json& r) { r["wrapped_keys"][0] = "password"; })},
      {"user_id twice", "{\"user_id\":\"x\"," + session_reply().dump().substr(1)},
  };
  // One more case per member, so leaving out any of the six is refused.
  for (const char* key : {"user_id", "device_id", "access_token", "access_expires_at", "refresh_token", "wrapped_keys"}) {
    cases.emplace_back(std::string("without ") + key, with([key](ordered_json& r) { r.erase(key); }));
  }
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    expect_account_error(decode_session_reply(answer(200, body)),
                         "сервер прислал ответ, который приложение не понимает: обновите его");
  }
}

TEST(DecodeSessionReply, ARefusalIsTheServersMessage) {
  // The error code in the body picks the message. In the 429 case the answer's extra argument, 30,
  // comes back as the seconds to wait.
  expect_account_error(decode_session_reply(answer(401, R"({"error":"bad_credentials"})")), "неверный email или пароль");
  expect_account_error(decode_session_reply(answer(429, R"({"error":"too_many_attempts"})", 30)),
                       "слишком много неудачных попыток: подождите 30 с");
  // Even a well-formed reply does not count under an error status.
  expect_account_error(decode_session_reply(answer(500, session_reply().dump())), "ошибка на сервере: попробуйте позже");
}

}  // namespace
}  // namespace vindrel_core::account
