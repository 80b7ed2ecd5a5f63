// The store on a real database file, in this process: every answered write is flushed to
// disk, the usage kept as a running total matches the sum it stands for, files are stored
// as copies of their own beside the database and read back in pieces, uploads under way
// outlive their link, a made-up link costs no writer's lock, copies no file names go at
// start, and a file of an earlier layout is carried over when it is opened.
#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/harness.hpp"
#include "store/base64.hpp"
#include "store/store.hpp"

namespace {

// Flushes the process asks of the system, counted on the way through: SQLite calls these
// through the dynamic linker, which resolves them to the executable's own first.
std::atomic<int> g_flushes{0};

// The files flushed, by device and inode, so that a check can tell which ones were.
std::mutex g_flushed_mutex;
std::set<std::pair<dev_t, ino_t>> g_flushed;

// While closed, every flush waits for it to open: a write then stays inside its commit,
// holding the store's writer lock, for as long as a test needs.
struct FlushGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int waiting = 0;
  // Added to every flush while set: a disk this slow to flush.
  std::chrono::milliseconds slowness{0};
} g_flush_gate;

template <const char* Name>
int counted_flush(int fd) {
  ++g_flushes;
  if (struct stat st {}; ::fstat(fd, &st) == 0) {
    std::lock_guard lock(g_flushed_mutex);
    g_flushed.insert({st.st_dev, st.st_ino});
  }
  {
    std::unique_lock lock(g_flush_gate.mutex);
    if (g_flush_gate.slowness.count() > 0) g_flush_gate.changed.wait_for(lock, g_flush_gate.slowness);
    if (g_flush_gate.closed) {
      ++g_flush_gate.waiting;
      g_flush_gate.changed.notify_all();
      g_flush_gate.changed.wait(lock, [] { return !g_flush_gate.closed; });
      --g_flush_gate.waiting;
    }
  }
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, Name));
  return real(fd);
}

constexpr char kFsync[] = "fsync";
constexpr char kFdatasync[] = "fdatasync";

}  // namespace

extern "C" int fsync(int fd) { return counted_flush<kFsync>(fd); }
extern "C" int fdatasync(int fd) { return counted_flush<kFdatasync>(fd); }

namespace plavo_sync::testing {
namespace {

RegisterInput new_registration(const std::string& email) {
  const Account a = new_account(email);
  RegisterInput in;
  in.invite = "invite";
  in.email = a.email;
  in.password = PasswordInput{a.salt, Kdf{}, a.verifier, a.password_key};
  in.reset_proof = a.reset_proof;
  in.key_id = a.key_id;
  in.recovery_key = a.recovery_key;
  in.device = DeviceInput{"Laptop", "linux"};
  return in;
}

struct Signed {
  Caller caller;
  Bytes key_id;
};

// Where the store's callers come from, for its per-address limits.
constexpr const char* kClient = "192.0.2.1";

Signed sign_up(Store& store, const std::string& email) {
  const RegisterInput in = new_registration(email);
  const SessionReply reply = store.register_account(in, kClient);
  return Signed{Caller{reply.tokens.user_id, reply.tokens.device_id}, in.key_id};
}

PushItem item(const Signed& who, const std::string& id, std::int64_t base, std::size_t bytes, bool deleted = false) {
  return PushItem{id, base, who.key_id, deleted ? Bytes() : random_bytes(bytes), deleted};
}

// The usage as the sum it stands for, read from the file itself: every file's row and every
// link at their fixed costs too.
std::int64_t summed_usage(const std::filesystem::path& db_path, const std::string& account_id) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT COALESCE(SUM(LENGTH(ciphertext) + 2 * LENGTH(CAST(record_id AS BLOB)) + 256), 0) "
                     "FROM records WHERE account_id = ?1) + "
                     "(SELECT COALESCE(SUM(size), 0) FROM files WHERE account_id = ?1 AND complete = 1) + "
                     "(SELECT 1024 * COUNT(*) FROM files WHERE account_id = ?1) + "
                     "(SELECT 512 * COUNT(*) FROM links WHERE account_id = ?1)",
                     -1, &s, nullptr);
  sqlite3_bind_text(s, 1, account_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(s);
  const std::int64_t sum = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return sum;
}

// A PUT to the file store as the server makes one: the link taken on the header, the body
// streamed to the spool in pieces, the bytes moved into the file.
void store_put(Store& store, const std::string& token, const Bytes& body) {
  const auto upload = store.begin_store_put(token);
  for (std::size_t at = 0; at < body.size(); at += 1000) ASSERT_TRUE(upload->write(std::string_view(body).substr(at, 1000)));
  store.finish_store_put(*upload);
}

// A download read as the connection reads it: a piece at a time from where the last ended,
// each piece ending at a piece's end or the file's, and served once all of it is read.
Bytes read_whole(Download& download) {
  Bytes out;
  while (static_cast<std::int64_t>(out.size()) < download.size()) {
    const std::string piece = download.read(static_cast<std::int64_t>(out.size()));
    if (piece.empty()) {
      ADD_FAILURE() << "an empty read at " << out.size() << " of " << download.size();
      break;
    }
    out += piece;
    EXPECT_TRUE(out.size() % kFilePieceBytes == 0 || static_cast<std::int64_t>(out.size()) == download.size())
        << "a read that ended at " << out.size();
  }
  EXPECT_EQ(download.read(download.size()), "") << "a read past the end";
  if (static_cast<std::int64_t>(out.size()) == download.size()) download.served();
  return out;
}

// The bytes of a completed file, through a download link of its own.
Bytes download(Store& store, const Signed& who, const std::string& file_id) {
  return read_whole(*store.store_get(store.download_link(who.caller, file_id)));
}

// An uploaded and completed file of these bytes.
std::string stored_file(Store& store, const Signed& who, const Bytes& sealed) {
  const std::string file = hex(random_bytes(16));
  store_put(store, *store.upload(who.caller, file, static_cast<std::int64_t>(sealed.size()), who.key_id), sealed);
  store.complete(who.caller, file);
  return file;
}

// The store's refusal of an operation, by name; empty when it goes through.
std::string refusal_of(const std::function<void()>& operation) {
  try {
    operation();
    return "";
  } catch (const Refused& e) {
    return std::string(name_of(e.refusal));
  }
}

// One number the file itself gives.
std::int64_t query_on(const std::filesystem::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
  sqlite3_step(s);
  const std::int64_t value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

void exec_on(const std::filesystem::path& db_path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// The folder of a database's stored copies of files' bytes.
std::filesystem::path copies_dir(const std::filesystem::path& db_path) { return db_path.string() + "-files"; }

// How many files the folder of stored copies holds.
std::int64_t copies_in(const std::filesystem::path& db_path) {
  std::int64_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(copies_dir(db_path))) ++n;
  return n;
}

// The bytes of the stored copies that the rows of unfinished (or completed) files name.
std::int64_t copied_bytes(const std::filesystem::path& db_path, bool complete) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT stored_id FROM files WHERE stored_bytes IS NOT NULL AND complete = ?1", -1, &s, nullptr);
  sqlite3_bind_int(s, 1, complete ? 1 : 0);
  std::int64_t bytes = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    bytes += static_cast<std::int64_t>(
        std::filesystem::file_size(copies_dir(db_path) / FileBytes::name_of(sqlite3_column_int64(s, 0))));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return bytes;
}

// Back to the layout before files' rows and links counted in the usage: neither their
// triggers and keys nor the spools' column, and a usage without them.
void back_to_uncounted_rows(const std::filesystem::path& db_path) {
  // Nor the addresses accounts were registered from, which came after.
  exec_on(db_path,
          "BEGIN; DROP INDEX accounts_holders; ALTER TABLE accounts DROP COLUMN client; "
          "ALTER TABLE accounts DROP COLUMN network; DROP TRIGGER files_count_in_usage; DROP TRIGGER files_stop_counting; "
          "DROP TRIGGER links_count_in_usage; DROP TRIGGER links_stop_counting; "
          "DROP INDEX links_file; DROP INDEX links_expiry; ALTER TABLE files DROP COLUMN spool_bytes; "
          "UPDATE accounts SET used_bytes = used_bytes - "
          "1024 * (SELECT COUNT(*) FROM files f WHERE f.account_id = accounts.id) - "
          "512 * (SELECT COUNT(*) FROM links l WHERE l.account_id = accounts.id); "
          "PRAGMA user_version = 4; COMMIT");
}

// Back to the layout before files' bytes were kept in a folder of their own: each file's
// bytes as pieces of kFilePieceBytes, a row each in file_pieces, and the folder empty.
void back_to_pieces(const std::filesystem::path& db_path) {
  back_to_uncounted_rows(db_path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "BEGIN; CREATE TABLE file_pieces (account_id TEXT NOT NULL, file_id TEXT NOT NULL, "
                         "piece INTEGER NOT NULL, bytes BLOB NOT NULL, UNIQUE (account_id, file_id, piece)); "
                         "CREATE TRIGGER file_pieces_go_with_their_file AFTER DELETE ON files BEGIN "
                         "DELETE FROM file_pieces WHERE account_id = old.account_id AND file_id = old.file_id; END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt* files = nullptr;
  sqlite3_prepare_v2(db, "SELECT account_id, file_id, stored_id FROM files WHERE stored_bytes IS NOT NULL", -1, &files,
                     nullptr);
  sqlite3_stmt* piece = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO file_pieces (account_id, file_id, piece, bytes) VALUES (?1, ?2, ?3, ?4)", -1,
                     &piece, nullptr);
  while (sqlite3_step(files) == SQLITE_ROW) {
    std::ifstream copy(copies_dir(db_path) / FileBytes::name_of(sqlite3_column_int64(files, 2)), std::ios::binary);
    EXPECT_TRUE(copy.good()) << "a file's row names no copy";
    std::string bytes(static_cast<std::size_t>(kFilePieceBytes), '\0');
    for (int index = 0; copy.read(bytes.data(), kFilePieceBytes) || copy.gcount() > 0; ++index) {
      sqlite3_bind_text(piece, 1, reinterpret_cast<const char*>(sqlite3_column_text(files, 0)), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(piece, 2, reinterpret_cast<const char*>(sqlite3_column_text(files, 1)), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(piece, 3, index);
      sqlite3_bind_blob(piece, 4, bytes.data(), static_cast<int>(copy.gcount()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(piece), SQLITE_DONE);
      sqlite3_reset(piece);
    }
  }
  sqlite3_finalize(files);
  sqlite3_finalize(piece);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 3; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  for (const auto& entry : std::filesystem::directory_iterator(copies_dir(db_path))) std::filesystem::remove(entry.path());
}

// Back to the layout before files were kept in pieces: each file's bytes whole in
// files.data (NULL when none were stored since its announcement), and no pieces.
void back_to_whole_files(const std::filesystem::path& db_path) {
  back_to_pieces(db_path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* files = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid, account_id, file_id, stored_bytes IS NULL FROM files", -1, &files, nullptr);
  sqlite3_stmt* pieces = nullptr;
  sqlite3_prepare_v2(db, "SELECT bytes FROM file_pieces WHERE account_id = ?1 AND file_id = ?2 ORDER BY piece", -1,
                     &pieces, nullptr);
  sqlite3_stmt* whole = nullptr;
  sqlite3_prepare_v2(db, "UPDATE files SET data = ?2 WHERE rowid = ?1", -1, &whole, nullptr);
  while (sqlite3_step(files) == SQLITE_ROW) {
    sqlite3_bind_int64(whole, 1, sqlite3_column_int64(files, 0));
    if (sqlite3_column_int(files, 3) == 0) {
      Bytes bytes;
      sqlite3_bind_text(pieces, 1, reinterpret_cast<const char*>(sqlite3_column_text(files, 1)), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(pieces, 2, reinterpret_cast<const char*>(sqlite3_column_text(files, 2)), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(pieces) == SQLITE_ROW) {
        bytes.append(static_cast<const char*>(sqlite3_column_blob(pieces, 0)),
                     static_cast<std::size_t>(sqlite3_column_bytes(pieces, 0)));
      }
      sqlite3_reset(pieces);
      sqlite3_bind_blob(whole, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(whole, 2);
    }
    EXPECT_EQ(sqlite3_step(whole), SQLITE_DONE);
    sqlite3_reset(whole);
  }
  sqlite3_finalize(files);
  sqlite3_finalize(pieces);
  sqlite3_finalize(whole);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db,
                         "DROP INDEX devices_live; DROP INDEX links_device; ALTER TABLE links DROP COLUMN device_id; "
                         "DROP TRIGGER file_pieces_go_with_their_file; DROP TABLE file_pieces; "
                         "ALTER TABLE files DROP COLUMN stored_bytes; ALTER TABLE files DROP COLUMN stored_id; "
                         "PRAGMA user_version = 1; COMMIT",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(StoreFile, EveryAnsweredWriteIsFlushedToDisk) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("durable"));
  for (int i = 0; i < 3; ++i) {
    const int before = g_flushes;
    const auto results = store.push(who.caller, {item(who, "r" + std::to_string(i), 0, 64)});
    ASSERT_EQ(results.at(0).status, "accepted");
    EXPECT_GE(g_flushes - before, 1) << "push " << i << " was answered before it reached the disk";
  }
}

TEST(StoreFile, AnAnsweredBatchIsWholeInTheFileAfterReopening) {
  // Every item of a batch goes through the same few statements; each accepted one must be
  // in the file, at the version it was answered with, once the batch is answered.
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Signed who;
  std::vector<PushResult> answered;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("batch"));
    std::vector<PushItem> first;
    for (int i = 0; i < 40; ++i) first.push_back(item(who, "r" + std::to_string(i), 0, 100 + i));
    store.push(who.caller, first);
    const int before = g_flushes;
    answered = store.push(who.caller, {item(who, "r1", 2, 77), item(who, "r2", 3, 0, true), item(who, "new", 0, 9),
                                       item(who, "r3", 0, 5), item(who, "r4", 5, 300)});
    EXPECT_GE(g_flushes - before, 1) << "the batch was answered before it reached the disk";
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"r1", "accepted"}, {"r2", "accepted"}, {"new", "accepted"}, {"r3", "conflict"}, {"r4", "accepted"}};
  ASSERT_EQ(answered.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answered[i].record_id, expected[i].first);
    EXPECT_EQ(answered[i].status, expected[i].second) << answered[i].record_id;
  }

  Store reopened(path.string(), Limits{}, {});
  const json page = json::parse(reopened.pull(who.caller, 40, 500));
  std::vector<std::tuple<std::string, std::int64_t, bool, std::size_t>> feed;
  for (const auto& r : page["records"]) {
    feed.emplace_back(r["record_id"], r["version"], r["deleted"], base64_decode(r["ciphertext"].get<std::string>())->size());
  }
  const std::vector<std::tuple<std::string, std::int64_t, bool, std::size_t>> stored = {
      {"r1", 41, false, 77}, {"r2", 42, true, 0}, {"new", 43, false, 9}, {"r4", 44, false, 300}};
  EXPECT_EQ(feed, stored);
  EXPECT_EQ(reopened.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
}

TEST(StoreFile, UsageTotalMatchesTheSumAfterEveryKindOfChange) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("usage"));
  const Signed other = sign_up(store, unique_email("usage-other"));
  auto check = [&](const char* step) {
    EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id)) << step;
    EXPECT_EQ(store.used_bytes(other.caller), summed_usage(path, other.caller.account_id)) << step;
  };
  store.push(who.caller, {item(who, "a", 0, 1000), item(who, "b", 0, 2000), item(who, "c", 0, 0)});
  store.push(other.caller, {item(other, "a", 0, 700)});
  check("new records, one of them invalid");
  store.push(who.caller, {item(who, "a", 1, 300), item(who, "b", 1, 5000)});  // one fits its base, one conflicts
  check("an overwrite and a conflict");
  store.push(who.caller, {item(who, "a", 3, 0, true), item(who, "ghost", 0, 0, true)});
  check("a deletion, and one of an unknown record");
  store.push(who.caller, {item(who, "a", 4, 123)});
  check("a deleted record brought back");

  const std::string file = hex(random_bytes(16));
  const auto token = store.upload(who.caller, file, 4096, who.key_id);
  ASSERT_TRUE(token);
  store_put(store, *token, random_bytes(4096));
  check("an uploaded file not yet completed");
  store.complete(who.caller, file);
  check("a completed file");
  store.delete_file(who.caller, file);
  check("a deleted file");
  store.compact();
  check("compaction");
}

