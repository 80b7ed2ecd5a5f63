// The route table and the per-address key, in this process.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "net/serve.hpp"

namespace plavo_sync::testing {
namespace {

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

struct RouteCase {
  const char* method;
  const char* path;
  const char* pattern;  // nullptr: no route
  std::vector<std::string> captured;
};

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
    EXPECT_EQ(router.find("PUT", req) != nullptr, path.starts_with("/store/")) << path.substr(0, 12);
    EXPECT_EQ(router.methods_for(path), methods) << path.substr(0, 12);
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

  const LogCase cases[] = {
      {"a failure's reason", "POST", "/v1/sync/records", failed.status, failed.failure,
       R"(POST /v1/sync/records 500 database:\x20the\x20commit\x0afailed)"},
      {"a store link", "PUT", "/store/" + std::string(64, 'a'), 200, "", R"(PUT /store/\xe2\x80\xa6 200)"},
      {"a path with a line break", "GET", "/x\nGET /y", 404, "", R"(GET /x\x0aGET\x20/y 404)"},
  };
  for (const LogCase& c : cases) {
    ::testing::internal::CaptureStderr();
    log_request(c.method, c.path, c.status, c.failure);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(c.line) + "\n") << c.name;
  }
}

TEST(ClientKey, OneHostOneKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.9", "127.0.0.9"},
      {"::ffff:127.0.0.9", "127.0.0.9"},  // an IPv4 client of a dual-stack socket
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, key] : cases) EXPECT_EQ(client_key(address), key) << address;
}

TEST(ClientKey, TheSixtyFoursOfOneFortyEightAreOneNetwork) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.9", "127.0.0.9"},
      {"::ffff:127.0.0.9", "127.0.0.9"},
      {"2001:db8:1:2::1", "2001:db8:1::/48"},
      {"2001:db8:1:ffff:aaaa::1", "2001:db8:1::/48"},
      {"2001:db8:2::1", "2001:db8:2::/48"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, network] : cases) EXPECT_EQ(client_network(address), network) << address;
}

}  // namespace
}  // namespace plavo_sync::testing
