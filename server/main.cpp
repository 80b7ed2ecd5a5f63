// plavo-sync-server: reads the command line, makes or reuses the certificates, opens the
// state, serves HTTPS until SIGTERM or SIGINT, then stops accepting, gives bodies and answers
// still moving a short while, lets the handlers running finish and exits 0, within seconds. Standard output carries exactly one line, the address, once connections are
// accepted; everything else goes to standard error.
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/certs.hpp"
#include "api/routes.hpp"
#include "net/serve.hpp"
#include "store/file_bytes.hpp"
#include "store/store.hpp"

namespace {

using namespace plavo_sync;

struct Options {
  int port = -1;
  std::string bind = "127.0.0.1";
  std::optional<std::filesystem::path> cert_dir, data_dir, cert_file, key_file;
  bool test_endpoints = false;
  std::vector<std::string> invites;
  Limits limits;
  ServeLimits serve;
  std::optional<std::size_t> max_connections;
  std::chrono::milliseconds test_flush_delay{0};
};

[[noreturn]] void usage_error(const std::string& why);

// Every limit a user can set, beside its flag: the range the flag takes, what it bounds, and
// where the limit lives. The parsing and the usage text are read from this table; each
// default is its struct's own (Limits for the store, ServeLimits for serving, Options for
// the rest), shown from a default Options.
struct LimitFlag {
  const char* flag;
  std::int64_t min, max;
  const char* bounds;
  void (*set)(Options&, std::int64_t);
  // The default as the usage text shows it.
  std::string (*shown)(const Options&);
};

const LimitFlag kLimitFlags[] = {
    {"--access-ttl-ms", 1, INT64_MAX, "an access token's life",
     [](Options& o, std::int64_t v) { o.limits.access_ttl_ms = v; },
     [](const Options& o) { return std::to_string(o.limits.access_ttl_ms); }},
    {"--quota-bytes", 0, INT64_MAX, "what an account may keep on the server",
     [](Options& o, std::int64_t v) { o.limits.quota_bytes = v; },
     [](const Options& o) { return std::to_string(o.limits.quota_bytes); }},
    {"--max-devices", 1, INT64_MAX, "devices signed in to one account at once",
     [](Options& o, std::int64_t v) { o.limits.max_devices = v; },
     [](const Options& o) { return std::to_string(o.limits.max_devices); }},
    // Each e-mail's entry in the attempt log keeps this many times, so it stays small.
    {"--max-attempts", 1, kMaxAttemptLimit, "failed logins per e-mail per 10 minutes",
     [](Options& o, std::int64_t v) { o.limits.max_attempts = v; },
     [](const Options& o) { return std::to_string(o.limits.max_attempts); }},
    {"--registrations-per-hour", 1, kMaxAttemptLimit,
     "accounts made per client address per hour (four times as many per IPv6 /48)",
     [](Options& o, std::int64_t v) { o.limits.registrations_per_hour = v; },
     [](const Options& o) { return std::to_string(o.limits.registrations_per_hour); }},
    {"--request-timeout-ms", 1, kMaxRequestTimeout.count(), "a whole request",
     [](Options& o, std::int64_t v) { o.serve.request_timeout = std::chrono::milliseconds(v); },
     [](const Options& o) { return std::to_string(o.serve.request_timeout.count()); }},
    {"--max-connections", 1, 1'000'000, "places in the connection table",
     [](Options& o, std::int64_t v) { o.max_connections = static_cast<std::size_t>(v); },
     [](const Options&) { return std::string("from the open-file limit"); }},
    {"--test-flush-delay-ms", 0, 10'000, "added to every flush to disk, with --test-endpoints only",
     [](Options& o, std::int64_t v) { o.test_flush_delay = std::chrono::milliseconds(v); },
     [](const Options& o) { return std::to_string(o.test_flush_delay.count()); }},
};

std::string usage_text() {
  std::string text =
      "usage: plavo-sync-server --port P --cert-dir DIR [--data DIR] [--test-endpoints] [--invite CODE]...\n"
      "                         [--bind ADDR] [--cert FILE --key FILE] [LIMIT N]...\n"
      "limits:\n";
  const Options defaults;
  for (const LimitFlag& f : kLimitFlags) {
    std::string line = "  " + std::string(f.flag) + " N";
    line.resize(std::max<std::size_t>(line.size() + 1, 32), ' ');
    line += std::string(f.bounds) + ", " + std::to_string(f.min) +
            (f.max < INT64_MAX ? " to " + std::to_string(f.max) : std::string(" or more")) + " (default " +
            f.shown(defaults) + ")\n";
    text += line;
  }
  return text;
}

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "plavo-sync-server: %s\n%s", why.c_str(), usage_text().c_str());
  std::exit(2);
}

