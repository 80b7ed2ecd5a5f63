// Route plumbing over cpp-httplib. Handlers throw ApiError for every refusal; the wrapper
// here turns it into the JSON error answer, and anything else into a bare 500 that says
// nothing about the inside.
#include "http.hpp"

#include <cstdio>

namespace plavo_sync {
namespace {

void run_guarded(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
  try {
    handler(req, res);
  } catch (const ApiError& e) {
    send_error(res, e);
  } catch (const std::exception& e) {
    // The reason goes to the log only; it names no secret (the store never puts one in a
    // message), and the client learns nothing from it.
    std::fprintf(stderr, "internal error: %s\n", e.what());
    send_error(res, ApiError(500, "internal_error"));
  }
}

void add(httplib::Server& server, const std::string& method, const std::string& pattern,
         httplib::Server::HandlerWithContentReader handler) {
  if (method == "POST") server.Post(pattern, std::move(handler));
  else if (method == "PUT") server.Put(pattern, std::move(handler));
  else if (method == "DELETE") server.Delete(pattern, std::move(handler));
  else throw std::logic_error("no body route for " + method);
}

}  // namespace

void on(httplib::Server& server, const std::string& method, const std::string& pattern, Handler handler) {
  auto wrapped = [h = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    run_guarded(req, res, h);
  };
  if (method == "GET") server.Get(pattern, std::move(wrapped));
  else throw std::logic_error("no bodiless route for " + method);
}

void on_body(httplib::Server& server, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler) {
  add(server, method, pattern,
      [limit, too_large, h = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
        std::string body;
        bool over = false;
        const bool read = reader([&](const char* data, std::size_t len) {
          if (!over && body.size() + len > limit) {
            over = true;
            std::string().swap(body);
          }
          if (!over) body.append(data, len);
          return true;  // keep reading: the rest is drained, not kept
        });
        if (over || (!read && res.status == 413)) {
          send_error(res, ApiError(413, too_large));
          return;
        }
        // A POST without Content-Length and without a chunked body carries no body at all
        // (curl -X POST sends one so); the library counts that as a failed read.
        const bool no_body = body.empty() && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
        if (!read && !no_body) {
          send_error(res, invalid("body"));
          return;
        }
        run_guarded(req, res, [&](const httplib::Request& r, httplib::Response& s) { h(r, body, s); });
      });
}

Caller bearer(Store& store, const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (header.size() <= kScheme.size() || std::string_view(header).substr(0, kScheme.size()) != kScheme) {
    throw ApiError(401, "unauthorized");
  }
  return store.authenticate(header.substr(kScheme.size()));
}

void send_json(httplib::Response& res, int status, const ojson& body) { send_json_text(res, status, body.dump()); }

void send_json_text(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void send_no_content(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

void send_error(httplib::Response& res, const ApiError& error) {
  if (error.retry_after_s) res.set_header("Retry-After", std::to_string(*error.retry_after_s));
  send_json_text(res, error.status, error.body().dump());
}

std::string loggable_path(const std::string& path) {
  constexpr std::string_view kStore = "/store/";
  if (path.starts_with(kStore)) return std::string(kStore) + "\u2026";
  return path;
}

void install_common(httplib::Server& server) {
  // The largest body any route takes; longer ones the library drains and refuses itself.
  server.set_payload_max_length(kStoreBodyLimit + 1);
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    // One write per line, so lines from parallel requests do not mix.
    std::string line = req.method + " " + loggable_path(req.path) + " " + std::to_string(res.status) + "\n";
    std::fputs(line.c_str(), stderr);
  });
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    // Answers the library makes itself (no route, a body over the cap, a request it could
    // not read) get an error body too; the routes' own answers already have one.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string code = "invalid_request";
    if (res.status == 404) code = "not_found";
    else if (res.status == 413) code = req.path.starts_with("/store/") ? "file_too_large" : "batch_too_large";
    else if (res.status >= 500) code = "internal_error";
    res.set_content(ojson{{"error", code}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
}

}  // namespace plavo_sync
