// HttpTransport: the one way the core reaches the sync server and its file store. The
// core only describes a request and reads the answer; the program installs the real
// client (libcurl, in the desktop layer) into the Core's transport slot, and tests install
// their own. The transport knows nothing of the server's protocol: no JSON, no retries,
// no token renewal, every status returned as an answer.
//
// Failures are a kind, which callers decide by, and the transport's own text (Russian for
// the kinds the user meets), not CoreError; callers wrap the text with their own prefix. Implementations must be safe to call
// from several threads at once: the Core lends out a shared handle and holds no lock while
// a request runs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vindrel_core::transport {

// The answer's body is never longer than this; reading stops there without an error.
inline constexpr std::size_t kMaxResponseBytes = 33'554'432;

struct HttpRequest {
  std::string method;                 // "GET", "PUT", "POST" or "DELETE", exactly
  std::string url;                    // absolute
  std::optional<std::string> bearer;  // the access token: Authorization "Bearer {}"
  std::optional<std::vector<std::uint8_t>> body;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;  // whole seconds from a plain "retry-after"
  std::vector<std::uint8_t> body;
};

// What became of a request that got no whole answer.
enum class FailureKind {
  Unreached,  // no answer began: the server not found or not reached, or the request not sent
  TimedOut,   // the connection was made and no answer's head came within the limit
  Cut,        // the answer began and its body stopped before its end
};

struct TransportError {
  FailureKind kind = FailureKind::Unreached;
  std::string text;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Synchronous: returns once the whole answer is read or the call has failed.
  virtual TransportResult<HttpResponse> request(HttpRequest request) = 0;
};

using TransportHandle = std::shared_ptr<HttpTransport>;

}  // namespace vindrel_core::transport
