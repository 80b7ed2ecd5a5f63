// What each holder is given of what runs short, seen from outside: the writer's places for
// networks that ask once each, the body budget for what the parser builds from a body, the
// room an account holds from several addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http.hpp"
#include "net/serve.hpp"
#include "testing/hostile_fixture.hpp"

namespace plavo_sync::testing::shares {
namespace {

// Each of 32 addresses, one account each, pushes one record and waits for its answer, all
// at once, round after round: every push comes from a network with nothing waiting, so the
// writer admits every one of them, however many there are beside it. About 5 s.
TEST_F(Crowded, NetworksPushingOnceEachAtOnceAreAllServed) {
  constexpr int kAddresses = 32, kRounds = 15;
  ASSERT_NO_FATAL_FAILURE(start_crowded(512, true));
  std::vector<Account> crowd(kAddresses);
  for (auto& a : crowd) {
    a = new_account(unique_email("lone-writer"));
    register_account(*server_, a);
  }
  std::atomic<int> served{0}, refused{0}, other{0};
  for (int round = 0; round < kRounds; ++round) {
    std::latch ready(kAddresses);
    std::vector<std::thread> pushers;
    for (int i = 0; i < kAddresses; ++i) {
      pushers.emplace_back([&, i] {
        const Account& who = crowd[static_cast<std::size_t>(i)];
        auto client = connect("127.68.0." + std::to_string(i + 1));
        const std::string request =
            push_request(who, json::array({record_item(who, hex(random_bytes(8)), 0, random_bytes(100), false)}), false);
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

// Pushes within every width and depth their form allows, eight at once from eight
// addresses, whose values cost the parser many times their text: what it would build is
// taken from the budget before it is built, so each is refused as the budget refuses, and
// the server holds little more than the bodies. An honest push beside them is served.
TEST_F(Hostile, PushesThatWouldCostTheParserMoreThanTheirShareAreRefusedUnbuilt) {
  start();
  const struct {
    const char* name;
    std::string records;
  } cases[] = {
      {"empty objects, 16 wide, five arrays deep", nested(5, "{}")},
      {"empty arrays, 16 wide, five arrays deep", nested(5, "[]")},
      {"numbers, 50 arrays of 16 wide four deep",
       [] {
         std::string records = "[";
         for (int i = 0; i < 50; ++i) records += (i ? "," : "") + nested(4, "0");
         return records + "]";
       }()},
  };
  std::vector<Account> pushers(8);
  for (auto& a : pushers) {
    a = new_account(unique_email("wide-within"));
    register_account(*server_, a);
  }
  Account honest = new_account(unique_email("honest"));
  register_account(*server_, honest);
  for (const auto& c : cases) {
    const std::string body = R"({"records":)" + c.records + "}";
    ASSERT_LT(body.size(), kRecordsBodyLimit) << c.name;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < pushers.size(); ++i) {
      clients.push_back(connect("127.0.8." + std::to_string(i + 1)));
      ASSERT_TRUE(clients.back()->secured()) << c.name;
    }
    MemoryWatch memory(server_->pid());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      senders.emplace_back([&, i] { clients[i]->send(push_request(pushers[i], body)); });
    }
    for (auto& t : senders) t.join();
    std::vector<int> statuses;
    for (auto& client : clients) statuses.push_back(client->read_answer(kSanitized ? 60s : 20s).status);
    memory.stop();
    const Reply beside = server_->post(
        "/v1/sync/records", json{{"records", json::array({record_item(honest, hex(random_bytes(8)), 0, random_bytes(100), false)})}},
        honest.access);
    std::printf("[ figures  ] eight pushes of %zu KiB of %s: resident %lld -> %lld KiB at most; statuses %d..%d\n",
                body.size() / 1024, c.name, static_cast<long long>(memory.before_kib()),
                static_cast<long long>(memory.peak_kib()), statuses.front(), statuses.back());
    EXPECT_EQ(statuses, std::vector<int>(clients.size(), 503)) << c.name;
    EXPECT_EQ(beside.status, 200) << c.name;
    if (!kSanitized) {
      EXPECT_LT(memory.grown_kib(), static_cast<std::int64_t>(ServeLimits{}.body_budget_bytes / 1024)) << c.name;
    }
  }
}

// One account's pushes from four addresses fill its share of the budget, each address far
// from its own. A PUT of that account's from a fifth address is refused 503 on the spot,
// before anything is done for its link: with the test holding the database, so that any
// write on its way would wait, the refusal comes at once; and once the room is back, the
// same link stores the file.
TEST_F(Hostile, AnAccountsShareFilledFromSeveralAddressesRefusesItsUploadBeforeItsLinkIsTouched) {
  const auto data = dir_.path() / "data";
  start({"--data", data.string()});
  Account owner = new_account(unique_email("share-owner"));
  register_account(*server_, owner);
  // Announced before the share fills: the announcement too counts against it.
  const Bytes sealed = random_bytes(1000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n";
  const std::size_t share = ServeLimits{}.body_budget_bytes / 8 / kRecordsBodyLimit;  // batches
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < share; ++i) {
    auto c = connect("127.0.10." + std::to_string(i + 1));
    ASSERT_TRUE(c->secured());
    // All of the body but its last byte.
    c->send(held_push(owner) + std::string(kRecordsBodyLimit - 2, ' '));
    EXPECT_TRUE(waits_for_its_body(*c)) << i;
    held.push_back(std::move(c));
  }
  const auto account_refused = [&] {
    auto c = connect("127.0.10.99");
    return c->secured() && c->send(devices_request(owner.access)) && refused_as_busy(*c);
  };
  ASSERT_TRUE(eventually(account_refused, 60s)) << "the account's share never filled";
  // Its addresses are far from their own shares: another account's request from one of them
  // is served.
  EXPECT_TRUE(answered_within_5s(server_->port(), dir_.path() / "certs" / "ca.pem", "127.0.10.1", prelogin_request()));

  std::string refused;
  Clock::duration took{};
  {
    HeldDatabase database(data / "plavo-sync.db");
    auto uploader = connect("127.0.10.5");
    ASSERT_TRUE(uploader->secured());
    const auto begin = Clock::now();
    uploader->send(put + sealed);
    refused = uploader->read_until_closed(4s);
    took = Clock::now() - begin;
  }
  std::printf("[ figures  ] the account's upload beside its full share, the database held: %s in %lld ms\n",
              status_line(refused).c_str(),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos);
  EXPECT_LT(took, 2s) << "the refusal waited for the writer";

  held.clear();
  ASSERT_TRUE(eventually([&] { return answered_within_5s(server_->port(), dir_.path() / "certs" / "ca.pem", "127.0.10.99",
                                                         devices_request(owner.access)); },
                         30s));
  auto again = connect("127.0.10.5");
  ASSERT_TRUE(again->secured());
  again->send(put + sealed);
  EXPECT_EQ(status_line(again->read_until_closed(5s)), "HTTP/1.1 200 OK") << "the refusal spent the link";
}

}  // namespace
}  // namespace plavo_sync::testing::shares
