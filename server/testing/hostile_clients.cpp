/*
 * Drives a server over loopback with clients that behave badly on purpose, and measures what this
 * costs the process under test. Single TCP or TLS connections are the base: the crowds hold many
 * of them idle or feed request bodies slowly, while the cycler and the relay work on bare sockets.
 * Crowds, cycler, relay and memory sampler run their own threads, which watch a shared done flag
 * and are joined before the object goes away. Connections start from chosen loopback addresses, so
 * the server sees many distinct peers.
 */
#include "testing/hostile_clients.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "net/serve.hpp"

namespace plavo_sync::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP socket bound to `from` (the port picked at connect, knowing the whole address pair,
// so that the many short connections of a crowd do not run out of ports held by closed
// ones) and connected to the server's port on loopback: 127.0.0.1, or ::1 when `from` is
// an IPv6 address; -1 when it cannot be.
int connect_from(const std::string& from, int port) {
  // A colon appears in every IPv6 text address and in no IPv4 one, so it is enough to choose the
  // family.
  const bool v6 = from.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage local{}, remote{};
  socklen_t size = 0;
  if (v6) {
    auto& l = reinterpret_cast<sockaddr_in6&>(local);
    auto& r = reinterpret_cast<sockaddr_in6&>(remote);
    l.sin6_family = r.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, from.c_str(), &l.sin6_addr);
    ::inet_pton(AF_INET6, "::1", &r.sin6_addr);
    r.sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in6);
  } else {
    auto& l = reinterpret_cast<sockaddr_in&>(local);
    auto& r = reinterpret_cast<sockaddr_in&>(remote);
    l.sin_family = r.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &l.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &r.sin_addr);
    r.sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof(sockaddr_in);
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  // Every blocking call gives up after a while, so a server that never answers fails the
  // test instead of hanging it.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Binding first fixes the source address the server sees. The local port is still zero here,
  // which leaves its choice to connect.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset: no FIN, and no port waiting out TIME_WAIT on this side.
