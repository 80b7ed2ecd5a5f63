// The HTTPS server over Boost.Beast. Each connection lives on its own strand of the event
// loop and moves through: handshake, idle (waiting for a request's first byte), reading
// (header, then body), handling (its handler on the worker pool), writing, and back to idle
// or to closing. Every wait has a deadline on the connection's stream; a deadline that
// passes closes the socket, which ends the wait.
#include "serve.hpp"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <atomic>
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

// Bodies up to this are read to their end even when their route takes less, so that the
// client, which writes the whole body before it reads, gets to read the refusal. Longer
// ones are refused as soon as their header says so.
constexpr std::uint64_t kMaxReadBodyBytes = 2 * static_cast<std::uint64_t>(kStoreBodyLimit);
// After a refusal that ends the connection, what the client still sends is read and thrown
// away for a while, so that closing with unread data (a TCP reset) does not destroy the
// answer before the client has read it.
constexpr std::size_t kMaxLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kIoThreads = 2;

std::chrono::milliseconds transfer_time(std::uint64_t bytes) {
  return std::chrono::milliseconds(bytes * 1000 / kMinBodyBytesPerSecond);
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

// The request as the parser reads it: fields counted, the body kept up to the route's
// limit and only counted beyond it.
class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(const ServeLimits& limits) : max_fields_(limits.max_header_fields) {
    header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
    body_limit(kMaxReadBodyBytes);
  }

  Request req;
  std::string body;
  std::size_t keep = kJsonBodyLimit;
  bool over = false;             // the body was longer than `keep`
  bool too_many_fields = false;  // the header had more fields than allowed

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
  std::size_t on_body_impl(beast::string_view data, beast::error_code&) override {
    take(data);
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view data, beast::error_code&) override {
    take(data);
    return data.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void take(beast::string_view data) {
    if (over) return;
    if (body.size() + data.size() > keep) {
      over = true;
      std::string().swap(body);
      return;
    }
    body.append(data.data(), data.size());
  }

  std::size_t max_fields_;
  std::size_t fields_ = 0;
};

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

class Connection;

struct HttpsServer::State {
  State(const Router& r, ServeLimits l) : router(r), limits(l), workers(l.workers) {}

  const Router& router;
  const ServeLimits limits;
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  asio::thread_pool workers;
  std::atomic<bool> stopping{false};

  std::mutex mutex;  // guards what follows
  std::size_t connections = 0;
  std::unordered_map<std::string, std::size_t> per_address;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using State = HttpsServer::State;

  Connection(std::shared_ptr<State> server, tcp::socket socket, std::string address)
      : server_(std::move(server)),
        stream_(std::move(socket), server_->tls),
        address_(std::move(address)),
        buffer_(server_->limits.max_header_bytes + 16 * 1024) {}

  ~Connection() {
    std::lock_guard lock(server_->mutex);
    --server_->connections;
    if (auto it = server_->per_address.find(address_); it != server_->per_address.end() && --it->second == 0) {
      server_->per_address.erase(it);
    }
    server_->live.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(server_->mutex);
      server_->live.emplace(this, weak_from_this());
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (self->server_->stopping) return;
      self->tcp().expires_after(self->server_->limits.request_timeout);
      self->stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) return;
        self->wait_for_request();
      });
    });
  }

  // On the strand: a connection that is not inside a request ends now.
  void on_stop() {
    if (phase_ == Phase::Handshake || phase_ == Phase::Idle) tcp().close();
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  enum class Phase { Handshake, Idle, Reading, Handling, Writing, Closing };

  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  void wait_for_request() {
    phase_ = Phase::Idle;
    if (server_->stopping) {
      tcp().close();
      return;
    }
    if (buffer_.size() > 0) {  // a pipelined request is already here
      read_header();
      return;
    }
    tcp().expires_after(server_->limits.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return;
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  void read_header() {
    phase_ = Phase::Reading;
    parser_.emplace(server_->limits);
    deadline_ = Clock::now() + server_->limits.request_timeout;
    tcp().expires_at(deadline_);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_header(ec);
    });
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      refuse_unreadable(ec);
      return;
    }
    RequestParser& p = *parser_;
    p.keep = server_->router.body_limit(p.req.method, p.req.path);
    // The body gets its own time on top of the header's, as long as its size needs at the
    // slowest rate accepted.
    const std::uint64_t announced = p.content_length() ? *p.content_length() : p.keep;
    deadline_ += transfer_time(announced);
    // Room for an announced body that will be kept, so a megabyte push is not copied
    // along as it grows (a tenth of the server's time on a push). Only address space until
    // the bytes arrive.
    if (p.content_length() && *p.content_length() <= p.keep) p.body.reserve(*p.content_length());
    tcp().expires_at(deadline_);
    if (p.is_done()) {
      handle();
      return;
    }
    if (beast::iequals(p.req.get_header_value("Expect"), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code e, std::size_t) {
        if (e) return;
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->refuse_unreadable(ec);
        return;
      }
      self->handle();
    });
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
    } else if (ec == http::error::body_limit) {
      res = answer(server_->router, p.req, {}, true);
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

  void handle() {
    phase_ = Phase::Handling;
    tcp().expires_never();
    // The tracked executor keeps the event loop running while the handler has no wait
    // pending on it.
    auto back = asio::prefer(executor(), asio::execution::outstanding_work.tracked);
    asio::post(server_->workers, [self = shared_from_this(), back] {
      RequestParser& p = *self->parser_;
      Response res = answer(self->server_->router, p.req, p.body, p.over);
      asio::post(back, [self, res = std::move(res)]() mutable {
        const bool keep_alive = self->parser_->keep_alive();
        Request& req = self->parser_->req;
        self->write(std::move(res), req.method, req.path, keep_alive);
      });
    });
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
    http::async_write(stream_, *answer_, [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      self->answer_.reset();
      if (ec) return;
      if (keep_alive) {
        self->wait_for_request();
      } else {
        self->linger();
      }
    });
  }

  // Ends the sending side and reads what the client still sends until it closes, a little
  // while passes or enough has come; then the socket is closed.
  void linger() {
    phase_ = Phase::Closing;
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().expires_after(kLingerTime);
    drain();
  }

  void drain() {
    tcp().async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->lingered_ += n;
      if (ec || self->lingered_ >= kMaxLingerBytes) {
        self->tcp().close();
        return;
      }
      self->drain();
    });
  }

  std::shared_ptr<State> server_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  std::string address_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::Handshake;
  Clock::time_point deadline_;
  std::shared_ptr<http::response<http::string_body>> answer_;
  std::array<char, 16 * 1024> scratch_{};
  std::size_t lingered_ = 0;
};

namespace {

void admit(const std::shared_ptr<HttpsServer::State>& s, tcp::socket socket) {
  beast::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  std::string address = peer.address().to_string();
  {
    std::lock_guard lock(s->mutex);
    auto& from_here = s->per_address[address];
    // Over a cap the connection is closed at once, before any TLS work is spent on it.
    if (s->connections >= s->limits.max_connections || from_here >= s->limits.max_connections_per_address) {
      if (from_here == 0) s->per_address.erase(address);
      return;
    }
    ++from_here;
    ++s->connections;
  }
  // An answer goes out as several TLS records (head, then body); without this the later
  // ones wait for the client's delayed acknowledgement of the first, 40 ms an answer.
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<Connection>(s, std::move(socket), std::move(address))->start();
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
