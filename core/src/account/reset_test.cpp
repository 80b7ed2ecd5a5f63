/*
 * Tests the password reset against a scripted network: each expected request is queued with its
 * answer, the code runs, and the requests sent and the state left on the device are examined.
 * WordsAccount plays the server's side by building a data key and the blob that its recovery words
 * open. The first tests take the password material, its JSON and the recovery prelogin one at a
 * time. The AccountResetTest cases then drive account_reset from start to end: refused input,
 * blobs that do not open, success, refusals by the server, and a local failure after the server
 * has accepted. Loops that need clean state build a new AccountCore for each case.
 */
#include "account/reset.hpp"

#include <gtest/gtest.h>

#include <numeric>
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
// A blob that does not open, an unknown e-mail (404) and a refused proof (403) share this text, so
// the error cannot show which step refused. The tests tell them apart by the number of requests:
// one when the blob stays shut, two when the proof was sent.
constexpr std::string_view kWordsDoNotFit = "слова не подходят к аккаунту с этим email";

using testing::unb64;

using testing::filled;

// The account as the server keeps it: its data key, locked by the recovery words into
// the blob. The words' costs are cheap; only new password material is derived at the
// real costs.
struct WordsAccount {
  crypto::SecretText phrase;
  crypto::Key data_key;
  backup::StoredKey stored;
  RecoveryBlob blob{};

  // Everything follows from the seed, so two accounts with different seeds share neither words,
  // data key nor key id. Seed 3 gives entropy bytes that are all 3, a data key running from 3 to
  // 34 and a key id running from 0x33 to 0x42.
  explicit WordsAccount(std::uint8_t seed) {
    std::array<std::uint8_t, backup::kEntropyBytes> entropy{};
    entropy.fill(seed);
    phrase = backup::entropy_to_phrase(entropy);
    std::iota(data_key.data(), data_key.data() + 32, seed);
    crypto::KeyId key_id{};
    std::iota(key_id.begin(), key_id.end(), static_cast<std::uint8_t>(seed + 0x30));
    auto made = backup::stored_key_for_words(phrase.view(), key_id, data_key, testing::kCheapParams);
    // The fatal gtest assertions return from the enclosing function and cannot be used in a
    // constructor, so a failed setup is thrown instead.
    if (!made) throw std::runtime_error(made.error().debug());
    stored = *made;
    blob = recovery_key_blob(stored);
  }
  std::string recovery_body() const {
    return ordered_json{{"key_id", testing::base64(stored.key_id)}, {"ciphertext", testing::base64(blob)}}.dump();
  }
};

// The two token texts are distinctive so that later checks can trace them: the refresh token to
// the stored session, the access token to the cache or to the bearer of a logout.
std::string reset_reply_body() {
  return testing::session_reply_body(kUserId, kDeviceId, "access-reset", 1'900'000'000'000, "refresh-reset",
                                     nlohmann::json::array());
}

std::optional<std::string> setting(AccountCore& ac, std::string_view key) {
  auto value = settings::get_setting(ac.core(), key);
  // A failed read marks the test as failed before it is turned into nullopt; otherwise a broken
  // settings store would pass for a setting that is absent.
  EXPECT_TRUE(value);
  return value ? *value : std::nullopt;
}

TEST(NewPasswordKeys, FreshSaltAtTheFloorCostsAndTheDataKeyLockedToTheKeyId) {
  crypto::Key data_key;
  std::iota(data_key.data(), data_key.data() + 32, std::uint8_t{0x11});
  crypto::KeyId key_id{};
  std::iota(key_id.begin(), key_id.end(), std::uint8_t{0x70});
  // Both calls get the same password, data key and key id, so the fresh salt is what makes the two
  // verifiers differ.
  auto first = new_password_keys(kNewPassword, data_key, key_id);
  auto second = new_password_keys(kNewPassword, data_key, key_id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->salt, second->salt);
  EXPECT_FALSE(first->verifier == second->verifier);
  EXPECT_EQ(first->kdf, (crypto::KdfParams{65536, 3, 1}));

  // Derived again from what is sent: the same verifier, and a key that opens the copy.
  auto derived = derive_password_keys(crypto::as_bytes(kNewPassword), first->salt, {65536, 3, 1});
  ASSERT_TRUE(derived);
  EXPECT_TRUE(derived->verifier == first->verifier);
  // The verifier is sent beside the wrapped key. Were the two derived keys equal, whoever received
  // the message could open the data key with it.
  EXPECT_FALSE(derived->kek == first->verifier);
  auto opened = backup::unwrap_data_key(derived->kek, first->wrapped_key, key_id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == data_key);
  crypto::KeyId other_id = key_id;
  // One flipped bit in the id is enough for unwrapping to fail, which shows that the id is bound
  // into the wrapped key and not merely stored next to it.
  other_id[0] ^= 1;
  EXPECT_FALSE(backup::unwrap_data_key(derived->kek, first->wrapped_key, other_id));
}

