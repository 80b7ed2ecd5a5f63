// The HTTPS server over Boost.Beast. Each connection lives on its own strand of the event
// loop and moves through: its first bytes, the TLS handshake, idle (waiting for a request's
// first byte), the header, the route's gate (on the worker pool), the body, the handler (on
// the pool), the writing of the answer, and back to idle or to closing. Every wait has a
// deadline on the connection's stream; a deadline that passes closes the socket, which ends
// the wait.
//
// The connection table: every connection holds a place from accept until it goes. The ones
// that have not yet sent a whole request header (and the ones whose answer is written and
// that only wait or linger) stand in a line, the longest waiting first; when the table is
// full, a newcomer takes the place of the first in that line. So silent connections can
// delay others, never lock them out, and nothing that has sent a whole header is cut.
#include "serve.hpp"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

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
constexpr std::size_t kIoThreads = 2;
// The first read of a connection, which holds the start of a TLS hello.
constexpr std::size_t kHelloBytes = 2048;
constexpr std::uint64_t kWindowBytes =
    kMinBodyBytesPerSecond * static_cast<std::uint64_t>(std::chrono::seconds(kBodyWindow).count());
// Descriptors the connection table leaves to the rest: the state's database connections
// with their logs, upload spools, the listener and the event loop's own.
constexpr std::size_t kReservedDescriptors = 256;

std::chrono::milliseconds transfer_time(std::uint64_t bytes) {
  return std::chrono::milliseconds(bytes * 1000 / kMinBodyBytesPerSecond);
}

std::string key_of(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a "%" that does not start one stays as it is. In a query "+" is
// a space too.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void read_target(std::string_view target, Request& req) {
  const auto q = target.find('?');
  req.path = percent_decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    req.params.emplace(percent_decode(pair.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
  }
}

}  // namespace

// The two below are parts of the connection, which the server's state names, so they are
// not in the anonymous namespace.

// What request bodies held in memory may still take, server-wide.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t total) : left_(total) {}
  bool take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > left_) return false;
    left_ -= bytes;
    return true;
  }
  void give(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    left_ += bytes;
  }

 private:
  std::mutex mutex_;
  std::size_t left_;
};

