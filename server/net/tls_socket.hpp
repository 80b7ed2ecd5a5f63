// TLS straight over a non-blocking socket: OpenSSL reads and writes the socket itself, and
// the event loop only says when the socket is ready. Nothing is buffered on this side, so a
// connection between records holds only OpenSSL's own state (its record buffers go back
// between records, SSL_MODE_RELEASE_BUFFERS), and one that has not spoken yet holds no TLS
// state at all: `start` makes it once its first bytes are there.
//
// At most one operation at a time; every call, and every completion, on the socket's own
// executor (the connection's loop). Completions never run inside the call that started
// them. `close` ends the operation under way with asio::error::operation_aborted.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace plavo_sync {

class TlsSocket {
 public:
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  explicit TlsSocket(tcp::socket socket) : socket_(std::move(socket)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~TlsSocket() {
    if (ssl_) SSL_free(ssl_);
  }
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  tcp::socket& socket() { return socket_; }

  // Waits until the socket has bytes to read (or has been closed by the client).
  template <class Handler>
  void async_wait_readable(Handler&& handler) {
    socket_.async_wait(tcp::socket::wait_read, std::forward<Handler>(handler));
  }

  // Makes the TLS state, for the server's side of a handshake; false when it cannot be made.
  bool start(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    if (!ssl_) return false;
    SSL_set_accept_state(ssl_);
    return SSL_set_fd(ssl_, socket_.native_handle()) == 1;
  }

  // Handler(error_code).
  template <class Handler>
  void async_handshake(Handler&& handler) {
    run([this](std::size_t&) { return SSL_do_handshake(ssl_); },
        [h = std::forward<Handler>(handler)](error_code ec, std::size_t) mutable { h(ec); });
  }
  // Handler(error_code, bytes read): at least one byte, or an error (asio::error::eof once
  // the client has ended the stream).
  template <class Handler>
  void async_read_some(boost::asio::mutable_buffer into, Handler&& handler) {
    run([this, into](std::size_t& n) { return SSL_read_ex(ssl_, into.data(), into.size(), &n); },
        std::forward<Handler>(handler));
  }
  // Handler(error_code, bytes written): at least one byte, or an error.
  template <class Handler>
  void async_write_some(boost::asio::const_buffer from, Handler&& handler) {
    run([this, from](std::size_t& n) { return SSL_write_ex(ssl_, from.data(), from.size(), &n); },
        std::forward<Handler>(handler));
  }

  // Whether bytes the client sent are inside OpenSSL already, so that waiting for the
  // socket would wait for nothing.
  bool has_pending() const { return ssl_ && SSL_has_pending(ssl_) == 1; }
  // Whether the operation under way waits for the socket: for a write, until the client
  // has taken enough of what was sent before to make room.
  bool waits() const { return waits_; }

  void close() {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  // Runs an OpenSSL call until it is done or fails, waiting for the socket whenever the call
  // wants it readable or writable. OpenSSL's error queue belongs to the thread, and other
  // connections' calls leave theirs there, so it is emptied before each call.
  template <class Op, class Handler>
  void run(Op op, Handler handler) {
    if (!ssl_ || !socket_.is_open()) {
      complete(std::move(handler), boost::asio::error::operation_aborted, 0);
      return;
    }
    ERR_clear_error();
    std::size_t n = 0;
    const int result = op(n);
    const int saved_errno = errno;
    if (result == 1) {
      complete(std::move(handler), error_code(), n);
      return;
    }
    const int why = SSL_get_error(ssl_, result);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      waits_ = true;
      socket_.async_wait(why == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write,
                         [this, op = std::move(op), handler = std::move(handler)](error_code ec) mutable {
                           waits_ = false;
                           if (ec) {
                             handler(ec, 0);
                             return;
                           }
                           run(std::move(op), std::move(handler));
                         });
      return;
    }
    complete(std::move(handler), error_of(why, saved_errno), 0);
  }

  template <class Handler>
  void complete(Handler handler, error_code ec, std::size_t n) {
    boost::asio::post(socket_.get_executor(),
                      [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
  }

  static error_code error_of(int why, int saved_errno) {
    namespace error = boost::asio::error;
    if (why == SSL_ERROR_ZERO_RETURN) return error::eof;
    const unsigned long queued = ERR_peek_error();
    if (why == SSL_ERROR_SYSCALL) {
      if (queued == 0 && saved_errno != 0) return error_code(saved_errno, boost::system::system_category());
      return error::eof;  // the client closed the socket without ending TLS
    }
    if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return error::eof;
    return error_code(static_cast<int>(queued), error::get_ssl_category());
  }

  tcp::socket socket_;
  SSL* ssl_ = nullptr;
  bool waits_ = false;
};

}  // namespace plavo_sync
