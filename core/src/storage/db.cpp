#include "storage/db.hpp"

#include <malloc.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "storage/change_capture.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"

namespace vindrel_core::db {

extern const std::array<std::pair<std::string_view, std::string_view>, kSchemaVersion> embedded_migration_scripts;

namespace {

std::array<Migration, kSchemaVersion> build_migrations() {
  std::array<Migration, kSchemaVersion> list{};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [name, script] = embedded_migration_scripts[i];
    list[i] = Migration{name, script, static_cast<std::uint32_t>(i + 1)};
  }
  return list;
}

Result<std::int64_t> query_int(sql::Connection& conn, std::string_view query) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare(query));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return fail(CoreError::db(SQLITE_ERROR, fmt::format("no result from {}", query)));
  return stmt.column_int64(0);
}

// Switching a file to WAL needs it to itself. When two connections switch a new file at
// the same moment, each holds a shared lock the other waits on, so SQLite skips the busy
// handler (waiting could deadlock) and refuses one of them at once with SQLITE_BUSY. The
// refused one has let go of its lock by then and tries again until the busy timeout.
Status switch_to_wal(sql::Connection& conn) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(sql::kBusyTimeoutMs);
  for (;;) {
    Status switched = conn.exec("PRAGMA journal_mode = WAL");
    if (switched) return switched;
    const DbError* source = switched.error().db_source();
    bool busy = source && (source->code & 0xff) == SQLITE_BUSY;
    if (!busy || std::chrono::steady_clock::now() >= give_up) return switched;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Switches foreign keys back on when a migration leaves, whatever way it leaves.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(sql::Connection& conn) : conn_(conn) {}
  ~ForeignKeysOff() { (void)conn_.exec("PRAGMA foreign_keys = ON"); }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  sql::Connection& conn_;
};

Status run_one_migration(sql::Connection& conn, const Migration& m) {
  // PRAGMA foreign_keys is a no-op inside a transaction, so it is switched off before
  // BEGIN: a table rebuild drops `tasks` while other rows still reference it.
  VC_TRY(conn.exec("PRAGMA foreign_keys = OFF"));
  ForeignKeysOff restore(conn);
  VC_TRY_ASSIGN(auto tx, Transaction::begin(conn));
  // Another process opening the same file may have applied it while this one waited
  // for the write lock.
  VC_TRY_ASSIGN(std::uint32_t current, read_user_version(conn));
  if (current >= m.version) return {};
  if (auto s = conn.exec(m.script); !s) {
    const DbError* source = s.error().db_source();
    return fail(CoreError::migration(std::string(m.name), source ? *source : DbError{SQLITE_ERROR, s.error().message()}));
  }
  // With checks off, a reference really broken by the script would otherwise slip by.
  {
    VC_TRY_ASSIGN(auto check, conn.prepare("PRAGMA foreign_key_check"));
    VC_TRY_ASSIGN(bool broken, check.step());
    if (broken) {
      auto table_text = check.column_opt_text(0);
      std::string table = table_text && *table_text ? **table_text : std::string();
      return fail(CoreError::migration(
          std::string(m.name),
          DbError{SQLITE_CONSTRAINT_FOREIGNKEY, fmt::format("FOREIGN KEY constraint failed ({})", table)}));
    }
  }
  VC_TRY(conn.exec(fmt::format("PRAGMA user_version = {}", m.version)));
  return tx.commit();
}

}  // namespace

std::span<const Migration> migrations() {
  static const std::array<Migration, kSchemaVersion> list = build_migrations();
  return list;
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // duration_cast truncates toward zero; anything before the epoch counts as 0.
  return since.count() < 0 ? 0 : ms;
}

std::string new_id() {
  std::array<std::uint8_t, 16> b{};
  // libsodium's generator cannot fail once initialised (it aborts instead), so an id
  // never silently loses its random part.
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) std::abort();
  randombytes_buf(b.data() + 6, 10);
  auto ms = static_cast<std::uint64_t>(now_ms());
  for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (b[6] & 0x0f));  // version 7
  b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3f));  // variant 10
  std::string hex = crypto::hex_lower(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::vector<std::string> dedup_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

std::string json_text_array(const std::vector<std::string>& texts) {
  std::size_t size = 2;
  for (const auto& t : texts) size += t.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json_text::append_string(out, texts[i]);
  }
  out += ']';
  return out;
}