TEST(PasswordJson, CompactMembersInTheirOrder) {
  NewPasswordKeys keys;
  // Fixed bytes make the text predictable: the 16 salt bytes 0 to 15 become 24 characters ending
  // in two padding signs, and the 32 verifier bytes of 0xff become 42 slashes, an 8 and one
  // padding sign.
  std::iota(keys.salt.begin(), keys.salt.end(), std::uint8_t{0});
  std::fill(keys.verifier.data(), keys.verifier.data() + 32, std::uint8_t{0xff});
  keys.wrapped_key.fill(0x01);
  JsonBody body;
  body.begin_object().text("email", "a@b.c");
  password_json(body, keys);
  body.end_object();
  EXPECT_EQ(body.view(),
            R"({"email":"a@b.c","password":{"salt":"AAECAwQFBgcICQoLDA0ODw==",)"
            R"("kdf":{"memory_kib":65536,"iterations":3,"parallelism":1},)"
            R"("verifier":"//////////////////////////////////////////8=","wrapped_key":")" +
                testing::base64(keys.wrapped_key) + R"("}})");

  // Three different numbers, so that a swap of memory, iterations and lanes in the writer would
  // show; this also runs kdf_json without password_json around it.
  JsonBody first;
  first.begin_object();
  kdf_json(first, {8, 1, 2});
  first.end_object();
  EXPECT_EQ(first.view(), R"({"kdf":{"memory_kib":8,"iterations":1,"parallelism":2}})");
}

TEST(RecoveryPrelogin, ReadsTheKeyIdAndBlobOrRefusesTheAnswer) {
  const std::vector<std::uint8_t> key_id = filled(16, 1);
  const std::vector<std::uint8_t> blob = filled(100, 7);
  const std::string kid = testing::base64(key_id);
  const std::string ct = testing::base64(blob);
  constexpr std::string_view kUnreadable = "сервер прислал ответ, который приложение не понимает: обновите его";
  // An object may carry extra members and list them in either order, but a repeated key_id is
  // refused, and the array form must have exactly two entries. The unpadded key id has 22
  // characters, where 16 bytes need 24 with padding. The 204 and the white-space body are both
  // successes by status, so they end as empty answers rather than unreadable ones.
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    std::string_view error;  // empty: the reply is read
  } cases[] = {
      {"object", 200, R"({"key_id":")" + kid + R"(","ciphertext":")" + ct + R"("})", {}},
      {"unknown member skipped", 200, R"({"ciphertext":")" + ct + R"(","note":[1],"key_id":")" + kid + R"("})", {}},
      {"array of the two", 200, R"([")" + kid + R"(",")" + ct + R"("])", {}},
      {"white space around", 200, std::string(" \r\n") + R"({"key_id":")" + kid + R"(","ciphertext":")" + ct + R"("})" + "\n", {}},
      {"ciphertext missing", 200, R"({"key_id":")" + kid + R"("})", kUnreadable},
      {"key id not base64", 200, R"({"key_id":"не base64","ciphertext":")" + ct + R"("})", kUnreadable},
      {"base64 without padding", 200, R"({"key_id":"AQIDBAUGBwgJCgsMDQ4PEA","ciphertext":")" + ct + R"("})",
       kUnreadable},
      {"key id repeated", 200, R"({"key_id":")" + kid + R"(","key_id":")" + kid + R"(","ciphertext":")" + ct + R"("})",
       kUnreadable},
      {"number for a text", 200, R"({"key_id":16,"ciphertext":")" + ct + R"("})", kUnreadable},
      {"array of three", 200, R"([")" + kid + R"(",")" + ct + R"(",""])", kUnreadable},
      {"text after the value", 200, R"({"key_id":")" + kid + R"(","ciphertext":")" + ct + R"("} x)", kUnreadable},
      {"204 without a body", 204, "", "сервер прислал пустой ответ"},
      {"blank body", 200, " \t\r\n\f ", "сервер прислал пустой ответ"},
      {"unknown e-mail", 404, R"({"error":"bad_recovery"})", kWordsDoNotFit},
      {"server failure", 502, "<html>bad gateway</html>", "ошибка на сервере: попробуйте позже"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core for each case keeps the count of sent requests at one and leaves no queued answer
    // behind for the next case.
    AccountCore ac;
    ac.net->expect("POST", ac.url(kRecoveryPreloginPath), c.status, c.body);
    auto reply = recovery_prelogin(ac.core(), kServer, "ada@example.test");
    ASSERT_EQ(ac.net->sent().size(), 1u);
    EXPECT_EQ(ac.net->sent()[0].body, R"({"email":"ada@example.test"})");
    // The prelogin is made by a device that has no session, so there is no token to send.
    EXPECT_FALSE(ac.net->sent()[0].bearer);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error().debug();
      EXPECT_EQ(reply->key_id, key_id);
      EXPECT_EQ(reply->ciphertext, blob);
    } else {
      expect_account_error(reply, c.error);
    }
  }
}

