// The server against clients that misbehave on purpose: header floods, clients that trickle
// their request or say nothing at all, crowds of silent connections from many addresses,
// bodies sent without an account, uploads left unfinished, very long paths, weak TLS offers
// and paths made to forge log lines. Every client here is a connection written by hand
// from a loopback address of its own (the whole of 127.0.0.0/8 is this machine), bounded in
// count and time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <latch>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/harness.hpp"
#include "testing/hostile_clients.hpp"
#include "net/serve.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string prelogin_request() {
  const std::string body = R"({"email":"bystander@example.org"})";
  return "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// Whether `condition` holds within `within`, asked every 20 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds within) {
  for (const auto until = Clock::now() + within; !condition();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The server's end of the client's connection: the bytes it holds unread, and those it has
// written that the client has not taken; none when it is gone. The kernel is asked about that
// one socket: /proc/net/tcp lists every socket of the machine, over a hundred thousand beside
// the crowds of other checks, and takes a quarter of a second to read.
struct ServerEnd {
  std::uint32_t unread = 0, unsent = 0;
  bool operator==(const ServerEnd&) const = default;
};
std::optional<ServerEnd> server_end(int server_port, const RawClient& client) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;
  ask.req.sdiag_family = AF_INET;
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  ask.req.id.idiag_sport = htons(static_cast<std::uint16_t>(server_port));
  ask.req.id.idiag_dport = local.sin_port;
  ask.req.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  ask.req.id.idiag_dst[0] = local.sin_addr.s_addr;
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  alignas(nlmsghdr) char answer[8192];
  const bool asked = ::send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask);
  const ssize_t n = asked ? ::recv(fd, answer, sizeof answer, 0) : -1;
  ::close(fd);
  const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) || head->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return std::nullopt;
  }
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  return ServerEnd{found->idiag_rqueue, found->idiag_wqueue};
}

bool server_read_all(int server_port, const RawClient& client) {
  const auto end = server_end(server_port, client);
  return end && end->unread == 0;
}


