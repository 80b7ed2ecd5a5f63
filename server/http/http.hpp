// The HTTP side shared by every route: the request and answer as handlers see them, the
// route table with each route's body limit and gate, bearer authentication, JSON and error
// answers, and the one log line per request. Nothing here touches a socket; serve.hpp does.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/error.hpp"
#include "store/refusal.hpp"
#include "store/store.hpp"

namespace plavo_sync {

inline constexpr std::size_t kJsonBodyLimit = 64 * 1024;
inline constexpr std::size_t kRecordsBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kStoreBodyLimit = 32 * 1024 * 1024;

// Header names compare without regard to letter case, as HTTP has it.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

struct Request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded
  std::multimap<std::string, std::string, HeaderNameLess> headers;
  std::vector<std::string> matches;  // [0] the whole path, then the pattern's "{}" segments
  std::optional<std::uint64_t> body_length;  // as the header announces it; none when chunked
  // What the per-address limits count the sender by: client_key() of the peer's address
  // (an IPv4 address, also when IPv4-mapped, or an IPv6 /64), set when the header arrives.
  std::string client;
  // Left by the route's gate, on the header, before any of the body is read: who sent the
  // request (routes behind bearer_gate), and the file-store upload its body streams to.
  std::optional<Caller> authenticated;
  std::shared_ptr<Upload> upload;
  // Takes room for `bytes` more of the answer from the server's budget, as a handler whose
  // answers can be large (a page of the feed) makes them: false when the caller's share or
  // the budget has none. Set before the handler runs; none: no budget counts.
  std::function<bool(std::size_t bytes)> grow_answer;
  // Takes room for `bytes` more held while the handler runs (what the JSON parser builds
  // from the body), kept with the request's own until its answer takes their place: false
  // when the caller's share or the budget has none. Set before the handler runs; none: no
  // budget counts.
  std::function<bool(std::size_t bytes)> grow_held;

  bool has_param(const std::string& name) const { return params.contains(name); }
  // The first value of the parameter; empty when it is absent.
  std::string get_param_value(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.contains(name); }
  // The first value of the header; empty when it is absent.
  std::string get_header_value(const std::string& name) const;
  // The caller its gate found; a logic error on a route without bearer_gate.
  const Caller& caller() const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;  // sent only with a body
  std::vector<std::pair<std::string, std::string>> headers;
  // An answer body read a piece at a time as the client takes it, never whole: when set,
  // `body` is empty and the Content-Length is download->size().
  std::shared_ptr<Download> download;
  // Why the request failed inside (a 500), for its line in the log; never sent.
  std::string failure;

  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
  void set_download(std::shared_ptr<Download> file, std::string type) {
    body.clear();
    download = std::move(file);
    content_type = std::move(type);
  }
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

using Handler = std::function<void(const Request&, Response&)>;
using BodyHandler = std::function<void(const Request&, const std::string& body, Response&)>;
// Decides on the header whether the request may send its body, and leaves on the request
// what the handler will need; refuses by throwing ApiError (or the store's Refused).
using Gate = std::function<void(Request&)>;
// How a refusal of the store that a gate or a handler throws is answered. The routes give it
// (add_routes), so that HTTP itself gives no refusal its status; a route without one answers
// the refusal as a failure inside, a bare 500.
using RefusalAnswer = ApiError (*)(const Refused&);

// Every route of the server, in the order they were added. Filled before the server
// starts and only read afterwards, so the serving threads share it without a lock.
class Router {
 public:
  struct Route {
    std::string method;
    // Segments between slashes; "{}" stands for any one non-empty segment, which the
    // request's `matches` then holds.
    std::string pattern;
    std::size_t body_limit;
    std::string too_large;  // the error code of a body over the limit
    BodyHandler handler;
    Gate gate;  // none: anyone may send the body
    // What the request spends once nothing can refuse it for room any more (a file-store
    // link), run after the gate, before the body is read; none: it spends nothing.
    Gate claim;
    // Its body goes to a spool a piece at a time as it arrives (a file-store upload), so
    // what it holds in memory is a piece and a read, whatever its length.
    bool spooled = false;
    // Its answer is a page made within room taken for it before the gate (the feed); every
    // other answer is small, and holds what it is once it is made.
    bool paged = false;
    // The router's, whatever the route was added with.
    RefusalAnswer answer_refusal = nullptr;
  };

  void add(Route route);
  // How the store's refusals are answered, on the routes added so far and those to come.
  void answer_refusals(RefusalAnswer answer);
  // The route for the method and the decoded path, with `matches` filled; none when no
  // route has both. The path is compared segment by segment, in one pass over each route.
  const Route* find(const std::string& method, Request& req) const;
  // "GET, POST" and the like: the methods some route takes on the path, for Allow.
  std::string methods_for(const std::string& path) const;

 private:
  std::vector<std::pair<Route, std::vector<std::string>>> routes_;  // each with its segments
  RefusalAnswer answer_refusal_ = nullptr;
};

// A route without a request body (GET).
void on(Router& router, const std::string& method, const std::string& pattern, Handler handler, Gate gate = {});
// A GET whose answer is a page of the feed, made within the room the request finds.
void on_paged(Router& router, const std::string& pattern, Handler handler, Gate gate);
// A route whose body is kept up to `limit` bytes; one announced longer is refused with 413
// `too_large` before it is read.
void on_body(Router& router, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler, Gate gate = {});

// The steps of one request, as the server takes them. Handlers' and gates' ApiErrors, and
// the store's refusals as the route's RefusalAnswer answers them, become their JSON answers,
// anything else a bare 500.
//
// The route of a request whose header has arrived; none when no route takes it, and then
// `refusal` holds the answer: 404 for a path no route has, else 405 with Allow: for a method
// no route of the path takes, and for HEAD, since answering HEAD would run the GET route and
// spend what that route hands out once (a file-store link).
const Router::Route* route_request(const Router& router, Request& req, Response& refusal);
// Runs the route's gate: true when the body may come; else `refusal` holds the answer.
bool pass_gate(const Router::Route& route, Request& req, Response& refusal);
// Runs the route's claim the same way.
bool pass_claim(const Router::Route& route, Request& req, Response& refusal);
// The handler's answer to the request with its whole body.
Response run_handler(const Router::Route& route, const Request& req, const std::string& body);

// The caller behind "Authorization: Bearer <access token>", or ApiError 401.
Caller bearer(Store& store, const Request& req);
// The gate of every route that takes an access token: the caller goes on the request.
Gate bearer_gate(Store& store);

void send_json(Response& res, int status, const ojson& body);
void send_json_text(Response& res, int status, std::string body);
void send_no_content(Response& res);
void send_error(Response& res, const ApiError& error);

// Text as it may go into the log: every byte outside printable ASCII, the space and the
// backslash become "\xNN", so nothing a client sends can end a line, start a forged one or
// move a terminal's cursor.
std::string loggable(std::string_view text);
// The path as logged: escaped, and a file-store link is a secret, so its token becomes "…"
// (escaped too).
std::string loggable_path(const std::string& path);
// Writes the one line of a request: method, path, status, and the failure's reason when
// there is one.
void log_request(std::string_view method, const std::string& path, int status, std::string_view failure = {});

}  // namespace plavo_sync
