// Core: the one core handle of the process. It owns the database connection behind the
// connection lock, the undo history behind the history lock and the change listener
// behind the listener lock. Lock order: connection, then history, then listener. The
// key-store slot has a lock of its own, held only while its handle is cloned and never
// together with another lock. The pending-words slot has one too; its holder may take the
// connection lock (one settings write at a time) and the key-store lock inside it, never
// the other way round.
//
// The account lock guards the account's SessionCache and is held across whole account
// requests, network calls included. It comes after the pending-words lock (confirming new
// words asks whether anybody is signed in) and before the connection lock and the
// transport and key-store slot locks; an account-lock holder never takes the
// pending-words lock.
//
// Every command holds the connection lock for exactly one transaction (writes) or its
// queries (reads). Opening and migrating run before the Core is shared.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "storage/crypto.hpp"
#include "storage/derived.hpp"
#include "storage/error.hpp"
#include "storage/events.hpp"
#include "storage/history.hpp"
#include "storage/secret_store.hpp"
#include "storage/transport.hpp"
#include "storage/sql.hpp"
#include "storage/sync_clock.hpp"

namespace vindrel_core::db {

inline constexpr std::string_view kDatabaseFileName = "vindrel.db";
inline constexpr std::string_view kSketchFilesFolder = "sketch-files";
inline constexpr std::uint32_t kSchemaVersion = 11;

struct Migration {
  std::string_view name;
  std::string_view script;
  std::uint32_t version;
};

// The embedded migrations "0001_init" … "0011_sync", in order.
std::span<const Migration> migrations();

// Milliseconds since the Unix epoch, truncated; 0 before the epoch.
std::int64_t now_ms();
// A new record id: UUID version 7, lower-case hyphenated.
std::string new_id();
// Each distinct id once, in order of first appearance (byte-exact comparison).
std::vector<std::string> dedup_ids(const std::vector<std::string>& ids);
// The texts as a JSON array, the form the queries over json_each(?) bind.
std::string json_text_array(const std::vector<std::string>& texts);
// Texts of a prepared and bound one-column query, in row order.
Result<std::vector<std::string>> read_ids(sql::Statement& stmt);
// (id, sort key) pairs of a prepared and bound two-column query, in row order.
Result<std::vector<std::pair<std::string, std::string>>> read_id_sort_keys(sql::Statement& stmt);

Status configure_connection(sql::Connection& conn);
Result<std::uint32_t> read_user_version(sql::Connection& conn);
Result<std::filesystem::path> copy_before_migration(sql::Connection& conn, const std::filesystem::path& db_path,
                                                    std::uint32_t old_version);
// Each migration runs in its own transaction with foreign keys switched off around it;
// `PRAGMA foreign_key_check` must come back empty before its COMMIT.
Result<std::uint32_t> run_migrations(sql::Connection& conn, std::span<const Migration> list);

struct TableInfo {
  std::string name;
  std::string pk;
  std::vector<std::string> columns;  // without dirty, server_version, field_clocks
};
Result<std::vector<TableInfo>> list_tables(sql::Connection& conn);

struct CoreInfo {
  std::uint32_t schema_version = 0;
  std::string db_path;
  double db_bytes = 0;
  std::uint32_t records = 0;
  std::string device_node;
};

class Core;

// Recovery words issued and not yet typed back: they live only here, in memory, until
// the user proves to have written them down. Every member but the key id is secret, and
// the secret types zero themselves, so dropping the value is the wipe.
struct PendingWords {
  crypto::SecretText phrase;            // the 12 words joined by single spaces
  crypto::Key key;                      // the data key the words will wrap
  crypto::KeyId key_id{};
  std::array<std::uint8_t, 2> check{};  // 1-based positions to type back, ascending
};

// The pending-words slot under its lock, for this object's lifetime.
class LockedPendingWords {
 public:
  LockedPendingWords(std::unique_lock<std::mutex> lock, std::optional<PendingWords>& slot)
      : lock_(std::move(lock)), slot_(&slot) {}
  std::optional<PendingWords>& operator*() { return *slot_; }
  std::optional<PendingWords>* operator->() { return slot_; }

 private:
  std::unique_lock<std::mutex> lock_;
  std::optional<PendingWords>* slot_;
};

// The signed-in account as kept in the key store. It lives here, beside the slot that
// caches it, so the Core can hold its cache; the account module owns its rules. The
// refresh token is a secret: every copy zeroes it when it goes.
struct Session {
  std::string server;
  std::string email;
  std::string user_id;
  std::string device_id;
  std::string refresh_token;

