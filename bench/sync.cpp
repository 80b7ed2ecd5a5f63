// Two sync costs, each against its floor. BM_PushPull: the push of 10,000 records in an
// installation's first round, and their pull by a second installation of the account
// in its first, over floors that do the same packing and sealing (or opening and
// decoding) and the same row reads and writes with statements prepared once, on a
// plain connection to a copy of the database, without HTTP; the goal is at most 2.
//
// BM_FirstSync: the first sync round of an installation holding 10,000 tasks, against a
// plavo-sync-server on this machine, over its floor measured right after it in the same
// iteration: the same payloads (the tasks, their 20 folders and the synced settings)
// packed, sealed and posted in batches of 500 to POST /v1/sync/records through the same
// HTTP client, for another account (so the two never meet in one feed). The "ratio"
// counter is round over floor; the goal is at most 2.
//
// The server binary is the one this build made (PLAVO_SYNC_SERVER_BINARY) unless the
// variable PLAVO_SYNC_SERVER names another; without one, or in a build without the
// program's HTTP client, the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "backup/stored_key.hpp"
#include "frame/invoke.hpp"
#include "managed_state.hpp"
#include "frame/line.hpp"
#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/secret_store.hpp"
#include "storage/sql.hpp"
#include "sync/payload.hpp"
#include "sync/rows.hpp"
#include "text/base64.hpp"
#ifdef PLAVO_BENCH_HTTP
#include "http/http_transport.hpp"
#endif

namespace {

using namespace vindrel_core;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kTasks = 10'000;
constexpr int kFolders = 20;
constexpr std::size_t kBatch = 500;
const std::string kPassword = "Лунный кит спит в пятницу 42";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string server_binary() {
  if (const char* path = std::getenv("PLAVO_SYNC_SERVER"); path && *path) return path;
#ifdef PLAVO_SYNC_SERVER_BINARY
  return PLAVO_SYNC_SERVER_BINARY;
#else
  return {};
#endif
}

// The server as a child process with its state in memory, stopped with SIGTERM at exit.
class Server {
 public:
  explicit Server(const fs::path& dir) {
    const std::string binary = server_binary();
    if (binary.empty() || ::access(binary.c_str(), X_OK) != 0) {
      error_ = fmt::format("no sync server binary at '{}' (set PLAVO_SYNC_SERVER)", binary);
      return;
    }
    cert_dir_ = dir / "certs";
    std::vector<std::string> args = {binary, "--port", "0", "--cert-dir", cert_dir_.string()};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      error_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, 2);  // one line per request; not wanted here
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (const auto nl = line.find('\n'); nl != std::string::npos && line.starts_with("https://")) {
      url_ = line.substr(0, nl);
    } else {
      error_ = fmt::format("{} printed no address line", binary);
    }
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& url() const { return url_; }
  const std::string& error() const { return error_; }
  fs::path ca_file() const { return cert_dir_ / "ca.pem"; }

