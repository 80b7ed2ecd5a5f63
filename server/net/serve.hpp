// The HTTPS server: TLS and HTTP/1.1 on an event loop (asio, OpenSSL straight over each
// socket, Beast's HTTP parser), the routes' gates and handlers on a pool of their own, which
// serves client networks and addresses in turn (fair_pool.hpp). A connection holds a worker
// only while its gate or handler runs; the handshake, the reading of a request and the
// writing of its answer wait on the event loop, so clients that are slow, idle or silent
// cost a socket and a few kilobytes, never a thread.
//
// What runs short under pressure is shared fairly between client networks, addresses and
// accounts: the connection table (connection_table.hpp) and the memory of bodies and
// answers (body_budget.hpp), so whoever holds the most gives way first. Every stage of a request has its deadline, no
// body is read before the route's gate has let it in, and file-store uploads and downloads
// move through the store a piece at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "http/http.hpp"

namespace plavo_sync {

// Serving's limits; the one a user can set (--request-timeout-ms) is set by its flag, which
// main.cpp lists with the others in one table (kLimitFlags).
struct ServeLimits {
  // From accepting a connection to the end of its TLS handshake.
  std::chrono::milliseconds handshake_timeout{5'000};
  // From accepting a connection, or from the end of the answer before, to a whole request
  // header; never longer than request_timeout.
  std::chrono::milliseconds header_timeout{10'000};
  // A request as a whole, from its first byte: its header, then its body, which has this
  // plus the time its kept length takes at kSlowestBytesPerSecond. The writing of an answer
  // has the same: this plus its length at that rate. Within that, a body or an answer must
  // keep kSlowestBytesPerSecond over what it has moved since its start, after 10 s.
  std::chrono::milliseconds request_timeout{30'000};
  // How long a kept-alive connection may wait for the first byte of its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  // The connection table (see connection_table.hpp for who may take whose place).
  std::size_t max_connections = 4096;
  std::size_t max_connections_per_address = 64;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_header_fields = 100;
  // What the bodies and answers held in memory may take together, an eighth of it for any
  // one network, address or account; a request at its share is answered 503 with
  // Retry-After before its body is read.
  std::size_t body_budget_bytes = 256 * 1024 * 1024;
  std::size_t workers = 16;
  // Threads of the event loop; 0: one per processor this process may run on, at least 2.
  std::size_t io_threads = 0;
};

// The slowest a body may arrive, or an answer be taken, over its whole length: an honest
// client on a poor uplink.
inline constexpr std::size_t kSlowestBytesPerSecond = 8 * 1024;
// A body or an answer that moves not a byte for this long is cut, whatever time it has left.
inline constexpr std::chrono::seconds kStallTime{10};
inline constexpr std::size_t kMaxConnectionTable = 4096;
// The longest --request-timeout-ms, so that a deadline is always a time the clock can hold.
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{24 * 60 * 60 * 1000};

// The connection table's size for this process, from its open-file limit (raised first to
// the hard limit): what is left beside the descriptors of the state and the uploads under
// way, at most kMaxConnectionTable.
std::size_t connection_table_size();

// What the per-address shares count a client by: the IPv4 address, also when it comes
// IPv4-mapped, or the /64 of an IPv6 address, since one host commonly holds a whole /64.
// The address text as given when it is not an address.
std::string client_key(std::string_view address);
// What the per-network shares count it by: the /48 of an IPv6 address, a common allocation
// for one customer; an IPv4 address (also IPv4-mapped) is its own network, as client_key
// gives it.
std::string client_network(std::string_view address);

class HttpsServer {
 public:
  // Loads the certificate chain and key; throws std::runtime_error when they do not load.
  HttpsServer(const Router& router, const std::filesystem::path& cert, const std::filesystem::path& key,
              ServeLimits limits);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on the address and port (0: a free one) and gives the port; throws when it
  // cannot. Connections are accepted from now on and served once run() is called.
  int listen(const std::string& address, int port);
  // Serves until stop(), then until every handler running has answered.
  void run();
  // Stops accepting, closes every connection but those whose gate or handler runs (bodies
  // arriving and answers being read are cut), and lets those end after their answer, which
  // has a few seconds to be written. Safe from any thread, also before run().
  void stop();

  struct State;  // the event loop, the pool, the connections; shared with every connection

 private:
  std::shared_ptr<State> state_;
};

}  // namespace plavo_sync