Result<std::vector<std::string>> read_ids(sql::Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return out;
    VC_TRY_ASSIGN(auto id, stmt.column_text(0));
    out.push_back(std::move(id));
  }
}

Result<std::vector<std::pair<std::string, std::string>>> read_id_sort_keys(sql::Statement& stmt) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return out;
    VC_TRY_ASSIGN(auto id, stmt.column_text(0));
    VC_TRY_ASSIGN(auto key, stmt.column_text(1));
    out.emplace_back(std::move(id), std::move(key));
  }
}

Status configure_connection(sql::Connection& conn) {
  VC_TRY(switch_to_wal(conn));
  VC_TRY(conn.exec("PRAGMA synchronous = NORMAL"));
  VC_TRY(conn.exec("PRAGMA foreign_keys = 1"));
  // The capture triggers materialise a one-row subquery per captured row; with temporary
  // storage on disk each of those opens a temp file, which costs far more than the write.
  VC_TRY(conn.exec("PRAGMA temp_store = MEMORY"));
  // Years of data make tables of hundreds of megabytes: reads go through a mapping of the
  // file (the system's page cache, no copy into SQLite's), and the pager keeps up to
  // 64 MiB of pages, allocated only as they are read, so a small database costs no more.
  VC_TRY(conn.exec("PRAGMA mmap_size = 1073741824"));
  VC_TRY(conn.exec("PRAGMA cache_size = -65536"));
  return {};
}

Result<std::uint32_t> read_user_version(sql::Connection& conn) {
  VC_TRY_ASSIGN(std::int64_t v, query_int(conn, "PRAGMA user_version"));
  return static_cast<std::uint32_t>(v);
}

Result<std::filesystem::path> copy_before_migration(sql::Connection& conn, const std::filesystem::path& db_path,
                                                    std::uint32_t old_version) {
  std::string file_name = db_path.has_filename() ? db_path.filename().string() : std::string(kDatabaseFileName);
  std::filesystem::path copy = db_path;
  copy.replace_filename(fmt::format("{}.pre-v{}-{}.bak", file_name, old_version, now_ms()));

  VC_TRY_ASSIGN(auto target, sql::Connection::open(copy.string()));
  sqlite3_backup* backup = sqlite3_backup_init(target.raw(), "main", conn.raw(), "main");
  if (!backup) return fail(CoreError::db(target.error(sqlite3_errcode(target.raw()))));
  int rc;
  do {
    rc = sqlite3_backup_step(backup, 100);
  } while (rc == SQLITE_OK);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
  return copy;
}

Result<std::uint32_t> run_migrations(sql::Connection& conn, std::span<const Migration> list) {
  VC_TRY_ASSIGN(std::uint32_t current, read_user_version(conn));
  std::uint32_t latest = list.empty() ? 0 : list.back().version;
  if (current > latest) return fail(CoreError::schema_too_new(current, latest));
  for (const Migration& m : list) {
    if (m.version <= current) continue;
    VC_TRY(run_one_migration(conn, m));
  }
  return read_user_version(conn);
}

Result<std::vector<TableInfo>> list_tables(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto names_stmt, conn.prepare("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT "
                                              "LIKE 'sqlite_%' ORDER BY name"));
  VC_TRY_ASSIGN(auto names, read_ids(names_stmt));
  std::vector<TableInfo> out;
  for (auto& name : names) {
    VC_TRY_ASSIGN(auto cols, conn.prepare(fmt::format("PRAGMA main.table_info({})", sql::quote_ident(name))));
    TableInfo info{name, {}, {}};
    bool has_clocks = false;
    for (;;) {
      VC_TRY_ASSIGN(bool row, cols.step());
      if (!row) break;
      VC_TRY_ASSIGN(auto column, cols.column_text(1));
      if (column == "field_clocks") has_clocks = true;
      if (cols.column_int64(5) > 0) info.pk = column;
      if (column != "dirty" && column != "server_version" && column != "field_clocks") {
        info.columns.push_back(std::move(column));
      }
    }
    if (has_clocks && !info.pk.empty()) out.push_back(std::move(info));
  }
  return out;
}

