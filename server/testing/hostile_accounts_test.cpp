// The server's accounts against clients that misbehave: failed logins by the hundred
// thousand, from one address or from many, a revoked device's requests under way, and
// records and devices pushed and revoked without end within a quota.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/hostile_fixture.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

// Connections that fail to log in without end, each login naming an e-mail never named
// before. Each connection sends an address's whole share of failures (`per_address`) in
// one go, pipelined on one TLS connection, then moves to an address of its own that has
// not failed yet (127.100.0.0/16 and up), so that every failure is counted as one, not
// refused. Bounded: it stops with the object, and each connection waits at most 10 s for
// its answers.
class FailingCrowd {
 public:
  FailingCrowd(int port, std::filesystem::path ca, int connections, int per_address)
      : port_(port), ca_(std::move(ca)), per_address_(per_address) {
    for (int i = 0; i < connections; ++i) load_.start([this, i] { fail(i); });
  }
  ~FailingCrowd() { stop(); }
  void stop() { load_.stop(); }
  // Logins answered 401 bad_credentials, and answers of any other status.
  std::int64_t failures() const { return failures_; }
  std::int64_t others() const { return others_; }
  int addresses() const { return next_address_; }

 private:
  void fail(int connection) {
    const std::string verifier = b64(random_bytes(32));
    std::int64_t made_up = 0;
    while (!load_.stopping()) {
      const int n = next_address_++;
      const std::string from = "127." + std::to_string(100 + n / 62'500) + "." + std::to_string(n / 250 % 250) + "." +
                               std::to_string(1 + n % 250);
      RawClient client(port_, ca_, from);
      if (!client.secured()) {
        ++others_;
        std::this_thread::sleep_for(10ms);
        continue;
      }
      std::string batch;
      for (int i = 0; i < per_address_; ++i) {
        const std::string body = R"({"email":"crowd-)" + std::to_string(connection) + "-" + std::to_string(++made_up) +
                                 R"(@example.org","verifier":")" + verifier +
                                 R"(","device":{"name":"Guess","platform":"linux"}})";
        batch += "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
        if (i + 1 == per_address_) batch += "Connection: close\r\n";
        batch += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      if (!client.send(batch)) {
        ++others_;
        continue;
      }
      const std::string answers = client.read_until_closed(10s);
      for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1)) {
        if (answers.compare(at, 13, "HTTP/1.1 401 ") == 0) ++failures_;
        else ++others_;
      }
    }
  }

  int port_;
  std::filesystem::path ca_;
  int per_address_;
  std::atomic<int> next_address_{0};
  std::atomic<std::int64_t> failures_{0}, others_{0};
  LoadThreads load_;  // last, so that it stops before the rest goes
};
TEST_F(TimedHostile, AHundredThousandFailedLoginsDoNotHoldUpASignedInClient) {
  start({"--data", (dir_.path() / "data").string()});
  Account bystander = new_account(unique_email("bystander"));
  register_account(*server_, bystander);
  const pid_t pid = server_->pid();
  // Under a sanitizer the crowd fails a few hundred times a second: enough to pass the
  // 65,536 e-mails the log keeps exactly, so that the rest go to its sketch.
  constexpr std::int64_t kFailures = kSanitized ? 70'000 : 100'000;
  constexpr std::size_t kAsks = 40;

  // The bystander, from an address of its own: a fresh connection for each request, so
  // each time includes its handshake; first alone, for the floor its times beside the
  // crowd are held to.
  const auto timed = [&](const std::string& request, const char* expected) -> std::optional<std::chrono::milliseconds> {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    if (!c->secured() || !c->send(request)) return std::nullopt;
    const std::string answer = c->read_until_closed(5s);
    if (!answer.starts_with("HTTP/1.1 200") || answer.find(expected) == std::string::npos) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  };
  std::size_t pushed = 0;
  const auto push_request_of = [&] {
    const std::string body = json{{"records", json::array({json{{"record_id", "bystander-" + std::to_string(pushed++)},
                                                                 {"base_version", 0},
                                                                 {"key_id", b64(bystander.key_id)},
                                                                 {"ciphertext", b64(random_bytes(100))},
                                                                 {"deleted", false}}})}}
                                 .dump();
    return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bystander.access +
           "\r\nConnection: close\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // Both kinds of ask, `asks` times, for at most `within`.
  const auto ask = [&](std::size_t asks, Clock::duration within, std::vector<std::chrono::milliseconds>& gets,
                       std::vector<std::chrono::milliseconds>& pushes) {
    const auto measuring = Clock::now();
    for (std::size_t i = 0; i < asks && Clock::now() - measuring < within; ++i) {
      if (auto t = timed(devices_request(bystander.access), "\"devices\"")) gets.push_back(*t);
      if (auto t = timed(push_request_of(), "\"accepted\"")) pushes.push_back(*t);
    }
  };
  constexpr std::size_t kFloorAsks = 10;
  std::vector<std::chrono::milliseconds> get_floors, push_floors;
  ask(kFloorAsks, 20s, get_floors, push_floors);
  const auto get_floor = median_of(get_floors, kFloorAsks), push_floor = median_of(push_floors, kFloorAsks);
  const std::int64_t resident_before = resident_kib(pid);

  FailingCrowd crowd(server_->port(), dir_.path() / "certs" / "ca.pem", 128, 100);
  const auto began = Clock::now();
  while (crowd.failures() < kFailures && Clock::now() - began < (kSanitized ? 150s : 40s)) {
    std::this_thread::sleep_for(50ms);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  const std::int64_t failed = crowd.failures();
  std::printf("[ figures  ] %lld logins failed (401) in %lld ms from %d addresses, %lld other answers\n",
              static_cast<long long>(failed), static_cast<long long>(took.count()), crowd.addresses(),
              static_cast<long long>(crowd.others()));
  ASSERT_GE(failed, kFailures) << "the crowd could not fail often enough";

  // The same asks while the crowd goes on. Bounded to 20 s.
  std::vector<std::chrono::milliseconds> gets, pushes;
  ask(kAsks, kSanitized ? 60s : 20s, gets, pushes);
  const std::int64_t failed_meanwhile = crowd.failures() - failed;
  const std::int64_t resident_after = resident_kib(pid);
  crowd.stop();

  const auto get_median = median_of(gets, kAsks), push_median = median_of(pushes, kAsks);
  std::printf("[ figures  ] while %lld more failed: GET /v1/devices median %s (%zu of %zu answered; floor %s), "
              "one-record push median %s (%zu of %zu; floor %s); resident %lld -> %lld KiB\n",
              static_cast<long long>(failed_meanwhile), shown(get_median).c_str(), gets.size(), kAsks,
              shown(get_floor).c_str(), shown(push_median).c_str(), pushes.size(), kAsks, shown(push_floor).c_str(),
              static_cast<long long>(resident_before), static_cast<long long>(resident_after));
  EXPECT_GT(failed_meanwhile, 0) << "the crowd had stopped failing";
  EXPECT_EQ(gets.size(), kAsks);
  EXPECT_EQ(pushes.size(), kAsks);
  EXPECT_EQ(get_floors.size(), kFloorAsks);
  EXPECT_EQ(push_floors.size(), kFloorAsks);
  if (!kSanitized) {
    EXPECT_LT(get_median, bound_from_floor(get_floor));
    EXPECT_LT(push_median, bound_from_floor(push_floor));
  }
  // The attempt logs are bounded, whatever the number of e-mails named.
  if (!kSanitized) {
    EXPECT_LT(resident_after - resident_before, 64 * 1024);
  }
}
std::uintmax_t folder_bytes(const std::filesystem::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}
// One account under a quota of 1 MiB pushing 500 records at a time under 256-byte ids with
// 1-byte ciphertexts and deleting them again, for at most 10 s, then logging in and out 150
// times: the file grows within what the quota holds (and the log's few MiB), its usage says
// so, and the device list keeps its last 100 revoked devices. Under a sanitizer on a loaded
// machine one round takes 2-15 s, and the quota holds after three: there it has 120 s.
TEST_F(Hostile, PushedAndDeletedRecordsAndRevokedDevicesStayWithinTheQuota) {
  constexpr auto kPushingTime = kSanitized ? 120s : 10s;
  const auto data = dir_.path() / "data";
  start({"--data", data.string(), "--quota-bytes", "1048576"});
  Account a = new_account(unique_email("tombstones"));
  register_account(*server_, a);
  const std::uintmax_t before = folder_bytes(data);
  std::int64_t pushed = 0;
  int refused = 0;
  const auto began = Clock::now();
  for (int round = 0; Clock::now() - began < kPushingTime && refused == 0; ++round) {
    json batch = json::array();
    for (int i = 0; i < 500; ++i) {
      std::string id = std::to_string(round) + "-" + std::to_string(i) + "-";
      id.resize(256, 'x');
      batch.push_back(record_item(a, id, 0, Bytes(1, 'c'), false));
    }
    Reply added = server_->post("/v1/sync/records", json{{"records", batch}}, a.access);
    if (added.status == 403) {
      ++refused;
      break;
    }
    ASSERT_EQ(added.status, 200) << added.body.substr(0, 200);
    const json results = added.json_body()["results"];
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]["base_version"] = results[i]["version"];
      batch[i]["deleted"] = true;
      batch[i]["ciphertext"] = "";
    }
    ASSERT_EQ(server_->post("/v1/sync/records", json{{"records", batch}}, a.access).status, 200);
    pushed += 500;
  }
  const std::int64_t used = server_->get("/v1/sync/usage", a.access).json_body()["used_bytes"].get<std::int64_t>();
  const auto pushing = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  for (int i = 0; i < 150; ++i) {
    Account device = a;
    login(*server_, device, "Churn");
    ASSERT_EQ(server_->post_raw("/v1/auth/logout", "", device.access).status, 204);
  }
  const std::size_t listed = server_->get("/v1/devices", a.access).json_body()["devices"].size();
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  const std::uintmax_t after = folder_bytes(data);
  std::printf("[ figures  ] %lld records pushed and deleted in %lld ms (%s), used_bytes %lld; after 150 logins "
              "and logouts %zu devices listed; the data folder grew by %.1f MiB\n",
              static_cast<long long>(pushed), static_cast<long long>(pushing.count()),
              refused ? "then refused for the quota" : "never refused", static_cast<long long>(used), listed,
              static_cast<double>(after - before) / (1 << 20));
  EXPECT_EQ(refused, 1) << "the quota never held";
  EXPECT_LE(used, 1048576);
  // Refused a whole batch at a time: within a batch's cost of the quota.
  EXPECT_GT(used, 1048576 - 500 * 768) << "the deleted records' rows are counted";
  EXPECT_EQ(listed, 101u) << "the live device and the last 100 revoked";
  // The records' rows within the quota, the device rows, and the log that SQLite cuts back
  // as it checkpoints (1,000 pages of 4 KiB).
  EXPECT_LT(after - before, std::uintmax_t{8} << 20);
}
// One address past its count of failed logins, as a carrier's NAT is when a guesser shares
// it: a right password of an account that never failed is let in from it, and nothing else.
TEST_F(Hostile, AnAddressPastItsFailuresStillLetsInAnAccountThatNeverFailed) {
  start();
  Account fresh = new_account(unique_email("fresh"));
  Account guessed = new_account(unique_email("guessed"));
  register_account(*server_, fresh);
  register_account(*server_, guessed);
  const std::string shared = "127.0.5.1";
  int refused = 0;
  for (int i = 0; i < 130; ++i) {
    Account made_up = new_account(unique_email("made-up"));
    refused += server_->post_from(shared, "/v1/auth/login", login_body(made_up)).status == 429;
  }
  ASSERT_GT(refused, 0) << "the address never came to its count";
  Account wrong = guessed;
  wrong.verifier = random_bytes(32);
  const struct {
    const char* name;
    const Account& who;
    const char* from;
    int status;
  } cases[] = {
      {"a right password that never failed", fresh, "127.0.5.1", 200},
      {"a wrong one, from the address past its count", wrong, "127.0.5.1", 429},
      {"then its right one from there: it has failed now", guessed, "127.0.5.1", 429},
      {"the same from an address of its own", guessed, "127.0.5.2", 200},
      {"an e-mail with no account", new_account(unique_email("another")), "127.0.5.1", 429},
  };
  for (const auto& c : cases) EXPECT_EQ(server_->post_from(c.from, "/v1/auth/login", login_body(c.who)).status, c.status) << c.name;
}
// Registrations at the default limit from 12 /64s of one IPv6 /48, ten from each, each /64
// being an address under its own limit: the network makes four times an address's, and no
// more, while an address of another network still registers. The server on "::" in a
// network namespace with both /48s routed to its loopback.
TEST_F(Hostile, OneNetworksManySixtyFoursMakeFourTimesAnAddresssAccounts) {
  const std::int64_t per_hour = Limits{}.registrations_per_hour;
  constexpr int kSixtyFours = 12;
  int made = 0, refused = 0, others = 0, elsewhere = 0;
  const std::string skipped = in_network_of_its_own({"2001:db8:9::/48", "2001:db8:10::/48"}, [&] {
    server_ = std::make_unique<ServerProcess>(
        dir_.path() / "certs",
        std::vector<std::string>{"--bind", "::", "--registrations-per-hour", std::to_string(per_hour)});
    if (!server_->started()) return;
    const auto ca = dir_.path() / "certs" / "ca.pem";
    const auto register_from = [&](const std::string& from) {
      const std::string body = register_body(new_account(unique_email("network"))).dump();
      RawClient c(server_->port(), ca, from);
      if (!c.secured() || !c.send("POST /v1/auth/register HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n"
                                  "Content-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body)) {
        return std::string("not sent");
      }
      return status_line(c.read_until_closed(5s));
    };
    for (int i = 0; i < kSixtyFours; ++i) {
      for (std::int64_t k = 0; k < per_hour; ++k) {
        const std::string answer = register_from("2001:db8:9:" + std::to_string(i + 1) + "::1");
        if (answer == "HTTP/1.1 200 OK") ++made;
        else if (answer == "HTTP/1.1 429 Too Many Requests") ++refused;
        else ++others;
      }
    }
    elsewhere = register_from("2001:db8:10::1") == "HTTP/1.1 200 OK";
    server_.reset();
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped << " (the store's own cases cover networks)";
  std::printf("[ figures  ] %lld registrations from %d /64s of one /48: %d made, %d refused 429, %d other\n",
              static_cast<long long>(per_hour * kSixtyFours), kSixtyFours, made, refused, others);
  EXPECT_EQ(made, Limits{}.registrations_per_network_per_hour());
  EXPECT_EQ(others, 0);
  EXPECT_EQ(elsewhere, 1) << "an address of another network was refused";
}
// Wrong passwords for e-mails with an account and without, each tried first from an address
// past its count and then from an address of its own until it is refused: the number of
// 401s before the 429 is the same for both, so it tells nobody which e-mails have accounts.
TEST_F(Hostile, AnEmailWithoutAnAccountIsRefusedAfterAsManyFailuresAsOneWith) {
  start({"--registrations-per-hour", "100"});
  const std::string shared = "127.0.7.1";
  int refused = 0;
  for (int i = 0; i < 130; ++i) {
    Account made_up = new_account(unique_email("made-up"));
    refused += server_->post_from(shared, "/v1/auth/login", login_body(made_up)).status == 429;
  }
  ASSERT_GT(refused, 0) << "the address never came to its count";
  // Failures from a fresh address until the first refusal, at most 10.
  int address = 0;
  const auto failures_before_429 = [&](const Account& wrong, bool first_from_shared) {
    if (first_from_shared) EXPECT_EQ(server_->post_from(shared, "/v1/auth/login", login_body(wrong)).status, 429);
    const std::string own = "127.0.8." + std::to_string(++address);
    int failures = 0;
    while (failures < 10 && server_->post_from(own, "/v1/auth/login", login_body(wrong)).status == 401) ++failures;
    return failures;
  };
  std::string counts;
  std::set<int> seen[2];  // by whether the shared address tried first
  for (const bool first_from_shared : {true, false}) {
    for (const bool has_account : {true, false}) {
      for (int i = 0; i < 3; ++i) {
        Account a = new_account(unique_email("counted"));
        if (has_account) register_account(*server_, a);
        a.verifier = random_bytes(32);
        const int n = failures_before_429(a, first_from_shared);
        seen[first_from_shared].insert(n);
        counts += std::string(has_account ? " known" : " unknown") + (first_from_shared ? " after the shared address " : " ") +
                  std::to_string(n) + ";";
      }
    }
  }
  std::printf("[ figures  ] 401s before the first 429:%s\n", counts.c_str());
  EXPECT_EQ(seen[true].size(), 1u) << counts;
  EXPECT_EQ(seen[false].size(), 1u) << counts;
}
// Six sign-ins of one account that never failed, all with its right password, sent at once
// from an address past its count: none of them is a failure, so none refuses another, in
// each of 20 rounds (a fresh account each, as one holds 10 devices).
TEST_F(Hostile, RightPasswordsRacingFromAnAddressPastItsFailuresAreAllLetIn) {
  start({"--registrations-per-hour", "100"});
  const std::string shared = "127.0.6.1";
  int refused = 0;
  for (int i = 0; i < 130; ++i) {
    Account made_up = new_account(unique_email("made-up"));
    refused += server_->post_from(shared, "/v1/auth/login", login_body(made_up)).status == 429;
  }
  ASSERT_GT(refused, 0) << "the address never came to its count";
  constexpr int kRounds = 20, kRacing = 6;
  int let_in = 0;
  std::string refusals;
  for (int round = 0; round < kRounds; ++round) {
    Account a = new_account(unique_email("racing"));
    register_account(*server_, a);
    const std::string body = login_body(a).dump();
    const std::string request = "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kRacing; ++i) {
      clients.push_back(connect(shared));
      ASSERT_TRUE(clients.back()->secured());
    }
    std::latch go(kRacing);
    std::vector<std::string> answers(kRacing);
    std::vector<std::thread> racing;
    for (int i = 0; i < kRacing; ++i) {
      racing.emplace_back([&, i] {
        go.arrive_and_wait();
        if (clients[i]->send(request)) answers[i] = status_line(clients[i]->read_until_closed(5s));
      });
    }
    for (auto& t : racing) t.join();
    for (const std::string& answer : answers) {
      if (answer == "HTTP/1.1 200 OK") ++let_in;
      else refusals += " round " + std::to_string(round) + ": " + answer + ";";
    }
  }
  std::printf("[ figures  ] %d of %d racing right passwords let in from an address past its count\n", let_in,
              kRounds * kRacing);
  EXPECT_EQ(let_in, kRounds * kRacing) << refusals;
}
// Twenty accounts that never failed log in with their right password, from addresses of
// their own, after a hundred thousand failed logins of made-up e-mails, more than the
// e-mail log keeps exactly; and one account's own four failures are kept exactly through
// the flood: its fifth is still a failure, and then it waits. About 45 s (150 s under a
// sanitizer). The million failures that fill the sketch are driven in-process, in the
// store's check of the same promise.
TEST_F(Hostile, RightPasswordsAreLetInAfterAHundredThousandFailedLogins) {
  start();
  std::vector<Account> honest(20);
  for (auto& a : honest) {
    a = new_account(unique_email("honest"));
    register_account(*server_, a);
  }
  Account failing = new_account(unique_email("failing"));
  register_account(*server_, failing);
  Account wrong = failing;
  wrong.verifier = random_bytes(32);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(server_->post_from("127.0.4.1", "/v1/auth/login", login_body(wrong)).status, 401);

  constexpr std::int64_t kFailures = kSanitized ? 70'000 : 100'000;
  {
    FailingCrowd crowd(server_->port(), dir_.path() / "certs" / "ca.pem", 128, 100);
    const auto began = Clock::now();
    while (crowd.failures() < kFailures && Clock::now() - began < (kSanitized ? 150s : 40s)) {
      std::this_thread::sleep_for(50ms);
    }
    crowd.stop();
    std::printf("[ figures  ] %lld logins failed from %d addresses\n", static_cast<long long>(crowd.failures()),
                crowd.addresses());
    ASSERT_GE(crowd.failures(), kFailures) << "the crowd could not fail often enough";
  }
  int let_in = 0;
  for (std::size_t i = 0; i < honest.size(); ++i) {
    let_in += server_->post_from("127.0.3." + std::to_string(i + 1), "/v1/auth/login", login_body(honest[i])).status == 200;
  }
  std::printf("[ figures  ] %d of %zu right passwords let in\n", let_in, honest.size());
  EXPECT_EQ(let_in, static_cast<int>(honest.size()));
  EXPECT_EQ(server_->post_from("127.0.4.2", "/v1/auth/login", login_body(wrong)).status, 401);
  EXPECT_EQ(server_->post_from("127.0.4.3", "/v1/auth/login", login_body(failing)).status, 429);
}
// A push whose header passed while its device was live, its body sent after the device was
// revoked; and links a device asked for before a reset revoked it: refused, nothing stored.
TEST_F(Hostile, ARevokedDevicesPushUnderWayAndItsLinksDieWithIt) {
  start();
  Account a = new_account(unique_email("revoked"));
  register_account(*server_, a);
  Account phone = a;
  login(*server_, phone, "Phone");

  const std::string request =
      push_request(a, json::array({record_item(a, "late", 0, random_bytes(100), false)}), false);
  const std::size_t cut = request.size() - 40;
  auto pushing = connect("127.0.0.1");
  ASSERT_TRUE(pushing->secured());
  ASSERT_TRUE(pushing->send(std::string_view(request).substr(0, cut)));
  // The header is in, and with it the start of the body, which comes after its token's check.
  ASSERT_TRUE(eventually([&] { return server_read_all(server_->port(), *pushing); }, 10s));
  ASSERT_EQ(server_->del("/v1/devices/" + a.device_id, phone.access).status, 204);
  ASSERT_TRUE(pushing->send(std::string_view(request).substr(cut)));
  const std::string answer = pushing->read_until_closed(5s);
  std::printf("[ figures  ] the push under way: %s\n", status_line(answer).c_str());
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << status_line(answer);
  EXPECT_EQ(server_->get("/v1/sync/records?after=0&limit=10", phone.access).json_body()["records"].size(), 0u);

  // The phone's links, then a reset from a third device: they go with the phone.
  const Bytes sealed = random_bytes(1000);
  const std::string kept = stored_file(*server_, phone, sealed);
  const json upload = server_->post("/v1/files/" + hex(random_bytes(16)) + "/upload",
                                    json{{"size", 10}, {"key_id", b64(phone.key_id)}}, phone.access)
                          .json_body()["link"];
  const json download = server_->get("/v1/files/" + kept, phone.access).json_body();
  ASSERT_TRUE(upload.is_object());
  ASSERT_TRUE(download.is_object());
  Account renewed = new_account(a.email);
  const Reply reset = server_->post("/v1/auth/reset", json{{"email", a.email},
                                                           {"key_id", b64(a.key_id)},
                                                           {"proof", b64(a.reset_proof)},
                                                           {"password",
                                                            {{"salt", b64(renewed.salt)},
                                                             {"kdf", kdf_json()},
                                                             {"verifier", b64(renewed.verifier)},
                                                             {"wrapped_key", b64(renewed.password_key)}}},
                                                           {"device", device_json("Tablet")}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  const int put = server_->put_raw(upload["url"], std::string(10, 'x'), "", "application/octet-stream").status;
  const int get = server_->get(download["url"]).status;
  std::printf("[ figures  ] after the reset, the revoked device's upload link: %d, download link: %d\n", put, get);
  EXPECT_EQ(put, 404);
  EXPECT_EQ(get, 404);
}

}  // namespace
}  // namespace plavo_sync::testing
