#include "net/connection.hpp"

#include <sys/socket.h>

#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

namespace plavo_sync {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// After a refusal that ends the connection, what the client still sends is read and thrown
// away for a while, so that closing with unread data (a TCP reset) does not destroy the
// answer before the client has read it: enough for a client that writes a whole refused
// body of twice the largest limit before it reads, at the speed of a near network.
constexpr std::size_t kMaxLingerBytes = 2 * kStoreBodyLimit;
constexpr auto kLingerTime = std::chrono::seconds(2);
// How much one read of a header asks for: a header comes in small pieces.
constexpr std::size_t kHeaderReadBytes = 4096;
// A body or an answer may fall behind the slowest pace only within this time from its start.
constexpr auto kPaceGrace = std::chrono::seconds(10);

}  // namespace

std::uint64_t Connection::Exchange::kept_length() const {
  const Request& req = parser.req;
  if (req.upload) return static_cast<std::uint64_t>(req.upload->size());
  return std::min<std::uint64_t>(req.body_length.value_or(route->body_limit), route->body_limit);
}

Connection::Connection(std::shared_ptr<State> server, tcp::socket socket, std::string client, std::string network,
                       ConnectionTable::Id place)
    : server_(std::move(server)),
      client_(std::move(client)),
      network_(std::move(network)),
      place_(place),
      executor_(socket.get_executor()),
      timer_(executor_),
      tls_(std::move(socket)),
      buffer_(server_->limits.max_header_bytes + kBodyReadBytes) {}

Connection::~Connection() {
  std::lock_guard lock(server_->mutex);
  server_->table.leave(place_);
  server_->live.erase(place_);
}

