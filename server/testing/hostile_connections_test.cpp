// The server against clients that misbehave on their connections: header floods, clients
// that trickle their request or say nothing at all, crowds of silent connections from many
// addresses and from one network, connections made and reset without end, a client far
// away beside them, very long paths, weak TLS offers, paths made to forge log lines, and
// newcomers against the places of a full connection table.

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/hostile_fixture.hpp"
#include "net/serve.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

struct HeaderCase {
  const char* name;
  int fields;
  std::size_t field_bytes;
  const char* status;
};
TEST_F(Hostile, HeaderBlocksAreCappedInFieldsAndBytes) {
  start();
  const ServeLimits limits;
  const HeaderCase cases[] = {
      {"within both caps", static_cast<int>(limits.max_header_fields) - 2, 20, "HTTP/1.1 401"},
      {"one field too many", static_cast<int>(limits.max_header_fields) + 1, 20, "HTTP/1.1 431"},
      {"few fields, too many bytes", 8, limits.max_header_bytes / 4, "HTTP/1.1 431"},
  };
  for (const HeaderCase& c : cases) {
    auto client = connect("127.0.0.1");
    ASSERT_TRUE(client->secured()) << c.name;
    std::string head = "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < c.fields; ++i) head += "X-F" + std::to_string(i) + ": " + std::string(c.field_bytes, 'a') + "\r\n";
    ASSERT_TRUE(client->send(head + "Connection: close\r\n\r\n")) << c.name;
    EXPECT_EQ(status_line(client->read_until_closed(3s)).substr(0, 12), c.status) << c.name;
  }
}
// A request as a client may send it, and the first line and Allow of what the server
// answers it.
struct RequestLineCase {
  const char* name;
  std::string request;
  const char* status;
  const char* allow;  // nullptr: no Allow
};
// A header of exactly `bytes`, request line and final blank line included.
std::string header_of(std::size_t bytes) {
  const std::string start = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Pad: ";
  return start + std::string(bytes - start.size() - 4, 'a') + "\r\n\r\n";
}
TEST_F(Hostile, RequestsAreReadAndRefusedAsHttpHasThem) {
  start();
  Account a = new_account(unique_email("framed"));
  register_account(*server_, a);
  const std::size_t limit = ServeLimits().max_header_bytes;
  const std::string prelogin = R"({"email":"a@example.org"})";
  const std::string close = "Host: 127.0.0.1\r\nConnection: close\r\n";
  const std::string json_length = "Content-Type: application/json\r\nContent-Length: " + std::to_string(prelogin.size());
  const std::string bearer = "Authorization: Bearer " + a.access + "\r\n";
  const std::string absolute = "https://127.0.0.1:" + std::to_string(server_->port());
  const RequestLineCase cases[] = {
      {"an HTTP/1.1 request without Host", "POST /v1/auth/prelogin HTTP/1.1\r\nConnection: close\r\n" + json_length +
       "\r\n\r\n" + prelogin, "HTTP/1.1 400 Bad Request", nullptr},
      {"an HTTP/1.0 request without Host", "POST /v1/auth/prelogin HTTP/1.0\r\n" + json_length + "\r\n\r\n" + prelogin,
       "HTTP/1.1 200 OK", nullptr},
      {"two Host fields", "POST /v1/auth/prelogin HTTP/1.1\r\n" + close + "Host: 127.0.0.1\r\n" + json_length +
       "\r\n\r\n" + prelogin, "HTTP/1.1 400 Bad Request", nullptr},
      {"a field folded over two lines", "POST /v1/auth/prelogin HTTP/1.1\r\n" + close + "X-Note: one\r\n two\r\n" +
       json_length + "\r\n\r\n" + prelogin, "HTTP/1.1 400 Bad Request", nullptr},
      {"Content-Length folded over two lines", "POST /v1/auth/prelogin HTTP/1.1\r\n" + close +
       "Content-Type: application/json\r\nContent-Length:\r\n\t" + std::to_string(prelogin.size()) + "\r\n\r\n" + prelogin,
       "HTTP/1.1 400 Bad Request", nullptr},
      {"two Authorization fields", "GET /v1/devices HTTP/1.1\r\n" + close + bearer + "Authorization: Bearer x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", nullptr},
      {"one Authorization field", "GET /v1/devices HTTP/1.1\r\n" + close + bearer + "\r\n", "HTTP/1.1 200 OK", nullptr},
      {"a target in absolute form", "GET " + absolute + "/v1/devices HTTP/1.1\r\n" + close + bearer + "\r\n",
       "HTTP/1.1 200 OK", nullptr},
      {"a target in absolute form with a query", "GET " + absolute + "/v1/sync/records?after=0&limit=1 HTTP/1.1\r\n" +
       close + bearer + "\r\n", "HTTP/1.1 200 OK", nullptr},
      {"a target in absolute form, scheme in capitals, nowhere", "GET HTTPS://127.0.0.1/nowhere HTTP/1.1\r\n" + close +
       "\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"a method the route does not take", "POST /v1/devices HTTP/1.1\r\n" + close + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "GET"},
      {"a method neither route of the path takes", "PUT /v1/sync/records HTTP/1.1\r\n" + close + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed", "GET, POST"},
      {"HEAD on a route", "HEAD /v1/devices HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 405 Method Not Allowed", "GET"},
      {"HEAD on no route", "HEAD /nowhere HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"an unknown route", "GET /nowhere HTTP/1.1\r\n" + close + "\r\n", "HTTP/1.1 404 Not Found", nullptr},
      {"blank lines before the request line", "\r\n\r\n\nGET /nowhere HTTP/1.1\r\n" + close + "\r\n",
       "HTTP/1.1 404 Not Found", nullptr},
      {"an HTTP/1.0 request that expects 100", "POST /v1/auth/prelogin HTTP/1.0\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
       "Content-Type: application/json\r\nContent-Length: " + std::to_string(prelogin.size()) + "\r\n\r\n" + prelogin,
       "HTTP/1.1 200 OK", nullptr},
      {"a header of the whole limit", header_of(limit), "HTTP/1.1 404 Not Found", nullptr},
      {"a header a byte over, request line counted", header_of(limit + 1), "HTTP/1.1 431 Request Header Fields Too Large",
       nullptr},
      {"blank lines that pass the limit alone", std::string(limit + 2, '\n'), "HTTP/1.1 431 Request Header Fields Too Large",
       nullptr},
  };
  for (const RequestLineCase& c : cases) {
    auto client = connect("127.0.0.14");
    ASSERT_TRUE(client->secured()) << c.name;
    ASSERT_TRUE(client->send(c.request)) << c.name;
    const std::string answer = client->read_until_closed(3s);
    EXPECT_EQ(status_line(answer), c.status) << c.name;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    const auto allow = head.find("\r\nAllow: ");
    if (c.allow) {
      EXPECT_EQ(allow == std::string::npos ? std::string("(none)") : status_line(head.substr(allow + 2)),
                std::string("Allow: ") + c.allow)
          << c.name;
    } else {
      EXPECT_EQ(allow, std::string::npos) << c.name << ": " << head;
    }
  }
}
TEST_F(Hostile, AHeaderFloodIsRefusedBeforeItIsRead) {
  start();
  const pid_t pid = server_->pid();
  const std::int64_t before = resident_kib(pid);
  // 32 connections, each sending 2 MiB of header lines and never the blank line that ends
  // them: a server that kept reading would hold 64 MiB for them at once.
  const std::string line = "X-Flood: " + std::string(4000, 'a') + "\r\n";
  std::string flood;
  for (int i = 0; i < 512; ++i) flood += line;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(connect("127.0.0.2"));
    ASSERT_TRUE(clients.back()->secured());
    clients.back()->send("GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\n" + flood);
  }
  const std::int64_t grown_kib = resident_kib(pid) - before;
  for (auto& c : clients) EXPECT_EQ(status_line(c->read_until_closed(3s)), "HTTP/1.1 431 Request Header Fields Too Large");
  if (!kSanitized) {
    EXPECT_LT(grown_kib, 16 * 1024) << "the server grew by " << grown_kib << " KiB";
  }
  // It goes on serving.
  EXPECT_LT(bystander_time(), 2s);
}
TEST_F(Hostile, SlowAndSilentClientsDoNotHoldUpOthers) {
  start();
  // Silent before the TLS hello, silent after it, one header line at a time, and one body
  // byte at a time: 40 of each, from addresses of their own, all under the per-address cap.
  // The trickles start as each connection is made, so none of them ever goes quiet for
  // long; a connection that cannot even be made is already a client held up.
  std::mutex mutex;
  std::vector<std::unique_ptr<RawClient>> silent, idle, header_trickle, body_trickle;
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    while (!done) {
      {
        std::lock_guard lock(mutex);
        for (auto& c : header_trickle) c->send("X-Slow: 1\r\n");
        for (auto& c : body_trickle) c->send(" ");
      }
      std::this_thread::sleep_for(300ms);
    }
  });
  bool all_made = true;
  for (int i = 0; i < 40 && all_made; ++i) {
    auto s = connect("127.0.0.3", false), d = connect("127.0.0.4"), h = connect("127.0.0.5"), b = connect("127.0.0.6");
    all_made = s->connected() && d->secured() && h->secured() && b->secured();
    h->send("GET /v1/devices HTTP/1.1\r\n");
    b->send("POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{");
    std::lock_guard lock(mutex);
    silent.push_back(std::move(s));
    idle.push_back(std::move(d));
    header_trickle.push_back(std::move(h));
    body_trickle.push_back(std::move(b));
  }
  EXPECT_TRUE(all_made) << "connection " << silent.size() << " could not be made";
  std::this_thread::sleep_for(500ms);
  const auto took = all_made ? bystander_time() : Clock::duration::max();
  done = true;
  trickler.join();
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
struct SlowCase {
  const char* name;
  bool tls;
  const char* opening;  // sent at once after connecting
  const char* drip;     // then sent every 200 ms
};
TEST_F(WaitingHostile, ARequestMustArriveWholeWithinItsDeadline) {
  start({"--request-timeout-ms", "1000"});
  const SlowCase cases[] = {
      {"silent before the TLS hello", false, "", ""},
      {"header line by line", true, "GET /v1/devices HTTP/1.1\r\n", "X-Slow: 1\r\n"},
      {"body byte by byte", true, "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n", " "},
  };
  for (const SlowCase& c : cases) {
    // From before the connect: the header's time counts from the server's accept, and a
    // loaded machine may take a good part of it for the handshake.
    const auto begin = Clock::now();
    auto client = connect("127.0.0.7", c.tls);
    ASSERT_TRUE(c.tls ? client->secured() : client->connected()) << c.name;
    if (c.tls) client->send(c.opening);
    // Each drip on its own would keep a per-read timeout from ever firing; the whole has
    // 100 drips, 20 s, to send.
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
      client->read_until_closed(200ms);
      cut = client->closed();
      if (!cut && c.tls) cut = !client->send(c.drip);
    }
    const auto took = Clock::now() - begin;
    EXPECT_TRUE(cut) << c.name;
    EXPECT_GE(took, 900ms) << c.name;
    EXPECT_LT(took, 3s) << c.name << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  EXPECT_NE(server_->log().find("POST /v1/auth/prelogin 408\n"), std::string::npos) << server_->log();
}
TEST_F(Hostile, ConnectionsOverThePerAddressCapAreClosedAtOnce) {
  start();
  const std::size_t cap = ServeLimits{}.max_connections_per_address;
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < cap; ++i) {
    held.push_back(connect("127.0.0.8"));
    ASSERT_TRUE(held.back()->secured()) << i;
  }
  for (int i = 0; i < 4; ++i) {
    const auto begin = Clock::now();
    auto extra = connect("127.0.0.8");
    EXPECT_FALSE(extra->secured()) << i;
    EXPECT_LT(Clock::now() - begin, 1s) << i;
  }
  EXPECT_LT(bystander_time(), 2s);
  // A place freed is a place again.
  held.pop_back();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(connect("127.0.0.8")->secured());
}
TEST_F(Hostile, LoggedPathsCannotForgeLines) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {"/x%0aPOST%20/v1/auth/login%20200%0aGET%20/x", R"(GET /x\x0aPOST\x20/v1/auth/login\x20200\x0aGET\x20/x 404)"},
      {"/a%0d%1b[2K%7f", R"(GET /a\x0d\x1b[2K\x7f 404)"},
      {"/back%5cslash", R"(GET /back\x5cslash 404)"},
      {"/caf%c3%a9", R"(GET /caf\xc3\xa9 404)"},
  };
  for (const auto& [path, logged] : cases) {
    auto client = connect("127.0.0.1");
    ASSERT_TRUE(client->secured());
    client->send(std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(client->read_until_closed(3s)).substr(0, 12), "HTTP/1.1 404") << path;
  }
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  std::vector<std::string> lines;
  std::istringstream log(server_->log());
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  std::vector<std::string> expected;
  for (const auto& [path, logged] : cases) expected.push_back(logged);
  EXPECT_EQ(lines, expected);
}
struct CrowdCase {
  const char* name;
  int addresses;
  bool tls;
  std::size_t places;
};
TEST_F(Crowded, SilentConnectionsFromManyAddressesCannotLockOutASignedInClient) {
  // Five seconds of asks, the crowd's silent connections turning over all the while: where
  // the table let the crowd take the client's place, most of them went unanswered.
  constexpr int kAsks = 20;
  const CrowdCase cases[] = {
      {"40 addresses x 64, silent before the TLS hello", 40, false, 768},
      {"8 addresses x 64, silent after the handshake", 8, true, 344},
  };
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_crowded(c.places));
    MemoryWatch memory(server_->pid());
    int answered = 0;
    std::size_t opened = 0;
    {
      SilentCrowd crowd(server_->port(), ca(), c.addresses, 64, c.tls);
      std::this_thread::sleep_for(1s);  // the table full and turning over
      answered = answered_in_time(kAsks, 250ms);
      opened = crowd.opened();
    }
    memory.stop();
    std::printf("[ figures  ] %s: %d of %d answered within 5 s; %zu connections opened; resident %lld -> %lld KiB\n",
                c.name, answered, kAsks, opened, static_cast<long long>(memory.before_kib()),
                static_cast<long long>(memory.peak_kib()));
    EXPECT_GE(answered, kAsks * 95 / 100);
    EXPECT_GT(opened, static_cast<std::size_t>(c.addresses * 64)) << "the server never closed a silent connection";
    if (!kSanitized) {
      EXPECT_LT(memory.grown_kib(), 64 * 1024);
    }
    server_.reset();
  }
}
TEST_F(Crowded, ANewcomerNeverDisplacesAConnectionInsideARequest) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(344));
  // A whole header sent, the body on its way at a slow but accepted pace, while a crowd
  // bigger than the table keeps reconnecting: the pusher's address holds one place, fewer
  // than any of the crowd's, so no newcomer of the crowd may take it.
  auto pusher = connect("127.0.0.2");
  ASSERT_TRUE(pusher->secured());
  const std::string item = json{{"record_id", "slow"}, {"base_version", 0}, {"key_id", b64(bystander_.key_id)},
                                {"ciphertext", b64(random_bytes(300'000))}, {"deleted", false}}
                               .dump();
  const std::string body = R"({"records":[)" + item + "]}";
  ASSERT_TRUE(pusher->send("POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           bystander_.access + "\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n"));
  {
    // The crowd gathers on a thread of its own while the body keeps above the slowest pace:
    // under a sanitizer on a loaded machine its 512 handshakes take longer than a body may
    // stand still, and the table is full long before they are all made.
    std::unique_ptr<SilentCrowd> crowd;
    std::atomic<bool> gathered{false};
    std::thread gather([&] {
      crowd = std::make_unique<SilentCrowd>(server_->port(), ca(), 8, 64, true);
      gathered = true;
    });
    constexpr std::size_t kWhileGathering = 2048;  // every 200 ms: 10 KB/s
    const std::size_t step = body.size() / 20 + 1;
    std::size_t at = 0;
    bool sent = true;
    while (sent && at < body.size()) {
      const std::size_t piece = gathered ? step : kWhileGathering;
      sent = pusher->send(std::string_view(body).substr(at, piece));
      EXPECT_TRUE(sent) << "cut at byte " << at;
      at += piece;
      std::this_thread::sleep_for(200ms);
    }
    gather.join();
  }
  EXPECT_EQ(status_line(pusher->read_until_closed(5s)), "HTTP/1.1 200 OK");
}
// Connections made and reset from a few addresses against a small table, each held among
// the last few and reset just before the next is made, so that places are given up and
// taken at the same moments, over and over: the server neither crashes nor stops serving.
// (The table before this one, whose line a newcomer and a connection on its way out could
// both unlink, freed one entry twice under this load.) Under the sanitizers, which see such
// a fault when it happens, it runs for as many cycles as that took there; the optimised
// build, which sees it only if the server falls over, cycles for 20 s.
constexpr std::size_t kCycles = kSanitized ? 2'500'000 : 500'000;
constexpr auto kCyclingTime = kSanitized ? 200s : 20s;
TEST_F(Crowded, ConnectAndCloseCyclingCannotBreakTheTable) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(150));
  const auto begin = Clock::now();
  std::size_t cycles = 0;
  {
    ConnectCycler cycler(server_->port(), 3, 5, 10, 1ms, kCycles);
    while (!cycler.finished() && Clock::now() - begin < kCyclingTime) std::this_thread::sleep_for(100ms);
    cycles = cycler.cycles();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("[ figures  ] %zu connections made and reset in %.1f s (%.0f a second)\n", cycles, seconds,
              static_cast<double>(cycles) / seconds);
  EXPECT_EQ(::waitpid(server_->pid(), nullptr, WNOHANG), 0) << "the server is gone:\n" << server_->log().substr(0, 4000);
  EXPECT_EQ(answered_in_time(5, 0ms), 5);
}
// A signed-in client 80 ms away, on fresh or kept-alive connections, over TLS 1.2 or 1.3.
struct FarClient {
  const char* name;
  bool kept_alive;
  int tls_version;  // 0: the highest, TLS 1.3
};
// How long the far client's request has to be answered. Under a sanitizer on a loaded
// machine every request of the far client is answered, but its own instrumented TLS and the
// server's take longer than 5 s for some: there the check is that it is served at all.
constexpr auto kFarAnswerTime = kSanitized ? std::chrono::seconds(20) : std::chrono::seconds(5);
// The far client's `asks` requests through the relay, one every `every`, a GET of its
// devices and a one-record push in turn: how many were answered 200 within kFarAnswerTime of
// starting (a fresh connection's from its connect, and under a sanitizer made again within
// that time when its handshake fails; a kept-alive one the server closed is made again within
// that time).
int far_answered(const FarClient& kind, int relay_port, const std::filesystem::path& ca, const Account& who, int asks,
                 std::chrono::milliseconds every) {
  const TlsOffer offer{kind.tls_version, nullptr, nullptr};
  const std::string connection = kind.kept_alive ? "" : "Connection: close\r\n";
  const auto request = [&](int i) {
    if (i % 2 == 0) {
      return "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access + "\r\n" +
             connection + "\r\n";
    }
    const std::string body =
        json{{"records", json::array({json{{"record_id", "far-" + hex(random_bytes(8))}, {"base_version", 0},
                                           {"key_id", b64(who.key_id)}, {"ciphertext", b64(random_bytes(200))},
                                           {"deleted", false}}})}}
            .dump();
    return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access + "\r\n" +
           connection + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  int answered = 0;
  std::unique_ptr<RawClient> kept;
  for (int i = 0; i < asks; ++i) {
    const auto begin = Clock::now();
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(begin + kFarAnswerTime - Clock::now());
    };
    bool ok = false;
    if (kind.kept_alive) {
      while (!ok && left() > 0ms) {
        if (!kept || !kept->still_open()) kept = std::make_unique<RawClient>(relay_port, ca, "127.0.0.1", true, offer);
        if (!kept->secured() || !kept->send(request(i))) {
          kept.reset();
          std::this_thread::sleep_for(50ms);
          continue;
        }
        ok = kept->read_answer(left()).status == 200;
        if (!ok) kept.reset();
      }
    } else {
      // Under a sanitizer a handshake beside the crowd may take longer than the client waits
      // for one (5 s): there it connects again, within the same time for the answer.
      do {
        RawClient c(relay_port, ca, "127.0.0.1", true, offer);
        if (c.secured() && c.send(request(i))) ok = c.read_until_closed(left()).starts_with("HTTP/1.1 200");
        if (!ok && kSanitized) std::this_thread::sleep_for(50ms);
      } while (!ok && kSanitized && left() > 0ms);
    }
    if (ok && left() >= 0ms) ++answered;
    std::this_thread::sleep_for(every);
  }
  return answered;
}
struct FarCrowd {
  const char* name;
  std::size_t places;      // the table, filled by the crowd
  int addresses;           // of the crowd, 64 connections each
  std::size_t body_bytes;  // 0: a silent crowd, bigger than the table, reconnecting at once
  std::chrono::milliseconds over;
};
// The whole table held against a signed-in client 80 ms away (a relay delays each chunk 40
// ms each way): by one-byte bodies on an open route, whose byte comes 3 s before the body's
// stall time (a second before it, on two busy processors the server read none of 59 such
// bytes in time, and cut every one of those bodies rightly); by 64 KiB bodies at the
// slowest pace, which together hold the whole body budget; and by a silent crowd bigger
// than the table that reconnects as fast as it is closed. Whatever it takes the crowd, the
// far client's handshake and header are slower than the crowd's turnover; only its share of
// the table, and of the memory, keeps it served. It runs alone, as the checks that time a
// bystander do: each ask has 5 s, which other crowds beside it on the same two
// processors would spend too.
TEST_F(TimedCrowded, AClientFarAwayIsServedBesideCrowdsThatFillTheTable) {
  const FarCrowd crowds[] = {
      // A whole table: on a table of 1,024 so few bodies were sent whole at their pace
      // before the far client's asks ended (0 to 36) that whether any was answered was luck.
      {"64 addresses x 64 holding one-byte bodies on an open route", 4096, 64, 1, 7s},
      {"64 addresses x 64 sending 64 KiB bodies at 8 KiB/s on an open route", 4096, 64, 64 * 1024, 8s},
      {"80 addresses x 64 silent, reconnecting as fast as they are closed", 4096, 80, 0, 0s},
  };
  const FarClient kinds[] = {{"fresh, TLS 1.2", false, TLS1_2_VERSION},
                             {"fresh, TLS 1.3", false, 0},
                             {"kept alive, TLS 1.2", true, TLS1_2_VERSION},
                             {"kept alive, TLS 1.3", true, 0}};
  // Where the table gave the crowd the far client's places, 7 to 9 of 20 fresh connections
  // were answered beside the bodies and none beside the silent crowd: ten asks tell it.
  constexpr int kAsks = 10;
  for (const FarCrowd& crowd : crowds) {
    SCOPED_TRACE(crowd.name);
    ASSERT_NO_FATAL_FAILURE(start_crowded(crowd.places));
    const DelayRelay relay(server_->port(), "127.0.0.1", 40ms);
    ASSERT_GT(relay.port(), 0);
    std::vector<int> answered(std::size(kinds));
    {
      std::unique_ptr<BodyHolders> holders;
      std::unique_ptr<SilentCrowd> silent;
      if (crowd.body_bytes > 0) {
        holders = std::make_unique<BodyHolders>(server_->port(), ca(), crowd.addresses, 64, crowd.body_bytes, crowd.over);
        const auto until = Clock::now() + 60s;
        while (holders->established() < crowd.places && Clock::now() < until) std::this_thread::sleep_for(100ms);
      } else {
        silent = std::make_unique<SilentCrowd>(server_->port(), ca(), crowd.addresses, 64, false);
      }
      std::this_thread::sleep_for(1s);  // the table full and turning over
      std::vector<std::thread> far;
      for (std::size_t k = 0; k < std::size(kinds); ++k) {
        far.emplace_back([&, k] { answered[k] = far_answered(kinds[k], relay.port(), ca(), bystander_, kAsks, 250ms); });
      }
      for (auto& t : far) t.join();
      // A body sent whole at its pace is answered (a sanitized server is too slow to say).
      // Under a sanitizer, or on two processors shared with other work, the crowd's own 64
      // threads writing through OpenSSL's locks fall behind that pace: the server cuts those
      // as stalled, and the crowd, reconnecting, still holds the table.
      // A starved crowd also reads its answers late: each of its threads makes its members'
      // handshakes again one after another between its reads, and on one busy processor the
      // first answer it read came 13 s after the far client's last (none by then, 64 bodies
      // sent at their pace). So the answers are awaited a while, not asked at once.
      if (holders && !kSanitized) {
        eventually([&] { return holders->paced() == 0 || holders->answered() > 0; }, 30s);
      }
      if (holders) {
        std::printf("[ figures  ] %s: %zu bodies sent at their pace, %zu answered\n", crowd.name, holders->paced(),
                    holders->answered());
        if (holders->paced() > 0 && !kSanitized) {
          EXPECT_GT(holders->answered(), 0u) << "the holders' bodies were never answered";
        }
      }
    }
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      std::printf("[ figures  ] %s: %s, 80 ms away: %d of %d answered within %lld s\n", crowd.name, kinds[k].name,
                  answered[k], kAsks, static_cast<long long>(kFarAnswerTime.count()));
      EXPECT_GE(answered[k], kAsks * 95 / 100) << kinds[k].name;
    }
    server_.reset();
  }
}
// A connection that has done its handshake and then says nothing holds OpenSSL's state and
// little else: no record buffers, no read buffer.
TEST_F(Crowded, AConnectionSilentAfterItsHandshakeCostsLittle) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(4096));
  constexpr int kAddresses = 32, kPerAddress = 64;
  const std::int64_t before = resident_kib(server_->pid());
  std::vector<std::unique_ptr<RawClient>> held;
  for (int a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < kPerAddress; ++i) {
      held.push_back(std::make_unique<RawClient>(server_->port(), ca(), "127.0.4." + std::to_string(a + 1)));
      ASSERT_TRUE(held.back()->secured());
    }
  }
  std::this_thread::sleep_for(500ms);
  const std::int64_t per_connection = (resident_kib(server_->pid()) - before) * 1024 / (kAddresses * kPerAddress);
  std::printf("[ figures  ] %d connections silent after their handshake: %lld bytes each\n", kAddresses * kPerAddress,
              static_cast<long long>(per_connection));
  if (!kSanitized) {
    EXPECT_LT(per_connection, 24 * 1024);
  }
  EXPECT_EQ(answered_in_time(1, 0ms), 1);
}
TEST_F(Hostile, AVeryLongPathIsAnswered) {
  start();
  for (const std::size_t length : {std::size_t{10'000}, std::size_t{30'000}}) {
    auto client = connect("127.0.0.13");
    ASSERT_TRUE(client->secured());
    std::string path = "/v1/files";
    while (path.size() < length) path += "/aaaaaaa";
    client->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Within the header's 16 KiB a route is looked for; beyond it the header is refused.
    EXPECT_EQ(status_line(client->read_until_closed(3s)).substr(0, 12), length < 16'000 ? "HTTP/1.1 404" : "HTTP/1.1 431")
        << length;
  }
  EXPECT_LT(bystander_time(), 2s);
}
struct CipherCase {
  const char* name;
  TlsOffer offer;
  bool accepted;
};
TEST_F(Hostile, TlsOffersOnlyForwardSecretAeadSuites) {
  start();
  const CipherCase cases[] = {
      {"TLS 1.3", {0, nullptr}, true},
      {"TLS 1.2, AES-GCM", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
      {"TLS 1.2, AES-256-GCM", {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384"}, true},
      {"TLS 1.2, ChaCha20-Poly1305", {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
      {"TLS 1.2, CBC with SHA-1", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA"}, false},
      {"TLS 1.2, CBC with SHA-2", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384"}, false},
      {"TLS 1.1", {TLS1_1_VERSION, "ALL:@SECLEVEL=0"}, false},
  };
  for (const CipherCase& c : cases) {
    auto client = std::make_unique<RawClient>(server_->port(), dir_.path() / "certs" / "ca.pem", "127.0.0.1", true, c.offer);
    EXPECT_EQ(client->secured(), c.accepted) << c.name << " " << client->cipher();
  }
}
struct GroupCase {
  const char* name;
  TlsOffer offer;
  const char* group;  // the one agreed on; nullptr: refused
};
// Key exchange only over X25519, P-256 and P-384: a finite-field group would cost the server
// a fifth of a second of a processor for each hello that offers nothing else.
TEST_F(Hostile, KeyExchangeIsOnlyOverEllipticCurves) {
  start();
  const GroupCase cases[] = {
      {"TLS 1.3, X25519", {0, nullptr, "X25519"}, "X25519"},
      {"TLS 1.3, P-256", {0, nullptr, "P-256"}, "prime256v1"},
      {"TLS 1.3, P-384", {0, nullptr, "P-384"}, "secp384r1"},
      {"TLS 1.3, ffdhe8192 only", {0, nullptr, "ffdhe8192"}, nullptr},
      {"TLS 1.3, ffdhe2048 only", {0, nullptr, "ffdhe2048"}, nullptr},
      {"TLS 1.3, X448 only", {0, nullptr, "X448"}, nullptr},
      {"TLS 1.3, P-521 only", {0, nullptr, "P-521"}, nullptr},
      // In TLS 1.2 the client must also offer the curve of the server's key, P-256.
      {"TLS 1.2, P-384 first", {TLS1_2_VERSION, nullptr, "P-384:P-256"}, "secp384r1"},
      {"TLS 1.2, ffdhe8192 only", {TLS1_2_VERSION, nullptr, "ffdhe8192"}, nullptr},
  };
  for (const GroupCase& c : cases) {
    auto client = std::make_unique<RawClient>(server_->port(), dir_.path() / "certs" / "ca.pem", "127.0.0.1", true, c.offer);
    EXPECT_EQ(client->secured(), c.group != nullptr) << c.name;
    if (c.group) {
      EXPECT_EQ(client->group(), c.group) << c.name;
    }
  }
  EXPECT_LT(bystander_time(), 2s);
}
// SIGTERM with bodies trickling in and an answer read slowly: the server exits 0 once its 2 s
// grace for them is over, not at its 10 s cut of what stands still.
TEST_F(Hostile, StopEndsWithinTenSecondsWhateverIsInFlight) {
  start();
  Account a = new_account(unique_email("stop"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(4 << 20));
  ASSERT_FALSE(HasFailure());
  const std::string download = server_->get("/v1/files/" + file_id, a.access).json_body()["url"];
  const std::string heads[] = {
      "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n\r\n{",
      "PUT " + upload_path(*server_, a, 1 << 20) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n",
      "PUT " + upload_path(*server_, a, kMaxFileBytes) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
          std::to_string(kMaxFileBytes) + "\r\n\r\n",
  };
  std::vector<std::unique_ptr<RawClient>> trickling;
  for (const std::string& head : heads) {
    trickling.push_back(connect("127.0.0.54"));
    ASSERT_TRUE(trickling.back()->secured());
    trickling.back()->send(head);
  }
  auto reader = connect("127.0.0.55");
  ASSERT_TRUE(reader->secured());
  const int small = 4096;
  ::setsockopt(reader->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  reader->send("GET " + download.substr(download.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : trickling) c->send("a");
      reader->read_up_to(100, 1ms);
      std::this_thread::sleep_for(200ms);
    }
  });
  // Every body under way and the download's answer waiting for its reader.
  EXPECT_TRUE(eventually(
      [&] {
        const auto answer = server_end(server_->port(), *reader);
        return answer && answer->unsent > 0 &&
               std::ranges::all_of(trickling, [&](const auto& c) { return server_read_all(server_->port(), *c); });
      },
      10s));
  const auto begin = Clock::now();
  const int status = server_->stop(SIGTERM, 60s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  done = true;
  trickle.join();
  std::printf("[ figures  ] SIGTERM beside three trickled bodies and a slow download: %s after %lld ms\n",
              status == 0 ? "exit 0" : "no clean exit (killed at 60 s)", static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0);
  // The server's 2 s grace and a margin, well short of its own 10 s cut of a body or an
  // answer that stands still, which a stop without the grace would wait for.
  EXPECT_LT(took, kSanitized ? 7s : 5s);
}
// A request whose client goes before its body is whole is a line of the log too.
TEST_F(Hostile, ARequestWhoseClientLeavesMidBodyIsLogged) {
  start();
  {
    auto c = connect("127.0.0.56");
    ASSERT_TRUE(c->secured());
    c->send("POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n{\"email\"");
    EXPECT_TRUE(eventually([&] { return server_read_all(server_->port(), *c); }, 10s));
  }
  // The client gone, the server logs the request as it sees the end of its connection.
  eventually([&] { return server_->log().find("POST /v1/auth/prelogin 400\n") != std::string::npos; }, 10s);
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  EXPECT_NE(server_->log().find("POST /v1/auth/prelogin 400\n"), std::string::npos) << server_->log();
}
// Silent TCP connections from `count` /64s of 2001:db8:5::/48, one from each, each opened
// again once the server closes it, until the object goes.
class OneNetworksCrowd {
 public:
  OneNetworksCrowd(int port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
    thread_ = std::thread([this] { hold(); });
  }
  ~OneNetworksCrowd() {
    done_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t opened() const { return opened_; }

 private:
  void hold() {
    std::vector<pollfd> polled(fds_.size());
    while (!done_) {
      for (std::size_t i = 0; i < fds_.size() && !done_; ++i) {
        if (fds_[i] >= 0) continue;
        char from[64];
        std::snprintf(from, sizeof from, "2001:db8:5:%zx::1", i);
        // The socket of the connection, not of its client: connect_from is the client's helper.
        RawClient probe(port_, {}, from, false);
        if (!probe.connected()) continue;
        fds_[i] = ::dup(probe.fd());
        ++opened_;
      }
      for (std::size_t i = 0; i < fds_.size(); ++i) polled[i] = {fds_[i], POLLIN, 0};
      ::poll(polled.data(), polled.size(), 50);
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          ::close(fds_[i]);
          fds_[i] = -1;
        }
      }
    }
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};
// One IPv6 /48, a common allocation for one customer, holding 4,200 /64s with a silent
// connection from each: it is one network, so it gives way to a client of another network.
TEST_F(Crowded, OneNetworksManySixtyFoursCannotLockOutAFreshClient) {
  constexpr int kAsks = 20;
  int answered = -1;
  std::size_t opened = 0;
  const std::string refused = in_network_of_its_own({"2001:db8:5::/48", "2001:db8:77::/48"}, [&] {
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs",
                                              std::vector<std::string>{"--bind", "::", "--max-connections", "4096"},
                                              4096 + 512);
    if (!server_->started()) return;
    const auto ca = dir_.path() / "certs" / "ca.pem";
    {
      OneNetworksCrowd crowd(server_->port(), 4200);
      // The table full and turning over: every /64 has had a connection, more than it holds.
      for (const auto until = Clock::now() + 30s; crowd.opened() < 4200 && Clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
      }
      answered = 0;
      for (int i = 0; i < kAsks; ++i) {
        answered += answered_within_5s(server_->port(), ca, "2001:db8:77::1", prelogin_request());
        std::this_thread::sleep_for(250ms);
      }
      opened = crowd.opened();
    }
    server_.reset();
  });
  if (!refused.empty()) GTEST_SKIP() << refused << " (the connection table's own cases cover networks)";
  std::printf("[ figures  ] 4,200 /64s of one /48, a silent connection each (%zu opened): %d of %d fresh clients "
              "answered within 5 s\n",
              opened, answered, kAsks);
  // A crowd that could not connect would leave the table empty and prove nothing.
  EXPECT_GE(opened, 4200u);
  EXPECT_GE(answered, kAsks * 95 / 100);
}
// One address fills most of a small table: connections that have only shaken hands, and
// pushes of 500 records, each inside its handler, waiting for the writer (one at it, the
// others among the few that may wait) while the test holds the database. A crowd of eight
// other addresses then keeps trying to take places. It may take the idle ones, furthest from
// an answer, but never one whose handler runs, nor one whose answer is being read once the
// database is let go: every push is answered whole. About 3 s.
TEST_F(Crowded, ANewcomerNeverDisplacesAConnectionWhoseHandlerRuns) {
  constexpr std::size_t kPlaces = 24;
  constexpr int kIdle = 8, kPushes = 12, kRecords = 500;
  const auto data = dir_.path() / "data";
  server_ = std::make_unique<ServerProcess>(
      dir_.path() / "certs",
      std::vector<std::string>{"--max-connections", std::to_string(kPlaces), "--data", data.string()},
      static_cast<long>(kPlaces) + 512);
  ASSERT_TRUE(server_->started());
  Account owner = new_account(unique_email("held"));
  register_account(*server_, owner);
  const std::string from = "127.0.0.2";
  // Silent since their handshake: the address's oldest places.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(connect(from));
    ASSERT_TRUE(idle.back()->secured());
  }
  std::vector<std::unique_ptr<RawClient>> pushers;
  std::vector<std::string> pushes;
  for (int p = 0; p < kPushes; ++p) {
    json records = json::array();
    for (int i = 0; i < kRecords; ++i) {
      const std::string id = "held-" + std::to_string(p) + "-" + std::to_string(i);
      records.push_back(record_item(owner, id, 0, random_bytes(16), false));
    }
    pushes.push_back(push_request(owner, records, false));
    pushers.push_back(connect(from));
    ASSERT_TRUE(pushers.back()->secured());
  }
  // The server waits for the database at most 5 s before it gives up on a write: it is let
  // go well before, whatever the load.
  auto held = std::make_unique<HeldDatabase>(data / "plavo-sync.db");
  const auto let_go_by = Clock::now() + 4s;
  for (std::size_t p = 0; p < pushers.size(); ++p) ASSERT_TRUE(pushers[p]->send(pushes[p]));
  // Each push read whole by the server, and so past its gate and inside its handler.
  const auto all_read = [&] {
    return std::ranges::all_of(pushers, [&](const auto& c) { return server_read_all(server_->port(), *c); });
  };
  const auto sent = Clock::now();
  while (Clock::now() - sent < 2500ms && !all_read()) std::this_thread::sleep_for(20ms);
  const auto read_in = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  ASSERT_TRUE(all_read()) << "the server had not read the pushes after " << shown(read_in);
  std::this_thread::sleep_for(200ms);
  int idle_displaced = 0, pushers_closed = 0;
  std::size_t opened = 0;
  std::vector<RawAnswer> answers;
  {
    SilentCrowd crowd(server_->port(), ca(), 8, 8, false);
    std::this_thread::sleep_until(std::min(Clock::now() + 1s, let_go_by));
    for (auto& c : idle) idle_displaced += c->still_open() ? 0 : 1;
    // Looked at without reading: nothing may have come to them yet, nor may they be closed.
    for (auto& c : pushers) {
      pollfd p{c->fd(), POLLIN | POLLRDHUP, 0};
      pushers_closed += ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0 ? 1 : 0;
    }
    held.reset();
    // The answers are made and written while the crowd goes on.
    for (auto& c : pushers) answers.push_back(c->read_answer(10s));
    opened = crowd.opened();
  }
  int whole = 0;
  for (std::size_t p = 0; p < answers.size(); ++p) {
    SCOPED_TRACE("push " + std::to_string(p));
    EXPECT_EQ(answers[p].status, 200) << status_line(answers[p].head);
    if (answers[p].status != 200) continue;
    const json results = json::parse(answers[p].body, nullptr, false);
    const bool all_accepted =
        results.is_object() && results["results"].size() == static_cast<std::size_t>(kRecords) &&
        std::ranges::all_of(results["results"], [](const json& r) { return r["status"] == "accepted"; });
    EXPECT_TRUE(all_accepted) << answers[p].body.substr(0, 200);
    whole += all_accepted ? 1 : 0;
  }
  std::printf("[ figures  ] %d of %d pushes inside their handlers answered whole, %d closed while their handlers "
              "were held (read whole in %s); %d of %d idle connections of the same address displaced; %zu "
              "connections of the crowd opened\n",
              whole, kPushes, pushers_closed, shown(read_in).c_str(), idle_displaced, kIdle, opened);
  EXPECT_EQ(pushers_closed, 0);
  // The crowd did take places from the address: the check is not passed for want of trying.
  EXPECT_EQ(idle_displaced, kIdle);
}
// The other side of it: an answer its client does not read holds no place. One address fills
// a small table with connections that each ask for more pages of the feed than the sockets
// buffer and read nothing, so the server's writes wait; newcomers of other addresses are let
// in, one after another, in their places. About 2 s.
TEST_F(WaitingCrowded, ANewcomerTakesThePlaceOfAnAnswerItsClientDoesNotRead) {
  constexpr std::size_t kPlaces = 4;
  constexpr int kNewcomers = 3;
  ASSERT_NO_FATAL_FAILURE(start_crowded(kPlaces));
  json records = json::array();
  for (int i = 0; i < 60; ++i) {
    records.push_back(record_item(bystander_, "page-" + std::to_string(i), 0, random_bytes(16 * 1024), false));
  }
  ASSERT_EQ(server_->post("/v1/sync/records", json{{"records", records}}, bystander_.access).status, 200);
  // The connections of this setting up, of the readers' own network, let go of their places
  // first: one the server had not yet seen closed (on two busy processors) left the last
  // reader none, since a newcomer takes no place from an address that holds fewer than its own.
  ASSERT_TRUE(eventually([&] { return server_connections(server_->port()) == 0; }, 5s));
  std::string pages;  // of 1.3 MB each
  for (int i = 0; i < 40; ++i) {
    pages += "GET /v1/sync/records?after=0&limit=500 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
             bystander_.access + "\r\n\r\n";
  }
  std::vector<std::unique_ptr<RawClient>> readers;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    readers.push_back(connect("127.0.0.2"));
    ASSERT_TRUE(readers.back()->secured());
    // A small window, so that the server's side fills soon.
    const int small = 4096;
    ::setsockopt(readers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(readers.back()->send(pages));
  }
  // Until what the server has written to each has not moved for a while: the buffers full,
  // every answer's writes waiting (a page being made in between stops it only for moments).
  std::vector<std::optional<ServerEnd>> last(readers.size());
  int still = 0;
  for (const auto begin = Clock::now(); still < 3 && Clock::now() - begin < 8s;) {
    std::this_thread::sleep_for(200ms);
    bool stuck = true;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      const auto now = server_end(server_->port(), *readers[i]);
      stuck = stuck && now && now->unsent > 0 && now == last[i];
      last[i] = now;
    }
    still = stuck ? still + 1 : 0;
  }
  // Each kept open once answered, so that the next must find a place of its own.
  int answered = 0;
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (int i = 0; i < kNewcomers; ++i) {
    newcomers.push_back(connect("127.0.0." + std::to_string(3 + i)));
    RawClient& c = *newcomers.back();
    if (c.secured() && c.send(prelogin_request()) && c.read_answer(5s).status == 200) ++answered;
  }
  std::printf("[ figures  ] %d of %d newcomers answered beside a full table of answers nobody reads\n", answered,
              kNewcomers);
  EXPECT_EQ(answered, kNewcomers);
}

}  // namespace
}  // namespace plavo_sync::testing