// The account has seed 3 and belongs to the server's side; the device in ac starts without its
// key. Tests that loop over cases use their own cores and take only the account and input() from
// here.
class AccountResetTest : public ::testing::Test {
 protected:
  AccountCore ac;
  WordsAccount account{3};

  ResetInput input() const {
    // Upper-case words with a line break inside: typed words are normalised.
    std::string words = account.phrase.str();
    for (char& c : words) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the first space becomes a line break. The address, e-mail and device name are untidy as
    // well, with outer spaces, a trailing slash and capitals, so a successful run also shows that
    // the cleaned values are the ones sent and stored.
    words[words.find(' ')] = '\n';
    return ResetInput{" https://sync.example.test/ ", " Ada@Example.TEST ", words, std::string(kNewPassword),
                      "  Ноутбук  "};
  }
  void expect_recovery(std::string body) {
    ac.net->expect("POST", ac.url(kRecoveryPreloginPath), 200, body);
  }
  // Nothing of a sign-in is left on the device.
  void expect_signed_out() {
    EXPECT_FALSE(ac.stored_session());
    EXPECT_FALSE(ac.cached_access_token());
    auto status = current_session(ac.core());
    ASSERT_TRUE(status);
    EXPECT_FALSE(*status);
    // The proof is recorded only after the sign-in has been stored, so the setting must be absent
    // when the sign-in did not complete.
    EXPECT_FALSE(setting(ac, kResetProofSentSetting));
  }
};

