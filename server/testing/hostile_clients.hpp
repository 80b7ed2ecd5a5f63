// Clients that misbehave on purpose, for the checks of the server against them: connections
// written by hand from a loopback address of their own (the whole of 127.0.0.0/8 is this
// machine), crowds of them, a relay that puts a client far away, and a watch on the
// server's memory. Every one is bounded in count and time and stops with its object.
#pragma once

#include <sys/types.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace plavo_sync::testing {

// What a hand-made TLS client offers: at most this version, for TLS 1.2 these ciphers, and
// these key-exchange groups.
struct TlsOffer {
  int max_version = 0;  // 0: the library's highest
  const char* ciphers = nullptr;
  const char* groups = nullptr;
};

// One answer as read off a kept-alive connection.
struct RawAnswer {
  int status = 0;  // 0: none came whole
  std::string head, body;
};

// The threads of a load a check runs beside what it measures, each until stop() (which
// going also does): their loops watch stopping(). Declared last in its owner, it stops them
// before the owner's other members go.
class LoadThreads {
 public:
  LoadThreads() = default;
  LoadThreads(const LoadThreads&) = delete;
  LoadThreads& operator=(const LoadThreads&) = delete;
  ~LoadThreads() { stop(); }

  template <class F>
  void start(F&& run) {
    threads_.emplace_back(std::forward<F>(run));
  }
  bool stopping() const { return stopping_; }
  void stop() {
    stopping_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

class RawClient {
 public:
  // Connects from `from` (port chosen by the system) to 127.0.0.1:port, or to [::1]:port
  // from an IPv6 address; with `tls`, also completes the handshake, trusting only `ca`.
  // Every wait gives up after 5 s.
  RawClient(int port, const std::filesystem::path& ca, const std::string& from, bool tls = true, TlsOffer offer = {});
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool secured() const { return secured_; }
  int fd() const { return fd_; }
  // The cipher and the key-exchange group the handshake settled on.
  std::string cipher() const;
  std::string group() const;

  // Writes it all; false when the server closed, or took nothing for `stall`.
  bool send(std::string_view data, std::chrono::milliseconds stall = std::chrono::seconds(5));
  // What arrives until the server closes the connection or `within` has passed. TLS records
  // that carry no data (session tickets) do not hold the read past `within`.
  std::string read_until_closed(std::chrono::milliseconds within);
  // At most `bytes` of what has come, waiting no longer than `within` for any.
  std::string read_up_to(std::size_t bytes, std::chrono::milliseconds within);
  // One whole answer (its length from Content-Length), or status 0 when none came whole
  // within `within` or the connection closed first.
  RawAnswer read_answer(std::chrono::milliseconds within);
  // Reads what has come without waiting: false once the server has closed. Records with no
  // data (session tickets) leave the connection as it was.
  bool still_open();
  // Whether the last read ended because the server closed.
  bool closed() const { return closed_; }

 private:
  // Appends what comes within the time left to `out`; false once closed or out of time.
  bool read_some(std::string& out, std::chrono::steady_clock::time_point end, std::size_t at_most = 16384);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false, secured_ = false, closed_ = false;
  std::string unread_;  // past the last answer read_answer gave
};

std::int64_t resident_kib(pid_t pid);
// The processor time the process has had so far, its threads' user and system time.
std::chrono::milliseconds processor_time(pid_t pid);

// The server's resident memory, sampled on a thread of its own while the object lives: the
// highest figure seen.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid);
  ~MemoryWatch() { stop(); }
  void stop();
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

// Connections from `addresses` addresses of 127.0.1.0/24 that never say a word,
// `per_address` from each, held by a thread per address; each one the server closes is
// opened again at once. Silent before the TLS hello, or silent after a whole handshake.
// Bounded: it stops with the object, or after a million connections in all.
class SilentCrowd {
 public:
  SilentCrowd(int port, std::filesystem::path ca, int addresses, int per_address, bool tls);
  ~SilentCrowd();
  std::size_t opened() const { return opened_; }

 private:
  void hold(const std::string& from, int count);

  int port_;
  std::filesystem::path ca_;
  bool tls_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// Connections from `addresses` addresses of 127.0.2.0/24, `per_address` from each, that
// each announce a body of `bytes` to an open route and send it over `over`: a one-byte body
// at its end, a longer one in eight even pieces, the last at its end. Then they do it again
// on the same connection, or on a new one when the server closed it. A thread per address;
// bounded by the object's life.
class BodyHolders {
 public:
  BodyHolders(int port, std::filesystem::path ca, int addresses, int per_address, std::size_t bytes,
              std::chrono::milliseconds over);
  ~BodyHolders();
  // Connections that got through their handshake, bodies sent whole at their pace (within a
  // quarter more than `over`, and no piece more than the server's stall time less 2 s after
  // the one before: a starved machine makes the crowd itself fall behind, and the server
  // rightly cuts what comes slower than its floor, or a byte it reads after its stall time),
  // and bodies answered, so far.
  std::size_t established() const { return established_; }
  std::size_t paced() const { return paced_; }
  std::size_t answered() const { return answered_; }

 private:
  void hold(const std::string& from, int count);

  int port_;
  std::filesystem::path ca_;
  std::size_t bytes_;
  std::chrono::milliseconds over_;
  std::atomic<std::size_t> established_{0}, paced_{0}, answered_{0};
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// TCP connections opened and closed again (with a reset, so that no port waits) by
// `threads_per_address` threads on each of `addresses` addresses of 127.0.3.0/24: each
// thread holds its last `held` connections open, and closes the oldest just before it opens
// the next, then pauses `pause`; so places are given up and taken at the same moments, over
// and over. Until the object goes or `cycles` connections were made.
class ConnectCycler {
 public:
  ConnectCycler(int port, int addresses, int threads_per_address, int held, std::chrono::microseconds pause,
                std::size_t cycles);
  ~ConnectCycler();
  std::size_t cycles() const { return cycles_; }
  bool finished() const { return cycles_ >= limit_; }

 private:
  int port_;
  std::size_t limit_;
  std::atomic<std::size_t> cycles_{0};
  std::atomic<bool> done_{false};
  std::vector<std::thread> threads_;
};

// A TCP relay on 127.0.0.1 that holds every chunk `delay` before it passes it on, each way,
// so that the server sees its clients 2 × delay away. Its own connections to the server
// come from `from`. Every connection through it lives on threads of its own.
class DelayRelay {
 public:
  DelayRelay(int server_port, std::string from, std::chrono::milliseconds delay);
  ~DelayRelay();
  int port() const { return port_; }

 private:
  struct Link;
  void serve();

  int server_port_;
  std::string from_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace plavo_sync::testing