// The request as the parser reads it: fields counted, the body kept in memory or written
// to the request's upload as it comes. The route's body limit is set once the header has
// said which route it is.
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const ServeLimits& limits) : max_fields_(limits.max_header_fields) {
    header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    // Any announced length gets through the header; the route's limit is set after it.
    // (Not boost::none: this Beast counts every length as over that.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  Request req;
  std::string body;
  std::uint64_t body_bytes = 0;  // of the body so far, kept or streamed
  bool too_many_fields = false;  // the header had more fields than allowed
  bool upload_refused = false;   // the upload took no more: a longer body than it announced, or the disk

 private:
  void on_request_impl(http::verb, beast::string_view method, beast::string_view target, int,
                       beast::error_code&) override {
    req.method = std::string(method);
    read_target(std::string_view(target.data(), target.size()), req);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override { ec = http::error::bad_method; }
  void on_field_impl(http::field, beast::string_view name, beast::string_view value, beast::error_code& ec) override {
    if (++fields_ > max_fields_) {
      too_many_fields = true;
      ec = http::error::header_limit;
      return;
    }
    req.headers.emplace(std::string(name), std::string(value));
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view data, beast::error_code& ec) override {
    take(data, ec);
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code& ec) override {
    take(data, ec);
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void take(beast::string_view data, beast::error_code& ec) {
    body_bytes += data.size();
    if (!req.upload) {
      body.append(data.data(), data.size());  // within the route's limit: the parser holds it to that
    } else if (!req.upload->write(std::string_view(data.data(), data.size()))) {
      upload_refused = true;
      ec = http::error::body_limit;
    }
  }

  std::size_t max_fields_;
  std::size_t fields_ = 0;
};

namespace {

// Method and path of a request whose header could not be read, from its first line, for
// the log.
std::pair<std::string, std::string> request_line_of(std::string_view head) {
  head = head.substr(0, std::min(head.find("\r\n"), std::size_t{2048}));
  const auto sp = head.find(' ');
  if (sp == std::string_view::npos) return {"-", "-"};
  std::string_view target = head.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  Request r;
  read_target(target, r);
  return {std::string(head.substr(0, sp)), r.path.empty() ? "-" : r.path};
}

}  // namespace

std::size_t connection_table_size() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ServeLimits{}.max_connections;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlimit raised{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kMaxConnectionTable + kReservedDescriptors) {
    return kMaxConnectionTable;
  }
  const auto open_files = static_cast<std::size_t>(limit.rlim_cur);
  // A small limit is shared half and half.
  return std::max<std::size_t>(1, open_files > 2 * kReservedDescriptors ? open_files - kReservedDescriptors
                                                                        : open_files / 2);
}

std::string client_key(std::string_view address) {
  beast::error_code ec;
  const auto parsed = asio::ip::make_address(std::string(address), ec);
  return ec ? std::string(address) : key_of(parsed);
}

class Connection;

struct HttpsServer::State {
  State(const Router& r, ServeLimits l) : router(r), limits(l), workers(l.workers), budget(l.body_budget_bytes) {}

  const Router& router;
  const ServeLimits limits;
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  asio::thread_pool workers;
  std::atomic<bool> stopping{false};
  BodyBudget budget;

  std::mutex mutex;  // guards what follows, and each connection's place
  std::size_t connections = 0;  // places taken in the table
  std::unordered_map<std::string, std::size_t> per_address;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live;
  // The connections a newcomer may displace, the longest waiting first.
  std::list<std::weak_ptr<Connection>> line;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using State = HttpsServer::State;

  Connection(std::shared_ptr<State> server, tcp::socket socket, std::string key)
      : key(std::move(key)),
        server_(std::move(server)),
        executor_(socket.get_executor()),
        plain_(std::move(socket)),
        buffer_(server_->limits.max_header_bytes + 16 * 1024) {}

  ~Connection() {
    if (granted_ > 0) server_->budget.give(granted_);
    std::lock_guard lock(server_->mutex);
    give_up_place();
    server_->live.erase(this);
  }

  // Kept under the server's mutex.
  const std::string key;  // what the per-address cap counts it by
  bool holds_place = true;
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> in_line;

  // With the server's mutex held: the place goes back to the table (once).
  void give_up_place() {
    if (!holds_place) return;
    holds_place = false;
    --server_->connections;
    if (auto it = server_->per_address.find(key); it != server_->per_address.end() && --it->second == 0) {
      server_->per_address.erase(it);
    }
    if (in_line) {
      server_->line.erase(*in_line);
      in_line.reset();
    }
  }

  // The first wait: until the client's first bytes, which start its TLS hello. The TLS
  // stream, with its buffers, is made only then, so a connection that never speaks costs
  // a socket and this object.
  void start() {
    asio::dispatch(executor(), [self = shared_from_this()] {
      if (self->server_->stopping) {
        self->tcp().close();
        return;
      }
      const auto now = Clock::now();
      self->header_deadline_ = now + self->header_time();
      self->handshake_deadline_ = now + std::min(self->header_time(), self->server_->limits.handshake_timeout);
      self->tcp().expires_at(self->handshake_deadline_);
      self->plain_.async_read_some(self->buffer_.prepare(kHelloBytes), [self](beast::error_code ec, std::size_t n) {
        if (ec) return;
        self->buffer_.commit(n);
        self->handshake();
      });
    });
  }

  // On the strand: a connection that is not inside a request ends now.
  void on_stop() {
    if (phase_ == Phase::Handshake || phase_ == Phase::Idle || phase_ == Phase::Closing) tcp().close();
  }

  // On the strand: a newcomer took this connection's place.
  void displace() { tcp().close(); }

  // The connection's strand; kept apart, since the socket moves into the TLS stream.
  asio::any_io_executor executor() { return executor_; }

 private:
  enum class Phase { Handshake, Idle, Header, Gate, Body, Handling, Writing, Closing };

  beast::tcp_stream& tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : plain_; }
  std::chrono::milliseconds header_time() const {
    return std::min(server_->limits.header_timeout, server_->limits.request_timeout);
  }

  // Steps into the line (a newcomer may take this place) or out of it. False when the
  // place was taken already: the connection is on its way out.
  bool stand_in_line(bool waiting) {
    std::lock_guard lock(server_->mutex);
    if (!holds_place) return false;
    if (waiting && !in_line) {
      in_line = server_->line.insert(server_->line.end(), weak_from_this());
    } else if (!waiting && in_line) {
      server_->line.erase(*in_line);
      in_line.reset();
    }
    return true;
  }

  void handshake() {
    tls_.emplace(std::move(plain_), server_->tls);
    tcp().expires_at(handshake_deadline_);
    tls_->async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return;
                            // A client sends nothing more before the handshake is done.
                            self->buffer_.consume(self->buffer_.size());
                            self->wait_for_request(true);
                          });
  }

  void wait_for_request(bool first) {
    phase_ = Phase::Idle;
    if (server_->stopping) {
      tcp().close();
      return;
    }
    auto deadline = header_deadline_;
    if (!first) {
      if (!stand_in_line(true)) return;
      const auto now = Clock::now();
      header_deadline_ = now + header_time();
      deadline = std::min(header_deadline_, now + server_->limits.idle_timeout);
    }
    if (buffer_.size() > 0) {  // a pipelined request is already here
      read_header();
      return;
    }
    tcp().expires_at(deadline);
    tls_->async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return;
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  void read_header() {
    phase_ = Phase::Header;
    parser_.emplace(server_->limits);
    route_ = nullptr;
    gate_passed_ = false;
    body_announced_ = false;
    request_start_ = Clock::now();
    tcp().expires_at(header_deadline_);
    http::async_read_header(*tls_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_header(ec);
    });
  }

  void on_header(beast::error_code ec) {
    // A whole header: from here on the connection is inside a request and keeps its place.
    if (!ec && !stand_in_line(false)) {
      tcp().close();
      return;
    }
    if (ec) {
      refuse_unreadable(ec);
      return;
    }
    RequestParser& p = *parser_;
    Request& req = p.req;
    req.client = key;
    if (p.content_length()) req.body_length = *p.content_length();
    body_announced_ = !p.is_done();
    Response refusal;
    route_ = route_request(server_->router, req, refusal);
    if (!route_) {
      respond(std::move(refusal));
      return;
    }
    if (req.body_length && *req.body_length > route_->body_limit) {
      refuse(ApiError(413, route_->too_large));
      return;
    }
    p.body_limit(route_->body_limit);
    if (body_announced_ && route_->gate && body_in_buffer()) {
      // The body came with the header (a small one mostly does): it is read already, so the
      // gate runs with the handler, in one turn on the pool.
      if (!take_budget()) return;
      beast::error_code put_ec;
      buffer_.consume(p.put(buffer_.data(), put_ec));
      if (put_ec || !p.is_done()) {
        refuse_unreadable(put_ec ? put_ec : http::error::partial_message);
        return;
      }
      body_announced_ = false;
      handle();
      return;
    }
    if (!body_announced_ || !route_->gate) {
      // Nothing to keep out, or nobody to keep out: the gate, if any, runs with the handler.
      if (body_announced_) {
        read_body();
      } else {
        handle();
      }
      return;
    }
    phase_ = Phase::Gate;
    tcp().expires_never();
    off_loop([this] {
      Response res;
      const bool passed = pass_gate(*route_, parser_->req, res);
      return std::make_pair(passed, std::move(res));
    }, [this](std::pair<bool, Response> gate) {
      gate_passed_ = gate.first;
      if (!gate_passed_) {
        respond(std::move(gate.second));
        return;
      }
      read_body();
    });
  }

  // Whether the rest of the request, a body of announced length, is in the buffer already.
  bool body_in_buffer() const {
    const auto& length = parser_->req.body_length;
    return length && buffer_.size() >= *length && !beast::iequals(parser_->req.get_header_value("Expect"), "100-continue");
  }

  // The body's share of the server-wide budget for bodies held in memory; false (and the
  // request refused with 503) when it is not there. An upload goes to its spool and takes none.
  bool take_budget() {
    RequestParser& p = *parser_;
    const std::uint64_t keep = p.req.upload ? static_cast<std::uint64_t>(p.req.upload->size()) : route_->body_limit;
    body_expected_ = std::min(p.req.body_length.value_or(keep), keep);
    if (p.req.upload) return true;
    if (!server_->budget.take(body_expected_)) {
      ApiError busy(503, "server_busy");
      busy.retry_after_s = 1;
      refuse(busy);
      return false;
    }
    granted_ = body_expected_;
    // Room for the announced body at once, so a megabyte push is not copied along as it
    // grows (a tenth of the server's time on a push). Only address space until the bytes
    // arrive.
    p.body.reserve(body_expected_);
    return true;
  }

  void read_body() {
    if (!take_budget()) return;
    RequestParser& p = *parser_;
    phase_ = Phase::Body;
    // The body's time comes from what the route keeps, never from a larger announced length.
    body_deadline_ = request_start_ + server_->limits.request_timeout + transfer_time(body_expected_);
    window_end_ = Clock::now() + kBodyWindow;
    window_start_bytes_ = p.body_bytes;
    if (beast::iequals(p.req.get_header_value("Expect"), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      tcp().expires_at(body_deadline_);
      asio::async_write(*tls_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code e, std::size_t) {
        if (e) return;
        self->read_body_some();
      });
      return;
    }
    read_body_some();
  }

  // What the current window must bring: the slowest rate accepted, or the rest of the body.
  std::uint64_t window_need() const { return std::min(kWindowBytes, body_expected_ - window_start_bytes_); }

  void read_body_some() {
    const bool met = parser_->body_bytes - window_start_bytes_ >= window_need();
    // A window not yet met must be by its end; a met one leaves until the end of the next.
    tcp().expires_at(std::min(body_deadline_, met ? window_end_ + kBodyWindow : window_end_));
    http::async_read_some(*tls_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_body_some(ec);
    });
  }

  void on_body_some(beast::error_code ec) {
    if (ec) {
      refuse_unreadable(ec);
      return;
    }
    if (parser_->is_done()) {
      handle();
      return;
    }
    if (const auto now = Clock::now(); now >= window_end_) {
      if (parser_->body_bytes - window_start_bytes_ < window_need()) {
        log_unread(408);
        tcp().close();
        return;
      }
      window_start_bytes_ = parser_->body_bytes;
      window_end_ = now + kBodyWindow;
    }
    read_body_some();
  }

  // A request that could not be read whole: too large a header or body, a malformed one,
  // a deadline passed or the client gone.
  void refuse_unreadable(beast::error_code ec) {
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::ssl::error::stream_truncated || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset) {
      // Nobody to answer: the socket is closed or the client left. A deadline is still a
      // request the log should show.
      if (ec == beast::error::timeout) log_unread(408);
      return;
    }
    RequestParser& p = *parser_;
    Response res;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow || p.too_many_fields) {
      send_error(res, ApiError(431, "invalid_request"));
    } else if (ec == http::error::body_limit && p.upload_refused) {
      send_error(res, p.req.upload->overflowed() ? ApiError(400, "upload_mismatch") : ApiError(500, "internal_error"));
    } else if (ec == http::error::body_limit) {
      send_error(res, ApiError(413, route_ ? route_->too_large : "batch_too_large"));
    } else {
      send_error(res, ApiError(400, "invalid_request"));
    }
    const auto [method, path] = request_line();
    write(std::move(res), method, path, false);
  }

  std::string_view unread_text() const {
    auto data = buffer_.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
  }

  // Method and path for the log: as parsed once the request line has been, else from what
  // is still in the buffer.
  std::pair<std::string, std::string> request_line() const {
    if (parser_ && !parser_->req.method.empty()) return {parser_->req.method, parser_->req.path};
    return request_line_of(unread_text());
  }

  void log_unread(int status) {
    const auto [method, path] = request_line();
    log_request(method, path, status);
  }

  // Runs `work` on the worker pool, then `then` with its result back on the strand.
  template <class Work, class Then>
  void off_loop(Work work, Then then) {
    // The tracked executor keeps the event loop running while the work has no wait pending
    // on it.
    auto back = asio::prefer(executor(), asio::execution::outstanding_work.tracked);
    asio::post(server_->workers, [self = shared_from_this(), back, work = std::move(work), then = std::move(then)]() mutable {
      auto result = work();
      asio::post(back, [self, result = std::move(result), then = std::move(then)]() mutable { then(std::move(result)); });
    });
  }

  void handle() {
    phase_ = Phase::Handling;
    tcp().expires_never();
    off_loop([this] {
      RequestParser& p = *parser_;
      if (!gate_passed_) {
        Response refusal;
        if (!pass_gate(*route_, p.req, refusal)) return refusal;
        // A body that came with its header was read before the gate opened its upload; the
        // upload takes it now (a refusal to is its handler's to answer).
        if (p.req.upload && !p.body.empty()) p.req.upload->write(p.body);
      }
      return run_handler(*route_, p.req, p.body);
    }, [this](Response res) {
      if (granted_ > 0) server_->budget.give(std::exchange(granted_, 0));
      body_announced_ = false;  // read whole
      respond(std::move(res));
    });
  }

  void refuse(const ApiError& error) {
    Response res;
    send_error(res, error);
    respond(std::move(res));
  }

  // The answer to the request whose header was read; a body announced and not read ends
  // the connection after it.
  void respond(Response res) {
    const bool keep_alive = parser_->keep_alive() && !body_announced_;
    Request& req = parser_->req;
    write(std::move(res), req.method, req.path, keep_alive);
  }

  void write(Response res, const std::string& method, const std::string& path, bool keep_alive) {
    phase_ = Phase::Writing;
    log_request(method, path, res.status);
    keep_alive = keep_alive && !server_->stopping;
    answer_ = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(res.status), 11);
    if (!res.body.empty() && !res.content_type.empty()) answer_->set(http::field::content_type, res.content_type);
    for (auto& [name, value] : res.headers) answer_->insert(name, value);
    answer_->body() = std::move(res.body);
    answer_->keep_alive(keep_alive);
    answer_->prepare_payload();
    tcp().expires_after(server_->limits.request_timeout + transfer_time(answer_->body().size()));
    http::async_write(*tls_, *answer_, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      self->answer_.reset();
      if (ec) return;
      if (keep_alive) {
        self->wait_for_request(false);
      } else {
        self->linger();
      }
    });
  }

  // Ends the sending side and reads what the client still sends until it closes, a little
  // while passes or enough has come; then the socket is closed. Meanwhile the place may go
  // to a newcomer.
  void linger() {
    phase_ = Phase::Closing;
    if (!stand_in_line(true)) return;
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().expires_after(kLingerTime);
    scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
    drain();
  }

  void drain() {
    tcp().async_read_some(asio::buffer(*scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ >= kMaxLingerBytes) {
        self->tcp().close();
        return;
      }
      self->drain();
    });
  }

  std::shared_ptr<State> server_;
  asio::any_io_executor executor_;
  beast::tcp_stream plain_;  // the socket until its first bytes; then moved into tls_, and left alone
  std::optional<beast::ssl_stream<beast::tcp_stream>> tls_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  const Router::Route* route_ = nullptr;
  bool gate_passed_ = false;
  bool body_announced_ = false;  // the request has a body that has not been read whole
  Phase phase_ = Phase::Handshake;
  Clock::time_point handshake_deadline_, header_deadline_, request_start_, body_deadline_, window_end_;
  std::uint64_t body_expected_ = 0, window_start_bytes_ = 0;
  std::size_t granted_ = 0;  // taken from the body budget
  std::shared_ptr<http::response<http::string_body>> answer_;
  std::unique_ptr<std::array<char, 16 * 1024>> scratch_;
  std::size_t lingered_ = 0;
};