TEST(StoreFile, AStreamedUploadLandsWholeAndAWrongLengthIsRefused) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("stream"));
  // Larger than one piece of the copy into the file, and not a whole number of them.
  const Bytes sealed = random_bytes(600'001);
  const std::string file = hex(random_bytes(16));
  store_put(store, *store.upload(who.caller, file, static_cast<std::int64_t>(sealed.size()), who.key_id), sealed);
  store.complete(who.caller, file);
  EXPECT_EQ(download(store, who, file), sealed);

  const std::string other = hex(random_bytes(16));
  for (const std::size_t sent : {std::size_t{99}, std::size_t{101}}) {
    const auto upload = store.begin_store_put(*store.upload(who.caller, other, 100, who.key_id));
    EXPECT_EQ(upload->write(random_bytes(sent)), sent <= 100) << sent;
    try {
      store.finish_store_put(*upload);
      ADD_FAILURE() << sent << " bytes were taken for 100";
    } catch (const Refused& e) {
      EXPECT_EQ(e.refusal, Refusal::upload_mismatch) << sent;
    }
  }
  // A link serves one request that is served: one that ends without its bytes stored
  // leaves it for the next, and one stored spends it.
  const std::string token = *store.upload(who.caller, other, 100, who.key_id);
  store.begin_store_put(token);
  store_put(store, token, random_bytes(100));
  EXPECT_THROW(store.begin_store_put(token), Refused);
}

// A page takes its room item by item as it is written, and its buffer holds no more than
// that: it ends before the item its room refuses, and a page that cannot hold even its
// first is refused for room.
TEST(StoreRecords, APageEndsWhereItsRoomRunsOut) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("room"));
  for (int i = 0; i < 5; ++i) store.push(who.caller, {item(who, "r" + std::to_string(i), 0, 1000)});
  for (const std::size_t room : {std::size_t{0}, std::size_t{1500}, std::size_t{4000}, std::size_t{1'000'000}}) {
    std::size_t taken = 0;
    const auto take = [&](std::size_t bytes) {
      if (taken + bytes > room) return false;
      taken += bytes;
      return true;
    };
    std::string page;
    const std::string refused = refusal_of([&] { page = store.pull(who.caller, 0, 500, kMaxPageJsonBytes, take); });
    if (room < 1500) {
      EXPECT_EQ(refused, "server_busy") << room;
      continue;
    }
    ASSERT_EQ(refused, "") << room;
    // Its own size, but for the tail's "false" where it says "true"; and what its buffer
    // holds, which a string doubling as it grows makes up to twice its text.
    EXPECT_GE(taken, page.size()) << room;
    EXPECT_LE(taken, page.size() + 1) << room;
    EXPECT_LE(page.capacity(), taken) << room;
    const json parsed = json::parse(page);
    const std::size_t whole = room >= 1'000'000 ? 5 : (room - 40) / 1400;  // each item ~1.4 KB of base64 and members
    EXPECT_EQ(parsed["records"].size(), whole) << room;
    EXPECT_EQ(parsed["has_more"], whole < 5) << room;
  }
}

