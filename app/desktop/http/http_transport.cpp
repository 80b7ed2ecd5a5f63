#include "http/http_transport.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "http/curl_library.hpp"

namespace quembly_lib::http {

namespace {

// The order in which the proxy variables are tried; the first valid one wins.
constexpr std::array<const char*, 6> kProxyVariables = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                        "https_proxy", "HTTP_PROXY", "http_proxy"};

// Handles kept for reuse once their request is done. Each keeps its own connections, so
// this bounds the connections kept open; a burst beyond it gets handles of its own that
// are closed afterwards. The sync thread and a few command tasks are the usual callers.
constexpr std::size_t kIdleHandles = 4;

// The opened library, for the code that runs only once curl_library() has succeeded: a
// request, after AgentTransport::request has checked it.
const CurlLibrary& curl() { return *curl_library(); }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// `value` as a proxy URL libcurl takes, or nothing when it names no proxy host.
std::optional<std::string> proxy_url(std::string_view value) {
  if (value.empty()) return std::nullopt;
  // A bare "host:port" means an http proxy, as for every other program that reads these.
  std::string url = value.find("://") == std::string_view::npos ? fmt::format("http://{}", value) : std::string(value);
  // Without the library no request is made at all, so whichever proxy would have been
  // chosen carries nothing; the request says why (AgentTransport::request).
  if (!curl_library()) return std::nullopt;
  std::unique_ptr<CURLU, decltype(curl().url_cleanup)> parsed(curl().url(), curl().url_cleanup);
  if (!parsed || curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  bool valid = false;
  if (curl().url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl().url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && *host != '\0') {
    for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
      if (equals_ignoring_case(scheme, known)) valid = true;
    }
  }
  curl().free(scheme);
  curl().free(host);
  if (!valid) return std::nullopt;
  return url;
}

// "retry-after" in whole seconds: an unsigned decimal with an optional "+", between spaces
// or tabs. Those are the only bytes a value may hold, so a byte outside visible ASCII (one
// above 126, say) gives none like any other stray character.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.starts_with('+')) value.remove_prefix(1);
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // No digit first (nothing left, a second sign, any "-": from_chars takes no sign for an
  // unsigned type), a value above u64, or anything after the digits.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

// What one method sends; the table of methods is read here and nowhere else.
struct Plan {
  const char* verb;  // the request line's method when libcurl's own would differ
  bool sends_body;   // the body, or an empty one when the request has none
  bool json;         // Content-Type "application/json"
};

std::optional<Plan> plan_for(const transport::HttpRequest& request) {
  if (request.method == "GET") return Plan{nullptr, false, false};
  if (request.method == "DELETE") return Plan{"DELETE", false, false};
  if (request.method == "POST") return Plan{nullptr, true, request.body.has_value()};
  // Without a bearer the body goes to a file-store link as raw bytes, with no type.
  if (request.method == "PUT" && request.body) return Plan{"PUT", true, request.bearer.has_value()};
  return std::nullopt;
}

// The bytes a connection's link has carried so far: what the peer acknowledged of what
// was sent, and what came in. Counted by the kernel, so a body that sits in the socket's
// send buffer (megabytes on a fast machine) is not taken for gone before the link has
// carried it. None for a socket that is not known or not TCP.
std::optional<std::int64_t> link_bytes(curl_socket_t socket) {
  if (socket == CURL_SOCKET_BAD) return std::nullopt;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return std::nullopt;
  return static_cast<std::int64_t>(info.tcpi_bytes_acked + info.tcpi_bytes_received);
}

// The stall rule: a transfer that has run for the window and moved less than the
// minimum rate over the last window is cut. Samples are taken by libcurl's progress
// callback, at least once a second however idle the transfer.
struct StallWatch {
  using Clock = std::chrono::steady_clock;
  // The connection's socket: the one libcurl opens for this transfer, or else the one
  // its last transfer used, which a reused connection keeps. Either may be another
  // connection of the handle; libcurl's own count still shows a transfer that moves.
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::chrono::seconds window{10};
  long min_rate = 0;
  Clock::time_point started = Clock::now();
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples;
  bool stalled = false;

