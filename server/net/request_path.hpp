// The checks a request meets on its header, before any of its body is read, each once and in
// this order: its route (404, 405), its transfer coding (501), its announced length against
// the route's limit (413), room for it in the budget by network and address (503), the
// route's gate on the worker pool (401, 404, 503 for the writer's room), room by account
// (503), then the route's claim on the pool, which spends what the gate found (a file-store
// link). So every refusal for room but a cut for someone else comes before the claim, and a
// request refused has spent nothing. Each refusal says what becomes of the unread body
// (Rest, request_outcome.hpp). Used on its connection's loop alone.
#pragma once

#include <cstddef>

#include "http/http.hpp"
#include "http/request_outcome.hpp"

namespace plavo_sync {

class BodyReader;
class Connection;

class RequestPath {
 public:
  RequestPath(Connection& connection, BodyReader& body) : connection_(connection), body_(body) {}
  RequestPath(const RequestPath&) = delete;
  RequestPath& operator=(const RequestPath&) = delete;

  // Takes the request under way, whose header has just been read whole, through its checks:
  // it is refused, or its body comes next.
  void on_header();

 private:
  std::size_t first_room() const;
  template <class Refused, class Passed>
  void on_pool(bool (*step)(const Router::Route&, Request&, Response&), Refused refused, Passed passed);
  void after_gate();
  Rest refused_rest(bool skip, bool drain = false) const;

  Connection& connection_;
  BodyReader& body_;
};

}  // namespace plavo_sync