 private:
  pid_t pid_ = -1;
  fs::path cert_dir_;
  std::string url_;
  std::string error_;
};

struct Failure {
  std::string what;
};

template <class T>
T must(Result<T> result, std::string_view what) {
  if (!result) throw Failure{fmt::format("{}: {}", what, result.error().debug())};
  return std::move(*result);
}
void must(Status status, std::string_view what) {
  if (!status) throw Failure{fmt::format("{}: {}", what, status.error().debug())};
}

// The round's context of the signed-in account of `core`: what a floor seals with.
sync::SyncContext account_context(db::Core& core) {
  auto grant = must(crypto::require_data_key(core), "data key");
  sync::SyncContext ctx;
  ctx.user_id = must(account::current_session(core), "session").value_or("");
  ctx.data_key = grant.data_key;
  ctx.key_id = grant.stored.key_id;
  ctx.record_id_key = crypto::derive_record_id_key(grant.data_key);
  return ctx;
}

// An empty folder for one benchmark's files under the system's temporary folder.
fs::path fresh_dir(std::string_view stem) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("{}-{}", stem, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One signed-in installation driven through the command table, as the headless tool does.
class Installation {
 public:
  Installation(const fs::path& dir, [[maybe_unused]] const Server& server) {
    core_ = must(db::Core::open(dir), "open");
    core_->install_secret_store(std::make_shared<secret_store::MemorySecretStore>());
#ifdef PLAVO_BENCH_HTTP
    quembly_lib::http::AgentSettings settings;
    settings.ca_file = server.ca_file().string();
    core_->install_transport(std::make_shared<quembly_lib::http::AgentTransport>(std::move(settings)));
#endif
    state_.core.set(core_.get());
  }

  db::Core& core() { return *core_; }

  json ask(std::string_view command, const json& args = json::object()) {
    const std::string line = quembly_lib::commands::answer_line(state_, fmt::format("{}\t{}", command, args.dump()));
    if (!line.starts_with("ok\t")) throw Failure{fmt::format("{}: {}", command, line)};
    return json::parse(line.substr(3));
  }

  void register_account(const std::string& url, const std::string& email) {
    json issued = ask("backup_words_new");
    const auto words = issued["words"].get<std::vector<std::string>>();
    json checks = json::array();
    for (int p : issued["check"].get<std::vector<int>>()) {
      checks.push_back({{"position", p}, {"word", words.at(static_cast<std::size_t>(p - 1))}});
    }
    ask("backup_words_confirm", {{"checks", checks}});
    ask("account_register",
        {{"input",
          {{"server", url}, {"invite", "bench"}, {"email", email}, {"password", kPassword}, {"deviceName", "Bench"}}}});
  }

 private:
  std::unique_ptr<db::Core> core_;
  quembly_lib::lib::ManagedState state_;
};

// 10,000 tasks over 20 folders, with every schedule kind, written as commands write
// them: the capture triggers stamp each row and mark it for sending.
void fill(db::Core& core, int iteration) {
  auto locked = core.lock();
  auto tx = must(db::Transaction::begin(locked.conn()), "begin");
  std::vector<std::string> folders;
  for (int f = 0; f < kFolders; ++f) {
    folders.push_back(db::new_id());
    auto stmt = must(locked->cached("INSERT INTO folders (id, name, sort_key, created_at, updated_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?4)"),
                     "folder insert");
    must(stmt.bind_all(std::string_view(folders.back()), fmt::format("Папка {}", f), fmt::format("k{:03}", f),
                       db::now_ms()),
         "bind");
    must(stmt.run(), "folder insert");
  }
  const char* words[] = {"Купить", "хлеб", "позвонить", "маме", "отчёт", "к", "пятнице", "встреча", "проект"};
  for (int i = 0; i < kTasks; ++i) {
    auto stmt = must(locked->cached("INSERT INTO tasks (id, title, description, importance, start_at, end_at, "
                                    "folder_id, sort_key, created_at, updated_at) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)"),
                     "task insert");
    const std::int64_t start = 1772323200000 + static_cast<std::int64_t>(i) * 600'000;
    std::optional<std::int64_t> start_at, end_at;
    if (i % 3 == 1) start_at = start, end_at = start + 3'600'000;
    if (i % 3 == 2) end_at = start;
    std::optional<std::string> description;
    if (i % 4 == 0) description = fmt::format("{} {} {} (прогон {})", words[i % 9], words[(i / 9) % 9], i, iteration);
    must(stmt.bind_all(db::new_id(), fmt::format("{} {} {}", words[i % 9], words[(i * 7) % 9], i), description,
                       static_cast<std::int64_t>(i % 5), start_at, end_at,
                       std::string_view(folders[static_cast<std::size_t>(i % kFolders)]), fmt::format("k{:05}", i),
                       db::now_ms()),
         "bind");
    must(stmt.run(), "task insert");
  }
  must(tx.commit(), "commit");
}

// The payloads the round builds for `core`: every row of every synced table that never
// reached the server (the tasks, their folders and the synced settings), read the way
// the push reads rows.
std::vector<sync::Payload> unsent_payloads(db::Core& core) {
  auto locked = core.lock();
  const auto tables = must(db::list_tables(locked.conn()), "list_tables");
  std::vector<sync::Payload> out;
  for (const auto& table : tables) {
    std::string sql = fmt::format("SELECT {} FROM {} WHERE server_version IS NULL", sync::quote_name(table.pk),
                                  sync::quote_name(table.name));
    if (table.name == "settings") sql += " AND synced = 1";
    auto keys = must(locked->prepare(sql), "select");
    while (must(keys.step(), "step")) {
      const std::string pk = must(keys.column_text(0), "key");
      auto row = must(sync::read_local_row(locked.conn(), table, pk), "read_local_row");
      if (!row) continue;
      sync::Payload p;
      p.schema = sync::kSyncSchema;
      p.table = table.name;
      p.pk = pk;
      p.columns = row->cells;
      for (const auto& column : table.columns) p.clocks[column] = sync::column_clock(*row, column);
      out.push_back(std::move(p));
    }
  }
  return out;
}

// The floor's account: its context for sealing, from a signed-in Core of its own.
struct FloorAccount {
  std::unique_ptr<Installation> device;
  sync::SyncContext context;
  std::string key_id_b64;
};

void floor_post(FloorAccount& floor, std::vector<std::string>& records) {
  std::string body = "{\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) body += (i ? "," : "") + records[i];
  body += "]}";
  records.clear();
  auto answer = must(account::send_authorized_locked(floor.device->core(), "POST", "/v1/sync/records",
                                                     std::vector<std::uint8_t>(body.begin(), body.end())),
                     "floor post");
  const std::string text(answer.body.begin(), answer.body.end());
  if (answer.status != 200 || text.find("\"conflict\"") != std::string::npos ||
      text.find("\"invalid\"") != std::string::npos) {
    throw Failure{fmt::format("floor post: {} {}", answer.status, text.substr(0, 200))};
  }
}

// Pack, seal and post every payload, as the push of a first round does with nothing
// else around it.
void floor_round(FloorAccount& floor, const std::vector<sync::Payload>& payloads) {
  const sync::SyncContext& ctx = floor.context;
  std::vector<std::string> records;
  crypto::Deflater deflater;
  for (const auto& p : payloads) {
    const std::string record_id = sync::record_id_for(ctx, p.table, p.pk);
    auto packed = must(sync::pack_sync_record(p), "pack");
    auto sealed = must(crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, record_id, packed, deflater), "seal");
    records.push_back(
        fmt::format(R"({{"record_id":"{}","base_version":0,"key_id":"{}","ciphertext":"{}","deleted":false}})",
                    record_id, floor.key_id_b64, text::base64_encode(sealed)));
    if (records.size() == kBatch) floor_post(floor, records);
  }
  if (!records.empty()) floor_post(floor, records);
}

void BM_FirstSync(benchmark::State& state) {
#ifndef PLAVO_BENCH_HTTP
  state.SkipWithError("this build has no HTTP client for the sync server (built without the desktop)");
  return;
#endif
  const fs::path dir = fresh_dir("plavo-bench-sync");
  Clock::duration round_time{}, floor_time{};
  std::uint64_t pushed = 0;
  try {
    Server server(dir / "server");
    if (server.url().empty()) throw Failure{server.error()};
    FloorAccount floor;
    floor.device = std::make_unique<Installation>(dir / "floor", server);
    floor.device->register_account(server.url(), fmt::format("floor-{}@example.org", ::getpid()));
    floor.context = account_context(floor.device->core());
    floor.key_id_b64 = text::base64_encode(floor.context.key_id);
    int iteration = 0;
    for (auto _ : state) {
      ++iteration;
      // A fresh installation and account each time: a first round has pulled nothing.
      Installation device(dir / fmt::format("device-{}", iteration), server);
      device.register_account(server.url(), fmt::format("bench-{}-{}@example.org", ::getpid(), iteration));
      fill(device.core(), iteration);
      const auto payloads = unsent_payloads(device.core());

      auto start = Clock::now();
      json report = device.ask("sync_now");
      const auto spent = Clock::now() - start;
      round_time += spent;
      const auto sent = report.value("pushed", 0u);
      if (sent != static_cast<unsigned>(payloads.size()) || device.ask("sync_status").value("pending", -1) != 0) {
        throw Failure{fmt::format("the round left work behind: {}", report.dump())};
      }
      pushed += sent;

      start = Clock::now();
      floor_round(floor, payloads);
      floor_time += Clock::now() - start;
      state.SetIterationTime(seconds(spent));
    }
  } catch (const Failure& f) {
    state.SkipWithError(f.what.c_str());
  }
  fs::remove_all(dir);
  if (state.iterations() == 0 || floor_time == Clock::duration{}) return;
  state.counters["tasks"] = kTasks;
  state.counters["pushed"] = benchmark::Counter(static_cast<double>(pushed), benchmark::Counter::kAvgIterations);
  state.counters["round_ms"] = benchmark::Counter(seconds(round_time) * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["floor_ms"] = benchmark::Counter(seconds(floor_time) * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = seconds(round_time) / seconds(floor_time);
}
BENCHMARK(BM_FirstSync)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Push and pull of 10,000 records, each over a floor without HTTP.

// A stored value as a payload cell.
sync::Cell cell_of(sql::Value value) {
  return std::visit(
      [](auto&& v) -> sync::Cell {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, sql::Null>) {
          return sync::Null{};
        } else if constexpr (std::is_same_v<V, sql::Blob>) {
          return std::move(v.bytes);
        } else {
          return std::move(v);
        }
      },
      std::move(value));
}

Status bind_cell(sql::Statement& stmt, int index, const sync::Cell& cell) {
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, sync::Null>) {
          return stmt.bind(index, std::nullopt);
        } else if constexpr (std::is_same_v<V, sync::Bytes>) {
          return stmt.bind(index, sql::Value(sql::Blob{v}));
        } else {
          return stmt.bind(index, v);
        }
      },
      cell);
}

