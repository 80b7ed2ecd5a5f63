// The sync server's store under one large account, in this process, on a database file
// with every commit flushed to disk, as plavo-sync-server keeps it with --data.
//
// BM_PushIntoLargeAccount: a push of one record into an account of 200,000 records, over
// its floor measured right after it in the same iteration: the same push into an account
// of 1,000. Each push changes a record of the account picked at random, so that it lands
// where any of its records may sit rather than on pages one record pushed again and again
// keeps cached; medians of both, as the flush to disk swings from push to push. The goal
// for "ratio" is at most 1.5.
//
// BM_BystanderBesideLargePulls: what GET /v1/sync/usage asks of the store (the token, then
// the usage) for one account while eight pulls of 24 MiB pages of another account run, over
// its floor: the same request with nothing else running, in the same iterations; medians of
// both. The goal for "ratio" is at most 2.
//
// BM_PushOverHttps: the program's own client pushing one record over a kept-alive TLS
// connection to the whole server in this process (the header's checks, the token before
// the body, the body's budget and pace, the handler on the pool), over its floor: the
// store's own part of the same push (the token, then the push) of another record of the
// account, right after it in the same iteration; medians of both, and of the difference
// ("added_us"), which is what the HTTP side adds to a push.
//
// BM_WriterOf32Accounts: 32 accounts, a thread each, pushing batches of 50 new records as
// fast as the store takes them, for 2 s: batches stored per second, over its floor: one
// account alone pushing the same batches for the same time, in the same iteration ("ratio"
// is the floor's rate over the crowd's; the writer's turns cost what they add to it). A
// refused batch is asked again after 1 ms as it was, without heeding Retry-After; it is
// made once, so that the crowd's own making of batches does not take the writer's cores.
// "accounts_served": how many of the 32 got any batch stored. Beside both, the same
// bystanders: 16 quiet accounts, one push every 20 ms in turn (so each pushes every 320 ms,
// as a device does when its user edits): the median of their times beside the 32
// ("bystander_ms"), which the turns keep at a few writes' worth, not the crowd's backlog,
// and beside the one ("bystander_floor_ms"). Their turns take the writer in both halves
// alike.
//
// BM_CommitCost: below, at its code.
//
// BM_BystanderBesideUploads: a bystander's one-record push while 8 accounts, a thread each,
// store 25 MiB files back to back (announce, the PUT's spool written in 64 KiB pieces and
// stored, complete, delete), over its floor: the same push with nothing else running, in
// the same iterations; medians of both. A file's bytes take the writer only for the row
// that names them, so what is left is the disk and the cores they share: "bare_ms" is the
// same push beside 8 threads that only write and flush 25 MiB files in the same folder,
// without the store, and "bare_ratio" the push beside the uploads over that. The goal for
// "bare_ratio" is at most 1.5.
//
// BM_AcceptUnderChurningCrowd: connections a crowd of 16 addresses × 64 silent TCP
// connections, each opened again as soon as it is closed, gets made per second against the
// whole server with a table of 512 places (so that the server must turn every newcomer
// away or make room for it), over its floor: the same crowd against a bare listener in this
// process that accepts and closes at once, in the same iteration. "ratio" is the floor's
// rate over the server's.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "net/certs.hpp"
#include "api/routes.hpp"
#include "net/serve.hpp"
#include "store/store.hpp"

#ifdef PLAVO_BENCH_HTTP
#include "http/http_transport.hpp"
#endif

namespace {

using namespace plavo_sync;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::ranges::nth_element(v, v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2));
  return v[v.size() / 2];
}

struct Session {
  Caller caller;
  std::string access_token;
  Bytes key_id;
};

// The bench's database folder, removed at exit.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "plavo-bench-server-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Session sign_up(Store& store, const std::string& name) {
  RegisterInput in;
  in.invite = "bench";
  in.email = name + "-" + hex(random_bytes(4)) + "@example.org";
  in.password = PasswordInput{random_bytes(16), Kdf{}, random_bytes(32), random_bytes(72)};
  in.reset_proof = random_bytes(32);
  in.key_id = random_bytes(16);
  in.recovery_key = random_bytes(100);
  in.device = DeviceInput{"Bench", "linux"};
  const SessionReply reply = store.register_account(in, "192.0.2.1");
  return Session{Caller{reply.tokens.user_id, reply.tokens.device_id}, reply.tokens.access_token, in.key_id};
}