TEST_F(AccountResetTest, InputIsCheckedInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    ResetInput input;
    std::string_view error;
  };
  ResetInput good = input();
  // Cutting at the last space drops the twelfth word and leaves eleven, a count that is refused
  // before the words are tried on a blob.
  std::string eleven = account.phrase.str().substr(0, account.phrase.str().rfind(' '));
  // Each case is wrong in the field it names and also in the fields checked later, so the error
  // that comes back proves the order. The first has a bad address, e-mail, password, device name
  // and word count, and only the address is reported. A new check in account_reset needs a case
  // placed the same way.
  Case cases[] = {
      {"plain http first of all", {"http://sync.example.test", "nobody", eleven, "short", ""},
       "соединение с сервером должно быть защищённым: https://"},
      {"then the e-mail", {good.server, "nobody", eleven, "short", ""}, "проверьте email"},
      {"then the password's length", {good.server, good.email, eleven, "short", ""}, "пароль — не короче 12 знаков"},
      {"strength judged against the cleaned e-mail",
       {good.server, " Ada.Lovelace@Example.TEST ", eleven, "ada.lovelace@example.test", ""},
       "такой пароль легко подобрать: добавьте несколько не связанных слов"},
      {"then the device name", {good.server, good.email, eleven, good.password, " \t "},
       "название устройства — от 1 до 64 знаков"},
      {"then the words, with their own prefix", {good.server, good.email, eleven, good.password, good.device_name},
       "неверные данные: нужно 12 слов, введено 11"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_account_error(account_reset(ac.core(), std::move(c.input)), c.error);
  }
  // One check after the loop covers every case, since they all share this core: no refused input
  // led to a request.
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(AccountResetTest, SignedInDeviceIsRefusedAfterTheInputChecks) {
  ac.sign_in();
  ResetInput eleven = input();
  eleven.words = account.phrase.str().substr(0, account.phrase.str().rfind(' '));
  // This input is wrong in two ways, eleven words on a signed-in device, and the words are
  // reported. The next call has good input, so the session is what stops it.
  expect_account_error(account_reset(ac.core(), eleven), "неверные данные: нужно 12 слов, введено 11");
  expect_account_error(account_reset(ac.core(), input()), "устройство уже вошло в аккаунт: сначала выйдите");
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(AccountResetTest, BlobThatTheWordsDoNotOpenEndsAfterTheRecoveryPrelogin) {
  WordsAccount other(9);
  auto body = [](std::span<const std::uint8_t> key_id, std::span<const std::uint8_t> blob) {
    return ordered_json{{"key_id", testing::base64(key_id)}, {"ciphertext", testing::base64(blob)}}.dump();
  };
  const std::vector<std::uint8_t> key_id(account.stored.key_id.begin(), account.stored.key_id.end());
  const std::vector<std::uint8_t> blob(account.blob.begin(), account.blob.end());
  // Cuts the bytes to n or pads them with 0xab, which gives lengths one below and one above the
  // right one.
  auto resized = [](std::vector<std::uint8_t> bytes, std::size_t n) {
    bytes.resize(n, 0xab);
    return bytes;
  };
  std::vector<std::uint8_t> no_lanes = blob;
  // The length stays right, so this blob passes a check of size alone and has to be refused for
  // the zeroed bytes 24 to 27.
  std::fill(no_lanes.begin() + 24, no_lanes.begin() + 28, 0);
  std::vector<std::uint8_t> other_key_id = key_id;
  // Changes one bit in the last of the 16 bytes. The words and the blob still belong together, and
  // only the id they were bound to is wrong, so opening must fail on the binding.
  other_key_id[15] ^= 0x80;
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {
      {"key id of 15 bytes", body(resized(key_id, 15), blob)},
      {"key id of 17 bytes", body(resized(key_id, 17), blob)},
      {"blob of 99 bytes", body(key_id, resized(blob, 99))},
      {"blob of 101 bytes", body(key_id, resized(blob, 101))},
      {"blob costs out of bounds", body(key_id, no_lanes)},
      {"blob of other words", body(other.stored.key_id, other.blob)},
      {"blob bound to another key id", body(other_key_id, blob)},
  };
  // Each core expects the prelogin alone, and the count of one shows that no reset was sent. The
  // last checks show that a blob that was not opened leaves no key record on the device.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    fresh.net->expect("POST", fresh.url(kRecoveryPreloginPath), 200, c.body);
    expect_account_error(account_reset(fresh.core(), input()), kWordsDoNotFit);
    EXPECT_EQ(fresh.net->sent().size(), 1u);
    EXPECT_FALSE(fresh.stored_session());
    auto stored = backup::load_stored_key(fresh.core());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
  }
}

TEST_F(AccountResetTest, SendsTheProofWithNewPasswordAndSignsInWithTheAccountsKey) {
  // The device had words of its own: they give way to the account's.
  WordsAccount own(21);
  // The device starts with a key record and data key from seed 21, whose key id differs from the
  // account's. That difference is what makes words_replaced true further down.
  ASSERT_TRUE(backup::save_stored_key(ac.core(), own.stored));
  ASSERT_TRUE(crypto::store_data_key(ac.core(), own.stored.key_id, own.data_key));
  expect_recovery(account.recovery_body());
  ac.net->expect("POST", ac.url(kResetPath), 200, reset_reply_body());
  auto outcome = account_reset(ac.core(), input());
  ASSERT_TRUE(outcome) << outcome.error().debug();

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.test"})");
  EXPECT_EQ(sent[1].url, "https://sync.example.test/v1/auth/reset");
  EXPECT_FALSE(sent[1].bearer);
  ordered_json body = ordered_json::parse(*sent[1].body);
  EXPECT_EQ(sent[1].body->find(' '), std::string::npos) << "compact, except inside texts";
  EXPECT_EQ(member_names(body), (std::vector<std::string>{"email", "key_id", "proof", "password", "device"}));
  EXPECT_EQ(body["email"], "ada@example.test");
  EXPECT_EQ(body["key_id"], testing::base64(account.stored.key_id));
  // Base64 turns 3 bytes into 4 characters: 16 bytes are five full groups and one byte over, so 6
  // groups of 4 make 24 characters with padding.
  EXPECT_EQ(body["key_id"].get<std::string>().size(), 24u);
  EXPECT_EQ(body["proof"], testing::base64(derive_reset_proof_key(account.data_key)));
  EXPECT_EQ(body["proof"].get<std::string>().size(), 44u);
  ordered_json password = body["password"];
  EXPECT_EQ(member_names(password), (std::vector<std::string>{"salt", "kdf", "verifier", "wrapped_key"}));
  EXPECT_EQ(password["kdf"].dump(), R"({"memory_kib":65536,"iterations":3,"parallelism":1})");
  EXPECT_EQ(password["wrapped_key"].get<std::string>().size(), 96u);
  EXPECT_EQ(body["device"].dump(), ordered_json({{"name", "Ноутбук"}, {"platform", kDevicePlatform}}).dump());

  // The new password's material is what the server will check the next login against.
  std::vector<std::uint8_t> salt = unb64(password["salt"]);
  ASSERT_EQ(salt.size(), 16u);
  // Derived from the salt found in the sent body, as a later login would have to do it. A verifier
  // made with another salt than the one sent would lock the owner out, and this comparison would
  // catch it.
  auto keys = derive_password_keys(crypto::as_bytes(kNewPassword), salt, {65536, 3, 1});
  ASSERT_TRUE(keys);
  EXPECT_EQ(password["verifier"], testing::base64(keys->verifier));
  std::vector<std::uint8_t> wrapped = unb64(password["wrapped_key"]);
  crypto::WrappedKey copy{};
  ASSERT_EQ(wrapped.size(), copy.size());
  std::copy(wrapped.begin(), wrapped.end(), copy.begin());
  auto opened = backup::unwrap_data_key(keys->kek, copy, account.stored.key_id);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(*opened == account.data_key);
  // The device's former key id was still on record when the request was built, so this rules out
  // that the copy was bound to it by mistake.
  EXPECT_FALSE(backup::unwrap_data_key(keys->kek, copy, own.stored.key_id)) << "bound to the server's key id";

  EXPECT_TRUE(outcome->status.signed_in);
  EXPECT_EQ(outcome->status.email, "ada@example.test");
  EXPECT_EQ(outcome->status.server, kServer);
  EXPECT_EQ(outcome->status.device_id, kDeviceId);
  EXPECT_TRUE(outcome->words_replaced);
  auto session = ac.stored_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server, kServer);
  EXPECT_EQ(session->email, "ada@example.test");
  EXPECT_EQ(session->user_id, kUserId);
  EXPECT_EQ(session->device_id, kDeviceId);
  EXPECT_EQ(session->refresh_token, "refresh-reset");
  EXPECT_EQ(ac.cached_access_token(), "access-reset");
  auto stored = backup::load_stored_key(ac.core());
  ASSERT_TRUE(stored && *stored);
  // The device's own record has given way to the account's whole record, not just its id, and the
  // data key below is found under the account's key id.
  EXPECT_EQ(**stored, account.stored);
  auto data_key = crypto::load_data_key(ac.core(), account.stored.key_id);
  ASSERT_TRUE(data_key && *data_key);
  EXPECT_TRUE(**data_key == account.data_key);
  EXPECT_EQ(setting(ac, backup::kWordsPendingSetting), "0");
  EXPECT_EQ(setting(ac, kResetProofSentSetting), kUserId);
}