// A copy of the installation's database as it is now, for a floor to write on a plain
// connection (no capture triggers, no Core, no statement cache).
sql::Connection plain_copy(db::Core& core, const fs::path& path) {
  fs::remove(path);
  {
    auto locked = core.lock();
    must(locked->exec(fmt::format("VACUUM INTO '{}'", path.string())), "vacuum into");
  }
  auto conn = must(sql::Connection::open(path.string()), "open copy");
  must(conn.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = 0"), "pragmas");
  return conn;
}

struct SealedRecord {
  std::string record_id;
  sync::Bytes ciphertext;
  std::int64_t version = 0;
};

// The push's work without the round: every unsent row read with one prepared statement
// per table, packed and sealed with one compression context, then marked as the server
// took it, 500 to a transaction. Gives the sealed records, in push order.
std::vector<SealedRecord> floor_push(sql::Connection& conn, const sync::SyncContext& ctx) {
  std::vector<SealedRecord> sealed;
  crypto::Deflater deflater;
  const auto tables = must(db::list_tables(conn), "list_tables");
  std::int64_t version = 0;
  for (const auto& table : tables) {
    std::string keys_sql = fmt::format("SELECT {} FROM {} WHERE server_version IS NULL", sync::quote_name(table.pk),
                                       sync::quote_name(table.name));
    if (table.name == "settings") keys_sql += " AND synced = 1";
    std::vector<std::string> keys;
    {
      auto stmt = must(conn.prepare(keys_sql), "keys");
      while (must(stmt.step(), "step")) keys.push_back(must(stmt.column_text(0), "key"));
    }
    std::string columns;
    for (const auto& c : table.columns) columns += sync::quote_name(c) + ", ";
    auto read = must(conn.prepare(fmt::format("SELECT {}field_clocks, dirty, server_version FROM {} WHERE {} = ?1",
                                              columns, sync::quote_name(table.name), sync::quote_name(table.pk))),
                     "read");
    auto mark = must(conn.prepare(fmt::format("UPDATE {} SET server_version = ?1, dirty = CASE WHEN field_clocks = ?2 "
                                              "THEN 0 ELSE dirty END WHERE {} = ?3",
                                              sync::quote_name(table.name), sync::quote_name(table.pk))),
                     "mark");
    auto map = must(conn.prepare("INSERT OR REPLACE INTO sync_records (record_id, tbl, pk) VALUES (?1, ?2, ?3)"), "map");
    for (std::size_t start = 0; start < keys.size(); start += kBatch) {
      must(conn.exec("BEGIN"), "begin");
      for (std::size_t i = start; i < std::min(keys.size(), start + kBatch); ++i) {
        must(read.bind(1, keys[i]), "bind");
        if (!must(read.step(), "read")) throw Failure{"row vanished"};
        sync::LocalRow row;
        int index = 0;
        for (const auto& c : table.columns) row.cells.emplace_back(c, cell_of(read.column_value(index++)));
        row.field_clocks = must(read.column_text(index), "clocks");
        auto parsed = json::parse(row.field_clocks, nullptr, false);
        if (parsed.is_object()) {
          for (const auto& [k, v] : parsed.items()) row.clocks.emplace(k, v.get<std::string>());
        }
        read.reset();
        sync::Payload p;
        p.schema = sync::kSyncSchema;
        p.table = table.name;
        p.pk = keys[i];
        for (const auto& column : table.columns) p.clocks[column] = sync::column_clock(row, column);
        p.columns = std::move(row.cells);
        SealedRecord record{sync::record_id_for(ctx, table.name, keys[i]), {}, ++version};
        auto packed = must(sync::pack_sync_record(p), "pack");
        record.ciphertext =
            must(crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, record.record_id, packed, deflater), "seal");
        must(mark.bind_all(version, row.field_clocks, keys[i]), "bind");
        must(mark.run(), "mark");
        mark.reset();
        must(map.bind_all(record.record_id, table.name, keys[i]), "bind");
        must(map.run(), "map");
        map.reset();
        sealed.push_back(std::move(record));
      }
      must(conn.exec("COMMIT"), "commit");
    }
  }
  return sealed;
}

