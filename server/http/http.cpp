// Route plumbing. Gates and handlers throw ApiError for every refusal; guarded() turns it
// into the JSON error answer, and anything else into a bare 500 that says nothing about
// the inside.
#include "http/http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace plavo_sync {

namespace {

constexpr std::string_view kAnySegment = "{}";

// Keeps empty pieces: "/a/{}" gives "", "a" and "{}", and a trailing slash adds one more empty
// segment. The loop still runs when `at` equals the size, so that this last piece is not lost.
std::vector<std::string> segments_of(std::string_view pattern) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at <= pattern.size();) {
    const std::size_t slash = std::min(pattern.find('/', at), pattern.size());
    out.emplace_back(pattern.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// Walks the path once, segment by segment; `captured` gets the segments that "{}" stood
// for, and only when the whole path matches.
bool segments_match(const std::vector<std::string>& pattern, std::string_view path,
                    std::vector<std::string>* captured) {
  std::vector<std::string> found;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // After the last segment `at` is one past the size: 3 for "/a", so a further pattern segment
    // fails here. For "/a/b" it is 3 of 4 after "a", and the check after the loop refuses what is
    // left.
    if (at > path.size()) return false;  // the path has fewer segments
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, slash - at);
    if (pattern[i] == kAnySegment) {
      if (segment.empty()) return false;
      if (captured) found.emplace_back(segment);
    } else if (segment != pattern[i]) {
      return false;
    }
    at = slash + 1;
  }
  if (at <= path.size()) return false;  // the path has more segments
  if (captured) *captured = std::move(found);
  return true;
}

}  // namespace

