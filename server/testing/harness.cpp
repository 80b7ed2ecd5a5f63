// The test harness: child process, HTTPS client and account helpers.
#include "testing/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/wire.hpp"

namespace plavo_sync::testing {

TempDir::TempDir() {
  // mkdtemp writes over the six X's in place, so the template must be a string that can be
  // changed, and its final text is the path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "plavo-sync-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all does not throw, which a destructor must not do; a folder that
  // cannot be removed stays behind without failing the test.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

json Reply::json_body() const {
  // The false turns a parse error into a discarded value instead of an exception. EXPECT does not
  // stop the test, so the caller still gets that value.
  json j = json::parse(body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON: " << body.substr(0, 200);
  return j;
}

std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  // An absent header and an empty one both give an empty string.
  return it == headers.end() ? std::string() : it->second;
}

ServerProcess::ServerProcess(std::filesystem::path cert_dir, std::vector<std::string> extra,
                             std::optional<long> open_files)
    : cert_dir_(std::move(cert_dir)), ca_file_(cert_dir_ / "ca.pem") {
  static int serial = 0;
  // The log lies beside the certificate folder; the serial keeps apart the logs of several servers
  // that one test process starts on the same folder.
  log_path_ = cert_dir_.parent_path() / ("server-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".log");
  // Another build of the server may stand in, as when a check is tried on the code before a
  // change.
  const char* binary = std::getenv("PLAVO_SYNC_SERVER_UNDER_TEST");
  // Port 0 lets the system choose a free port, so the real one is known only from the address line
  // read below.
  std::vector<std::string> args = {binary && *binary ? binary : PLAVO_SYNC_SERVER_BINARY,
                                   "--port",
                                   "0",
                                   "--cert-dir",
                                   cert_dir_.string(),
                                   "--registrations-per-hour",
                                   kTestRegistrationsPerHour};
  args.insert(args.end(), extra.begin(), extra.end());

  int out[2];
  // Both ends close on exec; dup2 clears that flag on the copy at 1, so the server holds just that
  // one. End of file then follows the server's exit, on which the read loop in stop() relies.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // A file rather than a second pipe: log() can read it while the server runs, and nobody has to
    // drain it.
    int err = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    if (open_files) {
      // Limits survive execv, so this must come first. A failure here ends the child without an
      // address line, which the parent sees as end of file.
      const rlimit limit{static_cast<rlim_t>(*open_files), static_cast<rlim_t>(*open_files)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change before execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  stdout_fd_ = out[0];

  // The address line, within a generous time for a loaded machine.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{stdout_fd_, POLLIN, 0};
    // Short waits let the loop look at its deadline again; a poll broken off by a signal is simply
    // retried.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    // End of file before a newline means the child has gone, so there is no point in waiting out
    // the 30 s.
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  const auto nl = line.find('\n');
  // On each failed return port_ stays 0, so started() is false, yet pid_ is set and the destructor
  // still ends the child.
  if (nl == std::string::npos) {
    ADD_FAILURE() << "the server printed no address line; its log:\n" << log();
    return;
  }
  // One read may bring more than the first line; the rest is kept, and stop() appends what follows
  // it.
  later_stdout_ = line.substr(nl + 1);
  url_ = line.substr(0, nl);
  const auto colon = url_.rfind(':');
  if (!(url_.starts_with("https://127.0.0.1:") || url_.starts_with("https://[::1]:")) || colon == std::string::npos) {
    ADD_FAILURE() << "unexpected address line: " << url_;
    return;
  }
  port_ = std::atoi(url_.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
  // After stop() pid_ is -1, so a server is signalled and waited for once.
  if (pid_ > 0) {
    // SIGTERM first, so the server removes the folder of a state kept in memory; SIGKILL
    // when it has not ended well past its own bound of 10 s. A sanitized server spends its
    // exit looking for leaks, on a loaded machine for long: it gets more time, and a kill
    // is a failure either way, since it loses whatever report was still to come.
    ::kill(pid_, SIGTERM);
    const auto within = std::chrono::seconds(kSanitized ? 120 : 15);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ADD_FAILURE() << "the server had not exited " << within.count()
                      << " s after SIGTERM and was killed; a sanitizer's report would be lost";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect_no_sanitizer_report();
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

void ServerProcess::expect_no_sanitizer_report() const {
  const std::string text = log();
  for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (const auto at = text.find(mark); at != std::string::npos) {
      // The report is shown from the start of the mark's line. With no newline before it, rfind
      // gives npos, and adding 1 wraps to 0, the start of the log.
      ADD_FAILURE() << "the server reported a fault:\n" << text.substr(text.rfind('\n', at) + 1, 60000);
      return;
    }
  }
}

int ServerProcess::stop(int signal_number, std::chrono::milliseconds within) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  int status = 0;
  // Bounded, so that a server that does not stop fails its check instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + within;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      // The wait after SIGKILL has filled in status, so -1 is set after it to mark a server that
      // overran its time.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The process has been reaped and the system may reuse its number, so the destructor must not
  // signal it.
  pid_ = -1;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(stdout_fd_, buf, sizeof buf)) > 0) later_stdout_.append(buf, static_cast<std::size_t>(n));
  expect_no_sanitizer_report();
  // An exit with code 3 gives 3; death by a signal, as when SIGTERM is not handled, gives -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ServerProcess::log() const {
  std::ifstream in(log_path_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::unique_ptr<httplib::SSLClient> ServerProcess::client(const std::string& from) const {
  // Each request makes a client of its own, so no connection or TLS session state passes from one
  // request to the next.
  auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
  // The client binds the socket to an interface by name, or else to the address given.
  if (!from.empty()) c->set_interface(from);
  // Read at each request, so trust() takes effect from the next one.
  c->set_ca_cert_path(ca_file_.c_str());
  c->enable_server_certificate_verification(true);
  c->set_connection_timeout(10);
  c->set_read_timeout(60);
  c->set_write_timeout(60);
  return c;
}

std::string ServerProcess::relative(const std::string& path) const {
  if (path.rfind(url_, 0) == 0) return path.substr(url_.size());
  return path;
}

namespace {

httplib::Headers auth(const std::string& token) {
  httplib::Headers h;
  // An empty token sends no Authorization header at all, rather than an empty bearer.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}

Reply to_reply(const httplib::Result& r) {
  Reply out;
  // A failed connection, handshake or read leaves status 0, which no HTTP answer has, so a check
  // of the status fails plainly.
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}

}  // namespace

Reply ServerProcess::get(const std::string& path, const std::string& token) const {
  return to_reply(client()->Get(relative(path), auth(token)));
}

Reply ServerProcess::head(const std::string& path) const { return to_reply(client()->Head(relative(path))); }

Reply ServerProcess::del(const std::string& path, const std::string& token) const {
  return to_reply(client()->Delete(relative(path), auth(token)));
}

Reply ServerProcess::post(const std::string& path, const json& body, const std::string& token) const {
  return post_raw(path, body.dump(), token);
}

// The body goes out as given, still labelled JSON, so a test can send text that does not parse.
Reply ServerProcess::post_raw(const std::string& path, const std::string& body, const std::string& token) const {
  return to_reply(client()->Post(relative(path), auth(token), body, "application/json"));
}

Reply ServerProcess::put_raw(const std::string& path, const std::string& body, const std::string& token,
                             const std::string& content_type) const {
  return to_reply(client()->Put(relative(path), auth(token), body, content_type.c_str()));
}

Reply ServerProcess::post_from(const std::string& from, const std::string& path, const json& body) const {
  return to_reply(client(from)->Post(relative(path), body.dump(), "application/json"));
}

std::string b64(const Bytes& bytes) { return base64_encode(bytes); }

std::string nested(int levels, const std::string& leaf) {
  // Levels must not be negative, or the recursion would not end here.
  if (levels == 0) return leaf;
  // Built once and copied 16 times, so the text grows about 16-fold a level: nested(1, "0") is 33
  // characters, nested(2, "0") is 545.
  const std::string inner = nested(levels - 1, leaf);
  std::string out = "[";
  for (int i = 0; i < 16; ++i) out += (i ? "," : "") + inner;
  return out + "]";
}

// Suites derived from this class share these two pointers; that works because they run one after
// another and teardown sets both back to null.
TempDir* SharedServerTest::dir_ = nullptr;
ServerProcess* SharedServerTest::server_ = nullptr;

void SharedServerTest::start(std::vector<std::string> args) {
  dir_ = new TempDir;
  server_ = new ServerProcess(dir_->path() / "certs", std::move(args));
}

void SharedServerTest::TearDownTestSuite() {
  // The server goes first: its destructor still reads the log, which lies in the folder removed
  // next.
  delete server_;
  server_ = nullptr;
  delete dir_;
  dir_ = nullptr;
}

// The random part keeps cases that share one server from registering the same e-mail.
std::string unique_email(const std::string& tag) { return tag + "-" + hex(random_bytes(6)) + "@example.org"; }

Account new_account(const std::string& email) {
  Account a;
  a.email = email;
  // Random bytes stand for salts, proofs and wrapped keys alike; nothing is derived or encrypted,
  // so no field can be checked against another.
  a.salt = random_bytes(16);
  a.verifier = random_bytes(32);
  a.reset_proof = random_bytes(32);
  a.key_id = random_bytes(16);
  a.password_key = random_bytes(72);
  a.recovery_key = random_bytes(100);
  return a;
}

json device_json(const std::string& name) { return json{{"name", name}, {"platform", "linux"}}; }

json kdf_json() { return json{{"memory_kib", 65536}, {"iterations", 3}, {"parallelism", 1}}; }

json register_body(const Account& a, const std::string& invite) {
  // Both wrapped keys carry the same key_id: one key, wrapped once for the password and once for
  // recovery.
  return json{{"invite", invite},
              {"email", a.email},
              {"salt", b64(a.salt)},
              {"kdf", kdf_json()},
              {"verifier", b64(a.verifier)},
              {"reset_proof", b64(a.reset_proof)},
              {"wrapped_keys",
               json::array({json{{"key_id", b64(a.key_id)}, {"kind", "password"}, {"ciphertext", b64(a.password_key)}},
                            json{{"key_id", b64(a.key_id)}, {"kind", "recovery"}, {"ciphertext", b64(a.recovery_key)}}})},
              {"device", device_json()}};
}

json login_body(const Account& a, const std::string& device_name) {
  // The verifier alone plays the password, so a test makes a wrong one by replacing a.verifier in
  // a copy.
  return json{{"email", a.email}, {"verifier", b64(a.verifier)}, {"device", device_json(device_name)}};
}

void take_session(Account& a, const json& reply) {
  // A missing field becomes an empty string, replacing what an earlier session left there.
  a.user_id = reply.value("user_id", "");
  a.device_id = reply.value("device_id", "");
  a.access = reply.value("access_token", "");
  a.refresh = reply.value("refresh_token", "");
}

void register_account(const ServerProcess& server, Account& a, const std::string& invite) {
  Reply r = server.post("/v1/auth/register", register_body(a, invite));
  // ASSERT returns from this helper only: the caller runs on, with the session fields as they
  // were.
  ASSERT_EQ(r.status, 200) << r.body;
  take_session(a, r.json_body());
}

void login(const ServerProcess& server, Account& a, const std::string& device_name) {
  Reply r = server.post("/v1/auth/login", login_body(a, device_name));
  ASSERT_EQ(r.status, 200) << r.body;
  // The new session replaces the old in a, so a test that needs two devices logs in with a copy of
  // the account.
  take_session(a, r.json_body());
}

}  // namespace plavo_sync::testing
