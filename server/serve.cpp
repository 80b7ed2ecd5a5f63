// The HTTPS server. Each connection lives on one of the event loops, one thread each, and moves
// through its phases, each a function below: Hello (waiting for its first bytes), Handshake,
// Idle (waiting for a request's first byte), Header, Gate (the route's gate, on the worker
// pool), Body, Handling (the handler, on the pool), Writing (the answer), then back to Idle
// (through Lingering when the rest of a small body refused 503 is thrown away first) or to
// Lingering before it closes. One request and its answer are an Exchange, made when a
// header starts and dropped, with the body's memory and its upload, as soon as the handler
// has answered; its room in the budget goes on to hold the answer until it is written.
//
// A request takes one path, each step once, in this order: its route (404, 405), its
// transfer coding (501), its announced length against the route's limit (413), room for it
// in the budget by network and address (503), the route's gate on the pool (401, 404, 503
// for the writer's room), room by account (503), the route's claim on the pool (which
// spends a file-store link), 100 Continue, its body (sized or chunked, taken into the
// budget as it comes, an upload's spooled within room taken before its gate), the handler
// on the pool, and the answer (charged to the budget, given back as it is written). So
// every refusal for room but a cut for someone else comes before the claim, and goes
// through refuse_for_room(), which gives back what was taken. Each step that ends the
// request says what becomes of its unread body (Rest); finish() alone applies it.
//
// Every wait has a deadline, kept on the connection's one timer; a deadline that passes
// closes the socket, which ends the wait. Every phase tells the connection table where the
// connection is, which decides whom a newcomer may displace when the table is full; a
// displaced connection is closed on its own loop.
#include "serve.hpp"

#include <sched.h>
#include <sys/socket.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "body_budget.hpp"
#include "connection_table.hpp"
#include "fair_pool.hpp"
#include "request_outcome.hpp"
#include "request_parser.hpp"
#include "tls_socket.hpp"

namespace plavo_sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// After a refusal that ends the connection, what the client still sends is read and thrown
// away for a while, so that closing with unread data (a TCP reset) does not destroy the
// answer before the client has read it: enough for a client that writes a whole refused
// body of twice the largest limit before it reads, at the speed of a near network.
constexpr std::size_t kMaxLingerBytes = 2 * kStoreBodyLimit;
constexpr auto kLingerTime = std::chrono::seconds(2);
// How much one read asks for: a header comes in small pieces, a body in whole TLS records.
constexpr std::size_t kHeaderReadBytes = 4096;
constexpr std::size_t kBodyReadBytes = 16 * 1024;
// An upload's body goes to its spool in pieces of this much, on the worker pool; what it
// holds in memory meanwhile is this and one read.
constexpr std::size_t kUploadPieceBytes = 64 * 1024;
// An answer this small goes out in one write with its head.
constexpr std::size_t kOneWriteBytes = 16 * 1024;
// Descriptors the connection table leaves to the rest: the state's database connections
// with their logs, the listener and the event loop's own.
constexpr std::size_t kReservedDescriptors = 256;
// What one connection may hold: its socket, and a stored file it streams (a download's copy
// or an upload's spool). Counting the socket alone, 700 unread downloads at a limit of
// 1,024 left others «Too many open files».
constexpr std::size_t kDescriptorsPerConnection = 2;

// A body or an answer may fall behind the slowest pace only within this time from its start.
constexpr auto kPaceGrace = std::chrono::seconds(10);
// The room a request must find in the budget before its gate runs: one read of its body.
constexpr std::size_t kFirstRoom = kBodyReadBytes;
// An answer is held, and written, in pieces of this much, each given back once written; as
// large as the allocator's threshold, so each goes back to the system when freed.
constexpr std::size_t kAnswerPieceBytes = 256 * 1024;
// The largest answer a handler makes, a page of the feed; what is taken for it before it is
// made leaves this much of the caller's share for its other requests.
constexpr std::size_t kLargestAnswer = kMaxPageJsonBytes;
constexpr std::size_t kAnswerSpare = 4 * 1024 * 1024;
// The least a GET must find for its answer: a page of one record, which a page always holds
// however little room it has (the largest ciphertext as base64, its id escaped, the rest).
// Less is refused for room before the gate; more than this a handler's answer never takes
// past its room.
constexpr std::size_t kLeastAnswerRoom = (kMaxRecordBytes + 2) / 3 * 4 + 64 * 1024;
// After a stop, what a body still arriving, or an answer still being written, has left: the
// stop as a whole stays within a few seconds, whatever the clients do.
constexpr auto kStopGrace = std::chrono::seconds(2);