Result<CoreInfo> core_info(Core& core) {
  auto locked = core.lock();
  sql::Connection& conn = locked.conn();
  VC_TRY_ASSIGN(std::int64_t page_count, query_int(conn, "PRAGMA page_count"));
  VC_TRY_ASSIGN(std::int64_t page_size, query_int(conn, "PRAGMA page_size"));
  VC_TRY_ASSIGN(auto tables, list_tables(conn));
  std::uint64_t records = 0;
  for (const auto& table : tables) {
    VC_TRY_ASSIGN(std::int64_t n, query_int(conn, fmt::format("SELECT COUNT(*) FROM {} WHERE deleted_at IS NULL",
                                                               sql::quote_ident(table.name))));
    records += static_cast<std::uint64_t>(n);
  }
  CoreInfo info;
  VC_TRY_ASSIGN(info.schema_version, read_user_version(conn));
  info.db_path = core.db_path() ? core.db_path()->string() : std::string("в памяти");
  VC_TRY_ASSIGN(info.device_node, change_capture::device_node_id(conn));
  info.db_bytes = static_cast<double>(page_count) * static_cast<double>(page_size);
  info.records = records > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                       : static_cast<std::uint32_t>(records);
  return info;
}

// ---- Core ----

namespace {

// A board or a window answer of a few thousand tasks is about a megabyte of small blocks
// freed together. With glibc's default threshold of 128 KiB each such answer hands its pages
// back to the system and the next one faults them in again, a page at a time; keeping up to
// 8 MiB of freed heap makes repeated large reads cost what their rows cost.
void keep_freed_heap() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, 8 << 20); });
}

Result<std::unique_ptr<Core>> open_connection(const std::string& target, std::optional<std::filesystem::path> db_path,
                                              std::filesystem::path sketch_files) {
  keep_freed_heap();
  VC_TRY_ASSIGN(auto conn, sql::Connection::open(target));
  // A newer file is refused before the pragmas: switching it to WAL would rewrite its header.
  VC_TRY_ASSIGN(std::uint32_t version, read_user_version(conn));
  if (version > kSchemaVersion) return fail(CoreError::schema_too_new(version, kSchemaVersion));
  VC_TRY(configure_connection(conn));
  if (db_path && version >= 1 && version < kSchemaVersion) {
    VC_TRY(copy_before_migration(conn, *db_path, version));
  }
  VC_TRY(run_migrations(conn, migrations()));
  auto clock = std::make_shared<change_capture::SharedClock>();
  auto muted = std::make_shared<std::atomic<bool>>(false);
  VC_TRY(change_capture::install(conn, clock, muted));
  return std::make_unique<Core>(std::move(conn), std::move(db_path), std::move(sketch_files), std::move(clock),
                                std::move(muted));
}

// When the system refuses the file, SQLite says only "unable to open database file" or
// "attempt to write a readonly database", with neither the path nor the reason. The
// refusals a user can act on are asked of the system again: the file is a folder, or the
// file or its folder cannot be written (a read-only mount, a missing permission; the
// folder must take the journal files beside the database). It stays a database error,
// SQLite's text followed by the file and the system's reason; any other failure keeps
// SQLite's text alone.
CoreError with_refusal_reason(CoreError error, const std::filesystem::path& db_path) {
  const DbError* source = error.db_source();
  if (error.kind() != CoreError::Kind::Db || !source) return error;
  int primary = source->code & 0xff;
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) return error;
  auto with_reason = [&](const std::string& reason) {
    return CoreError::db(source->code, fmt::format("{} ({}: {})", source->message, db_path.string(), reason));
  };
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(db_path, ec);
  if (std::filesystem::is_directory(status)) return with_reason(std::make_error_code(std::errc::is_a_directory).message());
  std::filesystem::path folder = db_path.has_parent_path() ? db_path.parent_path() : std::filesystem::path(".");
  // errno is read right after the access() that failed.
  if ((std::filesystem::exists(status) && ::access(db_path.c_str(), R_OK | W_OK) != 0) ||
      ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return with_reason(std::generic_category().message(errno));
  }
  return error;
}

}  // namespace

Result<std::unique_ptr<Core>> Core::open(const std::filesystem::path& data_dir) {
  return open_file(data_dir / kDatabaseFileName);
}

Result<std::unique_ptr<Core>> Core::open_file(const std::filesystem::path& db_path) {
  std::filesystem::path folder = db_path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(CoreError::io(folder.string(), ec.message()));
  }
  auto core = open_connection(db_path.string(), db_path, folder / kSketchFilesFolder);
  if (!core) return fail(with_refusal_reason(std::move(core).error(), db_path));
  return core;
}

Result<std::unique_ptr<Core>> Core::open_in_memory() { return open_connection(":memory:", std::nullopt, {}); }

