// What each holder is given of what runs short, seen from outside: the writer's places for
// accounts that ask once, the body budget for what the parser builds, the links an account
// may hold from several addresses. Every client is a connection written by hand from a
// loopback address of its own, bounded in count and time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/harness.hpp"
#include "store/secrets.hpp"
#include "testing/hostile_clients.hpp"

namespace plavo_sync::testing::shares {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;



std::string push_text(const Account& who, const std::string& body) {
  return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string one_record_push(const Account& who) {
  const json item{{"record_id", hex(random_bytes(8))}, {"base_version", 0}, {"key_id", b64(who.key_id)},
                  {"ciphertext", b64(random_bytes(100))}, {"deleted", false}};
  return push_text(who, json{{"records", json::array({item})}}.dump());
}

class Shares : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::move(args));
    ASSERT_TRUE(server_->started());
  }
  // The store in a folder of the test's, every commit flushed, as the writer's checks need.
  void start_on_disk(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--data", (dir_.path() / "data").string()});
    start(std::move(args));
  }
  std::unique_ptr<RawClient> connect(const std::string& from) const {
    return std::make_unique<RawClient>(server_->port(), dir_.path() / "certs" / "ca.pem", from);
  }
  std::vector<Account> accounts(std::size_t count, const std::string& tag) const {
    std::vector<Account> made(count);
    for (auto& a : made) {
      a = new_account(unique_email(tag));
      register_account(*server_, a);
    }
    return made;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

// Each of 32 addresses, one account each, pushes one record and waits for its answer, all
// at once, round after round: every push comes from an account with nothing waiting, so the
// writer admits every one of them, however many there are beside it. About 5 s.
TEST_F(Shares, AccountsWithNothingWaitingAreNeverRefusedTheWriter) {
  constexpr int kAddresses = 32, kRounds = 15;
  ASSERT_NO_FATAL_FAILURE(start_on_disk());
  const std::vector<Account> crowd = accounts(kAddresses, "lone-writer");
  std::atomic<int> served{0}, refused{0}, other{0};
  for (int round = 0; round < kRounds; ++round) {
    std::latch ready(kAddresses);
    std::vector<std::thread> pushers;
    for (int i = 0; i < kAddresses; ++i) {
      pushers.emplace_back([&, i] {
        auto client = connect("127.68.0." + std::to_string(i + 1));
        const std::string request = one_record_push(crowd[static_cast<std::size_t>(i)]);
        ready.arrive_and_wait();
        if (!client->secured() || !client->send(request)) {
          ++other;
          return;
        }
        const RawAnswer answer = client->read_answer(20s);
        if (answer.status == 200 && answer.body.find("\"accepted\"") != std::string::npos) ++served;
        else if (answer.status == 503) ++refused;
        else ++other;
      });
    }
    for (auto& t : pushers) t.join();
  }
  std::printf("[ figures  ] %d addresses pushing one record each, %d rounds: %d served, %d refused 503, %d otherwise\n",
              kAddresses, kRounds, served.load(), refused.load(), other.load());
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(served, kAddresses * kRounds);
}

}  // namespace
}  // namespace plavo_sync::testing::shares
