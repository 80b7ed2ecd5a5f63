// Account routes against a running server: registration, login, token rotation and expiry,
// logout, the failed-login limit, recovery, reset and password change.
#include <gtest/gtest.h>

#include <regex>

#include "testing/harness.hpp"
#include "store/secrets.hpp"
#include "api/wire.hpp"

namespace plavo_sync::testing {
namespace {

// The server is started once per suite, not per test, so tests see each other's accounts. That is
// why they take their addresses from unique_email(). The flag turns on the route the refresh test
// uses to expire access tokens.
class Auth : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { start({"--test-endpoints"}); }
};

// Accepts only the version 4 form in lower case: the third group starts with 4 and the fourth with
// 8, 9, a or b. regex_match needs the whole string to fit, so extra characters fail.
bool is_uuid(const std::string& s) {
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST_F(Auth, RegisterAnswersASessionWithBothCopiesAndLoginGivesThemBack) {
  Account a = new_account(unique_email("reg"));
  Reply r = server().post("/v1/auth/register", register_body(a));
  ASSERT_EQ(r.status, 200) << r.body;
  json s = r.json_body();
  EXPECT_TRUE(is_uuid(s["user_id"])) << s["user_id"];
  EXPECT_TRUE(is_uuid(s["device_id"])) << s["device_id"];
  EXPECT_EQ(s["access_token"].get<std::string>().size(), 64u);
  EXPECT_EQ(s["refresh_token"].get<std::string>().size(), 64u);
  EXPECT_NE(s["access_token"], s["refresh_token"]);
  // In milliseconds, like now_ms(). The check below allows a minute either way, so anything from
  // 14 to 16 minutes ahead passes.
  const auto expires = s["access_expires_at"].get<std::int64_t>();
  // The default lifetime: 15 minutes from now.
  EXPECT_NEAR(static_cast<double>(expires - now_ms()), 15 * 60 * 1000.0, 60 * 1000.0);
  // JSON arrays compare in order, so the password copy must come before the recovery copy. Later
  // tests index the two as 0 and 1.
  const json expected_keys = json::array(
      {json{{"key_id", b64(a.key_id)}, {"kind", "password"}, {"ciphertext", b64(a.password_key)}},
       json{{"key_id", b64(a.key_id)}, {"kind", "recovery"}, {"ciphertext", b64(a.recovery_key)}}});
  EXPECT_EQ(s["wrapped_keys"], expected_keys);

  Reply pre = server().post("/v1/auth/prelogin", json{{"email", a.email}});
  ASSERT_EQ(pre.status, 200);
  // Comparing the whole object also fails on an extra member, not just on a wrong one.
  EXPECT_EQ(pre.json_body(), (json{{"salt", b64(a.salt)}, {"kdf", kdf_json()}}));

  Reply in = server().post("/v1/auth/login", login_body(a, "Phone"));
  ASSERT_EQ(in.status, 200) << in.body;
  json l = in.json_body();
  EXPECT_EQ(l["user_id"], s["user_id"]);
  // Each login makes a new device for the same user.
  EXPECT_NE(l["device_id"], s["device_id"]);
  EXPECT_EQ(l["wrapped_keys"], expected_keys);

  // The body and the status are checked with separate requests. Both must be refused, since the
  // account from the first registration stays in place.
  EXPECT_EQ(server().post("/v1/auth/register", register_body(a)).json_body(), (json{{"error", "email_taken"}}));
  EXPECT_EQ(server().post("/v1/auth/register", register_body(a)).status, 409);
}

// Status and body must match in both cases, so the answer does not tell a caller whether the
// address has an account.
TEST_F(Auth, WrongVerifierAndUnknownAddressAreTheSameRefusal) {
  Account a = new_account(unique_email("wrong"));
  register_account(server(), a);
  Account wrong = a;
  // Still 32 bytes, so the refusal comes from the comparison and not from a size check.
  wrong.verifier = random_bytes(32);
  Account unknown = new_account(unique_email("nobody"));
  for (const Account* who : {&wrong, &unknown}) {
    Reply r = server().post("/v1/auth/login", login_body(*who));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json_body(), (json{{"error", "bad_credentials"}}));
  }
}

// An unknown address has to get an answer shaped like a real one. A salt that changed between two
// calls, or was the same for every address, would show that no account is behind it.
TEST_F(Auth, PreloginOfAnUnknownAddressIsStableAndLooksLikeAnAccount) {
  const std::string email = unique_email("ghost");
  json first = server().post("/v1/auth/prelogin", json{{"email", email}}).json_body();
  json again = server().post("/v1/auth/prelogin", json{{"email", email}}).json_body();
  json other = server().post("/v1/auth/prelogin", json{{"email", unique_email("ghost")}}).json_body();
  EXPECT_EQ(first, again);
  EXPECT_NE(first["salt"], other["salt"]);
  EXPECT_EQ(first["kdf"], kdf_json());
  auto salt = base64_decode(first["salt"].get<std::string>());
  ASSERT_TRUE(salt.has_value());
  EXPECT_EQ(salt->size(), 16u);
}

TEST_F(Auth, RefreshRotatesAndExpiredAccessGets401UntilRefreshed) {
  Account a = new_account(unique_email("rot"));
  register_account(server(), a);
  // Copied first, because take_session() below overwrites the tokens in the account.
  const std::string old_access = a.access, old_refresh = a.refresh;

  Reply r = server().post("/v1/auth/refresh", json{{"refresh_token", old_refresh}});
  ASSERT_EQ(r.status, 200) << r.body;
  json t = r.json_body();
  EXPECT_EQ(t["user_id"], a.user_id);
  EXPECT_EQ(t["device_id"], a.device_id);
  // Unlike register and login, a refresh does not send the wrapped keys again.
  EXPECT_FALSE(t.contains("wrapped_keys"));
  take_session(a, t);
  EXPECT_NE(a.refresh, old_refresh);
  EXPECT_NE(a.access, old_access);

  // The old refresh token is dead, the new one lives.
  Reply dead = server().post("/v1/auth/refresh", json{{"refresh_token", old_refresh}});
  EXPECT_EQ(dead.status, 401);
  EXPECT_EQ(dead.json_body(), (json{{"error", "unauthorized"}}));
  // Also shows that presenting the used refresh token did not end the device's session.
  EXPECT_EQ(server().get("/v1/devices", a.access).status, 200);

  // Ends the access token at once instead of waiting out its 15 minutes. The checks after it mean
  // nothing if this fails, hence the ASSERT.
  ASSERT_EQ(server().post_raw("/test/expire-access", "").status, 204);
  Reply expired = server().get("/v1/devices", a.access);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json_body(), (json{{"error", "unauthorized"}}));