TEST(StoreFile, AnUnfinishedUploadCountsUntilItIsSweptWhenItsLinkLapses) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  // Room for two announced files' rows and links, and for 950 bytes beside them.
  limits.quota_bytes = 2 * (kFileRowBytes + kLinkRowBytes) + 950;
  limits.link_ttl_ms = 1000;
  auto unfinished_bytes = [&] {
    return copied_bytes(path, false);
  };
  auto quota_refuses = [](Store& store, const Signed& who, std::int64_t size) {
    try {
      store.upload(who.caller, hex(random_bytes(16)), size, who.key_id);
      return false;
    } catch (const Refused& e) {
      EXPECT_EQ(e.refusal, Refusal::quota_exceeded);
      return true;
    }
  };
  Signed who;
  {
    Store store(path.string(), limits, {});
    who = sign_up(store, unique_email("sweep"));
    // Announced and put, never completed: it holds its share for as long as it is there.
    store_put(store, *store.upload(who.caller, hex(random_bytes(16)), 1200, who.key_id), random_bytes(1200));
    EXPECT_TRUE(quota_refuses(store, who, 300));
    EXPECT_EQ(unfinished_bytes(), 1200);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Lapsed: the sweep takes it, bytes and all, and the room is there again.
    EXPECT_EQ(store.sweep_uploads(), 1);
    EXPECT_EQ(unfinished_bytes(), 0);
    EXPECT_FALSE(quota_refuses(store, who, 300));  // announced, left unfinished in turn
    // An announcement also clears the account's lapsed uploads first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_FALSE(quota_refuses(store, who, 900));
    EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM files WHERE complete = 0"), 1);
    store_put(store, *store.upload(who.caller, hex(random_bytes(16)), 50, who.key_id), random_bytes(50));
  }
  // Lapsed while no server ran: gone at the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(unfinished_bytes(), 50);
  Store reopened(path.string(), limits, {});
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM files WHERE complete = 0"), 0);
  EXPECT_EQ(reopened.used_bytes(who.caller), 0);
}

TEST(StoreFile, AFileOfThePreviousLayoutGetsItsUsageFilledIn) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Signed who;
  std::int64_t used = 0;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("older"));
    store.push(who.caller, {item(who, "a", 0, 1500), item(who, "b", 0, 2500)});
    const std::string file = hex(random_bytes(16));
    store_put(store, *store.upload(who.caller, file, 300, who.key_id), random_bytes(300));
    store.complete(who.caller, file);
    used = store.used_bytes(who.caller);
  }
  ASSERT_EQ(used, record_cost("a", 1500) + record_cost("b", 2500) + 300 + kFileRowBytes);
  // Back to the layout the server had before it kept totals.
  back_to_whole_files(path);
  exec_on(path,
          "ALTER TABLE accounts DROP COLUMN used_bytes; ALTER TABLE files DROP COLUMN announced_at; "
          "PRAGMA user_version = 0;");
  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(reopened.used_bytes(who.caller), used);
  reopened.push(who.caller, {item(who, "c", 0, 200)});
  EXPECT_EQ(reopened.used_bytes(who.caller), used + record_cost("c", 200));
}

TEST(StoreFile, FilesKeptWholeInTheEarlierLayoutComeOverAsPieces) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  const Bytes several = random_bytes(3 * kFilePieceBytes + 5);
  const Bytes one = random_bytes(1);
  const Bytes none;
  Signed who;
  std::string several_id, one_id, none_id;
  const std::string put = hex(random_bytes(16)), announced_again = hex(random_bytes(16)), bare = hex(random_bytes(16));
  std::int64_t used = 0;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("pieces-older"));
    several_id = stored_file(store, who, several);
    one_id = stored_file(store, who, one);
    none_id = stored_file(store, who, none);
    // Unfinished: bytes put, not completed; bytes put, then announced with another size;
    // announced only.
    store_put(store, *store.upload(who.caller, put, 40, who.key_id), random_bytes(40));
    store_put(store, *store.upload(who.caller, announced_again, 10, who.key_id), random_bytes(10));
    store.upload(who.caller, announced_again, 20, who.key_id);
    store.upload(who.caller, bare, 30, who.key_id);
    used = store.used_bytes(who.caller);
  }
  // Six files' rows, and the live links of the two announced last.
  ASSERT_EQ(used, static_cast<std::int64_t>(several.size() + one.size()) + 6 * kFileRowBytes + 2 * kLinkRowBytes);
  back_to_whole_files(path);
  ASSERT_EQ(query_on(path, "SELECT COUNT(*) FROM files WHERE data IS NOT NULL"), 5);

  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(query_on(path, "PRAGMA user_version"), 6);
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM files WHERE data IS NOT NULL"), 0);
  EXPECT_EQ(copies_in(path), 5) << "a copy for each file with bytes, the empty one too";
  EXPECT_EQ(reopened.used_bytes(who.caller), used);
  EXPECT_EQ(download(reopened, who, several_id), several);
  EXPECT_EQ(download(reopened, who, one_id), one);
  EXPECT_EQ(download(reopened, who, none_id), none);
  // /complete answers as it would have on the earlier layout.
  EXPECT_EQ(refusal_of([&] { reopened.complete(who.caller, announced_again); }), "stored_size_differs");
  EXPECT_EQ(refusal_of([&] { reopened.complete(who.caller, bare); }), "upload_missing");
  EXPECT_EQ(refusal_of([&] { reopened.complete(who.caller, put); }), "");
  EXPECT_EQ(reopened.used_bytes(who.caller), used + 40);
  EXPECT_EQ(reopened.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
}

TEST(StoreDownload, ADownloadReadPieceByPieceIsTheUploadedBytes) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("download"));
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{1}, kFilePieceBytes, kFilePieceBytes + 1, kMaxFileBytes}) {
    SCOPED_TRACE(size);
    const Bytes sealed = random_bytes(static_cast<std::size_t>(size));
    const std::string file = stored_file(store, who, sealed);
    const std::string token = store.download_link(who.caller, file);
    const auto download = store.store_get(token);
    EXPECT_EQ(download->size(), size);
    EXPECT_EQ(read_whole(*download), sealed);
    // From inside a piece, a read goes to that piece's end.
    if (size > 1) {
      EXPECT_EQ(download->read(1), sealed.substr(1, static_cast<std::size_t>(kFilePieceBytes) - 1));
    }
    // Served, its link is spent.
    EXPECT_EQ(refusal_of([&] { store.store_get(token); }), "file_not_found");
    store.delete_file(who.caller, file);
  }
  EXPECT_EQ(copies_in(path), 0) << "copies outlived their file";
}

TEST(StoreDownload, AFileGoneWhileItIsReadEndsTheDownloadWith404) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("download-gone"));
  const Bytes sealed = random_bytes(3 * kFilePieceBytes);
  // Deleted; and deleted, then stored anew under the same id with bytes of the same size,
  // which a download that went on reading would mix with the first ones.
  for (const bool stored_anew : {false, true}) {
    SCOPED_TRACE(stored_anew ? "stored anew" : "deleted");
    const std::string file = stored_file(store, who, sealed);
    const auto download = store.store_get(store.download_link(who.caller, file));
    ASSERT_EQ(download->read(0), sealed.substr(0, kFilePieceBytes));
    store.delete_file(who.caller, file);
    if (stored_anew) {
      store_put(store, *store.upload(who.caller, file, static_cast<std::int64_t>(sealed.size()), who.key_id),
                random_bytes(sealed.size()));
      store.complete(who.caller, file);
    }
    EXPECT_EQ(refusal_of([&] { download->read(kFilePieceBytes); }), "file_not_found");
    if (stored_anew) store.delete_file(who.caller, file);
  }
  EXPECT_EQ(copies_in(path), 0);
}

TEST(StoreFile, AnUploadPutAgainKeepsOnlyItsLastBytes) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("put-again"));
  const std::string file = hex(random_bytes(16));
  store_put(store, *store.upload(who.caller, file, 3 * kFilePieceBytes, who.key_id), random_bytes(3 * kFilePieceBytes));
  const Bytes last = random_bytes(kFilePieceBytes + 7);
  store_put(store, *store.upload(who.caller, file, static_cast<std::int64_t>(last.size()), who.key_id), last);
  EXPECT_EQ(copies_in(path), 1) << "the first PUT's copy was left behind";
  store.complete(who.caller, file);
  EXPECT_EQ(download(store, who, file), last);
}

TEST(StoreFile, AnUploadStillBeingWrittenOutlivesItsLinkUntilItsPutIsOver) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  // Short, but longer than the steps between an announcement and its use, or a check of it
  // that must find it live, take; under a sanitizer on a loaded machine those take several
  // hundred milliseconds.
  limits.link_ttl_ms = kSanitized ? 2000 : 200;
  const auto past_the_link = std::chrono::milliseconds(limits.link_ttl_ms + 100);
  Store store(path.string(), limits, {});
  const Signed who = sign_up(store, unique_email("under-way"));
  const Bytes sealed = random_bytes(2 * kFilePieceBytes + 1);
  const std::string file = hex(random_bytes(16));
  const std::string_view half = std::string_view(sealed).substr(0, kFilePieceBytes);

  auto upload = store.begin_store_put(*store.upload(who.caller, file, static_cast<std::int64_t>(sealed.size()), who.key_id));
  ASSERT_TRUE(upload->write(half));
  std::this_thread::sleep_for(past_the_link);
  // Neither the sweep nor the sweep of an announcement by the same account takes it.
  EXPECT_EQ(store.sweep_uploads(), 0);
  const std::string announced = hex(random_bytes(16));
  store.upload(who.caller, announced, 10, who.key_id);
  ASSERT_TRUE(upload->write(std::string_view(sealed).substr(half.size())));
  store.finish_store_put(*upload);
  upload.reset();
  EXPECT_EQ(refusal_of([&] { store.complete(who.caller, file); }), "");
  // Beside the two files' rows, and the link of the one announced only.
  EXPECT_EQ(store.used_bytes(who.caller), static_cast<std::int64_t>(sealed.size()) + 2 * kFileRowBytes + kLinkRowBytes);
  EXPECT_EQ(download(store, who, file), sealed);

  // Once its PUT is over, a lapsed unfinished upload goes as before: one whose bytes were
  // all put, one whose PUT gave up half-way, and the one only announced above.
  const std::string put = hex(random_bytes(16)), given_up = hex(random_bytes(16));
  store_put(store, *store.upload(who.caller, put, 100, who.key_id), random_bytes(100));
  store.begin_store_put(*store.upload(who.caller, given_up, 100, who.key_id))->write(random_bytes(50));
  std::this_thread::sleep_for(past_the_link);
  EXPECT_EQ(store.sweep_uploads(), 3);
  EXPECT_EQ(refusal_of([&] { store.complete(who.caller, put); }), "upload_missing");
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM files WHERE complete = 0"), 0);
  EXPECT_EQ(copies_in(path), 1) << "only the completed file's copy stays";
}