  Session() = default;
  Session(const Session&) = default;
  Session(Session&&) = default;
  Session& operator=(const Session&) = default;
  Session& operator=(Session&&) = default;
  ~Session() { crypto::wipe_string(refresh_token); }
  bool operator==(const Session&) const = default;
};

// What the account knows in memory, guarded by the account lock. The session is unread
// until the key store has been asked once; afterwards it mirrors the store, except while
// `unsaved` says that the newest session (a rotated refresh token) is only here because
// the store refused it.
struct SessionCache {
  enum class State { Unread, Absent, Present };
  State state = State::Unread;
  std::optional<Session> session;  // set exactly when state is Present
  bool unsaved = false;
  std::optional<crypto::SecretText> access_token;
  std::int64_t access_expires_at = 0;  // ms UTC; meaningful only with a token
};

// The SessionCache under the account lock, for this object's lifetime.
class LockedAccount {
 public:
  LockedAccount(std::unique_lock<std::mutex> lock, SessionCache& cache) : lock_(std::move(lock)), cache_(&cache) {}
  SessionCache& cache() { return *cache_; }

 private:
  std::unique_lock<std::mutex> lock_;
  SessionCache* cache_;
};

// Holds the connection lock for its lifetime.
class LockedConnection {
 public:
  LockedConnection(std::unique_lock<std::mutex> lock, sql::Connection& conn)
      : lock_(std::move(lock)), conn_(&conn) {}
  sql::Connection& conn() { return *conn_; }
  sql::Connection* operator->() { return conn_; }

 private:
  std::unique_lock<std::mutex> lock_;
  sql::Connection* conn_;
};

class Core {
 public:
  // Opens "vindrel.db" in the data folder: creates the folder, opens, configures,
  // copies before an upgrade, migrates, installs change capture. A folder that cannot be
  // made, and a file or folder that the system refuses, fail as Io naming the path and
  // the system's reason.
  static Result<std::unique_ptr<Core>> open(const std::filesystem::path& data_dir);
  // Opens (or creates) a database file at an exact path, with the same steps.
  static Result<std::unique_ptr<Core>> open_file(const std::filesystem::path& db_path);
  // A database held in memory, migrated and captured; for tests.
  static Result<std::unique_ptr<Core>> open_in_memory();

  // Gets a clock and mute flag of its own, shared with no registered SQL function; use
  // the overload below when the connection's change capture is installed by the caller.
  Core(sql::Connection conn, std::optional<std::filesystem::path> db_path, std::filesystem::path sketch_files);
  // With the clock and mute flag that the connection's change capture was installed over.
  Core(sql::Connection conn, std::optional<std::filesystem::path> db_path, std::filesystem::path sketch_files,
       sync::clock::ClockHandle clock, sync::clock::MuteFlag muted);

  LockedConnection lock();
  const std::optional<std::filesystem::path>& db_path() const { return db_path_; }
  const std::filesystem::path& sketch_files_dir() const { return sketch_files_; }

  // History, behind the history lock. Take the connection lock first when both are needed.
  std::unique_lock<std::mutex> lock_history() { return std::unique_lock(history_mutex_); }
  history::History& history_unlocked() { return history_; }

  // Replaces the change listener (under the listener lock).
  void set_listener(events::ChangeListener listener);
  // Calls the listener, if any, under the listener lock.
  void call_listener(std::span<const events::ChangeKind> kinds);

  // The hybrid clock and mute flag shared with the registered SQL functions.
  const sync::clock::ClockHandle& sync_clock() const { return clock_; }
  const sync::clock::MuteFlag& sync_muted() const { return muted_; }

  // Puts the system's key store into the slot, replacing any earlier one.
  void install_secret_store(keystore::SecretStoreHandle store);
  // A clone of the installed handle, so no lock is held while the store works; Invalid
  // "хранилище ключей на этом устройстве недоступно" while the slot is empty.
  Result<keystore::SecretStoreHandle> secret_store_handle();

  // Puts the program's HTTP client into the transport slot, replacing any earlier one.
  void install_transport(net::TransportHandle transport);
  // A clone of the installed handle, taken under the slot's lock and used without it;
  // Account "сеть на этом устройстве недоступна" while the slot is empty.
  Result<net::TransportHandle> transport_handle();

