// One client's connection. It lives on one of the event loops, one thread each, and moves
// through its phases: Hello (waiting for its first bytes), Handshake, Idle (waiting for a
// request's first byte), Header, Gate (the route's gate or claim, on the worker pool), Body,
// Handling (the handler, on the pool), Writing (the answer), then back to Idle (through
// Lingering when the rest of a small body refused 503 is thrown away first) or to Lingering
// before it closes. One request and its answer are an Exchange, made when a header starts
// and dropped, with the body's memory and its upload, as soon as the handler has answered;
// its room in the budget goes on to hold the answer until it is written.
//
// A request takes one path, each step once, in this order: the checks of its header, from
// its route to its gate and its claim on the pool (request_path.hpp), 100 Continue, its body
// (body_reader.hpp: sized or chunked, taken into the budget as it comes, an upload's spooled
// within room taken before its gate), the handler on the pool, and the answer
// (answer_writer.hpp: charged to the budget, given back as it is written). Each step that
// ends the request says what becomes of its unread body (Rest) and ends it here, through
// refuse(), refuse_for_room() or finish(); finish() alone applies the Rest. The connection
// keeps what the steps share: the socket and the buffer of what it read, the deadlines, the
// phase, and the request under way with its room.
//
// Every wait has a deadline, kept on the connection's one timer; a deadline that passes
// closes the socket, which ends the wait. Every phase tells the connection table where the
// connection is, which decides whom a newcomer may displace when the table is full; a
// displaced connection is closed on its own loop.
//
// Everything but the constructor and the destructor runs on the connection's loop; every
// wait holds the connection through the shared pointer it captures.
#pragma once

// First: asio's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/answer_writer.hpp"
#include "http/body_budget.hpp"
#include "net/body_reader.hpp"
#include "net/connection_table.hpp"
#include "http/http.hpp"
#include "http/request_outcome.hpp"
#include "http/request_parser.hpp"
#include "net/request_path.hpp"
#include "net/serve_state.hpp"
#include "net/tls_socket.hpp"

