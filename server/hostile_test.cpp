// The server against clients that misbehave on purpose: header floods, clients that trickle
// their request or say nothing at all, many connections from one address, and paths made to
// forge log lines. Every client here is a TLS connection written by hand from a loopback
// address of its own (the whole of 127.0.0.0/8 is this machine), bounded in count and time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "serve.hpp"

namespace plavo_sync::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RawClient {
 public:
  // Connects from `from` (port chosen by the system); with `tls`, also completes the
  // handshake, trusting only `ca`.
  RawClient(int port, const std::filesystem::path& ca, const std::string& from, bool tls = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Every blocking call gives up after a while, so a server that never answers fails the
    // test instead of hanging it.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      return;
    }
    connected_ = true;
    if (!tls) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    secured_ = SSL_connect(ssl_) == 1;
  }
  ~RawClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool secured() const { return secured_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // What arrives until the server closes the connection or `within` has passed.
  std::string read_until_closed(std::chrono::milliseconds within) {
    std::string out;
    const auto end = Clock::now() + within;
    closed_ = false;
    while (Clock::now() < end) {
      if (ssl_ ? SSL_pending(ssl_) == 0 : true) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
      }
      char buf[4096];
      const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::read(fd_, buf, sizeof buf));
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Whether the last read_until_closed ended because the server closed.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false, secured_ = false, closed_ = false;
};

std::int64_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

std::string prelogin_request() {
  const std::string body = R"({"email":"bystander@example.org"})";
  return "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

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
  EXPECT_LT(grown_kib, 16 * 1024) << "the server grew by " << grown_kib << " KiB";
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

TEST_F(Hostile, ARequestMustArriveWholeWithinItsDeadline) {
  start({"--request-timeout-ms", "1000"});
  const SlowCase cases[] = {
      {"silent before the TLS hello", false, "", ""},
      {"header line by line", true, "GET /v1/devices HTTP/1.1\r\n", "X-Slow: 1\r\n"},
      {"body byte by byte", true, "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n", " "},
  };
  for (const SlowCase& c : cases) {
    auto client = connect("127.0.0.7", c.tls);
    ASSERT_TRUE(c.tls ? client->secured() : client->connected()) << c.name;
    const auto begin = Clock::now();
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

}  // namespace
}  // namespace plavo_sync::testing
