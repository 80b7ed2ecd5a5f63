// The SQLite state of the sync server. Every operation that writes holds the writer's turn
// for its whole length, so writes never interleave; the ones that write several rows run in a
// transaction, so a refusal half-way (quota, a refused key id) leaves nothing behind.
// Operations that only read take a reader connection instead and never wait for a writer
// (WAL keeps their snapshot), so a long page of one account does not hold up another. The
// attempts counted against the account limits live in memory beside the database, under a
// lock of their own, so a failed login reads and counts without ever taking the writer's.
// Secrets are kept only as SHA-256 digests: verifiers, reset proofs, bearer tokens and
// file-store link tokens. A stolen database file gives no way in.
#include "store.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace plavo_sync {
namespace {

[[noreturn]] void db_fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("database: ") + what + ": " + sqlite3_errmsg(db));
}

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) db_fail(db, sql);
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& text(int i, std::string_view v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& blob(int i, std::string_view v) {
    // A zero-length blob still has to be a blob, not NULL.
    check(sqlite3_bind_blob(stmt_, i, v.empty() ? "" : v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& integer(int i, std::int64_t v) {
    check(sqlite3_bind_int64(stmt_, i, v));
    return *this;
  }
  Stmt& null(int i) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_fail(db_, "step");
  }
  void run() {
    while (step()) {
    }
  }
  // Ready for the next bindings, so that one statement serves every item of a batch.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t col_int(int i) { return sqlite3_column_int64(stmt_, i); }
  bool col_null(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string col_text(int i) {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  // Valid until the next step or reset.
  std::string_view col_view(int i) {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
  }
  Bytes col_blob(int i) {
    auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
    return p ? Bytes(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : Bytes();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) db_fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT; rolled back when left by a throw.
class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db) { exec("BEGIN IMMEDIATE"); }
  ~Tx() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec("COMMIT");
    done_ = true;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) db_fail(db_, sql);
  }
  sqlite3* db_;
  bool done_ = false;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  salt BLOB NOT NULL,
  kdf_memory INTEGER NOT NULL,
  kdf_iterations INTEGER NOT NULL,
  kdf_parallelism INTEGER NOT NULL,
  verifier_hash BLOB NOT NULL,
  reset_proof_hash BLOB NOT NULL,
  key_id BLOB NOT NULL,
  password_key BLOB NOT NULL,
  recovery_key BLOB NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  horizon INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  platform TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  revoked_at INTEGER);
CREATE INDEX IF NOT EXISTS devices_account ON devices(account_id, seq);
CREATE TABLE IF NOT EXISTS tokens (
  hash BLOB PRIMARY KEY,
  kind TEXT NOT NULL,
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  expires_at INTEGER) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_device ON tokens(device_id);
CREATE TABLE IF NOT EXISTS records (
  account_id TEXT NOT NULL,
  record_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  ciphertext BLOB NOT NULL,
  PRIMARY KEY (account_id, record_id));
CREATE UNIQUE INDEX IF NOT EXISTS records_feed ON records(account_id, version);
CREATE TABLE IF NOT EXISTS files (
  account_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  size INTEGER NOT NULL,
  key_id BLOB NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  -- The bytes whole, as they were kept before layout 2; NULL since (see migrate).
  data BLOB,
  PRIMARY KEY (account_id, file_id));
CREATE TABLE IF NOT EXISTS links (
  hash BLOB PRIMARY KEY,
  account_id TEXT NOT NULL,
  file_id TEXT NOT NULL,
  method TEXT NOT NULL,
  size INTEGER NOT NULL,
  expires_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS invites (code TEXT PRIMARY KEY, used_at INTEGER);
)sql";

struct AccountRow {
  std::string id;
  std::string email;
  Bytes salt;
  Kdf kdf;
  Bytes verifier_hash, reset_proof_hash, key_id, password_key, recovery_key;
  std::int64_t version = 0, horizon = 0;
  std::int64_t used_bytes = 0;  // records at their record_cost and completed files, kept as a running total
};

constexpr const char* kAccountColumns =
    "id, email, salt, kdf_memory, kdf_iterations, kdf_parallelism, verifier_hash, reset_proof_hash, key_id, "
    "password_key, recovery_key, version, horizon, used_bytes";

AccountRow read_account(Stmt& s) {
  AccountRow a;
  a.id = s.col_text(0);
  a.email = s.col_text(1);
  a.salt = s.col_blob(2);
  a.kdf = {s.col_int(3), s.col_int(4), s.col_int(5)};
  a.verifier_hash = s.col_blob(6);
  a.reset_proof_hash = s.col_blob(7);
  a.key_id = s.col_blob(8);
  a.password_key = s.col_blob(9);
  a.recovery_key = s.col_blob(10);
  a.version = s.col_int(11);
  a.horizon = s.col_int(12);
  a.used_bytes = s.col_int(13);
  return a;
}

std::optional<AccountRow> account_by(sqlite3* db, const char* column, const std::string& value) {
  std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE " + column + " = ?1";
  Stmt s(db, sql.c_str());
  s.text(1, value);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

// The caller's account, its device checked again in the operation's own transaction (or
// snapshot): a request whose token passed on its header before its device was revoked is
// refused like one that came after; 401 for both.
AccountRow account_of(sqlite3* db, const Caller& caller) {
  {
    Stmt d(db, "SELECT 1 FROM devices WHERE id = ?1 AND account_id = ?2 AND revoked_at IS NULL");
    d.text(1, caller.device_id).text(2, caller.account_id);
    if (!d.step()) throw ApiError(401, "unauthorized");
  }
  auto a = account_by(db, "id", caller.account_id);
  if (!a) throw ApiError(401, "unauthorized");
  return *a;
}

// Compares a presented secret with a stored digest. Hashing first keeps the comparison's
// time independent of the stored value, and CRYPTO_memcmp keeps it independent of where the
// digests differ.
bool matches_digest(const Bytes& presented, const Bytes& stored_digest) {
  return constant_time_equal(sha256(presented), stored_digest);
}

std::int64_t used_of(sqlite3* db, const std::string& account_id) {
  Stmt s(db, "SELECT used_bytes FROM accounts WHERE id = ?1");
  s.text(1, account_id);
  return s.step() ? s.col_int(0) : 0;
}

void change_used(sqlite3* db, const std::string& account_id, std::int64_t delta) {
  Stmt s(db, "UPDATE accounts SET used_bytes = used_bytes + ?2 WHERE id = ?1");
  s.text(1, account_id).integer(2, delta).run();
}

// What the account's unfinished uploads hold of its quota, but for `except_file_id`'s (empty:
// all of them). An announced upload holds its size from its announcement until it completes
// or is swept, bytes or no bytes, so that records, announcements and completions together
// cannot pass the quota.
std::int64_t held_by_uploads(sqlite3* db, const std::string& account_id, std::string_view except_file_id = {}) {
  Stmt s(db, "SELECT COALESCE(SUM(size), 0) FROM files WHERE account_id = ?1 AND complete = 0 AND file_id IS NOT ?2");
  s.text(1, account_id);
  if (except_file_id.empty()) s.null(2);  // no file has a NULL id
  else s.text(2, except_file_id);
  s.step();
  return s.col_int(0);
}

// 403 quota_exceeded unless `size` bytes for the file fit beside what the account uses and
// what its other unfinished uploads hold: asked when the file is announced, and again when
// it is completed, since records pushed, other files completed or a quota lowered meanwhile
// may have taken the room it had. Its own earlier share is not counted: it is what turns
// into usage, or what a new announcement of it replaces.
void check_room_for_file(sqlite3* db, const std::string& account_id, const std::string& file_id, std::int64_t size,
                         std::int64_t quota) {
  if (used_of(db, account_id) + held_by_uploads(db, account_id, file_id) + size > quota) {
    throw ApiError(403, "quota_exceeded");
  }
}

// BEGIN … COMMIT on a reader: the statements inside see one committed state.
class ReadTx {
 public:
  explicit ReadTx(sqlite3* db) : db_(db) {
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) db_fail(db_, "BEGIN");
  }
  ~ReadTx() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
  ReadTx(const ReadTx&) = delete;
  ReadTx& operator=(const ReadTx&) = delete;

 private:
  sqlite3* db_;
};

// How finely a device's last_seen_at follows its requests. Every commit is flushed to disk,
// so writing it on each request would cost each request a flush.
constexpr std::int64_t kSeenResolutionMs = 60 * 1000;

// Client addresses kept exactly by the per-address logs: more than fail or register within
// one window on a server of this size; past them the logs' sketches go on counting. Their
// entries hold up to 100 times each, so this keeps those logs to a few MiB.
constexpr std::size_t kExactClients = 4096;
constexpr std::int64_t kRegistrationWindowMs = 60 * 60 * 1000;

// Writes that may wait for the writer at once: 12 of the server's 16 workers, so that
// however many writes come, one writes and three stay free for reads, the gates and the
// refusals of the writes that could not wait; and so that writes of a dozen accounts at
// the same moment, which a busy evening of honest clients brings, all wait their turn.
constexpr std::size_t kMaxWaitingWrites = 12;

// 429 with the wait in whole seconds, rounded up so that a client waiting that long is let in.
ApiError too_many_attempts(std::int64_t wait_ms) {
  ApiError e(429, "too_many_attempts");
  e.retry_after_s = std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
  return e;
}

std::filesystem::path make_scratch_dir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "plavo-sync-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the state in " + tmpl);
  return tmpl;
}