// The two ways a file-store link is used, each given a fresh live link to spend.
struct LinkKind {
  const char* name;
  std::function<std::string(Store&, const Signed&)> fresh_link;
  std::function<void(Store&, const std::string&)> use;
  // What the request that does not get the link is told: an upload's second PUT comes back
  // later (server_busy) while the first writes, and finds the link gone once it is stored.
  std::set<std::string> losers;
};

std::vector<LinkKind> link_kinds() {
  return {
      {"upload",
       [](Store& store, const Signed& who) { return *store.upload(who.caller, hex(random_bytes(16)), 10, who.key_id); },
       [](Store& store, const std::string& token) { store_put(store, token, random_bytes(10)); },
       {"file_not_found", "server_busy"}},
      {"download",
       [](Store& store, const Signed& who) {
         return store.download_link(who.caller, stored_file(store, who, random_bytes(10)));
       },
       [](Store& store, const std::string& token) {
         // As a connection does: the link is spent once the last byte has gone out.
         const auto download = store.store_get(token);
         read_whole(*download);
         download->served();
       },
       {"file_not_found"}},
  };
}

TEST(StoreLinks, AMadeUpLinkIsRefusedWhileAWriteHoldsTheStore) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("made-up"));
  for (const LinkKind& kind : link_kinds()) {
    SCOPED_TRACE(kind.name);
    // A push held in its commit, with the writer's lock, until the gate opens again.
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.closed = true;
    }
    std::thread writer([&] { store.push(who.caller, {item(who, hex(random_bytes(8)), 0, 64)}); });
    bool held = false;
    {
      std::unique_lock lock(g_flush_gate.mutex);
      held = g_flush_gate.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_flush_gate.waiting > 0; });
    }
    auto answer = std::async(std::launch::async, [&] {
      return refusal_of([&] { kind.use(store, hex(random_bytes(32))); });
    });
    const bool prompt = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.closed = false;
    }
    g_flush_gate.changed.notify_all();
    writer.join();
    ASSERT_TRUE(held) << "the push never reached its commit";
    EXPECT_TRUE(prompt) << "a made-up link waited for the write to end";
    EXPECT_EQ(answer.get(), "file_not_found");
  }
}

TEST(StoreLinks, OfTwoRequestsForOneLinkExactlyOneGetsIt) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("race"));
  for (const LinkKind& kind : link_kinds()) {
    SCOPED_TRACE(kind.name);
    for (int round = 0; round < 20; ++round) {
      const std::string token = kind.fresh_link(store, who);
      std::latch start(2);
      std::string answers[2];
      auto request = [&](int i) {
        start.arrive_and_wait();
        answers[i] = refusal_of([&] { kind.use(store, token); });
      };
      std::thread first(request, 0), second(request, 1);
      first.join();
      second.join();
      std::vector<std::string> sorted = {answers[0], answers[1]};
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted[0], "") << "round " << round;
      EXPECT_TRUE(kind.losers.contains(sorted[1])) << "round " << round << ": " << sorted[1];
    }
  }
}

// A PUT whose body is in when the writer's waiting places are all taken by its own account's
// pushes is refused 503 for room, and its link is left as it was: the client's retry with the
// same link is served. The writer is held by another connection's write lock on the file,
// as a stalled disk would, for less than the store's 5 s wait for it; the link is put back
// once the writer is free again.
TEST(StoreLinks, AnUploadRefusedForTheWritersRoomKeepsItsLink) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("room"));
  const Bytes sealed = random_bytes(1000);
  const std::string file = hex(random_bytes(16));
  const std::string token = *store.upload(who.caller, file, static_cast<std::int64_t>(sealed.size()), who.key_id);
  auto upload = store.begin_store_put(token);
  ASSERT_TRUE(upload->write(sealed));

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::thread> pushes;
  for (int i = 0; i < 13; ++i) {
    pushes.emplace_back([&, i] { refusal_of([&] { store.push(who.caller, {item(who, "r" + std::to_string(i), 0, 10)}); }); });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (refusal_of([&] { store.check_writer_room(who.caller); }).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto finished = std::async(std::launch::async, [&] { return refusal_of([&] { store.finish_store_put(*upload); }); });
  // Its turn is asked for at once, after the copy's flush.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  const std::string refused = finished.get();
  upload.reset();  // the refused request is over
  sqlite3_close(holder);
  for (auto& t : pushes) t.join();
  ASSERT_EQ(refused, "server_busy") << "the writer's places never filled";

  EXPECT_EQ(refusal_of([&] { store_put(store, token, sealed); }), "") << "the retry lost its link";
  store.complete(who.caller, file);
  EXPECT_EQ(download(store, who, file), sealed);
  // Spent by the retry that was served.
  EXPECT_EQ(refusal_of([&] { store.begin_store_put(token); }), "file_not_found");
}

TEST(StoreQuota, UnfinishedUploadsHoldTheirShareAgainstPushesAndCompletion) {
  // The account holds a record "a" of 500 bytes and two unfinished uploads: one of 300
  // announced only, one of 100 whose bytes are in. Each case opens the store on that state
  // with its own quota and tries one thing. Every record also counts its row (`row`, for a
  // one-letter id), and both files their rows and the one announced only its link (`rows`).
  const std::int64_t row = record_cost("a", 0);
  const std::int64_t rows = 2 * kFileRowBytes + kLinkRowBytes;
  struct Case {
    const char* name;
    std::int64_t quota;
    std::function<void(Store&, const Signed&, const std::string& put_file)> attempt;
    std::string refusal;
    std::int64_t used_after;
  };
  const std::vector<Case> cases = {
      {"a new record that fits only without the unfinished uploads", 1000 + 2 * row + rows,
       [](Store& store, const Signed& who, const std::string&) { store.push(who.caller, {item(who, "b", 0, 150)}); },
       "quota_exceeded", 500 + row + rows},
      {"a new record that fits beside them", 1000 + 2 * row + rows,
       [](Store& store, const Signed& who, const std::string&) { store.push(who.caller, {item(who, "b", 0, 100)}); },
       "", 600 + 2 * row + rows},
      {"a push that frees space under a quota already passed", 800 + row + rows,
       [](Store& store, const Signed& who, const std::string&) { store.push(who.caller, {item(who, "a", 1, 450)}); },
       "", 450 + row + rows},
      {"a push that adds under a quota already passed", 800 + row + rows,
       [](Store& store, const Signed& who, const std::string&) { store.push(who.caller, {item(who, "a", 1, 501)}); },
       "quota_exceeded", 500 + row + rows},
      {"a deletion frees its ciphertext and keeps its row", 800 + row + rows,
       [](Store& store, const Signed& who, const std::string&) { store.push(who.caller, {item(who, "a", 1, 0, true)}); },
       "", row + rows},
      {"completion that fits beside the other unfinished upload, its own share counted once", 900 + row + rows,
       [](Store& store, const Signed& who, const std::string& put_file) { store.complete(who.caller, put_file); },
       "", 600 + row + rows},
      {"completion with the other unfinished upload holding the room", 899 + row + rows,
       [](Store& store, const Signed& who, const std::string& put_file) { store.complete(who.caller, put_file); },
       "quota_exceeded", 500 + row + rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "state.db";
    Signed who;
    const std::string put_file = hex(random_bytes(16));
    {
      Limits roomy;
      roomy.quota_bytes = 2000 + rows;
      Store store(path.string(), roomy, {});
      who = sign_up(store, unique_email("held"));
      ASSERT_EQ(store.push(who.caller, {item(who, "a", 0, 500)}).at(0).status, "accepted");
      store.upload(who.caller, hex(random_bytes(16)), 300, who.key_id);
      store_put(store, *store.upload(who.caller, put_file, 100, who.key_id), random_bytes(100));
    }
    Limits limits;
    limits.quota_bytes = c.quota;
    Store store(path.string(), limits, {});
    EXPECT_EQ(refusal_of([&] { c.attempt(store, who, put_file); }), c.refusal);
    EXPECT_EQ(store.used_bytes(who.caller), c.used_after);
    EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
    if (!c.refusal.empty()) {
      EXPECT_EQ(json::parse(store.pull(who.caller, 1, 500))["records"].size(), 0u) << "a refused push stored something";
    }
  }
}

// ----- devices and their revocation -----

// Logging in and out without end: the account keeps its last 100 revoked devices, in the
// list and in the file, and a file of the earlier layout that kept them all is cut to them
// when it is opened.
TEST(StoreDevices, AnAccountKeepsOnlyItsLastHundredRevokedDevices) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  const RegisterInput in = new_registration(unique_email("churn"));
  Signed who;
  {
    Store store(path.string(), Limits{}, {});
    const SessionReply reply = store.register_account(in, kClient);
    who = Signed{Caller{reply.tokens.user_id, reply.tokens.device_id}, in.key_id};
  }
  // Pushed back to the earlier layout with 150 revoked devices beside the live one.
  back_to_pieces(path);
  exec_on(path, "DROP INDEX devices_live; DROP INDEX links_device; ALTER TABLE links DROP COLUMN device_id; "
                "PRAGMA user_version = 2;");
  for (int i = 0; i < 150; ++i) {
    const std::string sql = "INSERT INTO devices (id, account_id, name, platform, created_at, last_seen_at, revoked_at) "
                            "VALUES ('old-" + std::to_string(i) + "', '" + who.caller.account_id +
                            "', 'Old', 'linux', " + std::to_string(i) + ", " + std::to_string(i) + ", " +
                            std::to_string(1000 + i) + ")";
    exec_on(path, sql.c_str());
  }
  Store store(path.string(), Limits{}, {});
  auto listed = store.devices(who.caller);
  ASSERT_EQ(listed.size(), 101u) << "the live device and the last 100 revoked";
  EXPECT_EQ(listed[1].id, "old-50") << "the oldest revoked went first";

  const DeviceInput device{"Laptop", "linux"};
  for (int i = 0; i < 30; ++i) {
    const SessionReply s = store.login(in.email, in.password.verifier, device, kClient);
    store.revoke_device(Caller{s.tokens.user_id, s.tokens.device_id}, s.tokens.device_id);
  }
  listed = store.devices(who.caller);
  ASSERT_EQ(listed.size(), 101u);
  EXPECT_EQ(listed[0].id, who.caller.device_id) << "the live device stays, however old";
  EXPECT_EQ(listed[1].id, "old-80");
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM devices"), 101);
}

// A request whose token passed on its header before its device was revoked, and links the
// device asked for before a reset revoked it: refused, and nothing of theirs is stored.
TEST(StoreDevices, ARevokedDevicesRequestsUnderWayAndLinksDieWithIt) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const RegisterInput in = new_registration(unique_email("revoked"));
  const SessionReply first = store.register_account(in, kClient);
  const Signed old_device{Caller{first.tokens.user_id, first.tokens.device_id}, in.key_id};
  const SessionReply second = store.login(in.email, in.password.verifier, DeviceInput{"Phone", "linux"}, kClient);
  const Caller other{second.tokens.user_id, second.tokens.device_id};

  const Bytes sealed = random_bytes(3 * kFilePieceBytes);
  const std::string kept = stored_file(store, old_device, sealed);
  const std::string upload_link = *store.upload(old_device.caller, hex(random_bytes(16)), 100, in.key_id);
  const std::string download_link = store.download_link(old_device.caller, kept);
  const auto reading = store.store_get(store.download_link(old_device.caller, kept));
  ASSERT_FALSE(reading->read(0).empty());

  ResetInput reset;
  reset.email = in.email;
  reset.key_id = in.key_id;
  reset.proof = in.reset_proof;
  reset.password = in.password;
  reset.device = DeviceInput{"Desktop", "linux"};
  store.reset(reset);

  EXPECT_EQ(refusal_of([&] { store.push(old_device.caller, {item(old_device, "late", 0, 10)}); }), "unauthorized");
  EXPECT_EQ(refusal_of([&] { store.push(other, {item(old_device, "late", 0, 10)}); }), "unauthorized");
  EXPECT_EQ(refusal_of([&] { store.devices(old_device.caller); }), "unauthorized");
  EXPECT_EQ(refusal_of([&] { store.upload(old_device.caller, hex(random_bytes(16)), 10, in.key_id); }),
            "unauthorized");
  EXPECT_EQ(refusal_of([&] { store.begin_store_put(upload_link); }), "file_not_found");
  EXPECT_EQ(refusal_of([&] { store.store_get(download_link); }), "file_not_found");
  EXPECT_EQ(refusal_of([&] { reading->read(kFilePieceBytes); }), "file_not_found") << "a download under way";
  EXPECT_EQ(store.counts().records, 0);
}

