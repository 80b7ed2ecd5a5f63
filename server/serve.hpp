// The HTTPS server: TLS and HTTP/1.1 on an event loop (Boost.Beast over asio), the routes'
// handlers on a pool of their own. A connection holds a worker only while its request's
// handler runs; the handshake, the reading of a request and the writing of its answer wait
// on the event loop, so clients that are slow, idle or silent cost a socket and a few
// kilobytes, never a thread.
//
// What one client can take is bounded: connections per address and in all, the request
// header (bytes and fields), and one deadline for the whole of a request (its header, then
// its body at a minimum average rate), set once and not renewed by each read.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "http.hpp"

namespace plavo_sync {

struct ServeLimits {
  // From accepting a connection to the end of its TLS handshake, and from the first byte of
  // a request to the end of its header; the body then has this again plus its length at
  // kMinBodyBytesPerSecond, and so does the writing of an answer.
  std::chrono::milliseconds request_timeout{30'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  std::size_t max_connections = 512;
  std::size_t max_connections_per_address = 64;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_header_fields = 100;
  std::size_t workers = 16;
};

inline constexpr std::size_t kMinBodyBytesPerSecond = 64 * 1024;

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
  // Serves until stop(), then until every request in flight has been answered.
  void run();
  // Stops accepting, closes connections that are between requests, and lets the others end
  // after their answer. Safe from any thread, also before run().
  void stop();

  struct State;  // the event loop, the pool, the connections; shared with every connection

 private:
  std::shared_ptr<State> state_;
};

}  // namespace plavo_sync
