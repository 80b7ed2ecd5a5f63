#include "net/body_reader.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <string>
#include <utility>

#include "net/connection.hpp"

namespace plavo_sync {

void BodyReader::read() {
  Connection::Exchange& x = connection_.exchange();
  Request& req = x.parser.req;
  // Exactly the announced size of an upload is taken; the parser refuses a longer body.
  if (req.upload) x.parser.body_limit(static_cast<std::uint64_t>(req.upload->size()));
  if (x.parser.is_done()) {
    connection_.handle();
    return;
  }
  begin();
}

void BodyReader::begin() {
  if (!connection_.enter(Connection::Phase::Body)) return;
  const auto& server = connection_.server();
  Connection::Exchange& x = connection_.exchange();
  RequestParser& p = x.parser;
  Connection::Clock::time_point limit = x.start + server.limits.request_timeout + transfer_time(x.kept_length());
  if (server.stopping) limit = std::min(limit, Connection::Clock::now() + kStopGrace);
  connection_.begin_transfer(limit);
  // The rest comes in one parse, whatever its chunks.
  p.eager(true);
  // Room for an announced body at once, so a megabyte push is not copied along as it
  // grows (a tenth of the server's time on a push); only address space until the bytes
  // arrive, which the budget counts as they do.
  if (!p.req.upload && p.req.body_length) p.body.reserve(static_cast<std::size_t>(x.kept_length()));
  // An HTTP/1.0 client cannot read an interim answer, so its Expect is ignored (RFC 9110
  // 10.1.1).
  if (p.version >= 11 && boost::beast::iequals(p.req.get_header_value("Expect"), "100-continue")) {
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    connection_.send(kContinue, [this] { take(); });
    return;
  }
  take();
}

void BodyReader::take() {
  Connection::Exchange& x = connection_.exchange();
  RequestParser& p = x.parser;
  auto& buffer = connection_.buffer();
  BodyBudget::Grant& room = connection_.room();
  if (buffer.size() > 0) {
    boost::beast::error_code ec;
    buffer.consume(p.put(buffer.data(), ec));
    if (p.body.size() > x.kept) {
      if (!room.grow(p.body.size() - x.kept)) {
        if (room.cut()) {
          connection_.cut(503);
        } else {
          connection_.refuse_for_room(Rest::Close);  // its own share is full: the body cannot come whole
        }
        return;
      }
      x.kept = p.body.size();
    }
    if (ec && ec != boost::beast::http::error::need_more) {
      connection_.refuse_unreadable(ec);
      return;
    }
  }
  if (p.req.upload && (p.body.size() >= kUploadPieceBytes || (p.is_done() && !p.body.empty()))) {
    spool();
    return;
  }
  if (p.is_done()) {
    connection_.handle();
    return;
  }
  connection_.read_more(kBodyReadBytes, [this] { take(); });
}

// Writes what the body has brought to the upload's spool, on the pool, then reads on.
void BodyReader::spool() {
  RequestParser& p = connection_.exchange().parser;
  connection_.off_loop(
      [upload = p.req.upload, piece = std::exchange(p.body, std::string())] { return upload->write(piece); },
      [this](bool written) {
        Connection::Exchange& x = connection_.exchange();
        if (written) {
          connection_.room().shrink(x.kept - x.reserved);
          x.kept = x.reserved;
          take();
          return;
        }
        const auto& upload = x.parser.req.upload;
        connection_.refuse(upload->overflowed() ? ApiError(400, "upload_mismatch") : ApiError(500, "internal_error"),
                           Rest::Close);
      });
}

}  // namespace plavo_sync
