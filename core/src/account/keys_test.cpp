/*
 * Checks the derivation of password keys directly, and `prelogin` through scripted server replies.
 * Most prelogin tests go through `cheap_prelogin`, which lowers the floor so that Argon2id runs
 * quickly; the last test uses the default floor and pays the full cost. Refusals are a
 * parameterised table in which a case gives a reply and the error it must produce. Expected keys
 * are computed in the test with the same primitives and compared with what the function returned.
 */
#include "account/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/account_testing.hpp"
#include "account/answers.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::expect_account_error;
using testing::kCheapParams;
using testing::kServer;

// 16 bytes, well inside the accepted range of 8 to 64, so tests about other members do not trip
// over the salt check.
const std::vector<std::uint8_t> kSalt(16, 0x5a);
constexpr std::string_view kPassword = "correct horse battery staple";

// The salt is quoted here but `kdf` is pasted in as raw JSON, which lets callers pass an object,
// an array or a broken value.
std::string prelogin_body(std::string_view salt_base64, std::string_view kdf) {
  return "{\"salt\":\"" + std::string(salt_base64) + "\",\"kdf\":" + std::string(kdf) + "}";
}
// Gives a correctly encoded salt of n bytes, so that a length such as 7 or 65 is refused for its
// size and not for its encoding.
std::string salt_of(std::size_t n) { return testing::base64(std::vector<std::uint8_t>(n, 7)); }

// Keeps server, e-mail and floor fixed, so the scripted reply is what varies between tests.
Result<PasswordKeys> cheap_prelogin(AccountCore& ac, std::string_view password = kPassword) {
  return prelogin(ac.core(), kServer, "ada@example.test", password, kCheapParams);
}

TEST(DerivePasswordKeys, DeterministicDistinctAndExactAboutThePassword) {
  auto a = derive_password_keys(crypto::as_bytes(kPassword), kSalt, kCheapParams);
  auto b = derive_password_keys(crypto::as_bytes(kPassword), kSalt, kCheapParams);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->verifier, b->verifier);
  EXPECT_EQ(a->kek, b->kek);
  // Same password, salt and costs, yet the two keys must differ. The verifier goes to the server,
  // so it must not equal the key that locks the data key.
  EXPECT_FALSE(a->verifier == a->kek);

  auto spaced = derive_password_keys(crypto::as_bytes(" correct horse battery staple"), kSalt, kCheapParams);
  ASSERT_TRUE(spaced);
  EXPECT_FALSE(spaced->verifier == a->verifier) << "a leading space is part of the password";
  // Changing the salt alone must change the verifier, so equal passwords under different salts do
  // not share one.
  auto other_salt = derive_password_keys(crypto::as_bytes(kPassword), std::vector<std::uint8_t>(16, 1), kCheapParams);
  ASSERT_TRUE(other_salt);
  EXPECT_FALSE(other_salt->verifier == a->verifier);

  // Both keys are HKDF expansions of the same Argon2id output under their own labels.
  auto master = crypto::derive_argon2id(crypto::as_bytes(kPassword), kSalt, kCheapParams);
  ASSERT_TRUE(master);
  // Repeats the verifier's expansion by hand, which ties the result to the label. A change to the
  // label's use in the code would fail here even if both keys stayed distinct and repeatable.
  crypto::Key verifier;
  crypto::hkdf_sha256({}, *master, crypto::as_bytes(kVerifierLabel), verifier.span());
  EXPECT_EQ(a->verifier, verifier);
}

TEST(DerivePasswordKeys, ArgonRefusalPassesOnUnchanged) {
  // Two lanes need at least 16 KiB, so 8 KiB is refused. This function has no bounds of its own,
  // which leaves the refusal to Argon2id.
  auto refused = derive_password_keys(crypto::as_bytes(kPassword), kSalt, crypto::KdfParams{8, 1, 2});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Invalid);
  EXPECT_TRUE(refused.error().text().starts_with("параметры ключа недопустимы: ")) << refused.error().text();
}

TEST(Prelogin, AsksForTheEmailAndDerivesWithTheServersSaltAndCosts) {
  AccountCore ac;
  // The members are in a different order from the one the decoder asks for, so 16, 2 and 1 land
  // correctly only if they are matched by name.
  ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 200,
                 prelogin_body(testing::base64(kSalt), R"({"parallelism":1,"iterations":2,"memory_kib":16})"));
  auto keys = cheap_prelogin(ac);
  ASSERT_TRUE(keys) << keys.error().debug();
  // Deriving with the costs named in the reply shows that `prelogin` used them and did not fall
  // back to the floor it was given.
  auto expected = derive_password_keys(crypto::as_bytes(kPassword), kSalt, crypto::KdfParams{16, 2, 1});
  ASSERT_TRUE(expected);
  EXPECT_EQ(keys->verifier, expected->verifier);
  EXPECT_EQ(keys->kek, expected->kek);

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 1u);
  // Nobody is signed in at this stage, so the request carries no token. The exact body below also
  // shows that the password is not part of it.
  EXPECT_FALSE(sent[0].bearer);
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.test"})");
}

