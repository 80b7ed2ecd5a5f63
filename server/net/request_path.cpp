#include "net/request_path.hpp"

#include <boost/asio.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "net/body_reader.hpp"
#include "net/connection.hpp"

namespace plavo_sync {
namespace {

// The room a request must find in the budget before its gate runs: one read of its body.
constexpr std::size_t kFirstRoom = kBodyReadBytes;
// The least a GET of the feed must find for its answer: a page of one record, which a page
// always holds however little room it has (the largest ciphertext as base64, its id
// escaped, the rest). Less is refused for room before the gate.
constexpr std::size_t kLeastAnswerRoom = (kMaxRecordBytes + 2) / 3 * 4 + 64 * 1024;

}  // namespace

void RequestPath::on_header() {
  Connection::Exchange& x = connection_.exchange();
  RequestParser& p = x.parser;
  Request& req = p.req;
  auto& server = connection_.server();
  req.client = connection_.client();
  // A header whose fields readers could take differently is not taken at all, nor what
  // follows it on the connection.
  if (!p.well_framed()) {
    connection_.refuse(ApiError(400, "invalid_request"), Rest::Close);
    return;
  }
  if (p.content_length()) req.body_length = *p.content_length();
  Response refusal;
  x.route = route_request(server.router, req, refusal);
  if (!x.route) {
    connection_.finish(std::move(refusal), refused_rest(false));
    return;
  }
  // Where a body of another coding ends cannot be known (RFC 9112 6.1): what follows
  // the header is never taken for a request of its own.
  if (!readable_coding(req)) {
    connection_.refuse(ApiError(501, "not_implemented"), Rest::Close);
    return;
  }
  if (req.body_length && *req.body_length > x.route->body_limit) {
    connection_.refuse(ApiError(413, x.route->too_large), refused_rest(false));
    return;
  }
  p.body_limit(x.route->body_limit);
  const Holder holder{connection_.network(), connection_.client(), {}};
  x.reserved = first_room();
  // A page of the feed takes its room as it is made; it is begun only where one record's
  // page would fit.
  const std::size_t least = x.route->paged ? kLeastAnswerRoom : std::max(x.reserved, kFirstRoom);
  if (!server.budget.admits(holder, least)) {
    connection_.refuse_for_room(refused_rest(false));
    return;
  }
  BodyBudget::Grant& room = connection_.room();
  // Cut for someone else, the connection is closed on its own loop.
  room = server.budget.open(holder, [weak = connection_.weak_from_this(), executor = connection_.executor()] {
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->cut(503);
    });
  });
  if (!room.grow(x.reserved)) {
    connection_.refuse_for_room(refused_rest(false));
    return;
  }
  x.kept = x.reserved;
  // An answer that may be large takes its room as it is made, so that the handlers making
  // answers at once cannot together pass the budget, and a small one costs what it is:
  // taking a whole page's room ahead let ten tiny pages fill the budget.
  if (x.route->paged) req.grow_answer = [&room](std::size_t bytes) { return room.grow(bytes); };
  req.grow_held = [&room](std::size_t bytes) { return room.grow(bytes); };
  if (!x.route->gate) {
    after_gate();
    return;
  }
  on_pool(
      pass_gate,
      [this](Response refused) {
        // Refused for the writer's room, a small rest is thrown away, for the retry.
        const Rest rest = refused_rest(true, refused.status == 503);
        connection_.finish(std::move(refused), rest);
      },
      [this] { after_gate(); });
}

// The room a request takes before its gate: for a body spooled as it comes, all it will
// hold before its handler (a piece and what the buffer brings at once), so that no
// refusal for room comes once its link is spent; for any other, none, though one read
// of its body must fit.
std::size_t RequestPath::first_room() const {
  const Connection::Exchange& x = connection_.exchange();
  if (!x.route->spooled) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(x.kept_length(), kUploadPieceBytes + connection_.buffer().max_size()));
}

// Runs a gate or a claim on the pool: `refused` with its answer when it refuses, else
// `passed`.
template <class Refused, class Passed>
void RequestPath::on_pool(bool (*step)(const Router::Route&, Request&, Response&), Refused refused, Passed passed) {
  if (!connection_.enter(Connection::Phase::Gate)) return;
  connection_.disarm();
  connection_.off_loop(
      [this, step] {
        Connection::Exchange& x = connection_.exchange();
        Response res;
        const bool ok = step(*x.route, x.parser.req, res);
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

void RequestPath::after_gate() {
  Connection::Exchange& x = connection_.exchange();
  Request& req = x.parser.req;
  BodyBudget::Grant& room = connection_.room();
  // Cut for someone else while the gate ran: the socket is closing, and nothing may be
  // spent for it.
  if (room.cut()) {
    connection_.cut(503);
    return;
  }
  // The account is known now: its share is the last thing that can refuse for room.
  const std::string* account = req.authenticated ? &req.authenticated->account_id
                               : req.upload     ? &req.upload->account_id()
                                                : nullptr;
  if (account && !room.count_account(*account, x.reserved > 0 ? 0 : kFirstRoom)) {
    connection_.refuse_for_room(refused_rest(false));
    return;
  }
  if (!x.route->claim) {
    body_.read();
    return;
  }
  on_pool(pass_claim, [this](Response refused) { connection_.finish(std::move(refused), refused_rest(true)); },
          [this] { body_.read(); });
}

// What becomes of the body of a request refused before any of it was read (see
// request_outcome.hpp): a rest is drained within the connection's lingering time.
Rest RequestPath::refused_rest(bool skip, bool drain) const {
  const RequestParser& p = connection_.exchange().parser;
  const UnreadBody body{p.is_done(), p.is_header_done(), p.req.body_length, connection_.buffer().size(),
                        p.req.has_header("Transfer-Encoding") || (p.version >= 11 && p.req.has_header("Expect"))};
  return plavo_sync::refused_rest(body, skip, drain);
}

}  // namespace plavo_sync
