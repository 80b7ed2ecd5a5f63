// Test harness: runs the real plavo-sync-server as a child process and talks HTTPS to it
// with a client that trusts only the ca.pem the server wrote.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/secrets.hpp"

namespace plavo_sync::testing {

using json = nlohmann::json;

// Whether this build runs under a sanitizer, whose own cost in memory and time makes the
// figures some checks hold the server to meaningless; those checks hold it to the rest.
#ifdef PLAVO_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Reply {
  int status = 0;  // 0: no answer at all
  std::string body;
  httplib::Headers headers;
  json json_body() const;  // the body parsed; a test failure when it is not JSON
  std::string header(const std::string& name) const;
};

inline constexpr const char* kTestRegistrationsPerHour = "1000";

class ServerProcess {
 public:
  // Starts the binary with --port 0 --cert-dir `cert_dir`, a limit of new accounts per
  // address that no test reaches from 127.0.0.1 (kTestRegistrationsPerHour; a test of that
  // limit sets it again in `extra`, which comes after), and `extra`, and waits for its
  // address line (https://127.0.0.1:P, or https://[::1]:P when it listens there, which
  // its client here does not reach); the environment's PLAVO_SYNC_SERVER_UNDER_TEST, when
  // set, names another build of it. Fails the test (fatally) when it does not come.
  // `open_files`, when given, is the process's open-file limit, soft and hard, which sizes
  // its connection table.
  ServerProcess(std::filesystem::path cert_dir, std::vector<std::string> extra, std::optional<long> open_files = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& url() const { return url_; }
  // The CA the client trusts; ca.pem of the cert dir unless set.
  void trust(std::filesystem::path ca_file) { ca_file_ = std::move(ca_file); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& cert_dir() const { return cert_dir_; }
  bool started() const { return port_ > 0; }

  // Sends the signal and waits, at most `within` (then it is killed); gives the exit
  // status, or -1 when it did not exit normally in that time.
  int stop(int signal_number, std::chrono::milliseconds within = std::chrono::minutes(2));
  std::string log() const;           // what it wrote to stderr so far
  const std::string& later_stdout() const { return later_stdout_; }  // stdout after the first line

  // Requests; `path` may also be an absolute link the server handed out.
  Reply get(const std::string& path, const std::string& token = {}) const;
  Reply head(const std::string& path) const;
  Reply del(const std::string& path, const std::string& token = {}) const;
  Reply post(const std::string& path, const json& body, const std::string& token = {}) const;
  Reply post_raw(const std::string& path, const std::string& body, const std::string& token = {}) const;
  Reply put_raw(const std::string& path, const std::string& body, const std::string& token = {},
                const std::string& content_type = "application/json") const;
  // A POST sent from another address of this machine (any of 127.0.0.0/8), as a client on
  // another host would send it.
  Reply post_from(const std::string& from, const std::string& path, const json& body) const;

 private:
  std::unique_ptr<httplib::SSLClient> client(const std::string& from = {}) const;
  std::string relative(const std::string& path) const;
  // Once the server has ended: a test failure when a sanitizer it was built with reported
  // a fault in its log.
  void expect_no_sanitizer_report() const;

  std::filesystem::path cert_dir_;
  std::filesystem::path log_path_;
  std::filesystem::path ca_file_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string url_;
  std::string later_stdout_;
};

// One account's client-side material, as the program would hold it.
struct Account {
  std::string email;
  Bytes salt, verifier, reset_proof, key_id, password_key, recovery_key;
  // From the last session answer.
  std::string user_id, device_id, access, refresh;
};

Account new_account(const std::string& email);
std::string unique_email(const std::string& tag);
json device_json(const std::string& name = "Laptop");
json kdf_json();
json register_body(const Account& a, const std::string& invite = "invite-code");
json login_body(const Account& a, const std::string& device_name = "Laptop");
// Registers (asserting 200) and fills the session fields.
void register_account(const ServerProcess& server, Account& a, const std::string& invite = "invite-code");
// Logs in as a new device (asserting 200) and fills the session fields.
void login(const ServerProcess& server, Account& a, const std::string& device_name = "Laptop");
void take_session(Account& a, const json& reply);

std::string b64(const Bytes& bytes);
// `levels` JSON arrays inside one another, 16 wide at each (as wide as a push's form lets any
// but its records be), around `leaf` (a value's text).
std::string nested(int levels, const std::string& leaf);

// Base of a suite whose cases share one server process; each suite's SetUpTestSuite calls
// start() with its own arguments.
class SharedServerTest : public ::testing::Test {
 protected:
  static void start(std::vector<std::string> args);
  static void TearDownTestSuite();
  static const ServerProcess& server() { return *server_; }
  void SetUp() override { ASSERT_TRUE(server_ && server_->started()) << "the suite's server did not start"; }

 private:
  static TempDir* dir_;
  static ServerProcess* server_;
};

}  // namespace plavo_sync::testing