class Hostile : public ::testing::Test {
 protected:
  // The server closes on these clients on purpose; a write after that must fail, not kill.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::move(args));
    ASSERT_TRUE(server_->started());
  }
  std::unique_ptr<RawClient> connect(const std::string& from, bool tls = true) const {
    return std::make_unique<RawClient>(server_->port(), dir_.path() / "certs" / "ca.pem", from, tls);
  }
  // How long a well-behaved request from an address of its own takes to be answered; fails
  // the test when it is not answered with 200.
  Clock::duration bystander_time() const {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    EXPECT_TRUE(c->secured());
    if (!c->secured()) return Clock::duration::max();
    c->send(prelogin_request());
    const std::string answer = c->read_until_closed(3s).substr(0, 12);
    EXPECT_EQ(answer, "HTTP/1.1 200");
    return Clock::now() - begin;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

// How CTest runs a check is marked where it is declared, by its fixture, and labelled so
// (server/CMakeLists.txt), so a check renamed keeps its place: those that time a bystander
// beside a load run alone; those that wait on the server's clocks take one processor.
class TimedHostile : public Hostile {};
class WaitingHostile : public Hostile {};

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
  const std::size_t limit = ServeLimits().max_header_bytes;
  const std::string prelogin = R"({"email":"a@example.org"})";
  const std::string close = "Host: 127.0.0.1\r\nConnection: close\r\n";
  const RequestLineCase cases[] = {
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

std::string devices_request(const std::string& token) {
  return "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
}

// The server as a crowd finds it: a connection table set outright, descriptors enough for
// it, and an account for the client that only wants to be served.
// Below, with the store's checks.
std::string push_request(const Account& who, const json& records, bool keep_alive);
std::string push_request(const Account& who, const std::string& body, bool keep_alive = false);
json record_item(const Account& who, const std::string& id, std::int64_t base, const Bytes& ciphertext, bool deleted);

class Crowded : public Hostile {
 protected:
  // `on_disk`: the store in a folder of the test's (--data), every commit flushed, as the
  // checks of the writer's time need it; else in memory.
  void start_crowded(std::size_t places, bool on_disk = false) {
    std::vector<std::string> args{"--max-connections", std::to_string(places), "--test-endpoints"};
    if (on_disk) {
      args.push_back("--data");
      args.push_back((dir_.path() / "data").string());
    }
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::move(args), static_cast<long>(places) + 512);
    ASSERT_TRUE(server_->started());
    bystander_ = new_account(unique_email("bystander"));
    register_account(*server_, bystander_);
  }
  std::filesystem::path ca() const { return dir_.path() / "certs" / "ca.pem"; }
  // A fresh connection for each of `asks` requests, one every `every`, from 127.0.0.1: how
  // many were answered 200 within 5 s of starting to connect.
  int answered_in_time(int asks, std::chrono::milliseconds every) const {
    int answered = 0;
    for (int i = 0; i < asks; ++i) {
      const auto begin = Clock::now();
      auto c = connect("127.0.0.1");
      if (c->secured() && c->send(devices_request(bystander_.access))) {
        const std::string answer = c->read_until_closed(5s);
        if (answer.starts_with("HTTP/1.1 200") && Clock::now() - begin <= 5s) ++answered;
      }
      std::this_thread::sleep_for(every);
    }
    return answered;
  }
  // One one-record push of the bystander's on a fresh connection from 127.0.0.1: how long it
  // took to be answered 200 with its record accepted, or none (the answer printed).
  std::optional<std::chrono::milliseconds> timed_bystander_push() const {
    const auto begin = Clock::now();
    auto client = connect("127.0.0.1");
    const std::string request = push_request(
        bystander_, json::array({record_item(bystander_, hex(random_bytes(8)), 0, random_bytes(100), false)}), false);
    if (!client->secured() || !client->send(request)) return std::nullopt;
    const std::string answer = client->read_until_closed(10s);
    if (answer.starts_with("HTTP/1.1 200") && answer.find("\"accepted\"") != std::string::npos) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    std::printf("[ figures  ] a bystander's push unanswered: %s\n", status_line(answer).c_str());
    return std::nullopt;
  }
  // Raises this process's own open-file limit: a crowd holds thousands of sockets.
  static void SetUpTestSuite() {
    Hostile::SetUpTestSuite();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  Account bystander_;
};

// The same marks for the crowds (see TimedHostile): those that time a bystander run alone
// (beside three other crowds their medians doubled), those that wait on the server's clocks
// use a tenth of a processor or less and take one.
class TimedCrowded : public Crowded {};
class WaitingCrowded : public Crowded {};

struct CrowdCase {
  const char* name;
  int addresses;
  bool tls;
  std::size_t places;
};

TEST_F(Crowded, SilentConnectionsFromManyAddressesCannotLockOutASignedInClient) {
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
      answered = answered_in_time(40, 250ms);
      opened = crowd.opened();
    }
    memory.stop();
    std::printf("[ figures  ] %s: %d of 40 answered within 5 s; %zu connections opened; resident %lld -> %lld KiB\n",
                c.name, answered, opened, static_cast<long long>(memory.before_kib()),
                static_cast<long long>(memory.peak_kib()));
    EXPECT_GE(answered, 38);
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
  std::size_t body_bytes;  // 0: a silent crowd, bigger than the table, reconnecting at once
  std::chrono::milliseconds over;
};

// The whole table held against a signed-in client 80 ms away (a relay delays each chunk 40
// ms each way): by one-byte bodies on an open route, whose byte comes just before the body's
// stall time; by 64 KiB bodies at the slowest pace, which together hold the whole body
// budget; and by a silent crowd bigger than the table that reconnects as fast as it is
// closed. Whatever it takes the crowd, the far client's handshake and header are slower than
// the crowd's turnover; only its share of the table, and of the memory, keeps it served.
TEST_F(Crowded, AClientFarAwayIsServedBesideCrowdsThatFillTheTable) {
  const FarCrowd crowds[] = {
      {"64 addresses x 64 holding one-byte bodies on an open route", 1, 9s},
      {"64 addresses x 64 sending 64 KiB bodies at 8 KiB/s on an open route", 64 * 1024, 8s},
      {"80 addresses x 64 silent, reconnecting as fast as they are closed", 0, 0s},
  };
  const FarClient kinds[] = {{"fresh, TLS 1.2", false, TLS1_2_VERSION},
                             {"fresh, TLS 1.3", false, 0},
                             {"kept alive, TLS 1.2", true, TLS1_2_VERSION},
                             {"kept alive, TLS 1.3", true, 0}};
  constexpr int kAsks = 20;
  for (const FarCrowd& crowd : crowds) {
    SCOPED_TRACE(crowd.name);
    ASSERT_NO_FATAL_FAILURE(start_crowded(4096));
    const DelayRelay relay(server_->port(), "127.0.0.1", 40ms);
    ASSERT_GT(relay.port(), 0);
    std::vector<int> answered(std::size(kinds));
    {
      std::unique_ptr<BodyHolders> holders;
      std::unique_ptr<SilentCrowd> silent;
      if (crowd.body_bytes > 0) {
        holders = std::make_unique<BodyHolders>(server_->port(), ca(), 64, 64, crowd.body_bytes, crowd.over);
        const auto until = Clock::now() + 60s;
        while (holders->established() < 64 * 64 && Clock::now() < until) std::this_thread::sleep_for(100ms);
      } else {
        silent = std::make_unique<SilentCrowd>(server_->port(), ca(), 80, 64, false);
      }
      std::this_thread::sleep_for(1s);  // the table full and turning over
      std::vector<std::thread> far;
      for (std::size_t k = 0; k < std::size(kinds); ++k) {
        far.emplace_back([&, k] { answered[k] = far_answered(kinds[k], relay.port(), ca(), bystander_, kAsks, 250ms); });
      }
      for (auto& t : far) t.join();
      // Under a sanitizer the crowd's own threads are instrumented too, and 64 of them writing
      // through OpenSSL's locks fall behind their bodies' pace: the server cuts those as
      // stalled, and the crowd, reconnecting, still holds the table.
      if (holders && !kSanitized) {
        EXPECT_GT(holders->answered(), 0u) << "the holders' bodies were never answered";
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

// A push's header, its body announced at the batch limit and not sent: it holds that room.
std::string held_push(const Account& who) {
  return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access +
         "\r\nContent-Length: " + std::to_string(kRecordsBodyLimit) + "\r\n\r\n{";
}

// Whether the request waits for the rest of its body: nothing answered, nothing closed.
bool waits_for_its_body(RawClient& c) { return c.read_until_closed(100ms).empty() && !c.closed(); }

// Whether the request was refused for want of room: 503 with a Retry-After.
bool refused_as_busy(RawClient& c) {
  const std::string answer = c.read_until_closed(2s);
  return status_line(answer) == "HTTP/1.1 503 Service Unavailable" && answer.find("Retry-After: 1\r\n") != std::string::npos;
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

// A file of the account's, uploaded and completed; its id.
std::string stored_file(const ServerProcess& server, const Account& a, const Bytes& sealed) {
  const std::string file_id = hex(random_bytes(16));
  const json link = server.post("/v1/files/" + file_id + "/upload",
                                json{{"size", sealed.size()}, {"key_id", b64(a.key_id)}}, a.access)
                        .json_body()["link"];
  EXPECT_TRUE(link.is_object());
  if (!link.is_object()) return file_id;
  EXPECT_EQ(server.put_raw(link["url"], sealed, "", "application/octet-stream").status, 200);
  EXPECT_EQ(server.post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  return file_id;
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

TEST_F(Hostile, AnUploadNeverCompletedIsSweptAndStopsCounting) {
  const auto data = dir_.path() / "data";
  // Room for two announced files' rows and links (each announcement holds its row and its
  // link until its PUT), and for 900 bytes beside them.
  constexpr std::int64_t kQuota = 2 * (kFileRowBytes + kLinkRowBytes) + 900;
  const std::vector<std::string> args = {"--data", data.string(), "--quota-bytes", std::to_string(kQuota)};
  start(args);
  Account a = new_account(unique_email("sweep"));
  register_account(*server_, a);
  auto announce = [&](std::int64_t size) {
    return server_->post("/v1/files/" + hex(random_bytes(16)) + "/upload", json{{"size", size}, {"key_id", b64(a.key_id)}},
                         a.access);
  };
  // Ten minutes and a little more, taken off every unfinished upload in the server's file.
  const auto lapse = [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "plavo-sync.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE files SET announced_at = announced_at - 601000 WHERE complete = 0", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  const auto unfinished = [&] {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((data / "plavo-sync.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM files WHERE complete = 0", -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  };
  const auto put_unfinished = [&](std::int64_t size) {
    const json link = announce(size).json_body()["link"];
    ASSERT_TRUE(link.is_object());
    ASSERT_EQ(server_->put_raw(link["url"], random_bytes(static_cast<std::size_t>(size)), "", "application/octet-stream").status,
              200);
  };
  ASSERT_NO_FATAL_FAILURE(put_unfinished(1200));
  EXPECT_EQ(announce(300).status, 403);  // the unfinished upload holds its share
  ASSERT_NO_FATAL_FAILURE(lapse());
  EXPECT_EQ(announce(300).status, 200);  // its link lapsed: swept, bytes and all
  EXPECT_EQ(unfinished(), 1);            // the one just announced
  // Lapsed while the server was down: gone when it starts again.
  ASSERT_NO_FATAL_FAILURE(put_unfinished(600));
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(lapse());
  start(args);
  EXPECT_EQ(unfinished(), 0);
  EXPECT_EQ(announce(kQuota - kFileRowBytes - kLinkRowBytes).status, 200);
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

// Sixty-four slow downloads of one 25 MiB file, each taking a little of it now and then:
// the file comes from the store a piece at a time, so none of them holds it.
TEST_F(WaitingHostile, SlowDownloadsAreStreamedNotHeld) {
  start();
  Account a = new_account(unique_email("downloads"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(kMaxFileBytes));
  ASSERT_FALSE(HasFailure());
  MemoryWatch memory(server_->pid());
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 64; ++i) {
    const std::string url = server_->get("/v1/files/" + file_id, a.access).json_body()["url"];
    auto c = connect(i < 32 ? "127.0.0.19" : "127.0.0.20");
    ASSERT_TRUE(c->secured());
    ASSERT_TRUE(c->send("GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    readers.push_back(std::move(c));
  }
  // A few kilobytes from each, every tenth of a second, for 5 s.
  std::size_t taken = 0;
  for (int round = 0; round < 50; ++round) {
    for (auto& c : readers) taken += c->read_up_to(8192, 1ms).size();
    std::this_thread::sleep_for(100ms);
  }
  readers.clear();
  std::this_thread::sleep_for(500ms);
  const std::int64_t after = resident_kib(server_->pid());
  memory.stop();
  std::printf("[ figures  ] 64 slow downloads of a 25 MiB file (%zu bytes taken): resident %lld -> %lld KiB at most, "
              "%lld KiB once they were closed\n",
              taken, static_cast<long long>(memory.before_kib()), static_cast<long long>(memory.peak_kib()),
              static_cast<long long>(after));
  EXPECT_GT(taken, 64u * 8192) << "the downloads brought almost nothing";
  if (!kSanitized) {
    EXPECT_LT(memory.grown_kib(), 128 * 1024);
    EXPECT_LT(after - memory.before_kib(), 32 * 1024);
  }
  EXPECT_LT(bystander_time(), 2s);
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

// ----- failed logins by the hundred thousand -----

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

// The middle of the times; an unanswered request counts as longer than any answered one.
std::chrono::milliseconds median_of(std::vector<std::chrono::milliseconds> times, std::size_t asked) {
  times.resize(asked, std::chrono::milliseconds::max());
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(asked / 2), times.end());
  return times[asked / 2];
}

std::string shown(std::chrono::milliseconds t) {
  return t == std::chrono::milliseconds::max() ? "unanswered" : std::to_string(t.count()) + " ms";
}

// The most a bystander's median time beside a crowd may be, from its floor: the same asks
// without the crowd, in the same run. Twice it, and 250 ms for the crowd's handshakes,
// bodies and writes beside it and ahead of it in its turn, on a loaded machine.
std::chrono::milliseconds bound_from_floor(std::chrono::milliseconds floor) { return 2 * floor + 250ms; }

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

// ----- the store: its disk, its accounts, its writer -----

// The text of a push of `who`'s with this JSON body, kept alive or closing after its answer;
// or of `records`, as the body the server reads.
std::string push_request(const Account& who, const std::string& body, bool keep_alive) {
  return "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.access +
         (keep_alive ? "\r\n" : "\r\nConnection: close\r\n") + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string push_request(const Account& who, const json& records, bool keep_alive) {
  return push_request(who, json{{"records", records}}.dump(), keep_alive);
}

json record_item(const Account& who, const std::string& id, std::int64_t base, const Bytes& ciphertext, bool deleted) {
  return json{{"record_id", id}, {"base_version", base}, {"key_id", b64(who.key_id)},
              {"ciphertext", b64(ciphertext)}, {"deleted", deleted}};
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

// Twenty accounts that never failed log in with their right password, from addresses of
// their own, after a hundred thousand failed logins of made-up e-mails, more than the
// e-mail log keeps exactly; and one account's own four failures are kept exactly through
// the flood: its fifth is still a failure, and then it waits. About 45 s (150 s under a
// sanitizer). The million failures that fill the sketch are driven in-process, in the
// store's check of the same promise.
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

// Accounts that push 500 records at a time without end, each on `connections_each`
// connections kept alive from an address of its own (127.60.0.0/24), four connections to a
// thread, each thread sending on all of its connections before reading their answers.
// Bounded: they stop with the object; each answer is waited for at most 10 s.
class BusyWriters {
 public:
  BusyWriters(const ServerProcess& server, std::vector<Account> accounts, int connections_each)
      : server_(server), accounts_(std::move(accounts)) {
    constexpr int kPerThread = 4;
    const int threads = static_cast<int>(accounts_.size()) * connections_each / kPerThread;
    for (int t = 0; t < threads; ++t) {
      const auto account = static_cast<std::size_t>(t * kPerThread / connections_each);
      load_.start([this, account] { push(account, kPerThread); });
    }
  }
  ~BusyWriters() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t answered() const { return answered_; }
  std::int64_t busy() const { return busy_; }
  std::int64_t opened() const { return opened_; }

 private:
  void push(std::size_t account, int connections) {
    const Account& who = accounts_[account];
    const std::string from = "127.60.0." + std::to_string(account + 1);
    json records = json::array();
    for (int i = 0; i < 500; ++i) records.push_back(record_item(who, "w-" + std::to_string(i), 0, random_bytes(16), false));
    // Base 0 over records that exist: conflicts, which the writer checks as it would accept them.
    const std::string request = push_request(who, records, true);
    std::vector<std::unique_ptr<RawClient>> clients(static_cast<std::size_t>(connections));
    while (!load_.stopping()) {
      for (auto& c : clients) {
        if (!c || c->closed() || !c->secured()) {
          c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
          ++opened_;
        }
        if (c->secured()) c->send(request);
        else std::this_thread::sleep_for(10ms);
      }
      for (auto& c : clients) {
        if (!c->secured()) continue;
        const RawAnswer answer = c->read_answer(10s);
        if (answer.status == 200) ++answered_;
        else if (answer.status == 503) ++busy_;
        if (answer.status == 0) c.reset();
      }
    }
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  std::atomic<std::int64_t> answered_{0}, busy_{0}, opened_{0};
  LoadThreads load_;  // last, so that it stops before the rest goes
};

// A bystander's one-record push on a fresh connection, 20 times, beside 32 accounts that
// keep the writer busy with 500-record pushes on 2,048 connections: served in its turn, not
// behind every write that came before it nor behind the crowd's requests for the workers;
// a GET of its devices beside it, for what the writer has no part in. About 20 s; under a
// sanitizer, where each request takes seconds beside the writers, 128 connections and half
// of them on 6 asks.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideAccountsThatKeepTheWriterBusy) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(4096, true));
  std::vector<Account> accounts(32);
  for (auto& a : accounts) {
    a = new_account(unique_email("writer"));
    register_account(*server_, a);
  }
  std::vector<std::chrono::milliseconds> floors;
  for (int i = 0; i < 10; ++i) {
    if (const auto took = timed_bystander_push()) floors.push_back(*took);
  }
  const auto floor = median_of(floors, 10);
  {
    BusyWriters writers(*server_, accounts, kSanitized ? 4 : 64);
    std::this_thread::sleep_for(kSanitized ? 10s : 4s);
    constexpr std::size_t kAsks = kSanitized ? 6 : 20;
    std::vector<std::chrono::milliseconds> times, reads;
    for (std::size_t i = 0; i < kAsks; ++i) {
      {
        // A read beside it, for what the writer has no part in.
        const auto begin = Clock::now();
        auto reader = connect("127.0.0.1");
        if (reader->secured() && reader->send(devices_request(bystander_.access)) &&
            reader->read_until_closed(10s).starts_with("HTTP/1.1 200")) {
          reads.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin));
        }
      }
      if (const auto took = timed_bystander_push()) times.push_back(*took);
    }
    const std::int64_t answered = writers.answered(), busy = writers.busy(), opened = writers.opened();
    writers.stop();
    const auto median = median_of(times, kAsks);
    std::printf("[ figures  ] the bystander's push median %s (%zu of %zu answered; floor %s), its GET of the devices "
                "%s; the writers had %lld answered, %lld refused as busy, on %lld connections opened\n",
                shown(median).c_str(), times.size(), kAsks, shown(floor).c_str(), shown(median_of(reads, kAsks)).c_str(),
                static_cast<long long>(answered), static_cast<long long>(busy), static_cast<long long>(opened));
    EXPECT_EQ(floors.size(), 10u);
    EXPECT_EQ(times.size(), kAsks);
    EXPECT_GT(answered, 0) << "the writers were not served at all";
    if (!kSanitized) {
      EXPECT_LT(median, bound_from_floor(floor));
    }
  }
}

// ----- the request path: room as the bytes come, chunked bodies, links, networks, the stop -----

// The link's path of an upload announced by `owner` for `size` bytes.
std::string upload_path(const ServerProcess& server, const Account& owner, std::int64_t size) {
  const json link = server.post("/v1/files/" + hex(random_bytes(16)) + "/upload",
                                json{{"size", size}, {"key_id", b64(owner.key_id)}}, owner.access)
                        .json_body()["link"];
  EXPECT_TRUE(link.is_object());
  if (!link.is_object()) return "/store/none";
  const std::string url = link["url"];
  return url.substr(url.find("/store/"));
}

std::string push_body(const Account& who, const std::string& record_id, std::size_t ciphertext_bytes) {
  return json{{"records", json::array({json{{"record_id", record_id}, {"base_version", 0}, {"key_id", b64(who.key_id)},
                                            {"ciphertext", b64(random_bytes(ciphertext_bytes))}, {"deleted", false}}})}}
      .dump();
}

// Whether a request sent on a fresh connection from `from` is answered with `status` within 5 s.
bool answered_within_5s(int port, const std::filesystem::path& ca, const std::string& from,
                        const std::string& request, const char* status = "HTTP/1.1 200") {
  const auto begin = Clock::now();
  RawClient c(port, ca, from);
  if (!c.secured() || !c.send(request)) return false;
  const std::string answer = c.read_until_closed(5s);
  return answer.starts_with(status) && Clock::now() - begin <= 5s;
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

// An address whose bodies hold its whole share (bytes that came, not only announced): its
// upload is refused for room, and the link still serves the same upload once room is back.
// An upload whose client leaves with half its body sent is not served, and so spends
// nothing: the retry on the same link stores the file.
TEST_F(Hostile, AnUploadItsClientLeavesLeavesItsLink) {
  start();
  Account owner = new_account(unique_email("leaver"));
  register_account(*server_, owner);
  const std::string sealed = random_bytes(100'000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n";
  {
    auto leaver = connect("127.0.0.54");
    ASSERT_TRUE(leaver->secured());
    ASSERT_TRUE(leaver->send(put + sealed.substr(0, sealed.size() / 2)));
  }
  // The request ends once the server sees its client gone, and its line is written then.
  ASSERT_TRUE(eventually([&] { return server_->log().find("PUT /store/") != std::string::npos; }, 15s))
      << server_->log();
  auto again = connect("127.0.0.54");
  ASSERT_TRUE(again->secured());
  again->send(put + sealed);
  EXPECT_EQ(status_line(again->read_until_closed(5s)), "HTTP/1.1 200 OK");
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

// A download its client leaves after a few bytes was not served: its link gives the file
// to the retry, and then to nobody else.
TEST_F(Hostile, ADownloadItsClientLeavesLeavesItsLink) {
  start();
  Account owner = new_account(unique_email("reader"));
  register_account(*server_, owner);
  const Bytes sealed = random_bytes(4 << 20);  // more than the kernel's buffers hold
  const std::string file_id = stored_file(*server_, owner, sealed);
  const std::string url = server_->get("/v1/files/" + file_id, owner.access).json_body()["url"];
  const std::string get = "GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  {
    auto leaver = connect("127.0.0.55");
    ASSERT_TRUE(leaver->secured());
    ASSERT_TRUE(leaver->send(get));
    ASSERT_FALSE(leaver->read_up_to(84, 5s).empty());
  }
  // Gone, its download ends on the server, and the link may be taken again.
  std::string answer;
  EXPECT_TRUE(eventually(
      [&] {
        auto again = connect("127.0.0.55");
        if (!again->secured() || !again->send(get)) return false;
        const RawAnswer a = again->read_answer(10s);
        answer = status_line(a.head);
        return a.status != 404 || a.head.empty();
      },
      15s));
  EXPECT_EQ(answer, "HTTP/1.1 200 OK");
  auto third = connect("127.0.0.55");
  ASSERT_TRUE(third->secured());
  third->send(get);
  EXPECT_EQ(third->read_answer(5s).status, 404) << "a served download left its link";
}

TEST_F(Hostile, ARefusalForRoomLeavesTheUploadsLinkAsItWas) {
  start();
  Account pusher = new_account(unique_email("pusher")), owner = new_account(unique_email("owner"));
  register_account(*server_, pusher);
  register_account(*server_, owner);
  const std::size_t share = ServeLimits{}.body_budget_bytes / 8 / kRecordsBodyLimit;  // batches
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < share; ++i) {
    auto c = connect("127.0.0.53");
    ASSERT_TRUE(c->secured());
    // All of the body but its last byte.
    c->send(held_push(pusher) + std::string(kRecordsBodyLimit - 2, ' '));
    EXPECT_TRUE(waits_for_its_body(*c)) << i;
    held.push_back(std::move(c));
  }
  // Sent is not yet read: the share is held once a small request of the address is refused
  // for room (not merely slow to be answered, as on a loaded machine under a sanitizer).
  const auto refused_for_room = [&] {
    auto c = connect("127.0.0.53");
    return c->secured() && c->send(prelogin_request()) && refused_as_busy(*c);
  };
  const auto until = Clock::now() + 60s;
  while (!refused_for_room() && Clock::now() < until) std::this_thread::sleep_for(100ms);
  const std::string sealed = random_bytes(1000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n";
  // The header on its own, as a client sends it that waits for the first answer.
  auto first = connect("127.0.0.53");
  ASSERT_TRUE(first->secured());
  first->send(put);
  EXPECT_TRUE(refused_as_busy(*first));
  first->send(sealed);
  held.clear();
  // The share given back: a small request of the address is served again.
  EXPECT_TRUE(eventually(
      [&] {
        auto c = connect("127.0.0.53");
        return c->secured() && c->send(prelogin_request()) && c->read_answer(2s).status == 200;
      },
      30s));
  auto again = connect("127.0.0.53");
  ASSERT_TRUE(again->secured());
  again->send(put + sealed);
  const std::string retried = status_line(again->read_until_closed(2s));
  std::printf("[ figures  ] an upload refused for room, then sent again: %s\n", retried.c_str());
  EXPECT_EQ(retried, "HTTP/1.1 200 OK");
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

// Runs `body` on a thread of its own inside a network namespace made for it, with loopback up
// and each /48 of `prefixes` routed to it whole, so that any address in them may be bound,
// as by hosts of those networks; what it leaves: empty, or why the namespace could not be made.
std::string in_network_of_its_own(const std::vector<std::string>& prefixes, const std::function<void()>& body) {
  std::string refused;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      refused = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    // Binding an address of a route that is local only, not one of an interface, takes
    // the namespace's own leave to bind addresses that are not there.
    std::string command = "ip link set lo up && echo 1 > /proc/sys/net/ipv6/ip_nonlocal_bind";
    for (const std::string& p : prefixes) command += " && ip -6 route add local " + p + " dev lo";
    if (std::system((command + " 2>&1").c_str()) != 0) {
      refused = "cannot set up loopback: " + command;
      return;
    }
    body();
  });
  t.join();
  return refused;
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
  constexpr int kAsks = 40;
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

struct RefusedRestCase {
  const char* name;
  std::size_t body_bytes;
  bool expects_continue;
  bool kept;  // the connection goes on to the next request
};

// A push whose account holds every waiting place at the writer is refused 503 on its header;
// its client sends the rest of the body only then, as one that reads an early answer does,
// and its next request on the same connection. A small sized body is read and thrown away
// and the connection serves the next request, so a crowd's retries cost no handshake each;
// a larger one, or one whose client waits for 100 Continue (and may never send it), ends
// the connection as before. Bounded: at most 40 tries a case, each answer waited for 1 s
// (5 s under a sanitizer).
TEST_F(Crowded, APushRefusedForTheWriterOnItsHeaderKeepsItsConnectionWhenItsRestIsSmall) {
  start_crowded(1024);
  const RefusedRestCase cases[] = {
      {"a push of a few hundred records", 64 * 1024, false, true},
      {"a push of 2 MiB", 2 * 1024 * 1024, false, false},
      {"a push that waits for 100 Continue", 64 * 1024, true, false},
  };
  // The bystander's own account keeps every waiting place, so its next push has no room.
  BusyWriters writers(*server_, {bystander_}, 64);
  std::this_thread::sleep_for(2s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = json{{"records", json::array({record_item(bystander_, "refused", 0, random_bytes(100), false)})}}.dump();
    body.resize(c.body_bytes, ' ');
    const std::string head = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             bystander_.access + "\r\nContent-Type: application/json\r\n" +
                             (c.expects_continue ? "Expect: 100-continue\r\n" : "") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::unique_ptr<RawClient> client;
    RawAnswer refused;
    for (int attempt = 0; attempt < 40 && refused.status != 503; ++attempt) {
      client = connect("127.0.0.1");
      ASSERT_TRUE(client->secured());
      client->send(head);
      refused = client->read_answer(kSanitized ? 5s : 1s);
      // No early answer: the writer had room for it this time; its body goes, and again.
      if (refused.status == 0) client->send(body);
    }
    ASSERT_EQ(refused.status, 503) << "no push was refused on its header";
    client->send(body);
    client->send(devices_request(bystander_.access));
    const std::string next = status_line(client->read_until_closed(5s));
    const bool closing = refused.head.find("Connection: close") != std::string::npos;
    std::printf("[ figures  ] %s, refused on its header (%s): the next request on its connection: %s\n", c.name,
                closing ? "closing" : "kept alive", next.empty() ? "none" : next.c_str());
    EXPECT_EQ(!closing, c.kept);
    EXPECT_EQ(next.starts_with("HTTP/1.1 200"), c.kept) << next;
  }
}

// ----- file bytes beside the writer -----

// Accounts that store 25 MiB files back to back without end: announce, PUT, complete and
// delete again (so the quota never ends it), each account on one connection kept alive from
// an address of its own (127.62.0.0/24). Keeps how long each `complete` took. Bounded: they
// stop with the object; each answer is waited for at most 20 s.
class BackToBackUploads {
 public:
  BackToBackUploads(const ServerProcess& server, std::vector<Account> accounts)
      : server_(server), accounts_(std::move(accounts)), bytes_(random_bytes(kMaxFileBytes)) {
    for (std::size_t a = 0; a < accounts_.size(); ++a) load_.start([this, a] { upload(a); });
  }
  ~BackToBackUploads() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t stored() const { return stored_; }
  std::int64_t refused() const { return refused_; }
  std::vector<std::chrono::milliseconds> completes() const {
    std::lock_guard lock(mutex_);
    return completes_;
  }

 private:
  static std::string request(const char* method, const std::string& path, const Account& who, std::string_view body,
                             const char* type = "application/json") {
    std::string r = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!who.access.empty()) r += "Authorization: Bearer " + who.access + "\r\n";
    r += "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    r += body;
    return r;
  }

  void upload(std::size_t account) {
    const Account& who = accounts_[account];
    const Account by_link;  // a PUT to the link carries no token
    const std::string from = "127.62.0." + std::to_string(account + 1);
    std::unique_ptr<RawClient> c;
    const auto ask = [&](const std::string& req) {
      if (!c || c->closed() || !c->secured()) c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
      if (!c->secured() || !c->send(req)) {
        c.reset();
        return RawAnswer{};
      }
      RawAnswer answer = c->read_answer(20s);
      if (answer.status == 0) c.reset();
      return answer;
    };
    while (!load_.stopping()) {
      const std::string file = "/v1/files/" + hex(random_bytes(16));
      const RawAnswer announced =
          ask(request("POST", file + "/upload", who, json{{"size", bytes_.size()}, {"key_id", b64(who.key_id)}}.dump()));
      if (announced.status != 200) {
        ++refused_;
        std::this_thread::sleep_for(100ms);
        continue;
      }
      const std::string url = json::parse(announced.body)["link"]["url"];
      if (load_.stopping()) break;  // each step may take seconds under a sanitizer
      if (ask(request("PUT", url.substr(url.find("/store/")), by_link, bytes_, "application/octet-stream")).status != 200) {
        ++refused_;
        continue;
      }
      if (load_.stopping()) break;
      const auto begin = Clock::now();
      const int completed = ask(request("POST", file + "/complete", who, "{}")).status;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
      if (completed != 204) {
        ++refused_;
        continue;
      }
      ++stored_;
      {
        std::lock_guard lock(mutex_);
        completes_.push_back(took);
      }
      if (ask(request("DELETE", file, who, "")).status != 204) ++refused_;
    }
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  const Bytes bytes_;
  std::atomic<std::int64_t> stored_{0}, refused_{0};
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> completes_;
  LoadThreads load_;  // last, so that it stops before the rest goes
};

// A bystander's one-record push on a fresh connection, 20 times, beside 8 accounts storing
// 25 MiB files back to back, each from a network of its own: the files' bytes take no turn of
// the writer from the records, and a `complete` waits for no file's bytes either. (Fewer
// networks than the writer's places, each with one step at a time: what it measures is the
// time, not who gives way when the places are full, which the check of networks holding one
// each shows.) About 15 s; under a sanitizer, where each upload takes many seconds, 4
// uploaders, the asks once one file is stored, and no bound.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideBackToBackLargeUploads) {
  constexpr int kUploaders = kSanitized ? 4 : 8;
  ASSERT_NO_FATAL_FAILURE(start_crowded(1024, true));
  std::vector<Account> accounts(kUploaders);
  for (auto& a : accounts) {
    a = new_account(unique_email("uploader"));
    register_account(*server_, a);
  }
  // The floors: the bystander's push alone, and one uploader's completions alone.
  std::vector<std::chrono::milliseconds> floors;
  for (int i = 0; i < 10; ++i) {
    if (const auto took = timed_bystander_push()) floors.push_back(*took);
  }
  const auto floor = median_of(floors, 10);
  std::chrono::milliseconds complete_floor = std::chrono::milliseconds::max();
  {
    BackToBackUploads alone(*server_, {accounts[0]});
    for (const auto until = Clock::now() + (kSanitized ? 120s : 30s); alone.stored() < 3 && Clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    alone.stop();
    const auto completes = alone.completes();
    if (!completes.empty()) complete_floor = median_of(completes, completes.size());
  }
  BackToBackUploads uploads(*server_, accounts);
  std::this_thread::sleep_for(3s);
  for (const auto until = Clock::now() + 60s; kSanitized && uploads.stored() == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
  }
  constexpr std::size_t kAsks = kSanitized ? 6 : 20;
  std::vector<std::chrono::milliseconds> times;
  for (std::size_t i = 0; i < kAsks; ++i) {
    if (const auto took = timed_bystander_push()) times.push_back(*took);
    std::this_thread::sleep_for(200ms);
  }
  uploads.stop();
  const auto completes = uploads.completes();
  const auto median = median_of(times, kAsks);
  const auto worst = times.size() == kAsks ? *std::max_element(times.begin(), times.end()) : 0ms;
  const auto complete_median = completes.empty() ? std::chrono::milliseconds::max() : median_of(completes, completes.size());
  const auto complete_worst = completes.empty() ? 0ms : *std::max_element(completes.begin(), completes.end());
  std::printf("[ figures  ] beside %d uploaders: the bystander's push median %s, worst %s (%zu of %zu answered; "
              "floor %s); %lld files of 25 MiB stored, %lld steps refused; their complete median %s, worst %s "
              "(alone %s)\n",
              kUploaders, shown(median).c_str(), times.size() == kAsks ? shown(worst).c_str() : "unanswered",
              times.size(), kAsks, shown(floor).c_str(), static_cast<long long>(uploads.stored()),
              static_cast<long long>(uploads.refused()), shown(complete_median).c_str(), shown(complete_worst).c_str(),
              shown(complete_floor).c_str());
  EXPECT_EQ(floors.size(), 10u);
  EXPECT_EQ(times.size(), kAsks);
  EXPECT_GT(uploads.stored(), 0) << "the uploads were not served at all";
  ASSERT_NE(complete_floor, std::chrono::milliseconds::max()) << "one uploader alone stored nothing";
  if (!kSanitized) {
    EXPECT_LT(median, bound_from_floor(floor));
    EXPECT_LT(complete_median, bound_from_floor(complete_floor));
  }
}

// ----- places held by running handlers -----

// The server's database held by a connection of the test's own, as a stalled disk would
// hold it: every write waits for the writer meanwhile, so a push's handler runs as long.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~HeldDatabase() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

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

// What an account makes the store keep, asked for without end: download links, spools of
// one announced file, files of no bytes. Each is held within the account's quota and a
// bound of its own, on a store on disk.

// One number of the server's database, read beside it.
std::int64_t count_in(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  sqlite3_step(s);
  const std::int64_t n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

std::int64_t used_of(const ServerProcess& server, const Account& a) {
  return server.get("/v1/sync/usage", a.access).json_body().value("used_bytes", std::int64_t{-1});
}

// The bytes the server holds in spools: files of the folder of stored copies that it has
// open and that have no name.
std::int64_t spooled_bytes(pid_t pid, const std::filesystem::path& copies) {
  std::int64_t bytes = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || target.rfind(copies.string(), 0) != 0 || target.find("(deleted)") == std::string::npos) continue;
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0) bytes += st.st_size;
  }
  return bytes;
}

// A device asking for a file's download link over and over, from 8 connections: the file
// keeps a few links, each counted in the usage, instead of a row for every ask.
TEST_F(Hostile, DownloadLinksAskedWithoutEndStayFewAndCount) {
  const auto data = dir_.path() / "data";
  start({"--data", data.string()});
  Account a = new_account(unique_email("links"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(1));
  ASSERT_FALSE(HasFailure());
  const std::int64_t used_before = used_of(*server_, a);
  const std::string ask = "GET /v1/files/" + file_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          a.access + "\r\n\r\n";
  constexpr int kConnections = 8, kAsks = 60;
  std::atomic<int> given{0};
  {
    LoadThreads askers;
    for (int c = 0; c < kConnections; ++c) {
      askers.start([&, c] {
        auto client = connect("127.0.0." + std::to_string(40 + c));
        if (!client->secured()) return;
        for (int i = 0; i < kAsks && client->send(ask); ++i) {
          if (client->read_answer(10s).status == 200) ++given;
        }
      });
    }
  }
  const std::int64_t rows = count_in(data / "plavo-sync.db", "SELECT COUNT(*) FROM links");
  const std::int64_t used_after = used_of(*server_, a);
  std::printf("[ figures  ] %d links given for one file: %lld kept, usage %lld -> %lld bytes\n", given.load(),
              static_cast<long long>(rows), static_cast<long long>(used_before), static_cast<long long>(used_after));
  EXPECT_EQ(given.load(), kConnections * kAsks);
  EXPECT_LE(rows, kLinksPerDeviceAndFile);
  EXPECT_EQ(used_after - used_before, rows * kLinkRowBytes) << "the links kept are not in the usage";
}

// One file announced again and again, each link's PUT sending all but its last 4 KiB and
// holding: one spool at a time, never more than the quota; a second PUT of the file is
// refused while the first writes, and served once it is over.
TEST_F(Hostile, OneAnnouncedFileHoldsOneSpoolAtATime) {
  const auto data = dir_.path() / "data";
  constexpr std::int64_t kQuota = 3'000'000, kSize = 2'000'000;
  start({"--data", data.string(), "--quota-bytes", std::to_string(kQuota)});
  Account a = new_account(unique_email("spools"));
  register_account(*server_, a);
  const std::string file_id = hex(random_bytes(16));
  const Bytes sealed = random_bytes(kSize);
  auto announce = [&] {
    const json link = server_->post("/v1/files/" + file_id + "/upload", json{{"size", kSize}, {"key_id", b64(a.key_id)}},
                                    a.access)
                          .json_body()["link"];
    EXPECT_TRUE(link.is_object());
    const std::string url = link.is_object() ? link["url"].get<std::string>() : std::string("/store/x");
    return url.substr(url.find("/store/"));
  };
  auto put_head = [&](const std::string& path) {
    return "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(kSize) + "\r\n\r\n";
  };
  constexpr int kAnnounced = 8;
  std::vector<std::string> links;
  for (int i = 0; i < kAnnounced; ++i) links.push_back(announce());
  ASSERT_FALSE(HasFailure());
  std::vector<std::unique_ptr<RawClient>> puts;
  for (int i = 0; i < kAnnounced; ++i) {
    puts.push_back(connect("127.0.0." + std::to_string(60 + i)));
    ASSERT_TRUE(puts.back()->secured());
    puts.back()->send(put_head(links[i]));
    puts.back()->send(std::string_view(sealed).substr(0, kSize - 4096));
  }
  // Until what the spools hold stops growing.
  std::int64_t spooled = -1;
  for (const auto begin = Clock::now(); Clock::now() - begin < 5s;) {
    std::this_thread::sleep_for(300ms);
    const std::int64_t now = spooled_bytes(server_->pid(), data / "plavo-sync.db-files");
    if (now == spooled && now > 0) break;
    spooled = now;
  }
  std::printf("[ figures  ] %d PUTs of one announced %lld-byte file holding their last 4 KiB: %lld bytes spooled "
              "(quota %lld)\n",
              kAnnounced, static_cast<long long>(kSize), static_cast<long long>(spooled), static_cast<long long>(kQuota));
  EXPECT_LE(spooled, kSize) << "more than one spool for one file";

  // Announced again while the last link's PUT writes: its PUT is refused, its link kept.
  const std::string again = announce();
  auto second = connect("127.0.0.70");
  ASSERT_TRUE(second->secured());
  second->send(put_head(again));
  EXPECT_EQ(second->read_answer(10s).status, 503);
  ASSERT_TRUE(puts.back()->send(std::string_view(sealed).substr(kSize - 4096)));
  EXPECT_EQ(puts.back()->read_answer(10s).status, 200);
  EXPECT_EQ(server_->put_raw(again, sealed, "", "application/octet-stream").status, 200);
  EXPECT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  EXPECT_LE(used_of(*server_, a), kQuota);
}

// Files of no bytes, made until the quota refuses them: an account at its quota gets none,
// and one with room for a few files' rows gets that many.
TEST_F(Hostile, EmptyFilesPayForTheirRows) {
  const auto data = dir_.path() / "data";
  constexpr std::int64_t kQuota = 20'000;
  start({"--data", data.string(), "--quota-bytes", std::to_string(kQuota)});
  struct Case {
    const char* name;
    std::int64_t left;    // of the quota once the account's record is in
    std::int64_t files;   // empty files it then gets
  };
  // An announcement holds its upload link too until its PUT spends it.
  const Case cases[] = {
      {"at the quota used exactly", 0, 0},
      {"with room for five files' rows", 5 * kFileRowBytes + kLinkRowBytes, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = new_account(unique_email("empty"));
    register_account(*server_, a);
    const std::string record_id = "r";
    const std::int64_t ciphertext = kQuota - c.left - record_cost(record_id, 0);
    const json push{{"records", json::array({{{"record_id", record_id}, {"base_version", 0}, {"key_id", b64(a.key_id)},
                                                {"ciphertext", b64(random_bytes(static_cast<std::size_t>(ciphertext)))},
                                                {"deleted", false}}})}};
    ASSERT_EQ(server_->post("/v1/sync/records", push, a.access).status, 200);
    ASSERT_EQ(used_of(*server_, a), kQuota - c.left);
    std::int64_t made = 0;
    int refused = 0;
    for (int i = 0; i < 100 && refused == 0; ++i) {
      const std::string file_id = hex(random_bytes(16));
      const Reply r = server_->post("/v1/files/" + file_id + "/upload", json{{"size", 0}, {"key_id", b64(a.key_id)}},
                                    a.access);
      if (r.status != 200) {
        refused = r.status;
        EXPECT_EQ(r.json_body().value("error", ""), "quota_exceeded");
        break;
      }
      ASSERT_EQ(server_->put_raw(r.json_body()["link"]["url"], "", "", "application/octet-stream").status, 200);
      ASSERT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
      ++made;
    }
    const std::int64_t rows = count_in(data / "plavo-sync.db",
                                       "SELECT COUNT(*) FROM files WHERE account_id = '" + a.user_id + "'");
    std::printf("[ figures  ] %s: %lld empty files made, %lld rows, usage %lld of %lld\n", c.name,
                static_cast<long long>(made), static_cast<long long>(rows), static_cast<long long>(used_of(*server_, a)),
                static_cast<long long>(kQuota));
    EXPECT_EQ(refused, 403);
    EXPECT_EQ(made, c.files);
    EXPECT_EQ(rows, c.files);
    EXPECT_LE(used_of(*server_, a), kQuota);
  }
}

// ----- refusals on the request's path: codings, nesting, late refusals, descriptors -----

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

// An address at its share less 40 KiB: a 200 KB upload cannot come whole beside it, and is
// refused for room on its header, before its link is spent, so its retry is served.
TEST_F(Hostile, AnUploadThatCannotComeWholeIsRefusedBeforeItsLinkIsSpent) {
  start();
  Account pusher = new_account(unique_email("pusher")), owner = new_account(unique_email("owner"));
  register_account(*server_, pusher);
  register_account(*server_, owner);
  const std::size_t share = ServeLimits{}.body_budget_bytes / 8;
  constexpr std::size_t kLeft = 40 * 1024;
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t holding = 0; holding + kLeft < share;) {
    // The body's "{" and spaces, short of its end; the last push leaves kLeft of the share.
    const std::size_t bytes = std::min(kRecordsBodyLimit - 1, share - kLeft - holding);
    auto c = connect("127.0.0.64");
    ASSERT_TRUE(c->secured());
    c->send(held_push(pusher) + std::string(bytes - 1, ' '));
    held.push_back(std::move(c));
    holding += bytes;
  }
  // Held once the server has read every byte sent.
  const auto until = Clock::now() + 30s;
  while (!std::ranges::all_of(held, [&](const auto& c) { return server_read_all(server_->port(), *c); }) &&
         Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& c : held) ASSERT_TRUE(waits_for_its_body(*c));
  const std::string sealed = random_bytes(200'000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n" + sealed;
  auto first = connect("127.0.0.64");
  ASSERT_TRUE(first->secured());
  first->send(put);
  const std::string refused = status_line(first->read_until_closed(3s));
  held.clear();
  // The share given back: a small request of the address is served again.
  const auto served = [&] {
    auto c = connect("127.0.0.64");
    return c->secured() && c->send(prelogin_request()) && c->read_answer(2s).status == 200;
  };
  for (const auto again = Clock::now() + 30s; !served() && Clock::now() < again;) std::this_thread::sleep_for(50ms);
  auto retry = connect("127.0.0.64");
  ASSERT_TRUE(retry->secured());
  retry->send(put);
  const std::string retried = status_line(retry->read_until_closed(3s));
  std::printf("[ figures  ] a 200 KB upload beside its address's share less 40 KiB: %s, then its retry: %s\n",
              refused.c_str(), retried.c_str());
  EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(retried, "HTTP/1.1 200 OK");
}

// At an open-file limit of 1,024, 700 downloads from 14 addresses that read nothing: each
// holds its socket and its file's copy, and the table is sized for both, so a bystander's
// requests and downloads find descriptors, and none is refused «Too many open files».
TEST_F(Crowded, UnreadDownloadsLeaveDescriptorsForOthers) {
  server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::vector<std::string>{}, 1024L);
  ASSERT_TRUE(server_->started());
  constexpr int kAccounts = 70, kDevices = 10, kAddresses = 14;
  const Bytes sealed = random_bytes(4 << 20);  // more than the kernel buffers of a connection
  // One link for each device of each account, so that no bound on links per device and
  // file stands in the way; made by a few clients at once.
  std::vector<std::string> links;
  std::mutex links_mutex;
  std::vector<std::thread> makers;
  constexpr int kMakers = 10;
  for (int m = 0; m < kMakers; ++m) {
    makers.emplace_back([&, m] {
      for (int i = m; i < kAccounts; i += kMakers) {
        Account a = new_account(unique_email("reader"));
        register_account(*server_, a);
        const std::string file_id = stored_file(*server_, a, sealed);
        for (int d = 0; d < kDevices; ++d) {
          if (d > 0) login(*server_, a, "Device " + std::to_string(d));
          // Ten makers at once may find the writer's places full, as any client may: it
          // asks again, as Retry-After says, a bounded number of times.
          json link;
          for (int tries = 0; tries < 100 && !link.contains("url"); ++tries) {
            const Reply r = server_->get("/v1/files/" + file_id, a.access);
            if (r.status == 200) {
              link = r.json_body();
            } else if (r.status == 503) {
              std::this_thread::sleep_for(100ms);
            } else {
              break;
            }
          }
          if (!link.contains("url")) continue;
          const std::string url = link["url"];
          std::lock_guard lock(links_mutex);
          links.push_back(url.substr(url.find("/store/")));
        }
      }
    });
  }
  for (auto& t : makers) t.join();
  ASSERT_EQ(links.size(), static_cast<std::size_t>(kAccounts * kDevices));
  Account bystander = new_account(unique_email("bystander"));
  ASSERT_NO_FATAL_FAILURE(register_account(*server_, bystander));
  const std::string own_file = stored_file(*server_, bystander, sealed);
  std::vector<std::unique_ptr<RawClient>> readers;
  for (std::size_t i = 0; i < links.size(); ++i) {
    auto c = connect("127.0.4." + std::to_string(1 + i % kAddresses));
    const int small = 4096;
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (c->secured()) c->send("GET " + links[i] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    readers.push_back(std::move(c));
  }
  const auto open_descriptors = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  };
  // Counted once the server has taken what the readers sent: its descriptors settle, each
  // reader's socket with the file it streams, or the socket closed for want of a place.
  std::size_t descriptors = open_descriptors();
  eventually(
      [&] {
        const std::size_t before = descriptors;
        std::this_thread::sleep_for(300ms);
        descriptors = open_descriptors();
        return descriptors == before;
      },
      30s);
  std::size_t most_descriptors = descriptors;
  // Each try on fresh connections, as a client that just came: its link, then its file,
  // each within the 5 s a hand-made client waits.
  const auto bystander_download = [&] {
    auto asks = connect("127.0.0.1");
    if (!asks->secured() || !asks->send("GET /v1/files/" + own_file + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                        bystander.access + "\r\n\r\n")) {
      return false;
    }
    const RawAnswer link = asks->read_answer(5s);
    if (link.status != 200) return false;
    const std::string url = json::parse(link.body, nullptr, false).value("url", "");
    auto gets = connect("127.0.0.1");
    if (url.empty() || !gets->secured() ||
        !gets->send("GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      return false;
    }
    const RawAnswer file = gets->read_answer(5s);
    return file.status == 200 && file.body == sealed;
  };
  int served = 0;
  constexpr int kTries = 13;
  for (int i = 0; i < kTries; ++i) {
    served += bystander_download();
    most_descriptors = std::max(most_descriptors, open_descriptors());
  }
  readers.clear();
  // As the log writes it: its spaces escaped.
  const std::string log = server_->log();
  const bool out_of_descriptors = log.find("Too\\x20many\\x20open\\x20files") != std::string::npos ||
                                  log.find("Too many open files") != std::string::npos;
  std::printf("[ figures  ] beside %zu unread downloads at an open-file limit of 1,024 (%zu descriptors open): %d of %d "
              "bystander downloads served; %s in the log\n",
              links.size(), descriptors, served, kTries, out_of_descriptors ? "«Too many open files»" : "no descriptor error");
  EXPECT_EQ(served, kTries);
  EXPECT_FALSE(out_of_descriptors);
  // The readers held their files open (a socket and a file each) and left room under the
  // limit for the bystander's socket and file.
  EXPECT_GT(descriptors, links.size()) << "the readers' downloads were never opened";
  EXPECT_LE(most_descriptors, std::size_t{1024} - 2) << "no room was left under the open-file limit";
}

// ----- the writer: its ties, its shared commits, the bearer check beside it -----

// Accounts that each push their own 500 records again (each over its last version), one
// push every 1.1 s, on a connection kept alive from one of `addresses` addresses
// (127.64.0.0/24), a thread each: a crowd that asks no more often than an honest client,
// each of whose writes holds the writer for 500 rows. Bounded: they stop with the object;
// an answer is waited for at most 10 s.
class PatientCrowd {
 public:
  PatientCrowd(const ServerProcess& server, std::vector<Account> accounts, int addresses, std::size_t bytes)
      : server_(server), accounts_(std::move(accounts)), addresses_(addresses), bytes_(bytes) {
    for (std::size_t a = 0; a < accounts_.size(); ++a) load_.start([this, a] { push(a); });
  }
  ~PatientCrowd() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t answered() const { return answered_; }
  std::int64_t busy() const { return busy_; }
  // The median time of the crowd's answered pushes.
  std::chrono::milliseconds median_push() const {
    std::lock_guard lock(mutex_);
    return times_.empty() ? 0ms : median_of(times_, times_.size());
  }

 private:
  // The crowd writes its bodies and reads its answers' versions by hand: this program is
  // built without optimisation, and 500 records a push through the JSON library took five
  // times the processor time of the server it loads, so that the crowd, not the server,
  // set the bystander's times on two cores. Each record keeps its ciphertext from push to
  // push; the server stores each push over the last all the same.
  void push(std::size_t account) {
    constexpr int kRecords = 500;
    const Account& who = accounts_[account];
    const std::string from = "127.64.0." + std::to_string(static_cast<int>(account) % addresses_ + 1);
    std::vector<std::int64_t> versions(kRecords, 0);
    const std::string key_id = b64(who.key_id);
    std::vector<std::string> tails(kRecords);  // each record's fields after its version
    for (std::string& tail : tails) {
      tail = R"(,"key_id":")" + key_id + R"(","ciphertext":")" + b64(random_bytes(bytes_)) + R"(","deleted":false})";
    }
    std::unique_ptr<RawClient> c;
    // Spread over the first period, so that the crowd does not ask all at once.
    auto next = Clock::now() + std::chrono::milliseconds(static_cast<int>(account) * 1100 / static_cast<int>(accounts_.size()));
    while (!load_.stopping()) {
      while (Clock::now() < next && !load_.stopping()) std::this_thread::sleep_for(10ms);
      if (load_.stopping()) break;
      next += 1100ms;
      std::string body = R"({"records":[)";
      for (std::size_t i = 0; i < tails.size(); ++i) {
        if (i > 0) body += ',';
        body += R"({"record_id":"p-)" + std::to_string(i) + R"(","base_version":)" + std::to_string(versions[i]) + tails[i];
      }
      body += "]}";
      if (!c || c->closed() || !c->secured()) c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
      const auto begin = Clock::now();
      if (!c->secured() || !c->send(push_request(who, body, true))) {
        c.reset();
        continue;
      }
      const RawAnswer answer = c->read_answer(10s);
      if (answer.status == 200) {
        // The results come in the records' order, each with one version.
        constexpr std::string_view kVersion = R"("version":)";
        std::size_t at = 0;
        for (std::int64_t& version : versions) {
          if ((at = answer.body.find(kVersion, at)) == std::string::npos) break;
          at += kVersion.size();
          version = std::strtoll(answer.body.c_str() + at, nullptr, 10);
        }
        ++answered_;
        std::lock_guard lock(mutex_);
        times_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin));
      } else if (answer.status == 503) {
        ++busy_;
      } else if (answer.status == 0) {
        c.reset();
      }
    }
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  int addresses_;
  std::size_t bytes_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> times_;
  std::atomic<std::int64_t> answered_{0}, busy_{0};
  LoadThreads load_;  // last, so that it stops before the rest goes
};

// The bystander's one-record pushes, `asks` of them `every` apart: their times, answered
// ones only, and how many were asked.
std::vector<std::chrono::milliseconds> timed_pushes(const std::function<std::optional<std::chrono::milliseconds>()>& push,
                                                    std::size_t asks, std::chrono::milliseconds every) {
  std::vector<std::chrono::milliseconds> times;
  for (std::size_t i = 0; i < asks; ++i) {
    const auto begin = Clock::now();
    if (const auto took = push()) times.push_back(*took);
    std::this_thread::sleep_for(every - std::min(every, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)));
  }
  return times;
}

// 80 accounts from 8 addresses, each pushing its 500 records of 1.5 KiB once every 1.1 s
// (a write holds the writer some 30 ms), the writer full most of the time; where a fast
// machine still leaves it room after 3 s, the crowd grows to twice as many accounts, then
// four times, so that the writer is full whatever the machine. Beside it a bystander
// pushing one record a second from an address of its own is answered 20 times of 20, and
// waits for no more than one write of each of the crowd's networks. Its median is held to
// its floor (its pushes with nothing else running) and to that round of the crowd's writes
// (one of them timed alone), with half a round to spare, both measured in the same run:
// on a machine busy with other work every write takes longer, and the round with it. A
// bystander that waited for each account's turn would wait nine such rounds or more. About
// 40 s, 50 where the crowd grows; under a sanitizer 20 accounts and 6 asks.
TEST_F(TimedCrowded, APatientCrowdOfAccountsCannotWinTheWritersPlacesFromABystander) {
  constexpr std::size_t kAccounts = kSanitized ? 20 : 80, kMostAccounts = 4 * kAccounts, kAsks = kSanitized ? 6 : 20;
  constexpr std::size_t kCiphertext = 1536;
  constexpr int kAddresses = 8;
  ASSERT_NO_FATAL_FAILURE(start_crowded(512, true));
  std::vector<Account> accounts;
  const auto grow_to = [&](std::size_t count) {
    while (accounts.size() < count) {
      accounts.push_back(new_account(unique_email("patient")));
      register_account(*server_, accounts.back());
    }
  };
  grow_to(kAccounts);
  const auto push = [this] { return timed_bystander_push(); };
  const auto floor_times = timed_pushes(push, 10, 100ms);
  const auto floor = median_of(floor_times, 10);
  // One of the crowd's writes alone: its first account's, five times, as the crowd sends it.
  std::chrono::milliseconds alone{};
  {
    PatientCrowd one(*server_, {accounts[0]}, 1, kCiphertext);
    for (const auto until = Clock::now() + 30s; one.answered() < 5 && one.busy() == 0 && Clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    alone = one.median_push();
  }
  std::vector<std::chrono::milliseconds> times;
  std::int64_t answered = 0, busy = 0;
  std::chrono::milliseconds crowd_push{};
  {
    std::unique_ptr<PatientCrowd> crowd;
    for (std::size_t count = kAccounts;; count *= 2) {
      grow_to(count);
      crowd = std::make_unique<PatientCrowd>(*server_, accounts, kAddresses, kCiphertext);
      std::this_thread::sleep_for(3s);
      if (kSanitized || crowd->busy() > 0 || count >= kMostAccounts) break;
      crowd.reset();
    }
    times = timed_pushes(push, kAsks, 1s);
    answered = crowd->answered();
    busy = crowd->busy();
    crowd_push = crowd->median_push();
    crowd->stop();
  }
  const auto median = median_of(times, kAsks);
  const auto worst = times.empty() ? 0ms : *std::max_element(times.begin(), times.end());
  const auto round = (kAddresses + 1) * alone;  // a write of each network's, and its own
  const auto bound = 2 * floor + round + round / 2;
  std::printf("[ figures  ] beside %zu patient accounts (%lld pushes answered, median %s, alone %s; %lld refused as "
              "busy): the bystander's push %zu of %zu answered, median %s, worst %s; its floor %s, its bound %s\n",
              accounts.size(), static_cast<long long>(answered), shown(crowd_push).c_str(), shown(alone).c_str(),
              static_cast<long long>(busy), times.size(), kAsks, shown(median).c_str(), shown(worst).c_str(),
              shown(floor).c_str(), shown(bound).c_str());
  EXPECT_EQ(floor_times.size(), 10u);
  EXPECT_EQ(times.size(), kAsks);
  EXPECT_GT(answered, 0) << "the crowd was not served at all";
  if (!kSanitized) {
    EXPECT_GT(busy, 0) << "the crowd never filled the writer";
    EXPECT_LT(median, bound);
  }
}

// The bystander beside both crowds at once, on a store on disk: 32 accounts pushing 500
// records at a time on 64 connections each, and 8 accounts storing 25 MiB files back to
// back. Many accounts' commits share one flush, so its push is answered 20 times of 20 near
// its floor. About 40 s; under a sanitizer 4 connections each, 4 uploaders and 6 asks.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideWritersAndUploadsTogether) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(4096, true));
  std::vector<Account> writers_accounts(32), uploaders(kSanitized ? 4 : 8);
  for (auto* group : {&writers_accounts, &uploaders}) {
    for (auto& a : *group) {
      a = new_account(unique_email("crowd"));
      register_account(*server_, a);
    }
  }
  constexpr std::size_t kAsks = kSanitized ? 6 : 20;
  const auto push = [this] { return timed_bystander_push(); };
  const auto floor_times = timed_pushes(push, 10, 100ms);
  const auto floor = median_of(floor_times, 10);
  std::vector<std::chrono::milliseconds> times;
  std::int64_t answered = 0, stored = 0;
  {
    BusyWriters writers(*server_, writers_accounts, kSanitized ? 4 : 64);
    BackToBackUploads uploads(*server_, uploaders);
    std::this_thread::sleep_for(kSanitized ? 10s : 4s);
    // Measured once the uploads are under way: the first file stored.
    for (const auto until = Clock::now() + (kSanitized ? 120s : 60s); uploads.stored() == 0 && Clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
    }
    times = timed_pushes(push, kAsks, 200ms);
    answered = writers.answered();
    stored = uploads.stored();
    uploads.stop();
    writers.stop();
  }
  const auto median = median_of(times, kAsks);
  std::printf("[ figures  ] beside 32 writing accounts (%lld pushes answered) and %zu uploaders (%lld files stored): "
              "the bystander's push %zu of %zu answered, median %s; its floor %s\n",
              static_cast<long long>(answered), uploaders.size(), static_cast<long long>(stored), times.size(), kAsks,
              shown(median).c_str(), shown(floor).c_str());
  EXPECT_EQ(floor_times.size(), 10u);
  EXPECT_EQ(times.size(), kAsks);
  EXPECT_GT(answered, 0) << "the writers were not served at all";
  EXPECT_GT(stored, 0) << "the uploads were not served at all";
  if (!kSanitized) {
    EXPECT_LT(median, bound_from_floor(floor));
  }
}

// A device whose last-seen time is due asks with its token while the writer is held (the
// test holds the database, and a push of another account waits at the writer): the bearer
// check is answered at once, not after the writer, and the device list it asked for shows
// the time it was seen.
TEST_F(TimedCrowded, TheBearerCheckNeverWaitsForTheWriter) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(64, true));
  Account pusher = new_account(unique_email("pusher"));
  register_account(*server_, pusher);
  const auto db = dir_.path() / "data" / "plavo-sync.db";
  const auto asked_devices = [this](Clock::duration& took) {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    const std::string answer = c->secured() && c->send(devices_request(bystander_.access)) ? c->read_until_closed(10s) : "";
    took = Clock::now() - begin;
    return answer;
  };
  Clock::duration floor{}, beside{};
  ASSERT_TRUE(asked_devices(floor).starts_with("HTTP/1.1 200"));
  {
    // Seen long ago, as a device back after a day away: this check notes it again.
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &file), SQLITE_OK);
    sqlite3_busy_timeout(file, 5000);
    EXPECT_EQ(sqlite3_exec(file, "UPDATE devices SET last_seen_at = 1000", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(file);
  }
  std::string answer;
  bool push_waited = false;
  int push_status = 0;
  {
    auto pushing = connect("127.0.0.2");
    ASSERT_TRUE(pushing->secured());
    std::optional<HeldDatabase> held(std::in_place, db);
    ASSERT_TRUE(pushing->send(push_request(pusher, json::array({record_item(pusher, "held", 0, random_bytes(100), false)}),
                                           false)));
    // Inside its handler once the server has read it: it then waits at the writer.
    for (const auto until = Clock::now() + 5s; !server_read_all(server_->port(), *pushing) && Clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    answer = asked_devices(beside);
    const std::string first = pushing->read_up_to(1, 1ms);
    push_waited = first.empty() && !pushing->closed();
    // Let go within 4 s of being held: the server gives a write up after 5 s.
    const auto held_for = std::chrono::duration_cast<std::chrono::milliseconds>(beside);
    if (held_for < 3s) std::this_thread::sleep_for(3s - held_for);
    held.reset();
    push_status = (first + pushing->read_until_closed(10s)).starts_with("HTTP/1.1 200") ? 200 : -1;
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
  std::printf("[ figures  ] GET /v1/devices beside a held writer: %s in %s (floor %s); the held push %s, then %d\n",
              status_line(answer).c_str(), shown(ms(beside)).c_str(), shown(ms(floor)).c_str(),
              push_waited ? "still waiting" : "already answered", push_status);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << status_line(answer);
  EXPECT_TRUE(push_waited) << "the writer was not held while the token was checked";
  EXPECT_LT(ms(beside), bound_from_floor(ms(floor)));
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const json devices = json::parse(answer.substr(body + 4))["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_GT(devices[0]["last_seen_at"].get<std::int64_t>(), 1000) << "the time it was seen is not shown";
  EXPECT_EQ(push_status, 200);
}

// Thirteen networks with one write each at a held writer: one at the writer, twelve waiting,
// every place taken, none holding more than another. The bystander, who has asked more often
// than any of them of late, comes from a network with nothing waiting: it takes the place of
// one of theirs, rather than be refused, and is answered once the writer is free. About 3 s.
TEST_F(Crowded, ANetworkWithNothingWaitingTakesAPlaceBesideNetworksHoldingOneEach) {
  constexpr int kNetworks = 13;
  ASSERT_NO_FATAL_FAILURE(start_crowded(64, true));
  std::vector<Account> crowd(kNetworks);
  for (auto& a : crowd) {
    a = new_account(unique_email("network"));
    register_account(*server_, a);
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(timed_bystander_push());
  const auto push_of = [](const Account& who) {
    return push_request(who, json::array({record_item(who, hex(random_bytes(8)), 0, random_bytes(100), false)}), false);
  };
  std::vector<std::unique_ptr<RawClient>> pushes;
  std::string bystander_first, bystander_answer;
  {
    std::optional<HeldDatabase> held(std::in_place, dir_.path() / "data" / "plavo-sync.db");
    const auto began = Clock::now();
    for (int i = 0; i < kNetworks; ++i) {
      pushes.push_back(connect("127.66.0." + std::to_string(i + 1)));
      ASSERT_TRUE(pushes.back()->secured());
      ASSERT_TRUE(pushes.back()->send(push_of(crowd[static_cast<std::size_t>(i)])));
      ASSERT_TRUE(eventually([&] { return server_read_all(server_->port(), *pushes.back()); }, 2s));
    }
    // One holds the writer (and waits on the held database), the twelve others wait for it:
    // the writer's places are full.
    ASSERT_TRUE(eventually(
        [&] {
          const Reply writer = server_->get("/test/writer");
          return writer.status == 200 && writer.json_body()["waiting"] == kNetworks - 1;
        },
        10s));
    auto bystander = connect("127.0.0.1");
    ASSERT_TRUE(bystander->secured());
    ASSERT_TRUE(bystander->send(push_of(bystander_)));
    bystander_first = bystander->read_up_to(1, 300ms);
    // Let go within 4 s of being held: the server gives a write up after 5 s.
    if (const auto held_for = Clock::now() - began; held_for < 2s) std::this_thread::sleep_for(2s - held_for);
    held.reset();
    bystander_answer = bystander_first + bystander->read_until_closed(10s);
  }
  int answered = 0, busy = 0;
  for (auto& c : pushes) {
    const std::string answer = c->read_until_closed(10s);
    answered += answer.starts_with("HTTP/1.1 200") ? 1 : 0;
    busy += answer.starts_with("HTTP/1.1 503") ? 1 : 0;
  }
  std::printf("[ figures  ] beside %d networks holding one write each: the bystander's push %s (%s while the writer "
              "was held); theirs %d answered, %d refused as busy\n",
              kNetworks, status_line(bystander_answer).c_str(), bystander_first.empty() ? "waiting" : "answered",
              answered, busy);
  EXPECT_TRUE(bystander_first.empty()) << "refused at once: " << status_line(bystander_answer);
  EXPECT_TRUE(bystander_answer.starts_with("HTTP/1.1 200")) << status_line(bystander_answer);
  EXPECT_EQ(answered, kNetworks - 1);
  EXPECT_EQ(busy, 1) << "one of the twelve waiting gives its place";
}

}  // namespace
}  // namespace plavo_sync::testing