// Moves the bytes of every file kept whole in files.data (the layout before 2) into
// file_pieces, and clears data; true when there were any. Each blob is read front to back
// through one handle, which follows its chain of overflow pages once. The caller holds the
// transaction.
bool move_whole_files_into_pieces(sqlite3* db) {
  struct Whole {
    std::int64_t rowid = 0, length = 0;
    std::string account_id, file_id;
  };
  std::vector<Whole> wholes;
  {
    Stmt s(db, "SELECT rowid, LENGTH(data), account_id, file_id FROM files WHERE data IS NOT NULL");
    while (s.step()) wholes.push_back(Whole{s.col_int(0), s.col_int(1), s.col_text(2), s.col_text(3)});
  }
  Stmt ins(db, "INSERT INTO file_pieces (account_id, file_id, piece, bytes) VALUES (?1, ?2, ?3, ?4)");
  std::string piece(kFilePieceBytes, '\0');
  for (const Whole& w : wholes) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "files", "data", w.rowid, 0, &blob) != SQLITE_OK) db_fail(db, "blob open");
    for (std::int64_t at = 0, index = 0; at < w.length; at += kFilePieceBytes, ++index) {
      const int n = static_cast<int>(std::min(kFilePieceBytes, w.length - at));
      if (sqlite3_blob_read(blob, piece.data(), n, static_cast<int>(at)) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        db_fail(db, "blob read");
      }
      ins.text(1, w.account_id).text(2, w.file_id).integer(3, index).blob(4, std::string_view(piece.data(), n)).run();
      ins.reset();
    }
    sqlite3_blob_close(blob);
  }
  // LENGTH(NULL) is NULL: a file announced without bytes keeps none.
  Stmt clear(db, "UPDATE files SET stored_bytes = LENGTH(data), data = NULL WHERE data IS NOT NULL");
  clear.run();
  return !wholes.empty();
}

}  // namespace

// The uploads whose PUT is still writing, by account and file, which the sweep leaves alone.
// An Upload counts itself in before its link is spent and out as it goes; it may go after
// the Store, so both share this.
class UploadsUnderWay {
 public:
  void add(const std::string& account_id, const std::string& file_id) {
    std::lock_guard lock(mutex_);
    ++writing_[{account_id, file_id}];
  }
  void remove(const std::string& account_id, const std::string& file_id) {
    std::lock_guard lock(mutex_);
    auto it = writing_.find({account_id, file_id});
    if (it != writing_.end() && --it->second == 0) writing_.erase(it);
  }
  bool contains(const std::string& account_id, const std::string& file_id) {
    std::lock_guard lock(mutex_);
    return writing_.contains({account_id, file_id});
  }

 private:
  std::mutex mutex_;  // held for a moment, with or without the writer's turn; nothing is waited for under it
  // How many PUTs are writing each file: a file announced again may have two links in use.
  std::map<std::pair<std::string, std::string>, int> writing_;
};