// The pull's work without the round: every record opened with one decompression context
// and decoded, and written as a new row with one prepared statement per table, 500 to a
// transaction.
void floor_pull(sql::Connection& conn, const sync::SyncContext& ctx, const std::vector<SealedRecord>& records) {
  const auto tables = must(db::list_tables(conn), "list_tables");
  crypto::Inflater inflater;
  std::map<std::string, sql::Statement> inserts;
  auto map = must(conn.prepare("INSERT OR REPLACE INTO sync_records (record_id, tbl, pk) VALUES (?1, ?2, ?3)"), "map");
  for (std::size_t start = 0; start < records.size(); start += kBatch) {
    must(conn.exec("BEGIN"), "begin");
    for (std::size_t i = start; i < std::min(records.size(), start + kBatch); ++i) {
      const SealedRecord& record = records[i];
      auto opened = must(
          crypto::open_sealed(ctx.data_key, ctx.key_id, ctx.user_id, record.record_id, record.ciphertext, inflater),
          "open");
      sync::Payload p = must(sync::decode_sync_payload(opened), "decode");
      auto it = inserts.find(p.table);
      if (it == inserts.end()) {
        std::string columns, values;
        for (std::size_t c = 0; c < p.columns.size(); ++c) {
          columns += sync::quote_name(p.columns[c].first) + ", ";
          values += fmt::format("?{}, ", c + 1);
        }
        const std::size_t n = p.columns.size();
        it = inserts
                 .emplace(p.table, must(conn.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}field_clocks, "
                                                                 "server_version, dirty) VALUES ({}?{}, ?{}, 0)",
                                                                 sync::quote_name(p.table), columns, values, n + 1,
                                                                 n + 2)),
                                        "insert"))
                 .first;
      }
      sql::Statement& insert = it->second;
      int index = 0;
      for (const auto& [name, cell] : p.columns) must(bind_cell(insert, ++index, cell), "bind");
      must(insert.bind(++index, json(p.clocks).dump()), "bind");
      must(insert.bind(++index, record.version), "bind");
      must(insert.run(), "insert");
      insert.reset();
      must(map.bind_all(record.record_id, p.table, p.pk), "bind");
      must(map.run(), "map");
      map.reset();
    }
    must(conn.exec("COMMIT"), "commit");
  }
}

