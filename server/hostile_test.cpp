// The server against clients that misbehave on purpose: header floods, clients that trickle
// their request or say nothing at all, crowds of silent connections from many addresses,
// bodies sent without an account, uploads left unfinished, very long paths, weak TLS offers
// and paths made to forge log lines. Every client here is a connection written by hand
// from a loopback address of its own (the whole of 127.0.0.0/8 is this machine), bounded in
// count and time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.hpp"
#include "serve.hpp"

namespace plavo_sync::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a hand-made TLS client offers: at most this version, and for TLS 1.2 these ciphers.
struct TlsOffer {
  int max_version = 0;  // 0: the library's highest
  const char* ciphers = nullptr;
};

class RawClient {
 public:
  // Connects from `from` (port chosen by the system); with `tls`, also completes the
  // handshake, trusting only `ca`.
  RawClient(int port, const std::filesystem::path& ca, const std::string& from, bool tls = true, TlsOffer offer = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // The port is picked at connect, knowing the whole address pair, so the many short
    // connections of a crowd do not run out of ports held by closed ones.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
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
    if (offer.max_version) SSL_CTX_set_max_proto_version(ctx_, offer.max_version);
    if (offer.ciphers) SSL_CTX_set_cipher_list(ctx_, offer.ciphers);
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set1_host(ssl_, "127.0.0.1");
    secured_ = SSL_connect(ssl_) == 1;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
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
  int fd() const { return fd_; }
  // The cipher the handshake settled on.
  std::string cipher() const { return ssl_ ? SSL_get_cipher_name(ssl_) : ""; }

  // Writes it all; false when the server closed, or took nothing for 5 s.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      const int why = SSL_get_error(ssl_, n);
      if (why != SSL_ERROR_WANT_WRITE && why != SSL_ERROR_WANT_READ) return false;
      pollfd p{fd_, static_cast<short>(why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
    }
    return true;
  }

  // What arrives until the server closes the connection or `within` has passed. The socket
  // does not block here: TLS records that carry no data (session tickets) must not hold the
  // read past `within`.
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
        if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) continue;
        if (!ssl_ && n < 0 && errno == EAGAIN) continue;
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads what has come without waiting: false once the server has closed. Records with no
  // data (session tickets) leave the connection as it was.
  bool still_open() {
    char buf[4096];
    while (true) {
      const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, MSG_DONTWAIT));
      if (n > 0) continue;
      if (ssl_) return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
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

// The server's resident memory, sampled on a thread of its own while the object lives: the
// highest figure seen.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid) : pid_(pid), before_(resident_kib(pid)), peak_(before_) {
    thread_ = std::thread([this] {
      while (!done_) {
        peak_ = std::max<std::int64_t>(peak_, resident_kib(pid_));
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~MemoryWatch() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t before_kib() const { return before_; }
  std::int64_t peak_kib() const { return peak_; }
  std::int64_t grown_kib() const { return peak_ - before_; }

 private:
  pid_t pid_;
  std::int64_t before_;
  std::atomic<std::int64_t> peak_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Connections from many addresses of 127.0.1.0/24 that never say a word, `per_address`
// from each, held by a thread per address; each one the server closes is opened again at
// once. Silent before the TLS hello, or silent after a whole handshake. Bounded: it stops
// with the object, or after a million connections in all.
class SilentCrowd {
 public:
  SilentCrowd(int port, std::filesystem::path ca, int addresses, int per_address, bool tls)
      : port_(port), ca_(std::move(ca)), tls_(tls) {
    for (int a = 0; a < addresses; ++a) {
      threads_.emplace_back([this, from = "127.0.1." + std::to_string(a + 1), per_address] { hold(from, per_address); });
    }
    // Every member made once before the crowd counts as there.
    while (opened_ < static_cast<std::size_t>(addresses * per_address) && !done_) std::this_thread::sleep_for(10ms);
  }
  ~SilentCrowd() {
    done_ = true;
    for (auto& t : threads_) t.join();
  }
  std::size_t opened() const { return opened_; }

 private:
  std::unique_ptr<RawClient> open(const std::string& from) {
    ++opened_;
    return std::make_unique<RawClient>(port_, ca_, from, tls_);
  }

  void hold(const std::string& from, int count) {
    std::vector<std::unique_ptr<RawClient>> members;
    for (int i = 0; i < count && !done_; ++i) members.push_back(open(from));
    std::vector<pollfd> polled(members.size());
    while (!done_) {
      for (std::size_t i = 0; i < members.size(); ++i) polled[i] = pollfd{members[i]->fd(), POLLIN | POLLRDHUP, 0};
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < members.size() && !done_ && opened_ < 1'000'000; ++i) {
        // Closed by the server: opened again, the crowd as big as before.
        if (polled[i].revents != 0 && !members[i]->still_open()) members[i] = open(from);
      }
    }
  }

  int port_;
  std::filesystem::path ca_;
  bool tls_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

std::string devices_request(const std::string& token) {
  return "GET /v1/devices HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
}

// The server as a crowd finds it: a small connection table (its open-file limit makes it),
// and an account for the client that only wants to be served.
class Crowded : public Hostile {
 protected:
  // 1,024 descriptors leave the table 768 places, fewer than a crowd of 40 addresses can
  // fill; 600 leave it 344, fewer than 8 addresses can.
  void start_small(long open_files) {
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::vector<std::string>{}, open_files);
    ASSERT_TRUE(server_->started());
    bystander_ = new_account(unique_email("bystander"));
    register_account(*server_, bystander_);
  }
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

struct CrowdCase {
  const char* name;
  int addresses;
  bool tls;
  long open_files;
};

TEST_F(Crowded, SilentConnectionsFromManyAddressesCannotLockOutASignedInClient) {
  const CrowdCase cases[] = {
      {"40 addresses x 64, silent before the TLS hello", 40, false, 1024},
      {"8 addresses x 64, silent after the handshake", 8, true, 600},
  };
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start_small(c.open_files));
    MemoryWatch memory(server_->pid());
    int answered = 0;
    std::size_t opened = 0;
    {
      SilentCrowd crowd(server_->port(), dir_.path() / "certs" / "ca.pem", c.addresses, 64, c.tls);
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
    EXPECT_LT(memory.grown_kib(), 64 * 1024);
    server_.reset();
  }
}

TEST_F(Crowded, ANewcomerNeverDisplacesAConnectionInsideARequest) {
  ASSERT_NO_FATAL_FAILURE(start_small(600));
  // A whole header sent, the body on its way at a slow but accepted pace, while a crowd
  // bigger than the table keeps displacing whoever waits longest.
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
    SilentCrowd crowd(server_->port(), dir_.path() / "certs" / "ca.pem", 8, 64, true);
    // 400,000 bytes in 4 s: above the slowest pace accepted.
    const std::size_t step = body.size() / 20 + 1;
    for (std::size_t at = 0; at < body.size(); at += step) {
      ASSERT_TRUE(pusher->send(std::string_view(body).substr(at, step))) << "cut at byte " << at;
      std::this_thread::sleep_for(200ms);
    }
  }
  EXPECT_EQ(status_line(pusher->read_until_closed(5s)), "HTTP/1.1 200 OK");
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
  EXPECT_LT(memory.grown_kib(), 32 * 1024);
  EXPECT_LT(bystander_time(), 2s);
}

struct BodyTimeCase {
  const char* name;
  const char* head;
  const char* drip;  // sent every 200 ms; empty: nothing
  std::chrono::seconds at_least, at_most;
  const char* logged;
};

TEST_F(Hostile, ABodyIsTimedFromWhatItsRouteKeepsAndMustKeepItsPace) {
  start();  // the default request time, 30 s: the body's pace cuts first
  const BodyTimeCase cases[] = {
      {"silent after its header", "POST /v1/auth/prelogin HTTP/1.1\r\nContent-Length: 1000\r\n", "", 9s, 11s,
       "POST /v1/auth/prelogin 408\n"},
      {"a byte every 200 ms", "POST /v1/auth/prelogin HTTP/1.1\r\nContent-Length: 1000\r\n", " ", 9s, 11s,
       "POST /v1/auth/prelogin 408\n"},
      // A route that keeps nothing of it: refused on the header, whatever it announces.
      {"64 MiB announced to no route", "POST /nowhere HTTP/1.1\r\nContent-Length: 67108864\r\n", "", 0s, 1s,
       "POST /nowhere 404\n"},
  };
  for (const BodyTimeCase& c : cases) {
    auto client = connect("127.0.0.10");
    ASSERT_TRUE(client->secured()) << c.name;
    const auto begin = Clock::now();
    client->send(std::string(c.head) + "Host: 127.0.0.1\r\n\r\n");
    bool cut = false;
    for (int i = 0; i < 100 && !cut; ++i) {
      client->read_until_closed(200ms);
      cut = client->closed();
      if (!cut && *c.drip) cut = !client->send(c.drip);
    }
    const auto took = Clock::now() - begin;
    EXPECT_TRUE(cut) << c.name;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LT(took, c.at_most) << c.name << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms";
  }
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  for (const BodyTimeCase& c : cases) EXPECT_NE(server_->log().find(c.logged), std::string::npos) << c.name;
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

TEST_F(Hostile, BodiesInFlightShareOneBudget) {
  start();
  Account a = new_account(unique_email("budget"));
  register_account(*server_, a);
  const std::string head = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + a.access +
                           "\r\nContent-Length: " + std::to_string(kRecordsBodyLimit) + "\r\n\r\n{";
  // Each holds a whole batch's room, its body coming; together they take the budget.
  const std::size_t fit = ServeLimits{}.body_budget_bytes / kRecordsBodyLimit;
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < fit; ++i) {
    held.push_back(connect("127.0.0.12"));
    ASSERT_TRUE(held.back()->secured());
    held.back()->send(head);
  }
  std::this_thread::sleep_for(300ms);
  auto over = connect("127.0.0.12");
  ASSERT_TRUE(over->secured());
  over->send(head);
  const std::string answer = over->read_until_closed(2s);
  EXPECT_EQ(status_line(answer), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos) << answer;
  // Room given back is room again.
  held.pop_back();
  std::this_thread::sleep_for(300ms);
  auto again = connect("127.0.0.12");
  ASSERT_TRUE(again->secured());
  again->send(head);
  EXPECT_EQ(again->read_until_closed(500ms), "") << "the room of a closed connection was not given back";
}

TEST_F(Hostile, AnUploadNeverCompletedIsSweptAndStopsCounting) {
  const auto data = dir_.path() / "data";
  const std::vector<std::string> args = {"--data", data.string(), "--quota-bytes", "1000"};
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
  ASSERT_NO_FATAL_FAILURE(put_unfinished(800));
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
  EXPECT_EQ(announce(1000).status, 200);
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
    for (int i = 0; i < connections; ++i) threads_.emplace_back([this, i] { fail(i); });
  }
  ~FailingCrowd() { stop(); }
  void stop() {
    done_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // Logins answered 401 bad_credentials, and answers of any other status.
  std::int64_t failures() const { return failures_; }
  std::int64_t others() const { return others_; }
  int addresses() const { return next_address_; }

 private:
  void fail(int connection) {
    const std::string verifier = b64(random_bytes(32));
    std::int64_t made_up = 0;
    while (!done_) {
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
  std::atomic<bool> done_{false};
  std::atomic<int> next_address_{0};
  std::atomic<std::int64_t> failures_{0}, others_{0};
  std::vector<std::thread> threads_;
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

TEST_F(Hostile, AHundredThousandFailedLoginsDoNotHoldUpASignedInClient) {
  start();
  Account bystander = new_account(unique_email("bystander"));
  register_account(*server_, bystander);
  const pid_t pid = server_->pid();
  const std::int64_t resident_before = resident_kib(pid);
  constexpr std::int64_t kFailures = 100'000;
  constexpr std::size_t kAsks = 40;

  FailingCrowd crowd(server_->port(), dir_.path() / "certs" / "ca.pem", 128, 100);
  const auto began = Clock::now();
  while (crowd.failures() < kFailures && Clock::now() - began < 40s) std::this_thread::sleep_for(50ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  const std::int64_t failed = crowd.failures();
  std::printf("[ figures  ] %lld logins failed (401) in %lld ms from %d addresses, %lld other answers\n",
              static_cast<long long>(failed), static_cast<long long>(took.count()), crowd.addresses(),
              static_cast<long long>(crowd.others()));
  ASSERT_GE(failed, kFailures) << "the crowd could not fail often enough";

  // The bystander, from an address of its own, while the crowd goes on: a fresh
  // connection for each request, so each time includes its handshake. Bounded to 20 s.
  std::vector<std::chrono::milliseconds> gets, pushes;
  const auto timed = [&](const std::string& request, const char* expected) -> std::optional<std::chrono::milliseconds> {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    if (!c->secured() || !c->send(request)) return std::nullopt;
    const std::string answer = c->read_until_closed(5s);
    if (!answer.starts_with("HTTP/1.1 200") || answer.find(expected) == std::string::npos) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  };
  const auto measuring = Clock::now();
  for (std::size_t i = 0; i < kAsks && Clock::now() - measuring < 20s; ++i) {
    if (auto t = timed(devices_request(bystander.access), "\"devices\"")) gets.push_back(*t);
    const std::string body = json{{"records", json::array({json{{"record_id", "bystander-" + std::to_string(i)},
                                                                 {"base_version", 0},
                                                                 {"key_id", b64(bystander.key_id)},
                                                                 {"ciphertext", b64(random_bytes(100))},
                                                                 {"deleted", false}}})}}
                                 .dump();
    const std::string push = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             bystander.access + "\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (auto t = timed(push, "\"accepted\"")) pushes.push_back(*t);
  }
  const std::int64_t failed_meanwhile = crowd.failures() - failed;
  const std::int64_t resident_after = resident_kib(pid);
  crowd.stop();

  const auto get_median = median_of(gets, kAsks), push_median = median_of(pushes, kAsks);
  std::printf("[ figures  ] while %lld more failed: GET /v1/devices median %s (%zu of %zu answered), "
              "one-record push median %s (%zu of %zu); resident %lld -> %lld KiB\n",
              static_cast<long long>(failed_meanwhile), shown(get_median).c_str(), gets.size(), kAsks,
              shown(push_median).c_str(), pushes.size(), kAsks, static_cast<long long>(resident_before),
              static_cast<long long>(resident_after));
  EXPECT_GT(failed_meanwhile, 0) << "the crowd had stopped failing";
  EXPECT_LT(get_median, 100ms);
  EXPECT_LT(push_median, 100ms);
  // The attempt logs are bounded, whatever the number of e-mails named.
  EXPECT_LT(resident_after - resident_before, 64 * 1024);
}

}  // namespace
}  // namespace plavo_sync::testing