class Store::Reader {
 public:
  explicit Reader(Store& store) : store_(store) {
    {
      std::lock_guard lock(store_.readers_mutex_);
      if (!store_.idle_readers_.empty()) {
        db_ = store_.idle_readers_.back();
        store_.idle_readers_.pop_back();
      }
    }
    if (!db_) {
      db_ = store_.open_connection();
      sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    }
  }
  ~Reader() {
    std::lock_guard lock(store_.readers_mutex_);
    store_.idle_readers_.push_back(db_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  sqlite3* db() const { return db_; }

 private:
  Store& store_;
  sqlite3* db_ = nullptr;
};

Store::Store(const std::string& path, Limits limits, std::vector<std::string> invites)
    : turns_(kMaxWaitingWrites),
      limits_(limits),
      invites_(invites.begin(), invites.end()),
      uploads_under_way_(std::make_shared<UploadsUnderWay>()),
      failed_by_account_(limits.max_attempts, limits.attempt_window_ms),
      failed_by_email_(limits.max_attempts, limits.attempt_window_ms),
      // An address pushed out of the exact part is forgotten, not kept in a sketch: a flood
      // from many addresses (a /48 holds 65,536 of them) would fill a sketch until every
      // fresh address, an honest one's too, counted as past its limit. Forgetting gives a
      // guesser nothing it lacks: pushing its address out takes 4,096 other addresses
      // failing after it, each of which could guess as often itself.
      failed_by_client_(limits.max_attempts_per_client, limits.attempt_window_ms, kExactClients,
                        AttemptLog::Overflow::forget),
      registered_by_client_(limits.registrations_per_hour, kRegistrationWindowMs, kExactClients) {
  // Readers need a file to share, so state kept "in memory" lives in a private folder that
  // the destructor removes.
  if (path == ":memory:") scratch_dir_ = make_scratch_dir();
  path_ = scratch_dir_ ? (*scratch_dir_ / "state.db").string() : path;
  spool_dir_ = std::filesystem::absolute(path_).parent_path();
  db_ = open_connection();
  exec("PRAGMA journal_mode=WAL");
  // An answered write must survive a power cut: a device told "accepted" never sends that
  // record again, so a server that lost it would leave the devices apart for good. In WAL
  // mode only FULL flushes the log at each commit. State that dies with the process needs
  // no flush at all.
  exec(scratch_dir_ ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
  exec(kSchema);
  migrate();
  {
    Stmt s(db_, "SELECT value FROM meta WHERE key = 'secret'");
    if (s.step()) secret_ = s.col_blob(0);
  }
  if (secret_.size() != 32) {
    // Made once per database: with --data the made-up salts stay the same across restarts.
    secret_ = random_bytes(32);
    Stmt s(db_, "INSERT OR REPLACE INTO meta (key, value) VALUES ('secret', ?1)");
    s.blob(1, secret_).run();
  }
  for (const auto& code : invites_) {
    Stmt s(db_, "INSERT OR IGNORE INTO invites (code, used_at) VALUES (?1, NULL)");
    s.text(1, code).run();
  }
  // Uploads left unfinished while the server was down lapse as they would have running.
  sweep_uploads();
}

Store::~Store() {
  for (sqlite3* r : idle_readers_) sqlite3_close(r);
  sqlite3_close(db_);
  if (scratch_dir_) {
    std::error_code ignored;
    std::filesystem::remove_all(*scratch_dir_, ignored);
  }
}

sqlite3* Store::open_connection() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("database: cannot open " + path_ + ": " + msg);
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void Store::migrate() {
  std::int64_t version = 0;
  {
    Stmt v(db_, "PRAGMA user_version");
    if (v.step()) version = v.col_int(0);
  }
  if (version < 1) {
    // 1: each account's usage as a stored running total, so that a push no longer sums the
    // whole account; and when an unfinished upload was announced, so that it holds its
    // share of the quota while its link lives.
    Tx tx(db_);
    exec("ALTER TABLE accounts ADD COLUMN used_bytes INTEGER NOT NULL DEFAULT 0");
    exec("UPDATE accounts SET used_bytes = "
         "(SELECT COALESCE(SUM(LENGTH(ciphertext)), 0) FROM records r WHERE r.account_id = accounts.id) + "
         "(SELECT COALESCE(SUM(size), 0) FROM files f WHERE f.account_id = accounts.id AND f.complete = 1)");
    exec("ALTER TABLE files ADD COLUMN announced_at INTEGER NOT NULL DEFAULT 0");
    exec("PRAGMA user_version = 1");
    tx.commit();
  }
  if (version < 2) {
    // 2: a file's bytes as pieces of kFilePieceBytes, a row each, no longer one blob in
    // files.data. Reading at an offset of one large blob walks its chain of overflow pages
    // from the start each time, so reading it piece by piece cost the square of its size,
    // and a download that held a blob open held a read transaction (which stops
    // checkpoints) for as long as its client took. The unique key finds a piece by its
    // index; the table keeps its rowid, since a WITHOUT ROWID table holds whole rows in its
    // b-tree's cells, which SQLite advises against for rows over a twentieth of a page.
    // stored_bytes is what /complete read off the blob's length: how many bytes were
    // stored, NULL while none have been since the announcement. stored_id tells one stored
    // copy of a file's bytes from the next, so that a download reading across pieces
    // notices the file deleted and stored anew. Every blob moves in this one transaction,
    // so a start cut short leaves the file as it was; the log is cut back afterwards.
    Tx tx(db_);
    exec("CREATE TABLE file_pieces (account_id TEXT NOT NULL, file_id TEXT NOT NULL, piece INTEGER NOT NULL, "
         "bytes BLOB NOT NULL, UNIQUE (account_id, file_id, piece))");
    // A file's pieces go with its row, however the row goes (deletion, the sweep).
    exec("CREATE TRIGGER file_pieces_go_with_their_file AFTER DELETE ON files BEGIN "
         "DELETE FROM file_pieces WHERE account_id = old.account_id AND file_id = old.file_id; END");
    exec("ALTER TABLE files ADD COLUMN stored_bytes INTEGER");
    exec("ALTER TABLE files ADD COLUMN stored_id INTEGER NOT NULL DEFAULT 0");
    const bool moved = move_whole_files_into_pieces(db_);
    exec("PRAGMA user_version = 2");
    tx.commit();
    if (moved) exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  if (version < 3) {
    // 3: a record counts its id and row in the usage, deleted ones too (record_cost), since
    // an account pushing and deleting records under long ids grew the file without end while
    // its usage stayed 0. An account keeps its last kKeptRevokedDevices revoked devices, and
    // its live ones are counted through an index of their own. A link names the device that
    // asked for it, so that the device's revocation ends it; links made before have none and
    // lapse as they would have.
    Tx tx(db_);
    exec("UPDATE accounts SET used_bytes = "
         "(SELECT COALESCE(SUM(LENGTH(ciphertext) + 2 * LENGTH(CAST(record_id AS BLOB))), 0) + " +
         std::to_string(kRecordRowBytes) +
         " * COUNT(*) FROM records r WHERE r.account_id = accounts.id) + "
         "(SELECT COALESCE(SUM(size), 0) FROM files f WHERE f.account_id = accounts.id AND f.complete = 1)");
    exec("CREATE INDEX devices_live ON devices(account_id) WHERE revoked_at IS NULL");
    exec("DELETE FROM devices WHERE seq IN (SELECT seq FROM (SELECT seq, ROW_NUMBER() OVER "
         "(PARTITION BY account_id ORDER BY revoked_at DESC, seq DESC) AS n FROM devices WHERE revoked_at IS NOT NULL) "
         "WHERE n > " + std::to_string(kKeptRevokedDevices) + ")");
    exec("ALTER TABLE links ADD COLUMN device_id TEXT");
    exec("CREATE INDEX links_device ON links(device_id)");
    exec("PRAGMA user_version = 3");
    tx.commit();
  }
}

void Store::exec(const std::string& sql) { exec(sql.c_str()); }

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("database: " + msg);
  }
}

// ----- accounts and sessions -----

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
  {
    // Checked and counted in one step, before anything is written, so that concurrent
    // registrations cannot all pass a limit one short; a refusal below gives it back.
    std::lock_guard lock(attempts_mutex_);
    if (auto wait = registered_by_client_.wait_ms(client, now)) throw too_many_attempts(*wait);
    registered_by_client_.note(client, now);
  }
  try {
    return create_account(in, now);
  } catch (...) {
    std::lock_guard lock(attempts_mutex_);
    registered_by_client_.withdraw(client, now);
    throw;
  }
}

SessionReply Store::create_account(const RegisterInput& in, std::int64_t now) {
  // No account yet: its turns are the e-mail's, and the registrations of one address are
  // bounded before they come here.
  const auto turn = turns_.take("new " + in.email);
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
    if (!invites_.contains(in.invite) || !unused) throw ApiError(403, "invite_invalid");
  }
  if (account_by(db_, "email", in.email)) throw ApiError(409, "email_taken");
  if (invite_only) {
    Stmt s(db_, "UPDATE invites SET used_at = ?2 WHERE code = ?1");
    s.text(1, in.invite).integer(2, now).run();
  }
  const std::string id = new_uuid();
  Stmt s(db_,
         "INSERT INTO accounts (id, email, salt, kdf_memory, kdf_iterations, kdf_parallelism, verifier_hash, "
         "reset_proof_hash, key_id, password_key, recovery_key, version, horizon, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0, 0, ?12)");
  s.text(1, id).text(2, in.email).blob(3, in.password.salt);
  s.integer(4, in.password.kdf.memory_kib).integer(5, in.password.kdf.iterations);
  s.integer(6, in.password.kdf.parallelism);
  s.blob(7, sha256(in.password.verifier)).blob(8, sha256(in.reset_proof)).blob(9, in.key_id);
  s.blob(10, in.password.wrapped_key).blob(11, in.recovery_key).integer(12, now).run();
  const std::string device = add_device(id, in.device, now);
  Tokens tokens = issue_tokens(id, device, now);
  SessionReply reply = session_reply(id, std::move(tokens));
  tx.commit();
  return reply;
}