struct PushPullTimes {
  Clock::duration push{}, push_floor{}, pull{}, pull_floor{};
  std::uint64_t pushed = 0, pulled = 0;
};

// One account: an installation with 10,000 tasks pushes them in its first round, a
// second installation pulls them in its first; each floor runs on a copy of the
// database as it was before that round, with the account's own keys.
void push_then_pull(const fs::path& dir, const Server& server, int iteration, PushPullTimes& times) {
  const std::string email = fmt::format("pushpull-{}-{}@example.org", ::getpid(), iteration);
  Installation pusher(dir / fmt::format("pusher-{}", iteration), server);
  pusher.register_account(server.url(), email);
  fill(pusher.core(), iteration);
  sql::Connection push_copy = plain_copy(pusher.core(), dir / fmt::format("push-floor-{}.db", iteration));
  const sync::SyncContext ctx = account_context(pusher.core());

  auto start = Clock::now();
  json pushed = pusher.ask("sync_now");
  times.push += Clock::now() - start;
  times.pushed += pushed.value("pushed", 0u);
  start = Clock::now();
  const std::vector<SealedRecord> sealed = floor_push(push_copy, ctx);
  times.push_floor += Clock::now() - start;
  if (pushed.value("pushed", 0u) < kTasks) throw Failure{fmt::format("the push left work behind: {}", pushed.dump())};

  Installation puller(dir / fmt::format("puller-{}", iteration), server);
  puller.ask("account_login", {{"input",
                                {{"server", server.url()},
                                 {"email", email},
                                 {"password", kPassword},
                                 {"deviceName", "Puller"}}}});
  sql::Connection pull_copy = plain_copy(puller.core(), dir / fmt::format("pull-floor-{}.db", iteration));
  start = Clock::now();
  json pulled = puller.ask("sync_now");
  times.pull += Clock::now() - start;
  times.pulled += pulled.value("pulled", 0u);
  start = Clock::now();
  floor_pull(pull_copy, ctx, sealed);
  times.pull_floor += Clock::now() - start;
  if (pulled.value("pulled", 0u) < kTasks) throw Failure{fmt::format("the pull fell short: {}", pulled.dump())};
}