  // The refresh token must outlive the access token, or the device would have to log in again.
  r = server().post("/v1/auth/refresh", json{{"refresh_token", a.refresh}});
  ASSERT_EQ(r.status, 200);
  take_session(a, r.json_body());
  EXPECT_EQ(server().get("/v1/devices", a.access).status, 200);
}

TEST_F(Auth, BearerRequestsWithoutAValidAccessTokenGet401) {
  Account a = new_account(unique_email("bearer"));
  register_account(server(), a);
  // Covers an empty token, a malformed one, a real token of the wrong kind and one of the right
  // length that was not issued. The refresh token has the same 64 characters as an access token,
  // so length alone cannot refuse it.
  for (const std::string& token : {std::string(), std::string("nonsense"), a.refresh, std::string(64, '0')}) {
    Reply r = server().get("/v1/sync/usage", token);
    EXPECT_EQ(r.status, 401) << token;
    EXPECT_EQ(r.json_body(), (json{{"error", "unauthorized"}}));
  }
}

TEST_F(Auth, LogoutRevokesTheDeviceAndItsTokens) {
  Account a = new_account(unique_email("logout"));
  register_account(server(), a);
  // The copy keeps the address and verifier, and login() then gives it a session of its own on a
  // second device.
  Account other = a;
  login(server(), other, "Phone");

  ASSERT_EQ(server().post_raw("/v1/auth/logout", "", a.access).status, 204);
  EXPECT_EQ(server().get("/v1/devices", a.access).status, 401);
  EXPECT_EQ(server().post("/v1/auth/refresh", json{{"refresh_token", a.refresh}}).status, 401);

  // The revoked device stays in the list with the time it was revoked, and devices come in the
  // order they were made, so index 0 is the one that logged out.
  json list = server().get("/v1/devices", other.access).json_body()["devices"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], a.device_id);
  EXPECT_TRUE(list[0]["revoked_at"].is_number_integer());
  EXPECT_TRUE(list[1]["revoked_at"].is_null());
}