void Store::begin_login_attempt(const std::optional<std::string>& account_id, const std::string& email,
                                const std::string& client, std::int64_t now) {
  std::lock_guard lock(attempts_mutex_);
  const auto own_wait = account_id ? failed_by_account_.wait_ms(*account_id, now) : failed_by_email_.wait_ms(email, now);
  // The longer of the two waits; none is less than any wait.
  if (auto wait = std::max(own_wait, failed_by_client_.wait_ms(client, now))) throw too_many_attempts(*wait);
  if (account_id) failed_by_account_.note(*account_id, now);
  else failed_by_email_.note(email, now);
  failed_by_client_.note(client, now);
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
  // Counted for the account, or for the e-mail when it has none, to the same limit, so the
  // limit tells nothing of which it is. Counted before the verifier is checked, so that a
  // burst of concurrent guesses cannot all pass a limit one short: the check and the count
  // are one step.
  begin_login_attempt(a ? std::optional(a->id) : std::nullopt, email, client, now);
  // An unknown e-mail still costs one digest and comparison, like a known one.
  static const Bytes kNoAccount(32, '\0');
  if (!(matches_digest(verifier, a ? a->verifier_hash : kNoAccount) && a.has_value())) {
    throw ApiError(401, "bad_credentials");
  }
  const auto turn = turns_.take(a->id);
  // Checked again under the writer's lock: a reset or password change committed since the
  // read must not let the old password in after it.
  a = account_by(db_, "email", email);
  if (!a || !matches_digest(verifier, a->verifier_hash)) throw ApiError(401, "bad_credentials");
  {
    std::lock_guard attempts(attempts_mutex_);
    failed_by_account_.forget(a->id);
    failed_by_client_.withdraw(client, now);
  }
  Tx tx(db_);
  if (live_devices(a->id) >= limits_.max_devices) throw ApiError(403, "too_many_devices");
  const std::string device_id = add_device(a->id, device, now);
  SessionReply reply = session_reply(a->id, issue_tokens(a->id, device_id, now));
  tx.commit();
  return reply;
}

Tokens Store::refresh(const std::string& refresh_token) {
  static constexpr const char* kLiveRefresh =
      "SELECT t.account_id, t.device_id FROM tokens t JOIN devices d ON d.id = t.device_id "
      "WHERE t.hash = ?1 AND t.kind = 'refresh' AND d.revoked_at IS NULL";
  std::string account;
  {
    // Looked up first on a reader, so that a made-up token costs no turn at the writer.
    Reader r(*this);
    Stmt s(r.db(), kLiveRefresh);
    s.blob(1, sha256(refresh_token));
    if (!s.step()) throw ApiError(401, "unauthorized");
    account = s.col_text(0);
  }
  const auto turn = turns_.take(account);
  const auto now = now_ms();
  std::string device;
  {
    // Again with the turn: a refresh of the same token, a revocation may have come between.
    Stmt s(db_, kLiveRefresh);
    s.blob(1, sha256(refresh_token));
    if (!s.step()) throw ApiError(401, "unauthorized");
    account = s.col_text(0);
    device = s.col_text(1);
  }
  Tx tx(db_);
  // Rotation: issuing the new pair deletes the presented refresh token with the old pair.
  Tokens t = issue_tokens(account, device, now);
  Stmt seen(db_, "UPDATE devices SET last_seen_at = ?2 WHERE id = ?1");
  seen.text(1, device).integer(2, now).run();
  tx.commit();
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
    if (!s.step()) throw ApiError(401, "unauthorized");
    c = Caller{s.col_text(0), s.col_text(1)};
    last_seen = s.col_int(2);
  }
  if (now - last_seen >= kSeenResolutionMs) {
    // Only when the writer has room: the time is a hint to the account's owner, and the
    // next request within the minute writes it as well as this one would.
    if (const auto turn = turns_.take_if_room(c.account_id)) {
      Stmt seen(db_, "UPDATE devices SET last_seen_at = ?2 WHERE id = ?1 AND last_seen_at < ?2");
      seen.text(1, c.device_id).integer(2, now).run();
    }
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
  const auto turn = turns_.take(caller.account_id);
  account_of(db_, caller);
  {
    Stmt s(db_, "SELECT 1 FROM devices WHERE id = ?1 AND account_id = ?2");
    s.text(1, device_id).text(2, caller.account_id);
    if (!s.step()) throw ApiError(404, "device_not_found");
  }
  Tx tx(db_);
  revoke_locked(caller.account_id, device_id, now_ms());
  tx.commit();
}