  // The words waiting for confirmation; empty when the Core is opened and never written
  // to disk. Taking the lock never fails: a holder that threw released it on the way out.
  LockedPendingWords lock_pending_words();
  // Drops any pending words under the slot's lock (the restore and the cancel).
  void wipe_pending_words();

  // The account lock and the SessionCache it guards; not re-entrant.
  LockedAccount lock_account();

  // The sync-round lock: held by a sync round from its first step to its last, so the
  // background round and one asked for by a command run one after the other. Taken
  // before every other lock of the Core, and only by the round.
  std::unique_lock<std::mutex> lock_sync_round() { return std::unique_lock(sync_round_mutex_); }

  // Starts the warm-up thread, once, right after open: it runs each step's turns in
  // order until the step answers that its index is current, each turn inside its own read
  // transaction under the connection lock, which it gives up between turns so that a
  // command never waits for more than one turn. A step that fails is dropped with one
  // line on standard error; its index is then built by the first read that needs it. The
  // thread stops between two turns when the Core goes.
  void start_warmup(std::vector<derived::WarmStep> steps);
  // Returns once the warm-up thread has run every step (at once when none was started).
  void wait_for_warmup();

 private:
  std::mutex conn_mutex_;
  sql::Connection conn_;
  std::optional<std::filesystem::path> db_path_;
  std::filesystem::path sketch_files_;
  std::mutex history_mutex_;
  history::History history_;
  std::mutex listener_mutex_;
  events::ChangeListener listener_;
  sync::clock::ClockHandle clock_;
  sync::clock::MuteFlag muted_;
  std::mutex key_store_mutex_;
  keystore::SecretStoreHandle key_store_;
  std::mutex transport_mutex_;
  net::TransportHandle transport_;
  std::mutex pending_words_mutex_;
  std::optional<PendingWords> pending_words_;
  std::mutex account_mutex_;
  SessionCache session_cache_;
  std::mutex sync_round_mutex_;
  std::mutex warmup_mutex_;
  std::condition_variable_any warmup_changed_;
  bool warming_ = false;
  // Last, so that it stops and joins before anything it uses goes.
  std::jthread warmup_;
};

// One write transaction; rolls back on destruction unless committed, so an error or
// exception never leaves the connection inside an open transaction.
//
// It begins with "BEGIN IMMEDIATE": the write lock is taken at BEGIN, where the busy
// timeout waits for another process's writer. A deferred BEGIN would take a read
// snapshot first and, in WAL mode, fail at its first write with SQLITE_BUSY_SNAPSHOT
// (no wait) whenever another process committed in between. Reads take no transaction.
class Transaction {
 public:
  static Result<Transaction> begin(sql::Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_), open_(other.open_) { other.open_ = false; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(sql::Connection& conn) : conn_(&conn), open_(true) {}
  sql::Connection* conn_;
  bool open_;
};

// What a write step that touched no row leaves in the history. Skip: nothing, so
// "undo" still names the action before it. Record: a step of its own (its label on the
// undo list, the redo list cleared, undoing it changes nothing). Neither notifies.
enum class EmptyStep { Skip, Record };

// The shape of every writing command: under the connection lock, one transaction;
// `body(conn, recorder)` checks, touches the rows it writes (recorder.touch before the
// write) and writes, and sets the undo label. After COMMIT, still holding the lock, the
// step is recorded (which notifies the change kinds) when the recorder touched any row,
// or in any case with EmptyStep::Record.
template <class F>
auto write_step(Core& core, F&& body, EmptyStep empty = EmptyStep::Skip)
    -> decltype(body(std::declval<sql::Connection&>(), std::declval<history::Recorder&>())) {
  using R = decltype(body(std::declval<sql::Connection&>(), std::declval<history::Recorder&>()));
  auto locked = core.lock();
  auto tx = Transaction::begin(locked.conn());
  if (!tx) return R(std::unexpected(std::move(tx).error()));
  history::Recorder recorder(locked.conn());
  R result = body(locked.conn(), recorder);
  if (!result) return result;
  if (auto s = recorder.finish(); !s) return R(std::unexpected(std::move(s).error()));
  if (auto s = tx->commit(); !s) return R(std::unexpected(std::move(s).error()));
  if (!recorder.empty() || empty == EmptyStep::Record) {
    history::record_step(core, recorder.label(), recorder.take_before(), recorder.take_after());
  }
  return result;
}

Result<CoreInfo> core_info(Core& core);

}  // namespace vindrel_core::db