TEST(Prelogin, ReadsTheArrayFormAndSkipsOtherMembers) {
  // The first body uses arrays for both the reply and its costs. The second has an unknown member
  // at each level; inserting at index 1 puts "note" right after the opening brace.
  const std::string bodies[] = {
      "[\"" + testing::base64(kSalt) + "\",[8,1,1]]",
      prelogin_body(testing::base64(kSalt), R"({"memory_kib":8,"iterations":1,"parallelism":1,"extra":"x"})")
              .insert(1, "\"note\":null,"),
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    AccountCore ac;
    ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 200, body);
    EXPECT_TRUE(cheap_prelogin(ac));
  }
}

struct PreloginCase {
  const char* name;
  std::uint16_t status;
  std::string body;
  std::string text;
  // Most refusals are account errors, so a case names its kind just when it differs, as the
  // Argon2id one does.
  CoreError::Kind kind = CoreError::Kind::Account;
};

class PreloginRefusalTest : public ::testing::TestWithParam<PreloginCase> {};

TEST_P(PreloginRefusalTest, NamesTheFirstFault) {
  const auto& c = GetParam();
  AccountCore ac;
  ac.net->expect("POST", ac.url("/v1/auth/prelogin"), c.status, c.body);
  auto got = cheap_prelogin(ac);
  // Account errors are compared with the whole text. The remaining kind is matched by prefix
  // further down.
  if (c.kind == CoreError::Kind::Account) {
    expect_account_error(got, c.text);
    return;
  }
  // Argon2id's own refusal carries the primitive's reason after the text.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), c.kind);
  EXPECT_TRUE(got.error().text().starts_with(c.text)) << got.error().text();
}

const std::string kUnreadable(kUnreadableAnswerText);
const std::string kBadSalt = "сервер прислал неверную соль";
const std::string kBadCosts = "сервер прислал недопустимые параметры ключа";
const std::string kCheapKdf = R"({"memory_kib":8,"iterations":1,"parallelism":1})";

// Takes the costs as text and not as numbers, so that "-1", "3.5" and a quoted "8" can be written
// into the JSON.
std::string with_kdf(std::string_view memory, std::string_view iterations, std::string_view lanes) {
  return prelogin_body(testing::base64(kSalt), "{\"memory_kib\":" + std::string(memory) + ",\"iterations\":" +
                                                   std::string(iterations) + ",\"parallelism\":" +
                                                   std::string(lanes) + "}");
}