void Store::put_recovery(const Caller& caller, const Bytes& key_id, const Bytes& proof,
                         const std::optional<Bytes>& blob) {
  const auto turn = turns_.take(caller.account_id);
  AccountRow a = account_of(db_, caller);
  if (!constant_time_equal(key_id, a.key_id)) throw ApiError(409, "recovery_mismatch");
  Stmt s(db_, "UPDATE accounts SET reset_proof_hash = ?2, recovery_key = COALESCE(?3, recovery_key) WHERE id = ?1");
  s.text(1, a.id).blob(2, sha256(proof));
  if (blob) s.blob(3, *blob);
  else s.null(3);
  s.run();
}

std::pair<Bytes, Bytes> Store::recovery_prelogin(const std::string& email) {
  Reader r(*this);
  auto a = account_by(r.db(), "email", email);
  if (!a) throw ApiError(404, "bad_recovery");
  return {a->key_id, a->recovery_key};
}

SessionReply Store::reset(const ResetInput& in) {
  std::optional<AccountRow> a;
  {
    Reader r(*this);
    a = account_by(r.db(), "email", in.email);
  }
  if (!a) throw ApiError(403, "bad_recovery");
  const auto turn = turns_.take(a->id);
  const auto now = now_ms();
  a = account_by(db_, "email", in.email);  // as it is now, with the turn
  if (!a) throw ApiError(403, "bad_recovery");
  // Both checks always run, so the answer's time does not tell which one failed.
  const bool key_ok = constant_time_equal(in.key_id, a->key_id);
  const bool proof_ok = matches_digest(in.proof, a->reset_proof_hash);
  if (!(key_ok & proof_ok)) throw ApiError(403, "bad_recovery");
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
  std::lock_guard attempts(attempts_mutex_);
  failed_by_account_.forget(a->id);
  return reply;
}

void Store::change_password(const Caller& caller, const Bytes& verifier, const Bytes& key_id,
                            const PasswordInput& pw) {
  const auto turn = turns_.take(caller.account_id);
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
  if (!matches_digest(verifier, a.verifier_hash)) throw ApiError(403, "wrong_password");
  {
    std::lock_guard attempts(attempts_mutex_);
    failed_by_account_.withdraw(a.id, now);
  }
  if (!constant_time_equal(key_id, a.key_id)) throw ApiError(409, "recovery_mismatch");
  Stmt s(db_,
         "UPDATE accounts SET salt = ?2, kdf_memory = ?3, kdf_iterations = ?4, kdf_parallelism = ?5, "
         "verifier_hash = ?6, password_key = ?7 WHERE id = ?1");
  s.text(1, a.id).blob(2, pw.salt).integer(3, pw.kdf.memory_kib).integer(4, pw.kdf.iterations);
  s.integer(5, pw.kdf.parallelism).blob(6, sha256(pw.verifier)).blob(7, pw.wrapped_key).run();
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
  return out;
}

// ----- records -----

void Store::check_writer_room(const Caller& caller) const {
  if (turns_.has_room(caller.account_id)) return;
  ApiError busy(503, "server_busy");
  busy.retry_after_s = 1;
  throw busy;
}

std::int64_t Store::used_bytes(const Caller& caller) {
  Reader r(*this);
  return account_of(r.db(), caller).used_bytes;
}

std::vector<PushResult> Store::push(const Caller& caller, const std::vector<PushItem>& items) {
  const auto turn = turns_.take(caller.account_id);
  AccountRow a = account_of(db_, caller);
  for (const auto& item : items) {
    // Records sealed under another data key would be unreadable to every other device.
    if (!constant_time_equal(item.key_id, a.key_id)) throw ApiError(409, "recovery_mismatch");
  }
  Tx tx(db_);
  const std::int64_t used_before = a.used_bytes;
  std::int64_t used_after = used_before;
  std::int64_t counter = a.version;
  std::vector<PushResult> results;
  results.reserve(items.size());
  // Prepared once for the batch: preparing them per item was a fifth of the server's time
  // on a push of 500 records.
  Stmt select(db_, "SELECT version, LENGTH(ciphertext) FROM records WHERE account_id = ?1 AND record_id = ?2");
  Stmt ins(db_, "INSERT INTO records (account_id, record_id, version, deleted, ciphertext) VALUES (?1, ?2, ?3, 0, ?4)");
  Stmt up(db_, "UPDATE records SET version = ?3, deleted = ?4, ciphertext = ?5 WHERE account_id = ?1 AND record_id = ?2");
  for (const auto& item : items) {
    std::optional<std::int64_t> current;
    std::int64_t current_bytes = 0;
    select.text(1, a.id).text(2, item.record_id);
    if (select.step()) {
      current = select.col_int(0);
      current_bytes = select.col_int(1);
    }
    select.reset();
    const std::int64_t cur = current.value_or(0);
    PushResult r{item.record_id, "", cur};
    if (!item.deleted && item.ciphertext.empty()) {
      r.status = "invalid";
    } else if (!item.deleted && static_cast<std::int64_t>(item.ciphertext.size()) > kMaxRecordBytes) {
      r.status = "too_large";
    } else if (!current) {
      if (item.base_version != 0) {
        r.status = "conflict";  // the client pushes it again as a new record
      } else if (item.deleted) {
        r.status = "accepted";  // nothing to delete, nothing for the feed
      } else {
        r.status = "accepted";
        r.version = ++counter;
        ins.text(1, a.id).text(2, item.record_id).integer(3, r.version).blob(4, item.ciphertext).run();
        ins.reset();
        used_after += record_cost(item.record_id, static_cast<std::int64_t>(item.ciphertext.size()));
      }
    } else if (item.base_version == cur) {
      r.status = "accepted";
      r.version = ++counter;
      up.text(1, a.id).text(2, item.record_id).integer(3, r.version).integer(4, item.deleted ? 1 : 0);
      up.blob(5, item.deleted ? Bytes() : item.ciphertext).run();
      up.reset();
      // The row stays, deleted or not: only its ciphertext comes and goes.
      used_after += (item.deleted ? 0 : static_cast<std::int64_t>(item.ciphertext.size())) - current_bytes;
    } else {
      r.status = "conflict";
    }
    results.push_back(std::move(r));
  }
  // A batch that frees space always goes through, even over a lowered quota. One that adds
  // must fit beside the account's unfinished uploads, as they fit beside each other.
  if (used_after > used_before && used_after + held_by_uploads(db_, a.id) > limits_.quota_bytes) {
    throw ApiError(403, "quota_exceeded");
  }
  Stmt v(db_, "UPDATE accounts SET version = ?2, used_bytes = ?3 WHERE id = ?1");
  v.text(1, a.id).integer(2, counter).integer(3, used_after).run();
  tx.commit();
  return results;
}

