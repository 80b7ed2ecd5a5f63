// The Store's accounts and sessions: registration, login and its failed attempts counted in
// memory, tokens, devices and their revocation, recovery and password changes. The order
// the locks are taken in is at the Store's members in store.hpp.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "store/store_db.hpp"

namespace plavo_sync {
namespace {

// Compares a presented secret with a stored digest. Hashing first keeps the comparison's
// time independent of the stored value, and CRYPTO_memcmp keeps it independent of where the
// digests differ.
bool matches_digest(const Bytes& presented, const Bytes& stored_digest) {
  return constant_time_equal(sha256(presented), stored_digest);
}

// How finely a device's last_seen_at follows its requests. Every commit is flushed to disk,
// so writing it on each request would cost each request a flush.
constexpr std::int64_t kSeenResolutionMs = 60 * 1000;
// Devices whose last-seen time may wait in memory for the writer at once: far more than
// sign in within the minute between sweeps on a server of this size.
constexpr std::size_t kMaxNotedSeen = 65'536;

// About what a new account's rows take (itself, its two wrapped keys, a device, tokens),
// with room to spare: a new account is new bytes, refused on a disk at its reserve.
constexpr std::int64_t kNewAccountBytes = 64 * 1024;

// The wait in whole seconds, rounded up so that a client waiting that long is let in.
Refused too_many_attempts(std::int64_t wait_ms) {
  return Refused(Refusal::too_many_attempts, std::max<std::int64_t>(1, (wait_ms + 999) / 1000));
}

}  // namespace

std::pair<Bytes, Kdf> Store::prelogin(const std::string& email) {
  Reader r(*this);
  if (auto a = account_by(r.db(), "email", email)) return {a->salt, a->kdf};
  // An unknown address gets a salt that looks like any other and stays the same on every
  // ask, so the answer does not tell whether the address has an account.
  Bytes mac = hmac_sha256(secret_, std::string("prelogin salt") + '\0' + email);
  return {mac.substr(0, 16), Kdf{}};
}

std::string Store::add_device(const std::string& account_id, const DeviceInput& device, std::int64_t now) {
  std::string id = new_uuid();
  Stmt s(db_,
         "INSERT INTO devices (id, account_id, name, platform, created_at, last_seen_at, revoked_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?5, NULL)");
  s.text(1, id).text(2, account_id).text(3, device.name).text(4, device.platform).integer(5, now).run();
  return id;
}

Tokens Store::issue_tokens(const std::string& account_id, const std::string& device_id, std::int64_t now) {
  // One access and one refresh token per device: issuing a pair ends the previous one.
  Stmt del(db_, "DELETE FROM tokens WHERE device_id = ?1");
  del.text(1, device_id).run();
  Tokens t;
  t.user_id = account_id;
  t.device_id = device_id;
  t.access_token = new_token();
  t.refresh_token = new_token();
  t.access_expires_at = now + limits_.access_ttl_ms;
  Stmt ins(db_, "INSERT INTO tokens (hash, kind, account_id, device_id, expires_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  ins.blob(1, sha256(t.access_token)).text(2, "access").text(3, account_id).text(4, device_id);
  ins.integer(5, t.access_expires_at).run();
  Stmt ins2(db_, "INSERT INTO tokens (hash, kind, account_id, device_id, expires_at) VALUES (?1, ?2, ?3, ?4, NULL)");
  ins2.blob(1, sha256(t.refresh_token)).text(2, "refresh").text(3, account_id).text(4, device_id).run();
  return t;
}

SessionReply Store::session_reply(const std::string& account_id, Tokens tokens) {
  auto a = account_by(db_, "id", account_id);
  if (!a) throw std::runtime_error("account vanished");
  return SessionReply{std::move(tokens), a->key_id, a->password_key, a->recovery_key};
}

std::int64_t Store::live_devices(const std::string& account_id) {
  Stmt s(db_, "SELECT COUNT(*) FROM devices WHERE account_id = ?1 AND revoked_at IS NULL");
  s.text(1, account_id).step();
  return s.col_int(0);
}

SessionReply Store::register_account(const RegisterInput& in, const std::string& client) {
  const auto now = now_ms();
  const std::string network = network_of_key(client);
  const DiskRoom::Promise room = promise_disk_room(kNewAccountBytes, {}, client);
  {
    // Checked and counted in one step, before anything is written, so that concurrent
    // registrations cannot all pass a limit one short; a refusal below gives it back.
    std::lock_guard lock(attempts_mutex_);
    const auto own_wait = registered_by_client_.wait_ms(client, now);
    const auto network_wait = registered_by_network_.wait_ms(network, now);
    if (own_wait || network_wait) throw too_many_attempts(*std::max(own_wait, network_wait));
    registered_by_client_.note(client, now);
    registered_by_network_.note(network, now);
  }
  try {
    return create_account(in, client, now);
  } catch (...) {
    std::lock_guard lock(attempts_mutex_);
    registered_by_client_.withdraw(client, now);
    registered_by_network_.withdraw(network, now);
    throw;
  }
}

SessionReply Store::create_account(const RegisterInput& in, const std::string& client, std::int64_t now) {
  // No account yet: its turns are the e-mail's, and the registrations of one address are
  // bounded before they come here.
  auto w = writing(Writer{"new " + in.email, client});
  Tx tx(db_);
  const bool invite_only = !invites_.empty();
  if (invite_only) {
    // The code is checked before the address so that someone without a code learns nothing
    // about which addresses have accounts; it is used up only when the account is made.
    bool unused = false;
    {
      Stmt s(db_, "SELECT 1 FROM invites WHERE code = ?1 AND used_at IS NULL");
      s.text(1, in.invite);
      unused = s.step();
    }
    if (!invites_.contains(in.invite) || !unused) throw Refused(Refusal::invite_invalid);
  }
  if (account_by(db_, "email", in.email)) throw Refused(Refusal::email_taken);
  if (invite_only) {
    Stmt s(db_, "UPDATE invites SET used_at = ?2 WHERE code = ?1");
    s.text(1, in.invite).integer(2, now).run();
  }
  const std::string id = new_uuid();
  Stmt s(db_,
         "INSERT INTO accounts (id, email, salt, kdf_memory, kdf_iterations, kdf_parallelism, verifier_hash, "
         "reset_proof_hash, key_id, password_key, recovery_key, version, horizon, created_at, client, network) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, 0, ?12, ?13, ?14)");
  s.text(1, id).text(2, in.email).blob(3, in.password.salt);
  s.integer(4, in.password.kdf.memory_kib).integer(5, in.password.kdf.iterations);
  s.integer(6, in.password.kdf.parallelism);
  s.blob(7, sha256(in.password.verifier)).blob(8, sha256(in.reset_proof)).blob(9, in.key_id);
  s.blob(10, in.password.wrapped_key).blob(11, in.recovery_key).integer(12, now);
  s.text(13, client).text(14, network_of_key(client)).run();
  const std::string device = add_device(id, in.device, now);
  Tokens tokens = issue_tokens(id, device, now);
  SessionReply reply = session_reply(id, std::move(tokens));
  tx.commit();
  w.keep();
  return reply;
}

std::optional<std::int64_t> Store::settle_login_attempt(const std::optional<std::string>& account_id,
                                                        const std::string& email, const std::string& client,
                                                        bool proved, std::int64_t now) {
  std::lock_guard lock(attempts_mutex_);
  const auto own_wait = account_id ? failed_by_account_.wait_ms(*account_id, now) : failed_by_email_.wait_ms(email, now);
  const auto client_wait = failed_by_client_.wait_ms(client, now);
  // The longer of the two waits; none is less than any wait.
  if (own_wait) throw too_many_attempts(*std::max(own_wait, client_wait));
  // An address past its count (a carrier's NAT with a guesser behind it) is refused for an
  // account or e-mail that failed already; one with no failures of its own goes on, and is
  // let in only when it proves the password, else refused the same way, its failure then
  // refusing the next guess from there. An e-mail without an account goes through exactly
  // the same steps as one with, so that the count of answers before a 429 tells nothing.
  const bool failed_before =
      account_id ? failed_by_account_.any(*account_id, now) : failed_by_email_.any_kept(email, now);
  if (client_wait && failed_before) throw too_many_attempts(*client_wait);
  if (proved) return client_wait;
  note_failed_login_locked(account_id, email, client, client_wait.has_value(), now);
  if (client_wait) throw too_many_attempts(*client_wait);
  throw Refused(Refusal::bad_credentials);
}

void Store::note_failed_login_locked(const std::optional<std::string>& account_id, const std::string& email,
                                     const std::string& client, bool client_waits, std::int64_t now) {
  if (account_id) failed_by_account_.note(*account_id, now);
  else failed_by_email_.note(email, now);
  // At its count already, the address holds no more: only its newest `limit` times decide.
  if (!client_waits) failed_by_client_.note(client, now);
}

SessionReply Store::login(const std::string& email, const Bytes& verifier, const DeviceInput& device,
                          const std::string& client) {
  const auto now = now_ms();
  std::optional<AccountRow> a;
  {
    // A failure only reads, beside the writer: a flood of them never holds up a write.
    Reader r(*this);
    a = account_by(r.db(), "email", email);
  }
  // An unknown e-mail still costs one digest and comparison, like a known one.
  static const Bytes kNoAccount(32, '\0');
  const bool proved = matches_digest(verifier, a ? a->verifier_hash : kNoAccount) && a.has_value();
  // Counted for the account, or for the e-mail when it has none, to the same limit, so the
  // limit tells nothing of which it is; and only once the password failed.
  const auto address_wait = settle_login_attempt(a ? std::optional(a->id) : std::nullopt, email, client, proved, now);
  auto w = writing(Writer{a->id, client});
  // Checked again under the writer's lock: a reset or password change committed since the
  // read must not let the old password in after it, and that attempt failed.
  a = account_by(db_, "email", email);
  if (!a || !matches_digest(verifier, a->verifier_hash)) {
    std::lock_guard attempts(attempts_mutex_);
    note_failed_login_locked(a ? std::optional(a->id) : std::nullopt, email, client, address_wait.has_value(), now);
    throw Refused(Refusal::bad_credentials);
  }
  {
    std::lock_guard attempts(attempts_mutex_);
    failed_by_account_.forget(a->id);
  }
  Tx tx(db_);
  if (live_devices(a->id) >= limits_.max_devices) throw Refused(Refusal::too_many_devices);
  const std::string device_id = add_device(a->id, device, now);
  SessionReply reply = session_reply(a->id, issue_tokens(a->id, device_id, now));
  tx.commit();
  w.keep();
  return reply;
}

Tokens Store::refresh(const std::string& refresh_token, const std::string& client) {
  static constexpr const char* kLiveRefresh =
      "SELECT t.account_id, t.device_id FROM tokens t JOIN devices d ON d.id = t.device_id "
      "WHERE t.hash = ?1 AND t.kind = 'refresh' AND d.revoked_at IS NULL";
  std::string account;
  {
    // Looked up first on a reader, so that a made-up token costs no turn at the writer.
    Reader r(*this);
    Stmt s(r.db(), kLiveRefresh);
    s.blob(1, sha256(refresh_token));
    if (!s.step()) throw Refused(Refusal::unauthorized);
    account = s.col_text(0);
  }
  auto w = writing(Writer{account, client});
  const auto now = now_ms();
  std::string device;
  {
    // Again with the turn: a refresh of the same token, a revocation may have come between.
    Stmt s(db_, kLiveRefresh);
    s.blob(1, sha256(refresh_token));
    if (!s.step()) throw Refused(Refusal::unauthorized);
    account = s.col_text(0);
    device = s.col_text(1);
  }
  Tx tx(db_);
  // Rotation: issuing the new pair deletes the presented refresh token with the old pair.
  Tokens t = issue_tokens(account, device, now);
  Stmt seen(db_, "UPDATE devices SET last_seen_at = ?2 WHERE id = ?1");
  seen.text(1, device).integer(2, now).run();
  tx.commit();
  w.keep();
  return t;
}

Caller Store::authenticate(const std::string& access_token) {
  const auto now = now_ms();
  Caller c;
  std::int64_t last_seen = 0;
  {
    Reader r(*this);
    Stmt s(r.db(),
           "SELECT t.account_id, t.device_id, d.last_seen_at FROM tokens t JOIN devices d ON d.id = t.device_id "
           "WHERE t.hash = ?1 AND t.kind = 'access' AND t.expires_at > ?2 AND d.revoked_at IS NULL");
    s.blob(1, sha256(access_token)).integer(2, now);
    if (!s.step()) throw Refused(Refusal::unauthorized);
    c = Caller{s.col_text(0), s.col_text(1)};
    last_seen = s.col_int(2);
  }
  if (now - last_seen >= kSeenResolutionMs) {
    // Noted for the writer's next turn, never waited for here. Devices noted but not yet
    // written are bounded like the devices that could ask within a sweep's while; past
    // that the time is left to a later request, a hint to the account's owner only.
    std::lock_guard lock(seen_mutex_);
    if (seen_.size() < kMaxNotedSeen || seen_.contains(c.device_id)) seen_[c.device_id] = now;
  }
  return c;
}

void Store::revoke_locked(const std::string& account_id, const std::string& device_id, std::int64_t now) {
  Stmt s(db_, "UPDATE devices SET revoked_at = ?2 WHERE id = ?1 AND revoked_at IS NULL");
  s.text(1, device_id).integer(2, now).run();
  Stmt t(db_, "DELETE FROM tokens WHERE device_id = ?1");
  t.text(1, device_id).run();
  // Its links die with it, also one handed out a moment ago for a file it is uploading.
  Stmt l(db_, "DELETE FROM links WHERE device_id = ?1");
  l.text(1, device_id).run();
  // Kept: the last kKeptRevokedDevices revoked. Each revocation forgets at most the one
  // it pushes out, so an account never holds more than that beside its live devices.
  Stmt forget(db_,
              "DELETE FROM devices WHERE seq IN (SELECT seq FROM devices WHERE account_id = ?1 AND revoked_at IS NOT NULL "
              "ORDER BY revoked_at DESC, seq DESC LIMIT -1 OFFSET ?2)");
  forget.text(1, account_id).integer(2, kKeptRevokedDevices).run();
}

void Store::revoke_device(const Caller& caller, const std::string& device_id) {
  auto w = writing(Writer{caller.account_id, caller.client});
  account_of(db_, caller);
  {
    Stmt s(db_, "SELECT 1 FROM devices WHERE id = ?1 AND account_id = ?2");
    s.text(1, device_id).text(2, caller.account_id);
    if (!s.step()) throw Refused(Refusal::device_not_found);
  }
  Tx tx(db_);
  revoke_locked(caller.account_id, device_id, now_ms());
  tx.commit();
  w.keep();
}

void Store::put_recovery(const Caller& caller, const Bytes& key_id, const Bytes& proof,
                         const std::optional<Bytes>& blob) {
  auto w = writing(Writer{caller.account_id, caller.client});
  AccountRow a = account_of(db_, caller);
  if (!constant_time_equal(key_id, a.key_id)) throw Refused(Refusal::recovery_mismatch);
  Stmt s(db_, "UPDATE accounts SET reset_proof_hash = ?2, recovery_key = COALESCE(?3, recovery_key) WHERE id = ?1");
  s.text(1, a.id).blob(2, sha256(proof));
  if (blob) s.blob(3, *blob);
  else s.null(3);
  s.run();
  w.keep();
}

std::pair<Bytes, Bytes> Store::recovery_prelogin(const std::string& email) {
  Reader r(*this);
  auto a = account_by(r.db(), "email", email);
  if (!a) throw Refused(Refusal::recovery_unknown);
  return {a->key_id, a->recovery_key};
}

SessionReply Store::reset(const ResetInput& in, const std::string& client) {
  std::optional<AccountRow> a;
  {
    Reader r(*this);
    a = account_by(r.db(), "email", in.email);
  }
  if (!a) throw Refused(Refusal::bad_recovery);
  auto w = writing(Writer{a->id, client});
  const auto now = now_ms();
  a = account_by(db_, "email", in.email);  // as it is now, with the turn
  if (!a) throw Refused(Refusal::bad_recovery);
  // Both checks always run, so the answer's time does not tell which one failed.
  const bool key_ok = constant_time_equal(in.key_id, a->key_id);
  const bool proof_ok = matches_digest(in.proof, a->reset_proof_hash);
  if (!(key_ok & proof_ok)) throw Refused(Refusal::bad_recovery);
  Tx tx(db_);
  Stmt s(db_,
         "UPDATE accounts SET salt = ?2, kdf_memory = ?3, kdf_iterations = ?4, kdf_parallelism = ?5, "
         "verifier_hash = ?6, password_key = ?7 WHERE id = ?1");
  s.text(1, a->id).blob(2, in.password.salt).integer(3, in.password.kdf.memory_kib);
  s.integer(4, in.password.kdf.iterations).integer(5, in.password.kdf.parallelism);
  s.blob(6, sha256(in.password.verifier)).blob(7, in.password.wrapped_key).run();
  // Whoever had the old password is out: every device signed in until now is revoked.
  std::vector<std::string> live;
  {
    Stmt d(db_, "SELECT id FROM devices WHERE account_id = ?1 AND revoked_at IS NULL");
    d.text(1, a->id);
    while (d.step()) live.push_back(d.col_text(0));
  }
  for (const auto& id : live) revoke_locked(a->id, id, now);
  const std::string device_id = add_device(a->id, in.device, now);
  SessionReply reply = session_reply(a->id, issue_tokens(a->id, device_id, now));
  tx.commit();
  w.keep();
  std::lock_guard attempts(attempts_mutex_);
  failed_by_account_.forget(a->id);
  return reply;
}

void Store::change_password(const Caller& caller, const Bytes& verifier, const Bytes& key_id,
                            const PasswordInput& pw) {
  auto w = writing(Writer{caller.account_id, caller.client});
  const auto now = now_ms();
  AccountRow a = account_of(db_, caller);
  // A stolen access token must not become an unlimited password oracle: wrong current
  // passwords count against the same limit as failed logins, counted as one step with the
  // check and given back when the password was right.
  {
    std::lock_guard attempts(attempts_mutex_);
    if (auto wait = failed_by_account_.wait_ms(a.id, now)) throw too_many_attempts(*wait);
    failed_by_account_.note(a.id, now);
  }
  if (!matches_digest(verifier, a.verifier_hash)) throw Refused(Refusal::wrong_password);
  {
    std::lock_guard attempts(attempts_mutex_);
    failed_by_account_.withdraw(a.id, now);
  }
  if (!constant_time_equal(key_id, a.key_id)) throw Refused(Refusal::recovery_mismatch);
  Stmt s(db_,
         "UPDATE accounts SET salt = ?2, kdf_memory = ?3, kdf_iterations = ?4, kdf_parallelism = ?5, "
         "verifier_hash = ?6, password_key = ?7 WHERE id = ?1");
  s.text(1, a.id).blob(2, pw.salt).integer(3, pw.kdf.memory_kib).integer(4, pw.kdf.iterations);
  s.integer(5, pw.kdf.parallelism).blob(6, sha256(pw.verifier)).blob(7, pw.wrapped_key).run();
  w.keep();
}

std::vector<DeviceView> Store::devices(const Caller& caller) {
  Reader r(*this);
  ReadTx snapshot(r.db());
  account_of(r.db(), caller);
  Stmt s(r.db(),
         "SELECT id, name, platform, created_at, last_seen_at, revoked_at FROM devices "
         "WHERE account_id = ?1 ORDER BY seq");
  s.text(1, caller.account_id);
  std::vector<DeviceView> out;
  while (s.step()) {
    DeviceView d;
    d.id = s.col_text(0);
    d.name = s.col_text(1);
    d.platform = s.col_text(2);
    d.current = d.id == caller.device_id;
    d.created_at = s.col_int(3);
    d.last_seen_at = s.col_int(4);
    if (!s.col_null(5)) d.revoked_at = s.col_int(5);
    out.push_back(std::move(d));
  }
  // Times noted but not yet written are shown as they will be.
  std::lock_guard lock(seen_mutex_);
  for (auto& d : out) {
    if (const auto it = seen_.find(d.id); it != seen_.end()) d.last_seen_at = std::max(d.last_seen_at, it->second);
  }
  return out;
}

}  // namespace plavo_sync