// A PUT whose link was taken before its device was revoked stores nothing.
TEST(StoreDevices, AnUploadUnderWayWhenItsDeviceIsRevokedStoresNothing) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const RegisterInput in = new_registration(unique_email("uploading"));
  const SessionReply first = store.register_account(in, kClient);
  const Caller device{first.tokens.user_id, first.tokens.device_id};
  const SessionReply second = store.login(in.email, in.password.verifier, DeviceInput{"Phone", "linux"}, kClient);
  const std::string file = hex(random_bytes(16));
  const auto upload = store.begin_store_put(*store.upload(device, file, 100, in.key_id));
  ASSERT_TRUE(upload->write(random_bytes(100)));
  store.revoke_device(Caller{second.tokens.user_id, second.tokens.device_id}, device.device_id);
  EXPECT_EQ(refusal_of([&] { store.finish_store_put(*upload); }), "file_not_found");
  const Caller other{second.tokens.user_id, second.tokens.device_id};
  EXPECT_EQ(refusal_of([&] { store.complete(other, file); }), "upload_missing");
}

// ----- the account limits, counted beside the database -----


// Runs `call` on `threads` threads let go at once; the refusals they ended with (empty: it
// went through), counted.
template <typename Call>
std::map<std::string, int> at_once(int threads, Call call) {
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::map<std::string, int> outcomes;
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      const std::string refusal = refusal_of([&] { call(i); });
      std::lock_guard lock(mutex);
      ++outcomes[refusal];
    });
  }
  go = true;
  for (auto& t : running) t.join();
  return outcomes;
}

TEST(StoreLimits, ConcurrentAttemptsCannotAllPassALimitOneShort) {
  // Each check and its count are one step: of many attempts let go at once, exactly the
  // limit's worth gets through, the rest are told to wait.
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const RegisterInput victim = new_registration(unique_email("victim"));
  store.register_account(victim, kClient);
  const Bytes wrong = random_bytes(32);
  const auto guesses = at_once(32, [&](int i) {
    store.login(victim.email, wrong, DeviceInput{"Guess", "linux"}, "198.51.100." + std::to_string(i));
  });
  EXPECT_EQ(guesses, (std::map<std::string, int>{{"bad_credentials", 5}, {"too_many_attempts", 27}}));

  const auto registrations =
      at_once(24, [&](int) { store.register_account(new_registration(unique_email("many")), "203.0.113.9"); });
  EXPECT_EQ(registrations, (std::map<std::string, int>{{"", 10}, {"too_many_attempts", 14}}));
}

TEST(StoreLimits, ASuccessGivesBackItsCountForTheAddressAndClearsTheEmails) {
  Limits limits;
  limits.max_attempts = 2;
  limits.max_attempts_per_client = 3;
  TempDir dir;
  Store store((dir.path() / "state.db").string(), limits, {});
  const RegisterInput a = new_registration(unique_email("honest"));
  store.register_account(a, kClient);
  const DeviceInput device{"Laptop", "linux"};
  const auto login = [&](const std::string& email, const Bytes& verifier) {
    return refusal_of([&] { store.login(email, verifier, device, kClient); });
  };
  const Bytes wrong = random_bytes(32);
  EXPECT_EQ(login(a.email, wrong), "bad_credentials");
  EXPECT_EQ(login(unique_email("typo"), wrong), "bad_credentials");
  // Two failures of three for the address, one of two for the e-mail: the right password
  // gets in, and counts for neither.
  EXPECT_EQ(login(a.email, a.password.verifier), "");
  EXPECT_EQ(login(a.email, wrong), "bad_credentials");
  EXPECT_EQ(login(a.email, a.password.verifier), "too_many_attempts") << "the address's third failure holds it";
  EXPECT_EQ(refusal_of([&] { store.login(a.email, a.password.verifier, device, "192.0.2.2"); }), "");
}

TEST(StoreLimits, ARefusedRegistrationDoesNotCount) {
  Limits limits;
  limits.registrations_per_hour = 2;
  TempDir dir;
  Store store((dir.path() / "state.db").string(), limits, {});
  const RegisterInput first = new_registration(unique_email("first"));
  EXPECT_EQ(refusal_of([&] { store.register_account(first, kClient); }), "");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(refusal_of([&] { store.register_account(first, kClient); }), "email_taken");
  EXPECT_EQ(refusal_of([&] { store.register_account(new_registration(unique_email("second")), kClient); }), "");
  const RegisterInput third = new_registration(unique_email("third"));
  try {
    store.register_account(third, kClient);
    ADD_FAILURE() << "a third account within the hour";
  } catch (const Refused& e) {
    EXPECT_EQ(e.refusal, Refusal::too_many_attempts);
    ASSERT_TRUE(e.retry_after_s.has_value());
    EXPECT_GT(*e.retry_after_s, 3590);
    EXPECT_LE(*e.retry_after_s, 3600);
  }
  // Nothing of it was written: the e-mail is free, from another address.
  EXPECT_EQ(refusal_of([&] { store.register_account(third, "192.0.2.2"); }), "");
}


// Made-up e-mails failed five times each, their limit, from 6,600 addresses at their 100
// each, until the e-mail log has pushed out as many e-mails as it keeps exactly: accounts
// that never failed still get in with their right password, from addresses of their own,
// and the one account that did fail keeps its count exactly through the flood. An e-mail
// pushed out lifts its four counters of the log's sketch by its five failures at once, so
// by then a fresh e-mail is refused one time in five to ten: were an account's failures
// counted by its e-mail, some of the 100 right passwords would be refused (10 of 100 when
// tried so). Under a sanitizer, which runs it ten times slower, 1,500 addresses each
// failing one time for each of 100 e-mails: still past the e-mails the log keeps exactly.
TEST(StoreLimits, AFloodOfFailedLoginsNeverRefusesARightPasswordOfAnAccountThatDidNotFail) {
  TempDir dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  constexpr int kHonest = 100;
  std::vector<RegisterInput> honest;
  for (int i = 0; i < kHonest; ++i) {
    honest.push_back(new_registration(unique_email("honest")));
    store.register_account(honest.back(), "192.0.2." + std::to_string(i));
  }
  const RegisterInput failing = new_registration(unique_email("failing"));
  store.register_account(failing, kClient);
  const DeviceInput device{"Laptop", "linux"};
  const Bytes wrong = random_bytes(32);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(refusal_of([&] { store.login(failing.email, wrong, device, kClient); }), "bad_credentials");
  }

  // Each address's 100 failures: twenty e-mails at their limit of 5 (one each, a hundred
  // e-mails, under a sanitizer).
  constexpr int kPerEmail = kSanitized ? 1 : 5, kEmailsPerAddress = 100 / kPerEmail;
  constexpr int kAddresses = kSanitized ? 1'500 : 6'600;
  std::atomic<std::int64_t> failed{0}, refused{0};
  std::vector<std::thread> crowd;
  for (int t = 0; t < 2; ++t) {
    crowd.emplace_back([&, t] {
      for (int a = t; a < kAddresses; a += 2) {
        const std::string from = "2001:db8:" + std::to_string(a) + "::/64";
        for (int e = 0; e < kEmailsPerAddress; ++e) {
          const std::string email = "made-up-" + std::to_string(a) + "-" + std::to_string(e) + "@example.org";
          for (int i = 0; i < kPerEmail; ++i) {
            // A made-up e-mail has no password to refuse: the sketch behind the e-mail log
            // may hold it to 429 before its fifth failure.
            const std::string refusal = refusal_of([&] { store.login(email, wrong, device, from); });
            ++(refusal == "bad_credentials" ? failed : refused);
          }
        }
      }
    });
  }
  for (auto& t : crowd) t.join();
  EXPECT_EQ(failed + refused, std::int64_t{kAddresses} * kEmailsPerAddress * kPerEmail);

  int let_in = 0;
  for (std::size_t i = 0; i < honest.size(); ++i) {
    const std::string from = "198.51.100." + std::to_string(i);
    if (refusal_of([&] { store.login(honest[i].email, honest[i].password.verifier, device, from); }).empty()) ++let_in;
  }
  std::printf("[ figures  ] after %lld failed logins (and %lld refused): %d of %zu right passwords let in\n",
              static_cast<long long>(failed.load()), static_cast<long long>(refused.load()), let_in, honest.size());
  EXPECT_EQ(let_in, static_cast<int>(honest.size()));
  // Its fifth failure is still counted as a failure, and then it has to wait.
  EXPECT_EQ(refusal_of([&] { store.login(failing.email, wrong, device, "198.51.100.200"); }), "bad_credentials");
  EXPECT_EQ(refusal_of([&] { store.login(failing.email, failing.password.verifier, device, "198.51.100.201"); }),
            "too_many_attempts");
}