namespace {

void admit(const std::shared_ptr<HttpsServer::State>& s, tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  // An answer goes out as several TLS records (head, then body); without this the later
  // ones wait for the client's delayed acknowledgement of the first, 40 ms an answer.
  socket.set_option(tcp::no_delay(true), ec);
  std::string key = key_of(peer.address());
  std::shared_ptr<Connection> displaced, admitted;
  {
    std::lock_guard lock(s->mutex);
    // Over a cap the connection is closed at once, before any TLS work is spent on it.
    if (auto it = s->per_address.find(key); it != s->per_address.end() && it->second >= s->limits.max_connections_per_address) {
      return;
    }
    if (s->connections >= s->limits.max_connections) {
      while (!s->line.empty() && !displaced) {
        displaced = s->line.front().lock();
        if (!displaced) s->line.pop_front();  // on its way out already
      }
      if (!displaced) return;  // every place is inside a request
      displaced->give_up_place();
    }
    ++s->per_address[key];
    ++s->connections;
    admitted = std::make_shared<Connection>(s, std::move(socket), std::move(key));
    s->live.emplace(admitted.get(), admitted);
    admitted->in_line = s->line.insert(s->line.end(), admitted);
  }
  if (displaced) asio::post(displaced->executor(), [displaced] { displaced->displace(); });
  admitted->start();
}

void accept(const std::shared_ptr<HttpsServer::State>& s) {
  s->acceptor.async_accept(asio::make_strand(s->ioc), [s](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !s->acceptor.is_open()) return;
    if (!ec) {
      admit(s, std::move(socket));
      accept(s);
      return;
    }
    // Out of descriptors or the like: try again a little later instead of spinning.
    auto timer = std::make_shared<asio::steady_timer>(s->ioc, std::chrono::milliseconds(50));
    timer->async_wait([s, timer](beast::error_code) { accept(s); });
  });
}

}  // namespace

HttpsServer::HttpsServer(const Router& router, const std::filesystem::path& cert, const std::filesystem::path& key,
                         ServeLimits limits)
    : state_(std::make_shared<State>(router, limits)) {
  auto& tls = state_->tls;
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  SSL_CTX* ctx = tls.native_handle();
  // For TLS 1.2 only forward-secret key exchange with an AEAD cipher, as the common
  // intermediate server profile has it; TLS 1.3 keeps OpenSSL's own suites, all of that kind.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
    throw std::runtime_error("cannot set the TLS protocols and ciphers");
  }
  // An idle connection gives its record buffers back.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  beast::error_code ec;
  tls.use_certificate_chain_file(cert.string(), ec);
  if (!ec) tls.use_private_key_file(key.string(), asio::ssl::context::pem, ec);
  if (ec) {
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
  for (std::size_t i = 1; i < kIoThreads; ++i) threads.emplace_back([this] { state_->ioc.run(); });
  state_->ioc.run();
  for (auto& t : threads) t.join();
}

void HttpsServer::stop() {
  auto s = state_;
  if (s->stopping.exchange(true)) return;
  asio::post(s->ioc, [s] {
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
  });
}

}  // namespace plavo_sync
