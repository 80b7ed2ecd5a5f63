// The program's sync against servers that misbehave or forget: a feed that never ends,
// served by a small TLS server of this test's own, and a plavo-sync-server whose store
// is rolled back to an older copy of its file (as a power cut under synchronous=NORMAL
// may leave it). Installations run in this process with the program's HTTP client.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "net/certs.hpp"
#include "testing/harness.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "sync/pull.hpp"
#include "sync/sync_testing.hpp"
#include "testing/sync_harness.hpp"

namespace plavo_sync::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers every page of the feed with one deletion one version past the cursor and
// "more follow", for ever; after kGiveUp it says the feed ended, so that a client
// without a bound still returns and the test fails instead of hanging.
class EndlessFeed {
 public:
  static constexpr auto kGiveUp = 30s;

  explicit EndlessFeed(const CertFiles& certs) : server_(certs.cert.c_str(), certs.key.c_str()) {
    server_.Get("/v1/sync/records", [this](const httplib::Request& request, httplib::Response& response) {
      if (pages_++ == 0) first_ = Clock::now();
      const std::int64_t after = std::stoll(request.get_param_value("after"));
      const bool more = Clock::now() - first_.load() < kGiveUp;
      json page = {{"records",
                    json::array({{{"record_id", "0123456789abcdef0123456789abcdef"},
                                  {"version", after + 1},
                                  {"ciphertext", nullptr},
                                  {"deleted", true}}})},
                   {"has_more", more}};
      response.set_content(page.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(1ms);
  }
  ~EndlessFeed() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }
  int pages() const { return pages_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> pages_{0};
  std::atomic<Clock::time_point> first_{};
};

TEST(EndlessFeedTest, PullEndsAtTheRoundsDeadlineWithItsText) {
  TempDir dir;
  const CertFiles certs = ensure_certificates(dir.path() / "certs");
  EndlessFeed feed(certs);
  Installation device(dir.path() / "device", certs.ca, "device");
  vindrel_core::db::Core& core = device.core();
  {
    vindrel_core::account::Session session;
    session.server = feed.url();
    session.email = "endless@example.org";
    session.user_id = "0190a1b2-0000-7000-8000-000000000001";
    session.device_id = "0190a1b2-0000-7000-8000-0000000000d1";
    session.refresh_token = "refresh";
    auto locked = vindrel_core::account::lock_account(core);
    ASSERT_TRUE(vindrel_core::account::save_session(core, locked.cache(), session));
    vindrel_core::account::cache_access_token(locked.cache(), "access",
                                              vindrel_core::db::now_ms() + 15 * 60'000);
  }
  vindrel_core::sync::SyncContext context = vindrel_core::sync::testing::make_context(core);
  vindrel_core::sync::SyncReport report;
  vindrel_core::sync::PullRound round;
  round.deadline = Clock::now() + 2s;

  const auto start = Clock::now();
  auto pulled = vindrel_core::sync::pull_records(core, context, report, round);
  const auto spent = Clock::now() - start;

  ASSERT_FALSE(pulled) << "the pull ended without an error after " << feed.pages() << " pages";
  EXPECT_EQ(pulled.error().text(), vindrel_core::sync::kEndlessFeedText);
  EXPECT_LT(spent, 15s) << feed.pages() << " pages";
  EXPECT_GT(feed.pages(), 1);
  // Every page it took is applied and its cursor stored: the next round goes on from there.
  EXPECT_EQ(report.pulled, static_cast<std::uint32_t>(feed.pages()));
  EXPECT_EQ(device.rows("SELECT value FROM settings WHERE key = 'sync.cursor'"),
            std::vector<std::string>{std::to_string(feed.pages())});
}

// ---- A rolled-back server store.

// `count` tasks titled "`tag` n", written as commands write them: the capture triggers
// stamp each row and mark it for sending.
void add_tasks(Installation& d, const std::string& tag, int count) {
  auto locked = d.core().lock();
  for (int i = 0; i < count; ++i) {
    auto insert = locked->cached(
        "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_all(vindrel_core::db::new_id(), fmt::format("{} {}", tag, i),
                                 fmt::format("{}{:04}", tag, i), vindrel_core::db::now_ms()));
    ASSERT_TRUE(insert->run());
  }
}

std::vector<std::string> live_tasks(Installation& d) {
  return d.rows("SELECT id, title FROM tasks WHERE deleted_at IS NULL ORDER BY id");
}

// The server's files as they are while it is stopped: the database and, when a
// connection left one, its write-ahead log.
const std::vector<std::string> kStoreFiles = {"plavo-sync.db", "plavo-sync.db-wal"};

void copy_store(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& name : kStoreFiles) {
    fs::remove(to / name);
    if (fs::exists(from / name)) fs::copy_file(from / name, to / name);
  }
  fs::remove(to / "plavo-sync.db-shm");
}

class ServerRollback : public ::testing::TestWithParam<bool> {};

// The device that pulled the lost rows has a cursor past the restored counter and gets
// 410; the one that pushed them has a cursor the server still serves. Whichever syncs
// first, both end with every row, including an edit and a task made after the loss.
TEST_P(ServerRollback, DevicesConvergeAndNothingPendingIsLost) {
  const bool pusher_first = GetParam();
  TempDir dir;
  const fs::path certs = dir.path() / "certs";
  const fs::path data = dir.path() / "data";
  const std::vector<std::string> store = {"--data", data.string()};
  auto server = std::make_unique<ServerProcess>(certs, store);
  ASSERT_TRUE(server->started());
  const std::string url = server->url();
  const auto restart = [&] {
    std::vector<std::string> args = store;
    args.insert(args.end(), {"--port", std::to_string(server->port())});
    server.reset();
    server = std::make_unique<ServerProcess>(certs, args);
    ASSERT_TRUE(server->started());
    ASSERT_EQ(server->url(), url);
  };

  Installation pusher(dir.path() / "pusher", certs / "ca.pem", "pusher");
  Installation puller(dir.path() / "puller", certs / "ca.pem", "puller");
  const std::string email = unique_email("rollback");
  ASSERT_TRUE(pusher.register_account(url, email));
  ASSERT_TRUE(puller.sign_in(url, email));
  add_tasks(pusher, "early", 100);
  for (Installation* d : {&pusher, &puller, &pusher}) ASSERT_FALSE(d->sync().is_null());

  ASSERT_EQ(server->stop(SIGTERM), 0);
  copy_store(data, dir.path() / "older");
  restart();

  // Acknowledged, pulled by the other device, then lost with the server's last writes.
  add_tasks(pusher, "late", 50);
  ASSERT_FALSE(pusher.sync().is_null());
  ASSERT_FALSE(puller.sync().is_null());
  ASSERT_EQ(live_tasks(puller).size(), 150u);
  ASSERT_EQ(server->stop(SIGTERM), 0);
  copy_store(dir.path() / "older", data);
  restart();

  // Waiting on both sides when the server comes back.
  add_tasks(pusher, "after", 1);
  vindrel_core::sync::testing::exec(puller.core(), "UPDATE tasks SET title = 'правка' WHERE title = 'late 7'");
  ASSERT_EQ(puller.pending(), 1);

  Installation* order[] = {pusher_first ? &pusher : &puller, pusher_first ? &puller : &pusher};
  bool quiet = false;
  for (int pass = 0; pass < 6 && !quiet; ++pass) {
    quiet = true;
    for (Installation* d : order) {
      json report = d->sync();
      ASSERT_FALSE(report.is_null()) << d->name();
      if (report.value("pushed", 0) != 0) quiet = false;
    }
    for (Installation* d : order) quiet = quiet && d->pending() == 0;
  }
  EXPECT_TRUE(quiet) << "pending: pusher " << pusher.pending() << ", puller " << puller.pending();
  EXPECT_EQ(live_tasks(pusher).size(), 151u);
  EXPECT_EQ(live_tasks(pusher), live_tasks(puller));
  for (Installation* d : order) {
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM tasks WHERE title = 'правка'"), 1) << d->name();
    EXPECT_EQ(d->count("SELECT COUNT(*) FROM tasks WHERE title = 'after 0'"), 1) << d->name();
  }
}

INSTANTIATE_TEST_SUITE_P(Order, ServerRollback, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "PusherSyncsFirst" : "PullerSyncsFirst");
});

}  // namespace
}  // namespace plavo_sync::testing
