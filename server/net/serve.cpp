// The HTTPS server's event loops: the acceptor hands each new socket to a loop in turn,
// the connection table admits it (displacing another when it is full) before any TLS work is
// spent on it, and a stop closes what waits and lets what runs end (connection.hpp has what a
// connection goes through).
#include "net/serve.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "net/connection.hpp"
#include "net/serve_state.hpp"

namespace plavo_sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Descriptors the connection table leaves to the rest: the state's database connections
// with their logs, the listener and the event loop's own.
constexpr std::size_t kReservedDescriptors = 256;
// What one connection may hold: its socket, and a stored file it streams (a download's copy
// or an upload's spool). Counting the socket alone, 700 unread downloads at a limit of
// 1,024 left others «Too many open files».
constexpr std::size_t kDescriptorsPerConnection = 2;

std::string key_of(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string network_of(const asio::ip::address& address) {
  if (address.is_v4() || address.to_v6().is_v4_mapped()) return key_of(address);
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 6, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/48";
}

std::size_t io_threads_for(std::size_t asked) {
  if (asked > 0) return asked;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return std::max<std::size_t>(2, static_cast<std::size_t>(usable));
}

// Each loop runs on one thread of its own, so a connection's loop is its strand.
std::vector<std::unique_ptr<asio::io_context>> make_loops(std::size_t count) {
  std::vector<std::unique_ptr<asio::io_context>> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<asio::io_context>(1));
  return out;
}

}  // namespace

std::size_t connection_table_size() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ServeLimits{}.max_connections;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= kMaxConnectionTable * kDescriptorsPerConnection + kReservedDescriptors) {
    return kMaxConnectionTable;
  }
  const auto open_files = static_cast<std::size_t>(limit.rlim_cur);
  // A small limit is shared half and half.
  const std::size_t for_connections =
      open_files > 2 * kReservedDescriptors ? open_files - kReservedDescriptors : open_files / 2;
  return std::max<std::size_t>(1, for_connections / kDescriptorsPerConnection);
}

std::string client_key(std::string_view address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : key_of(parsed);
}

std::string client_network(std::string_view address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : network_of(parsed);
}

HttpsServer::State::State(const Router& r, ServeLimits l)
    : router(r),
      limits(l),
      loops(make_loops(io_threads_for(l.io_threads))),
      workers(l.workers),
      budget(l.body_budget_bytes, kSlowestBytesPerSecond),
      table(l.max_connections, l.max_connections_per_address) {
  for (auto& loop : loops) keep_running.push_back(asio::make_work_guard(*loop));
}

HttpsServer::State::~State() {
  if (tls) SSL_CTX_free(tls);
}

namespace {

void admit(const std::shared_ptr<HttpsServer::State>& s, tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string client = key_of(peer.address()), network = network_of(peer.address());
  std::shared_ptr<Connection> displaced, admitted;
  {
    std::lock_guard lock(s->mutex);
    // Refused, the socket closes at once, before any TLS work is spent on it.
    const auto admission = s->table.admit(client, network);
    if (!admission) return;
    if (admission->displaced) {
      if (auto it = s->live.find(*admission->displaced); it != s->live.end()) {
        displaced = it->second.lock();  // none when it is on its way out already
        s->live.erase(it);
      }
    }
    // An answer goes out as several TLS records (head, then body); without this the later
    // ones wait for the client's delayed acknowledgement of the first, 40 ms an answer.
    socket.set_option(tcp::no_delay(true), ec);
    admitted = std::make_shared<Connection>(s, std::move(socket), std::move(client), std::move(network), admission->id);
    s->live.emplace(admission->id, admitted);
  }
  if (displaced) asio::post(displaced->executor(), [displaced] { displaced->cut(503); });
  admitted->start();
}

// Connections taken from the listener's queue in one turn, after the one that woke it.
constexpr int kAcceptsATurn = 63;

void accept(const std::shared_ptr<HttpsServer::State>& s) {
  s->acceptor.async_accept(s->next_loop(), [s](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !s->acceptor.is_open()) return;
    if (!ec) {
      admit(s, std::move(socket));
      // The rest of the listener's queue in the same turn: one connection a turn, behind every
      // other handler of the loop, leaves a client waiting in the queue behind a crowd that
      // reconnects as fast as it is closed.
      for (int more = 0; more < kAcceptsATurn; ++more) {
        tcp::socket next(s->next_loop());
        s->acceptor.accept(next, ec);
        if (ec) break;
        admit(s, std::move(next));
      }
      accept(s);
      return;
    }
    // Out of descriptors or the like: try again a little later instead of spinning.
    auto timer = std::make_shared<asio::steady_timer>(*s->loops.front(), std::chrono::milliseconds(50));
    timer->async_wait([s, timer](beast::error_code) { accept(s); });
  });
}

}  // namespace

HttpsServer::HttpsServer(const Router& router, const std::filesystem::path& cert, const std::filesystem::path& key,
                         ServeLimits limits)
    : state_(std::make_shared<State>(router, limits)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot make a TLS context");
  state_->tls = ctx;
  // For TLS 1.2 only forward-secret key exchange with an AEAD cipher, as the common
  // intermediate server profile has it; TLS 1.3 keeps OpenSSL's own suites, all of that
  // kind. Key exchange only over elliptic curves: a finite-field group costs the server
  // up to a fifth of a second of a processor for one client's hello.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
      SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") != 1) {
    throw std::runtime_error("cannot set the TLS protocols, ciphers and groups");
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Record buffers go back whenever a connection has nothing in them; writes may stop
  // after any whole record and go on later with the rest.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    throw std::runtime_error("cannot load the certificate " + cert.string() + " with the key " + key.string());
  }
}

HttpsServer::~HttpsServer() {
  stop();
  state_->workers.join();
}

int HttpsServer::listen(const std::string& address, int port) {
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("cannot listen on " + address + ": " + ec.message());
  const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Taking the queue's rest must not wait for a connection that is not there.
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  accept(state_);
  return acceptor.local_endpoint().port();
}

void HttpsServer::run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < state_->loops.size(); ++i) threads.emplace_back([this, i] { state_->loops[i]->run(); });
  state_->loops.front()->run();
  for (auto& t : threads) t.join();
}

void HttpsServer::stop() {
  auto s = state_;
  if (s->stopping.exchange(true)) return;
  asio::post(*s->loops.front(), [s] {
    beast::error_code ignored;
    s->acceptor.close(ignored);
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(s->mutex);
      for (auto& [_, weak] : s->live) {
        if (auto c = weak.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) asio::post(c->executor(), [c] { c->on_stop(); });
    // Each loop ends once its connections have. Only now: a loop let go before the posts
    // above could end with one of them still queued, and the connection it holds (with
    // the server's state) would never go.
    for (auto& guard : s->keep_running) guard.reset();
  });
}

}  // namespace plavo_sync