Core::Core(sql::Connection conn, std::optional<std::filesystem::path> db_path, std::filesystem::path sketch_files)
    : Core(std::move(conn), std::move(db_path), std::move(sketch_files),
           std::make_shared<change_capture::SharedClock>(), std::make_shared<std::atomic<bool>>(false)) {}

Core::Core(sql::Connection conn, std::optional<std::filesystem::path> db_path, std::filesystem::path sketch_files,
           change_capture::ClockHandle clock, change_capture::MuteFlag muted)
    : conn_(std::move(conn)),
      db_path_(std::move(db_path)),
      sketch_files_(std::move(sketch_files)),
      clock_(std::move(clock)),
      muted_(std::move(muted)) {}

LockedConnection Core::lock() { return LockedConnection(std::unique_lock(conn_mutex_), conn_); }

void Core::install_secret_store(secret_store::SecretStoreHandle store) {
  std::lock_guard lock(key_store_mutex_);
  key_store_ = std::move(store);
}

Result<secret_store::SecretStoreHandle> Core::secret_store_handle() {
  std::lock_guard lock(key_store_mutex_);
  if (!key_store_) return fail_invalid("хранилище ключей на этом устройстве недоступно");
  return key_store_;
}

void Core::install_transport(transport::TransportHandle transport) {
  std::lock_guard lock(transport_mutex_);
  transport_ = std::move(transport);
}

Result<transport::TransportHandle> Core::transport_handle() {
  std::lock_guard lock(transport_mutex_);
  if (!transport_) return fail(CoreError::account("сеть на этом устройстве недоступна"));
  return transport_;
}

void Core::set_listener(events::ChangeListener listener) {
  std::lock_guard guard(listener_mutex_);
  listener_ = std::move(listener);
}

void Core::call_listener(std::span<const events::ChangeKind> kinds) {
  std::lock_guard guard(listener_mutex_);
  if (listener_) listener_(kinds);
}

void Core::start_warmup(std::vector<derived::WarmStep> steps) {
  {
    std::lock_guard guard(warmup_mutex_);
    if (warmup_.joinable()) return;
    warming_ = true;
  }
  {
    // Before the thread's first turn: a read that comes first must not build what the
    // warm-up is about to.
    auto locked = lock();
    for (const auto& step : steps) {
      if (auto marked = derived::mark_pending(locked.conn(), step.name); !marked) {
        std::fprintf(stderr, "plavo: a read index was not marked for the warm-up (%s)\n",
                     marked.error().message().c_str());
      }
    }
  }
  warmup_ = std::jthread([this, steps = std::move(steps)](std::stop_token stop) {
    // Between turns the thread waits this long, so that a command queued on the
    // connection lock takes it (std::mutex hands it to no one in particular).
    constexpr auto kPause = std::chrono::milliseconds(1);
    for (const auto& step : steps) {
      while (!stop.stop_requested()) {
        Result<bool> done = [&]() -> Result<bool> {
          auto locked = lock();
          VC_TRY(locked->exec("BEGIN DEFERRED"));
          Result<bool> turn = step.turn(locked.conn());
          if (!turn) {
            (void)locked->exec("ROLLBACK");
            return turn;
          }
          VC_TRY(locked->exec("COMMIT"));
          return turn;
        }();
        if (!done) {
          // Not left half-filled: a read of a filling index skips what is not in yet.
          (void)derived::forget(lock().conn(), step.name);
          std::fprintf(stderr, "plavo: a read index was not built after start (%s); its first read builds it\n",
                       done.error().message().c_str());
          break;
        }
        if (*done) break;
        std::unique_lock guard(warmup_mutex_);
        warmup_changed_.wait_for(guard, stop, kPause, [] { return false; });
      }
    }
    std::lock_guard guard(warmup_mutex_);
    warming_ = false;
    warmup_changed_.notify_all();
  });
}

void Core::wait_for_warmup() {
  std::unique_lock guard(warmup_mutex_);
  warmup_changed_.wait(guard, [this] { return !warming_; });
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(sql::Connection& conn) {
  VC_TRY(conn.exec("BEGIN IMMEDIATE"));
  return Transaction(conn);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!open_) return fail(CoreError::db(SQLITE_MISUSE, "no open transaction"));
  auto status = conn_->exec("COMMIT");
  if (!status) {
    rollback();
    return status;
  }
  open_ = false;
  return {};
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  // SQLite may already have rolled back on its own (for example after SQLITE_FULL).
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace vindrel_core::db