// ----- the stored copies of files' bytes, beside the database -----

// The device and inode of a file, as the flushes record them.
std::pair<dev_t, ino_t> identity_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

TEST(StoreFile, AStoredCopyAndItsNameAreOnDiskBeforeThePutIsAnswered) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("copy-durable"));
  {
    std::lock_guard lock(g_flushed_mutex);
    g_flushed.clear();
  }
  const std::string file = hex(random_bytes(16));
  store_put(store, *store.upload(who.caller, file, 3 * kFilePieceBytes, who.key_id), random_bytes(3 * kFilePieceBytes));
  ASSERT_EQ(copies_in(path), 1);
  const auto copy = std::filesystem::directory_iterator(copies_dir(path))->path();
  std::lock_guard lock(g_flushed_mutex);
  EXPECT_TRUE(g_flushed.contains(identity_of(copy))) << "the copy's bytes were not flushed";
  EXPECT_TRUE(g_flushed.contains(identity_of(copies_dir(path)))) << "the copy's name was not flushed with its folder";
}

TEST(StoreFile, CopiesNoFileNamesAreRemovedAndNoneAreLeftByRefusedPuts) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Signed who;
  std::string kept;
  const Bytes kept_bytes = random_bytes(2 * kFilePieceBytes + 3);
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("leftovers"));
    kept = stored_file(store, who, kept_bytes);
    // A PUT refused at its end keeps nothing: its file deleted, or its device revoked, while
    // its body came.
    const std::string deleted = hex(random_bytes(16));
    const auto upload = store.begin_store_put(*store.upload(who.caller, deleted, 100, who.key_id));
    ASSERT_TRUE(upload->write(random_bytes(100)));
    store.delete_file(who.caller, deleted);
    EXPECT_EQ(refusal_of([&] { store.finish_store_put(*upload); }), "file_not_found");
    const Signed other = sign_up(store, unique_email("leftovers-revoked"));
    const auto revoked = store.begin_store_put(*store.upload(other.caller, hex(random_bytes(16)), 100, other.key_id));
    ASSERT_TRUE(revoked->write(random_bytes(100)));
    store.revoke_device(other.caller, other.caller.device_id);
    EXPECT_EQ(refusal_of([&] { store.finish_store_put(*revoked); }), "file_not_found");
    EXPECT_EQ(copies_in(path), 1) << "a refused PUT left its copy";

    // What crashes leave: a file whose row went before its copy did.
    const std::string gone = stored_file(store, who, random_bytes(10));
    const std::string sql = "DELETE FROM files WHERE file_id = '" + gone + "'";
    exec_on(path, sql.c_str());
  }
  // And a copy written but never named, a copy cut short under its own name, and spools a
  // file system without unnamed files left named.
  {
    const FileBytes folder(copies_dir(path), false);
    const int spool = folder.open_spool();
    ASSERT_GE(spool, 0);
    ASSERT_EQ(::write(spool, "unnamed", 7), 7);
    folder.keep(spool, 7, 4242);
    ::close(spool);
  }
  for (const char* left : {".copy-Ab12Cd", ".spool-Ef34Gh"}) std::ofstream(copies_dir(path) / left) << "left";
  ASSERT_EQ(copies_in(path), 5);

  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(copies_in(path), 1) << "copies no file names outlived the start";
  EXPECT_EQ(download(reopened, who, kept), kept_bytes);
}

TEST(StoreFile, PiecesOfTheEarlierLayoutComeOverAsCopiesOfTheirOwn) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  const Bytes several = random_bytes(3 * kFilePieceBytes + 5), whole_pieces = random_bytes(2 * kFilePieceBytes);
  const Bytes one = random_bytes(1), none;
  Signed who;
  std::vector<std::pair<std::string, Bytes>> completed;
  const std::string unfinished = hex(random_bytes(16)), bare = hex(random_bytes(16));
  std::int64_t used = 0;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("pieces-to-copies"));
    for (const Bytes* bytes : {&several, &whole_pieces, &one, &none}) completed.emplace_back(stored_file(store, who, *bytes), *bytes);
    store_put(store, *store.upload(who.caller, unfinished, 40, who.key_id), random_bytes(40));
    store.upload(who.caller, bare, 30, who.key_id);
    used = store.used_bytes(who.caller);
  }
  back_to_pieces(path);
  ASSERT_EQ(copies_in(path), 0);
  ASSERT_EQ(query_on(path, "SELECT COUNT(*) FROM file_pieces"), 4 + 2 + 1 + 0 + 1);

  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(query_on(path, "PRAGMA user_version"), 6);
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'file_pieces%'"), 0)
      << "the pieces' table or its trigger stayed";
  EXPECT_EQ(copies_in(path), 5);
  for (const auto& [file, bytes] : completed) EXPECT_EQ(download(reopened, who, file), bytes) << bytes.size() << " bytes";
  EXPECT_EQ(reopened.used_bytes(who.caller), used);
  EXPECT_EQ(refusal_of([&] { reopened.complete(who.caller, bare); }), "upload_missing");
  EXPECT_EQ(refusal_of([&] { reopened.complete(who.caller, unfinished); }), "");
  // Deleting a file that came over removes its copy too.
  reopened.delete_file(who.caller, completed.front().first);
  EXPECT_EQ(copies_in(path), 4);
}

// How many links the file holds, of one method or both.
std::int64_t links_of(const std::filesystem::path& db_path, const std::string& file_id, const char* method = "%") {
  const std::string sql =
      "SELECT COUNT(*) FROM links WHERE file_id = '" + file_id + "' AND method LIKE '" + method + "'";
  return query_on(db_path, sql.c_str());
}

// However often a device asks, a file has a few download links of each device and one upload
// link, each counted in the usage while it is kept: the oldest give way to the newest.
TEST(StoreLinks, AFileHasAFewLinksPerDeviceAndOneUploadLinkAndEachCounts) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const RegisterInput in = new_registration(unique_email("links-bound"));
  const SessionReply first = store.register_account(in, kClient);
  const Caller laptop{first.tokens.user_id, first.tokens.device_id};
  const SessionReply second = store.login(in.email, in.password.verifier, DeviceInput{"Phone", "linux"}, kClient);
  const Caller phone{second.tokens.user_id, second.tokens.device_id};
  const Signed who{laptop, in.key_id};
  const std::string file = stored_file(store, who, random_bytes(100));
  const std::int64_t bare = store.used_bytes(laptop);

  std::vector<std::string> asked;
  for (int i = 0; i < 50; ++i) asked.push_back(store.download_link(laptop, file));
  for (int i = 0; i < 2; ++i) store.download_link(phone, file);
  EXPECT_EQ(links_of(path, file), kLinksPerDeviceAndFile + 2);
  EXPECT_EQ(store.used_bytes(laptop), bare + (kLinksPerDeviceAndFile + 2) * kLinkRowBytes);
  EXPECT_EQ(store.used_bytes(laptop), summed_usage(path, laptop.account_id));
  // The newest of the laptop's are the ones kept.
  EXPECT_FALSE(store.has_download_link(asked[asked.size() - kLinksPerDeviceAndFile - 1]));
  for (std::size_t i = asked.size() - kLinksPerDeviceAndFile; i < asked.size(); ++i) {
    EXPECT_TRUE(store.has_download_link(asked[i])) << i;
  }
  EXPECT_EQ(read_whole(*store.store_get(asked.back())).size(), 100u);
  EXPECT_EQ(store.used_bytes(laptop), bare + (kLinksPerDeviceAndFile + 1) * kLinkRowBytes) << "a spent link counted on";

  // Announced again and again: only the last upload link lives.
  const std::string unfinished = hex(random_bytes(16));
  std::vector<std::string> puts;
  for (int i = 0; i < 20; ++i) puts.push_back(*store.upload(laptop, unfinished, 10, in.key_id));
  EXPECT_EQ(links_of(path, unfinished, "PUT"), 1);
  EXPECT_EQ(refusal_of([&] { store.begin_store_put(puts.front()); }), "file_not_found");
  EXPECT_EQ(refusal_of([&] { store_put(store, puts.back(), random_bytes(10)); }), "");
  EXPECT_EQ(store.used_bytes(laptop), summed_usage(path, laptop.account_id));
  // A deleted file's links, and a revoked device's, stop counting with them.
  store.revoke_device(laptop, phone.device_id);
  EXPECT_EQ(store.used_bytes(laptop), summed_usage(path, laptop.account_id));
  store.delete_file(laptop, file);
  EXPECT_EQ(links_of(path, file), 0);
  EXPECT_EQ(store.used_bytes(laptop), summed_usage(path, laptop.account_id));
}