// One way to spoil a valid registration: change edits the body in place, field is what the error
// must name, and name becomes the last part of the test's name.
struct RegisterRefusal {
  const char* name;
  std::function<void(json&)> change;
  const char* field;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the struct.
// Without it a case would be printed as raw bytes.
void PrintTo(const RegisterRefusal& c, std::ostream* os) { *os << c.name; }

class RegisterRefusals : public Auth, public ::testing::WithParamInterface<RegisterRefusal> {};

TEST_P(RegisterRefusals, NameTheField) {
  Account a = new_account(unique_email("refuse"));
  // The body starts out valid, so the single change is the only reason it can be refused.
  json body = register_body(a);
  GetParam().change(body);
  Reply r = server().post("/v1/auth/register", body);
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", GetParam().field}}));
  // Nothing was made: the address is still free.
  EXPECT_EQ(server().post("/v1/auth/register", register_body(a)).status, 200);
}

std::string b64_of_size(std::size_t n) { return b64(random_bytes(n)); }

// Several cases sit one byte off a size accepted elsewhere in these tests: 31 for the 32-byte
// verifier, 33 for the 32-byte proof, 101 for the 100-byte recovery copy. Faults inside a wrapped
// key are reported as the whole list, but a fault in the device name gets the dotted path
// device.name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterRefusals,
    ::testing::Values(
        RegisterRefusal{"salt_15_bytes", [](json& b) { b["salt"] = b64_of_size(15); }, "salt"},
        RegisterRefusal{"salt_without_padding", [](json& b) {
                          std::string s = b["salt"];
                          // A 16-byte salt encodes to 24 characters ending in "==". Cutting two
                          // leaves 22 that still hold all the data, so only the lost padding is at
                          // fault.
                          b["salt"] = s.substr(0, s.size() - 2);
                        }, "salt"},
        RegisterRefusal{"verifier_31_bytes", [](json& b) { b["verifier"] = b64_of_size(31); }, "verifier"},
        RegisterRefusal{"verifier_not_base64", [](json& b) { b["verifier"] = std::string(43, '*') + "="; }, "verifier"},
        RegisterRefusal{"proof_33_bytes", [](json& b) { b["reset_proof"] = b64_of_size(33); }, "reset_proof"},
        RegisterRefusal{"kdf_memory", [](json& b) { b["kdf"]["memory_kib"] = 65535; }, "kdf"},
        RegisterRefusal{"kdf_fraction", [](json& b) { b["kdf"]["iterations"] = 3.5; }, "kdf"},
        RegisterRefusal{"kdf_lanes", [](json& b) { b["kdf"]["parallelism"] = 2; }, "kdf"},
        RegisterRefusal{"key_ids_differ", [](json& b) { b["wrapped_keys"][1]["key_id"] = b64_of_size(16); }, "wrapped_keys"},
        RegisterRefusal{"key_id_15_bytes", [](json& b) {
                          // Both copies get the same short id; two different ones would be refused
                          // for differing and hide the length check.
                          const std::string id = b64_of_size(15);
                          b["wrapped_keys"][0]["key_id"] = id;
                          b["wrapped_keys"][1]["key_id"] = id;
                        }, "wrapped_keys"},
        RegisterRefusal{"password_copy_71", [](json& b) { b["wrapped_keys"][0]["ciphertext"] = b64_of_size(71); }, "wrapped_keys"},
        RegisterRefusal{"recovery_copy_101", [](json& b) { b["wrapped_keys"][1]["ciphertext"] = b64_of_size(101); }, "wrapped_keys"},
        RegisterRefusal{"one_copy_only", [](json& b) { b["wrapped_keys"].erase(1); }, "wrapped_keys"},
        RegisterRefusal{"two_password_copies", [](json& b) { b["wrapped_keys"][1] = b["wrapped_keys"][0]; }, "wrapped_keys"},
        RegisterRefusal{"empty_invite", [](json& b) { b["invite"] = ""; }, "invite"},
        RegisterRefusal{"email_not_text", [](json& b) { b["email"] = 5; }, "email"},
        RegisterRefusal{"no_device", [](json& b) { b.erase("device"); }, "device"},
        RegisterRefusal{"device_without_name", [](json& b) { b["device"]["name"] = ""; }, "device.name"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Auth, BodyThatIsNotAnObjectOrRepeatsAKeyIsRefused) {
  // Sent as raw text because a json object cannot hold the same key twice.
  Reply r = server().post_raw("/v1/auth/prelogin", R"({"email":"a@b.c","email":"d@e.f"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", "email"}}));
  r = server().post_raw("/v1/auth/login", "not json");
  EXPECT_EQ(r.status, 400);
  // When the text does not parse there is no member to blame, so the field is "body".
  EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", "body"}}));
}