TEST_F(AccountResetTest, WordsNotReplacedWithoutAKeyOfTheDevicesOwn) {
  struct Case {
    std::string name;
    // Null stands for a device that starts with no key record. The other case stores the account's
    // own record, so its key id equals the one the server names and nothing counts as replaced.
    const backup::StoredKey* before;
  } cases[] = {
      {"no key record yet", nullptr},
      {"the account's key already", &account.stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore device;
    if (c.before) {
      ASSERT_TRUE(backup::save_stored_key(device.core(), *c.before));
    }
    device.net->expect("POST", device.url(kRecoveryPreloginPath), 200, account.recovery_body());
    device.net->expect("POST", device.url(kResetPath), 200, reset_reply_body());
    auto outcome = account_reset(device.core(), input());
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_FALSE(outcome->words_replaced);
    auto stored = backup::load_stored_key(device.core());
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, account.stored);
  }
}

// In each case the blob opens and the proof is sent, and the second answer then brings no usable
// session. Adopting the account's key comes after that answer is read, so neither the key record
// nor the data key may be found on the device.
TEST_F(AccountResetTest, RefusedOrUnreadableResetLeavesTheDeviceAsItWas) {
  struct Case {
    std::string name;
    std::uint16_t status;
    std::string body;
    // Passed on with the answer; the wait is shown in whole minutes rounded up, so 61 becomes 2
    // minutes.
    std::optional<std::uint64_t> retry_after;
    std::string_view error;
  } cases[] = {
      {"proof refused", 403, R"({"error":"bad_recovery"})", {}, kWordsDoNotFit},
      {"too many attempts", 429, R"({"error":"too_many_attempts"})", 61,
       "слишком много неудачных попыток: подождите 2 мин"},
      {"empty answer", 200, "", {}, "сервер прислал пустой ответ"},
      {"an array for the session", 200, "[]", {},
       "сервер прислал ответ, который приложение не понимает: обновите его"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore device;
    device.net->expect("POST", device.url(kRecoveryPreloginPath), 200, account.recovery_body());
    device.net->expect("POST", device.url(kResetPath), c.status, c.body, c.retry_after);
    expect_account_error(account_reset(device.core(), input()), c.error);
    EXPECT_EQ(device.net->sent().size(), 2u) << "no logout: the server gave no device to give back";
    EXPECT_FALSE(device.stored_session());
    auto stored = backup::load_stored_key(device.core());
    ASSERT_TRUE(stored);
    EXPECT_FALSE(*stored);
    auto data_key = crypto::load_data_key(device.core(), account.stored.key_id);
    ASSERT_TRUE(data_key);
    EXPECT_FALSE(*data_key);
  }
}

TEST_F(AccountResetTest, AcceptedResetThatFailsHereGivesTheDeviceBack) {
  // Makes the key store refuse writes with this text. The server's part succeeds, so the failure
  // falls after the password has changed and a new device exists there.
  ac.store->fail_set = "хранилище заперто";
  expect_recovery(account.recovery_body());
  ac.net->expect("POST", ac.url(kResetPath), 200, reset_reply_body());
  // The queue holds prelogin, reset and logout in the order they are sent; the logout is the
  // attempt to free the new device.
  ac.net->expect("POST", ac.url("/v1/auth/logout"), 204);
  auto outcome = account_reset(ac.core(), input());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "ключ не сохранился в хранилище: хранилище заперто");
  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 3u);
  // The token comes straight from the reset's reply, since no session was stored to take it from.
  // With no body in the request, the bearer is what tells the server which device to log out.
  EXPECT_EQ(sent[2].bearer, "access-reset");
  EXPECT_FALSE(sent[2].body);
  expect_signed_out();
}

}  // namespace
}  // namespace vindrel_core::account