// Lapsed links go a few at a time as links are spent, and the rest in short turns of the
// sweep: never all of them at once under the writer.
TEST(StoreLinks, LapsedLinksGoAFewAtATime) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Store store(path.string(), Limits{}, {});
  const Signed who = sign_up(store, unique_email("links-lapse"));
  const std::string file = stored_file(store, who, random_bytes(10));
  // Links a crowd asked for an hour ago, of many devices and files (made here through the
  // file itself, as the store would have made them).
  const std::string made =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO links (hash, account_id, file_id, method, size, expires_at, device_id) "
      "SELECT randomblob(32), '" + who.caller.account_id + "', '" + file + "', 'GET', 10, 1000 + i, 'gone-' || i FROM n";
  exec_on(path, made.c_str());
  const char* lapsed = "SELECT COUNT(*) FROM links WHERE expires_at < 1000000";
  ASSERT_EQ(query_on(path, lapsed), 2000);
  EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id));

  const std::int64_t before = store.used_bytes(who.caller);
  EXPECT_EQ(read_whole(*store.store_get(store.download_link(who.caller, file))).size(), 10u);
  const std::int64_t after_spend = query_on(path, lapsed);
  std::printf("[ figures  ] one spend beside 2000 lapsed links removed %lld of them\n",
              static_cast<long long>(2000 - after_spend));
  EXPECT_GT(after_spend, 1900) << "one spend removed them all";
  EXPECT_LT(after_spend, 2000) << "spends remove none";
  EXPECT_EQ(store.used_bytes(who.caller), before - (2000 - after_spend) * kLinkRowBytes);

  store.sweep_uploads();
  EXPECT_EQ(query_on(path, lapsed), 0);
  EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
  // Found by their expiry's key, not by reading every link.
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'links' "
                           "AND sql LIKE '%(expires_at)%'"),
            1);
}

// A file's row costs its fixed share from its announcement, empty or not, and a link its
// own: at the quota, neither another empty file nor another link is given.
TEST(StoreQuota, EmptyFilesAndLinksPayForTheirRows) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  const std::int64_t files_that_fit = 4;
  // Room for four files' rows, and for the upload link each holds until its PUT.
  limits.quota_bytes = files_that_fit * kFileRowBytes + kLinkRowBytes;
  Store store(path.string(), limits, {});
  const Signed who = sign_up(store, unique_email("empty-files"));
  std::vector<std::string> files;
  std::string refused;
  for (int i = 0; i < 50 && refused.empty(); ++i) {
    refused = refusal_of([&] { files.push_back(stored_file(store, who, Bytes())); });
  }
  EXPECT_EQ(refused, "quota_exceeded");
  EXPECT_EQ(files.size(), static_cast<std::size_t>(files_that_fit));
  EXPECT_EQ(store.used_bytes(who.caller), files_that_fit * kFileRowBytes);
  EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
  // A link is given while the usage has not passed the quota, one beyond it at most; one
  // spent, or a file deleted, makes room again.
  EXPECT_EQ(refusal_of([&] { store.download_link(who.caller, files[0]); }), "");
  EXPECT_EQ(store.used_bytes(who.caller), limits.quota_bytes);
  const std::string beyond = store.download_link(who.caller, files[1]);
  EXPECT_EQ(refusal_of([&] { store.download_link(who.caller, files[2]); }), "quota_exceeded");
  EXPECT_EQ(store.used_bytes(who.caller), limits.quota_bytes + kLinkRowBytes);
  EXPECT_EQ(read_whole(*store.store_get(beyond)).size(), 0u);
  EXPECT_EQ(refusal_of([&] { store.download_link(who.caller, files[2]); }), "");
  EXPECT_EQ(refusal_of([&] { store.download_link(who.caller, files[3]); }), "quota_exceeded");
  store.delete_file(who.caller, files[0]);
  EXPECT_EQ(refusal_of([&] { store.download_link(who.caller, files[3]); }), "");
  EXPECT_EQ(store.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
  // A push finds the rows counted too.
  EXPECT_EQ(refusal_of([&] { store.push(who.caller, {item(who, "r", 0, static_cast<std::size_t>(kFileRowBytes))}); }),
            "quota_exceeded");
}

// A file has one PUT writing at a time, and what its spool holds counts however the file is
// announced meanwhile, until its bytes are stored or the file is announced again after it.
TEST(StoreQuota, OnePutOfAFileAtATimeAndItsSpoolCounts) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  const std::int64_t big = 1'000'000;
  limits.quota_bytes = 3 * big;
  Store store(path.string(), limits, {});
  const Signed who = sign_up(store, unique_email("one-put"));
  const std::string file = hex(random_bytes(16)), other = hex(random_bytes(16));
  {
    const Bytes sealed = random_bytes(static_cast<std::size_t>(2 * big));
    auto writing = store.begin_store_put(*store.upload(who.caller, file, 2 * big, who.key_id));
    ASSERT_TRUE(writing->write(std::string_view(sealed).substr(0, big)));
    // Announced again: a second PUT of it waits for the first, its link kept for then.
    const std::string again = *store.upload(who.caller, file, 2 * big, who.key_id);
    EXPECT_EQ(refusal_of([&] { store.begin_store_put(again); }), "server_busy");
    writing.reset();
    EXPECT_EQ(refusal_of([&] { store_put(store, again, sealed); }), "");
    store.delete_file(who.caller, file);
  }
  // Announced as one byte while its PUT writes: that PUT's spool still counts.
  auto writing = store.begin_store_put(*store.upload(who.caller, file, 2 * big, who.key_id));
  ASSERT_TRUE(writing->write(random_bytes(static_cast<std::size_t>(big))));
  store.upload(who.caller, file, 1, who.key_id);
  EXPECT_EQ(refusal_of([&] { store.upload(who.caller, other, 2 * big, who.key_id); }), "quota_exceeded");
  EXPECT_EQ(refusal_of([&] { store.push(who.caller, {item(who, "r", 0, static_cast<std::size_t>(big))}); }),
            "quota_exceeded");
  // The PUT given up, its spool gone: the next announcement of the file frees its share.
  writing.reset();
  const std::string last = *store.upload(who.caller, file, 1, who.key_id);
  EXPECT_EQ(refusal_of([&] { store.upload(who.caller, other, 2 * big, who.key_id); }), "");
  EXPECT_EQ(refusal_of([&] { store_put(store, last, random_bytes(1)); }), "");
  EXPECT_EQ(refusal_of([&] { store.complete(who.caller, file); }), "");
}

// A database of the layout before rows and links counted: opened, every file's row and link
// is in its account's usage, and stays so as they come and go.
TEST(StoreFile, ADatabaseOfThePreviousLayoutCountsItsRowsAndLinks) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Signed who;
  std::string kept, unfinished;
  std::int64_t bytes_only = 0;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("layout-5"));
    store.push(who.caller, {item(who, "a", 0, 700)});
    kept = stored_file(store, who, random_bytes(300));
    stored_file(store, who, Bytes());
    unfinished = hex(random_bytes(16));
    store.upload(who.caller, unfinished, 50, who.key_id);
    store.download_link(who.caller, kept);
    store.download_link(who.caller, kept);
  }
  back_to_uncounted_rows(path);
  bytes_only = query_on(path, "SELECT used_bytes FROM accounts");
  ASSERT_EQ(bytes_only, record_cost("a", 700) + 300);

  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(query_on(path, "PRAGMA user_version"), 6);
  EXPECT_EQ(reopened.used_bytes(who.caller), bytes_only + 3 * kFileRowBytes + 3 * kLinkRowBytes);
  EXPECT_EQ(reopened.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
  store_put(reopened, *reopened.upload(who.caller, unfinished, 50, who.key_id), random_bytes(50));
  reopened.complete(who.caller, unfinished);
  reopened.delete_file(who.caller, kept);
  EXPECT_EQ(reopened.used_bytes(who.caller), summed_usage(path, who.caller.account_id));
  EXPECT_EQ(reopened.used_bytes(who.caller), record_cost("a", 700) + 50 + 2 * kFileRowBytes);
}

// A start that moves pieces into copies and is cut short (here by a file whose pieces lack
// their last bytes) keeps what it moved: the next goes on from there, its copies kept as
// they are, and none left behind.
TEST(StoreFile, AMoveOfPiecesCutShortGoesOnFromWhereItStopped) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Signed who;
  std::vector<std::pair<std::string, Bytes>> files;
  {
    Store store(path.string(), Limits{}, {});
    who = sign_up(store, unique_email("move-resumed"));
    for (int i = 0; i < 6; ++i) {
      const Bytes sealed = random_bytes(static_cast<std::size_t>(kFilePieceBytes + i));
      files.emplace_back(stored_file(store, who, sealed), sealed);
    }
  }
  back_to_pieces(path);
  const std::string damaged = files.back().first;
  const std::string cut = "DELETE FROM file_pieces WHERE file_id = '" + damaged + "' AND piece = 1";
  exec_on(path, cut.c_str());
  EXPECT_THROW(Store(path.string(), Limits{}, {}), std::runtime_error);
  std::set<std::filesystem::path> moved;
  for (const auto& entry : std::filesystem::directory_iterator(copies_dir(path))) moved.insert(entry.path().filename());
  std::printf("[ figures  ] a move cut short at its last file left %zu copies\n", moved.size());
  EXPECT_EQ(moved.size(), files.size() - 1) << "a copy of each file before the cut";

  // Mended, and opened again: the files moved before stay as they were moved.
  const Bytes& last = files.back().second;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* mend = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO file_pieces (account_id, file_id, piece, bytes) VALUES (?1, ?2, 1, ?3)", -1, &mend,
                     nullptr);
  sqlite3_bind_text(mend, 1, who.caller.account_id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(mend, 2, damaged.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(mend, 3, last.data() + kFilePieceBytes, static_cast<int>(last.size() - kFilePieceBytes),
                    SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(mend), SQLITE_DONE);
  sqlite3_finalize(mend);
  sqlite3_close(db);
  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(query_on(path, "PRAGMA user_version"), 6);
  EXPECT_EQ(copies_in(path), static_cast<std::int64_t>(files.size()));
  std::int64_t still = 0;
  for (const auto& name : moved) still += std::filesystem::exists(copies_dir(path) / name) ? 1 : 0;
  EXPECT_EQ(still, static_cast<std::int64_t>(files.size()) - 1) << "the files moved before the cut were moved again";
  for (const auto& [file, bytes] : files) EXPECT_EQ(download(reopened, who, file), bytes);
  EXPECT_EQ(query_on(path, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('file_pieces', 'pieces_moved')"), 0);
}

// The writer held inside a commit's flush by a push of `holder`, until the returned guard
// goes (it opens the gate again and waits for that push).
class HeldInFlush {
 public:
  HeldInFlush(Store& store, const Signed& holder) {
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.closed = true;
    }
    writer_ = std::thread([&store, holder] { store.push(holder.caller, {item(holder, hex(random_bytes(8)), 0, 64)}); });
    std::unique_lock lock(g_flush_gate.mutex);
    held_ = g_flush_gate.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_flush_gate.waiting > 0; });
  }
  ~HeldInFlush() { let_go(); }
  bool held() const { return held_; }
  void let_go() {
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.closed = false;
    }
    g_flush_gate.changed.notify_all();
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::thread writer_;
  bool held_ = false;
};

