// The server against bodies that misbehave: sent without an account, trickled or stalled,
// announced large and never sent, chunked, of codings it does not read, nested or wide
// enough to cost memory, and answers their clients read slowly or not at all: what each
// holds of the body budget and of the server's memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <latch>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/hostile_fixture.hpp"
#include "net/serve.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

TEST_F(Hostile, BodiesWithoutAnAccountAreRefusedOnTheHeaderAndNeverHeld) {
  start();
  const MemoryWatch memory(server_->pid());
  const std::string chunk(4 * 1024 * 1024, 'x');
  const std::tuple<const char*, const char*, const char*> cases[] = {
      // Announced at the route's limit, 4 MiB of it sent, the connection kept.
      {"PUT /store/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef HTTP/1.1\r\nContent-Length: "
       "33554432\r\n",
       "HTTP/1.1 404", "127.0.0.9"},
      {"POST /v1/sync/records HTTP/1.1\r\nContent-Length: 8388608\r\n", "HTTP/1.1 401", "127.0.0.14"},
  };
  for (const auto& [head, status, from] : cases) {
    SCOPED_TRACE(head);
    std::vector<std::string> answers(64);
    std::vector<std::thread> senders;
    for (int i = 0; i < 64; ++i) {
      senders.emplace_back([&, i] {
        auto c = connect(from);
        if (!c->secured()) return;
        c->send(std::string(head) + "Host: 127.0.0.1\r\n\r\n");
        c->send(chunk);
        answers[i] = c->read_until_closed(5s);
      });
    }
    for (auto& t : senders) t.join();
    for (int i = 0; i < 64; ++i) EXPECT_EQ(answers[i].substr(0, 12), status) << i;
  }
  std::printf("[ figures  ] 2 x 64 bodies of 4 MiB without an account: resident %lld -> %lld KiB at most\n",
              static_cast<long long>(memory.before_kib()), static_cast<long long>(memory.peak_kib()));
  if (!kSanitized) {
    EXPECT_LT(memory.grown_kib(), 32 * 1024);
  }
  EXPECT_LT(bystander_time(), 2s);
}
struct BodyTimeCase {
  const char* name;
  const char* request_timeout_ms;  // nullptr: the default, 30 s
  const char* path;
  std::size_t announced;
  std::size_t step;  // bytes sent every 200 ms after the header; 0: none
  const char* outcome;  // the status line, or "cut" with 408 in the log
  std::chrono::seconds at_least, at_most;
};
// A body's time is the request's time plus what the route keeps of it at the slowest rate
// an honest client may have, counted over the whole request; one that stalls is cut sooner.
TEST_F(WaitingHostile, ABodyIsTimedFromWhatItsRouteKeepsAndCutWhenItStalls) {
  const BodyTimeCase cases[] = {
      {"silent after its header", nullptr, "/v1/auth/prelogin", 1000, 0, "cut", 9s, 11s},
      {"a byte every 200 ms", "3000", "/v1/auth/prelogin", 1000, 1, "cut", 2s, 4s},
      {"48 KiB at 9 KB/s, over the slowest rate", "3000", "/v1/auth/prelogin", 48 * 1024, 1800, "HTTP/1.1 200 OK", 5s,
       8s},
      // A route that keeps nothing of it: refused on the header, whatever it announces.
      {"64 MiB announced to no route", nullptr, "/nowhere", 64 << 20, 0, "HTTP/1.1 404 Not Found", 0s, 1s},
  };
  for (const BodyTimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.request_timeout_ms ? std::vector<std::string>{"--request-timeout-ms", c.request_timeout_ms}
                               : std::vector<std::string>{});
    auto client = connect("127.0.0.10");
    ASSERT_TRUE(client->secured());
    // Valid JSON, whatever its length: the address, then white space.
    std::string body = R"({"email":"slow@example.org"})";
    body.resize(c.announced, ' ');
    const auto begin = Clock::now();
    client->send("POST " + std::string(c.path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                 std::to_string(c.announced) + "\r\n\r\n");
    std::string answer;
    std::size_t sent = 0;
    while (Clock::now() - begin < 20s && !client->closed() && answer.find("\r\n") == std::string::npos) {
      if (c.step > 0 && sent < body.size()) {
        const std::size_t n = std::min(c.step, body.size() - sent);
        if (!client->send(std::string_view(body).substr(sent, n))) break;
        sent += n;
      }
      answer += client->read_until_closed(200ms);
    }
    const auto took = Clock::now() - begin;
    const std::string outcome = answer.empty() ? "cut" : status_line(answer);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.at_most) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    ASSERT_EQ(server_->stop(SIGTERM), 0);
    if (outcome == "cut") {
      EXPECT_NE(server_->log().find("POST /v1/auth/prelogin 408\n"), std::string::npos);
    }
  }
}
struct ContinueCase {
  const char* name;
  bool token;
  std::size_t length;
  const char* first_line;  // what the server says before any of the body is sent
};
TEST_F(Hostile, ContinueComesOnlyForABodyTheRouteWillTake) {
  start();
  Account a = new_account(unique_email("continue"));
  register_account(*server_, a);
  const ContinueCase cases[] = {
      {"no token", false, 1000, "HTTP/1.1 401 Unauthorized"},
      {"longer than the route keeps", true, kRecordsBodyLimit + 1, "HTTP/1.1 413 Payload Too Large"},
      {"a body the route takes", true, 1000, "HTTP/1.1 100 Continue"},
  };
  for (const ContinueCase& c : cases) {
    auto client = connect("127.0.0.11");
    ASSERT_TRUE(client->secured()) << c.name;
    std::string head = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                       std::to_string(c.length) + "\r\n";
    if (c.token) head += "Authorization: Bearer " + a.access + "\r\n";
    client->send(head + "\r\n");
    EXPECT_EQ(status_line(client->read_until_closed(1s)), c.first_line) << c.name;
  }
}
TEST_F(Hostile, ABodyThatCameWithItsHeaderIsGatedAllTheSame) {
  start();
  Account a = new_account(unique_email("together"));
  register_account(*server_, a);
  const std::string item = json{{"record_id", "together"}, {"base_version", 0}, {"key_id", b64(a.key_id)},
                                {"ciphertext", b64(random_bytes(100))}, {"deleted", false}}
                               .dump();
  const std::string body = R"({"records":[)" + item + "]}";
  auto push = [&](const std::string& token) {
    std::string head = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + "\r\n" + body;  // one write, as a client with a small body sends it
  };
  auto client = connect("127.0.0.15");
  ASSERT_TRUE(client->secured());
  client->send(push(""));
  EXPECT_EQ(status_line(client->read_until_closed(500ms)), "HTTP/1.1 401 Unauthorized");
  // The body was read whole with its header, so the connection goes on.
  EXPECT_FALSE(client->closed());
  client->send(push(a.access));
  const std::string accepted = client->read_until_closed(500ms);
  EXPECT_EQ(status_line(accepted), "HTTP/1.1 200 OK");
  EXPECT_NE(accepted.find(R"("status":"accepted")"), std::string::npos) << accepted;

  // A small file goes to its upload all the same.
  const std::string file_id = hex(random_bytes(16));
  const Bytes sealed = random_bytes(100);
  const json link = server_->post("/v1/files/" + file_id + "/upload", json{{"size", 100}, {"key_id", b64(a.key_id)}},
                                  a.access)
                        .json_body()["link"];
  ASSERT_TRUE(link.is_object());
  const std::string url = link["url"];
  client->send("PUT " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n" +
               sealed);
  EXPECT_EQ(status_line(client->read_until_closed(500ms)), "HTTP/1.1 200 OK");
  ASSERT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  const json download = server_->get("/v1/files/" + file_id, a.access).json_body();
  EXPECT_EQ(server_->get(download["url"]).body, sealed);
}
// Bodies that came, not bodies announced, hold room: an address or an account holds its
// share and no more, and once the whole budget is held a newcomer that holds less takes its
// room from the largest holder, whose slowest body is cut.
TEST_F(Hostile, BodiesInFlightShareTheBudgetByAddressAndAccount) {
  start();
  const ServeLimits limits;
  const std::size_t share = limits.body_budget_bytes / 8 / kRecordsBodyLimit;  // batches
  std::vector<Account> accounts;
  for (int i = 0; i < 9; ++i) {
    accounts.push_back(new_account(unique_email("budget")));
    register_account(*server_, accounts.back());
  }
  // All of a batch but its last kilobyte, which then comes a byte every 2 s: a body that
  // moves, never one cut as stalled.
  const auto hold = [&](const Account& who, const std::string& from) {
    auto c = connect(from);
    EXPECT_TRUE(c->secured());
    c->send(held_push(who) + std::string(kRecordsBodyLimit - 1024, ' '));
    return c;
  };
  std::mutex mutex;
  std::vector<std::unique_ptr<RawClient>> held;
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int tick = 1; !done; ++tick) {
      std::this_thread::sleep_for(100ms);
      if (tick % 20 != 0) continue;
      std::lock_guard lock(mutex);
      for (auto& c : held) c->send(" ");
    }
  });
  const auto keep = [&](std::unique_ptr<RawClient> c) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(c));
  };
  for (std::size_t i = 0; i < share; ++i) {
    auto c = hold(accounts[0], "127.0.0.12");
    EXPECT_TRUE(waits_for_its_body(*c)) << i;
    keep(std::move(c));
  }
  EXPECT_TRUE(refused_as_busy(*hold(accounts[0], "127.0.0.12"))) << "past the address's and the account's share";
  EXPECT_TRUE(refused_as_busy(*hold(accounts[0], "127.0.0.16"))) << "the account's share, from another address";
  EXPECT_TRUE(refused_as_busy(*hold(accounts[1], "127.0.0.12"))) << "the address's share, for another account";
  // Everybody else goes on, until the whole budget is held.
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < share; ++i) {
      auto c = hold(accounts[k], "127.0.0." + std::to_string(16 + k));
      EXPECT_TRUE(waits_for_its_body(*c)) << k << " " << i;
      keep(std::move(c));
    }
  }
  auto ninth = hold(accounts[8], "127.0.0.30");
  EXPECT_TRUE(waits_for_its_body(*ninth)) << "a newcomer beside a full budget was refused";
  // The cut is the server's own next step: its socket closes soon after.
  eventually(
      [&] {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(held, [](const auto& c) { return !c->still_open(); });
      },
      5s);
  done = true;
  trickle.join();
  int cut = 0;
  for (auto& c : held) cut += c->read_until_closed(10ms).empty() && c->closed();
  EXPECT_EQ(cut, 1) << "one body of a largest holder gives way";
  EXPECT_EQ(::waitpid(server_->pid(), nullptr, WNOHANG), 0);
}
// One account pushing 32 batches at once, each trickling its body at 80 KB/s: it holds
// what has come of them, within its share, and every other account and every anonymous
// request goes on.
TEST_F(WaitingHostile, OneAccountsSlowPushesLeaveOthersServed) {
  start();
  Account heavy = new_account(unique_email("heavy")), other = new_account(unique_email("other"));
  register_account(*server_, heavy);
  register_account(*server_, other);
  std::vector<std::unique_ptr<RawClient>> pushes;
  int waiting = 0, busy = 0;
  for (int i = 0; i < 32; ++i) {
    auto c = connect("127.0.0." + std::to_string(40 + i / 4));
    ASSERT_TRUE(c->secured());
    c->send("POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + heavy.access +
            "\r\nContent-Length: " + std::to_string(kRecordsBodyLimit) + "\r\n\r\n");
    if (waits_for_its_body(*c)) {
      ++waiting;
      pushes.push_back(std::move(c));
    } else {
      ++busy;
    }
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string piece(8 * 1024, ' ');
    while (!done) {
      for (auto& c : pushes) c->send(piece);
      std::this_thread::sleep_for(100ms);
    }
  });
  int others_answered = 0;
  for (int i = 0; i < 5; ++i) {
    const json item = {{"record_id", "other-" + std::to_string(i)}, {"base_version", 0}, {"key_id", b64(other.key_id)},
                       {"ciphertext", b64(random_bytes(1000))}, {"deleted", false}};
    others_answered += server_->post("/v1/sync/records", json{{"records", json::array({item})}}, other.access).status == 200;
  }
  const auto anonymous = bystander_time();
  done = true;
  trickle.join();
  std::printf("[ figures  ] 32 slow pushes of one account: %d held, %d refused 503; the other account's 5 pushes: %d "
              "answered 200\n",
              waiting, busy, others_answered);
  // Announced lengths hold no room: every push waits for its bytes, within its share.
  EXPECT_EQ(waiting, 32);
  EXPECT_EQ(others_answered, 5);
  EXPECT_LT(anonymous, 2s);
}
// An honest push of a megabyte from a poor uplink, 40 KB/s: answered, however long it takes.
TEST_F(WaitingHostile, AnHonestPushOnASlowUplinkIsAnswered) {
  start();
  Account a = new_account(unique_email("uplink"));
  register_account(*server_, a);
  const json item = {{"record_id", "slow"}, {"base_version", 0}, {"key_id", b64(a.key_id)},
                     {"ciphertext", b64(random_bytes(750'000))}, {"deleted", false}};
  const std::string body = json{{"records", json::array({item})}}.dump();
  auto c = connect("127.0.0.17");
  ASSERT_TRUE(c->secured());
  ASSERT_TRUE(c->send("POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.access +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  const auto begin = Clock::now();
  for (std::size_t at = 0; at < body.size(); at += 4000) {
    ASSERT_TRUE(c->send(std::string_view(body).substr(at, 4000))) << "cut at byte " << at;
    std::this_thread::sleep_for(100ms);
  }
  const RawAnswer answer = c->read_answer(5s);
  std::printf("[ figures  ] a push of %zu bytes at 40 KB/s: sent in %.1f s, answered %d\n", body.size(),
              std::chrono::duration<double>(Clock::now() - begin).count(), answer.status);
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find(R"("status":"accepted")"), std::string::npos) << answer.body.substr(0, 200);
}
// Pushes of 3.7 MB answered one after another on connections then kept open and idle: each
// body's memory goes when its answer is written, not when its connection next speaks.
TEST_F(TimedHostile, ABodysMemoryGoesWithItsAnswer) {
  start();
  Account a = new_account(unique_email("memory"));
  register_account(*server_, a);
  // Made first: writing out 59 MB of JSON takes the client longer than the server takes to
  // store it, and the first connections would reach their idle time before the last push.
  std::vector<std::string> pushes;
  for (int i = 0; i < 16; ++i) {
    json records = json::array();
    for (int r = 0; r < 4; ++r) {
      records.push_back({{"record_id", "big-" + std::to_string(i) + "-" + std::to_string(r)}, {"base_version", 0},
                         {"key_id", b64(a.key_id)}, {"ciphertext", b64(random_bytes(700'000))}, {"deleted", false}});
    }
    const std::string body = json{{"records", records}}.dump();
    pushes.push_back("POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.access +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  const MemoryWatch memory(server_->pid());
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    auto c = connect("127.0.0." + std::to_string(21 + i / 4));
    ASSERT_TRUE(c->secured());
    ASSERT_TRUE(c->send(pushes[i]));
    ASSERT_EQ(c->read_answer(10s).status, 200) << i;
    idle.push_back(std::move(c));  // kept alive, saying nothing
  }
  const std::int64_t held = resident_kib(server_->pid()) - memory.before_kib();
  std::printf("[ figures  ] 16 pushes of 3.7 MB answered, their connections idle: resident %lld KiB more\n",
              static_cast<long long>(held));
  // Measured while every connection still waits for its next request (under a sanitizer
  // the pushes may take longer than the idle time, and then the figure says nothing).
  if (!kSanitized) {
    EXPECT_LT(held, 24 * 1024);
    for (auto& c : idle) EXPECT_TRUE(c->still_open()) << "an idle connection was closed before its idle time";
  }
}
// Whether the server still holds its end of the client's connection: the system keeps the
// end of a connection that was closed with data unsent, but owned by no process any more.
bool server_holds(int server_port, const RawClient& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, ":%04X %08X:%04X", server_port, local.sin_addr.s_addr, ntohs(local.sin_port));
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    if (line.find(wanted) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 10; ++i) fields >> field;  // the inode is the tenth
    return field != "0";
  }
  return false;
}
// Answers the client never reads: once the socket's buffers are full, nothing moves, and
// the connection is cut after the stall time instead of holding its place.
TEST_F(WaitingHostile, AnAnswerTheClientStopsReadingIsCut) {
  start();
  Account a = new_account(unique_email("reader"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(kMaxFileBytes));
  ASSERT_FALSE(HasFailure());
  const std::string download = server_->get("/v1/files/" + file_id, a.access).json_body()["url"];
  // And pages of the feed, 1.3 MB each: a few pipelined fill whatever the sockets buffer.
  json records = json::array();
  for (int i = 0; i < 60; ++i) {
    records.push_back({{"record_id", "page-" + std::to_string(i)}, {"base_version", 0}, {"key_id", b64(a.key_id)},
                       {"ciphertext", b64(random_bytes(16 * 1024))}, {"deleted", false}});
  }
  ASSERT_EQ(server_->post("/v1/sync/records", json{{"records", records}}, a.access).status, 200);
  std::string pipelined;
  for (int i = 0; i < 20; ++i) {
    pipelined += "GET /v1/sync/records?after=0&limit=500 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                 a.access + "\r\n\r\n";
  }
  const std::pair<const char*, std::string> cases[] = {
      {"20 pipelined pages of the feed", pipelined},
      {"a 25 MiB download", "GET " + download.substr(download.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  for (const auto& [name, requests] : cases) {
    SCOPED_TRACE(name);
    auto c = connect("127.0.0.18");
    ASSERT_TRUE(c->secured());
    // A small window, so that the server's side fills soon.
    const int small = 4096;
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const auto begin = Clock::now();
    c->send(requests);
    while (server_holds(server_->port(), *c) && Clock::now() - begin < 25s) std::this_thread::sleep_for(100ms);
    const auto took = Clock::now() - begin;
    std::printf("[ figures  ] %s never read: cut after %.1f s\n", name, std::chrono::duration<double>(took).count());
    EXPECT_GE(took, kStallTime - 1s);
    EXPECT_LT(took, kStallTime + 8s);
  }
}
std::string push_body(const Account& who, const std::string& record_id, std::size_t ciphertext_bytes) {
  return json{{"records", json::array({json{{"record_id", record_id}, {"base_version", 0}, {"key_id", b64(who.key_id)},
                                            {"ciphertext", b64(random_bytes(ciphertext_bytes))}, {"deleted", false}}})}}
      .dump();
}
// Eight accounts from eight addresses, each with four pushes announced at the batch limit
// and trickling a byte every 5 s: announced bytes are not held bytes, so the account beside
// them pushes and a stranger signs in as if they were not there.
TEST_F(WaitingHostile, PushesAnnouncedLargeAndTrickledHoldNoRoomFromOthers) {
  start();
  constexpr int kHolders = 8, kPerHolder = 4, kAsks = 20;
  std::vector<Account> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(new_account(unique_email("holder")));
    register_account(*server_, holders.back());
  }
  Account other = new_account(unique_email("beside"));
  register_account(*server_, other);
  std::mutex mutex;
  std::vector<std::unique_ptr<RawClient>> held;
  for (int h = 0; h < kHolders; ++h) {
    for (int i = 0; i < kPerHolder; ++i) {
      auto c = connect("127.0.5." + std::to_string(h + 1));
      ASSERT_TRUE(c->secured());
      c->send(held_push(holders[h]));
      std::lock_guard lock(mutex);
      held.push_back(std::move(c));
    }
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int tick = 1; !done; ++tick) {
      std::this_thread::sleep_for(100ms);
      if (tick % 50 != 0) continue;
      std::lock_guard lock(mutex);
      for (auto& c : held) c->send(" ");
    }
  });
  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(mutex);
        return std::ranges::all_of(held, [&](const auto& c) { return server_read_all(server_->port(), *c); });
      },
      10s));
  const auto ca = dir_.path() / "certs" / "ca.pem";
  int pushes = 0, prelogins = 0;
  for (int i = 0; i < kAsks; ++i) {
    pushes += answered_within_5s(server_->port(), ca, "127.0.0.1",
                                 push_request(other, push_body(other, "beside-" + std::to_string(i), 200)));
    prelogins += answered_within_5s(server_->port(), ca, "127.0.0.2", prelogin_request());
    std::this_thread::sleep_for(250ms);
  }
  done = true;
  trickle.join();
  std::printf("[ figures  ] beside %d pushes announced at 8 MiB and trickled: the other account's pushes %d of %d, "
              "a stranger's prelogins %d of %d answered within 5 s\n",
              kHolders * kPerHolder, pushes, kAsks, prelogins, kAsks);
  EXPECT_GE(pushes, kAsks * 95 / 100);
  EXPECT_GE(prelogins, kAsks * 95 / 100);
}
// A chunked body whose last chunk comes with the rest, written as `step`-byte chunks.
std::string chunked(std::string_view body, std::size_t step) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += step) {
    const std::string_view piece = body.substr(at, step);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size;
    out += piece;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}
struct ChunkedCase {
  const char* name;
  std::string head;  // the request up to its blank line
  std::string body;  // sent at once, or after 100 Continue when the head asks for it
  const char* status;
};
// As curl sends them: `--data @-` to the prelogin, `-T -` to an upload link (which waits for
// 100 Continue first), and a push, each with its last chunk in the same write as the rest.
TEST_F(Hostile, ChunkedBodiesAreAnsweredAsSoonAsTheirLastChunkIsIn) {
  start();
  Account a = new_account(unique_email("chunked"));
  register_account(*server_, a);
  const std::string sealed = random_bytes(100'000);
  const std::string file_id = hex(random_bytes(16));
  const json link = server_->post("/v1/files/" + file_id + "/upload",
                                  json{{"size", sealed.size()}, {"key_id", b64(a.key_id)}}, a.access)
                        .json_body()["link"];
  ASSERT_TRUE(link.is_object());
  const std::string store = std::string(link["url"]).substr(std::string(link["url"]).find("/store/"));
  const std::string host = "Host: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n";
  const std::string prelogin = R"({"email":"chunked@example.org"})";
  const ChunkedCase cases[] = {
      {"a prelogin", "POST /v1/auth/prelogin HTTP/1.1\r\n" + host +
                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
       chunked(prelogin, 7), "HTTP/1.1 200"},
      {"an upload to its link, after 100 Continue", "PUT " + store + " HTTP/1.1\r\n" + host +
                                                         "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n",
       chunked(sealed, 65536), "HTTP/1.1 200"},
      {"a push", "POST /v1/sync/records HTTP/1.1\r\n" + host + "Authorization: Bearer " + a.access +
                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n",
       chunked(push_body(a, "chunked", 50'000), 16384), "HTTP/1.1 200"},
      {"a prelogin longer than its route keeps", "POST /v1/auth/prelogin HTTP/1.1\r\n" + host +
                                                     "Transfer-Encoding: chunked\r\n",
       chunked(prelogin + std::string(kJsonBodyLimit, ' '), 4096), "HTTP/1.1 413"},
      {"another coding before chunked", "POST /v1/auth/prelogin HTTP/1.1\r\n" + host +
                                            "Transfer-Encoding: gzip, chunked\r\n",
       chunked(prelogin, 7), "HTTP/1.1 501"},
  };
  for (const ChunkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connect("127.0.0.52");
    ASSERT_TRUE(client->secured());
    const auto begin = Clock::now();
    RawAnswer answer;
    if (c.head.find("Expect: 100-continue") != std::string::npos) {
      client->send(c.head + "\r\n");
      answer = client->read_answer(2s);
      EXPECT_EQ(answer.status, 100);
    }
    client->send(answer.status == 100 ? c.body : c.head + "\r\n" + c.body);
    answer = client->read_answer(2s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    std::printf("[ figures  ] a chunked body, %s: %s after %lld ms\n", c.name,
                answer.status ? status_line(answer.head).c_str() : "unanswered", static_cast<long long>(took.count()));
    EXPECT_EQ(answer.head.substr(0, 12), c.status);
    EXPECT_LT(took, 2s);
  }
  // The chunked upload is the file.
  ASSERT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  EXPECT_EQ(server_->get(server_->get("/v1/files/" + file_id, a.access).json_body()["url"]).body, sealed);
}
// Honest clients asking at once for a page of their feed that holds one small record: a
// page takes its room as it is made, so however many ask, none is refused for room.
TEST_F(Hostile, TinyFeedPagesAskedAtOnceAreAllServed) {
  start();
  const struct {
    const char* name;
    int accounts;
    int addresses;  // the accounts are spread over these, in turn
    int rounds;
  } cases[] = {
      {"sixteen clients of sixteen addresses", 16, 16, 20},
      {"four accounts of one household behind one address", 4, 1, 20},
  };
  for (const auto& c : cases) {
    std::vector<Account> accounts(static_cast<std::size_t>(c.accounts));
    for (auto& a : accounts) {
      a = new_account(unique_email("tiny-page"));
      register_account(*server_, a);
      const Reply pushed = server_->post("/v1/sync/records",
                                         json{{"records", json::array({record_item(a, "r", 0, random_bytes(16), false)})}},
                                         a.access);
      ASSERT_EQ(pushed.status, 200) << c.name;
    }
    std::atomic<int> served{0}, refused{0}, unanswered{0};
    for (int round = 0; round < c.rounds; ++round) {
      std::latch ready(c.accounts);
      std::vector<std::thread> askers;
      for (int i = 0; i < c.accounts; ++i) {
        askers.emplace_back([&, i] {
          auto client = connect("127.0.7." + std::to_string(i % c.addresses + 1));
          ready.arrive_and_wait();
          const Account& a = accounts[static_cast<std::size_t>(i)];
          if (!client->secured() || !client->send("GET /v1/sync/records?after=0&limit=500 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Authorization: Bearer " + a.access + "\r\n\r\n")) {
            ++unanswered;
            return;
          }
          const int status = client->read_answer(10s).status;
          if (status == 200) ++served;
          else if (status == 503) ++refused;
          else ++unanswered;
        });
      }
      for (auto& t : askers) t.join();
    }
    std::printf("[ figures  ] %s, %d rounds: %d served, %d refused 503, %d unanswered\n", c.name, c.rounds,
                served.load(), refused.load(), unanswered.load());
    EXPECT_EQ(served, c.accounts * c.rounds) << c.name;
  }
}
// Pages of the feed of about 24 MiB each, asked for by 64 connections from each of two
// addresses that read them at about 150 KB/s: an answer is made within room taken for it and
// held in the budget until written, so what they hold stays within it.
TEST_F(WaitingHostile, SlowReadersOfLargePagesHoldNoMoreThanTheBudget) {
  start();
  Account a = new_account(unique_email("pages"));
  register_account(*server_, a);
  for (int batch = 0; batch < 4; ++batch) {
    json items = json::array();
    for (int i = 0; i < 5; ++i) {
      items.push_back({{"record_id", "page-" + std::to_string(batch) + "-" + std::to_string(i)}, {"base_version", 0},
                       {"key_id", b64(a.key_id)}, {"ciphertext", b64(random_bytes(1 << 20))}, {"deleted", false}});
    }
    ASSERT_EQ(server_->post("/v1/sync/records", json{{"records", items}}, a.access).status, 200);
  }
  const std::string get = "GET /v1/sync/records?after=0&limit=500 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          a.access + "\r\n\r\n";
  MemoryWatch memory(server_->pid());
  // Under a sanitizer, whose memory figures say nothing here, a few readers show the rest.
  constexpr int kPerAddress = kSanitized ? 8 : 64;
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 2 * kPerAddress; ++i) {
    auto c = connect(i < kPerAddress ? "127.0.0.60" : "127.0.0.61");
    ASSERT_TRUE(c->secured());
    const int small = 16 * 1024;
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(c->send(get));
    readers.push_back(std::move(c));
  }
  // 15 KB from each every tenth of a second, for 8 s.
  std::size_t taken = 0;
  int busy = 0, pages = 0;
  std::vector<std::string> heads(readers.size());
  for (int round = 0; round < 80; ++round) {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      const std::string got = readers[i]->read_up_to(15'000, 1ms);
      taken += got.size();
      if (heads[i].size() < 12) heads[i] += got.substr(0, 12);
    }
    std::this_thread::sleep_for(100ms);
  }
  for (const std::string& head : heads) {
    busy += head.starts_with("HTTP/1.1 503");
    pages += head.starts_with("HTTP/1.1 200");
  }
  readers.clear();
  memory.stop();
  std::printf("[ figures  ] %d slow readers of 24 MiB pages from two addresses (%zu bytes taken; %d pages, %d refused "
              "503): resident %lld -> %lld KiB at most\n",
              2 * kPerAddress, taken, pages, busy, static_cast<long long>(memory.before_kib()), static_cast<long long>(memory.peak_kib()));
  EXPECT_GT(pages, 0);
  if (!kSanitized) {
    // What the two addresses may hold, two eighths of the budget, and what their 128
    // connections hold beside it.
    EXPECT_LT(memory.grown_kib(), static_cast<std::int64_t>(2 * ServeLimits{}.body_budget_bytes / 8 / 1024) + 16 * 1024);
  }
  EXPECT_LT(bystander_time(), 2s);
}
struct CodingCase {
  const char* name;
  const char* coding;
};
// A body of a coding the server does not read has no end it can know: its answer ends the
// connection, so nothing after the header (here a DELETE of a file, as a smuggler would
// hide it) is ever taken for a request of its own.
TEST_F(Hostile, AnUnknownTransferCodingIsAnsweredAndItsBodyNeverRun) {
  start();
  Account a = new_account(unique_email("coding"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(100));
  ASSERT_FALSE(HasFailure());
  const std::string smuggled = "DELETE /v1/files/" + file_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                               a.access + "\r\nContent-Length: 0\r\n\r\n";
  const CodingCase cases[] = {
      {"gzip", "gzip"},
      {"identity", "identity"},
      {"chunked twice", "chunked, chunked"},
      {"gzip, then chunked", "gzip, chunked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connect("127.0.0.1");
    ASSERT_TRUE(client->secured());
    client->send(std::string("POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: ") + c.coding +
                 "\r\n\r\n" + smuggled);
    const std::string answer = client->read_until_closed(3s);
    std::size_t answers = 0;
    for (auto at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1)) ++answers;
    std::printf("[ figures  ] Transfer-Encoding: %s with a request behind it: %s, %s, %zu answer(s)\n", c.coding,
                status_line(answer).c_str(), client->closed() ? "closed" : "kept open", answers);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 501 Not Implemented");
    EXPECT_TRUE(client->closed());
    EXPECT_EQ(answers, 1u);
    EXPECT_EQ(server_->get("/v1/files/" + file_id, a.access).status, 200) << "the hidden DELETE was run";
  }
}
// Four pushes of 8 MiB of "[" from two accounts at once: every reader refuses them 400 on
// their depth, before the parser holds a value for each of their levels (605 MiB each).
// A body of `bytes` (about) whose records array is `item` over and over, or one record
// object of made-up keys.
std::string wide_push(std::size_t bytes, const std::string& item) {
  std::string body = "{\"records\":[";
  body.reserve(bytes + 64);
  while (body.size() + item.size() + 3 < bytes) body += item + ",";
  body += item + "]}";
  return body;
}
std::string many_keys(std::size_t bytes) {
  std::string body = "{\"records\":[{";
  body.reserve(bytes + 64);
  for (int k = 0; body.size() + 16 < bytes; ++k) body += "\"k" + std::to_string(k) + "\":0,";
  body += "\"z\":0}]}";
  return body;
}
// Pushes as wide as the body's limit allows, eight at once from eight addresses: each is
// refused before either parser builds a value for every item, so the server holds little
// more than the bodies themselves.
TEST_F(Hostile, WidePushesAreRefusedBeforeTheyCostMemory) {
  start();
  const std::size_t bytes = kRecordsBodyLimit - 64;
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"empty objects", wide_push(bytes, "{}"), 413},
      {"strings", wide_push(bytes, "\"a\""), 413},
      {"numbers", wide_push(bytes, "1"), 413},
      {"one object of many keys", many_keys(bytes), 400},
  };
  std::vector<Account> pushers(8);
  for (auto& a : pushers) {
    a = new_account(unique_email("wide"));
    register_account(*server_, a);
  }
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < pushers.size(); ++i) {
      clients.push_back(connect("127.0.6." + std::to_string(i + 1)));
      ASSERT_TRUE(clients.back()->secured()) << c.name;
    }
    MemoryWatch memory(server_->pid());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      senders.emplace_back([&, i] { clients[i]->send(push_request(pushers[i], c.body)); });
    }
    for (auto& t : senders) t.join();
    std::vector<int> statuses;
    for (auto& client : clients) statuses.push_back(client->read_answer(kSanitized ? 60s : 20s).status);
    memory.stop();
    std::printf("[ figures  ] eight pushes of 8 MiB of %s: resident %lld -> %lld KiB at most\n", c.name,
                static_cast<long long>(memory.before_kib()), static_cast<long long>(memory.peak_kib()));
    EXPECT_EQ(statuses, std::vector<int>(clients.size(), c.status)) << c.name;
    if (!kSanitized) {
      // The eight bodies are 64 MiB in the budget; what is past the budget is the parsers'.
      EXPECT_LT(memory.grown_kib(), static_cast<std::int64_t>(ServeLimits{}.body_budget_bytes / 1024)) << c.name;
    }
  }
}
TEST_F(Hostile, DeeplyNestedPushesAreRefusedBeforeTheyCostMemory) {
  start();
  Account a = new_account(unique_email("nested")), b = new_account(unique_email("nested"));
  register_account(*server_, a);
  register_account(*server_, b);
  const std::string body = "{\"records\":" + std::string(kRecordsBodyLimit - 11, '[');
  MemoryWatch memory(server_->pid());
  std::vector<std::unique_ptr<RawClient>> pushers;
  for (int i = 0; i < 4; ++i) {
    pushers.push_back(connect(i % 2 == 0 ? "127.0.0.62" : "127.0.0.63"));
    ASSERT_TRUE(pushers.back()->secured());
  }
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back([&, i] { pushers[i]->send(push_request(i % 2 == 0 ? a : b, body)); });
  }
  for (auto& t : senders) t.join();
  std::vector<int> statuses;
  for (auto& c : pushers) statuses.push_back(c->read_answer(kSanitized ? 60s : 20s).status);
  memory.stop();
  std::printf("[ figures  ] four pushes of 8 MiB of \"[\": answered %d %d %d %d; resident %lld -> %lld KiB at most\n",
              statuses[0], statuses[1], statuses[2], statuses[3], static_cast<long long>(memory.before_kib()),
              static_cast<long long>(memory.peak_kib()));
  EXPECT_EQ(statuses, std::vector<int>(4, 400));
  if (!kSanitized) {
    // The bodies themselves are within the budget; what is past it is the parser's.
    EXPECT_LT(memory.grown_kib(), static_cast<std::int64_t>(ServeLimits{}.body_budget_bytes / 1024));
  }
}

}  // namespace
}  // namespace plavo_sync::testing