void Connection::start() {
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

void Connection::on_stop() {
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

void Connection::cut(int status) {
  if (phase_ == Phase::Body && exchange_ && !exchange_->logged) {
    exchange_->logged = true;
    log_unread(status);
  }
  close();
}

void Connection::close() {
  tls_.close();
  timer_.cancel();
}

// An answer is being read while the socket takes what is written: displacing it then
// would lose a request just handled. One that waits for the client to make room is not.
ConnectionTable::Stage Connection::stage_of(Phase phase) const {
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

bool Connection::enter(Phase phase) {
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

std::chrono::milliseconds Connection::header_time() const {
  return std::min(server_->limits.header_timeout, server_->limits.request_timeout);
}

// ----- deadlines -----

// The time the current wait must end by. Moving it later, as every read of a body does,
// costs nothing: the timer, when it fires, looks at the deadline and waits again.
void Connection::arm(Clock::time_point at) {
  deadline_ = at;
  if (timer_due_ && *timer_due_ <= at) return;
  timer_due_ = at;
  timer_.expires_at(at);
  // The timer does not keep the connection: one that has nothing else to wait for goes.
  timer_.async_wait([weak = weak_from_this(), at](beast::error_code ec) {
    if (auto self = weak.lock(); self && !ec) self->on_timer(at);
  });
}

// A body or an answer moved: it has kStallTime more, within its whole limit, and must keep
// the slowest pace over what it has moved since its start, after the grace.
void Connection::moved(std::size_t bytes) {
  transferred_ += bytes;
  if (room_) room_.moved(bytes);
  const auto pace = transfer_start_ + kPaceGrace + transfer_time(transferred_);
  arm(std::min({limit_, Clock::now() + kStallTime, pace}));
}

void Connection::begin_transfer(Clock::time_point limit) {
  limit_ = limit;
  transfer_start_ = Clock::now();
  transferred_ = 0;
  if (room_) room_.restart();
  moved();
}

void Connection::on_timer(Clock::time_point at) {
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

void Connection::handshake() {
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

void Connection::await_request(bool first) {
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

void Connection::read_header() {
  if (!enter(Phase::Header)) return;
  exchange_.emplace(server_->limits);
  arm(header_deadline_);
  parse_header();
}

void Connection::parse_header() {
  RequestParser& p = exchange_->parser;
  if (buffer_.size() > 0 && !p.got_some()) {
    std::string_view unread = unread_text();
    const std::size_t before = unread.size();
    const bool within = p.skip_blank_lines(unread);
    buffer_.consume(before - unread.size());
    if (!within) {
      refuse_unreadable(http::error::header_limit);
      return;
    }
  }
  if (buffer_.size() > 0) {
    beast::error_code ec;
    const std::size_t parsed = p.put(buffer_.data(), ec);
    // The parser takes a header only once the whole of it is in: what it took is that.
    if (!ec && p.is_header_done()) p.look_at_header(unread_text().substr(0, parsed));
    buffer_.consume(parsed);
    if ((!ec || ec == http::error::need_more) && !p.count_header(parsed, buffer_.size())) {
      refuse_unreadable(http::error::header_limit);
      return;
    }
    if (!ec && p.is_header_done()) {
      path_.on_header();
      return;
    }
    if (ec && ec != http::error::need_more) {
      refuse_unreadable(ec);
      return;
    }
  }
  read_more(kHeaderReadBytes, [this] { parse_header(); });
}

// ----- Handling -----

void Connection::handle() {
  if (!enter(Phase::Handling)) return;
  disarm();
  room_.running(true);
  off_loop(
      [this] {
        Exchange& x = *exchange_;
        Made made{run_handler(*x.route, x.parser.req, x.parser.body), {}};
        made.pieces = answer_pieces(made.res.body);
        return made;
      },
      [this](Made made) { finish(std::move(made.res), Rest::Read, std::move(made.pieces)); });
}

// ----- where a request ends -----

void Connection::refuse_for_room(Rest rest) {
  room_ = BodyBudget::Grant();
  refuse(server_busy(), rest);
}

void Connection::refuse_unreadable(beast::error_code ec) {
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

void Connection::refuse(const ApiError& error, Rest rest) {
  Response res;
  send_error(res, error);
  finish(std::move(res), rest);
}

void Connection::finish(Response res, Rest rest, std::deque<std::string> pieces) {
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
  // Logged first: the request was handled even should its answer find the place taken. A
  // stored file's is logged once it ends, with what failed on the way.
  if (res.download) {
    answer_.log_at_end(method, path, res.status);
  } else {
    log_request(method, path, res.status, res.failure);
  }
  answer_waits_ = false;
  if (!enter(Phase::Writing)) return;
  answer_.write(std::move(res), std::move(pieces), keep_alive && !server_->stopping);
}

void Connection::answered(bool keep_alive) {
  room_ = BodyBudget::Grant();
  if (keep_alive && draining_ > 0) {
    drain_refused_body();
  } else if (keep_alive) {
    await_request(false);
  } else {
    linger();
  }
}

// ----- Writing -----

// The answer under way starts or stops waiting for its client; false when the place was
// taken meanwhile (the connection is closed then).
bool Connection::answer_waits(bool waits) {
  if (phase_ != Phase::Writing) return true;
  answer_waits_ = waits;
  return enter(Phase::Writing);
}

// ----- Lingering -----

// The rest of a refused body, read and thrown away within kLingerTime (else the
// connection closes as a lingering one would), then the next request.
void Connection::drain_refused_body() {
  if (!enter(Phase::Lingering)) return;
  arm(Clock::now() + kLingerTime);
  drain_more();
}

void Connection::drain_more() {
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), draining_));
  buffer_.consume(n);
  draining_ -= n;
  if (draining_ == 0) {
    await_request(false);
    return;
  }
  read_more(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyReadBytes, draining_)), [this] { drain_more(); });
}

// Ends the sending side and reads what the client still sends until it closes, a little
// while passes or enough has come; then the socket is closed. Meanwhile the place may go
// to a newcomer first of all.
void Connection::linger() {
  if (!enter(Phase::Lingering)) return;
  beast::error_code ignored;
  tls_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  arm(Clock::now() + kLingerTime);
  drain();
}

void Connection::drain() {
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

std::string_view Connection::unread_text() const {
  auto data = buffer_.cdata();
  return {static_cast<const char*>(data.data()), data.size()};
}

// Method and path for the log: as parsed once the request line has been, else from what
// is still in the buffer.
std::pair<std::string, std::string> Connection::request_line() const {
  if (exchange_ && !exchange_->parser.req.method.empty()) return {exchange_->parser.req.method, exchange_->parser.req.path};
  return request_line_of(unread_text());
}

void Connection::log_unread(int status) {
  const auto [method, path] = request_line();
  log_request(method, path, status);
}

}  // namespace plavo_sync