// Ten accounts' pushes that wait for the writer together share one commit and its flush,
// each still kept or refused on its own: the one over the quota is refused and leaves
// nothing, the others are kept, also in the file opened again.
TEST(StoreWriter, WritesWaitingTogetherShareOneFlushEachKeptOrRefusedOnItsOwn) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  limits.quota_bytes = 4000;
  limits.registrations_per_hour = 100;
  std::vector<Signed> kept_ones;
  Signed greedy, holder;
  std::vector<std::string> answers(10);
  int flushes = 0;
  {
    Store store(path.string(), limits, {});
    holder = sign_up(store, unique_email("holder"));
    greedy = sign_up(store, unique_email("greedy"));
    for (int i = 0; i < 9; ++i) kept_ones.push_back(sign_up(store, unique_email("kept")));
    // A disk whose flush costs far more than these small writes, as the store has seen in
    // its last commits: sharing one is what pays.
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.slowness = std::chrono::milliseconds(20);
    }
    for (int i = 0; i < 8; ++i) store.push(holder.caller, {item(holder, "warm-" + std::to_string(i), 0, 10)});
    HeldInFlush held(store, holder);
    ASSERT_TRUE(held.held()) << "the holder's push never reached its flush";
    std::vector<std::thread> pushes;
    std::atomic<int> asked{0};
    for (int i = 0; i < 10; ++i) {
      pushes.emplace_back([&, i] {
        const Signed& who = i == 9 ? greedy : kept_ones[static_cast<std::size_t>(i)];
        ++asked;
        answers[static_cast<std::size_t>(i)] = refusal_of([&] {
          // Over the quota of 4000 for the greedy one: refused after its row went in.
          store.push(who.caller, {item(who, "shared", 0, i == 9 ? 5000 : 100)});
        });
      });
    }
    while (asked < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The threads have asked; give them the moment it takes to start waiting for the turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int before = g_flushes;
    held.let_go();
    for (auto& t : pushes) t.join();
    flushes = g_flushes - before;
    {
      std::lock_guard lock(g_flush_gate.mutex);
      g_flush_gate.slowness = std::chrono::milliseconds(0);
    }
    EXPECT_EQ(store.used_bytes(greedy.caller), 0);
  }
  std::printf("[ figures  ] 10 pushes that waited together took %d flushes\n", flushes);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], "") << "push " << i;
  EXPECT_EQ(answers[9], "quota_exceeded");
  EXPECT_LE(flushes, 4) << "each write waited for a flush of its own";

  Store reopened(path.string(), limits, {});
  for (const Signed& who : kept_ones) {
    const json page = json::parse(reopened.pull(who.caller, 0, 10));
    ASSERT_EQ(page["records"].size(), 1u);
    EXPECT_EQ(page["records"][0]["record_id"], "shared");
  }
  EXPECT_EQ(json::parse(reopened.pull(greedy.caller, 0, 10))["records"].size(), 0u);
  EXPECT_EQ(reopened.used_bytes(greedy.caller), 0);
}

// Checking a bearer token never waits for the writer, also when the device's last-seen time
// is due: it is noted, the device list shows it at once, and the next write puts it in the
// file.
TEST(StoreWriter, CheckingATokenNeverWaitsForTheWriterAndStillNotesLastSeen) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  limits.registrations_per_hour = 100;
  Store store(path.string(), limits, {});
  const RegisterInput in = new_registration(unique_email("seen"));
  const SessionReply reply = store.register_account(in, kClient);
  const Signed who{Caller{reply.tokens.user_id, reply.tokens.device_id}, in.key_id};
  const Signed holder = sign_up(store, unique_email("holder"));
  // Last seen long ago, as a device back after a day away.
  exec_on(path, "UPDATE devices SET last_seen_at = 1000");
  std::int64_t noted = 0;
  {
    HeldInFlush held(store, holder);
    ASSERT_TRUE(held.held());
    const auto begin = std::chrono::steady_clock::now();
    auto checked = std::async(std::launch::async, [&] { return store.authenticate(reply.tokens.access_token); });
    const bool prompt = checked.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - begin;
    std::printf("[ figures  ] the token checked beside a writer held in its flush: %s, %lld ms\n",
                prompt ? "answered" : "waiting", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_TRUE(prompt) << "the bearer check waited for the writer";
    held.let_go();
    EXPECT_EQ(checked.get().account_id, who.caller.account_id);
    const auto devices = store.devices(who.caller);
    ASSERT_EQ(devices.size(), 1u);
    noted = devices[0].last_seen_at;
    EXPECT_GT(noted, 1000) << "the device list does not show the time just noted";
  }
  store.push(holder.caller, {item(holder, "later", 0, 10)});  // anyone's write
  EXPECT_EQ(query_on(path, ("SELECT last_seen_at FROM devices WHERE id = '" + who.caller.device_id + "'").c_str()),
            noted);
}

// Which of the holders a disk running short refuses new bytes to first: the network
// (an IPv4 address, or the /48 of an IPv6 /64) that holds the most, within it the address,
// within that the account; a level with one holder leaves it to the next, and a holder of
// nothing is never refused for it. The disk stands below the share watermark throughout.
TEST(StoreDisk, AsTheDiskRunsShortWhoHoldsTheMostGivesWayFirst) {
  struct Holder {
    const char* client;
    std::size_t bytes;  // pushed while the disk had room
    bool refused;       // a small push when it runs short
  };
  struct Case {
    const char* name;
    std::vector<Holder> holders;
    const char* newcomer;  // a registration from there when the disk runs short, refused or not
    bool newcomer_refused;
  };
  const std::vector<Case> cases = {
      {"of two networks, the one holding more", {{"198.51.100.1", 9000, true}, {"198.51.100.2", 0, false}},
       "198.51.100.3", false},
      {"a network's accounts together",
       {{"198.51.100.1", 5000, true}, {"198.51.100.1", 5000, true}, {"198.51.100.2", 9000, false}}, "198.51.100.2",
       false},
      {"within the only network, the address holding more",
       {{"2001:db8:5:1::/64", 9000, true}, {"2001:db8:5:2::/64", 1000, false}}, "2001:db8:5:3::/64", false},
      {"another network beside the /48 holding more",
       {{"2001:db8:5:1::/64", 5000, true}, {"2001:db8:5:2::/64", 5000, true}, {"2001:db8:6:1::/64", 9000, false}},
       "2001:db8:6:2::/64", false},
      {"within the only address, the account holding more",
       {{"198.51.100.1", 9000, true}, {"198.51.100.1", 1000, false}}, "198.51.100.1", false},
      {"an account alone", {{"198.51.100.1", 9000, false}}, "198.51.100.1", false},
      {"equal networks both", {{"198.51.100.1", 4000, true}, {"198.51.100.2", 4000, true}}, "198.51.100.3", false},
      {"networks holding nothing", {{"198.51.100.1", 0, false}, {"198.51.100.2", 0, false}}, "198.51.100.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir.path() / "state.db").string();
    Limits roomy;
    roomy.disk_floor_bytes = 0;
    roomy.disk_reserve_bytes = 0;
    roomy.disk_share_bytes = 0;
    std::vector<Signed> who;
    {
      Store store(path, roomy, {});
      for (const Holder& h : c.holders) {
        const RegisterInput in = new_registration(unique_email("holder"));
        const SessionReply reply = store.register_account(in, h.client);
        who.push_back(Signed{Caller{reply.tokens.user_id, reply.tokens.device_id}, in.key_id});
        if (h.bytes > 0) store.push(who.back().caller, {item(who.back(), "held", 0, h.bytes)});
      }
    }
    Limits short_of_room = roomy;
    short_of_room.disk_share_bytes = std::int64_t{1} << 60;  // more than any disk has free
    Store store(path, short_of_room, {});
    for (std::size_t i = 0; i < c.holders.size(); ++i) {
      bool refused = false;
      try {
        store.push(who[i].caller, {item(who[i], "small", 0, 200)});
      } catch (const Refused& r) {
        EXPECT_EQ(r.refusal, Refusal::insufficient_storage);
        refused = true;
      }
      EXPECT_EQ(refused, c.holders[i].refused) << "holder " << i << " from " << c.holders[i].client;
    }
    bool refused = false;
    try {
      store.register_account(new_registration(unique_email("newcomer")), c.newcomer);
    } catch (const Refused& r) {
      EXPECT_EQ(r.refusal, Refusal::insufficient_storage);
      refused = true;
    }
    EXPECT_EQ(refused, c.newcomer_refused) << "a newcomer from " << c.newcomer;
  }
}

}  // namespace
}  // namespace plavo_sync::testing