std::string Store::pull(const Caller& caller, std::int64_t after, std::int64_t limit, std::size_t max_bytes) {
  Reader reader(*this);
  // The account's counter and the rows come from one snapshot, so a push committed
  // meanwhile cannot put a version in the page that the counter does not cover.
  ReadTx snapshot(reader.db());
  AccountRow a = account_of(reader.db(), caller);
  // A cursor above the highest version comes from another feed (a server that lost its
  // data); one below the horizon may have missed deletions dropped by compaction. A cursor
  // at or below 0 asks for everything, which can always be served.
  if (after > a.version || (after > 0 && after < a.horizon)) throw ApiError(410, "resync_required");
  Stmt s(reader.db(),
         "SELECT record_id, version, deleted, ciphertext FROM records WHERE account_id = ?1 AND version > ?2 "
         "ORDER BY version");
  s.text(1, a.id).integer(2, after);
  const std::string head = "{\"records\":[";
  std::string out = head;
  std::int64_t count = 0;
  bool has_more = false;
  // Rows are read one at a time, each written straight onto the page and taken off
  // again when it does not fit, so a page holds at most one item more than it sends.
  while (s.step()) {
    const std::size_t before = out.size();
    if (count > 0) out.push_back(',');
    // The item's text is written out rather than built as a JSON value and dumped: the
    // value cost a third of a page's time. Members in the protocol's order, as ojson
    // gives them; only the record id can need escaping.
    out += "{\"record_id\":";
    out += ojson(s.col_text(0)).dump();
    out += ",\"version\":";
    out += std::to_string(s.col_int(1));
    out += ",\"ciphertext\":\"";
    base64_append(out, s.col_view(3));
    out += s.col_int(2) != 0 ? "\",\"deleted\":true}" : "\",\"deleted\":false}";
    // The page must close within the bound too: the tail comes after the item.
    constexpr std::size_t kTail = sizeof("],\"has_more\":false}") - 1;
    if (count == limit || (count > 0 && out.size() + kTail > std::min(max_bytes, kMaxPageJsonBytes))) {
      out.resize(before);
      has_more = true;
      break;
    }
    ++count;
  }
  out += has_more ? "],\"has_more\":true}" : "],\"has_more\":false}";
  return out;
}

// ----- files -----

