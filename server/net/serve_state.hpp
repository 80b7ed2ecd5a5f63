// What the server's event loops and every connection share: the loops and the acceptor, the
// TLS context, the worker pool, the memory budget, and the connection table with every
// connection by its place. HttpsServer makes it; each connection holds it while it lives, so
// it outlasts the last of them.
#pragma once

// First: asio's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "http/body_budget.hpp"
#include "net/connection_table.hpp"
#include "net/fair_pool.hpp"
#include "http/http.hpp"
#include "net/serve.hpp"

namespace plavo_sync {

class Connection;

struct HttpsServer::State {
  using Loop = boost::asio::io_context;

  State(const Router& r, ServeLimits l);
  ~State();

  // The loop that takes the next connection: each in turn, so that handshakes spread over
  // all of them.
  Loop& next_loop() { return *loops[next++ % loops.size()]; }

  const Router& router;
  const ServeLimits limits;
  std::vector<std::unique_ptr<Loop>> loops;  // the first one also accepts
  // Keep each loop running while it has no connection, until the server stops.
  std::vector<boost::asio::executor_work_guard<Loop::executor_type>> keep_running;
  std::atomic<std::size_t> next{0};
  SSL_CTX* tls = nullptr;
  boost::asio::ip::tcp::acceptor acceptor{*loops.front()};
  // Gates, handlers and file pieces, served by client network and address in turn.
  FairPool workers;
  std::atomic<bool> stopping{false};
  BodyBudget budget;

  std::mutex mutex;  // guards what follows
  ConnectionTable table;
  // Every connection by its place, to close the one a newcomer displaces.
  std::unordered_map<ConnectionTable::Id, std::weak_ptr<Connection>> live;
};

}  // namespace plavo_sync
