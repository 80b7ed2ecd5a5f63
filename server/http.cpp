// Route plumbing. Handlers throw ApiError for every refusal; answer() turns it into the JSON
// error answer, and anything else into a bare 500 that says nothing about the inside.
#include "http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>

namespace plavo_sync {

// Matches a request's method and path against an ordered route table, runs the handler found and
// turns the outcome into a Response. Patterns are compiled once, when a route is added, and every
// lookup walks the same list from the front, so the order of adding decides between overlapping
// patterns. The remaining functions serve the handlers and the log: bearer token extraction, JSON
// and error answers, and escaping of client text.
struct Router::Compiled {
  Route route;
  std::regex pattern;
};

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const {
  // The bytes are taken as unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  return std::ranges::lexicographical_compare(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

std::string Request::get_param_value(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::get_header_value(const std::string& name) const {
  // lower_bound finds the first of several equal names, which is the first one received.
  auto it = headers.lower_bound(name);
  // lower_bound stops at the first name not less than the wanted one; if the wanted name sorts
  // before it, the header is absent.
  return it == headers.end() || HeaderNameLess()(name, it->first) ? std::string() : it->second;
}

void Router::add(Route route) {
  // Compiled before route is moved from, which would empty route.pattern. A malformed pattern
  // throws std::regex_error here, leaving the table unchanged.
  std::regex pattern(route.pattern);
  routes_.push_back(std::make_shared<const Compiled>(Compiled{std::move(route), std::move(pattern)}));
}

const Router::Route* Router::find(const std::string& method, Request& req) const {
  for (const auto& r : routes_) {
    if (r->route.method != method) continue;
    std::smatch m;
    if (!std::regex_match(req.path, m, r->pattern)) continue;
    // Copies the groups into strings, since the smatch only points into req.path. A group that
    // took no part becomes an empty string.
    req.matches.assign(m.begin(), m.end());
    return &r->route;
  }
  return nullptr;
}

// Scans in the same order and with the same test as find(), so the limit belongs to the route that
// will handle the request.
std::size_t Router::body_limit(const std::string& method, const std::string& path) const {
  for (const auto& r : routes_) {
    if (r->route.method == method && std::regex_match(path, r->pattern)) return r->route.body_limit;
  }
  return kJsonBodyLimit;
}

std::string Router::methods_for(const std::string& path) const {
  std::string out;
  for (const auto& r : routes_) {
    // A substring test is enough to drop duplicates: none of GET, POST, PUT and DELETE contains
    // another.
    if (!std::regex_match(path, r->pattern) || out.find(r->route.method) != std::string::npos) continue;
    if (!out.empty()) out += ", ";
    out += r->route.method;
  }
  return out;
}

void on(Router& router, const std::string& method, const std::string& pattern, Handler handler) {
  if (method != "GET") throw std::logic_error("no bodiless route for " + method);
  // The wrapper drops the body argument, so both kinds of route share one handler type in the
  // table.
  router.add({method, pattern, kJsonBodyLimit, "batch_too_large",
              [h = std::move(handler)](const Request& req, const std::string&, Response& res) { h(req, res); }});
}

void on_body(Router& router, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler) {
  if (method != "POST" && method != "PUT" && method != "DELETE") throw std::logic_error("no body route for " + method);
  router.add({method, pattern, limit, std::move(too_large), std::move(handler)});
}

Response answer(const Router& router, Request& req, const std::string& body, bool body_over_limit) {
  Response res;
  if (req.method == "HEAD") {
    res.status = 405;
    if (std::string allow = router.methods_for(req.path); !allow.empty()) res.set_header("Allow", allow);
    return res;
  }
  // The route is looked up before the size check because the 413 code comes from it; an oversized
  // body on an unknown path therefore gets 404.
  const Router::Route* route = router.find(req.method, req);
  if (!route) {
    send_error(res, ApiError(404, "not_found"));
    return res;
  }
  if (body_over_limit) {
    send_error(res, ApiError(413, route->too_large));
    return res;
  }
  try {
    route->handler(req, body, res);
  } catch (const ApiError& e) {
    // Starts afresh, so headers or a body the handler had already set don't leak into the error
    // answer.
    res = Response();
    send_error(res, e);
  } catch (const std::exception& e) {
    // The reason goes to the log only; it names no secret (the store never puts one in a
    // message), and the client learns nothing from it.
    std::fputs(("internal error: " + loggable(e.what()) + "\n").c_str(), stderr);
    res = Response();
    send_error(res, ApiError(500, "internal_error"));
  }
  return res;
}

Caller bearer(Store& store, const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // The <= also refuses a bare "Bearer " with no token. From "Bearer abc", the substr(7) below
  // passes on "abc".
  if (header.size() <= kScheme.size() || std::string_view(header).substr(0, kScheme.size()) != kScheme) {
    throw ApiError(401, "unauthorized");
  }
  return store.authenticate(header.substr(kScheme.size()));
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
  // set_header appends rather than replaces, so calling this twice on one Response would repeat
  // Retry-After.
  if (error.retry_after_s) res.set_header("Retry-After", std::to_string(*error.retry_after_s));
  send_json_text(res, error.status, error.body().dump());
}

std::string loggable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A newline (0x0a) comes out as "\x0a", from high nibble 0 and low nibble a. Escaping the
    // backslash too keeps a client's literal "\x0a" distinct: it becomes "\x5cx0a".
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
  // Everything after the prefix is replaced, not just one segment. The ellipsis bypasses
  // loggable(), which would escape its non-ASCII bytes.
  if (path.starts_with(kStore)) return std::string(kStore) + "\u2026";
  return loggable(path);
}

void log_request(std::string_view method, const std::string& path, int status) {
  // One write per line, so lines from parallel requests do not mix.
  const std::string line = loggable(method) + " " + loggable_path(path) + " " + std::to_string(status) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace plavo_sync