std::chrono::milliseconds transfer_time(std::uint64_t bytes) {
  return std::chrono::milliseconds(bytes * 1000 / kSlowestBytesPerSecond);
}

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

// The status line and fields of an answer whose body has `length` bytes.
std::string answer_head(const Response& res, std::uint64_t length, bool keep_alive) {
  http::response<http::empty_body> head{static_cast<http::status>(res.status), 11};
  if (length > 0 && !res.content_type.empty()) head.set(http::field::content_type, res.content_type);
  for (const auto& [name, value] : res.headers) head.insert(name, value);
  // As Beast's prepare_payload has it: no length for the statuses that never carry a body.
  if (res.status >= 200 && res.status != 204 && res.status != 304) head.content_length(length);
  head.keep_alive(keep_alive);
  std::ostringstream text;
  text << head.base();
  return std::move(text).str();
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


class Connection;

struct HttpsServer::State {
  State(const Router& r, ServeLimits l)
      : router(r),
        limits(l),
        loops(make_loops(io_threads_for(l.io_threads))),
        workers(l.workers),
        budget(l.body_budget_bytes, kSlowestBytesPerSecond),
        table(l.max_connections, l.max_connections_per_address) {
    for (auto& loop : loops) keep_running.push_back(asio::make_work_guard(*loop));
  }
  ~State() {
    if (tls) SSL_CTX_free(tls);
  }

  // Each loop runs on one thread of its own, so a connection's loop is its strand.
  static std::vector<std::unique_ptr<asio::io_context>> make_loops(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  // The loop that takes the next connection: each in turn, so that handshakes spread over
  // all of them.
  asio::io_context& next_loop() { return *loops[next++ % loops.size()]; }

  const Router& router;
  const ServeLimits limits;
  std::vector<std::unique_ptr<asio::io_context>> loops;  // the first one also accepts
  // Keep each loop running while it has no connection, until the server stops.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  std::atomic<std::size_t> next{0};
  SSL_CTX* tls = nullptr;
  tcp::acceptor acceptor{*loops.front()};
  // Gates, handlers and file pieces, served by client network and address in turn.
  FairPool workers;
  std::atomic<bool> stopping{false};
  BodyBudget budget;

  std::mutex mutex;  // guards what follows
  ConnectionTable table;
  // Every connection by its place, to close the one a newcomer displaces.
  std::unordered_map<ConnectionTable::Id, std::weak_ptr<Connection>> live;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using State = HttpsServer::State;

  Connection(std::shared_ptr<State> server, tcp::socket socket, std::string client, std::string network,
             ConnectionTable::Id place)
      : server_(std::move(server)),
        client_(std::move(client)),
        network_(std::move(network)),
        place_(place),
        executor_(socket.get_executor()),
        timer_(executor_),
        tls_(std::move(socket)),
        buffer_(server_->limits.max_header_bytes + kBodyReadBytes) {}

  ~Connection() {
    std::lock_guard lock(server_->mutex);
    server_->table.leave(place_);
    server_->live.erase(place_);
  }

  // The first wait: until the client's first bytes, which start its TLS hello. The TLS
  // state is made only then, so a connection that never speaks costs a socket and this.
  void start() {
    asio::dispatch(executor_, [self = shared_from_this()] {
      if (self->server_->stopping) {
        self->close();
        return;
      }
      const auto now = Clock::now();
      self->header_deadline_ = now + self->header_time();
      self->arm(now + std::min(self->header_time(), self->server_->limits.handshake_timeout));
      self->tls_.async_wait_readable([self](beast::error_code ec) {
        if (!ec) self->handshake();
      });
    });
  }

  // On the connection's loop: a connection between requests ends now; a header or a body
  // arriving, or an answer being read, has kStopGrace more at most, and a gate or a handler
  // that runs ends with its answer, written within that time too.
  void on_stop() {
    if (phase_ == Phase::Header) {
      header_deadline_ = std::min(header_deadline_, Clock::now() + kStopGrace);
      arm(header_deadline_);
      return;
    }
    if (phase_ == Phase::Body || phase_ == Phase::Writing) {
      // A request nearly whole, or an answer nearly read, still ends well.
      limit_ = std::min(limit_, Clock::now() + kStopGrace);
      moved();
      return;
    }
    if (phase_ != Phase::Gate && phase_ != Phase::Handling) cut(503);
  }

  // On the connection's loop: the request under way, if its body is arriving, is logged with
  // `status` as it ends unanswered; then the connection closes.
  void cut(int status) {
    if (phase_ == Phase::Body && exchange_ && !exchange_->logged) {
      exchange_->logged = true;
      log_unread(status);
    }
    close();
  }

  // On the connection's loop: ends whatever the connection waits for; it goes once nothing
  // holds it.
  void close() {
    tls_.close();
    timer_.cancel();
  }

  asio::any_io_executor executor() { return executor_; }

 private:
  enum class Phase { Hello, Handshake, Idle, Header, Gate, Body, Handling, Writing, Lingering };

  // One request and its answer's making: dropped, memory and all, once the handler answered.
  struct Exchange {
    explicit Exchange(const ServeLimits& limits) : parser(limits.max_header_bytes, limits.max_header_fields) {}
    RequestParser parser;
    const Router::Route* route = nullptr;
    Clock::time_point start = Clock::now();  // of the request: its first byte is here
    // The room its body holds in the budget: what is in memory, and at least `reserved`,
    // taken before its gate for a spooled body, which then never needs more.
    std::size_t kept = 0, reserved = 0;
    bool logged = false;
  };


  // An answer is being read while the socket takes what is written: displacing it then
  // would lose a request just handled. One that waits for the client to make room is not.
  ConnectionTable::Stage stage_of(Phase phase) const {
    switch (phase) {
      case Phase::Gate:
      case Phase::Handling:
        return ConnectionTable::Stage::Running;
      case Phase::Writing:
        return answer_waits_ ? ConnectionTable::Stage::Moving : ConnectionTable::Stage::Running;
      case Phase::Body:
        return ConnectionTable::Stage::Moving;
      default:
        return ConnectionTable::Stage::Waiting;
    }
  }

  // Every phase starts here. False when the connection's place was taken meanwhile: it is
  // closed then, and the caller stops.
  bool enter(Phase phase) {
    const auto stage = stage_of(phase);
    phase_ = phase;
    if (stage == stage_) return true;
    stage_ = stage;
    bool holds_place;
    {
      std::lock_guard lock(server_->mutex);
      holds_place = server_->table.enter(place_, stage);
    }
    if (!holds_place) close();
    return holds_place;
  }

  std::chrono::milliseconds header_time() const {
    return std::min(server_->limits.header_timeout, server_->limits.request_timeout);
  }

  // ----- deadlines -----

  // The time the current wait must end by. Moving it later, as every read of a body does,
  // costs nothing: the timer, when it fires, looks at the deadline and waits again.
  void arm(Clock::time_point at) {
    deadline_ = at;
    if (timer_due_ && *timer_due_ <= at) return;
    timer_due_ = at;
    timer_.expires_at(at);
    // The timer does not keep the connection: one that has nothing else to wait for goes.
    timer_.async_wait([weak = weak_from_this(), at](beast::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->on_timer(at);
    });
  }
  void disarm() { deadline_ = Clock::time_point::max(); }
  // A body or an answer moved: it has kStallTime more, within its whole limit, and must keep
  // the slowest pace over what it has moved since its start, after the grace.
  void moved(std::size_t bytes = 0) {
    transferred_ += bytes;
    if (room_) room_.moved(bytes);
    const auto pace = transfer_start_ + kPaceGrace + transfer_time(transferred_);
    arm(std::min({limit_, Clock::now() + kStallTime, pace}));
  }
  void start_transfer() {
    transfer_start_ = Clock::now();
    transferred_ = 0;
    if (room_) room_.restart();
  }

  void on_timer(Clock::time_point at) {
    if (timer_due_ != at) return;
    timer_due_.reset();
    if (deadline_ == Clock::time_point::max()) return;
    if (Clock::now() < deadline_) {
      arm(deadline_);
      return;
    }
    // A request begun and cut is still a request the log should show.
    if (phase_ == Phase::Header) log_unread(408);
    cut(408);
  }

  // ----- Hello, Handshake, Idle -----

  void handshake() {
    // A client that went before saying a word (as a crowd reconnecting does) costs no TLS
    // state.
    char first;
    const ssize_t peeked = ::recv(tls_.socket().native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EINTR)) {
      tls_.async_wait_readable([self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->handshake();
      });
      return;
    }
    if (peeked <= 0) {
      close();
      return;
    }
    if (!enter(Phase::Handshake)) return;
    if (!tls_.start(server_->tls)) {
      close();
      return;
    }
    tls_.async_handshake([self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        self->close();
        return;
      }
      self->await_request(true);
    });
  }

  void await_request(bool first) {
    if (!enter(Phase::Idle)) return;
    if (server_->stopping) {
      close();
      return;
    }
    auto deadline = header_deadline_;
    if (!first) {
      const auto now = Clock::now();
      header_deadline_ = now + header_time();
      deadline = std::min(header_deadline_, now + server_->limits.idle_timeout);
    }
    arm(deadline);
    if (buffer_.size() > 0 || tls_.has_pending()) {  // a pipelined request is here already
      read_header();
      return;
    }
    // Waiting holds no buffer.
    buffer_.shrink_to_fit();
    tls_.async_wait_readable([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read_header();
    });
  }

  // ----- Header -----

  void read_header() {
    if (!enter(Phase::Header)) return;
    exchange_.emplace(server_->limits);
    arm(header_deadline_);
    parse_header();
  }

  void parse_header() {
    RequestParser& p = exchange_->parser;
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(p.put(buffer_.data(), ec));
      if (!ec && p.is_header_done()) {
        on_header();
        return;
      }
      if (ec && ec != http::error::need_more) {
        refuse_unreadable(ec);
        return;
      }
    }
    read_more(kHeaderReadBytes, [this] { parse_header(); });
  }

  // Reads what comes into the buffer, then goes on with `then`.
  template <class Then>
  void read_more(std::size_t at_most, Then then) {
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) {  // a header longer than its cap: the parser says so first, this is the backstop
      refuse_unreadable(http::error::header_limit);
      return;
    }
    tls_.async_read_some(buffer_.prepare(std::min(at_most, room)),
                         [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t n) mutable {
                           if (ec) {
                             // The client went mid-body: a request the log shows all the same.
                             // (A deadline or a cut closed the socket itself, and logged it.)
                             if (ec != asio::error::operation_aborted) self->cut(400);
                             return;
                           }
                           self->buffer_.commit(n);
                           if (self->phase_ == Phase::Body) self->moved(n);
                           then();
                         });
  }

  // ----- the request's path, one step after another -----

  void on_header() {
    Exchange& x = *exchange_;
    RequestParser& p = x.parser;
    Request& req = p.req;
    req.client = client_;
    if (p.content_length()) req.body_length = *p.content_length();
    Response refusal;
    x.route = route_request(server_->router, req, refusal);
    if (!x.route) {
      finish(std::move(refusal), refused_rest(false));
      return;
    }
    // Where a body of another coding ends cannot be known (RFC 9112 6.1): what follows
    // the header is never taken for a request of its own.
    if (!readable_coding(req)) {
      refuse(ApiError(501, "not_implemented"), Rest::Close);
      return;
    }
    if (req.body_length && *req.body_length > x.route->body_limit) {
      refuse(ApiError(413, x.route->too_large), refused_rest(false));
      return;
    }
    p.body_limit(x.route->body_limit);
    const Holder holder{network_, client_, {}};
    x.reserved = first_room();
    if (!server_->budget.admits(holder, std::max(x.reserved, kFirstRoom))) {
      refuse_for_room(refused_rest(false));
      return;
    }
    room_ = server_->budget.open(holder, [weak = weak_from_this(), executor = executor_] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->cut(503);
      });
    });
    if (!room_.grow(x.reserved)) {
      refuse_for_room(refused_rest(false));
      return;
    }
    x.kept = x.reserved;
    // An answer that may be large is made within room taken for it first, so that the
    // handlers making answers at once cannot together pass the budget. Only a page can be
    // large: taking a page's room for every GET let one account hold two requests at once.
    if (x.route->paged) {
      req.answer_room = room_.grow_free(kLargestAnswer, kAnswerSpare);
      if (req.answer_room < kLeastAnswerRoom) {
        refuse_for_room(refused_rest(false));
        return;
      }
    }
    if (!x.route->gate) {
      after_gate();
      return;
    }
    on_pool(
        pass_gate,
        [this](Response refused) {
          // Refused for the writer's room, a small rest is thrown away, for the retry.
          const Rest rest = refused_rest(true, refused.status == 503);
          finish(std::move(refused), rest);
        },
        [this] { after_gate(); });
  }

  // The room a request takes before its gate: for a body spooled as it comes, all it will
  // hold before its handler (a piece and what the buffer brings at once), so that no
  // refusal for room comes once its link is spent; for any other, none, though one read
  // of its body must fit.
  std::size_t first_room() const {
    if (!exchange_->route->spooled) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kept_length(), kUploadPieceBytes + buffer_.max_size()));
  }

  // Runs a gate or a claim on the pool: `refused` with its answer when it refuses, else
  // `passed`.
  template <class Refused, class Passed>
  void on_pool(bool (*step)(const Router::Route&, Request&, Response&), Refused refused, Passed passed) {
    if (!enter(Phase::Gate)) return;
    disarm();
    off_loop(
        [this, step] {
          Response res;
          const bool ok = step(*exchange_->route, exchange_->parser.req, res);
          return std::make_pair(ok, std::move(res));
        },
        [refused = std::move(refused), passed = std::move(passed)](std::pair<bool, Response> outcome) mutable {
          if (outcome.first) {
            passed();
          } else {
            refused(std::move(outcome.second));
          }
        });
  }

  void after_gate() {
    Request& req = exchange_->parser.req;
    // Cut for someone else while the gate ran: the socket is closing, and nothing may be
    // spent for it.
    if (room_.cut()) {
      cut(503);
      return;
    }
    // The account is known now: its share is the last thing that can refuse for room.
    const std::string* account = req.authenticated ? &req.authenticated->account_id
                                 : req.upload     ? &req.upload->account_id()
                                                  : nullptr;
    if (account && !room_.count_account(*account, exchange_->reserved > 0 ? 0 : kFirstRoom)) {
      refuse_for_room(refused_rest(false));
      return;
    }
    if (!exchange_->route->claim) {
      read_on();
      return;
    }
    on_pool(pass_claim, [this](Response refused) { finish(std::move(refused), refused_rest(true)); },
            [this] { read_on(); });
  }

  void read_on() {
    Request& req = exchange_->parser.req;
    // Exactly the announced size of an upload is taken; the parser refuses a longer body.
    if (req.upload) exchange_->parser.body_limit(static_cast<std::uint64_t>(req.upload->size()));
    if (exchange_->parser.is_done()) {
      handle();
      return;
    }
    read_body();
  }

  // What becomes of the body of a request refused before any of it was read (see
  // request_outcome.hpp): a rest is drained within kLingerTime.
  Rest refused_rest(bool skip, bool drain = false) const {
    const RequestParser& p = exchange_->parser;
    const UnreadBody body{p.is_done(), p.is_header_done(), p.req.body_length, buffer_.size(),
                          p.req.has_header("Transfer-Encoding") || p.req.has_header("Expect")};
    return plavo_sync::refused_rest(body, skip, drain);
  }

  // The one way a request is refused for room, wherever on its path: what it took of the
  // budget goes back at once, and, coming before its claim, it has spent nothing.
  void refuse_for_room(Rest rest) {
    room_ = BodyBudget::Grant();
    ApiError busy(503, "server_busy");
    busy.retry_after_s = 1;
    refuse(busy, rest);
  }

  // ----- Body -----

  // The body's time comes from what its route keeps, never from a larger announced length.
  std::uint64_t kept_length() const {
    const Request& req = exchange_->parser.req;
    if (req.upload) return static_cast<std::uint64_t>(req.upload->size());
    return std::min<std::uint64_t>(req.body_length.value_or(exchange_->route->body_limit), exchange_->route->body_limit);
  }

  void read_body() {
    if (!enter(Phase::Body)) return;
    RequestParser& p = exchange_->parser;
    limit_ = exchange_->start + server_->limits.request_timeout + transfer_time(kept_length());
    if (server_->stopping) limit_ = std::min(limit_, Clock::now() + kStopGrace);
    start_transfer();
    moved();
    // The rest comes in one parse, whatever its chunks.
    p.eager(true);
    // Room for an announced body at once, so a megabyte push is not copied along as it
    // grows (a tenth of the server's time on a push); only address space until the bytes
    // arrive, which the budget counts as they do.
    if (!p.req.upload && p.req.body_length) p.body.reserve(static_cast<std::size_t>(kept_length()));
    if (beast::iequals(p.req.get_header_value("Expect"), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      send(kContinue, [this] { take_body(); });
      return;
    }
    take_body();
  }

  void take_body() {
    Exchange& x = *exchange_;
    RequestParser& p = x.parser;
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(p.put(buffer_.data(), ec));
      if (p.body.size() > x.kept) {
        if (!room_.grow(p.body.size() - x.kept)) {
          if (room_.cut()) {
            cut(503);
          } else {
            refuse_for_room(Rest::Close);  // its own share is full: the body cannot come whole
          }
          return;
        }
        x.kept = p.body.size();
      }
      if (ec && ec != http::error::need_more) {
        refuse_unreadable(ec);
        return;
      }
    }
    if (p.req.upload && (p.body.size() >= kUploadPieceBytes || (p.is_done() && !p.body.empty()))) {
      spool();
      return;
    }
    if (p.is_done()) {
      handle();
      return;
    }
    read_more(kBodyReadBytes, [this] { take_body(); });
  }

  // Writes what the body has brought to the upload's spool, on the pool, then reads on.
  void spool() {
    RequestParser& p = exchange_->parser;
    off_loop([upload = p.req.upload, piece = std::exchange(p.body, std::string())] { return upload->write(piece); },
             [this](bool written) {
               Exchange& x = *exchange_;
               if (written) {
                 room_.shrink(x.kept - x.reserved);
                 x.kept = x.reserved;
                 take_body();
                 return;
               }
               const auto& upload = x.parser.req.upload;
               refuse(upload->overflowed() ? ApiError(400, "upload_mismatch") : ApiError(500, "internal_error"),
                      Rest::Close);
             });
  }

  // A request that could not be read whole: too large a header or body, or a malformed one.
  void refuse_unreadable(beast::error_code ec) {
    const RequestParser& p = exchange_->parser;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow || p.too_many_fields) {
      refuse(ApiError(431, "invalid_request"), Rest::Close);
    } else if (ec == http::error::body_limit && p.req.upload) {
      refuse(ApiError(400, "upload_mismatch"), Rest::Close);  // longer than the upload announced
    } else if (ec == http::error::body_limit) {
      refuse(ApiError(413, exchange_->route ? exchange_->route->too_large : "batch_too_large"), Rest::Close);
    } else {
      refuse(ApiError(400, "invalid_request"), Rest::Close);
    }
  }

  // ----- Handling -----

  // Runs the handler on the pool; its answer comes back in pieces, so that each can go once
  // it is written.
  void handle() {
    if (!enter(Phase::Handling)) return;
    disarm();
    room_.running(true);
    off_loop(
        [this] {
          Exchange& x = *exchange_;
          Made made{run_handler(*x.route, x.parser.req, x.parser.body), {}};
          std::string& body = made.res.body;
          if (body.size() > kOneWriteBytes) {
            for (std::size_t at = 0; at < body.size(); at += kAnswerPieceBytes) {
              made.pieces.push_back(body.substr(at, kAnswerPieceBytes));
            }
            std::string().swap(body);
          }
          return made;
        },
        [this](Made made) { finish(std::move(made.res), Rest::Read, std::move(made.pieces)); });
  }

  // Runs `work` on the worker pool, then `then` with its result back on the connection's loop.
  template <class Work, class Then>
  void off_loop(Work work, Then then) {
    // The tracked executor keeps the event loop running while the work has no wait pending
    // on it.
    auto back = asio::prefer(executor_, asio::execution::outstanding_work.tracked);
    server_->workers.post(network_, client_, [self = shared_from_this(), back, work = std::move(work), then = std::move(then)]() mutable {
      auto result = work();
      asio::post(back, [self, result = std::move(result), then = std::move(then)]() mutable { then(std::move(result)); });
    });
  }

  // ----- Writing -----

  void refuse(const ApiError& error, Rest rest) {
    Response res;
    send_error(res, error);
    finish(std::move(res), rest);
  }

  // Where every request ends: its answer, and what becomes of its unread body, applied
  // here alone. The request's memory and its upload go first: nothing of them is needed any
  // more; its room now holds the answer, which nothing refuses any more, whatever its share
  // holds: a handler's answer may be a write already committed.
  void finish(Response res, Rest rest, std::deque<std::string> pieces = {}) {
    const RequestParser& p = exchange_->parser;
    const bool keep_alive = rest != Rest::Close && p.is_header_done() && p.keep_alive();
    if (rest == Rest::Skipped) {
      buffer_.consume(static_cast<std::size_t>(*p.req.body_length));
    } else if (rest == Rest::Drained) {
      draining_ = *p.req.body_length - buffer_.size();
      buffer_.consume(buffer_.size());
    }
    const auto [method, path] = request_line();
    exchange_.reset();
    if (room_) {
      room_.running(false);
      std::size_t length = 0;
      for (const auto& piece : pieces) length += piece.size();
      // What it holds now (the body's room, or what was taken for the answer) becomes the
      // answer's, never given up in between.
      const std::size_t held = room_.bytes();
      if (length <= held) room_.shrink(held - length);
      if (length > held) room_.hold(length - held);
    }
    write_answer(std::move(res), std::move(pieces), method, path, keep_alive);
  }

  void write_answer(Response res, std::deque<std::string> pieces, const std::string& method, const std::string& path,
                    bool keep_alive) {
    // Logged first: the request was handled even should its answer find the place taken.
    log_request(method, path, res.status);
    answer_waits_ = false;
    if (!enter(Phase::Writing)) return;
    keep_alive = keep_alive && !server_->stopping;
    std::uint64_t length = res.download ? static_cast<std::uint64_t>(res.download->size()) : res.body.size();
    for (const auto& piece : pieces) length += piece.size();
    out_ = answer_head(res, length, keep_alive);
    limit_ = Clock::now() + (server_->stopping ? kStopGrace
                                               : server_->limits.request_timeout + transfer_time(out_.size() + length));
    start_transfer();
    moved();
    const auto done = [this, keep_alive] { end_answer(keep_alive); };
    if (res.download) {
      download_ = std::move(res.download);
      send(out_, [this, done] { send_piece(0, done); });
    } else if (!pieces.empty()) {
      pieces_ = std::move(pieces);
      send(out_, [this, done] { send_pieces(done); });
    } else {
      out_ += res.body;
      send(out_, done);
    }
  }

  // The answer's pieces, each given back once written.
  template <class Done>
  void send_pieces(Done done) {
    if (pieces_.empty()) {
      done();
      return;
    }
    send(pieces_.front(), [this, done] {
      room_.shrink(pieces_.front().size());
      pieces_.pop_front();
      send_pieces(done);
    });
  }

  // The download's piece from `at` on, read on the pool, then sent.
  template <class Done>
  void send_piece(std::int64_t at, Done done) {
    if (at >= download_->size()) {
      done();
      return;
    }
    off_loop(
        [download = download_, at]() -> std::optional<std::string> {
          try {
            return download->read(at);
          } catch (const ApiError&) {
            return std::nullopt;  // the file went meanwhile
          } catch (const std::exception& e) {
            std::fputs(("internal error: " + loggable(e.what()) + "\n").c_str(), stderr);
            return std::nullopt;
          }
        },
        [this, at, done](std::optional<std::string> piece) {
          if (!piece || piece->empty()) {
            close();  // the answer cannot be whole: the client sees it cut
            return;
          }
          rest_ = std::move(*piece);
          send(rest_, [this, next = at + static_cast<std::int64_t>(rest_.size()), done] { send_piece(next, done); });
        });
  }

  // Writes all of `data`, which lives until `then` runs, and goes on with `then`.
  template <class Then>
  void send(std::string_view data, Then then) {
    tls_.async_write_some(asio::buffer(data.data(), data.size()),
                          [self = shared_from_this(), data, then = std::move(then)](beast::error_code ec, std::size_t n) mutable {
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

  // The answer under way starts or stops waiting for its client; false when the place was
  // taken meanwhile (the connection is closed then).
  bool answer_waits(bool waits) {
    if (phase_ != Phase::Writing) return true;
    answer_waits_ = waits;
    return enter(Phase::Writing);
  }

  void end_answer(bool keep_alive) {
    std::string().swap(out_);
    std::string().swap(rest_);
    pieces_.clear();
    download_.reset();
    room_ = BodyBudget::Grant();
    if (keep_alive && draining_ > 0) {
      drain_refused_body();
    } else if (keep_alive) {
      await_request(false);
    } else {
      linger();
    }
  }

  // The rest of a refused body, read and thrown away within kLingerTime (else the
  // connection closes as a lingering one would), then the next request.
  void drain_refused_body() {
    if (!enter(Phase::Lingering)) return;
    arm(Clock::now() + kLingerTime);
    drain_more();
  }

  void drain_more() {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), draining_));
    buffer_.consume(n);
    draining_ -= n;
    if (draining_ == 0) {
      await_request(false);
      return;
    }
    read_more(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyReadBytes, draining_)), [this] { drain_more(); });
  }

  // ----- Lingering -----

  // Ends the sending side and reads what the client still sends until it closes, a little
  // while passes or enough has come; then the socket is closed. Meanwhile the place may go
  // to a newcomer first of all.
  void linger() {
    if (!enter(Phase::Lingering)) return;
    beast::error_code ignored;
    tls_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm(Clock::now() + kLingerTime);
    drain();
  }

  void drain() {
    tls_.async_wait_readable([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      // Thrown away unread, so one buffer per thread serves every lingering connection.
      thread_local std::array<char, 16 * 1024> scratch;
      while (true) {
        const std::size_t n = self->tls_.socket().read_some(asio::buffer(scratch), ec);
        self->lingered_ += n;
        if (ec == asio::error::would_block) break;
        if (ec || self->lingered_ >= kMaxLingerBytes) {
          self->close();
          return;
        }
      }
      self->drain();
    });
  }

  // ----- the log -----

  std::string_view unread_text() const {
    auto data = buffer_.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // Method and path for the log: as parsed once the request line has been, else from what
  // is still in the buffer.
  std::pair<std::string, std::string> request_line() const {
    if (exchange_ && !exchange_->parser.req.method.empty()) return {exchange_->parser.req.method, exchange_->parser.req.path};
    return request_line_of(unread_text());
  }

  void log_unread(int status) {
    const auto [method, path] = request_line();
    log_request(method, path, status);
  }

  std::shared_ptr<State> server_;
  const std::string client_;   // what the shares count it by: its address
  const std::string network_;  // and its network
  const ConnectionTable::Id place_;
  asio::any_io_executor executor_;  // the connection's loop, one thread: its strand
  asio::steady_timer timer_;
  TlsSocket tls_;
  beast::flat_buffer buffer_;
  Phase phase_ = Phase::Hello;
  ConnectionTable::Stage stage_ = ConnectionTable::Stage::Waiting;
  bool answer_waits_ = false;  // the answer under way waits for its client to read
  Clock::time_point deadline_ = Clock::time_point::max();
  std::optional<Clock::time_point> timer_due_;  // when the timer is set to fire
  Clock::time_point header_deadline_;
  Clock::time_point limit_;  // the whole time of the body or answer under way
  std::optional<Exchange> exchange_;
  // The room of the request's body, then of its answer until it is written.
  BodyBudget::Grant room_;
  // What the body or answer under way has moved since it started, for the slowest pace.
  Clock::time_point transfer_start_;
  std::uint64_t transferred_ = 0;
  // What an answer made by a handler is sent from, a piece at a time.
  struct Made {
    Response res;
    std::deque<std::string> pieces;
  };
  std::deque<std::string> pieces_;
  std::string out_, rest_;  // the answer's head (and small body), then its large body or the download's piece under way
  std::shared_ptr<Download> download_;
  std::size_t lingered_ = 0;
  std::uint64_t draining_ = 0;  // of a refused body, still to be read and thrown away
};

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

void accept(const std::shared_ptr<HttpsServer::State>& s) {
  s->acceptor.async_accept(s->next_loop(), [s](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !s->acceptor.is_open()) return;
    if (!ec) {
      admit(s, std::move(socket));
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
