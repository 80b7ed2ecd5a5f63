// AgentTransport against real HTTPS servers on the loopback: each test process makes a
// throwaway certificate authority, a second one nobody trusts and their server
// certificates with OpenSSL, and runs small servers of its own that record every request
// as it arrived on the wire and answer with exactly the bytes a test gives them, so
// headers, bodies, cut answers and silence are all real.
#include "http/http_transport.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/storage_testing.hpp"

namespace {

using quembly_lib::http::AgentSettings;
using quembly_lib::http::AgentTransport;
using quembly_lib::http::choose_proxy;
using quembly_lib::http::make_agent_transport;
using quembly_lib::http::ProxyChoice;
using quembly_lib::http::settings_from;
using vindrel_core::transport::FailureKind;
using vindrel_core::transport::HttpRequest;
using vindrel_core::transport::HttpResponse;
using vindrel_core::transport::kMaxResponseBytes;
using vindrel_core::testing::TempDir;
using namespace std::chrono_literals;

// Sent as the bearer in most tests. The failure tests search error texts for this exact string, so
// it has to stay unlike anything an error would contain by chance.
constexpr const char* kToken = "bearer-secret-0042";

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The cast to unsigned char matters because tolower has no defined result for a negative char, and
// header bytes above 127 would be negative where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// ---- Certificates -------------------------------------------------------------------

struct Identity {
  // The deleters make an Identity move-only: make_identity hands it out by move and the key and
  // certificate are freed once. Until they are set both pointers are null, which unique_ptr does
  // not pass to a deleter.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// Builds one extension from its text form and appends it, which is what the position -1 means.
// X509_add_ext stores a copy, so the extension made here is still ours to free. The assertion
// returns from this helper alone; the caller goes on, with the test already marked as failed.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate authority when `issuer` is null, else a server certificate it signs for
// the names in `alt_names`.
Identity make_identity(const char* common_name, const Identity* issuer, const char* alt_names = nullptr,
                       long valid_from = -3600, long valid_until = 24 * 3600) {
  // Certificates from one issuer must differ in serial number. The counter is shared by
  // authorities and server certificates alike, so no number comes up twice in a process.
  static std::atomic<long> serial{1};
  Identity made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  // The field counts from zero, so 2 means X.509 version 3, the version that may carry extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial.fetch_add(1));
  // Both ends of the validity are offsets in seconds from now. The defaults run from an hour ago
  // to a day ahead; negative values for both give a certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), valid_from);
  X509_gmtime_adj(X509_getm_notAfter(cert), valid_until);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  // The name belongs to the certificate and is edited in place, so nothing has to be set back or
  // freed. The first -1 takes the length from the terminating zero, the second appends the entry.
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A verifier finds the issuer by comparing this name with the authority's subject, so it is
  // copied from the issuer's certificate. An authority names itself, which makes it a self-signed
  // root.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension builders the two certificates they derive values from. "hash" is computed
  // from the subject's public key, so the key must be set before this point; "keyid:always" copies
  // the issuer's own key identifier, which is there because an authority receives one on the next
  // line when it is made.
  X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, &ctx, NID_subject_alt_name, alt_names);
  } else {
    add_extension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    // Without CA:TRUE and keyCertSign a verifier would not accept this certificate as the signer
    // of another.
    add_extension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers all the fields and extensions above; a change
  // made after it would invalidate the certificate. An authority signs with its own key.
  X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

// Writes the certificate without its private key, since the file serves as a list of roots and
// signing stays in memory.
void write_pem(const Identity& identity, const std::filesystem::path& path) {
  BIO* file = BIO_new_file(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_bio_X509(file, identity.cert.get());
  BIO_free(file);
}

// Members are initialised in the order they are declared, and the later ones are signed through
// pointers to the first two, so authority and stranger must stay on top.
struct Pki {
  Identity authority = make_identity("Plavo test authority", nullptr);
  Identity stranger = make_identity("Nobody's authority", nullptr);
  Identity loopback = make_identity("127.0.0.1", &authority, "IP:127.0.0.1");
  // Equal to loopback in name, address and dates and different in its issuer, so a refusal can
  // come from the unknown authority and nothing else.
  Identity loopback_by_stranger = make_identity("127.0.0.1", &stranger, "IP:127.0.0.1");
  // Signed by the right authority but for a name the tests never connect to: the chain verifies
  // and the host check has to fail.
  Identity other_host = make_identity("other.example", &authority, "DNS:other.example");
  // Valid from three days ago to one day ago, that is from -259200 to -86400 seconds, with
  // everything else as in loopback.
  Identity expired = make_identity("127.0.0.1", &authority, "IP:127.0.0.1", -3 * 24 * 3600, -24 * 3600);
};

// Made on first use and kept for the life of the process, so all tests share one set of keys.
// Servers and test tables hold pointers into it, and one test tells the expired certificate by its
// address.
const Pki& pki() {
  static const Pki made;
  return made;
}

// ---- Servers ------------------------------------------------------------------------

// A loopback port that accepts connections and runs `serve` for each on its own thread.
// Connection sockets are closed only when the listener stops, so no thread ever shuts
// down a number that has been reused.
class Listener {
 public:
  using Serve = std::function<void(int fd)>;

  // A `receive_buffer` in bytes keeps the kernel from taking more than that ahead of
  // the server's reads, as a slow link's window does.
  explicit Listener(Serve serve, int receive_buffer = 0) : serve_(std::move(serve)) {
    // The order in this constructor matters: options go on before bind and listen, the port is
    // read after bind, and the accepting thread starts last, when the members it uses are ready.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Set on the listening socket because accepted sockets inherit it, and before listen so that
    // it already applies when a connection's window is negotiated.
    if (receive_buffer > 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    // The port stays zero, which asks the kernel for any free one, so servers of several tests or
    // processes do not collide. getsockname below replaces it with the port that was given.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_fd_, 64) != 0) {
      ADD_FAILURE() << "the loopback listener did not start";
    }
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~Listener() { stop(); }

  // Ends the listener in a fixed order: mark and wake under the lock, join the acceptor, join the
  // connection threads, then close the sockets. A second call returns at the flag, which is needed
  // because TlsServer stops its listener explicitly and the listener's destructor then calls this
  // again.
  void stop() {
    {
      // The lock must be released before the joins: the acceptor takes it after accept() returns
      // and threads in wait_for_stop() take it to wake, so holding it while joining would
      // deadlock.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
      // Wakes accept() and every read or write blocked on a connection.
      ::shutdown(listen_fd_, SHUT_RDWR);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The acceptor goes first because it is the one that adds to threads_ and connections_. Once
    // it has ended, both lists are final and can be walked without the lock.
    acceptor_.join();
    for (auto& thread : threads_) thread.join();
    for (int fd : connections_) ::close(fd);
    ::close(listen_fd_);
  }

  // Holds the calling connection's thread until the listener stops.
  void wait_for_stop() {
    std::unique_lock lock(mutex_);
    // The predicate covers a stop that came before the wait began, when the notification has
    // already passed, as well as spurious wake-ups.
    stopped_.wait(lock, [this] { return stopping_; });
  }

  int port() const { return port_; }

  // Counts connections since the start, ended ones included, because entries are never removed.
  // That makes it a measure of connection reuse: several requests with a count of one went over
  // the same connection.
  int accepted() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
  }

 private:
  void accept_loop() {
    while (true) {
      // Waits without the lock, so that stop() can take it and wake this call by shutting the
      // socket down.
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      std::lock_guard lock(mutex_);
      // A connection may slip in just as the listener stops. It is in neither list, so nobody else
      // would close it, and it is closed here without being served.
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      connections_.push_back(fd);
      // The socket and its thread are recorded under one hold of the lock, so stop() finds both or
      // neither. serve_ is one object called from several threads at once, so whatever it touches
      // needs its own locking.
      threads_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// One request as it arrived.
struct Received {
  std::string method;
  std::string target;
  // Kept as a list in order of arrival, so a repeated header stays visible as two entries.
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // Returns the first header of that name. The comparison is exact, so the name must be given in
  // lower case. An absent header gives nothing while an empty one gives "", a difference the tests
  // rely on for headers that must not be sent.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// The exact bytes to send back, and what the server does after sending them.
struct Reply {
  // KeepAlive waits for the next request on the connection, Close shuts the socket down at once,
  // and Hang leaves it open and silent until the listener stops.
  enum class After { KeepAlive, Close, Hang };
  // May be empty: then nothing is written and the connection goes straight to what `after` says,
  // as for a server that never answers.
  std::string bytes;
  After after = After::KeepAlive;
  // Written at this many bytes a second, in tenths, when not 0: a slow link.
  std::size_t bytes_per_second = 0;
};

// Content-Length is the body's true length, so for a cut or stalled answer a test writes its bytes
// by hand. Each extra header line must bring its own line end. answer(200, "ok") gives the status
// line, "Content-Length: 2", a blank line and "ok".
Reply answer(int status, std::string_view body, std::string_view extra_header_lines = "") {
  return {
      fmt::format("HTTP/1.1 {} Test\r\nContent-Length: {}\r\n{}\r\n{}", status, body.size(), extra_header_lines, body)};
}

// An HTTPS/1.1 server with one certificate; keeps connections open between requests.
class TlsServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  // With `read_rate`, requests are read at that many bytes a second through a small
  // receive window: the upload side of a slow link.
  TlsServer(const Identity& identity, Handler handler, std::size_t read_rate = 0)
      : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), handler_(std::move(handler)), read_rate_(read_rate) {
    // The server presents just its own certificate, without the authority that signed it, so a
    // client can complete the chain only with the authority's file among its roots.
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
    SSL_CTX_use_certificate(context_.get(), identity.cert.get());
    SSL_CTX_use_PrivateKey(context_.get(), identity.key.get());
    // Created last because a connection may be served as soon as the listener exists, and serve()
    // needs the context and the handler in place.
    listener_ = std::make_unique<Listener>([this](int fd) { serve(fd); }, read_rate > 0 ? 8192 : 0);
  }

  // Joins the connection threads while the members they use are still alive. It also releases
  // handlers that hang, so a test does not have to end them.
  ~TlsServer() { listener_->stop(); }

  // The path must begin with a slash, as it follows the port directly. The host is written as an
  // address to match the IP entry in the loopback certificates.
  std::string url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", listener_->port(), path);
  }

  int port() const { return listener_->port(); }

  // Returns a copy made under the lock, so a test can look through it while connections go on
  // adding requests.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  int connections() { return listener_->accepted(); }

 private:
  // Runs one connection on its own thread: handshake, then requests in turn until the client
  // leaves, a write fails or a reply ends it. The socket is not closed here in any of these cases:
  // SSL_set_fd does not hand over ownership, and the Listener closes it when it stops.
  void serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context_.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // A client that refuses the certificate makes the handshake fail, so the loop is never entered
    // and nothing is recorded. The certificate test depends on this when it expects no received
    // requests.
    if (SSL_accept(ssl.get()) != 1) return;
    // Lives across the loop because a read may bring bytes of the next request along with the end
    // of the current one.
    std::string pending;
    while (auto request = read_request(ssl.get(), pending)) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs and before a byte is sent back, so once a client has
        // its answer the request is sure to be in received().
        received_.push_back(*request);
      }
      // Called without the lock, so handlers for different connections may run at the same time.
      Reply reply = handler_(*request);
      // Fails when the client has gone, which is expected when it stops reading a body at the size
      // cap.
      if (!write_all(ssl.get(), reply.bytes, reply.bytes_per_second)) return;
      if (reply.after == Reply::After::Close) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      if (reply.after == Reply::After::Hang) {
        // Returning would free the TLS state but not close the socket. Waiting keeps the
        // connection as the client sees it: established, with nothing arriving.
        listener_->wait_for_stop();
        return;
      }
    }
  }

  // Takes one piece of what the client sent. With a rate it sleeps 100 ms and then reads at most a
  // tenth of that rate: 16384 bytes a second gives pieces of 1638 bytes, ten a second. The clamp
  // keeps a rate under 10 at one byte a piece and a large one within the buffer. False means the
  // connection closed or failed.
  bool read_more(SSL* ssl, std::string& pending) const {
    char chunk[16384];
    const int want = read_rate_ > 0 ? static_cast<int>(std::clamp<std::size_t>(read_rate_ / 10, 1, sizeof chunk))
                                    : static_cast<int>(sizeof chunk);
    if (read_rate_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A TLS record is decrypted whole, and further calls are served from what is left of it
    // without touching the socket. With small pieces the socket is therefore drained in bursts of
    // up to a 16 KiB record, not evenly.
    int got = SSL_read(ssl, chunk, want);
    if (got <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // Takes one whole request off the front of `pending`, reading more as needed, and leaves what
  // follows it there for the next call. Returns nothing when the connection ends before the
  // request is complete, so a partial one is never recorded.
  std::optional<Received> read_request(SSL* ssl, std::string& pending) const {
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(ssl, pending)) return std::nullopt;
    }
    Received request;
    // A view into `pending`, so the buffer must not grow or shrink until the head is parsed. The
    // parts that are kept are copied into strings before the erase below.
    std::string_view head(pending.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    // The target lies between the two spaces. In "GET /v1/x HTTP/1.1" they stand at 3 and 9, so it
    // starts at 4 and has 9 - 3 - 1 = 5 characters.
    std::size_t first = request_line.find(' ');
    std::size_t second = request_line.find(' ', first + 1);
    request.method = std::string(request_line.substr(0, first));
    request.target = std::string(request_line.substr(first + 1, second - first - 1));
    // line_end is the line break before the next header. The head was cut ahead of its blank line,
    // so the last header has no break after it: the search gives npos, that header runs to the end
    // of the head, and the loop stops after it.
    while (line_end != std::string_view::npos) {
      std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
      std::size_t colon = line.find(':');
      // Spaces before the value are dropped; anything after it is kept as sent.
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      request.headers.emplace_back(lower(std::string(line.substr(0, colon))), std::string(value));
    }
    // Removes the head with the four bytes of its blank line, which leaves `pending` at the start
    // of the body.
    pending.erase(0, head_end + 4);
    // The transport never sends a chunked body; such a request has no length to read by
    // and is recorded without one, for the test to see.
    std::size_t length = std::stoul(request.header("content-length").value_or("0"));
    // The body may have come in part or whole with the head, so this reads only what is still
    // lacking. Bytes beyond `length` stay for the next request.
    while (pending.size() < length) {
      if (!read_more(ssl, pending)) return std::nullopt;
    }
    request.body = pending.substr(0, length);
    pending.erase(0, length);
    return request;
  }

  // Sends everything or returns false. With a rate it sends a tenth of it, then sleeps 100 ms: at
  // 16384 bytes a second a 96 KiB answer goes out in 61 pieces with 60 pauses, about six seconds.
  // Empty input sends nothing and succeeds.
  static bool write_all(SSL* ssl, std::string_view bytes, std::size_t bytes_per_second = 0) {
    // Without a rate the piece is 1 MiB, which also keeps the length given to SSL_write well
    // within an int. The lower bound of one byte stops a rate under 10 from making no progress.
    const std::size_t piece = bytes_per_second > 0 ? std::max<std::size_t>(1, bytes_per_second / 10) : 1 << 20;
    while (!bytes.empty()) {
      int sent = SSL_write(ssl, bytes.data(), static_cast<int>(std::min(bytes.size(), piece)));
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      // No pause after the last piece, so a close or the next request follows without delay.
      if (bytes_per_second > 0 && !bytes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  Handler handler_;
  std::size_t read_rate_ = 0;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::unique_ptr<Listener> listener_;  // last: its threads use everything above
};

// Accepts TCP connections and never says a word: no TLS handshake, no answer.
class MuteListener {
 public:
  // The lambda holds `this` and reaches listener_ when a connection is served. A client can learn
  // the port only from port(), so by then the member is complete.
  MuteListener() : listener_([this](int) { listener_.wait_for_stop(); }) {}
  int port() const { return listener_.port(); }
  int accepted() { return listener_.accepted(); }

 private:
  Listener listener_;
};

// A plain HTTP proxy that only tunnels: records each CONNECT target, connects to it on
// the loopback and copies bytes both ways.
class TunnelProxy {
 public:
  TunnelProxy() : listener_([this](int fd) { tunnel(fd); }) {}
  std::string url() const { return fmt::format("http://127.0.0.1:{}", listener_.port()); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  void tunnel(int client) {
    std::string head;
    // Read one byte at a time so that nothing past the blank line is taken: what follows already
    // belongs to the tunnelled TLS stream and must go to the server untouched.
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head.push_back(c);
    std::string_view line(head.data(), head.find("\r\n"));
    if (!line.starts_with("CONNECT ")) return;
    std::string target(line.substr(8, line.find(' ', 8) - 8));
    {
      std::lock_guard lock(mutex_);
      // Recorded before the upstream connection is tried, so the list shows what the client asked
      // for whether or not the tunnel came up.
      targets_.push_back(target);
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Just the port is taken from the target; the host part is recorded but the connection goes to
    // the loopback whatever it says.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(target.rfind(':') + 1))));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      return;
    }
    constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::write(client, kEstablished.data(), kEstablished.size()) < 0) {
      ::close(upstream);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    bool open = true;
    // Waits without a time limit. The loop ends when either side closes or fails, and stopping the
    // listener shuts the client's socket down, which wakes the poll.
    while (open && ::poll(ends, 2, -1) > 0) {
      for (int i = 0; i < 2 && open; ++i) {
        // Hang-up and error are reported even though they were not asked for. Reading then returns
        // zero or less, which ends the tunnel, so these states need no branch of their own.
        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
        // ends[1 - i] is the opposite side. On blocking sockets a write short of `got` means the
        // other side has failed, so it ends the tunnel like a close does.
        open = got > 0 && ::write(ends[1 - i].fd, buffer, static_cast<std::size_t>(got)) == got;
      }
    }
    ::close(upstream);
  }

  std::mutex mutex_;
  std::vector<std::string> targets_;
  // Declared last so that it is destroyed first: its threads are joined before the mutex and the
  // list they write to go away.
  Listener listener_;
};

// Plain HTTP on the loopback: answers any request with 200, for a client that would go there.
class PlainServer {
 public:
  // Reads up to the blank line before answering, so a client that sends nothing gets nothing. A
  // test that expects no contact checks accepted(), which counts a bare connection too.
  PlainServer()
      : listener_([](int fd) {
          std::string head;
          char c;
          while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
          constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain";
          if (::write(fd, kAnswer.data(), kAnswer.size()) < 0) return;
        }) {}
  int port() const { return listener_.port(); }
  int accepted() { return listener_.accepted(); }

 private:
  Listener listener_;
};

// A loopback port where nothing listens.
int closed_port() {
  // Binding to port 0 makes the kernel choose a free port. It never listens and is released again,
  // so a connection to it is refused at once instead of running into a time limit.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// ---- The fixture --------------------------------------------------------------------

class HttpTransportTest : public ::testing::Test {
 protected:
  // Runs for each test, after the member initialisers have made the directory and both paths. Both
  // authorities are written, although settings() names only the first.
  HttpTransportTest() {
    write_pem(pki().authority, ca_file_);
    write_pem(pki().stranger, stranger_file_);
  }

  // Trusts the test authority only, with no proxy.
  AgentSettings settings() const {
    // The limits keep their defaults here. Tests about time shorten them on their own copy.
    AgentSettings settings;
    settings.ca_file = ca_file_.string();
    return settings;
  }

  // Leaving out the body is not the same as passing an empty one: a PUT with an empty body is sent
  // with length 0, one without a body is refused.
  static HttpRequest request(std::string method, std::string url, std::optional<std::string> bearer = std::nullopt,
                             std::optional<std::vector<std::uint8_t>> body = std::nullopt) {
    return HttpRequest{std::move(method), std::move(url), std::move(bearer), std::move(body)};
  }

  // Declared before the two paths, which are built from it.
  TempDir dir_;
  std::filesystem::path ca_file_ = dir_.path() / "authority.pem";
  std::filesystem::path stranger_file_ = dir_.path() / "stranger.pem";
};

// ---- Methods and what they send -----------------------------------------------------

TEST_F(HttpTransportTest, EachMethodSendsWhatItsRowAsks) {
  TlsServer server(pki().loopback, [](const Received&) { return answer(200, "ok"); });
  AgentTransport transport(settings());
  const std::vector<std::uint8_t> json = bytes_of(R"({"device":"d-1"})");
  // Holds zeros, bytes above 127 and a line break, so treating the body as text or as a
  // zero-terminated string would change or shorten it.
  const std::vector<std::uint8_t> sealed = {0x01, 0x00, 0xff, 0x00, 0x80, 0x0d, 0x0a, 0x00};
  // 2097155 bytes: large enough that libcurl would by itself announce the upload with an Expect
  // header and wait, which the test requires not to happen.
  const std::vector<std::uint8_t> large(2 * 1024 * 1024 + 3, 0x5a);
  struct Case {
    const char* label;
    std::string method;
    std::optional<std::string> bearer;
    std::optional<std::vector<std::uint8_t>> body;
    // What the server saw; none for a header that must be absent.
    std::optional<std::string> authorization;
    std::optional<std::string> content_type;
    std::optional<std::string> content_length;
    std::string sent_body;
  };
  const std::string bearer = fmt::format("Bearer {}", kToken);
  const std::string json_type = "application/json";
  // The rules behind the rows: GET and DELETE drop a body that was passed; POST without one sends
  // length 0 and no type; POST with one is JSON with or without a bearer; PUT is JSON with a
  // bearer and untyped without. A file-store link therefore gets neither the token nor a type it
  // was not given.
  const std::vector<Case> cases = {
      {"GET with a bearer and a body sends no body", "GET", kToken, json, bearer, {}, {}, ""},
      {"GET without a bearer", "GET", {}, {}, {}, {}, {}, ""},
      {"DELETE with a body sends no body", "DELETE", kToken, json, bearer, {}, {}, ""},
      {"POST without a body sends an empty one, untyped", "POST", kToken, {}, bearer, {}, "0", ""},
      {"POST without a body or bearer", "POST", {}, {}, {}, {}, "0", ""},
      {"POST with a body is JSON", "POST", {}, json, {}, json_type, std::to_string(json.size()), text_of(json)},
      {"POST with a body and a bearer", "POST", kToken, json, bearer, json_type, std::to_string(json.size()),
       text_of(json)},
      {"POST of a large body goes without Expect", "POST", kToken, large, bearer, json_type,
       std::to_string(large.size()), text_of(large)},
      {"PUT with a bearer is JSON", "PUT", kToken, json, bearer, json_type, std::to_string(json.size()),
       text_of(json)},
      {"PUT to a file-store link: raw bytes, no type, no token", "PUT", {}, sealed, {}, {},
       std::to_string(sealed.size()), text_of(sealed)},
      {"PUT of an empty body to a link", "PUT", {}, std::vector<std::uint8_t>{}, {}, {}, "0", ""},
      {"PUT of a large body to a link goes without Expect", "PUT", {}, large, {}, {}, std::to_string(large.size()),
       text_of(large)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    auto got = transport.request(request(c.method, server.url(fmt::format("/v1/case/{}", i)), c.bearer, c.body));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(text_of(got->body), "ok");
    auto all = server.received();
    // One server and one transport serve all the rows, so the count must grow by exactly one each
    // time. A request that was repeated or never arrived shows here.
    ASSERT_EQ(all.size(), i + 1);
    const Received& seen = all.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, fmt::format("/v1/case/{}", i));
    EXPECT_EQ(seen.header("authorization"), c.authorization);
    EXPECT_EQ(seen.header("content-type"), c.content_type);
    EXPECT_EQ(seen.header("content-length"), c.content_length);
    EXPECT_EQ(seen.header("transfer-encoding"), std::nullopt);
    EXPECT_EQ(seen.header("expect"), std::nullopt);
    EXPECT_EQ(seen.header("user-agent"), "Plavo/1.0.0");
    // Compared without printing: a failure would otherwise print megabytes.
    EXPECT_EQ(seen.body.size(), c.sent_body.size());
    EXPECT_TRUE(seen.body == c.sent_body);
  }
}

TEST_F(HttpTransportTest, RefusesOtherMethodsNamingThemAsPassedAndSendsNothing) {
  TlsServer server(pki().loopback, [](const Received&) { return answer(200, "ok"); });
  AgentTransport transport(settings());
  struct Case {
    std::string method;
    std::optional<std::vector<std::uint8_t>> body;
    std::string error;
  };
  // Methods are matched exactly, so a different case or a trailing space is another method, and
  // the text quotes it as passed. An empty name leaves two spaces in the message. PUT is refused
  // in the same words when it has no body.
  const std::vector<Case> cases = {
      {"PATCH", bytes_of("{}"), "метод PATCH не поддерживается"},
      {"get", {}, "метод get не поддерживается"},
      {"Post", bytes_of("{}"), "метод Post не поддерживается"},
      {"GET ", {}, "метод GET  не поддерживается"},
      {"", {}, "метод  не поддерживается"},
      {"PUT", {}, "метод PUT не поддерживается"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto got = transport.request(request(c.method, server.url("/v1/x"), kToken, c.body));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
  }
  // Not even a connection was opened: the refusal comes before the network is touched.
  EXPECT_EQ(server.connections(), 0);
}

// ---- Answers ------------------------------------------------------------------------

TEST_F(HttpTransportTest, EveryStatusIsAnAnswerWithItsBody) {
  struct Case {
    int status;
    std::string body;
  };
  // HTTP errors are results with a status, not failures of the call; deciding what a 401 or a 503
  // means is left to the caller. The 204 and the 200 and 503 with empty bodies show that an empty
  // answer is accepted too.
  const std::vector<Case> cases = {
      {200, ""},
      {204, ""},
      {201, R"({"version":7})"},
      {401, R"({"error":"token_expired"})"},
      {404, R"({"error":"not_found"})"},
      {409, R"({"error":"conflict","field":"email"})"},
      {429, R"({"error":"rate_limited"})"},
      {500, "internal trouble"},
      {503, ""},
  };
  // The number in the path picks the row: "/3" answers with cases[3]. The table is captured by
  // reference, so it is declared before the server and outlives it.
  TlsServer server(pki().loopback, [&](const Received& seen) {
    const Case& c = cases[std::stoul(seen.target.substr(1))];
    return answer(c.status, c.body);
  });
  AgentTransport transport(settings());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].status);
    auto got = transport.request(request("POST", server.url(fmt::format("/{}", i)), kToken, bytes_of("{}")));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, cases[i].status);
    EXPECT_EQ(text_of(got->body), cases[i].body);
    EXPECT_EQ(got->retry_after, std::nullopt);
  }
}

TEST_F(HttpTransportTest, RedirectIsReturnedUnchangedAndNotFollowed) {
  const std::filesystem::path planted = dir_.path() / "planted";
  // The server's address is known only once it runs, so the handler captures this string by
  // reference and it is filled in below, before the first request.
  std::string elsewhere;
  TlsServer server(pki().loopback, [&](const Received& seen) {
    if (seen.target == "/moved-here") return answer(302, "moved away", fmt::format("Location: {}\r\n", elsewhere));
    if (seen.target == "/moved-to-a-file") {
      return answer(302, "moved away", fmt::format("Location: file://{}\r\n", planted.string()));
    }
    return answer(200, "followed");
  });
  elsewhere = server.url("/elsewhere");
  AgentTransport transport(settings());
  for (std::string_view method : {"GET", "PUT"}) {
    for (std::string_view path : {"/moved-here", "/moved-to-a-file"}) {
      SCOPED_TRACE(fmt::format("{} {}", method, path));
      auto got = transport.request(request(std::string(method), server.url(path), {}, bytes_of("sealed")));
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status, 302);
      EXPECT_EQ(text_of(got->body), "moved away");
    }
  }
  auto all = server.received();
  // Two methods by two paths. A redirect that was followed to this server would add a fifth
  // request, with a target outside "/moved".
  EXPECT_EQ(all.size(), 4u);
  for (const Received& seen : all) EXPECT_TRUE(seen.target.starts_with("/moved")) << seen.target;
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(HttpTransportTest, RetryAfterIsPlainWholeSecondsOrNothing) {
  struct Case {
    const char* label;
    std::string header_line;  // as sent, without its line end; empty for none
    std::optional<std::uint64_t> seconds;
  };
  // The accepted form is digits with one optional plus, with spaces or tabs around them, up to
  // 18446744073709551615, the largest value of 64 bits. Anything else gives nothing instead of a
  // partial number: "30s" is not 30, and "-0" is refused for its sign although its value would
  // fit. The answer itself still succeeds.
  const std::vector<Case> cases = {
      {"plain digits", "Retry-After: 30", 30},
      {"spaces around", "Retry-After:   30   ", 30},
      {"tabs around", "Retry-After:\t30\t", 30},
      {"a leading plus", "Retry-After: +30", 30},
      {"leading zeros", "Retry-After: 007", 7},
      {"zero", "Retry-After: 0", 0},
      {"name in lower case", "retry-after: 12", 12},
      {"name in upper case", "RETRY-AFTER: 12", 12},
      {"the largest u64", "Retry-After: 18446744073709551615", 18446744073709551615ull},
      {"above the largest u64", "Retry-After: 18446744073709551616", std::nullopt},
      {"a minus sign", "Retry-After: -1", std::nullopt},
      {"minus zero", "Retry-After: -0", std::nullopt},
      {"a unit after the digits", "Retry-After: 30s", std::nullopt},
      {"a decimal point", "Retry-After: 3.0", std::nullopt},
      {"two signs", "Retry-After: ++30", std::nullopt},
      {"a sign alone", "Retry-After: +", std::nullopt},
      {"a space inside", "Retry-After: 3 0", std::nullopt},
      {"an empty value", "Retry-After:", std::nullopt},
      {"an HTTP date", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"a byte above 126", "Retry-After: 30\x80", std::nullopt},
      {"a byte above 126 in front", "Retry-After: \xff+30", std::nullopt},
      {"a similar name", "Retry-After-Ms: 30", std::nullopt},
      {"no header", "", std::nullopt},
  };
  TlsServer server(pki().loopback, [&](const Received& seen) {
    const Case& c = cases[std::stoul(seen.target.substr(1))];
    // The row holds the line without its end, so that is added here. With no header the extra text
    // must be empty: a lone line end would close the head early and put two stray bytes before the
    // body.
    return answer(503, "busy", c.header_line.empty() ? "" : c.header_line + "\r\n");
  });
  AgentTransport transport(settings());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto got = transport.request(request("GET", server.url(fmt::format("/{}", i))));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 503);
    EXPECT_EQ(got->retry_after, cases[i].seconds);
  }
}

TEST_F(HttpTransportTest, BodyIsCutAtTheCapWithoutError) {
  const std::size_t forty_mib = 40u * 1024 * 1024;
  std::string pattern(forty_mib, '\0');
  // i * 31 alone repeats every 256 bytes. Adding i / 251 shifts it as it goes, so that a lost or
  // repeated block shows: byte 0 is 0, while byte 256 is (7936 + 1) % 256 = 1.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + i / 251) % 256);
  struct Case {
    const char* label;
    std::size_t sent;
    std::size_t kept;
  };
  // The rows stand on both sides of the cap and at it. A longer body is shortened to exactly the
  // cap and still counts as a success, so a caller cannot tell it by the result; one at or under
  // the cap arrives whole.
  const std::vector<Case> cases = {
      {"40 MiB", forty_mib, kMaxResponseBytes},
      {"one byte over the cap", kMaxResponseBytes + 1, kMaxResponseBytes},
      {"exactly the cap", kMaxResponseBytes, kMaxResponseBytes},
      {"one byte under the cap", kMaxResponseBytes - 1, kMaxResponseBytes - 1},
  };
  TlsServer server(pki().loopback, [&](const Received& seen) {
    const Case& c = cases[std::stoul(seen.target.substr(1))];
    return answer(200, std::string_view(pattern).substr(0, c.sent));
  });
  AgentTransport transport(settings());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto got = transport.request(request("GET", server.url(fmt::format("/{}", i)), kToken));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 200);
    ASSERT_EQ(got->body.size(), cases[i].kept);
    // Compared as unsigned bytes, and outside a printing assertion, since a mismatch would
    // otherwise print megabytes.
    EXPECT_TRUE(std::equal(got->body.begin(), got->body.end(), pattern.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  }
}

// ---- Refusals and failures ----------------------------------------------------------

TEST_F(HttpTransportTest, SpeaksOnlyHttps) {
  PlainServer plain;
  const std::filesystem::path existing = dir_.path() / "existing";
  { std::ofstream(existing) << "local file"; }
  const std::filesystem::path target = dir_.path() / "written";
  struct Case {
    std::string method;
    std::string url;
  };
  // Includes an address with no scheme, for which libcurl would guess http, and a PUT to a file
  // path, which would write to the disk if that scheme were allowed.
  const std::vector<Case> cases = {
      {"GET", fmt::format("http://127.0.0.1:{}/v1/devices", plain.port())},
      {"POST", fmt::format("http://127.0.0.1:{}/v1/auth/login", plain.port())},
      {"GET", fmt::format("127.0.0.1:{}/v1/devices", plain.port())},
      {"GET", fmt::format("file://{}", existing.string())},
      {"PUT", fmt::format("file://{}", target.string())},
      {"PUT", fmt::format("ftp://127.0.0.1:{}/upload", plain.port())},
  };
  AgentSettings chosen = settings();
  // Bounds the test should a scheme get through: an FTP client waits for a greeting, and the plain
  // server waits for a request, so neither would speak.
  chosen.stall_limit = 2s;
  AgentTransport transport(chosen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url);
    auto got = transport.request(request(c.method, c.url, {}, bytes_of("sealed")));
    ASSERT_FALSE(got) << "status " << got->status << ": " << text_of(got->body);
    EXPECT_FALSE(got.error().text.empty());
  }
  // The refusal happens before any connection, so no part of a request leaves in the clear.
  EXPECT_EQ(plain.accepted(), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(HttpTransportTest, VerifiesTheServersCertificate) {
  struct Case {
    const char* label;
    const Identity* server_identity;
    bool trust_own_authority;  // else the system's roots
  };
  // Each row has one thing wrong and the rest in order, so the refusal can be put down to that one
  // check. In the last row the certificate is fine and it is the client that lacks the authority.
  const std::vector<Case> cases = {
      {"signed by an authority that is not in PLAVO_CA_FILE", &pki().loopback_by_stranger, true},
      {"issued for another host", &pki().other_host, true},
      {"expired yesterday", &pki().expired, true},
      {"signed by our authority, with the system's roots", &pki().loopback, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsServer server(*c.server_identity, [](const Received&) { return answer(200, "trusted"); });
    AgentSettings chosen = settings();
    // With no file named, the system's roots are used, and these do not hold an authority made a
    // moment ago.
    if (!c.trust_own_authority) chosen.ca_file.reset();
    AgentTransport transport(chosen);
    auto got = transport.request(request("POST", server.url("/v1/auth/login"), kToken, bytes_of("{}")));
    ASSERT_FALSE(got) << "status " << got->status;
    EXPECT_FALSE(got.error().text.empty());
    EXPECT_EQ(got.error().text.find(kToken), std::string::npos) << got.error().text;
    // The refusal is for the expiry, not for something else about that certificate.
    if (c.server_identity == &pki().expired) {
      EXPECT_NE(lower(got.error().text).find("expired"), std::string::npos) << got.error().text;
    }
    // The handshake failed before the request was sent, so the bearer never reached the wrong
    // server.
    EXPECT_TRUE(server.received().empty());
  }
  // The same settings reach a server whose certificate is in order.
  TlsServer good(pki().loopback, [](const Received&) { return answer(200, "trusted"); });
  // The control: without it, a transport that refused every server would pass the rows above.
  AgentTransport transport(settings());
  auto got = transport.request(request("GET", good.url("/")));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(text_of(got->body), "trusted");
}

TEST_F(HttpTransportTest, FailuresBeforeAnyAnswerHaveTheirOwnTexts) {
  struct Case {
    const char* label;
    std::string url;
    std::string error;
  };
  // Each is a server not reached: the kind a caller decides by.
  const std::vector<Case> cases = {
      {"nothing listens on the port", fmt::format("https://127.0.0.1:{}/v1/auth/refresh", closed_port()),
       "не удалось соединиться"},
      {"the host name does not resolve", "https://plavo-sync.invalid/v1/auth/refresh", "сервер не найден"},
  };
  // The .invalid domain is reserved and never resolves, so that row needs no network. Both
  // failures come before a byte is sent, hence the same kind with different texts.
  AgentTransport transport(settings());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = transport.request(request("POST", c.url, kToken, bytes_of("{}")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.error);
    EXPECT_EQ(got.error().kind, FailureKind::Unreached);
  }
}

TEST_F(HttpTransportTest, FailuresAfterConnectingTellTheHeadFromTheBody) {
  struct Case {
    const char* label;
    Reply reply;
    std::string error_start;  // the whole text when exact
    bool exact;
    FailureKind kind;
  };
  // The kind depends on how far the answer got. Silence before the head is complete is TimedOut,
  // even with half a head received. Once the head is complete, a stall and a close are both Cut:
  // the third row promises 100 bytes and sends 10. A close before the first byte counts as
  // Unreached, although the connection was made and the request sent.
  const std::vector<Case> cases = {
      {"no answer at all within the call's limit", {"", Reply::After::Hang}, "истекло время ожидания", true,
       FailureKind::TimedOut},
      {"half a head, then silence",
       {"HTTP/1.1 200 OK\r\nContent-Le", Reply::After::Hang}, "истекло время ожидания", true, FailureKind::TimedOut},
      {"the body stalls after the head",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", Reply::After::Hang}, "ответ оборвался: ", false,
       FailureKind::Cut},
      {"the connection closes inside the body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", Reply::After::Close}, "ответ оборвался: ",
       false, FailureKind::Cut},
      {"the connection closes before any answer", {"", Reply::After::Close}, "Empty reply from server", true,
       FailureKind::Unreached},
  };
  AgentSettings chosen = settings();
  chosen.stall_limit = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TlsServer server(pki().loopback, [&](const Received&) { return c.reply; });
    AgentTransport transport(chosen);
    auto started = std::chrono::steady_clock::now();
    auto got = transport.request(request("GET", server.url("/v1/sync/records"), kToken));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got) << "status " << got->status;
    if (c.exact) {
      EXPECT_EQ(got.error().text, c.error_start);
    } else {
      EXPECT_TRUE(got.error().text.starts_with(c.error_start)) << got.error().text;
      // The prefix alone would not say why the body ended, so the cause must follow it.
      EXPECT_GT(got.error().text.size(), c.error_start.size()) << "the read error's own text follows";
    }
    EXPECT_EQ(got.error().text.find(kToken), std::string::npos) << got.error().text;
    EXPECT_EQ(got.error().text.find('\n'), std::string::npos) << got.error().text;
    EXPECT_EQ(got.error().kind, c.kind);
    // Far above the 1 s limit, to allow for a busy machine while still catching a call that
    // ignores it.
    EXPECT_LT(took, 10s);
  }
}

TEST_F(HttpTransportTest, TimeLimitsEndTheCallAfterTheirOwnSpans) {
  struct Case {
    const char* label;
    std::chrono::seconds stall_limit;
    std::chrono::milliseconds connect_limit;
    bool handshake;  // else the server accepts the connection and never speaks TLS
    std::chrono::milliseconds expected;
  };
  // In each row the limit under test is short and the other is a minute, so the time taken shows
  // which of the two ended the call. Both give the same text and kind.
  const std::vector<Case> cases = {
      {"a stall: a server that never answers", 2s, 60'000ms, true, 2000ms},
      {"the connection: a handshake that never comes", 60s, 1500ms, false, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MuteListener mute;
    TlsServer silent(pki().loopback, [](const Received&) { return Reply{"", Reply::After::Hang}; });
    AgentSettings chosen = settings();
    chosen.stall_limit = c.stall_limit;
    chosen.connect_limit = c.connect_limit;
    AgentTransport transport(chosen);
    std::string url = c.handshake ? silent.url("/v1/devices") : fmt::format("https://127.0.0.1:{}/", mute.port());
    auto started = std::chrono::steady_clock::now();
    auto got = transport.request(request("GET", url, kToken));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "истекло время ожидания");
    EXPECT_EQ(got.error().kind, FailureKind::TimedOut);
    // The lower bound has 100 ms of slack for timer rounding and shows that the limit was waited
    // out; the upper one leaves five seconds for a loaded machine.
    EXPECT_GE(took, c.expected - 100ms);
    EXPECT_LT(took, c.expected + 5s);
  }
}

// A page and a picture through a poor link: slow but moving all the time, each arrives
// whole, however much longer than the stall limit it takes; one that stops moving is cut
// once it has stood still for that limit, wherever it stopped. Scaled down from 10 s to
// 3 s at 8 KiB/s (long enough for the 16 KiB TLS records a slow reader takes in bursts),
// with the link at twice the rate.
TEST_F(HttpTransportTest, ASlowTransferGoesOnAndAStalledOneIsCut) {
  // 96 KiB at 16 KiB/s takes about six seconds, twice the stall limit set below, so a limit on the
  // whole call would fail this test.
  const std::string page(96 * 1024, 'p');
  AgentSettings chosen = settings();
  chosen.stall_limit = 3s;
  chosen.min_rate = 8 * 1024;
  AgentTransport transport(chosen);

  TlsServer slow(pki().loopback, [&](const Received&) {
    Reply reply = answer(200, page);
    reply.bytes_per_second = 16 * 1024;
    return reply;
  });
  auto started = std::chrono::steady_clock::now();
  auto got = transport.request(request("GET", slow.url("/v1/sync/records?after=0&limit=500"), kToken));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body.size(), page.size());
  // Guards the test itself: if pacing broke, the answer would arrive at once and prove nothing
  // about slow transfers.
  EXPECT_GE(took, 5s) << "the link was not slow: the check shows nothing";

  // A picture sent through the same link: the server takes it at 16 KiB/s through a small
  // window, so most of the body waits on this side while the link moves.
  TlsServer slow_reader(
      pki().loopback, [&](const Received& seen) { return answer(200, std::to_string(seen.body.size())); }, 16 * 1024);
  // The upload is the harder direction, as the rate must be judged by bytes sent while no answer
  // has begun. The server replies with the size it received, which shows that the whole picture
  // got there.
  std::vector<std::uint8_t> picture(96 * 1024, 0x5a);
  started = std::chrono::steady_clock::now();
  got = transport.request(request("PUT", slow_reader.url("/store/picture"), std::nullopt, picture));
  took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(text_of(got->body), std::to_string(picture.size()));
  EXPECT_GE(took, 4s) << "the link was not slow: the check shows nothing";

  TlsServer stalling(pki().loopback, [&](const Received&) {
    // Promises 98304 bytes, sends 20000 and goes silent. The head is complete, so the failure is
    // Cut and not TimedOut.
    return Reply{fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", page.size(), page.substr(0, 20'000)),
                 Reply::After::Hang};
  });
  started = std::chrono::steady_clock::now();
  got = transport.request(request("GET", stalling.url("/v1/sync/records?after=0&limit=500"), kToken));
  took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("ответ оборвался: ")) << got.error().text;
  EXPECT_EQ(got.error().kind, FailureKind::Cut);
  // The call must wait out the full window of 3 s below the floor before it is cut. The upper
  // bound adds five seconds for the burst at the start and for the machine.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 8s);
}

// ---- Threads and connections --------------------------------------------------------

TEST_F(HttpTransportTest, ThreadsMayCallAtOnceAndEachGetsItsOwnAnswer) {
  // Echoes the request's body, so an answer handed to the wrong thread would carry another
  // thread's numbers.
  TlsServer server(pki().loopback, [](const Received& seen) { return answer(200, seen.body); });
  AgentTransport transport(settings());
  constexpr int kThreads = 8;
  constexpr int kRequests = 25;
  std::atomic<int> right{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // The doubled braces stand for single ones in the output: thread 3, request 7 sends
        // {"thread":3,"request":7}, a body that occurs once in the test.
        std::string body = fmt::format(R"({{"thread":{},"request":{}}})", t, i);
        auto got = transport.request(request("POST", server.url("/v1/sync/records"), kToken, bytes_of(body)));
        if (got && got->status == 200 && text_of(got->body) == body) {
          ++right;
        } else {
          // Threads gather their failures here and the assertions run after the join, so the
          // vector needs the lock while they run and none afterwards.
          std::lock_guard lock(failures_mutex);
          failures.push_back(got ? text_of(got->body) : got.error().text);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(right.load(), kThreads * kRequests);
  // failures.front() is evaluated only when the check fails, that is when the vector is not empty.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(server.received().size(), static_cast<std::size_t>(kThreads * kRequests));
}

TEST_F(HttpTransportTest, RequestsInTurnReuseOneConnection) {
  TlsServer server(pki().loopback, [](const Received&) { return answer(200, "ok"); });
  AgentTransport transport(settings());
  for (int i = 0; i < 5; ++i) {
    auto got = transport.request(request(i % 2 ? "GET" : "POST", server.url("/v1/sync/records"), kToken));
    ASSERT_TRUE(got) << got.error().text;
  }
  // Reused across threads too: a later thread takes the connection the first one left.
  std::thread([&] { ASSERT_TRUE(transport.request(request("GET", server.url("/v1/devices"), kToken))); }).join();
  EXPECT_EQ(server.received().size(), 6u);
  // Five calls in turn and one from another thread, over a single connection. The calls never
  // overlap, so there was no reason to open a second one.
  EXPECT_EQ(server.connections(), 1);
}

// ---- Proxy and environment ----------------------------------------------------------

TEST(ChooseProxy, TakesTheFirstValidVariableAndTheBypassList) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* label;
    Env env;
    ProxyChoice expected;
  };
  // Each variable names a different host, so the result tells which of them was chosen.
  const Env all = {{"ALL_PROXY", "http://a:1"},   {"all_proxy", "http://b:1"},  {"HTTPS_PROXY", "http://c:1"},
                   {"https_proxy", "http://d:1"}, {"HTTP_PROXY", "http://e:1"}, {"http_proxy", "http://f:1"}};
  auto without = [&](std::initializer_list<const char*> names) {
    Env env = all;
    for (const char* name : names) env.erase(name);
    return env;
  };
  const std::vector<Case> cases = {
      {"nothing set: direct", {}, {"", ""}},
      {"ALL_PROXY first", all, {"http://a:1", ""}},
      {"then all_proxy", without({"ALL_PROXY"}), {"http://b:1", ""}},
      {"then HTTPS_PROXY", without({"ALL_PROXY", "all_proxy"}), {"http://c:1", ""}},
      {"then https_proxy", without({"ALL_PROXY", "all_proxy", "HTTPS_PROXY"}), {"http://d:1", ""}},
      {"then HTTP_PROXY", without({"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy"}), {"http://e:1", ""}},
      {"then http_proxy", {{"http_proxy", "http://f:1"}}, {"http://f:1", ""}},
      {"an empty value is passed over", {{"ALL_PROXY", ""}, {"https_proxy", "http://d:1"}}, {"http://d:1", ""}},
      {"a value without a host is passed over", {{"ALL_PROXY", "http://"}, {"HTTP_PROXY", "http://e:1"}},
       {"http://e:1", ""}},
      {"an unknown scheme is passed over", {{"ALL_PROXY", "ftp://a:21"}, {"http_proxy", "http://f:1"}},
       {"http://f:1", ""}},
      {"text that is no address is passed over", {{"HTTPS_PROXY", "http://[::1"}, {"http_proxy", "http://f:1"}},
       {"http://f:1", ""}},
      {"no valid value at all: direct", {{"ALL_PROXY", ""}, {"http_proxy", "ftp://f"}}, {"", ""}},
      {"host and port alone mean http", {{"HTTPS_PROXY", "proxy.lan:3128"}}, {"http://proxy.lan:3128", ""}},
      {"an https proxy", {{"HTTPS_PROXY", "https://proxy.lan:443"}}, {"https://proxy.lan:443", ""}},
      {"a socks proxy", {{"ALL_PROXY", "socks5h://127.0.0.1:1080"}}, {"socks5h://127.0.0.1:1080", ""}},
      {"a scheme in capitals", {{"ALL_PROXY", "HTTP://proxy.lan:8080"}}, {"HTTP://proxy.lan:8080", ""}},
      {"NO_PROXY before no_proxy", {{"NO_PROXY", "a.lan"}, {"no_proxy", "b.lan"}}, {"", "a.lan"}},
      {"no_proxy when NO_PROXY is unset", {{"http_proxy", "http://f:1"}, {"no_proxy", "b.lan,10.0.0.0/8"}},
       {"http://f:1", "b.lan,10.0.0.0/8"}},
      {"an empty NO_PROXY is kept, not replaced by no_proxy", {{"NO_PROXY", ""}, {"no_proxy", "b.lan"}}, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProxyChoice got = choose_proxy([&](std::string_view name) -> std::optional<std::string> {
      auto found = c.env.find(std::string(name));
      // An unset variable and one set to "" are kept apart: an empty NO_PROXY still hides
      // no_proxy, while an empty proxy variable is skipped.
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(got.proxy, c.expected.proxy);
    EXPECT_EQ(got.no_proxy, c.expected.no_proxy);
  }
}

TEST(SettingsFrom, TakeTheCaFileAndKeepTheLimits) {
  struct Case {
    const char* label;
    std::optional<std::string> value;
    std::optional<std::string> ca_file;
  };
  const std::vector<Case> cases = {
      {"set", "/etc/plavo/ca.pem", "/etc/plavo/ca.pem"},
      {"empty counts as unset", "", std::nullopt},
      {"unset", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Answers for two variables and reports the others as unset, so the result does not depend on
    // the environment the test runs in.
    AgentSettings got = settings_from([&](std::string_view name) -> std::optional<std::string> {
      if (name == "PLAVO_CA_FILE") return c.value;
      if (name == "https_proxy") return "http://proxy.lan:3128";
      return std::nullopt;
    });
    EXPECT_EQ(got.ca_file, c.ca_file);
    EXPECT_EQ(got.proxy.proxy, "http://proxy.lan:3128");
    // The defaults are written out here, so changing one in the header means changing it here as
    // well.
    EXPECT_EQ(got.stall_limit, 10s);
    EXPECT_EQ(got.min_rate, 8 * 1024);
    EXPECT_EQ(got.connect_limit, 10s);
  }
}

TEST_F(HttpTransportTest, ProxyCarriesTheRequestAndTheBypassListSkipsIt) {
  TlsServer server(pki().loopback, [](const Received& seen) {
    if (seen.target == "/silent") return Reply{"", Reply::After::Hang};
    return answer(200, "from the server");
  });
  TunnelProxy proxy;
  struct Case {
    const char* label;
    ProxyChoice proxy;
    std::string path;
    std::optional<std::string> error;  // none: the server answers
    std::size_t tunnels;
    std::size_t requests;  // that reach the server
  };
  // The two counts tell the routes apart: one tunnel and one request through the proxy, no tunnel
  // and one request when bypassed, none of either when the proxy is dead. In the last row the
  // tunnel opens and the request arrives, yet the call must time out.
  const std::vector<Case> cases = {
      {"through the proxy", {proxy.url(), ""}, "/v1/auth/login", std::nullopt, 1, 1},
      {"a host on the bypass list goes direct", {proxy.url(), "example.lan,127.0.0.1"}, "/v1/auth/login",
       std::nullopt, 0, 1},
      {"a proxy that is not there", {fmt::format("http://127.0.0.1:{}", closed_port()), ""}, "/v1/auth/login",
       "не удалось соединиться", 0, 0},
      // The proxy's own "200 Connection established" is no answer of the server's.
      {"through the proxy to a server that never answers", {proxy.url(), ""}, "/silent", "истекло время ожидания", 1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The proxy and the server are shared by the rows and their records only grow, so each row is
    // judged by the difference.
    std::size_t tunnels_before = proxy.targets().size();
    std::size_t requests_before = server.received().size();
    AgentSettings chosen = settings();
    chosen.proxy = c.proxy;
    chosen.stall_limit = 1s;
    // A new transport for each row, so no connection kept from an earlier row can carry the
    // request by another route.
    AgentTransport transport(chosen);
    auto got = transport.request(request("POST", server.url(c.path), kToken, bytes_of("{}")));
    EXPECT_EQ(proxy.targets().size() - tunnels_before, c.tunnels);
    EXPECT_EQ(server.received().size() - requests_before, c.requests);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, *c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(text_of(got->body), "from the server");
  }
  // The proxy is asked for the server's own host and port; the path stays inside the TLS stream.
  for (const std::string& target : proxy.targets()) EXPECT_EQ(target, fmt::format("127.0.0.1:{}", server.port()));
}

// Sets variables of the process for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    // The old value is copied at once because the pointer from getenv may no longer hold after
    // setenv. Setting one name several times saves an entry each time.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    // Undone in reverse, so for a name set more than once the oldest entry is applied last and the
    // value from before the test is what remains.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpTransportTest, EnvironmentIsReadOnceWhenTheTransportIsBuilt) {
  TlsServer server(pki().loopback, [](const Received&) { return answer(200, "ok"); });
  // Nothing listens there, which turns the proxy into a probe: a request that fails to connect
  // went to it, and one that succeeds did not.
  const std::string dead_proxy = fmt::format("http://127.0.0.1:{}", closed_port());
  ScopedEnvironment env;
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                           "NO_PROXY", "no_proxy", "PLAVO_CA_FILE"}) {
    // Clears whatever the machine running the tests has set, as any of these could change the
    // route or the roots.
    env.set(name, std::nullopt);
  }

  // Built with a proxy and our authority: both stay after the variables change.
  env.set("https_proxy", dead_proxy);
  env.set("PLAVO_CA_FILE", ca_file_.string());
  // Built while the proxy is set. The request is made after it is unset, so the failure to connect
  // shows that the choice was kept.
  auto proxied = make_agent_transport();
  env.set("https_proxy", std::nullopt);
  env.set("PLAVO_CA_FILE", stranger_file_.string());
  auto got = proxied->request(request("GET", server.url("/")));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "не удалось соединиться");

  // Built direct: libcurl's own reading of the variables at each request is shut off.
  env.set("PLAVO_CA_FILE", ca_file_.string());
  auto direct = make_agent_transport();
  // Set after the transport is built. If they were read at the request, it would go to the dead
  // port and fail.
  env.set("https_proxy", dead_proxy);
  env.set("ALL_PROXY", dead_proxy);
  got = direct->request(request("GET", server.url("/")));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status, 200);

  // A bypass list in the environment is not read at request time either.
  env.set("ALL_PROXY", std::nullopt);
  // https_proxy still holds the dead proxy from the step above, so this transport is built to use
  // it, with no bypass list.
  auto proxied_again = make_agent_transport();
  env.set("no_proxy", "127.0.0.1");
  env.set("NO_PROXY", "127.0.0.1");
  got = proxied_again->request(request("GET", server.url("/")));
  // Had the bypass list been read now, the request would have gone straight to the server and
  // succeeded.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "не удалось соединиться");
}

// libcurl, and OpenSSL and GnuTLS under it, come into the process with the first request
// (the program makes none until the account, sync or the updater asks), not with the
// program or its transport, and the request then goes out through them. In a process of
// its own: the other tests here load it.
TEST_F(HttpTransportTest, LibcurlIsLoadedByTheFirstRequestAndNotBefore) {
  // This style runs the test program again for the child instead of only forking, so the child
  // does not inherit the libcurl that earlier tests loaded here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string url = fmt::format("https://127.0.0.1:{}/", closed_port());
  // The child checks three moments: process start, transport built, request made. dlopen with
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is already in the process,
  // so looking does not change the outcome. The refused connection at the end shows that the
  // request really ran.
  EXPECT_EXIT(
      {
        ScopedEnvironment env;
        for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
          // A proxy variable left set would have libcurl loaded to read its address while the
          // transport is built, and the second check would fail.
          env.set(name, std::nullopt);
        }
        auto loaded = [] { return ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
        auto fail = [](const char* why) {
          // The message goes to stderr for the parent to report, and the child leaves at once with
          // a code other than 0, skipping destructors and exit handlers.
          std::fprintf(stderr, "%s\n", why);
          std::_Exit(1);
        };
        if (loaded()) fail("libcurl was loaded when the process started");
        auto transport = make_agent_transport();
        if (loaded()) fail("libcurl was loaded when the transport was built");
        auto got = transport->request(request("GET", url));
        if (!loaded()) fail("the request did not load libcurl");
        if (got || got.error().text != "не удалось соединиться") fail("the request did not go out through libcurl");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

// The tests bring their own main so that the signal is ignored before the first server starts. The
// child of the death test comes through here as well.
int main(int argc, char** argv) {
  // A server that writes to a connection the client has dropped (the cut body) gets an
  // error from the write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