// Fills the account with `count` records of `bytes` each, in batches of the protocol's size:
// their versions, by the number in their ids.
std::vector<std::int64_t> fill(Store& store, const Session& who, int count, std::size_t bytes) {
  constexpr int kBatch = 500;
  std::vector<std::int64_t> versions;
  for (int first = 0; first < count; first += kBatch) {
    std::vector<PushItem> items;
    for (int i = first; i < std::min(count, first + kBatch); ++i) {
      items.push_back(PushItem{"filler-" + std::to_string(i), 0, who.key_id, random_bytes(bytes), false});
    }
    for (const auto& r : store.push(who.caller, items)) versions.push_back(r.version);
  }
  return versions;
}

// One record of an account pushed again and again over its own last version.
class HotRecord {
 public:
  explicit HotRecord(Session who) : who_(std::move(who)) {}
  Clock::duration push(Store& store) {
    const auto begin = Clock::now();
    const auto results = store.push(who_.caller, {PushItem{"hot", version_, who_.key_id, random_bytes(200), false}});
    const auto spent = Clock::now() - begin;
    version_ = results.at(0).version;
    return spent;
  }

 private:
  Session who_;
  std::int64_t version_ = 0;
};

// An account's filler records, each pushed again over its last version, a random one each time.
class FilledAccount {
 public:
  FilledAccount(Store& store, Session who, int count)
      : who_(std::move(who)), versions_(fill(store, who_, count, 100)), pick_(0, versions_.size() - 1) {}
  // The time of one push, or none when it was not accepted.
  std::optional<Clock::duration> push(Store& store) {
    const std::size_t i = pick_(random_);
    const PushItem item{"filler-" + std::to_string(i), versions_[i], who_.key_id, random_bytes(100), false};
    const auto begin = Clock::now();
    const auto results = store.push(who_.caller, {item});
    const auto spent = Clock::now() - begin;
    if (results.at(0).status != "accepted") return std::nullopt;
    versions_[i] = results.at(0).version;
    return spent;
  }