namespace plavo_sync {

// How much one read of a body asks for: a whole TLS record.
inline constexpr std::size_t kBodyReadBytes = 16 * 1024;
// After a stop, what a body still arriving, or an answer still being written, has left: the
// stop as a whole stays within a few seconds, whatever the clients do.
inline constexpr auto kStopGrace = std::chrono::seconds(2);

// How long `bytes` take at the slowest pace a body or an answer may keep.
inline std::chrono::milliseconds transfer_time(std::uint64_t bytes) {
  return std::chrono::milliseconds(bytes * 1000 / kSlowestBytesPerSecond);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using State = HttpsServer::State;
  using Clock = std::chrono::steady_clock;
  using error_code = boost::beast::error_code;

  Connection(std::shared_ptr<State> server, boost::asio::ip::tcp::socket socket, std::string client,
             std::string network, ConnectionTable::Id place);
  // Gives its place in the table back.
  ~Connection();

  // The first wait: until the client's first bytes, which start its TLS hello. The TLS
  // state is made only then, so a connection that never speaks costs a socket and this.
  void start();
  // On the connection's loop: a connection between requests ends now; a header or a body
  // arriving, or an answer being read, has kStopGrace more at most, and a gate or a handler
  // that runs ends with its answer, written within that time too.
  void on_stop();
  // On the connection's loop: the request under way, if its body is arriving, is logged with
  // `status` as it ends unanswered; then the connection closes.
  void cut(int status);
  // On the connection's loop: ends whatever the connection waits for; it goes once nothing
  // holds it.
  void close();

  boost::asio::any_io_executor executor() { return executor_; }

  // ----- what the steps of a request use (RequestPath, BodyReader, AnswerWriter) -----

  enum class Phase { Hello, Handshake, Idle, Header, Gate, Body, Handling, Writing, Lingering };

  // One request and its answer's making: dropped, memory and all, once the handler answered.
  struct Exchange {
    explicit Exchange(const ServeLimits& limits) : parser(limits.max_header_bytes, limits.max_header_fields) {}
    // What the body's time comes from: what its route keeps, never a larger announced length.
    std::uint64_t kept_length() const;

    RequestParser parser;
    const Router::Route* route = nullptr;
    Clock::time_point start = Clock::now();  // of the request: its first byte is here
    // The room its body holds in the budget: what is in memory, and at least `reserved`,
    // taken before its gate for a spooled body, which then never needs more.
    std::size_t kept = 0, reserved = 0;
    bool logged = false;
  };

  State& server() { return *server_; }
  const std::string& client() const { return client_; }
  const std::string& network() const { return network_; }
  // The request under way, from its header to its handler's answer.
  Exchange& exchange() { return *exchange_; }
  // What the client sent that is not parsed yet.
  boost::beast::flat_buffer& buffer() { return buffer_; }
  // The room of the request's body, then of its answer until it is written.
  BodyBudget::Grant& room() { return room_; }

  // Every phase starts here. False when the connection's place was taken meanwhile: it is
  // closed then, and the caller stops.
  bool enter(Phase phase);
  // The connection waits for nothing of its client's: a gate or a handler runs.
  void disarm() { deadline_ = Clock::time_point::max(); }

  // A body or an answer starts, with the whole time it has: from now on it must keep the
  // slowest pace over what it moves, after a grace, and never stall for kStallTime.
  void begin_transfer(Clock::time_point limit);
  // The bytes the current body or answer has moved since its start.
  std::uint64_t transferred() const { return transferred_; }
  // Reads what comes into the buffer, then goes on with `then`.
  template <class Then>
  void read_more(std::size_t at_most, Then then);
  // Writes all of `data`, which lives until `then` runs, and goes on with `then`.
  template <class Then>
  void send(std::string_view data, Then then);
  // Runs `work` on the worker pool, then `then` with its result back on the connection's loop.
  template <class Work, class Then>
  void off_loop(Work work, Then then);

  // Runs the handler on the pool; its answer comes back in pieces, so that each can go once
  // it is written.
  void handle();

  // ----- where a request ends -----

  void refuse(const ApiError& error, Rest rest);
  // The one way a request is refused for room, wherever on its path: what it took of the
  // budget goes back at once, and, coming before its claim, it has spent nothing.
  void refuse_for_room(Rest rest);
  // A request that could not be read whole: too large a header or body, or a malformed one.
  void refuse_unreadable(error_code ec);
  // Where every request ends: its answer, and what becomes of its unread body, applied
  // here alone. The request's memory and its upload go first: nothing of them is needed any
  // more; its room now holds the answer, which nothing refuses any more, whatever its share
  // holds: a handler's answer may be a write already committed.
  void finish(Response res, Rest rest, std::deque<std::string> pieces = {});
  // The answer is written (AnswerWriter): the next request, after the rest of a refused
  // body is thrown away, or the end.
  void answered(bool keep_alive);

 private:
  // A handler's answer, its body cut into pieces when it is large.
  struct Made {
    Response res;
    std::deque<std::string> pieces;
  };

  ConnectionTable::Stage stage_of(Phase phase) const;
  std::chrono::milliseconds header_time() const;

  // ----- deadlines -----
  void arm(Clock::time_point at);
  void moved(std::size_t bytes = 0);
  void on_timer(Clock::time_point at);

  // ----- Hello, Handshake, Idle -----
  void handshake();
  void await_request(bool first);

  // ----- Header -----
  void read_header();
  void parse_header();

  // ----- Writing -----
  bool answer_waits(bool waits);

  // ----- Lingering -----
  void drain_refused_body();
  void drain_more();
  void linger();
  void drain();

  // ----- the log -----
  std::string_view unread_text() const;
  std::pair<std::string, std::string> request_line() const;
  void log_unread(int status);

  std::shared_ptr<State> server_;
  const std::string client_;   // what the shares count it by: its address
  const std::string network_;  // and its network
  const ConnectionTable::Id place_;
  boost::asio::any_io_executor executor_;  // the connection's loop, one thread: its strand
  boost::asio::steady_timer timer_;
  TlsSocket tls_;
  boost::beast::flat_buffer buffer_;
  Phase phase_ = Phase::Hello;
  ConnectionTable::Stage stage_ = ConnectionTable::Stage::Waiting;
  bool answer_waits_ = false;  // the answer under way waits for its client to read
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<Clock::time_point> timer_due_;  // when the timer is set to fire
  Clock::time_point header_deadline_;
  Clock::time_point limit_;  // the whole time of the body or answer under way
  std::optional<Exchange> exchange_;
  BodyBudget::Grant room_;
  // What the body or answer under way has moved since it started, for the slowest pace.
  Clock::time_point transfer_start_;
  std::uint64_t transferred_ = 0;
  BodyReader body_{*this};
  RequestPath path_{*this, body_};
  AnswerWriter answer_{*this};
  std::size_t lingered_ = 0;
  std::uint64_t draining_ = 0;  // of a refused body, still to be read and thrown away
};

template <class Then>
void Connection::read_more(std::size_t at_most, Then then) {
  const std::size_t room = buffer_.max_size() - buffer_.size();
  if (room == 0) {  // a header longer than its cap: the parser says so first, this is the backstop
    refuse_unreadable(boost::beast::http::error::header_limit);
    return;
  }
  tls_.async_read_some(buffer_.prepare(std::min(at_most, room)),
                       [self = shared_from_this(), then = std::move(then)](error_code ec, std::size_t n) mutable {
                         if (ec) {
                           // The client went mid-body: a request the log shows all the same.
                           // (A deadline or a cut closed the socket itself, and logged it.)
                           if (ec != boost::asio::error::operation_aborted) self->cut(400);
                           return;
                         }
                         self->buffer_.commit(n);
                         if (self->phase_ == Phase::Body) self->moved(n);
                         then();
                       });
}

template <class Work, class Then>
void Connection::off_loop(Work work, Then then) {
  // The tracked executor keeps the event loop running while the work has no wait pending
  // on it.
  auto back = boost::asio::prefer(executor_, boost::asio::execution::outstanding_work.tracked);
  server_->workers.post(network_, client_, [self = shared_from_this(), back, work = std::move(work), then = std::move(then)]() mutable {
    auto result = work();
    boost::asio::post(back, [self, result = std::move(result), then = std::move(then)]() mutable { then(std::move(result)); });
  });
}

template <class Then>
void Connection::send(std::string_view data, Then then) {
  tls_.async_write_some(boost::asio::buffer(data.data(), data.size()),
                        [self = shared_from_this(), data, then = std::move(then)](error_code ec, std::size_t n) mutable {
                          if (ec) return;  // the client went, or a deadline closed the socket
                          if (self->answer_waits_ && !self->answer_waits(false)) return;
                          self->moved(n);
                          if (n < data.size()) {
                            self->send(data.substr(n), std::move(then));
                            return;
                          }
                          then();
                        });
  if (tls_.waits()) answer_waits(true);
}

}  // namespace plavo_sync