// tolower() is defined only for EOF and values that fit an unsigned char, hence the parameter
// types. "Content-Type" and "content-type" are equal here, neither being less.
bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::ranges::lexicographical_compare(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

const Caller& Request::caller() const {
  // bearer_gate() fills this in. A handler that asks for it on a route without that gate throws,
  // and guarded() answers 500.
  if (!authenticated) throw std::logic_error("the route " + path + " has no bearer gate");
  return *authenticated;
}

std::string Request::get_header_value(const std::string& name) const {
  // lower_bound finds the first of several equal names, which is the first one received.
  auto it = headers.lower_bound(name);
  // lower_bound() may stop at a later name when the one asked for is absent; the reversed
  // comparison tells the two apart.
  return it == headers.end() || HeaderNameLess()(name, it->first) ? std::string() : it->second;
}

void Router::add(Route route) {
  // Split before the move, which would leave route.pattern unspecified.
  std::vector<std::string> segments = segments_of(route.pattern);
  routes_.emplace_back(std::move(route), std::move(segments));
}

// Takes the first match in the order the routes were added. Pattern "/a/{}" with path "/a/7" sets
// matches to "/a/7" and "7"; with no match they stay as they were. The pointer leads into routes_,
// so the router must outlive its use.
const Router::Route* Router::find(const std::string& method, Request& req) const {
  for (const auto& [route, segments] : routes_) {
    std::vector<std::string> captured;
    if (route.method != method || !segments_match(segments, req.path, &captured)) continue;
    req.matches.clear();
    req.matches.push_back(req.path);
    req.matches.insert(req.matches.end(), std::make_move_iterator(captured.begin()),
                       std::make_move_iterator(captured.end()));
    return &route;
  }
  return nullptr;
}

std::string Router::methods_for(const std::string& path) const {
  std::string out;
  for (const auto& [route, segments] : routes_) {
    // Lists a method once. The substring search is enough for the methods on() and on_body() take,
    // as none of GET, POST, PUT and DELETE contains another.
    if (out.find(route.method) != std::string::npos || !segments_match(segments, path, nullptr)) continue;
    if (!out.empty()) out += ", ";
    out += route.method;
  }
  return out;
}

void on(Router& router, const std::string& method, const std::string& pattern, Handler handler, Gate gate) {
  if (method != "GET") throw std::logic_error("no bodiless route for " + method);
  router.add({method, pattern, kJsonBodyLimit, "batch_too_large",
              [h = std::move(handler)](const Request& req, const std::string&, Response& res) { h(req, res); },
              std::move(gate)});
}

void on_paged(Router& router, const std::string& pattern, Handler handler, Gate gate) {
  Router::Route route{"GET", pattern, kJsonBodyLimit, "batch_too_large",
                      [h = std::move(handler)](const Request& req, const std::string&, Response& res) { h(req, res); },
                      std::move(gate)};
  route.paged = true;
  router.add(std::move(route));
}

void on_body(Router& router, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler, Gate gate) {
  if (method != "POST" && method != "PUT" && method != "DELETE") throw std::logic_error("no body route for " + method);
  router.add({method, pattern, limit, std::move(too_large), std::move(handler), std::move(gate)});
}

namespace {

// Runs a gate or a handler: its ApiError becomes its answer, anything else a bare 500.
template <class Step>
Response guarded(Step&& step) {
  Response res;
  try {
    step(res);
  } catch (const ApiError& e) {
    // Starts from an empty answer, so what the step had set before throwing is not sent with the
    // error. ApiError is itself a std::exception, so this clause has to stay first.
    res = Response();
    send_error(res, e);
  } catch (const std::exception& e) {
    // The reason goes to the request's line in the log only; it names no secret (the store
    // never puts one in a message), and the client learns nothing from it.
    res = Response();
    send_error(res, ApiError(500, "internal_error"));
    res.failure = e.what();
  }
  return res;
}

}  // namespace

// Gives the route, or nullptr with `refusal` filled in. A PUT to a path that has only a GET route
// gets 405 and "Allow: GET"; a path that matches no route gets 404. HEAD is never looked up as a
// route, so it ends in one of the two.
const Router::Route* route_request(const Router& router, Request& req, Response& refusal) {
  refusal = Response();
  const bool head = req.method == "HEAD";
  if (!head) {
    if (const Router::Route* route = router.find(req.method, req)) return route;
  }
  const std::string allow = router.methods_for(req.path);
  if (allow.empty()) {
    if (head) {
      refusal.status = 404;  // an answer to HEAD carries no body
    } else {
      send_error(refusal, ApiError(404, "not_found"));
    }
    return nullptr;
  }
  if (head) {
    refusal.status = 405;
  } else {
    send_error(refusal, ApiError(405, "method_not_allowed"));
  }
  refusal.set_header("Allow", allow);
  return nullptr;
}

namespace {

// The flag is set only after the gate returns, so an error leaves it false with the answer in
// `refusal`. What the gate wrote into `req` stays for the handler. Without a gate the request
// passes.
bool pass(const Gate& gate, Request& req, Response& refusal) {
  if (!gate) return true;
  bool passed = false;
  refusal = guarded([&](Response&) {
    gate(req);
    passed = true;
  });
  return passed;
}

}  // namespace

bool pass_gate(const Router::Route& route, Request& req, Response& refusal) { return pass(route.gate, req, refusal); }

bool pass_claim(const Router::Route& route, Request& req, Response& refusal) { return pass(route.claim, req, refusal); }

Response run_handler(const Router::Route& route, const Request& req, const std::string& body) {
  return guarded([&](Response& res) { route.handler(req, body, res); });
}

Caller bearer(Store& store, const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // A header with nothing after the scheme is refused too, so authenticate() gets at least one
  // character.
  if (header.size() <= kScheme.size() || std::string_view(header).substr(0, kScheme.size()) != kScheme) {
    throw ApiError(401, "unauthorized");
  }
  Caller caller = store.authenticate(header.substr(kScheme.size()));
  caller.client = req.client;
  return caller;
}

Gate bearer_gate(Store& store) {
  // Keeps a reference, so the store must outlive the gate. If bearer() throws, `authenticated` is
  // not assigned.
  return [&store](Request& req) { req.authenticated = bearer(store, req); };
}

void send_json(Response& res, int status, const ojson& body) { send_json_text(res, status, body.dump()); }

void send_json_text(Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void send_no_content(Response& res) {
  res.status = 204;
  res.body.clear();
}

void send_error(Response& res, const ApiError& error) {
  if (error.retry_after_s) res.set_header("Retry-After", std::to_string(*error.retry_after_s));
  send_json_text(res, error.status, error.body().dump());
}

// Escapes everything but printable ASCII, and also the space and the backslash: "a b" becomes
// "a\x20b", and text that already looks like an escape stays distinct. `c` is unsigned, so c >> 4
// stays within kHex.
std::string loggable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

std::string loggable_path(const std::string& path) {
  constexpr std::string_view kStore = "/store/";
  // What follows the prefix is left out of the log: "/store/x" and "/store/y" give the same text.
  if (path.starts_with(kStore)) return std::string(kStore) + loggable("\u2026");
  return loggable(path);
}

void log_request(std::string_view method, const std::string& path, int status, std::string_view failure) {
  // One write per line, so lines from parallel requests do not mix.
  std::string line = loggable(method) + " " + loggable_path(path) + " " + std::to_string(status);
  // Spaces are escaped, so the failure stays one field: "disk full" is logged as "disk\x20full",
  // the fourth field after the status.
  if (!failure.empty()) line += " " + loggable(failure);
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace plavo_sync