TEST_F(Auth, JsonBodiesOver64KiBGet413) {
  // Padding inside the JSON text keeps the body valid, so only its size can refuse it.
  const std::string head = R"({"email":"limit@example.org"})";
  // The head is 29 characters, so 65507 spaces bring the body to exactly 65536 bytes, which must
  // still pass. One more space makes 65537 and is refused.
  const std::string at_limit = head + std::string(64 * 1024 - head.size(), ' ');
  EXPECT_EQ(server().post_raw("/v1/auth/prelogin", at_limit).status, 200);
  Reply over = server().post_raw("/v1/auth/prelogin", at_limit + " ");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.json_body(), (json{{"error", "batch_too_large"}}));
}

TEST_F(Auth, FailedLoginsAreLimitedPerAddressWithRetryAfter) {
  Account a = new_account(unique_email("limit"));
  register_account(server(), a);
  Account wrong = a;
  wrong.verifier = random_bytes(32);
  // The first five failures are answered as ordinary refusals; the limit shows from the sixth
  // attempt on.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server().post("/v1/auth/login", login_body(wrong)).status, 401) << i;

  for (const Account* who : {&wrong, &a}) {  // while the limit holds, even the right password waits
    Reply r = server().post("/v1/auth/login", login_body(*who));
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.json_body(), (json{{"error", "too_many_attempts"}}));
    const std::string retry = r.header("Retry-After");
    ASSERT_FALSE(retry.empty());
    // The header must be a number of seconds: stoi throws on a date, which fails the test. The
    // wait may be at most ten minutes.
    const int seconds = std::stoi(retry);
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 600);
  }

  // Another address is not affected, and the locked account's sessions keep working.
  Account b = new_account(unique_email("limit-other"));
  register_account(server(), b);
  login(server(), b);
  // The limit holds back new logins only; a token issued earlier is still accepted.
  EXPECT_EQ(server().get("/v1/devices", a.access).status, 200);
}

TEST_F(Auth, RecoveryUploadAndResetRevokeEveryOtherDevice) {
  Account a = new_account(unique_email("reset"));
  register_account(server(), a);
  Account phone = a;
  login(server(), phone, "Phone");

  Reply pre = server().post("/v1/auth/recovery/prelogin", json{{"email", a.email}});
  ASSERT_EQ(pre.status, 200);
  EXPECT_EQ(pre.json_body(), (json{{"key_id", b64(a.key_id)}, {"ciphertext", b64(a.recovery_key)}}));
  Reply unknown = server().post("/v1/auth/recovery/prelogin", json{{"email", unique_email("nobody")}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json_body(), (json{{"error", "bad_recovery"}}));

  // New recovery words on one device: a new blob and proof under the same key id.
  const Bytes new_blob = random_bytes(100), new_proof = random_bytes(32);
  // No ciphertext is sent, yet the answer is 409 for the key id and not 400 for a missing field.
  Reply mismatch = server().put_raw("/v1/auth/recovery",
                                    json{{"key_id", b64(random_bytes(16))}, {"proof", b64(new_proof)}}.dump(), a.access);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_EQ(mismatch.json_body(), (json{{"error", "recovery_mismatch"}}));
  // The reset below relies on the new proof being stored, so the test stops here if the upload
  // fails.
  ASSERT_EQ(server()
                .put_raw("/v1/auth/recovery",
                         json{{"key_id", b64(a.key_id)}, {"proof", b64(new_proof)}, {"ciphertext", b64(new_blob)}}.dump(),
                         a.access)
                .status,
            204);
  EXPECT_EQ(server().post("/v1/auth/recovery/prelogin", json{{"email", a.email}}).json_body()["ciphertext"],
            b64(new_blob));

  // Supplies only the new password side: salt, verifier and wrapped key. The key id stays that of
  // the old account, because the reset wraps the same key again.
  Account renewed = new_account(a.email);
  auto reset_body = [&](const Bytes& key_id, const Bytes& proof) {
    return json{{"email", a.email},
                {"key_id", b64(key_id)},
                {"proof", b64(proof)},
                {"password",
                 {{"salt", b64(renewed.salt)},
                  {"kdf", kdf_json()},
                  {"verifier", b64(renewed.verifier)},
                  {"wrapped_key", b64(renewed.password_key)}}},
                {"device", device_json("Tablet")}};
  };
  // The first body pairs the right key id with the replaced proof, the second the new proof with a
  // wrong id. Both get the same error, so it does not say which part was wrong.
  for (const json& refused : {reset_body(a.key_id, a.reset_proof), reset_body(random_bytes(16), new_proof)}) {
    Reply r = server().post("/v1/auth/reset", refused);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json_body(), (json{{"error", "bad_recovery"}}));
  }
  Reply ok = server().post("/v1/auth/reset", reset_body(a.key_id, new_proof));
  ASSERT_EQ(ok.status, 200) << ok.body;
  json s = ok.json_body();
  EXPECT_EQ(s["user_id"], a.user_id);
  EXPECT_EQ(s["wrapped_keys"][0]["ciphertext"], b64(renewed.password_key));
  // The reset replaces the password copy only; the recovery copy is still the one uploaded above.
  EXPECT_EQ(s["wrapped_keys"][1]["ciphertext"], b64(new_blob));
  take_session(renewed, s);

  EXPECT_EQ(server().get("/v1/devices", a.access).status, 401);
  EXPECT_EQ(server().get("/v1/devices", phone.access).status, 401);
  json list = server().get("/v1/devices", renewed.access).json_body()["devices"];
  // The first device, the phone and the tablet, in the order they were made. The reset revokes the
  // first two but keeps them listed.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0]["revoked_at"].is_null());
  EXPECT_FALSE(list[1]["revoked_at"].is_null());
  EXPECT_TRUE(list[2]["revoked_at"].is_null());
  // Marks the device whose token made this request.
  EXPECT_TRUE(list[2]["current"].get<bool>());

  EXPECT_EQ(server().post("/v1/auth/login", login_body(a)).status, 401);
  EXPECT_EQ(server().post("/v1/auth/prelogin", json{{"email", a.email}}).json_body()["salt"], b64(renewed.salt));
  login(server(), renewed);
}

