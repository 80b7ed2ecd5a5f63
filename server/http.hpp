// The HTTP side shared by every route: the request and answer as handlers see them, the
// route table with each route's body limit, bearer authentication, JSON and error answers,
// and the one log line per request. Nothing here touches a socket; serve.hpp does.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store.hpp"
#include "wire.hpp"

namespace plavo_sync {

inline constexpr std::size_t kJsonBodyLimit = 64 * 1024;
inline constexpr std::size_t kRecordsBodyLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kStoreBodyLimit = 32 * 1024 * 1024;

// What the routes share: the state and the address that file-store links start with.
struct App {
  Store& store;
  std::string base_url;  // "https://127.0.0.1:PORT", no trailing slash
};

// Header names compare without regard to letter case, as HTTP has it.
struct HeaderNameLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

struct Request {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::multimap<std::string, std::string> params;  // the query, decoded
  std::multimap<std::string, std::string, HeaderNameLess> headers;
  std::vector<std::string> matches;  // [0] the whole path, then the route pattern's groups

  bool has_param(const std::string& name) const { return params.contains(name); }
  // The first value of the parameter; empty when it is absent.
  std::string get_param_value(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.contains(name); }
  // The first value of the header; empty when it is absent.
  std::string get_header_value(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;  // sent only with a body
  std::vector<std::pair<std::string, std::string>> headers;

  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
  void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

using Handler = std::function<void(const Request&, Response&)>;
using BodyHandler = std::function<void(const Request&, const std::string& body, Response&)>;

// Every route of the server, in the order they were added. Filled before the server
// starts and only read afterwards, so the serving threads share it without a lock.
class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
    std::size_t body_limit;
    std::string too_large;  // the error code of a body over the limit
    BodyHandler handler;
  };

  void add(Route route);
  // The route for the method and the decoded path, with `matches` filled; none when no
  // route has both.
  const Route* find(const std::string& method, Request& req) const;
  // The body limit of the request the header announces: its route's, or the JSON limit
  // when no route takes it (the answer is a refusal then, and the body is thrown away).
  std::size_t body_limit(const std::string& method, const std::string& path) const;
  // "GET, POST" and the like: the methods some route takes on the path, for Allow.
  std::string methods_for(const std::string& path) const;

 private:
  struct Compiled;
  std::vector<std::shared_ptr<const Compiled>> routes_;
};

// A route without a request body (GET).
void on(Router& router, const std::string& method, const std::string& pattern, Handler handler);
// A route whose body is read up to `limit` bytes. A longer body is read to its end and
// thrown away (so the client gets to read the answer) and refused with 413 `too_large`.
void on_body(Router& router, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler);

// The answer to one whole request. `body_over_limit` says the body was longer than the
// route's limit and was not kept. Handlers' ApiErrors become their JSON answers, anything
// else a bare 500; HEAD is refused with 405, since answering it would run the GET route and
// spend what that route hands out once (a file-store link).
Response answer(const Router& router, Request& req, const std::string& body, bool body_over_limit);

// The caller behind "Authorization: Bearer <access token>", or ApiError 401.
Caller bearer(Store& store, const Request& req);

void send_json(Response& res, int status, const ojson& body);
void send_json_text(Response& res, int status, std::string body);
void send_no_content(Response& res);
void send_error(Response& res, const ApiError& error);

// Text as it may go into the log: every byte outside printable ASCII, the space and the
// backslash become "\xNN", so nothing a client sends can end a line, start a forged one or
// move a terminal's cursor.
std::string loggable(std::string_view text);
// The path as logged: escaped, and a file-store link is a secret, so its token becomes "…".
std::string loggable_path(const std::string& path);
// Writes the one line of a request: method, path, status.
void log_request(std::string_view method, const std::string& path, int status);

}  // namespace plavo_sync
