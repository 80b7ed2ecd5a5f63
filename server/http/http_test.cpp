// The route table and the request log, in this process.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "http/request_parser.hpp"

namespace plavo_sync::testing {
namespace {

// The handlers do nothing, since these lookups compare only method and path. "/v1/files/{}" is
// added under GET and then DELETE, the order in which the tests expect the methods to be named.
Router test_router() {
  Router router;
  auto none = [](const Request&, Response&) {};
  auto body = [](const Request&, const std::string&, Response&) {};
  on(router, "GET", "/v1/devices", none);
  on_body(router, "DELETE", "/v1/devices/{}", kJsonBodyLimit, "batch_too_large", body);
  on_body(router, "POST", "/v1/files/{}/upload", kJsonBodyLimit, "batch_too_large", body);
  on(router, "GET", "/v1/files/{}", none);
  on_body(router, "DELETE", "/v1/files/{}", kJsonBodyLimit, "batch_too_large", body);
  on_body(router, "PUT", "/store/{}", kStoreBodyLimit, "file_too_large", body);
  return router;
}

// `captured` holds only what the "{}" segments take; the test puts the whole path in front of it,
// as matches[0]. It is not looked at when `pattern` is null.
struct RouteCase {
  const char* method;
  const char* path;
  const char* pattern;  // nullptr: no route
  std::vector<std::string> captured;
};

// Each case gets a fresh Request, so no `matches` left by an earlier lookup can pass for its own.
TEST(Router, MatchesWholeSegments) {
  const Router router = test_router();
  const RouteCase cases[] = {
      {"GET", "/v1/devices", "/v1/devices", {}},
      {"DELETE", "/v1/devices/abc-1", "/v1/devices/{}", {"abc-1"}},
      {"POST", "/v1/files/f00d/upload", "/v1/files/{}/upload", {"f00d"}},
      {"GET", "/v1/files/f00d", "/v1/files/{}", {"f00d"}},
      {"PUT", "/store/0a1b", "/store/{}", {"0a1b"}},
      {"GET", "/v1/devices/", nullptr, {}},           // a segment more, and an empty one
      {"DELETE", "/v1/devices/", nullptr, {}},        // "{}" takes no empty segment
      {"DELETE", "/v1/devices/a/b", nullptr, {}},     // nor two
      {"POST", "/v1/files/f00d/upload/", nullptr, {}},
      {"POST", "/v1/files//upload", nullptr, {}},
      {"GET", "/v1/devicesx", nullptr, {}},
      {"GET", "v1/devices", nullptr, {}},
      {"GET", "", nullptr, {}},
      {"PUT", "/v1/devices", nullptr, {}},            // the path is known, not the method
  };
  for (const RouteCase& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    const Router::Route* route = router.find(c.method, req);
    // This must end the test rather than only note a failure: a route found where none is expected
    // would go on to compare its pattern with a null pointer.
    ASSERT_EQ(route != nullptr, c.pattern != nullptr) << c.method << " " << c.path;
    if (!route) continue;
    EXPECT_EQ(route->pattern, c.pattern) << c.path;
    std::vector<std::string> expected = {c.path};
    expected.insert(expected.end(), c.captured.begin(), c.captured.end());
    EXPECT_EQ(req.matches, expected) << c.path;
  }
  EXPECT_EQ(router.methods_for("/v1/files/f00d"), "GET, DELETE");
  EXPECT_EQ(router.methods_for("/v1/nothing"), "");
}

TEST(Router, AMegabytePathIsLookedUpWithoutRecursion) {
  // A matcher that recursed per character overflowed its thread's stack at about 25,000.
  const Router router = test_router();
  const std::string long_segment(1 << 20, 'a');
  // Each path has more than a million characters, in a different shape: one long segment at the
  // end or in the middle, nothing but slashes, which make only empty segments that "{}" refuses,
  // and one without a leading slash.
  const std::pair<std::string, const char*> cases[] = {
      {"/store/" + long_segment, "PUT"},
      {"/v1/files/" + long_segment, "GET, DELETE"},
      {"/v1/files/" + long_segment + "/upload", "POST"},
      {"/" + std::string(1 << 20, '/'), ""},
      {std::string(1 << 20, 'x'), ""},
  };
  for (const auto& [path, methods] : cases) {
    Request req;
    req.method = "PUT";
    req.path = path;
    // Only the "/store/{}" route takes PUT, so the two file paths find no route here, though the
    // next check still names their methods. Messages print 12 characters of the path, not a
    // megabyte.
    EXPECT_EQ(router.find("PUT", req) != nullptr, path.starts_with("/store/")) << path.substr(0, 12);
    EXPECT_EQ(router.methods_for(path), methods) << path.substr(0, 12);
  }
}

// A method no route of a known path takes, and HEAD on any route, are refused 405 with the
// methods the path does take; an unknown path is 404 with no Allow; an answer to HEAD has
// no body.
TEST(Router, AMethodTheRouteDoesNotTakeIsRefusedWithAllow) {
  const Router router = test_router();
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* allow;  // nullptr: no Allow
    bool body;
  } cases[] = {
      {"POST", "/v1/devices", 405, "GET", true},
      {"PUT", "/v1/files/f00d", 405, "GET, DELETE", true},
      {"HEAD", "/v1/files/f00d", 405, "GET, DELETE", false},
      {"HEAD", "/store/0a1b", 405, "PUT", false},
      {"GET", "/nowhere", 404, nullptr, true},
      {"HEAD", "/nowhere", 404, nullptr, false},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    Response refusal;
    EXPECT_EQ(route_request(router, req, refusal), nullptr) << c.method << " " << c.path;
    EXPECT_EQ(refusal.status, c.status) << c.method << " " << c.path;
    std::vector<std::string> allow;
    for (const auto& [name, value] : refusal.headers) {
      if (name == "Allow") allow.push_back(value);
    }
    EXPECT_EQ(allow, c.allow ? std::vector<std::string>{c.allow} : std::vector<std::string>{}) << c.method << " " << c.path;
    EXPECT_EQ(!refusal.body.empty(), c.body) << c.method << " " << c.path;
  }
  // A router that refused every request could still pass the table above, so a method the route
  // does take must give a route.
  Request get;
  get.method = "GET";
  get.path = "/v1/devices";
  Response refusal;
  EXPECT_NE(route_request(router, get, refusal), nullptr);
}

// A target in absolute form is served as its path and query; any other as it is.
TEST(RequestTarget, AnAbsoluteFormTargetIsReadAsItsPath) {
  const struct {
    const char* target;
    const char* path;
    std::multimap<std::string, std::string> params;
  } cases[] = {
      {"/v1/sync/records?after=0&limit=5", "/v1/sync/records", {{"after", "0"}, {"limit", "5"}}},
      {"https://127.0.0.1:8443/v1/sync/records?after=0", "/v1/sync/records", {{"after", "0"}}},
      {"HTTP://localhost/v1/devices", "/v1/devices", {}},
      {"https://[::1]:8443", "/", {}},
      {"https://127.0.0.1?after=1", "/", {{"after", "1"}}},
      {"httpx://host/v1/devices", "httpx://host/v1/devices", {}},
  };
  for (const auto& c : cases) {
    // read_target adds to `params` and clears nothing, so a Request used twice would carry the
    // parameters of the case before.
    Request req;
    read_target(c.target, req);
    EXPECT_EQ(req.path, c.path) << c.target;
    EXPECT_EQ(req.params, c.params) << c.target;
  }
}

struct LogCase {
  const char* name;
  const char* method;
  std::string path;
  int status;
  std::string failure;
  const char* line;
};

// A request's one line, whatever its path holds and however it failed: nothing a client or
// a failure brings ends the line early or starts another.
TEST(RequestLog, OneEscapedLinePerRequest) {
  Router router;
  // A plain exception, not an ApiError, so run_handler answers a bare 500; the line break in its
  // text would split the log line if it went out unescaped.
  on_body(router, "POST", "/v1/sync/records", kJsonBodyLimit, "batch_too_large",
          [](const Request&, const std::string&, Response&) { throw std::runtime_error("database: the commit\nfailed"); });
  Request req;
  req.method = "POST";
  req.path = "/v1/sync/records";
  Response refusal;
  const Router::Route* route = route_request(router, req, refusal);
  ASSERT_NE(route, nullptr);
  const Response failed = run_handler(*route, req, "{}");
  ASSERT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("commit"), std::string::npos) << "the reason reached the client";

  // Built after the handler ran, so that the first row logs the reason run_handler kept. Its
  // spaces become \x20 and its line break \x0a. In the second row the 64-character token gives way
  // to "…", logged as its three UTF-8 bytes.
  const LogCase cases[] = {
      {"a failure's reason", "POST", "/v1/sync/records", failed.status, failed.failure,
       R"(POST /v1/sync/records 500 database:\x20the\x20commit\x0afailed)"},
      {"a store link", "PUT", "/store/" + std::string(64, 'a'), 200, "", R"(PUT /store/\xe2\x80\xa6 200)"},
      {"a path with a line break", "GET", "/x\nGET /y", 404, "", R"(GET /x\x0aGET\x20/y 404)"},
  };
  for (const LogCase& c : cases) {
    ::testing::internal::CaptureStderr();
    log_request(c.method, c.path, c.status, c.failure);
    // The whole of stderr is compared, captured anew for each row, so a second line or a missing
    // line break fails too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.line) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace plavo_sync::testing
