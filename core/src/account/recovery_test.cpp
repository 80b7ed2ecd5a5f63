/*
 * Checks how the recovery blob and the reset proof are built, how they are uploaded, and when a
 * round decides that an upload is due. The blob and proof tests work on plain values. The upload
 * tests call upload_recovery_key directly against a scripted transport, and the step tests call
 * run_recovery_upload, which picks its work from the stored key, the session and two local
 * settings. Those settings are the state that carries over between rounds, so the step tests look
 * at them after success, failure and changes made halfway through.
 */
#include "account/recovery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "account/account_testing.hpp"
#include "account/login.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::account {
namespace {

using testing::AccountCore;
using testing::expect_account_error;
using testing::sample_session;
using testing::ScriptedTransport;
using testing::SwitchableStore;
using testing::tokens_body;

using testing::kUserId;

// Three ramps with different starting bytes, so a field copied to the wrong place shows up in a
// comparison: the key id begins 0x10, 0x11, the salt 0xa0, 0xa1 and the wrapped key 0x30, 0x31.
// The wrapped bytes are not a real locked key, so nothing here can open them.
backup::StoredKey sample_stored_key() {
  backup::StoredKey key;
  std::iota(key.key_id.begin(), key.key_id.end(), std::uint8_t{0x10});
  std::iota(key.salt.begin(), key.salt.end(), std::uint8_t{0xa0});
  key.params = crypto::kDefaultKdfParams;
  std::iota(key.wrapped.begin(), key.wrapped.end(), std::uint8_t{0x30});
  return key;
}

// A value that does not decode fails the test but yields an empty vector, so the caller carries on
// and its own comparison fails too instead of reading a missing value.
std::vector<std::uint8_t> decoded(const nlohmann::json& body, const char* key) {
  auto bytes = base64_value(body.at(key));
  EXPECT_TRUE(bytes.has_value()) << key << " is not padded base64: " << body.at(key);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Parses into ordered_json because the plain json type sorts its keys, which would hide the order
// the body was written in.
std::vector<std::string> keys_in_order(const std::string& compact_object) {
  std::vector<std::string> keys;
  auto ordered = nlohmann::ordered_json::parse(compact_object);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(RecoveryBlob, LaysOutSaltCostsAndWrappedKeyWithoutTheKeyId) {
  backup::StoredKey key = sample_stored_key();
  RecoveryBlob blob = recovery_key_blob(key);

  EXPECT_TRUE(std::equal(key.salt.begin(), key.salt.end(), blob.begin()));
  // The blob has no room for the key id: whoever reads it back has to get the id from elsewhere,
  // as check_server_wrapped_key does through its first argument.
  EXPECT_FALSE(std::equal(key.key_id.begin(), key.key_id.end(), blob.begin()));
  // Three 32-bit little-endian numbers: 00 00 01 00 is 65536, then 3 and 1. They follow the 16
  // salt bytes, so the wrapped key starts at 16 + 12 = 28.
  const std::uint8_t costs[12] = {0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  EXPECT_TRUE(std::equal(std::begin(costs), std::end(costs), blob.begin() + 16));
  EXPECT_TRUE(std::equal(key.wrapped.begin(), key.wrapped.end(), blob.begin() + 28));
}

// The server hands the blob back to login and reset: what one side writes, the reader
// on the other side must turn into the same record.
TEST(RecoveryBlob, ReadsBackIntoTheSameStoredKey) {
  backup::StoredKey key = sample_stored_key();
  // All three costs differ from the defaults that sample_stored_key sets, so a reader that filled
  // in the defaults instead of decoding the blob would fail the comparison below.
  key.params = {262'144, 4, 2};
  RecoveryBlob blob = recovery_key_blob(key);
  auto back = check_server_wrapped_key(key.key_id, blob);
  ASSERT_TRUE(back) << back.error().debug();
  EXPECT_EQ(*back, key);
}

// The proof is compared by the server across devices and versions: it is pinned to a
// value computed outside this code (HKDF-SHA256, no salt, the 32-byte label).
TEST(ResetProof, IsAFixedFunctionOfTheDataKey) {
  crypto::Key data_key;
  // The key is the bytes 0x00 to 0x1f in order, which makes the pinned value easy to compute again
  // with another HKDF implementation.
  std::iota(data_key.data(), data_key.data() + data_key.size(), std::uint8_t{0});
  ResetProof proof = derive_reset_proof_key(data_key);
  EXPECT_EQ(crypto::hex_lower(proof), "ca9438413b085042d6faae72028aceea4d42301ea4e07338f319c3597edd7379");
  EXPECT_EQ(derive_reset_proof_key(data_key), proof);

  crypto::Key other = data_key;
  // Flips a single bit in the last of the 32 bytes, so a derivation that stopped short of the
  // key's end would give the same proof and fail here.
  other.data()[31] ^= 1;
  EXPECT_FALSE(derive_reset_proof_key(other) == proof);
  // Not any of the data key's other derivations.
  EXPECT_FALSE(crypto::derive_record_id_key(data_key) == proof);
}

// Calls upload_recovery_key without the decisions of run_recovery_upload around it, so each test
// chooses for itself whether a blob goes along. Most of the table tests build a new AccountCore
// per case, which keeps sessions and sent requests from leaking between cases.
class RecoveryUploadTest : public ::testing::Test {
 protected:
  AccountCore ac;
  // Must stay below `ac`, which its initializer uses. Cases with their own AccountCore reuse this
  // address, so it has to be the same for each of them.
  std::string put_url = ac.url(kRecoveryPath);

  // The proof comes from a key unrelated to the sample's wrapped bytes. That is enough here,
  // because these tests look at how the fields travel and not at whether the blob opens. Without a
  // blob the ciphertext stays empty, and that is what keeps the member out of the body.
  RecoveryUpload upload(bool with_blob) {
    RecoveryUpload up;
    up.key_id = sample_stored_key().key_id;
    crypto::Key data_key;
    data_key.data()[0] = 7;
    up.proof = derive_reset_proof_key(data_key);
    if (with_blob) {
      RecoveryBlob blob = recovery_key_blob(sample_stored_key());
      up.ciphertext.assign(blob.begin(), blob.end());
    }
    return up;
  }

  Result<std::optional<Json>> send(const RecoveryUpload& up) {
    // The lock object has to outlive the call, since the cache passed on belongs to it. A test
    // using this helper therefore takes no account lock of its own around it.
    auto locked = lock_account(ac.core());
    return upload_recovery_key(ac.core(), locked.cache(), up);
  }
};

TEST_F(RecoveryUploadTest, BodyHoldsTheBlobOnlyWhenThereIsOne) {
  struct Case {
    const char* name;
    bool with_blob;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"proof alone", false, {"key_id", "proof"}},
      {"proof and blob", true, {"key_id", "proof", "ciphertext"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    fresh.sign_in();
    fresh.net->expect("PUT", put_url, 204);
    RecoveryUpload up = upload(c.with_blob);
    auto locked = lock_account(fresh.core());
    auto result = upload_recovery_key(fresh.core(), locked.cache(), up);
    ASSERT_TRUE(result) << result.error().debug();
    // A 204 has no body, so success comes back as an empty optional. The outer check is for an
    // error, this one for a reply.
    EXPECT_FALSE(result->has_value());

    auto sent = fresh.net->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bearer, "access-1");
    ASSERT_TRUE(sent[0].body);
    // The body must be compact JSON. Searching for a space works because neither the member names
    // nor base64 text contains one.
    EXPECT_EQ(sent[0].body->find(' '), std::string::npos) << *sent[0].body;
    EXPECT_EQ(keys_in_order(*sent[0].body), c.keys);
    auto body = sent[0].body_json();
    // Padded base64 turns every 3 bytes, or a rest of them, into 4 characters: the 16-byte key id
    // gives 24 and the 32-byte proof gives 44. The blob's 28 + 72 = 100 bytes give 136.
    EXPECT_EQ(body["key_id"].get<std::string>().size(), 24u);
    EXPECT_EQ(body["proof"].get<std::string>().size(), 44u);
    auto key_id = decoded(body, "key_id");
    EXPECT_TRUE(std::equal(up.key_id.begin(), up.key_id.end(), key_id.begin(), key_id.end()));
    auto proof = decoded(body, "proof");
    EXPECT_TRUE(std::equal(up.proof.data(), up.proof.data() + 32, proof.begin(), proof.end()));
    if (c.with_blob) {
      EXPECT_EQ(body["ciphertext"].get<std::string>().size(), 136u);
      EXPECT_EQ(decoded(body, "ciphertext"), up.ciphertext);
    }
  }
}

TEST_F(RecoveryUploadTest, RenewsATokenThatExpiresWithinAMinute) {
  struct Case {
    const char* name;
    std::int64_t expires_in_ms;
    bool renews;
  };
  // The two cases sit one second either side of the 60 s limit. The gap is also the time the
  // second case has to get from now_ms() to the expiry check before it would count as due.
  const Case cases[] = {{"59 s left", 59'000, true}, {"61 s left", 61'000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    fresh.sign_in(sample_session(), "access-1", db::now_ms() + c.expires_in_ms);
    if (c.renews) {
      // Scripted ahead of the PUT because the renewal has to happen before the upload is tried,
      // not after a rejection.
      fresh.net->expect("POST", fresh.url(kRefreshPath), 200,
                        tokens_body("access-2", db::now_ms() + 900'000, "refresh-2"));
    }
    fresh.net->expect("PUT", put_url, 204);
    auto locked = lock_account(fresh.core());
    ASSERT_TRUE(upload_recovery_key(fresh.core(), locked.cache(), upload(false)));
    auto sent = fresh.net->sent();
    ASSERT_EQ(sent.size(), c.renews ? 2u : 1u);
    EXPECT_EQ(sent.back().method, "PUT");
    EXPECT_EQ(sent.back().bearer, c.renews ? "access-2" : "access-1");
  }
}

TEST_F(RecoveryUploadTest, AFirstRejectedTokenIsRenewedOnceAndTheSameBodySentAgain) {
  ac.sign_in();
  // The token is still good by the local clock, so it is the 401 that triggers the refresh. The
  // three expectations are the whole exchange: rejected upload, renewal, repeated upload.
  ac.net->expect("PUT", put_url, 401, R"({"error":"unauthorized"})")
      .expect("POST", ac.url(kRefreshPath), 200, tokens_body("access-2", db::now_ms() + 900'000, "refresh-2"))
      .expect("PUT", put_url, 200, R"({"ok":true})");
  auto result = send(upload(true));
  ASSERT_TRUE(result) << result.error().debug();
  ASSERT_TRUE(result->has_value());
  // The first star unwraps the Result and the second the optional reply, which is filled this time
  // because the 200 carries a JSON body.
  EXPECT_EQ(**result, Json({{"ok", true}}));

  auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].bearer, "access-2");
  // Entry 1 is the refresh, so entries 0 and 2 are the two uploads. The bearer changes between
  // them, the body must not.
  EXPECT_EQ(sent[2].body, sent[0].body);
  // The refresh replaced the refresh token as well, and the new one has to reach the key store, or
  // the next renewal would start from the old one.
  EXPECT_EQ(ac.stored_session()->refresh_token, "refresh-2");
}

TEST_F(RecoveryUploadTest, TwoRejectedTokensSignTheDeviceOut) {
  ac.sign_in();
  // The refresh itself succeeds here. What ends the session is the second 401, given to a token
  // that was just issued, and no further refresh follows it.
  ac.net->expect("PUT", put_url, 401)
      .expect("POST", ac.url(kRefreshPath), 200, tokens_body("access-2", db::now_ms() + 900'000, "refresh-2"))
      .expect("PUT", put_url, 401);
  expect_account_error(send(upload(false)), "устройство отключено от аккаунта: войдите заново");
  EXPECT_EQ(ac.net->sent().size(), 3u);
  // Signing out has to clear both places: the session entry in the key store and the access token
  // held in memory.
  EXPECT_FALSE(ac.stored_session());
  EXPECT_FALSE(ac.cached_access_token());
}

TEST_F(RecoveryUploadTest, OtherRefusalsAreNotRetriedAndKeepTheSession) {
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* body;
    const char* text;
  };
  // Each row takes a different way to its text: an error code in a JSON body, a status whose body
  // is not JSON, and a success status whose body cannot be parsed.
  const Case cases[] = {
      {"forbidden", 403, R"({"error":"recovery_mismatch"})",
       "ключ данных на устройстве не совпадает с ключом аккаунта: войдите заново"},
      {"server down", 503, "<html>", "ошибка на сервере: попробуйте позже"},
      {"2xx not JSON", 200, "ok", "сервер прислал ответ, который приложение не понимает: обновите его"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    fresh.sign_in();
    fresh.net->expect("PUT", put_url, c.status, c.body);
    auto locked = lock_account(fresh.core());
    expect_account_error(upload_recovery_key(fresh.core(), locked.cache(), upload(false)), c.text);
    // One request means neither a token refresh nor a second attempt: those belong to a 401.
    EXPECT_EQ(fresh.net->sent().size(), 1u);
    EXPECT_TRUE(fresh.stored_session());
  }
}

TEST_F(RecoveryUploadTest, NeedsASessionAndANetwork) {
  expect_account_error(send(upload(false)), "устройство не вошло в аккаунт");
  EXPECT_TRUE(ac.net->sent().empty());

  // The key store is put in by hand so that sign_in has somewhere to save the session. With a
  // session present and no transport, the error can only come from the missing network.
  AccountCore offline(/*install=*/false);
  offline.fx.core->install_secret_store(offline.store);
  offline.sign_in();
  auto locked = lock_account(offline.core());
  expect_account_error(upload_recovery_key(offline.core(), locked.cache(), upload(false)),
                       "сеть на этом устройстве недоступна");
}

TEST_F(RecoveryUploadTest, ATransportFailureNamesTheTransportsText) {
  ac.sign_in();
  ac.net->expect_failure("PUT", put_url, "не удалось соединиться");
  expect_account_error(send(upload(false)), "сервер не отвечает: не удалось соединиться");
}

// ---- The round's step.

// A transport that runs a hook before each request is answered.
class HookTransport final : public transport::HttpTransport {
 public:
  HookTransport(std::shared_ptr<ScriptedTransport> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  transport::TransportResult<transport::HttpResponse> request(transport::HttpRequest request) override {
    // Runs on the caller's thread before the inner transport sees the request, so whatever the
    // hook changes is in place by the time the upload gets its answer.
    hook_();
    return inner_->request(std::move(request));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
  std::function<void()> hook_;
};

// A key store that runs a hook whenever an entry other than the session is read.
class HookStore final : public secret_store::SecretStore {
 public:
  HookStore(std::shared_ptr<SwitchableStore> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  secret_store::StoreResult<std::optional<crypto::SecretBytes>> get_secret(std::string_view name) override {
    // Reads of the session entry pass without the hook, so it fires when the step fetches the data
    // key, which is the moment the sign-out test wants to interrupt.
    if (name != kSessionEntryName) hook_();
    return inner_->get_secret(name);
  }
  secret_store::StoreResult<void> set_secret(std::string_view name, std::span<const std::uint8_t> value) override {
    return inner_->set_secret(name, value);
  }
  secret_store::StoreResult<void> delete_secret(std::string_view name) override { return inner_->delete_secret(name); }

 private:
  std::shared_ptr<SwitchableStore> inner_;
  std::function<void()> hook_;
};

// Starts each test with a stored key record and its data key but no session: a test signs in
// itself when it needs to. Both parts are required, since the step reads the blob's contents from
// the record and derives the proof from the key.
class RecoveryStepTest : public ::testing::Test {
 protected:
  AccountCore ac;
  backup::StoredKey stored = sample_stored_key();
  crypto::Key data_key;
  std::string put_url = ac.url(kRecoveryPath);

  void SetUp() override {
    data_key.data()[5] = 0x55;
    ASSERT_TRUE(backup::save_stored_key(ac.core(), stored));
    ASSERT_TRUE(crypto::store_data_key(ac.core(), stored.key_id, data_key));
  }
  // An empty value leaves the setting unwritten, which is not the same as storing an empty string.
  // The core lock ends with the function, before the step under test needs the core.
  void set_local(std::string_view key, std::optional<std::string_view> value) {
    if (!value) return;
    auto locked = ac.core().lock();
    ASSERT_TRUE(settings::set_local_setting(locked.conn(), key, *value));
  }
  std::optional<std::string> setting(std::string_view key) {
    auto value = settings::get_setting(ac.core(), key);
    EXPECT_TRUE(value) << value.error().debug();
    return value.value_or(std::nullopt);
  }
};

TEST_F(RecoveryStepTest, UploadsWhatIsDueAndRecordsIt) {
  struct Case {
    const char* name;
    std::optional<std::string_view> words_pending;
    std::optional<std::string_view> proof_sent_to;
    bool sends_blob;
  };
  // The pending flag alone decides about the blob, and only when it is exactly "1". Without it, an
  // upload is still due when the recorded account is not the signed-in one, and then the proof
  // goes alone. The first row shows that new words are sent even though this account already has
  // the proof.
  const Case cases[] = {
      {"new words", "1", kUserId, true},
      {"new words and no proof yet", "1", std::nullopt, true},
      {"first round after sign-in", "0", std::nullopt, false},
      {"nothing recorded at all", std::nullopt, std::nullopt, false},
      {"proof went to another account", "0", "0190a1b2-0000-7000-8000-0000000000ff", false},
      {"a flag that is not exactly 1", "yes", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCore fresh;
    ASSERT_TRUE(backup::save_stored_key(fresh.core(), stored));
    ASSERT_TRUE(crypto::store_data_key(fresh.core(), stored.key_id, data_key));
    fresh.sign_in();
    {
      // Held in its own block so the core lock is released before run_recovery_upload works on the
      // same core.
      auto locked = fresh.core().lock();
      if (c.words_pending) {
        ASSERT_TRUE(settings::set_local_setting(locked.conn(), "account.wordsPending", *c.words_pending));
      }
      if (c.proof_sent_to) {
        ASSERT_TRUE(settings::set_local_setting(locked.conn(), kResetProofSentSetting, *c.proof_sent_to));
      }
    }
    fresh.net->expect("PUT", put_url, 204);

    auto step = run_recovery_upload(fresh.core());
    ASSERT_TRUE(step) << step.error().debug();
    EXPECT_EQ(*step, RecoveryStep::Uploaded);
    auto sent = fresh.net->sent();
    ASSERT_EQ(sent.size(), 1u);
    auto body = sent[0].body_json();
    auto key_id = decoded(body, "key_id");
    EXPECT_TRUE(std::equal(stored.key_id.begin(), stored.key_id.end(), key_id.begin(), key_id.end()));
    ResetProof proof = derive_reset_proof_key(data_key);
    auto sent_proof = decoded(body, "proof");
    EXPECT_TRUE(std::equal(proof.data(), proof.data() + 32, sent_proof.begin(), sent_proof.end()));
    EXPECT_EQ(body.contains("ciphertext"), c.sends_blob);
    if (c.sends_blob) {
      RecoveryBlob blob = recovery_key_blob(stored);
      EXPECT_EQ(decoded(body, "ciphertext"), std::vector<std::uint8_t>(blob.begin(), blob.end()));
    }
    auto pending = settings::get_setting(fresh.core(), "account.wordsPending");
    auto proof_sent = settings::get_setting(fresh.core(), kResetProofSentSetting);
    // Both settings are written after any successful upload: the flag becomes "0" even where it
    // was missing or "yes", and the proof is recorded against the signed-in user's id.
    EXPECT_EQ(*pending, "0");
    EXPECT_EQ(*proof_sent, std::string(kUserId));
  }
}

TEST_F(RecoveryStepTest, DoesNothingWhenTheServerIsUpToDateOrNobodyIsSignedIn) {
  // Both settings say that nothing is due, so the first call shows that a missing session is
  // reported ahead of being up to date.
  set_local("account.wordsPending", "0");
  set_local(kResetProofSentSetting, kUserId);
  auto signed_out = run_recovery_upload(ac.core());
  ASSERT_TRUE(signed_out) << signed_out.error().debug();
  EXPECT_EQ(*signed_out, RecoveryStep::SignedOut);

  ac.sign_in();
  auto current = run_recovery_upload(ac.core());
  ASSERT_TRUE(current) << current.error().debug();
  EXPECT_EQ(*current, RecoveryStep::UpToDate);
  EXPECT_TRUE(ac.net->sent().empty());
}

TEST_F(RecoveryStepTest, AFailedUploadLeavesBothSettingsForTheNextRound) {
  ac.sign_in();
  set_local("account.wordsPending", "1");
  // The same error code came with a 403 in the upload tests and gives the same text here with a
  // 409: the code in the body decides, not the status.
  ac.net->expect("PUT", put_url, 409, R"({"error":"recovery_mismatch"})");
  expect_account_error(run_recovery_upload(ac.core()),
                       "ключ данных на устройстве не совпадает с ключом аккаунта: войдите заново");
  EXPECT_EQ(setting("account.wordsPending"), "1");
  EXPECT_EQ(setting(kResetProofSentSetting), std::nullopt);

  ac.net->expect("PUT", put_url, 204);
  auto retried = run_recovery_upload(ac.core());
  ASSERT_TRUE(retried) << retried.error().debug();
  EXPECT_EQ(*retried, RecoveryStep::Uploaded);
  // The flag survived the failure, so the second round still sends the blob and not just the
  // proof.
  EXPECT_TRUE(ac.net->sent().back().body_json().contains("ciphertext"));
}

TEST_F(RecoveryStepTest, AMissingKeyEndsTheStepBeforeAnythingIsSent) {
  ac.sign_in();
  // The data key is filed under the lowercase hex of its key id. The record stays, so the step
  // knows which key it lacks and asks for the recovery words.
  ASSERT_TRUE(ac.store->delete_secret(crypto::hex_lower(stored.key_id)));
  expect_account_error(run_recovery_upload(ac.core()), "ключа данных нет на устройстве: введите слова восстановления");

  {
    auto locked = ac.core().lock();
    // Marks the record as deleted without removing the row. Now record and key are both gone, and
    // the different message shows that the record is looked up first.
    vindrel_core::testing::exec_or_fail(locked.conn(), "UPDATE settings SET deleted_at = 1 WHERE key = 'backup.key'");
  }
  expect_account_error(run_recovery_upload(ac.core()), "ключа данных нет: войдите в аккаунт заново");
  EXPECT_TRUE(ac.net->sent().empty());
  EXPECT_EQ(setting(kResetProofSentSetting), std::nullopt);
}

// New words confirmed while the old blob is on its way: the server got the old blob, so
// the flag the confirmation raised must survive for the next round.
TEST_F(RecoveryStepTest, WordsConfirmedDuringTheUploadStayPending) {
  ac.sign_in();
  set_local("account.wordsPending", "1");
  backup::StoredKey newer = stored;
  // Only the salt differs (0xa0 becomes 0x5f); key id and wrapped bytes stay the same. Comparing
  // key ids would miss the change, so the step has to compare more of the record than that.
  newer.salt[0] ^= 0xff;
  // What confirming new words writes; the round holds the account lock meanwhile, so
  // the flag is raised the way the confirmation's last step raises it.
  auto hook = std::make_shared<HookTransport>(ac.net, [&] {
    ASSERT_TRUE(backup::save_stored_key(ac.core(), newer));
    // Taking the core lock inside the request works because the step does not hold it while
    // waiting for the network. Holding it there would block this hook.
    auto locked = ac.core().lock();
    ASSERT_TRUE(settings::set_local_setting(locked.conn(), "account.wordsPending", "1"));
  });
  ac.core().install_transport(hook);
  ac.net->expect("PUT", put_url, 204);
  auto step = run_recovery_upload(ac.core());
  ASSERT_TRUE(step) << step.error().debug();
  // The server accepted the upload, yet the step records nothing, not even the proof. Writing "0"
  // now would lose the newer words.
  EXPECT_EQ(*step, RecoveryStep::KeyChanged);
  EXPECT_EQ(setting("account.wordsPending"), "1");
  EXPECT_EQ(setting(kResetProofSentSetting), std::nullopt);

  // Takes the hook out again, or the next request would save the record and raise the flag once
  // more.
  ac.core().install_transport(ac.net);
  ac.net->expect("PUT", put_url, 204);
  // An error is turned into SignedOut, so it fails the comparison instead of being dereferenced.
  ASSERT_EQ(run_recovery_upload(ac.core()).value_or(RecoveryStep::SignedOut), RecoveryStep::Uploaded);
  RecoveryBlob blob = recovery_key_blob(newer);
  EXPECT_EQ(decoded(ac.net->sent().back().body_json(), "ciphertext"), std::vector<std::uint8_t>(blob.begin(), blob.end()));
  EXPECT_EQ(setting("account.wordsPending"), "0");
}

TEST_F(RecoveryStepTest, ASignOutWhileTheStepPreparesSendsNothing) {
  ac.sign_in();
  bool signed_out = false;
  auto store = std::make_shared<HookStore>(ac.store, [&] {
    // Acts on the first key read only; later reads go straight to the inner store.
    if (signed_out) return;
    signed_out = true;
    // Taken on the step's own thread, so the step cannot be holding the account lock while it
    // reads the key. It therefore has to check the session again once it has the lock, before
    // sending.
    auto locked = lock_account(ac.core());
    ASSERT_TRUE(delete_session(ac.core(), locked.cache()));
  });
  ac.core().install_secret_store(store);
  auto step = run_recovery_upload(ac.core());
  ASSERT_TRUE(step) << step.error().debug();
  EXPECT_EQ(*step, RecoveryStep::SignedOut);
  // Proves the hook ran, so the result above comes from the interruption.
  EXPECT_TRUE(signed_out);
  EXPECT_TRUE(ac.net->sent().empty());
  EXPECT_EQ(setting(kResetProofSentSetting), std::nullopt);
}

}  // namespace
}  // namespace vindrel_core::account
