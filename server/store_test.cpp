// The store on a real database file, in this process: every answered write is flushed to
// disk, the usage kept as a running total matches the sum it stands for, and a file of the
// previous layout gets its totals filled in when it is opened.
#include <dlfcn.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.hpp"
#include "store.hpp"

namespace {

// Flushes the process asks of the system, counted on the way through: SQLite calls these
// through the dynamic linker, which resolves them to the executable's own first.
std::atomic<int> g_flushes{0};

template <const char* Name>
int counted_flush(int fd) {
  ++g_flushes;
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

// The usage as the sum it stands for, read from the file itself.
std::int64_t summed_usage(const std::filesystem::path& db_path, const std::string& account_id) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT (SELECT COALESCE(SUM(LENGTH(ciphertext)), 0) FROM records WHERE account_id = ?1) + "
                     "(SELECT COALESCE(SUM(size), 0) FROM files WHERE account_id = ?1 AND complete = 1)",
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
  EXPECT_EQ(store.store_get(store.download_link(who.caller, file)), sealed);

  const std::string other = hex(random_bytes(16));
  for (const std::size_t sent : {std::size_t{99}, std::size_t{101}}) {
    const auto upload = store.begin_store_put(*store.upload(who.caller, other, 100, who.key_id));
    EXPECT_EQ(upload->write(random_bytes(sent)), sent <= 100) << sent;
    try {
      store.finish_store_put(*upload);
      ADD_FAILURE() << sent << " bytes were taken for 100";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400) << sent;
      EXPECT_EQ(e.code, "upload_mismatch") << sent;
    }
  }
  // A link serves one request, however it ends.
  const std::string token = *store.upload(who.caller, other, 100, who.key_id);
  store.begin_store_put(token);
  EXPECT_THROW(store.begin_store_put(token), ApiError);
}

TEST(StoreFile, AnUnfinishedUploadCountsUntilItIsSweptWhenItsLinkLapses) {
  TempDir dir;
  const auto path = dir.path() / "state.db";
  Limits limits;
  limits.quota_bytes = 1000;
  limits.link_ttl_ms = 1000;
  auto unfinished_bytes = [&] {
    return query_on(path, "SELECT COALESCE(SUM(LENGTH(data)), 0) FROM files WHERE complete = 0");
  };
  auto quota_refuses = [](Store& store, const Signed& who, std::int64_t size) {
    try {
      store.upload(who.caller, hex(random_bytes(16)), size, who.key_id);
      return false;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, "quota_exceeded");
      return true;
    }
  };
  Signed who;
  {
    Store store(path.string(), limits, {});
    who = sign_up(store, unique_email("sweep"));
    // Announced and put, never completed: it holds its share for as long as it is there.
    store_put(store, *store.upload(who.caller, hex(random_bytes(16)), 800, who.key_id), random_bytes(800));
    EXPECT_TRUE(quota_refuses(store, who, 300));
    EXPECT_EQ(unfinished_bytes(), 800);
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
  ASSERT_EQ(used, 4300);
  // Back to the layout the server had before it kept totals.
  exec_on(path,
          "ALTER TABLE accounts DROP COLUMN used_bytes; ALTER TABLE files DROP COLUMN announced_at; "
          "PRAGMA user_version = 0;");
  Store reopened(path.string(), Limits{}, {});
  EXPECT_EQ(reopened.used_bytes(who.caller), used);
  reopened.push(who.caller, {item(who, "c", 0, 200)});
  EXPECT_EQ(reopened.used_bytes(who.caller), used + 200);
}

// ----- the account limits, counted beside the database -----

// What a call of the store ended with: 200 or the refusal's status.
template <typename Call>
int status_of(Call&& call) {
  try {
    call();
    return 200;
  } catch (const ApiError& e) {
    return e.status;
  }
}

// Runs `call` on `threads` threads let go at once; the statuses they ended with, counted.
template <typename Call>
std::map<int, int> at_once(int threads, Call call) {
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::map<int, int> statuses;
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      const int status = status_of([&] { call(i); });
      std::lock_guard lock(mutex);
      ++statuses[status];
    });
  }
  go = true;
  for (auto& t : running) t.join();
  return statuses;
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
  EXPECT_EQ(guesses, (std::map<int, int>{{401, 5}, {429, 27}}));

  const auto registrations =
      at_once(24, [&](int) { store.register_account(new_registration(unique_email("many")), "203.0.113.9"); });
  EXPECT_EQ(registrations, (std::map<int, int>{{200, 10}, {429, 14}}));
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
    return status_of([&] { store.login(email, verifier, device, kClient); });
  };
  const Bytes wrong = random_bytes(32);
  EXPECT_EQ(login(a.email, wrong), 401);
  EXPECT_EQ(login(unique_email("typo"), wrong), 401);
  // Two failures of three for the address, one of two for the e-mail: the right password
  // gets in, and counts for neither.
  EXPECT_EQ(login(a.email, a.password.verifier), 200);
  EXPECT_EQ(login(a.email, wrong), 401);
  EXPECT_EQ(login(a.email, a.password.verifier), 429) << "the address's third failure holds it";
  EXPECT_EQ(status_of([&] { store.login(a.email, a.password.verifier, device, "192.0.2.2"); }), 200);
}

TEST(StoreLimits, ARefusedRegistrationDoesNotCount) {
  Limits limits;
  limits.registrations_per_hour = 2;
  TempDir dir;
  Store store((dir.path() / "state.db").string(), limits, {});
  const RegisterInput first = new_registration(unique_email("first"));
  EXPECT_EQ(status_of([&] { store.register_account(first, kClient); }), 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status_of([&] { store.register_account(first, kClient); }), 409);
  EXPECT_EQ(status_of([&] { store.register_account(new_registration(unique_email("second")), kClient); }), 200);
  const RegisterInput third = new_registration(unique_email("third"));
  try {
    store.register_account(third, kClient);
    ADD_FAILURE() << "a third account within the hour";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 429);
    EXPECT_EQ(e.code, "too_many_attempts");
    ASSERT_TRUE(e.retry_after_s.has_value());
    EXPECT_GT(*e.retry_after_s, 3590);
    EXPECT_LE(*e.retry_after_s, 3600);
  }
  // Nothing of it was written: the e-mail is free, from another address.
  EXPECT_EQ(status_of([&] { store.register_account(third, "192.0.2.2"); }), 200);
}

}  // namespace
}  // namespace plavo_sync::testing