std::optional<std::string> Store::upload(const Caller& caller, const std::string& file_id, std::int64_t size,
                                         const Bytes& key_id) {
  const auto turn = turns_.take(caller.account_id);
  const auto now = now_ms();
  account_of(db_, caller);
  std::optional<bool> complete;
  sweep_locked(caller.account_id, now);
  {
    Stmt s(db_, "SELECT complete FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (s.step()) complete = s.col_int(0) != 0;
  }
  if (complete.value_or(false)) return std::nullopt;
  if (size > kMaxFileBytes) throw ApiError(413, "file_too_large");
  // The account's other unfinished uploads hold their share too, so that several
  // announcements cannot each fit and together pass the quota (the ones whose link had
  // lapsed went above).
  check_room_for_file(db_, caller.account_id, file_id, size, limits_.quota_bytes);
  Tx tx(db_);
  if (complete) {
    // A new announcement of an unfinished upload: the bytes already in the store stay, and
    // /complete compares them with what was announced last.
    Stmt up(db_, "UPDATE files SET size = ?3, key_id = ?4, announced_at = ?5 WHERE account_id = ?1 AND file_id = ?2");
    up.text(1, caller.account_id).text(2, file_id).integer(3, size).blob(4, key_id).integer(5, now).run();
  } else {
    Stmt ins(db_,
             "INSERT INTO files (account_id, file_id, size, key_id, complete, stored_bytes, announced_at) "
             "VALUES (?1, ?2, ?3, ?4, 0, NULL, ?5)");
    ins.text(1, caller.account_id).text(2, file_id).integer(3, size).blob(4, key_id).integer(5, now).run();
  }
  std::string token = new_token();
  Stmt link(db_,
            "INSERT INTO links (hash, account_id, file_id, method, size, expires_at, device_id) "
            "VALUES (?1, ?2, ?3, 'PUT', ?4, ?5, ?6)");
  link.blob(1, sha256(token)).text(2, caller.account_id).text(3, file_id).integer(4, size);
  link.integer(5, now + limits_.link_ttl_ms).text(6, caller.device_id).run();
  tx.commit();
  return token;
}

struct Store::Link {
  std::string account_id, file_id;
  std::int64_t size = 0;
  std::string device_id;  // empty for a link made before links named their device
};

std::optional<Store::Link> Store::live_link(const std::string& token, const char* method) {
  Reader r(*this);
  Stmt s(r.db(),
         "SELECT account_id, file_id, size, device_id FROM links WHERE hash = ?1 AND method = ?2 AND expires_at > ?3");
  s.blob(1, sha256(token)).text(2, method).integer(3, now_ms());
  if (!s.step()) return std::nullopt;
  return Link{s.col_text(0), s.col_text(1), s.col_int(2), s.col_text(3)};
}

bool Store::spend_link(const Link& link, const std::string& token, const char* method) {
  const auto turn = turns_.take(link.account_id);
  const auto now = now_ms();
  Tx tx(db_);
  {
    Stmt gc(db_, "DELETE FROM links WHERE expires_at <= ?1");
    gc.integer(1, now).run();
  }
  // Still there: of two requests that found the same link, the one that comes here second
  // finds it gone.
  Stmt del(db_, "DELETE FROM links WHERE hash = ?1 AND method = ?2");
  del.blob(1, sha256(token)).text(2, method).run();
  const bool spent = sqlite3_changes(db_) == 1;
  tx.commit();
  return spent;
}

Upload::Upload(std::shared_ptr<UploadsUnderWay> under_way, std::string account_id, std::string file_id,
               std::int64_t size)
    : under_way_(std::move(under_way)), account_id_(std::move(account_id)), file_id_(std::move(file_id)), size_(size) {
  under_way_->add(account_id_, file_id_);
}

Upload::~Upload() {
  under_way_->remove(account_id_, file_id_);
  if (fd_ >= 0) ::close(fd_);
}

bool Upload::write(std::string_view bytes) {
  if (written_ + static_cast<std::int64_t>(bytes.size()) > size_) {
    overflowed_ = true;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += n;
  }
  return true;
}

namespace {

// A file of no name in `dir`, read and written by its descriptor alone.
int open_spool(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one, its name removed at once.
  std::string tmpl = (dir / ".upload-XXXXXX").string();
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(tmpl.c_str());
  return fd;
}

// Fills `length` bytes at `out` from the spool at `at`; false when the spool gives less.
bool read_spool(int fd, char* out, std::size_t length, std::int64_t at) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, at + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Tells one stored copy of a file's bytes from the one before it.
std::int64_t new_stored_id() {
  const Bytes r = random_bytes(sizeof(std::int64_t));
  std::int64_t id = 0;
  std::memcpy(&id, r.data(), sizeof id);
  return id;
}

}  // namespace

std::shared_ptr<Upload> Store::begin_store_put(const std::string& token) {
  const std::optional<Link> link = live_link(token, "PUT");
  if (!link) throw ApiError(404, "file_not_found");
  // Counted as under way before the link is spent, so that no sweep comes between the two
  // and takes the file its link was still live for.
  std::shared_ptr<Upload> upload(new Upload(uploads_under_way_, link->account_id, link->file_id, link->size));
  upload->device_id_ = link->device_id;
  if (!spend_link(*link, token, "PUT")) throw ApiError(404, "file_not_found");
  upload->fd_ = open_spool(spool_dir_);
  if (upload->fd_ < 0) {
    throw std::runtime_error("cannot open an upload spool in " + spool_dir_.string() + ": " + std::strerror(errno));
  }
  return upload;
}

void Store::finish_store_put(Upload& upload) {
  if (upload.failed_) throw std::runtime_error(std::string("cannot write an upload spool: ") + std::strerror(errno));
  // The link was spent when the request began, whatever its body turns out to be.
  if (upload.overflowed_ || upload.written_ != upload.size_) throw ApiError(400, "upload_mismatch");
  const auto turn = turns_.take(upload.account_id_);
  Tx tx(db_);
  if (!upload.device_id_.empty()) {
    // The device that asked for the link was revoked while its body came: nothing stored.
    Stmt d(db_, "SELECT 1 FROM devices WHERE id = ?1 AND revoked_at IS NULL");
    d.text(1, upload.device_id_);
    if (!d.step()) throw ApiError(404, "file_not_found");
  }
  Stmt up(db_,
          "UPDATE files SET stored_bytes = ?3, stored_id = ?4 WHERE account_id = ?1 AND file_id = ?2 AND complete = 0");
  up.text(1, upload.account_id_).text(2, upload.file_id_).integer(3, upload.size_).integer(4, new_stored_id()).run();
  if (sqlite3_changes(db_) != 1) throw ApiError(404, "file_not_found");  // deleted or completed meanwhile
  {
    Stmt earlier(db_, "DELETE FROM file_pieces WHERE account_id = ?1 AND file_id = ?2");  // of an earlier PUT
    earlier.text(1, upload.account_id_).text(2, upload.file_id_).run();
  }
  // Copied across a piece at a time: the page cache spills to the log as it fills, so the
  // file is never whole in memory here either. Every piece but the last is whole, so that
  // a piece's index is its offset over kFilePieceBytes.
  Stmt ins(db_, "INSERT INTO file_pieces (account_id, file_id, piece, bytes) VALUES (?1, ?2, ?3, ?4)");
  std::string piece(kFilePieceBytes, '\0');
  for (std::int64_t at = 0, index = 0; at < upload.size_; at += kFilePieceBytes, ++index) {
    const std::string_view bytes(piece.data(), static_cast<std::size_t>(std::min(kFilePieceBytes, upload.size_ - at)));
    if (!read_spool(upload.fd_, piece.data(), bytes.size(), at)) throw std::runtime_error("cannot read an upload spool");
    ins.text(1, upload.account_id_).text(2, upload.file_id_).integer(3, index).blob(4, bytes).run();
    ins.reset();
  }
  tx.commit();
}

void Store::complete(const Caller& caller, const std::string& file_id) {
  const auto turn = turns_.take(caller.account_id);
  account_of(db_, caller);
  std::int64_t size = 0;
  {
    Stmt s(db_, "SELECT complete, size, stored_bytes FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw ApiError(409, "upload_missing");
    if (s.col_int(0) != 0) return;  // completing twice changes nothing
    if (s.col_null(2)) throw ApiError(409, "upload_missing");
    if (s.col_int(2) != s.col_int(1)) throw ApiError(409, "upload_mismatch");
    size = s.col_int(1);
  }
  check_room_for_file(db_, caller.account_id, file_id, size, limits_.quota_bytes);  // where the bytes start to count
  Tx tx(db_);
  Stmt up(db_, "UPDATE files SET complete = 1 WHERE account_id = ?1 AND file_id = ?2");
  up.text(1, caller.account_id).text(2, file_id).run();
  change_used(db_, caller.account_id, size);
  tx.commit();
}

std::string Store::download_link(const Caller& caller, const std::string& file_id) {
  const auto turn = turns_.take(caller.account_id);
  account_of(db_, caller);
  std::int64_t size = 0;
  {
    Stmt s(db_, "SELECT size FROM files WHERE account_id = ?1 AND file_id = ?2 AND complete = 1");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw ApiError(404, "file_not_found");
    size = s.col_int(0);
  }
  std::string token = new_token();
  Stmt link(db_,
            "INSERT INTO links (hash, account_id, file_id, method, size, expires_at, device_id) "
            "VALUES (?1, ?2, ?3, 'GET', ?4, ?5, ?6)");
  link.blob(1, sha256(token)).text(2, caller.account_id).text(3, file_id).integer(4, size);
  link.integer(5, now_ms() + limits_.link_ttl_ms).text(6, caller.device_id).run();
  return token;
}

bool Store::has_download_link(const std::string& token) { return live_link(token, "GET").has_value(); }

std::shared_ptr<Download> Store::store_get(const std::string& token) {
  const std::optional<Link> link = live_link(token, "GET");
  if (!link || !spend_link(*link, token, "GET")) throw ApiError(404, "file_not_found");
  Reader r(*this);
  Stmt s(r.db(), "SELECT size, stored_id FROM files WHERE account_id = ?1 AND file_id = ?2 AND complete = 1");
  s.text(1, link->account_id).text(2, link->file_id);
  if (!s.step()) throw ApiError(404, "file_not_found");
  return std::shared_ptr<Download>(
      new Download(*this, link->account_id, link->file_id, link->device_id, s.col_int(0), s.col_int(1)));
}

std::string Download::read(std::int64_t offset) {
  if (offset < 0 || offset >= size_) return {};
  Store::Reader r(store_);
  // One statement, so the file and its piece come from one snapshot, and no more: the read
  // transaction ends with it.
  Stmt s(r.db(),
         "SELECT p.bytes FROM files f LEFT JOIN file_pieces p "
         "ON p.account_id = f.account_id AND p.file_id = f.file_id AND p.piece = ?3 "
         "WHERE f.account_id = ?1 AND f.file_id = ?2 AND f.complete = 1 AND f.stored_id = ?4 "
         "AND (?5 = '' OR EXISTS (SELECT 1 FROM devices d WHERE d.id = ?5 AND d.revoked_at IS NULL))");
  s.text(1, account_id_).text(2, file_id_).integer(3, offset / kFilePieceBytes).integer(4, stored_id_);
  s.text(5, device_id_);
  // Deleted, or deleted and stored anew, or the device that asked for it revoked meanwhile.
  if (!s.step()) throw ApiError(404, "file_not_found");
  const std::string_view piece = s.col_view(0);
  const auto within = static_cast<std::size_t>(offset % kFilePieceBytes);
  if (s.col_null(0) || within >= piece.size()) {
    throw std::runtime_error("database: file " + file_id_ + " lacks the piece at " + std::to_string(offset));
  }
  return std::string(piece.substr(within));
}

void Store::delete_file(const Caller& caller, const std::string& file_id) {
  const auto turn = turns_.take(caller.account_id);
  account_of(db_, caller);
  Tx tx(db_);
  std::int64_t counted = 0;  // what the file adds to the usage: its size once completed
  {
    Stmt s(db_, "SELECT complete, size FROM files WHERE account_id = ?1 AND file_id = ?2");
    s.text(1, caller.account_id).text(2, file_id);
    if (!s.step()) throw ApiError(404, "file_not_found");
    if (s.col_int(0) != 0) counted = s.col_int(1);
  }
  Stmt del(db_, "DELETE FROM files WHERE account_id = ?1 AND file_id = ?2");  // its pieces with it
  del.text(1, caller.account_id).text(2, file_id).run();
  change_used(db_, caller.account_id, -counted);
  Stmt links(db_, "DELETE FROM links WHERE account_id = ?1 AND file_id = ?2");
  links.text(1, caller.account_id).text(2, file_id).run();
  tx.commit();
}

std::int64_t Store::sweep_uploads() {
  const auto turn = turns_.take_for_upkeep();
  return sweep_locked(std::nullopt, now_ms());
}

std::int64_t Store::sweep_locked(const std::optional<std::string>& account_id, std::int64_t now) {
  // An unfinished upload lives as long as its upload link: announced_at is when that link
  // was made, and it lapses link_ttl_ms later. One that a PUT is still writing stays until
  // that PUT is over, however long it takes; no new PUT can begin on it, since its link
  // has lapsed. Its download links cannot exist yet.
  std::vector<std::pair<std::string, std::string>> lapsed;
  {
    Stmt s(db_, account_id
                    ? "SELECT account_id, file_id FROM files WHERE account_id = ?2 AND complete = 0 AND announced_at <= ?1"
                    : "SELECT account_id, file_id FROM files WHERE complete = 0 AND announced_at <= ?1");
    s.integer(1, now - limits_.link_ttl_ms);
    if (account_id) s.text(2, *account_id);
    while (s.step()) {
      std::string account = s.col_text(0), file = s.col_text(1);
      // An Upload counts itself in before it spends its link, and a link is spent under
      // the writer's turn (which the caller holds) only while it is live. A file is swept only once
      // its last link has lapsed, so an Upload that counts itself in after this look finds
      // its link gone and ends there.
      if (!uploads_under_way_->contains(account, file)) lapsed.emplace_back(std::move(account), std::move(file));
    }
  }
  if (lapsed.empty()) return 0;
  Tx tx(db_);
  Stmt del(db_, "DELETE FROM files WHERE account_id = ?1 AND file_id = ?2");  // pieces and all
  for (const auto& [account, file] : lapsed) {
    del.text(1, account).text(2, file).run();
    del.reset();
  }
  tx.commit();
  return static_cast<std::int64_t>(lapsed.size());
}

// ----- test endpoints -----

void Store::expire_access() {
  const auto turn = turns_.take_for_upkeep();
  Stmt s(db_, "UPDATE tokens SET expires_at = ?1 WHERE kind = 'access'");
  s.integer(1, now_ms()).run();
}

void Store::compact() {
  const auto turn = turns_.take_for_upkeep();
  Tx tx(db_);
  // The rows of deleted records stop counting as they go.
  exec("UPDATE accounts SET used_bytes = used_bytes - "
       "(SELECT COALESCE(SUM(2 * LENGTH(CAST(record_id AS BLOB))), 0) + " + std::to_string(kRecordRowBytes) +
       " * COUNT(*) FROM records r WHERE r.account_id = accounts.id AND r.deleted = 1)");
  exec("DELETE FROM records WHERE deleted = 1");
  exec("UPDATE accounts SET horizon = version");
  tx.commit();
}

Counts Store::counts() {
  Reader r(*this);
  ReadTx snapshot(r.db());
  auto count = [&](const char* sql) {
    Stmt s(r.db(), sql);
    s.step();
    return s.col_int(0);
  };
  return Counts{count("SELECT COUNT(*) FROM accounts"), count("SELECT COUNT(*) FROM devices"),
                count("SELECT COUNT(*) FROM records"), count("SELECT COUNT(*) FROM files WHERE complete = 1")};
}

}  // namespace plavo_sync