  // `counted`: what libcurl has sent and received of this transfer.
  bool moving(std::int64_t counted) {
    const auto now = Clock::now();
    const std::int64_t moved = counted + link_bytes(socket).value_or(0);
    samples.emplace_back(now, moved);
    // The newest sample a whole window old is the base; older ones are done with.
    while (samples.size() >= 2 && samples[1].first <= now - window) samples.pop_front();
    if (now - started < window || samples.front().first > now - window) return true;
    // A counter that went back (another connection) counts as movement, never as none.
    const std::int64_t carried = moved - samples.front().second;
    if (carried < 0 || carried >= min_rate * static_cast<std::int64_t>(window.count())) return true;
    stalled = true;
    return false;
  }
};

// One exchange as the callbacks see it.
struct Exchange {
  std::vector<std::uint8_t> body;
  bool capped = false;
  int head_status = 0;     // of the head being read
  bool head_done = false;  // the final (non-1xx) head has ended: what fails now fails the body
  std::optional<std::string> retry_after;
  StallWatch watch;
};

int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* exchange = static_cast<Exchange*>(user);
  return exchange->watch.moving(static_cast<std::int64_t>(received + sent)) ? 0 : 1;
}

int on_socket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<Exchange*>(user)->watch.socket = socket;
  return CURL_SOCKOPT_OK;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::size_t offered = size * count;
  std::size_t room = transport::kMaxResponseBytes - exchange->body.size();
  std::size_t taken = std::min(offered, room);
  exchange->body.insert(exchange->body.end(), data, data + taken);
  // Taking less than offered stops the transfer; `capped` tells that stop from a failure.
  if (taken < offered) exchange->capped = true;
  return taken;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx one is followed by the real one, which starts afresh.
    exchange->head_status = 0;
    exchange->retry_after.reset();
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), exchange->head_status);
    }
  } else if (line.empty()) {
    if (exchange->head_status >= 200) exchange->head_done = true;
  } else if (!exchange->head_done && !exchange->retry_after) {
    auto colon = line.find(':');
    if (colon != std::string_view::npos && equals_ignoring_case(line.substr(0, colon), "retry-after")) {
      exchange->retry_after = std::string(line.substr(colon + 1));
    }
  }
  return size * count;
}

// libcurl's description of the failure, on one line.
std::string description_of(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl().easy_strerror(code);
  std::ranges::replace_if(
      text, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// What the failure was, by what the exchange had received when it ended: any of the
// answer's head makes it a cut answer, none of it a timeout or a server not reached.
transport::TransportError failure_of(CURLcode code, const Exchange& exchange, const char* error_buffer) {
  using transport::FailureKind;
  if (code == CURLE_ABORTED_BY_CALLBACK && exchange.watch.stalled) {
    return exchange.head_done ? transport::TransportError{FailureKind::Cut, "ответ оборвался: передача остановилась"}
                              : transport::TransportError{FailureKind::TimedOut, "истекло время ожидания"};
  }
  if (exchange.head_done) {
    return {FailureKind::Cut, fmt::format("ответ оборвался: {}", description_of(code, error_buffer))};
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {FailureKind::TimedOut, "истекло время ожидания"};
    case CURLE_COULDNT_RESOLVE_HOST:
      return {FailureKind::Unreached, "сервер не найден"};
    case CURLE_COULDNT_CONNECT:
      return {FailureKind::Unreached, "не удалось соединиться"};
    default:
      return {FailureKind::Unreached, description_of(code, error_buffer)};
  }
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl().slist_free_all(list); }
  void add(const std::string& line) { list = curl().slist_append(list, line.c_str()); }
};

}  // namespace

