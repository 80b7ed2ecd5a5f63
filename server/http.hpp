// The HTTP side shared by every route: body size limits, bearer authentication, JSON and
// error answers, and the one log line per request.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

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

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
using BodyHandler = std::function<void(const httplib::Request&, const std::string& body, httplib::Response&)>;

// A route without a request body (GET).
void on(httplib::Server& server, const std::string& method, const std::string& pattern, Handler handler);
// A route whose body is read up to `limit` bytes. A longer body is read to its end and
// thrown away (so the client gets to read the answer) and refused with 413 `too_large`.
void on_body(httplib::Server& server, const std::string& method, const std::string& pattern, std::size_t limit,
             std::string too_large, BodyHandler handler);

// The caller behind "Authorization: Bearer <access token>", or ApiError 401.
Caller bearer(Store& store, const httplib::Request& req);

void send_json(httplib::Response& res, int status, const ojson& body);
void send_json_text(httplib::Response& res, int status, std::string body);
void send_no_content(httplib::Response& res);
void send_error(httplib::Response& res, const ApiError& error);

// The path as logged: a file-store link is a secret, so its token becomes "…".
std::string loggable_path(const std::string& path);

// Logger, error bodies for answers the library makes itself, and the outer body cap.
void install_common(httplib::Server& server);

}  // namespace plavo_sync