 private:
  Session who_;
  std::vector<std::int64_t> versions_;
  std::mt19937 random_{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick_;
};

void BM_PushIntoLargeAccount(benchmark::State& state) {
  Scratch dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  FilledAccount small(store, sign_up(store, "small"), 1'000), large(store, sign_up(store, "large"), 200'000);
  std::vector<double> large_times, small_times;
  for (auto _ : state) {
    const auto large_spent = large.push(store);
    const auto small_spent = small.push(store);
    if (!large_spent || !small_spent) {
      state.SkipWithError("a push over a record's own last version was not accepted");
      return;
    }
    large_times.push_back(seconds(*large_spent));
    small_times.push_back(seconds(*small_spent));
    state.SetIterationTime(large_times.back());
  }
  state.counters["large_ms"] = median(large_times) * 1e3;
  state.counters["small_ms"] = median(small_times) * 1e3;
  state.counters["ratio"] = median(large_times) / median(small_times);
}
BENCHMARK(BM_PushIntoLargeAccount)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Batches of 50 new records pushed by `who` until `until`: how many were stored.
std::int64_t push_batches_until(Store& store, const Session& who, Clock::time_point until, int& next_id) {
  std::int64_t stored = 0;
  std::vector<PushItem> items;
  while (Clock::now() < until) {
    if (items.empty()) {
      for (int i = 0; i < 50; ++i) {
        items.push_back(PushItem{"w-" + std::to_string(next_id++), 0, who.key_id, random_bytes(100), false});
      }
    }
    try {
      store.push(who.caller, items);
      ++stored;
      items.clear();
    } catch (const ApiError&) {
      // Refused for want of a waiting place: the same batch asked again after a moment, as
      // a client pressing on without heeding Retry-After would.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return stored;
}

// Quiet accounts, each pushing one record now and then: one push every 20 ms, the accounts
// in turn.
class Bystanders {
 public:
  Bystanders(Store& store, int count) {
    for (int i = 0; i < count; ++i) accounts_.emplace_back(sign_up(store, "bystander-" + std::to_string(i)));
  }
  // Pushes until `until`: the time of each push, a refused one as a second, longer than any
  // served.
  void push_until(Store& store, Clock::time_point until, std::vector<double>& times) {
    while (Clock::now() < until) {
      HotRecord& next = accounts_[next_++ % accounts_.size()];
      try {
        times.push_back(seconds(next.push(store)));
      } catch (const ApiError&) {
        times.push_back(1.0);
        ++refused_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int refused() const { return refused_; }

 private:
  std::vector<HotRecord> accounts_;
  std::size_t next_ = 0;
  int refused_ = 0;
};

void BM_WriterOf32Accounts(benchmark::State& state) {
  constexpr auto kSpan = std::chrono::seconds(2);
  Scratch dir;
  Limits limits;
  limits.registrations_per_hour = 100;  // its 49 accounts come from one address
  Store store((dir.path() / "state.db").string(), limits, {});
  std::vector<Session> crowd;
  for (int i = 0; i < 32; ++i) crowd.push_back(sign_up(store, "crowd-" + std::to_string(i)));
  const Session alone = sign_up(store, "alone");
  Bystanders bystanders(store, 16);
  std::vector<int> next_ids(crowd.size() + 1, 0);
  std::vector<double> crowd_rates, floor_rates, served_accounts, bystander_times, bystander_floor_times;
  for (auto _ : state) {
    const auto until = Clock::now() + kSpan;
    std::vector<std::int64_t> stored(crowd.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
      threads.emplace_back([&, i] { stored[i] = push_batches_until(store, crowd[i], until, next_ids[i]); });
    }
    bystanders.push_until(store, until, bystander_times);
    for (auto& t : threads) t.join();
    std::int64_t total = 0;
    for (const std::int64_t n : stored) total += n;
    crowd_rates.push_back(static_cast<double>(total) / seconds(kSpan));
    served_accounts.push_back(static_cast<double>(std::ranges::count_if(stored, [](std::int64_t n) { return n > 0; })));

    const auto floor_until = Clock::now() + kSpan;
    std::int64_t floor_stored = 0;
    std::thread floor([&] { floor_stored = push_batches_until(store, alone, floor_until, next_ids.back()); });
    bystanders.push_until(store, floor_until, bystander_floor_times);
    floor.join();
    floor_rates.push_back(static_cast<double>(floor_stored) / seconds(kSpan));
    state.SetIterationTime(2 * seconds(kSpan));
  }
  state.counters["batches_per_s"] = median(crowd_rates);
  state.counters["floor_per_s"] = median(floor_rates);
  state.counters["ratio"] = median(floor_rates) / median(crowd_rates);
  state.counters["accounts_served"] = median(served_accounts);
  state.counters["bystander_ms"] = median(bystander_times) * 1e3;
  state.counters["bystander_floor_ms"] = median(bystander_floor_times) * 1e3;
  state.counters["bystander_refused"] = bystanders.refused();
}
BENCHMARK(BM_WriterOf32Accounts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// A bare SQLite commit on the same disk as the store: one 200-byte row inserted and
// committed, WAL and synchronous=FULL as the store keeps its file.
class BareCommits {
 public:
  explicit BareCommits(const fs::path& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO t (b) VALUES (?1)", -1, &insert_, nullptr);
  }
  ~BareCommits() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  Clock::duration commit() {
    const Bytes row = random_bytes(200);
    const auto begin = Clock::now();
    sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_bind_blob(insert_, 1, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    return Clock::now() - begin;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// BM_CommitCost: one account's one-record push into the store alone ("push_ms": its turn,
// its savepoint, its commit and flush) over a bare SQLite commit of a row of the same size
// on the same disk ("bare_ms"); medians of both, taken in turn, and "ratio" the first over
// the second. Then 32 accounts, a thread each, pushing one record at a time back to back
// for 2 s: pushes stored per second ("pushes_per_s"), against the most one commit each
// could give ("bare_commits_per_s", one over "bare_ms"): writes that share a commit and
// its flush pass it.
void BM_CommitCost(benchmark::State& state) {
  constexpr auto kSpan = std::chrono::seconds(2);
  Scratch dir;
  Limits limits;
  limits.registrations_per_hour = 100;  // its 33 accounts come from one address
  Store store((dir.path() / "state.db").string(), limits, {});
  BareCommits bare(dir.path() / "bare.db");
  HotRecord alone(sign_up(store, "alone"));
  std::vector<HotRecord> crowd;
  for (int i = 0; i < 32; ++i) crowd.emplace_back(sign_up(store, "crowd-" + std::to_string(i)));
  std::vector<double> push_times, bare_times, rates;
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      push_times.push_back(seconds(alone.push(store)));
      bare_times.push_back(seconds(bare.commit()));
    }
    const auto until = Clock::now() + kSpan;
    std::atomic<std::int64_t> stored{0};
    std::vector<std::thread> threads;
    for (auto& who : crowd) {
      threads.emplace_back([&] {
        while (Clock::now() < until) {
          try {
            who.push(store);
            ++stored;
          } catch (const ApiError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    rates.push_back(static_cast<double>(stored) / seconds(kSpan));
    state.SetIterationTime(seconds(kSpan));
  }
  state.counters["push_ms"] = median(push_times) * 1e3;
  state.counters["bare_ms"] = median(bare_times) * 1e3;
  state.counters["ratio"] = median(push_times) / median(bare_times);
  state.counters["pushes_per_s"] = median(rates);
  state.counters["bare_commits_per_s"] = 1.0 / median(bare_times);
}
BENCHMARK(BM_CommitCost)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The store's part of GET /v1/sync/usage, timed.
Clock::duration usage_request(Store& store, const Session& who) {
  const auto begin = Clock::now();
  const Caller caller = store.authenticate(who.access_token);
  benchmark::DoNotOptimize(store.used_bytes(caller));
  return Clock::now() - begin;
}

void BM_BystanderBesideLargePulls(benchmark::State& state) {
  constexpr int kPulls = 8;
  constexpr int kAsks = 20;           // bystander requests alone per iteration
  constexpr int kMaxLoadedAsks = 200;  // and at most this many while the pulls run
  Scratch dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Session heavy = sign_up(store, "heavy"), bystander = sign_up(store, "bystander");
  // 64 KiB records: one page of 500 stops at the 24 MiB bound, after about 280 of them.
  fill(store, heavy, 300, 64 * 1024);
  fill(store, bystander, 100, 100);
  usage_request(store, bystander);  // warms the bystander's reader

  // Medians: on a machine whose cores the eight pulls fill, one request now and then waits
  // a time slice for a core, which says nothing of the server's locks. A loaded request
  // counts only when it started before any pull had ended, however long it then took.
  std::vector<double> alone, loaded;
  std::atomic<std::size_t> page_bytes{0};
  for (auto _ : state) {
    for (int i = 0; i < kAsks; ++i) alone.push_back(seconds(usage_request(store, bystander)));

    std::atomic<int> started{0}, ended{0};
    std::vector<std::thread> pulls;
    for (int i = 0; i < kPulls; ++i) {
      pulls.emplace_back([&] {
        ++started;
        const Caller caller = store.authenticate(heavy.access_token);
        page_bytes = store.pull(caller, 0, 500).size();
        ++ended;
      });
    }
    while (started < kPulls) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // well inside pulls of 50 ms and more
    double spent = 0;
    int asked = 0;
    while (ended == 0 && asked < kMaxLoadedAsks) {
      loaded.push_back(seconds(usage_request(store, bystander)));
      spent += loaded.back();
      ++asked;
    }
    for (auto& t : pulls) t.join();
    state.SetIterationTime(asked > 0 ? spent / asked : 0);
  }
  state.counters["page_mib"] = static_cast<double>(page_bytes.load()) / (1024.0 * 1024.0);
  if (loaded.empty()) {
    state.SkipWithError("no bystander request started while the pulls ran");
    return;
  }
  state.counters["loaded_us"] = median(loaded) * 1e6;
  state.counters["alone_us"] = median(alone) * 1e6;
  state.counters["ratio"] = median(loaded) / median(alone);
}
BENCHMARK(BM_BystanderBesideLargePulls)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_BystanderBesideUploads(benchmark::State& state) {
  constexpr std::size_t kUploaders = 8;
  constexpr int kAsks = 20;  // bystander pushes alone per iteration
  constexpr auto kLoaded = std::chrono::milliseconds(1500);
  Scratch dir;
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  HotRecord bystander(sign_up(store, "bystander"));
  std::vector<Session> uploaders;
  for (std::size_t i = 0; i < kUploaders; ++i) uploaders.push_back(sign_up(store, "uploader"));
  const std::string piece = random_bytes(64 * 1024);
  bystander.push(store);

  std::vector<double> alone, loaded, bare;
  std::atomic<std::int64_t> stored{0};
  // The bystander's pushes while `work` runs on kUploaders threads, into `times`; gives
  // their mean.
  const auto beside = [&](const std::function<void(std::size_t)>& work, std::vector<double>& times) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kUploaders; ++i) {
      threads.emplace_back([&, i] {
        while (!done) work(i);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every thread under way
    double spent = 0;
    int asked = 0;
    for (const auto until = Clock::now() + kLoaded; Clock::now() < until; ++asked) {
      times.push_back(seconds(bystander.push(store)));
      spent += times.back();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    for (auto& t : threads) t.join();
    return spent / asked;
  };
  for (auto _ : state) {
    for (int i = 0; i < kAsks; ++i) alone.push_back(seconds(bystander.push(store)));
    beside(
        [&](std::size_t) {
          const int fd = ::open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
          for (std::int64_t at = 0; at < kMaxFileBytes; at += static_cast<std::int64_t>(piece.size())) {
            benchmark::DoNotOptimize(::write(fd, piece.data(), piece.size()));
          }
          ::fsync(fd);
          ::close(fd);
        },
        bare);
    state.SetIterationTime(beside(
        [&](std::size_t i) {
          const Session& who = uploaders[i];
          const std::string file = hex(random_bytes(16));
          const auto token = store.upload(who.caller, file, kMaxFileBytes, who.key_id);
          const auto upload = store.begin_store_put(*token);
          for (std::int64_t at = 0; at < kMaxFileBytes; at += static_cast<std::int64_t>(piece.size())) upload->write(piece);
          store.finish_store_put(*upload);
          store.complete(who.caller, file);
          store.delete_file(who.caller, file);
          ++stored;
        },
        loaded));
  }
  state.counters["files_stored"] = static_cast<double>(stored.load());
  state.counters["loaded_ms"] = median(loaded) * 1e3;
  state.counters["alone_ms"] = median(alone) * 1e3;
  state.counters["ratio"] = median(loaded) / median(alone);
  state.counters["bare_ms"] = median(bare) * 1e3;
  state.counters["bare_ratio"] = median(loaded) / median(bare);
}
BENCHMARK(BM_BystanderBesideUploads)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Standard error goes to /dev/null while it lives: the server logs a line per request.
class QuietLog {
 public:
  QuietLog() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietLog() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

void BM_PushOverHttps(benchmark::State& state) {
#ifndef PLAVO_BENCH_HTTP
  state.SkipWithError("this build has no HTTP client for the sync server (built without the desktop)");
  return;
#else
  Scratch dir;
  const CertFiles certs = ensure_certificates(dir.path() / "certs");
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  const Session who = sign_up(store, "honest");
  fill(store, who, 1'000, 100);
  Router router;
  HttpsServer server(router, certs.cert, certs.key, ServeLimits{});
  const int port = server.listen("127.0.0.1", 0);
  App app{store, "https://127.0.0.1:" + std::to_string(port)};
  add_routes(router, app, false);
  const QuietLog quiet;
  std::thread serving([&] { server.run(); });

  // The program's own client: one kept-alive connection, a small body sent with its header.
  quembly_lib::http::AgentSettings settings;
  settings.ca_file = certs.ca.string();
  quembly_lib::http::AgentTransport client(std::move(settings));
  const std::string key_id = base64_encode(who.key_id);
  std::int64_t version = 0;
  auto push_over_https = [&] {
    const nlohmann::json item = {{"record_id", "hot-https"},     {"base_version", version},
                                 {"key_id", key_id},             {"ciphertext", base64_encode(random_bytes(200))},
                                 {"deleted", false}};
    const std::string body = nlohmann::json{{"records", nlohmann::json::array({item})}}.dump();
    const auto begin = Clock::now();
    const auto res = client.request({"POST", app.base_url + "/v1/sync/records", who.access_token,
                                     std::vector<std::uint8_t>(body.begin(), body.end())});
    const auto spent = Clock::now() - begin;
    if (!res || res->status != 200) return Clock::duration::max();
    version = nlohmann::json::parse(res->body)["results"][0]["version"];
    return spent;
  };
  HotRecord floor(who);
  auto push_in_store = [&] {
    const auto begin = Clock::now();
    benchmark::DoNotOptimize(store.authenticate(who.access_token));
    floor.push(store);
    return Clock::now() - begin;
  };
  push_over_https();  // the handshake, outside the figures
  std::vector<double> https, direct, added;
  for (auto _ : state) {
    const auto spent = push_over_https();
    if (spent == Clock::duration::max()) {
      state.SkipWithError("a push over HTTPS was not answered 200");
      break;
    }
    https.push_back(seconds(spent));
    direct.push_back(seconds(push_in_store()));
    added.push_back(https.back() - direct.back());
    state.SetIterationTime(seconds(spent));
  }
  server.stop();
  serving.join();
  if (https.empty()) return;
  state.counters["https_us"] = median(https) * 1e6;
  state.counters["store_us"] = median(direct) * 1e6;
  // What the HTTP side adds, apart from the flush to disk, which swings from push to push.
  state.counters["added_us"] = median(added) * 1e6;
  state.counters["ratio"] = median(https) / median(direct);
#endif
}
BENCHMARK(BM_PushOverHttps)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// A crowd of silent TCP connections from `addresses` addresses of 127.0.5.0/24, `per_address`
// from each, held by a thread per address; each one the other side closes is opened again
// at once. Counts the connections made.
class ChurningCrowd {
 public:
  ChurningCrowd(int port, int addresses, int per_address) : port_(port) {
    for (int a = 0; a < addresses; ++a) {
      threads_.emplace_back([this, a, per_address] { hold("127.0.5." + std::to_string(a + 1), per_address); });
    }
  }
  ~ChurningCrowd() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }
  std::size_t made() const { return made_; }

 private:
  int open(const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(fd);
      return -1;
    }
    ++made_;
    return fd;
  }
  void hold(const std::string& from, int count) {
    std::vector<pollfd> polled;
    for (int i = 0; i < count; ++i) polled.push_back(pollfd{open(from), POLLIN | POLLRDHUP, 0});
    while (!done_) {
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (auto& p : polled) {
        if (p.revents == 0 && p.fd >= 0) continue;
        if (p.fd >= 0) {
          // Closed by the other side (a silent member has nothing else to read): a reset
          // here, so that no port waits.
          const linger abort{1, 0};
          ::setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          ::close(p.fd);
        }
        p.fd = open(from);
        p.revents = 0;
      }
    }
    for (auto& p : polled) {
      if (p.fd >= 0) ::close(p.fd);
    }
  }

  int port_;
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> made_{0};
  std::vector<std::thread> threads_;
};

// Accepts and closes at once, on a thread of its own: the fastest a crowd can turn over.
class BareListener {
 public:
  BareListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_, SOMAXCONN);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ::close(c);
      }
    });
  }
  ~BareListener() {
    done_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Connections the crowd makes per second against `port` over `span`.
double churn_rate(int port, std::chrono::milliseconds span) {
  ChurningCrowd crowd(port, 16, 64);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // filled and turning over
  const std::size_t before = crowd.made();
  const auto begin = Clock::now();
  std::this_thread::sleep_for(span);
  return static_cast<double>(crowd.made() - before) / seconds(Clock::now() - begin);
}

void BM_AcceptUnderChurningCrowd(benchmark::State& state) {
  Scratch dir;
  const CertFiles certs = ensure_certificates(dir.path() / "certs");
  Store store((dir.path() / "state.db").string(), Limits{}, {});
  Router router;
  ServeLimits limits;
  limits.max_connections = 512;
  HttpsServer server(router, certs.cert, certs.key, limits);
  const int port = server.listen("127.0.0.1", 0);
  App app{store, "https://127.0.0.1:" + std::to_string(port)};
  add_routes(router, app, false);
  const QuietLog quiet;
  std::thread serving([&] { server.run(); });
  const BareListener bare;
  std::vector<double> served, floor;
  for (auto _ : state) {
    floor.push_back(churn_rate(bare.port(), std::chrono::milliseconds(1500)));
    served.push_back(churn_rate(port, std::chrono::milliseconds(1500)));
    state.SetIterationTime(1.5);
  }
  server.stop();
  serving.join();
  state.counters["served_per_s"] = median(served);
  state.counters["floor_per_s"] = median(floor);
  state.counters["ratio"] = median(floor) / median(served);
}
BENCHMARK(BM_AcceptUnderChurningCrowd)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