TEST_F(Auth, PasswordChangeNeedsTheCurrentVerifierAndKeepsOtherDevices) {
  Account a = new_account(unique_email("passwd"));
  register_account(server(), a);
  Account phone = a;
  login(server(), phone, "Phone");
  Account next = new_account(a.email);
  // Takes the verifier and key id as parameters so that each refusal below gets exactly one of
  // them wrong.
  auto body = [&](const Bytes& verifier, const Bytes& key_id) {
    return json{{"verifier", b64(verifier)},
                {"key_id", b64(key_id)},
                {"password",
                 {{"salt", b64(next.salt)},
                  {"kdf", kdf_json()},
                  {"verifier", b64(next.verifier)},
                  {"wrapped_key", b64(next.password_key)}}}};
  };
  Reply wrong = server().post("/v1/auth/password", body(random_bytes(32), a.key_id), a.access);
  // This is 403 and not 401 because the access token is good; it is the verifier in the body that
  // is wrong.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.json_body(), (json{{"error", "wrong_password"}}));
  Reply mismatch = server().post("/v1/auth/password", body(a.verifier, random_bytes(16)), a.access);
  EXPECT_EQ(mismatch.status, 409);
  EXPECT_EQ(mismatch.json_body(), (json{{"error", "recovery_mismatch"}}));
  json bad_kdf = body(a.verifier, a.key_id);
  bad_kdf["password"]["kdf"]["memory_kib"] = 1024;
  // Here the field carries its parent, password.kdf, where registration reports a plain kdf.
  EXPECT_EQ(server().post("/v1/auth/password", bad_kdf, a.access).json_body(),
            (json{{"error", "invalid_request"}, {"field", "password.kdf"}}));

  // Succeeds with the original verifier, which also shows that the three refused requests left the
  // password alone.
  ASSERT_EQ(server().post("/v1/auth/password", body(a.verifier, a.key_id), a.access).status, 204);
  // Unlike a reset, a password change leaves the other device's session working.
  EXPECT_EQ(server().get("/v1/devices", phone.access).status, 200);
  EXPECT_EQ(server().post("/v1/auth/login", login_body(a)).status, 401);
  Reply in = server().post("/v1/auth/login", login_body(next));
  ASSERT_EQ(in.status, 200);
  // Login hands out the key wrapped under the new password. The old copy would be of no use to
  // someone who knows only that password.
  EXPECT_EQ(in.json_body()["wrapped_keys"][0]["ciphertext"], b64(next.password_key));
}

}  // namespace
}  // namespace plavo_sync::testing