ProxyChoice choose_proxy(const EnvLookup& env) {
  ProxyChoice choice;
  for (const char* name : kProxyVariables) {
    auto value = env(name);
    if (!value) continue;
    if (auto url = proxy_url(*value)) {
      choice.proxy = std::move(*url);
      break;
    }
  }
  auto bypass = env("NO_PROXY");
  if (!bypass) bypass = env("no_proxy");
  if (bypass) choice.no_proxy = std::move(*bypass);
  return choice;
}

AgentSettings settings_from(const EnvLookup& env) {
  AgentSettings settings;
  settings.proxy = choose_proxy(env);
  auto ca_file = env("PLAVO_CA_FILE");
  if (ca_file && !ca_file->empty()) settings.ca_file = std::move(*ca_file);
  return settings;
}

// The agent: the settings, the handles with their connections, and the share that gives
// every handle the same resolved names and TLS sessions.
//
// The connection cache itself is not put into the share: libcurl does not guard a shared
// connection that another thread is using (curl issue #4915), so each handle keeps its own
// connections and goes back to the pool after its request, and the next request of any
// thread finds those connections there.
class AgentTransport::Agent {
 public:
  explicit Agent(AgentSettings settings) : settings_(std::move(settings)) {
    static std::once_flag global_once;
    std::call_once(global_once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
    user_agent_ = fmt::format("{}/{}", config::kProductName, config::kVersion);
    share_ = curl().share_init();
    if (share_) {
      curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share);
      curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share);
      curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (settings_.ca_file) {
      ca_file_ = *settings_.ca_file;
    } else if (CURL* probe = curl().easy_init()) {
      // The system's roots as this libcurl was built to find them, so that they are set
      // explicitly like every other setting rather than left to a default.
      char* built_in = nullptr;
      if (curl().easy_getinfo(probe, CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in) ca_file_ = built_in;
      built_in = nullptr;
      if (curl().easy_getinfo(probe, CURLINFO_CAPATH, &built_in) == CURLE_OK && built_in) ca_path_ = built_in;
      curl().easy_cleanup(probe);
    }
  }

  ~Agent() {
    for (CURL* handle : idle_) curl().easy_cleanup(handle);
    // Only after the handles: the share must outlive every handle that uses it.
    if (share_) curl().share_cleanup(share_);
  }

  transport::TransportResult<transport::HttpResponse> perform(const transport::HttpRequest& request, const Plan& plan) {
    CURL* handle = acquire();
    if (!handle) return std::unexpected(transport::TransportError{{}, "libcurl could not start a request"});
    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    HeaderList headers;
    // libcurl would otherwise announce a large body and wait for the server's go-ahead.
    headers.add("Expect:");
    // An empty value removes the form type libcurl gives any body it posts.
    headers.add(plan.json ? "Content-Type: application/json" : "Content-Type:");
    if (request.bearer) headers.add(fmt::format("Authorization: Bearer {}", *request.bearer));

    configure(handle, request.url);
    curl().easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
    curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl().easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl().easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl().easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &exchange.watch.socket);
    exchange.watch.window = settings_.stall_limit;
    exchange.watch.min_rate = settings_.min_rate;
    curl().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl().easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl().easy_setopt(handle, CURLOPT_SOCKOPTDATA, &exchange);
    if (plan.sends_body) {
      static constexpr char kNothing[] = "";
      const bool has_bytes = request.body && !request.body->empty();
      // Never a null pointer: libcurl would then read the body from standard input.
      const char* bytes = has_bytes ? reinterpret_cast<const char*>(request.body->data()) : kNothing;
      curl().easy_setopt(handle, CURLOPT_POSTFIELDS, bytes);
      curl().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(has_bytes ? request.body->size() : 0));
    } else {
      curl().easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    if (plan.verb) curl().easy_setopt(handle, CURLOPT_CUSTOMREQUEST, plan.verb);

    CURLcode code = curl().easy_perform(handle);
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    release(handle);

    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.capped)) {
      return std::unexpected(failure_of(code, exchange, error_buffer.data()));
    }
    transport::HttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    if (exchange.retry_after) response.retry_after = retry_after_seconds(*exchange.retry_after);
    response.body = std::move(exchange.body);
    return response;
  }

 private:
  // Everything but the request's own parts, set anew on every request: a handle from the
  // pool has been reset and carries no option of its last request.
  void configure(CURL* handle, const std::string& url) {
    if (share_) curl().easy_setopt(handle, CURLOPT_SHARE, share_);
    // Requests run on many threads; libcurl must not use signals for its time limits.
    curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Every status is an answer for the caller to read.
    curl().easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
    curl().easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
    // No limit on the whole call: the stall rule (on_progress) cuts one that stops moving.
    curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_limit.count()));
    // Both always set: an unset one would make libcurl read the environment on each request.
    curl().easy_setopt(handle, CURLOPT_PROXY, settings_.proxy.proxy.c_str());
    curl().easy_setopt(handle, CURLOPT_NOPROXY, settings_.proxy.no_proxy.c_str());
    // The proxy's own answer to CONNECT is not the server's head.
    curl().easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl().easy_setopt(handle, CURLOPT_HTTP09_ALLOWED, 0L);
    curl().easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl().easy_setopt(handle, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl().easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl().easy_setopt(handle, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // A null path is no path: with PLAVO_CA_FILE its roots are the only ones trusted.
    const char* ca_file = ca_file_ ? ca_file_->c_str() : nullptr;
    const char* ca_path = ca_path_ ? ca_path_->c_str() : nullptr;
    curl().easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    curl().easy_setopt(handle, CURLOPT_CAPATH, ca_path);
    curl().easy_setopt(handle, CURLOPT_PROXY_CAINFO, ca_file);
    curl().easy_setopt(handle, CURLOPT_PROXY_CAPATH, ca_path);
  }

  CURL* acquire() {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl().easy_init();
  }

  void release(CURL* handle) {
    // Drops every option, so no pointer into the finished request's buffers and headers
    // stays behind; the handle's connections stay open for the next request.
    curl().easy_reset(handle);
    {
      std::lock_guard lock(idle_mutex_);
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    curl().easy_cleanup(handle);
  }

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Agent*>(user)->share_locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<Agent*>(user)->share_locks_[static_cast<std::size_t>(data)].unlock();
  }

  const AgentSettings settings_;
  std::string user_agent_;
  std::optional<std::string> ca_file_;
  std::optional<std::string> ca_path_;
  CURLSH* share_ = nullptr;
  // One lock for each kind of shared data, as libcurl asks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex idle_mutex_;
  std::vector<CURL*> idle_;  // guarded by idle_mutex_
};

AgentTransport::AgentTransport(AgentSettings settings) : settings_(std::move(settings)) {}

AgentTransport::~AgentTransport() = default;

transport::TransportResult<transport::HttpResponse> AgentTransport::request(transport::HttpRequest request) {
  auto plan = plan_for(request);
  if (!plan) return std::unexpected(transport::TransportError{{}, fmt::format("метод {} не поддерживается", request.method)});
  if (const auto& library = curl_library(); !library) return std::unexpected(transport::TransportError{{}, library.error()});
  // libcurl's global start-up brings up OpenSSL (its configuration, providers and error
  // tables): 2.3 MiB of the idle program's PSS (bench_startup, BM_IdleMemory) that a
  // program without an account or an update to fetch never needs, so the first request
  // pays it instead.
  std::call_once(agent_once_, [this] { agent_ = std::make_unique<Agent>(settings_); });
  return agent_->perform(request, *plan);
}

std::shared_ptr<transport::HttpTransport> make_agent_transport() {
  return std::make_shared<AgentTransport>(settings_from([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }));
}

}  // namespace quembly_lib::http
