// The Store's construction: its connections, the schema and its migrations, and the test
// endpoints. The order the locks are taken in is at the Store's members in store.hpp.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "store/store_db.hpp"


namespace plavo_sync {
namespace {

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
// With the writes of networks that ask once each, which wait over that bound rather than
// take the place of a write like their own: every worker but the writer's, so that however
// many such networks ask, none is refused (the three spare workers then serve the others'
// requests as soon as a write is done, in their network's turn).
constexpr std::size_t kMostWaitingWrites = 15;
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

// Writes every file's pieces (the layout before 4) to a copy of its own in `bytes`, flushed,
// and then, in a transaction of its own, names it in the file's row, drops its pieces and
// notes it moved (in pieces_moved, which the caller drops once every file is); true when
// there were any to move. Cut short, it has lost at most the file it was writing, whose
// copy no row names (the start removes it), and the next start goes on from there rather
// than copying every file again beside the copies of the last.
bool move_pieces_into_copies(sqlite3* db, const FileBytes& bytes) {
  struct Stored {
    std::int64_t rowid = 0, size = 0, id = 0;
    std::string account_id, file_id;
  };
  if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS pieces_moved (file_rowid INTEGER PRIMARY KEY)", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    db_fail(db, "pieces_moved");
  }
  std::vector<Stored> stored;
  {
    Stmt s(db,
           "SELECT rowid, stored_bytes, account_id, file_id FROM files WHERE stored_bytes IS NOT NULL "
           "AND rowid NOT IN (SELECT file_rowid FROM pieces_moved) ORDER BY rowid");
    while (s.step()) stored.push_back(Stored{s.col_int(0), s.col_int(1), 0, s.col_text(2), s.col_text(3)});
  }
  Stmt pieces(db, "SELECT bytes FROM file_pieces WHERE account_id = ?1 AND file_id = ?2 ORDER BY piece");
  Stmt name(db, "UPDATE files SET stored_id = ?2 WHERE rowid = ?1");
  Stmt drop(db, "DELETE FROM file_pieces WHERE account_id = ?1 AND file_id = ?2");
  Stmt moved(db, "INSERT INTO pieces_moved (file_rowid) VALUES (?1)");
  for (Stored& f : stored) {
    const int spool = bytes.open_spool();
    if (spool < 0) throw std::runtime_error("cannot open a spool in " + bytes.dir().string() + ": " + std::strerror(errno));
    try {
      pieces.text(1, f.account_id).text(2, f.file_id);
      while (pieces.step()) {
        for (std::string_view piece = pieces.col_view(0); !piece.empty();) {
          const ssize_t n = ::write(spool, piece.data(), piece.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) throw std::runtime_error(std::string("cannot write a spool: ") + std::strerror(errno));
          piece.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      pieces.reset();
      f.id = new_stored_id();
      // Fewer bytes in the pieces than the row says (a damaged file) fail here, and the
      // start with them, rather than serve a file cut short.
      bytes.keep(spool, f.size, f.id);
    } catch (...) {
      ::close(spool);
      throw;
    }
    ::close(spool);
    Tx tx(db);
    name.integer(1, f.rowid).integer(2, f.id).run();
    name.reset();
    drop.text(1, f.account_id).text(2, f.file_id).run();
    drop.reset();
    moved.integer(1, f.rowid).run();
    moved.reset();
    tx.commit();
  }
  return !stored.empty();
}

}  // namespace

Store::Store(const std::string& path, Limits limits, std::vector<std::string> invites)
    : turns_(kMaxWaitingWrites, kMostWaitingWrites),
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
      registered_by_client_(limits.registrations_per_hour, kRegistrationWindowMs, kExactClients),
      registered_by_network_(limits.registrations_per_network_per_hour(), kRegistrationWindowMs, kExactClients) {
  // Readers need a file to share, so state kept "in memory" lives in a private folder that
  // the destructor removes.
  if (path == ":memory:") scratch_dir_ = make_scratch_dir();
  path_ = scratch_dir_ ? (*scratch_dir_ / "state.db").string() : path;
  // Beside the database and named after it, so that two databases in one folder keep
  // their copies apart; a copy dying with the process needs no flush.
  bytes_.emplace(path_ + "-files", !scratch_dir_);
  disk_ = std::make_shared<DiskRoom>(bytes_->dir(), path_ + "-reserve", limits_.disk_floor_bytes,
                                     limits_.disk_share_bytes, limits_.disk_reserve_bytes);
  db_ = open_connection();
  try {
    open_state();
  } catch (...) {
    // A start that fails (a damaged file, a full disk mid-migration) lets its file go.
    for (sqlite3* r : idle_readers_) sqlite3_close(r);
    sqlite3_close(db_);
    throw;
  }
}

void Store::open_state() {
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
  remove_unnamed_copies();
}

void Store::keep_pages_in_reserve() {
  // State that dies with the process keeps nothing for later.
  if (scratch_dir_) return;
  // The log keeps its blocks across stops, as it keeps them between checkpoints: a write
  // after a restart goes into blocks the log already has.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  std::int64_t free_pages = 0, page_size = 0;
  {
    Stmt f(db_, "PRAGMA freelist_count");
    if (f.step()) free_pages = f.col_int(0);
    Stmt p(db_, "PRAGMA page_size");
    if (p.step()) page_size = p.col_int(0);
  }
  const std::int64_t wanted = limits_.disk_reserve_bytes;
  if (page_size <= 0 || free_pages * page_size >= wanted) return;
  const std::optional<std::int64_t> free = disk_->free_bytes();
  // Twice the bytes: once in the log, once in the file when the log is copied back.
  if (!free || *free - 2 * wanted < limits_.disk_floor_bytes) return;
  // A blob written and deleted leaves its pages on the file's free list, which every
  // later write takes from before it grows the file, and the log as long as the blob.
  auto w = writing_for_upkeep();
  exec("CREATE TABLE IF NOT EXISTS reserved_pages (bytes BLOB NOT NULL)");
  {
    Stmt put(db_, "INSERT INTO reserved_pages (bytes) VALUES (zeroblob(?1))");
    put.integer(1, wanted - free_pages * page_size).run();
  }
  w.keep();
  auto again = writing_for_upkeep();
  exec("DELETE FROM reserved_pages");
  again.keep();
}

Store::Writing Store::writing(const Writer& who) { return Writing(*this, turns_.take(who)); }

Store::Writing Store::writing_for_upkeep() { return Writing(*this, turns_.take_for_upkeep()); }

void Store::commit_group() {
  const std::shared_ptr<Group> group = std::move(group_);
  const auto began = std::chrono::steady_clock::now();
  bool ok = sqlite3_get_autocommit(db_) == 0 && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  const bool full = !ok && failed_for_room(db_);
  if (!ok && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (ok) wait_test_flush_delay();  // the commit is flushed
  commit_costs_[next_cost_++ % commit_costs_.size()] = std::chrono::steady_clock::now() - began;
  turns_.shared_done(group->passed);
  if (ok) {
    for (const std::int64_t copy : group->copies_to_remove) bytes_->remove(copy);
  }
  {
    std::lock_guard lock(group->mutex);
    group->done = true;
    group->ok = ok;
    group->failed_for_room = full;
  }
  group->committed.notify_all();
}

void Store::write_seen_locked() {
  // A few at a time, so that no write carries many: the rest go with the next ones.
  constexpr std::size_t kPerTurn = 64;
  std::vector<std::pair<std::string, std::int64_t>> noted;
  {
    std::lock_guard lock(seen_mutex_);
    while (!seen_.empty() && noted.size() < kPerTurn) {
      auto node = seen_.extract(seen_.begin());
      noted.emplace_back(std::move(node.key()), node.mapped());
    }
  }
  if (noted.empty()) return;
  Stmt seen(db_, "UPDATE devices SET last_seen_at = ?2 WHERE id = ?1 AND last_seen_at < ?2");
  for (const auto& [device, at] : noted) {
    seen.text(1, device).integer(2, at).run();
    seen.reset();
  }
}

void Store::remove_unnamed_copies() {
  std::set<std::int64_t> named;
  {
    Stmt s(db_, "SELECT stored_id FROM files WHERE stored_bytes IS NOT NULL");
    while (s.step()) named.insert(s.col_int(0));
  }
  bytes_->remove_all_but(named);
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
  // SQLite's memory statistics take one mutex of the whole process at every allocation of
  // every connection, and the readers of many workers then queue on it: a failed login cost
  // twice its time on two threads. Nothing here reads them. Set before the first connection
  // opens SQLite; later calls are refused and change nothing.
  static const bool statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)statistics_off;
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
  if (version < 4) {
    // 4: a file's bytes as a file of their own beside the database (FileBytes), no longer as
    // pieces in file_pieces: copying 25 MiB into the database held the one writer that every
    // push and sign-in needs for as long as the copy took, and back-to-back uploads kept
    // others' pushes waiting half a second and more. Every copy is written and flushed
    // before a transaction names it and drops its pieces, a file at a time, so a start
    // killed part-way leaves the files it moved moved. The freed pages stay in the
    // database file for records to reuse.
    const bool moved = move_pieces_into_copies(db_, *bytes_);
    Tx tx(db_);
    exec("DROP TRIGGER file_pieces_go_with_their_file");
    exec("DROP TABLE file_pieces");
    exec("DROP TABLE pieces_moved");
    exec("PRAGMA user_version = 4");
    tx.commit();
    if (moved) exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  if (version < 5) {
    // 5: every file's row and every link counts in its account's usage at a fixed cost
    // (kFileRowBytes, kLinkRowBytes), kept by triggers on their tables so that no way a row
    // comes or goes (an announcement, a spend, the sweep, a deletion, a revocation) can miss
    // it: empty files and links asked for without end made rows that cost nothing. Lapsed
    // links are found by their expiry's key, a few at a time, never all in one spend; a
    // file's and a device's by theirs. spool_bytes is what the spool of a PUT begun on an
    // unfinished file holds on disk (held_by_uploads). The usage is summed anew with them.
    Tx tx(db_);
    exec("ALTER TABLE files ADD COLUMN spool_bytes INTEGER NOT NULL DEFAULT 0");
    exec("CREATE INDEX links_file ON links(account_id, file_id, device_id)");
    exec("CREATE INDEX links_expiry ON links(expires_at)");
    const std::string file_cost = std::to_string(kFileRowBytes), link_cost = std::to_string(kLinkRowBytes);
    exec("CREATE TRIGGER files_count_in_usage AFTER INSERT ON files BEGIN UPDATE accounts SET used_bytes = used_bytes + " +
         file_cost + " WHERE id = new.account_id; END");
    exec("CREATE TRIGGER files_stop_counting AFTER DELETE ON files BEGIN UPDATE accounts SET used_bytes = used_bytes - " +
         file_cost + " WHERE id = old.account_id; END");
    exec("CREATE TRIGGER links_count_in_usage AFTER INSERT ON links BEGIN UPDATE accounts SET used_bytes = used_bytes + " +
         link_cost + " WHERE id = new.account_id; END");
    exec("CREATE TRIGGER links_stop_counting AFTER DELETE ON links BEGIN UPDATE accounts SET used_bytes = used_bytes - " +
         link_cost + " WHERE id = old.account_id; END");
    exec("UPDATE accounts SET used_bytes = "
         "(SELECT COALESCE(SUM(LENGTH(ciphertext) + 2 * LENGTH(CAST(record_id AS BLOB))), 0) + " +
         std::to_string(kRecordRowBytes) + " * COUNT(*) FROM records r WHERE r.account_id = accounts.id) + "
         "(SELECT COALESCE(SUM(CASE WHEN complete = 1 THEN size ELSE 0 END), 0) + " + file_cost +
         " * COUNT(*) FROM files f WHERE f.account_id = accounts.id) + "
         "(SELECT " + link_cost + " * COUNT(*) FROM links l WHERE l.account_id = accounts.id)");
    exec("PRAGMA user_version = 5");
    tx.commit();
  }
  if (version < 6) {
    // 6: the client address an account was registered from and its network, which the
    // account's usage counts to when the disk runs short and is shared (holds_the_most);
    // accounts made before hold "", a holder of their own at each level.
    Tx tx(db_);
    exec("ALTER TABLE accounts ADD COLUMN client TEXT NOT NULL DEFAULT ''");
    exec("ALTER TABLE accounts ADD COLUMN network TEXT NOT NULL DEFAULT ''");
    exec("CREATE INDEX accounts_holders ON accounts(network, client)");
    exec("PRAGMA user_version = 6");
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

void Store::expire_access() {
  auto w = writing_for_upkeep();
  Stmt s(db_, "UPDATE tokens SET expires_at = ?1 WHERE kind = 'access'");
  s.integer(1, now_ms()).run();
  w.keep();
}

void Store::compact() {
  auto w = writing_for_upkeep();
  Tx tx(db_);
  // The rows of deleted records stop counting as they go.
  exec("UPDATE accounts SET used_bytes = used_bytes - "
       "(SELECT COALESCE(SUM(2 * LENGTH(CAST(record_id AS BLOB))), 0) + " + std::to_string(kRecordRowBytes) +
       " * COUNT(*) FROM records r WHERE r.account_id = accounts.id AND r.deleted = 1)");
  exec("DELETE FROM records WHERE deleted = 1");
  exec("UPDATE accounts SET horizon = version");
  tx.commit();
  w.keep();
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

std::size_t Store::writes_waiting() const { return turns_.waiting(); }

DiskRoom::Promise Store::promise_disk_room(std::int64_t more, const std::string& account_id,
                                          const std::string& client) {
  return disk_->promise(more, [&] { return holds_the_most(account_id, client); });
}

bool Store::holds_the_most(const std::string& account_id, const std::string& client) {
  Reader r(*this);
  ReadTx snapshot(r.db());
  std::string network = network_of_key(client), address = client;
  if (!account_id.empty()) {
    Stmt s(r.db(), "SELECT network, client FROM accounts WHERE id = ?1");
    s.text(1, account_id);
    if (s.step()) {
      network = s.col_text(0);
      address = s.col_text(1);
    }
  }
  // Each level from the widest: the holders at it, what each holds, and which is the
  // caller's. A level with no holder but the caller's tells nothing and the next one
  // decides; a holder of nothing (a newcomer) is never the one that gives way.
  struct Level {
    const char* sql;
    const std::string* bound;  // the level's parent, or none at the widest
    const std::string& own;
  };
  const Level levels[] = {
      {"SELECT network, SUM(used_bytes) FROM accounts GROUP BY network", nullptr, network},
      {"SELECT client, SUM(used_bytes) FROM accounts WHERE network = ?1 GROUP BY client", &network, address},
      {"SELECT id, used_bytes FROM accounts WHERE client = ?1 AND network = ?2", &address, account_id},
  };
  for (const Level& level : levels) {
    Stmt s(r.db(), level.sql);
    if (level.bound) s.text(1, *level.bound);
    if (level.bound == &address) s.text(2, network);
    std::int64_t own = 0, most_of_others = 0, others = 0;
    while (s.step()) {
      if (s.col_text(0) == level.own) {
        own = s.col_int(1);
      } else {
        most_of_others = std::max(most_of_others, s.col_int(1));
        ++others;
      }
    }
    if (others > 0) return own > 0 && own >= most_of_others;
  }
  return false;
}

}  // namespace plavo_sync
