// What the parts of the Store share: the statement and transaction helpers over SQLite, the
// account row and its lookups, the quota's arithmetic, the uploads under way and the reader
// connections. Internal to store*.cpp; the order the locks are taken in is written once, at
// the Store's members in store.hpp.
//
// The SQLite state of the sync server. Every operation that writes holds the writer's turn
// for its whole length, so writes never interleave; the ones that write several rows run in a
// transaction, so a refusal half-way (quota, a refused key id) leaves nothing behind.
// Operations that only read take a reader connection instead and never wait for a writer
// (WAL keeps their snapshot), so a long page of one account does not hold up another. The
// attempts counted against the account limits live in memory beside the database, under a
// lock of their own, so a failed login reads and counts without ever taking the writer's.
// Secrets are kept only as SHA-256 digests: verifiers, reset proofs, bearer tokens and
// file-store link tokens. A stolen database file gives no way in.
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store.hpp"

namespace plavo_sync {

// Tells one stored copy of a file's bytes from every other, and names it in the folder of
// copies; never 0, which a file's row holds while it has none.
inline std::int64_t new_stored_id() {
  for (;;) {
    const Bytes r = random_bytes(sizeof(std::int64_t));
    std::int64_t id = 0;
    std::memcpy(&id, r.data(), sizeof id);
    if (id != 0) return id;
  }
}

// Whether the last error on `db` came from a disk with no room: SQLite's own SQLITE_FULL, or
// an I/O error whose system call found no space (growing the shared-memory index, a flush).
inline bool failed_for_room(sqlite3* db) {
  const int code = sqlite3_extended_errcode(db) & 0xff;
  const int os = sqlite3_system_errno(db);
  return code == SQLITE_FULL || (code == SQLITE_IOERR && (os == ENOSPC || os == EDQUOT));
}

[[noreturn]] inline void db_fail(sqlite3* db, const char* what) {
  // A full disk is a refusal the client can understand and retry later, not a fault of ours;
  // the transaction it ends rolls back, so nothing answered is lost.
  if (failed_for_room(db)) throw Refused(Refusal::insufficient_storage);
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

// BEGIN IMMEDIATE … COMMIT, rolled back when left by a throw; nothing inside a transaction
// already open (a Writing's), whose own rollback covers the same throw.
class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
    if (!nested_) exec("BEGIN IMMEDIATE");
  }
  ~Tx() {
    if (!done_ && !nested_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    if (!nested_) exec("COMMIT");
    done_ = true;
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) db_fail(db_, sql);
  }
  sqlite3* db_;
  const bool nested_;
  bool done_ = false;
};

// The writes that share one transaction and its commit, and what waits for that commit:
// their answers, and the stored copies that the rows they changed no longer name.
struct Store::Group {
  std::mutex mutex;  // for done and ok, taken for a moment
  std::condition_variable committed;
  bool done = false, ok = false;
  bool failed_for_room = false;  // its commit found the disk full
  std::size_t writes = 0;  // kept in it so far
  std::size_t passed = 0;  // of its writes, those that passed their turn on and wait
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::vector<std::int64_t> copies_to_remove;
};