std::int64_t positive(const std::string& flag, const std::string& text, std::int64_t min,
                      std::int64_t max = INT64_MAX) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    usage_error(flag + " needs a whole number of at least " + std::to_string(min) +
                (max < INT64_MAX ? " and at most " + std::to_string(max) : std::string()));
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::optional<std::string> inline_value;
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      inline_value = flag.substr(eq + 1);
      flag = flag.substr(0, eq);
    }
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) usage_error(flag + " needs a value");
      return args[++i];
    };
    if (flag == "--port") o.port = static_cast<int>(positive(flag, value(), 0));
    else if (flag == "--bind") o.bind = value();
    else if (flag == "--cert-dir") o.cert_dir = value();
    else if (flag == "--data") o.data_dir = value();
    else if (flag == "--cert") o.cert_file = value();
    else if (flag == "--key") o.key_file = value();
    else if (flag == "--test-endpoints" && !inline_value) o.test_endpoints = true;
    else if (flag == "--invite") {
      std::string code = value();
      if (code.empty()) usage_error("--invite needs a non-empty code");
      o.invites.push_back(code);
    } else if (const auto limit = std::ranges::find_if(kLimitFlags, [&](const LimitFlag& f) { return flag == f.flag; });
               limit != std::end(kLimitFlags)) {
      limit->set(o, positive(flag, value(), limit->min, limit->max));
    }
    else if (flag == "--help" || flag == "-h") {
      std::fputs(usage_text().c_str(), stderr);
      std::exit(0);
    } else usage_error("unknown argument " + args[i]);
  }
  if (o.port < 0 || o.port > 65535) usage_error("--port is needed (0 picks a free port)");
  if (o.test_flush_delay.count() > 0 && !o.test_endpoints) usage_error("--test-flush-delay-ms needs --test-endpoints");
  if (o.cert_file.has_value() != o.key_file.has_value()) usage_error("--cert and --key go together");
  if (!o.cert_file && !o.cert_dir) usage_error("--cert-dir is needed");
  return o;
}

// The host part of the printed address and of file-store links.
std::string public_host(const std::string& bind) {
  if (bind == "0.0.0.0" || bind == "127.0.0.1") return "127.0.0.1";
  if (bind == "::" || bind == "::1") return "[::1]";
  if (bind.find(':') != std::string::npos) return "[" + bind + "]";
  return bind;
}

// Sweeps the store's lapsed uploads every little while, on a thread of its own, until it
// goes.
class UploadSweeper {
 public:
  explicit UploadSweeper(Store& store)
      : every_(std::min<std::int64_t>(store.limits().link_ttl_ms, 60'000)),
        thread_([this, &store] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, every_, [this] { return done_; })) {
            try {
              store.sweep_uploads();
            } catch (const std::exception& e) {
              std::fprintf(stderr, "plavo-sync-server: sweeping uploads: %s\n", e.what());
            }
          }
        }) {}
  ~UploadSweeper() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::chrono::milliseconds every_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  // The signals are blocked before any thread starts, so every thread inherits the mask and
  // only the waiter below receives them: stopping the server is not signal-safe work.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up mid-answer must not kill the process.
  signal(SIGPIPE, SIG_IGN);
  // Bodies, answers and the values read from them are given back to the system when they
  // go, instead of staying with the allocator of whichever thread freed them: a fixed
  // threshold keeps every block this large on pages of its own.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  const Options opt = parse(argc, argv);
  try {
    std::filesystem::path cert, key;
    if (opt.cert_file) {
      cert = *opt.cert_file;
      key = *opt.key_file;
    } else {
      const CertFiles files = ensure_certificates(*opt.cert_dir);
      cert = files.cert;
      key = files.key;
    }

    std::string db_path = ":memory:";
    if (opt.data_dir) {
      std::filesystem::create_directories(*opt.data_dir);
      db_path = (*opt.data_dir / "plavo-sync.db").string();
    }
    set_test_flush_delay(opt.test_flush_delay);
    Store store(db_path, opt.limits, opt.invites);

    // The table in the thousands, so that a crowd must hold as many addresses to fill it.
    // Sizing it raises the open-file limit, which a table set outright needs as well.
    ServeLimits serve = opt.serve;
    const std::size_t fitting = connection_table_size();
    serve.max_connections = opt.max_connections.value_or(fitting);

    Router router;
    HttpsServer server(router, cert, key, serve);
    const int port = server.listen(opt.bind, opt.port);
    App app{store, "https://" + public_host(opt.bind) + ":" + std::to_string(port)};
    add_routes(router, app, opt.test_endpoints);

    // `finished` is set under the mutex before the server goes away, and the waiter only
    // touches the server under it, so it never stops a server that no longer exists. Both
    // are static: the detached waiter may outlive this frame.
    static std::mutex stop_mutex;
    static bool finished = false;
    std::thread waiter([&] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      std::lock_guard lock(stop_mutex);
      if (!finished) server.stop();
    });
    waiter.detach();

    // Unfinished uploads go, bytes and all, soon after their link lapses.
    UploadSweeper sweeper(store);

    // The socket is bound and listening: connections made from now on are accepted.
    std::cout << app.base_url << std::endl;
    server.run();
    std::lock_guard lock(stop_mutex);
    finished = true;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plavo-sync-server: %s\n", e.what());
    return 1;
  }
}