// The cases follow the order of the checks in `prelogin`: status, blank body, JSON and its
// members, salt length, costs, then Argon2id. Several sit one step outside a limit, such as
// 4294967296 for 32 bits, 1048577 for memory, 17 iterations and 9 lanes. The case names become
// test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Answers, PreloginRefusalTest,
    ::testing::Values(
        PreloginCase{"ErrorStatusIsMapped", 404, R"({"error":"bad_recovery"})",
                     "слова не подходят к аккаунту с этим email"},
        PreloginCase{"BlankBody", 200, " \n\f\r\t", std::string(kEmptyAnswerText)},
        PreloginCase{"EmptyObject", 200, "{}", kUnreadable},
        PreloginCase{"NotJson", 200, "salt", kUnreadable},
        PreloginCase{"TrailingText", 200, prelogin_body(salt_of(16), kCheapKdf) + "x", kUnreadable},
        PreloginCase{"SaltGivenTwice", 200,
                     "{\"salt\":\"" + salt_of(16) + "\"," + prelogin_body(salt_of(16), kCheapKdf).substr(1),
                     kUnreadable},
        PreloginCase{"SaltNotBase64", 200, prelogin_body("not base64!", kCheapKdf), kUnreadable},
        PreloginCase{"SaltWithoutPadding", 200, prelogin_body("BwcHBwcHBwcHBwcHBwcHBw", kCheapKdf), kUnreadable},
        PreloginCase{"MemoryNegative", 200, with_kdf("-1", "1", "1"), kUnreadable},
        PreloginCase{"MemoryFraction", 200, with_kdf("3.5", "1", "1"), kUnreadable},
        PreloginCase{"MemoryBeyondU32", 200, with_kdf("4294967296", "1", "1"), kUnreadable},
        PreloginCase{"MemoryAsText", 200, with_kdf("\"8\"", "1", "1"), kUnreadable},
        PreloginCase{"KdfMissingMember", 200,
                     prelogin_body(salt_of(16), R"({"memory_kib":8,"iterations":1})"), kUnreadable},
        PreloginCase{"SaltOf7Bytes", 200, prelogin_body(salt_of(7), kCheapKdf), kBadSalt},
        PreloginCase{"SaltOf65Bytes", 200, prelogin_body(salt_of(65), kCheapKdf), kBadSalt},
        PreloginCase{"BadSaltBeforeBadCosts", 200, prelogin_body(salt_of(7), R"({"memory_kib":0,"iterations":0,"parallelism":0})"),
                     kBadSalt},
        PreloginCase{"Memory7", 200, with_kdf("7", "1", "1"), kBadCosts},
        PreloginCase{"Memory1048577", 200, with_kdf("1048577", "1", "1"), kBadCosts},
        PreloginCase{"Iterations0", 200, with_kdf("8", "0", "1"), kBadCosts},
        PreloginCase{"Iterations17", 200, with_kdf("8", "17", "1"), kBadCosts},
        PreloginCase{"Lanes0", 200, with_kdf("8", "1", "0"), kBadCosts},
        PreloginCase{"Lanes9", 200, with_kdf("8", "1", "9"), kBadCosts},
        PreloginCase{"MemoryTooSmallForTheLanes", 200, with_kdf("8", "1", "2"), "параметры ключа недопустимы: ",
                     CoreError::Kind::Invalid}),
    [](const ::testing::TestParamInfo<PreloginCase>& info) { return std::string(info.param.name); });

TEST(Prelogin, SaltLengthBoundsAreInclusive) {
  // The two ends of the range must pass. Their neighbours 7 and 65 are refused in the table above.
  for (std::size_t n : {std::size_t{8}, std::size_t{64}}) {
    SCOPED_TRACE(n);
    AccountCore ac;
    ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 200, prelogin_body(salt_of(n), kCheapKdf));
    EXPECT_TRUE(cheap_prelogin(ac));
  }
}

TEST(Prelogin, NetworkErrorsPassOnUnchanged) {
  // With no network installed the call fails before a request can be made. The second half has one
  // that fails to connect, and its reason must stay in the text.
  AccountCore no_net(/*install=*/false);
  expect_account_error(cheap_prelogin(no_net), "сеть на этом устройстве недоступна");
  AccountCore ac;
  ac.net->expect_failure("POST", ac.url("/v1/auth/prelogin"), "не удалось соединиться");
  expect_account_error(cheap_prelogin(ac), "сервер не отвечает: не удалось соединиться");
}

// A server that names cheap costs would get a verifier it could brute-force offline, so
// the program's prelogin accepts nothing below the costs every account is made with.
TEST(Prelogin, TheProgramsFloorRefusesCheapCostsAndDerivesAtTheFloor) {
  // The first two miss the floor by one step in a single cost, 65535 against 65536 KiB and 2
  // against 3 iterations. The third passes under the cheap floor used elsewhere, so it shows that
  // the default is in force.
  for (std::string_view kdf : {R"([65535,3,1])", R"([65536,2,1])", R"([8,1,1])"}) {
    SCOPED_TRACE(kdf);
    AccountCore ac;
    ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 200, prelogin_body(testing::base64(kSalt), kdf));
    expect_account_error(prelogin(ac.core(), kServer, "ada@example.test", kPassword), kBadCosts);
  }

  AccountCore ac;
  // Exactly the floor, which has to be accepted because new passwords are derived with these
  // costs.
  ac.net->expect("POST", ac.url("/v1/auth/prelogin"), 200, prelogin_body(testing::base64(kSalt), "[65536,3,1]"));
  auto keys = prelogin(ac.core(), kServer, "ada@example.test", kPassword);
  ASSERT_TRUE(keys) << keys.error().debug();
  // Signing up and signing in take different routes to the keys. If they disagreed for the same
  // password and salt, a new account could not be opened again.
  auto fresh = derive_new_password_keys(kPassword, kSalt);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(keys->verifier, fresh->verifier) << "a new password is derived at exactly the floor";
  EXPECT_EQ(keys->kek, fresh->kek);
}

}  // namespace
}  // namespace vindrel_core::account