// A turn at the writer, and the savepoint its write runs in. The transaction around it is
// the one the writes just before left open, or a new one. A write is kept by keep(), which
// returns once the commit that holds it is flushed; left without keep() (a refusal, a
// throw, nothing to write) its savepoint is rolled back. Either way its turn then goes
// straight to the next write waiting, which carries on in the same transaction, unless the
// transaction has run as long as the cheapest of the last few commits took (the flush, not
// the pages of a large transaction), or none waits, or the writes waiting for their commit
// hold half the writer's places (WriteTurns::pass_on): then this write commits it, for all
// that share it. So writes share a flush when the flush costs more than they do, and a
// write waits for its commit at most about as long as a flush of its own would take.
class Store::Writing {
 public:
  Writing(Store& store, WriteTurns::Turn turn) : store_(store), turn_(std::move(turn)) {
    sqlite3* db = store_.db_;
    // Room for this write, from the reserve when something else filled the disk.
    store_.disk_->make_room_for_write();
    if (store_.group_ && sqlite3_get_autocommit(db) != 0) {
      // A failure SQLite answers by rolling the whole transaction back took the writes
      // before with it: they are told so, and this one starts afresh.
      store_.turns_.shared_done(store_.group_->passed);
      fail(*store_.group_, failed_for_room(db));
      store_.group_.reset();
    }
    const bool first = !store_.group_;
    if (first) {
      exec("BEGIN IMMEDIATE");
      store_.group_ = std::make_shared<Group>();
    }
    group_ = store_.group_;
    store_.write_seen_locked();
    // The first write of a transaction is rolled back with it, without a savepoint: a
    // savepoint copies every page it changes aside, which a write that shares nothing
    // need not pay.
    if (!first) exec("SAVEPOINT writing");
    savepoint_ = !first;
    open_ = true;
  }
  Writing(Writing&& other) noexcept
      : store_(other.store_), turn_(std::move(other.turn_)), group_(std::move(other.group_)),
        open_(std::exchange(other.open_, false)), savepoint_(other.savepoint_),
        finished_(std::exchange(other.finished_, true)) {}
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
  ~Writing() {
    if (finished_) return;
    if (open_ && savepoint_) {
      sqlite3_exec(store_.db_, "ROLLBACK TO writing", nullptr, nullptr, nullptr);
      sqlite3_exec(store_.db_, "RELEASE writing", nullptr, nullptr, nullptr);
    } else if (open_) {
      sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    finish();
  }

  // Keeps the write; returns once it is flushed to disk. A commit that failed throws.
  void keep() {
    if (savepoint_) exec("RELEASE writing");
    open_ = false;
    ++group_->writes;
    finish();
    std::unique_lock lock(group_->mutex);
    group_->committed.wait(lock, [&] { return group_->done; });
    if (group_->failed_for_room) throw Refused(Refusal::insufficient_storage);
    if (!group_->ok) throw std::runtime_error("database: the commit failed");
  }
  // A stored copy to remove once the commit no longer names it, not before: a crash
  // before the commit leaves the rows naming it.
  void remove_after_commit(std::int64_t copy) { group_->copies_to_remove.push_back(copy); }

  // `for_room`: what rolled it back was a disk with no room.
  static void fail(Group& g, bool for_room) {
    {
      std::lock_guard lock(g.mutex);
      g.done = true;
      g.ok = false;
      g.failed_for_room = for_room;
    }
    g.committed.notify_all();
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(store_.db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) db_fail(store_.db_, sql);
  }
  void finish() {
    finished_ = true;
    if (sqlite3_get_autocommit(store_.db_) != 0) {
      // The transaction went whole: this write's alone, or a failure took the writes
      // before with it.
      store_.turns_.shared_done(group_->passed);
      fail(*group_, failed_for_room(store_.db_));
      store_.group_.reset();
      turn_.reset();
      return;
    }
    const bool young = std::chrono::steady_clock::now() - group_->began < store_.sharing_window();
    if (young) {
      ++group_->passed;  // before the next holder may commit the group
      if (turn_->pass_on()) {
        turn_.reset();
        return;
      }
      --group_->passed;
    }
    store_.commit_group();
    turn_.reset();
  }

  Store& store_;
  std::optional<WriteTurns::Turn> turn_;
  std::shared_ptr<Group> group_;
  bool open_ = false;       // its part is open: kept by neither keep() nor a rollback
  bool savepoint_ = false;  // its part is a savepoint, not the whole transaction
  bool finished_ = false;  // its turn was passed on or its transaction committed
};

struct AccountRow {
  std::string id;
  std::string email;
  Bytes salt;
  Kdf kdf;
  Bytes verifier_hash, reset_proof_hash, key_id, password_key, recovery_key;
  std::int64_t version = 0, horizon = 0;
  // Records at their record_cost, completed files, every file's row at kFileRowBytes and
  // every link at kLinkRowBytes, kept as a running total (the rows' and links' share by
  // the triggers of layout 5).
  std::int64_t used_bytes = 0;
};

inline constexpr const char* kAccountColumns =
    "id, email, salt, kdf_memory, kdf_iterations, kdf_parallelism, verifier_hash, reset_proof_hash, key_id, "
    "password_key, recovery_key, version, horizon, used_bytes";

inline AccountRow read_account(Stmt& s) {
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

inline std::optional<AccountRow> account_by(sqlite3* db, const char* column, const std::string& value) {
  std::string sql = std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE " + column + " = ?1";
  Stmt s(db, sql.c_str());
  s.text(1, value);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

// The caller's account, its device checked again in the operation's own transaction (or
// snapshot): a request whose token passed on its header before its device was revoked is
// refused like one that came after; 401 for both.
inline AccountRow account_of(sqlite3* db, const Caller& caller) {
  {
    Stmt d(db, "SELECT 1 FROM devices WHERE id = ?1 AND account_id = ?2 AND revoked_at IS NULL");
    d.text(1, caller.device_id).text(2, caller.account_id);
    if (!d.step()) throw Refused(Refusal::unauthorized);
  }
  auto a = account_by(db, "id", caller.account_id);
  if (!a) throw Refused(Refusal::unauthorized);
  return *a;
}

inline std::int64_t used_of(sqlite3* db, const std::string& account_id) {
  Stmt s(db, "SELECT used_bytes FROM accounts WHERE id = ?1");
  s.text(1, account_id);
  return s.step() ? s.col_int(0) : 0;
}

inline void change_used(sqlite3* db, const std::string& account_id, std::int64_t delta) {
  Stmt s(db, "UPDATE accounts SET used_bytes = used_bytes + ?2 WHERE id = ?1");
  s.text(1, account_id).integer(2, delta).run();
}

// What the account's unfinished uploads hold of its quota, but for `except_file_id`'s (empty:
// all of them). An announced upload holds its size from its announcement until it completes
// or is swept, bytes or no bytes, so that records, announcements and completions together
// cannot pass the quota; and, when more, what it holds on disk: its stored copy and the
// spool of a PUT begun on it (spool_bytes, from the PUT's start until its bytes are stored,
// the file announced again or swept), so that announcing a file again smaller while its
// PUT writes, or after, frees nothing that is still kept.
inline std::int64_t held_by_uploads(sqlite3* db, const std::string& account_id, std::string_view except_file_id = {}) {
  Stmt s(db,
         "SELECT COALESCE(SUM(MAX(size, COALESCE(stored_bytes, 0) + spool_bytes)), 0) FROM files "
         "WHERE account_id = ?1 AND complete = 0 AND file_id IS NOT ?2");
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
inline void check_room_for_file(sqlite3* db, const std::string& account_id, const std::string& file_id,
                                std::int64_t size, std::int64_t quota) {
  if (used_of(db, account_id) + held_by_uploads(db, account_id, file_id) + size > quota) {
    throw Refused(Refusal::quota_exceeded);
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

// The uploads whose PUT is still writing, by account and file, which the sweep leaves alone,
// and of which a file has one at a time: each holds a spool as large as the file, so a
// file with several at once would hold its size several times over. An Upload counts
// itself in before its link is spent and out as it goes; it may go after the Store, so
// both share this.
class UploadsUnderWay {
 public:
  // Counts in a PUT of the file that came with the link of `link_hash`; nothing is counted
  // when a PUT of the file is already writing, with that link or another.
  UnderWay add(const std::string& account_id, const std::string& file_id, const Bytes& link_hash) {
    std::lock_guard lock(mutex_);
    const auto [at, added] = writing_.try_emplace({account_id, file_id}, link_hash);
    if (added) return UnderWay::counted;
    return at->second == link_hash ? UnderWay::same_link : UnderWay::other_link;
  }
  void remove(const std::string& account_id, const std::string& file_id) {
    std::lock_guard lock(mutex_);
    writing_.erase({account_id, file_id});
  }
  bool contains(const std::string& account_id, const std::string& file_id) {
    std::lock_guard lock(mutex_);
    return writing_.contains({account_id, file_id});
  }

 private:
  std::mutex mutex_;  // held for a moment, with or without the writer's turn; nothing is waited for under it
  // The link each came with.
  std::map<std::pair<std::string, std::string>, Bytes> writing_;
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

}  // namespace plavo_sync