// Push (or pull) over its floor: "ratio" is the round's time over the floor's, and
// "records_per_s" the round's rate.
void BM_PushPull(benchmark::State& state, bool pull) {
#ifndef PLAVO_BENCH_HTTP
  state.SkipWithError("this build has no HTTP client for the sync server (built without the desktop)");
  return;
#endif
  const fs::path dir = fresh_dir("plavo-bench-pushpull");
  PushPullTimes times;
  try {
    Server server(dir / "server");
    if (server.url().empty()) throw Failure{server.error()};
    int iteration = 0;
    for (auto _ : state) {
      PushPullTimes one;
      push_then_pull(dir, server, ++iteration, one);
      state.SetIterationTime(seconds(pull ? one.pull : one.push));
      times.push += one.push, times.push_floor += one.push_floor, times.pull += one.pull;
      times.pull_floor += one.pull_floor, times.pushed += one.pushed, times.pulled += one.pulled;
    }
  } catch (const Failure& f) {
    state.SkipWithError(f.what.c_str());
  }
  fs::remove_all(dir);
  const auto round = pull ? times.pull : times.push;
  const auto floor = pull ? times.pull_floor : times.push_floor;
  const auto records = pull ? times.pulled : times.pushed;
  if (state.iterations() == 0 || floor == Clock::duration{}) return;
  state.counters["records"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kAvgIterations);
  state.counters["records_per_s"] = static_cast<double>(records) / seconds(round);
  state.counters["floor_per_s"] = static_cast<double>(records) / seconds(floor);
  state.counters["ratio"] = seconds(round) / seconds(floor);
}
BENCHMARK_CAPTURE(BM_PushPull, Push, false)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PushPull, Pull, true)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