void reset_close(int fd) {
  // Linger switched on with a time of zero makes close drop unsent data and send RST.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

// ----- RawClient -----

RawClient::RawClient(int port, const std::filesystem::path& ca, const std::string& from, bool tls, TlsOffer offer) {
  // Failure shows at two levels: without connected_ there is no TCP connection, and without
  // secured_ the handshake did not succeed. For a plain client ssl_ is never created, and the
  // other methods test that pointer to choose between TLS and bare socket calls.
  fd_ = connect_from(from, port);
  if (fd_ < 0) return;
  connected_ = true;
  if (!tls) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  // Fields of the offer left unset keep OpenSSL's defaults, so a test narrows only what it cares
  // about.
  if (offer.max_version) SSL_CTX_set_max_proto_version(ctx_, offer.max_version);
  if (offer.ciphers) SSL_CTX_set_cipher_list(ctx_, offer.ciphers);
  if (offer.groups) SSL_CTX_set1_groups_list(ctx_, offer.groups);
  SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
  // With peer verification on, a certificate that does not chain to `ca` makes SSL_connect fail,
  // and secured_ stays false.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  SSL_set1_host(ssl_, "127.0.0.1");
  // OpenSSL's error queue is the thread's: a failure one connection left there would make
  // SSL_get_error call the next call on another connection failed too, so every call
  // starts with it empty.
  ERR_clear_error();
  // The handshake runs while the socket still blocks, so the five-second socket timeouts bound its
  // waits. Only afterwards does the TLS socket become non-blocking; a plain one keeps blocking
  // with those timeouts.
  secured_ = SSL_connect(ssl_) == 1;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawClient::~RawClient() {
  // SSL_set_fd leaves the descriptor with the caller, so it is closed separately here. No
  // close_notify is sent: the server just sees the TCP connection end.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

// With TLS but no cipher agreed, OpenSSL gives "(NONE)"; the empty string means a plain
// connection.
std::string RawClient::cipher() const { return ssl_ ? SSL_get_cipher_name(ssl_) : ""; }

std::string RawClient::group() const {
  if (!ssl_ || !secured_) return "";
  const char* name = OBJ_nid2sn(SSL_get_negotiated_group(ssl_));
  return name ? name : "";
}

// `stall` bounds each single wait for the socket, not the whole transfer, so a slow but moving
// peer can take far longer. False may come after part of the data has gone out.
bool RawClient::send(std::string_view data, std::chrono::milliseconds stall) {
  const int wait_ms = static_cast<int>(stall.count());
  while (!data.empty()) {
    if (!ssl_) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN) return false;
      // On this blocking socket EAGAIN means the send timeout ran out, so the wait below comes on
      // top of those five seconds.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, wait_ms) <= 0) return false;
      continue;
    }
    ERR_clear_error();
    // The length must fit an int, hence pieces of at most 1 MiB. After a WANT result SSL_write has
    // to be repeated with the same arguments, which holds because `data` moves on only after
    // success.
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int why = SSL_get_error(ssl_, n);
    if (why != SSL_ERROR_WANT_WRITE && why != SSL_ERROR_WANT_READ) return false;
    // A TLS write may have to read first, so the wait is for the direction OpenSSL named.
    pollfd p{fd_, static_cast<short>(why == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
  }
  return true;
}

// Appends the bytes of one successful read, 16384 at most. False with closed_ set means the peer
// ended or the connection failed; false with closed_ untouched means the time ran out. Callers
// therefore clear closed_ beforehand.
bool RawClient::read_some(std::string& out, Clock::time_point end, std::size_t at_most) {
  while (Clock::now() < end) {
    // Bytes already decrypted inside OpenSSL do not make the socket readable, so polling while
    // some are pending could wait for nothing.
    if (ssl_ ? SSL_pending(ssl_) == 0 : true) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      // A remainder under a millisecond rounds down to 0; raising it to 1 keeps the last stretch
      // from spinning.
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    }
    char buf[16384];
    const int want = static_cast<int>(std::min(at_most, sizeof buf));
    ERR_clear_error();
    const int n = ssl_ ? SSL_read(ssl_, buf, want) : static_cast<int>(::read(fd_, buf, static_cast<std::size_t>(want)));
    if (n <= 0) {
      // The socket can be readable with only part of a record, or with a TLS message that carries
      // no application data. Neither is a close.
      if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) continue;
      if (!ssl_ && n < 0 && errno == EAGAIN) continue;
      closed_ = true;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

std::string RawClient::read_until_closed(std::chrono::milliseconds within) {
  // Starts with what read_answer received beyond its last answer, so those bytes are not lost.
  std::string out = std::exchange(unread_, std::string());
  const auto end = Clock::now() + within;
  closed_ = false;
  while (read_some(out, end)) {
  }
  return out;
}

// Makes a single read, so it can return fewer bytes than asked for even when more are on their
// way. Bytes held in unread_ are not included.
std::string RawClient::read_up_to(std::size_t bytes, std::chrono::milliseconds within) {
  std::string out;
  closed_ = false;
  read_some(out, Clock::now() + within, bytes);
  return out;
}

// Collects into unread_, so a call that times out loses nothing and the next one resumes with the
// same partial answer. On timeout or close the result is a default RawAnswer.
RawAnswer RawClient::read_answer(std::chrono::milliseconds within) {
  const auto end = Clock::now() + within;
  closed_ = false;
  std::optional<std::size_t> head_end, length;
  while (true) {
    if (!head_end) {
      if (const auto at = unread_.find("\r\n\r\n"); at != std::string::npos) {
        head_end = at + 4;
        std::string lower = unread_.substr(0, at);
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto field = lower.find("\r\ncontent-length:");
        // 17 is the length of the searched text, line break included, and that line break ties the
        // match to the start of a line. Without the field the body counts as empty. With a head of
        // 60 bytes and a length of 5, the answer is complete at 65.
        length = field == std::string::npos ? 0 : std::stoul(lower.substr(field + 17));
      }
    }
    if (head_end && unread_.size() >= *head_end + *length) {
      RawAnswer a;
      a.head = unread_.substr(0, *head_end);
      a.body = unread_.substr(*head_end, *length);
      // In "HTTP/1.1 200 OK" the status digits start at index 9.
      a.status = a.head.size() > 12 ? std::atoi(a.head.c_str() + 9) : 0;
      // Whatever follows this answer stays for the next call.
      unread_.erase(0, *head_end + *length);
      return a;
    }
    if (!read_some(unread_, end)) return {};
  }
}

// Reads and discards everything waiting, so it does not mix with reading answers. Only "nothing to
// read yet" counts as open; an end of stream or an error does not. The plain socket still blocks,
// hence MSG_DONTWAIT.
bool RawClient::still_open() {
  char buf[4096];
  while (true) {
    ERR_clear_error();
    const int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, MSG_DONTWAIT));
    if (n > 0) continue;
    if (ssl_) return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// ----- MemoryWatch -----

std::int64_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // For "VmRSS:   5120 kB" stoll skips the blanks and stops before the unit, giving 5120. If the
    // process is gone no line matches and the result is -1.
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

std::chrono::milliseconds processor_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the command's name, which may hold spaces and parentheses: the state is field 3,
  // user and system time fields 14 and 15, in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  // Multiplying first keeps fractions of a second: 250 ticks at 100 per second give 2500 ms.
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

MemoryWatch::MemoryWatch(pid_t pid) : pid_(pid), before_(resident_kib(pid)), peak_(before_) {
  thread_ = std::thread([this] {
    while (!done_) {
      // A reading of -1 from a process that has ended cannot lower the peak. A spike shorter than
      // the 20 ms between samples can go unseen.
      peak_ = std::max<std::int64_t>(peak_, resident_kib(pid_));
      std::this_thread::sleep_for(20ms);
    }
  });
}

// Can be called again, as a joined thread is no longer joinable. Once it returns, peak_ no longer
// changes.
void MemoryWatch::stop() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

// ----- SilentCrowd -----

SilentCrowd::SilentCrowd(int port, std::filesystem::path ca, int addresses, int per_address, bool tls)
    : port_(port), ca_(std::move(ca)), tls_(tls) {
  for (int a = 0; a < addresses; ++a) {
    threads_.emplace_back([this, from = "127.0.1." + std::to_string(a + 1), per_address] { hold(from, per_address); });
  }
  // Every member made once before the crowd counts as there.
  while (opened_ < static_cast<std::size_t>(addresses * per_address) && !done_) std::this_thread::sleep_for(10ms);
}

SilentCrowd::~SilentCrowd() {
  done_ = true;
  for (auto& t : threads_) t.join();
}

void SilentCrowd::hold(const std::string& from, int count) {
  const auto open = [&] {
    // Counted before connecting, so opened_ is the number of attempts, replacements included,
    // whether or not they succeeded.
    ++opened_;
    return std::make_unique<RawClient>(port_, ca_, from, tls_);
  };
  std::vector<std::unique_ptr<RawClient>> members;
  for (int i = 0; i < count && !done_; ++i) members.push_back(open());
  std::vector<pollfd> polled(members.size());
  while (!done_) {
    // POLLRDHUP reports the server closing its side. An event may also be plain data, which is why
    // still_open decides below.
    for (std::size_t i = 0; i < members.size(); ++i) polled[i] = pollfd{members[i]->fd(), POLLIN | POLLRDHUP, 0};
    if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
    // The limit on opened_ is shared by all threads and bounds the reopening when the server
    // closes members as fast as they come.
    for (std::size_t i = 0; i < members.size() && !done_ && opened_ < 1'000'000; ++i) {
      // Closed by the server: opened again, the crowd as big as before.
      if (polled[i].revents != 0 && !members[i]->still_open()) members[i] = open();
    }
  }
}

// ----- BodyHolders -----

BodyHolders::BodyHolders(int port, std::filesystem::path ca, int addresses, int per_address, std::size_t bytes,
                         std::chrono::milliseconds over)
    : port_(port), ca_(std::move(ca)), bytes_(bytes), over_(over) {
  for (int a = 0; a < addresses; ++a) {
    threads_.emplace_back([this, from = "127.0.2." + std::to_string(a + 1), per_address] { hold(from, per_address); });
  }
}

BodyHolders::~BodyHolders() {
  done_ = true;
  for (auto& t : threads_) t.join();
}

// One thread looks after all members of an address. Each member sends a header, then its body in
// pieces, then waits for the answer and starts over on the same connection.
void BodyHolders::hold(const std::string& from, int count) {
  const std::string head = "POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(bytes_) + "\r\n\r\n";
  const std::size_t pieces = bytes_ == 1 ? 1 : 8;
  // Rounded up, so the pieces always cover the body: 1000 bytes go as 8 pieces of 125, and over 40
  // s one is due every 5 s. A body of 10 bytes goes as 5 pieces of 2.
  const std::size_t piece = (bytes_ + pieces - 1) / pieces;
  const auto every = over_ / pieces;
  struct Member {
    std::unique_ptr<RawClient> client;
    Clock::time_point due;  // when its next piece goes, or when to try to connect again
    Clock::time_point announced;
    Clock::time_point last;  // its last bytes, the header's or a piece's
    bool stalled = false;    // a gap between them came near the stall time
    std::size_t sent = 0;    // of the body under way
  };
  std::vector<Member> members(static_cast<std::size_t>(count));
  const auto announce = [&](Member& m) {
    m.sent = 0;
    m.announced = m.last = Clock::now();
    m.stalled = false;
    // The first piece waits one interval after the header, so the eighth falls due when `over_` is
    // up. If sending the header fails, the same time tells when to connect again.
    m.due = m.announced + every;
    if (!m.client->send(head)) m.client.reset();
  };
  const auto open = [&](Member& m) {
    m.client = std::make_unique<RawClient>(port_, ca_, from, true);
    if (m.client->secured()) {
      ++established_;
      announce(m);
    } else {
      m.client.reset();  // refused: again a little later
      m.due = Clock::now() + 100ms;
    }
  };
  for (auto& m : members) {
    if (done_) return;
    open(m);
  }
  while (!done_) {
    std::this_thread::sleep_for(20ms);
    const auto now = Clock::now();
    for (auto& m : members) {
      if (done_) return;
      if (!m.client) {
        if (now >= m.due) open(m);
        continue;
      }
      if (m.sent < bytes_) {
        if (now < m.due) continue;
        const std::size_t n = std::min(piece, bytes_ - m.sent);
        // The opening brace first, then white space: the body a prelogin reads as JSON.
        std::string bytes(n, ' ');
        if (m.sent == 0) bytes[0] = '{';
        if (!m.client->send(bytes)) {
          // Its due time has passed already, so the next round reconnects it.
          m.client.reset();
          continue;
        }
        m.sent += n;
        m.due = now + every;
        const auto sent_at = Clock::now();
        // Measures the real gap, as other members handled by this thread can delay a piece. The
        // mark stays until the next header.
        if (sent_at - m.last >= kStallTime - 2s) m.stalled = true;
        m.last = sent_at;
        // Counts a body only if its timing held: no gap near the stall time, and finished within a
        // quarter over the plan, so by 50 s for 40 s.
        if (m.sent == bytes_ && !m.stalled && sent_at - m.announced <= over_ + over_ / 4) ++paced_;
        continue;
      }
      // Waits only briefly, so one member does not hold up the others; a partial answer is kept
      // for the next round. Status 0 is taken as no answer yet.
      const RawAnswer a = m.client->read_answer(1ms);
      if (a.status != 0) {
        ++answered_;
        announce(m);
      } else if (m.client->closed()) {
        open(m);
      }
    }
  }
}

// ----- ConnectCycler -----

ConnectCycler::ConnectCycler(int port, int addresses, int threads_per_address, int held,
                             std::chrono::microseconds pause, std::size_t cycles)
    : port_(port), limit_(cycles) {
  for (int a = 0; a < addresses; ++a) {
    for (int t = 0; t < threads_per_address; ++t) {
      threads_.emplace_back([this, from = "127.0.3." + std::to_string(a + 1), held, pause] {
        std::deque<int> open;
        // Both the count and its limit are shared by all threads, and the test comes before
        // connecting, so connections under way can carry the count slightly past the limit.
        while (!done_ && cycles_ < limit_) {
          // The oldest goes before a new one is opened: with `held` at 3, the fourth connection
          // first resets the first.
          if (static_cast<int>(open.size()) >= held) {
            reset_close(open.front());
            open.pop_front();
          }
          const int fd = connect_from(from, port_);
          if (fd >= 0) {
            open.push_back(fd);
            // Only successful connections count; a failed one still waits out the pause before the
            // next try.
            ++cycles_;
          }
          std::this_thread::sleep_for(pause);
        }
        for (const int fd : open) reset_close(fd);
      });
    }
  }
}

ConnectCycler::~ConnectCycler() {
  done_ = true;
  for (auto& t : threads_) t.join();
}

// ----- DelayRelay -----

// One connection through the relay: a pump each way, each a reader that stamps what it
// reads and a writer that passes it on once its delay is over.
struct DelayRelay::Link {
  struct Pump {
    int from, to;
    std::mutex mutex;
    std::condition_variable ready;
    // Filled by the reader and emptied by the writer under `mutex`, in arrival order, so the end
    // marker goes out after the data read before it.
    std::deque<std::pair<Clock::time_point, std::optional<std::string>>> queue;  // none: the end
    std::thread reader, writer;
  };

  // The threads keep references to the pumps inside this object, so a Link must stay at one
  // address while they run.
  Link(int client, int server, std::chrono::milliseconds delay) : client_fd(client), server_fd(server) {
    start(up, client, server, delay);
    start(down, server, client, delay);
  }
  // The shutdowns wake threads blocked in recv or send. The descriptors are closed only after all
  // four threads are joined, so none can touch a number that has been reused.
  ~Link() {
    // Ends both ways at once, however far they were.
    ::shutdown(client_fd, SHUT_RDWR);
    ::shutdown(server_fd, SHUT_RDWR);
    for (Pump* p : {&up, &down}) {
      {
        std::lock_guard lock(p->mutex);
        // It queues behind chunks already waiting, and the writer still sleeps until their due
        // times, so the join can take about as long as the delay.
        p->queue.emplace_back(Clock::now(), std::nullopt);
      }
      p->ready.notify_all();
      p->reader.join();
      p->writer.join();
    }
    ::close(client_fd);
    ::close(server_fd);
  }

  static void start(Pump& p, int from, int to, std::chrono::milliseconds delay) {
    p.from = from;
    p.to = to;
    p.reader = std::thread([&p, delay] {
      char buf[16384];
      while (true) {
        const ssize_t n = ::recv(p.from, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;  // a receive timeout: read on
        std::optional<std::string> chunk;
        if (n > 0) chunk.emplace(buf, static_cast<std::size_t>(n));
        {
          std::lock_guard lock(p.mutex);
          // Stamped on arrival, so the delay adds latency without spacing chunks out: with 50 ms,
          // chunks read at 0 and 1 ms are due at 50 and 51.
          p.queue.emplace_back(Clock::now() + delay, chunk);
        }
        p.ready.notify_all();
        if (!chunk) return;
      }
    });
    p.writer = std::thread([&p] {
      while (true) {
        std::unique_lock lock(p.mutex);
        p.ready.wait(lock, [&] { return !p.queue.empty(); });
        auto [due, chunk] = std::move(p.queue.front());
        p.queue.pop_front();
        // Released before sleeping; otherwise the reader could not queue and stamp new chunks
        // during the delay.
        lock.unlock();
        std::this_thread::sleep_until(due);
        if (!chunk) {
          ::shutdown(p.to, SHUT_WR);
          return;
        }
        std::string_view rest(*chunk);
        while (!rest.empty()) {
          const ssize_t n = ::send(p.to, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          // The receiving side is gone: the rest of this chunk is dropped, and the writer goes on
          // until it takes the end marker.
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
    });
  }

  int client_fd, server_fd;
  Pump up, down;
};

DelayRelay::DelayRelay(int server_port, std::string from, std::chrono::milliseconds delay)
    : server_port_(server_port), from_(std::move(from)), delay_(delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t size = sizeof address;
  // Port zero lets the kernel pick a free port, which getsockname reads back. If any step fails,
  // no acceptor thread starts.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

DelayRelay::~DelayRelay() {
  done_ = true;
  // The acceptor must finish first, so that no link is added once they are being destroyed.
  // Clearing the list then ends and joins each link's pumps.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  links_.clear();
  ::close(listener_);
}

void DelayRelay::serve() {
  while (!done_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout lets the loop notice done_ when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int server = connect_from(from_, server_port_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // Links stay in the list until the relay is destroyed, even when both their ends have
    // finished.
    links_.push_back(std::make_unique<Link>(client, server, delay_));
  }
}

}  // namespace plavo_sync::testing
