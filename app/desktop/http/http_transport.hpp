// AgentTransport: the program's one HTTP client, the HttpTransport the shell installs into
// the Core's transport slot at start-up. Every request to the sync server and to the
// server's file store goes through it, over libcurl.
//
// The agent is configured once, when it is built, and never reads the environment again:
// the proxy comes from the usual proxy variables, the trusted roots from PLAVO_CA_FILE (a
// certificate authority of one's own, for a self-hosted server) or else the system's. Only
// https is spoken, on every request and every redirect target, because file-store links
// come from the server and must not reach file:// or plain http; redirects are returned,
// never followed. A call is cut when its transfer moves less than a floor rate for a
// window (see AgentSettings), so that one stalled or crawling ends while one that is only
// slow above the floor goes on however long it takes, or when its connection takes too
// long; an answer's body is cut at transport::kMaxResponseBytes. A failure says its kind
// (transport::FailureKind): not reached, no head in time, or cut inside the body. libcurl (and the TLS
// library under it) is loaded and started with the first request, not with the
// transport (http/curl_library.hpp), unless a proxy variable is set: its address is read
// with libcurl's URL parser when the transport is built.
//
// request() may be called from any number of threads at once. Connections, resolved names
// and TLS sessions are kept between calls and shared by them, so that requests to the
// server reuse their connections. No error text and no log carries the bearer token.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "storage/transport.hpp"

namespace quembly_lib::http {

namespace transport = vindrel_core::transport;

// A variable of the environment, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct ProxyChoice {
  std::string proxy;     // the proxy's URL with its scheme; "" for direct connections
  std::string no_proxy;  // hosts that bypass the proxy, as listed in NO_PROXY; "" for none
};

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that
// holds a valid proxy address (a host, with an http, https or socks scheme or none, which
// means http), and NO_PROXY, or no_proxy when NO_PROXY is unset.
ProxyChoice choose_proxy(const EnvLookup& env);

struct AgentSettings {
  ProxyChoice proxy;
  // PEM file of the only roots to trust; none for the system's roots.
  std::optional<std::string> ca_file;
  // A transfer is cut when it moves under min_rate bytes a second, sent or received, for
  // stall_limit in a row, which is also that long with nothing at all (no answer yet
  // included): one crawling below 8 KiB/s for 10 s ends as one stopped does. One at or
  // above the floor goes on, however long it takes: a 3 MB picture through 16 KiB/s needs
  // three minutes. The same rule as the server's for its clients.
  std::chrono::seconds stall_limit{10};
  long min_rate = 8 * 1024;
  std::chrono::milliseconds connect_limit{10'000};  // the TCP and TLS handshakes
};

// The proxy and PLAVO_CA_FILE (empty counts as unset) as `env` holds them now.
AgentSettings settings_from(const EnvLookup& env);

class AgentTransport final : public transport::HttpTransport {
 public:
  explicit AgentTransport(AgentSettings settings);
  ~AgentTransport() override;
  AgentTransport(const AgentTransport&) = delete;
  AgentTransport& operator=(const AgentTransport&) = delete;

  transport::TransportResult<transport::HttpResponse> request(transport::HttpRequest request) override;

 private:
  class Agent;
  const AgentSettings settings_;
  std::once_flag agent_once_;
  std::unique_ptr<Agent> agent_;  // built by the first request, under agent_once_
};

// The program's transport, with the settings of the process's environment at this moment.
std::shared_ptr<transport::HttpTransport> make_agent_transport();

}  // namespace quembly_lib::http
