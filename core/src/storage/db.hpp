// Core: the one core handle of the process. It owns the database connection behind the
// connection lock, the undo history behind the history lock and the change listener
// behind the listener lock. Lock order: connection, then history, then listener. The
// key-store slot has a lock of its own, held only while its handle is cloned and never
// together with another lock; so has the transport slot.
//
// The areas' own in-memory state (the account's session cache, the backup's pending
// words) lives in the Core's state slots, each with its lock; its area says where that
// lock comes in the order (account/session.hpp, backup/pending_words.hpp).
//
// Every command holds the connection lock for exactly one transaction (writes) or its
// queries (reads). Opening and migrating run before the Core is shared.
#pragma once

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

#include "storage/change_capture.hpp"
#include "storage/crypto.hpp"
#include "storage/derived.hpp"
#include "storage/error.hpp"
#include "storage/events.hpp"
#include "storage/history.hpp"
#include "storage/secret_store.hpp"
#include "storage/transport.hpp"
#include "storage/sql.hpp"
#include "storage/state_slots.hpp"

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
       change_capture::ClockHandle clock, change_capture::MuteFlag muted);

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
  const change_capture::ClockHandle& sync_clock() const { return clock_; }
  const change_capture::MuteFlag& sync_muted() const { return muted_; }

  // Puts the system's key store into the slot, replacing any earlier one.
  void install_secret_store(secret_store::SecretStoreHandle store);
  // A clone of the installed handle, so no lock is held while the store works; Invalid
  // "хранилище ключей на этом устройстве недоступно" while the slot is empty.
  Result<secret_store::SecretStoreHandle> secret_store_handle();

  // Puts the program's HTTP client into the transport slot, replacing any earlier one.
  void install_transport(transport::TransportHandle transport);
  // A clone of the installed handle, taken under the slot's lock and used without it;
  // Account "сеть на этом устройстве недоступна" while the slot is empty.
  Result<transport::TransportHandle> transport_handle();

  // The one T of this Core, made on first use and destroyed with the Core; for state
  // that an area keeps in memory (see state_slots.hpp).
  template <class T>
  T& slot() {
    return slots_.get<T>();
  }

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
  change_capture::ClockHandle clock_;
  change_capture::MuteFlag muted_;
  std::mutex key_store_mutex_;
  secret_store::SecretStoreHandle key_store_;
  std::mutex transport_mutex_;
  transport::TransportHandle transport_;
  std::mutex sync_round_mutex_;
  std::mutex warmup_mutex_;
  std::condition_variable_any warmup_changed_;
  bool warming_ = false;
  StateSlots slots_;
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
