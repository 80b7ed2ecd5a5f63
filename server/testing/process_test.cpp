// The server as a process: its one stdout line, signals, --data across restarts, reused
// certificates, invites, the command-line limits and what it logs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "net/certs.hpp"
#include "testing/harness.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct StopSignal {
  const char* name;
  int number;
};

void PrintTo(const StopSignal& s, std::ostream* os) { *os << s.name; }

class Signals : public ::testing::TestWithParam<StopSignal> {};

TEST_P(Signals, StdoutHoldsOnlyTheAddressAndTheSignalEndsWithExitZero) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.post("/v1/auth/prelogin", json{{"email", "a@example.org"}}).status, 200);
  EXPECT_EQ(server.stop(GetParam().number), 0);
  EXPECT_EQ(server.later_stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Stop, Signals, ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw TLS connection, so a test can stop writing in the middle of a request.
class RawTls {
 public:
  RawTls(int port, const std::filesystem::path& ca) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    bio_ = BIO_new_ssl_connect(ctx_);
    BIO_set_conn_hostname(bio_, ("127.0.0.1:" + std::to_string(port)).c_str());
    SSL* ssl = nullptr;
    BIO_get_ssl(bio_, &ssl);
    SSL_set1_host(ssl, "127.0.0.1");
    ok_ = BIO_do_connect(bio_) == 1 && BIO_do_handshake(bio_) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
  }
  ~RawTls() {
    BIO_free_all(bio_);
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return ok_; }
  bool write(const std::string& s) { return BIO_write(bio_, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size()); }
  std::string read_all() {
    std::string out;
    char buf[4096];
    int n;
    while ((n = BIO_read(bio_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  BIO* bio_ = nullptr;
  bool ok_ = false;
};

TEST(Process, SigtermLetsTheRequestInFlightFinish) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {});
  ASSERT_TRUE(server.started());
  RawTls tls(server.port(), dir.path() / "certs" / "ca.pem");
  ASSERT_TRUE(tls.ok());
  const std::string body = R"({"email":"inflight@example.org"})";
  ASSERT_TRUE(tls.write("POST /v1/auth/prelogin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                        "Content-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread stopper([&] { EXPECT_EQ(server.stop(SIGTERM), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(tls.write(body.substr(10)));
  const std::string answer = tls.read_all();
  stopper.join();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"salt\""), std::string::npos);
}

TEST(Process, RestartWithDataKeepsStateAndReusesTheCertificates) {
  TempDir dir;
  const auto certs = dir.path() / "certs";
  const std::vector<std::string> args = {"--data", (dir.path() / "data").string(), "--test-endpoints"};
  Account a = new_account(unique_email("persist"));
  const std::string ghost = unique_email("ghost");
  json ghost_salt, state;
  std::string ca;
  const Bytes record = random_bytes(64), file = random_bytes(300);
  const std::string file_id = hex(random_bytes(16));
  {
    ServerProcess first(certs, args);
    ASSERT_TRUE(first.started());
    register_account(first, a);
    ASSERT_EQ(first.post("/v1/sync/records",
                         json{{"records", json::array({json{{"record_id", "r"}, {"base_version", 0},
                                                             {"key_id", b64(a.key_id)}, {"ciphertext", b64(record)},
                                                             {"deleted", false}}})}},
                         a.access)
                  .status,
              200);
    json up = first.post("/v1/files/" + file_id + "/upload", json{{"size", 300}, {"key_id", b64(a.key_id)}}, a.access)
                  .json_body();
    ASSERT_EQ(first.put_raw(up["link"]["url"], file, "", "application/octet-stream").status, 200);
    ASSERT_EQ(first.post_raw("/v1/files/" + file_id + "/complete", "", a.access).status, 204);
    ghost_salt = first.post("/v1/auth/prelogin", json{{"email", ghost}}).json_body();
    state = first.get("/test/state").json_body();
    ca = slurp(certs / "ca.pem");
    ASSERT_EQ(first.stop(SIGTERM), 0);
  }
  ServerProcess second(certs, args);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(slurp(certs / "ca.pem"), ca);
  EXPECT_EQ(second.get("/test/state").json_body(), state);
  EXPECT_EQ(second.post("/v1/auth/prelogin", json{{"email", ghost}}).json_body(), ghost_salt);
  // The session survives too: the access token still works and the refresh token rotates.
  EXPECT_EQ(second.get("/v1/devices", a.access).status, 200);
  EXPECT_EQ(second.post("/v1/auth/refresh", json{{"refresh_token", a.refresh}}).status, 200);
  login(second, a, "Phone");
  json page = second.get("/v1/sync/records?after=0&limit=500", a.access).json_body();
  ASSERT_EQ(page["records"].size(), 1u);
  EXPECT_EQ(page["records"][0]["ciphertext"], b64(record));
  json link = second.get("/v1/files/" + file_id, a.access).json_body();
  EXPECT_EQ(second.get(link["url"]).body, file);
  EXPECT_EQ(std::filesystem::status(certs / "server.key").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Process, WithoutDataARestartStartsEmpty) {
  TempDir dir;
  Account a = new_account(unique_email("memory"));
  {
    ServerProcess first(dir.path() / "certs", {});
    ASSERT_TRUE(first.started());
    register_account(first, a);
    ASSERT_EQ(first.stop(SIGTERM), 0);
  }
  ServerProcess second(dir.path() / "certs", {});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.post("/v1/auth/login", login_body(a)).status, 401);
  EXPECT_EQ(second.get("/v1/devices", a.access).status, 401);
}

TEST(Process, TestEndpointsExistOnlyWhenAskedFor) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.post_raw("/test/expire-access", "").status, 404);
  EXPECT_EQ(server.post_raw("/test/compact", "").status, 404);
  EXPECT_EQ(server.get("/test/state").status, 404);
}

TEST(Process, EachInviteOpensOneRegistrationAcrossRestarts) {
  TempDir dir;
  const std::vector<std::string> args = {"--data",   (dir.path() / "data").string(), "--invite", "alpha",
                                         "--invite", "beta",                           "--invite", "delta"};
  Account first = new_account(unique_email("inv"));
  {
    ServerProcess server(dir.path() / "certs", args);
    ASSERT_TRUE(server.started());
    register_account(server, first, "alpha");
    for (const char* code : {"alpha", "gamma"}) {
      Reply r = server.post("/v1/auth/register", register_body(new_account(unique_email("inv")), code));
      EXPECT_EQ(r.status, 403) << code;
      EXPECT_EQ(r.json_body(), (json{{"error", "invite_invalid"}})) << code;
    }
    // A refused registration does not use up its code.
    EXPECT_EQ(server.post("/v1/auth/register", register_body(first, "delta")).status, 409);
    Account second = new_account(unique_email("inv"));
    register_account(server, second, "delta");
    ASSERT_EQ(server.stop(SIGTERM), 0);
  }
  ServerProcess again(dir.path() / "certs", args);
  ASSERT_TRUE(again.started());
  EXPECT_EQ(again.post("/v1/auth/register", register_body(new_account(unique_email("inv")), "alpha")).status, 403);
  Account third = new_account(unique_email("inv"));
  register_account(again, third, "beta");
}

TEST(Process, LimitsComeFromTheCommandLine) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs",
                       {"--access-ttl-ms", "1500", "--max-devices", "2", "--max-attempts", "2", "--quota-bytes", "10"});
  ASSERT_TRUE(server.started());
  Account a = new_account(unique_email("flags"));
  register_account(server, a);
  Account second = a;
  login(server, second, "Phone");
  EXPECT_EQ(server.post("/v1/auth/login", login_body(a, "Third")).json_body(), (json{{"error", "too_many_devices"}}));

  EXPECT_EQ(server.get("/v1/sync/usage", a.access).json_body()["quota_bytes"], 10);

  Account wrong = a;
  wrong.verifier = random_bytes(32);
  EXPECT_EQ(server.post("/v1/auth/login", login_body(wrong)).status, 401);
  EXPECT_EQ(server.post("/v1/auth/login", login_body(wrong)).status, 401);
  EXPECT_EQ(server.post("/v1/auth/login", login_body(wrong)).status, 429);

  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  EXPECT_EQ(server.get("/v1/devices", a.access).status, 401);
  EXPECT_EQ(server.post("/v1/auth/refresh", json{{"refresh_token", a.refresh}}).status, 200);
}

// The wait a 429 tells, in seconds; fails the test when it is missing or not a number.
int retry_after_s(const Reply& r) {
  const std::string text = r.header("Retry-After");
  EXPECT_TRUE(!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) << "Retry-After: " << text;
  return text.empty() ? 0 : std::atoi(text.c_str());
}

// Seconds gone since `since`, rounded up: a window opened then has at least its length less
// these left, however slowly this run went.
int whole_seconds_since(std::chrono::steady_clock::time_point since) {
  const auto gone = std::chrono::steady_clock::now() - since;
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(gone).count());
}

TEST(Process, FailedLoginsAreLimitedPerAddressWhateverTheEmails) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {});
  ASSERT_TRUE(server.started());
  Account a = new_account(unique_email("shared"));
  register_account(server, a);
  // A new e-mail each time: only the address's count can stop them.
  const auto guess_from = [&](const char* from) {
    return server.post_from(from, "/v1/auth/login", login_body(new_account(unique_email("guess")))).status;
  };
  const auto first = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < Limits{}.max_attempts_per_client; ++i) ASSERT_EQ(guess_from("127.0.0.2"), 401) << i;
  // The address is held for the e-mails it tries, for the whole window at most; never for
  // the right password of an account that has not failed itself.
  const Reply held = server.post_from("127.0.0.2", "/v1/auth/login", login_body(new_account(unique_email("guess"))));
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.json_body(), (json{{"error", "too_many_attempts"}}));
  const int wait = retry_after_s(held);
  EXPECT_GE(wait, 600 - whole_seconds_since(first) - 1);
  EXPECT_LE(wait, 600);
  EXPECT_EQ(server.post_from("127.0.0.2", "/v1/auth/login", login_body(a)).status, 200);
  // Another address is not held at all.
  EXPECT_EQ(guess_from("127.0.0.3"), 401);
}

TEST(Process, NewAccountsAreLimitedPerAddressPerHour) {
  TempDir dir;
  // The default, named again: the harness raises it for every other test.
  const std::int64_t per_hour = Limits{}.registrations_per_hour;
  ServerProcess server(dir.path() / "certs", {"--registrations-per-hour", std::to_string(per_hour)});
  ASSERT_TRUE(server.started());
  const auto first = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < per_hour; ++i) {
    const Account a = new_account(unique_email("many"));
    ASSERT_EQ(server.post_from("127.0.0.4", "/v1/auth/register", register_body(a)).status, 200) << "account " << i;
    if (i == 0) {
      // A refused registration does not count.
      ASSERT_EQ(server.post_from("127.0.0.4", "/v1/auth/register", register_body(a)).status, 409);
    }
  }
  const Account over = new_account(unique_email("many"));
  const Reply refused = server.post_from("127.0.0.4", "/v1/auth/register", register_body(over));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json_body(), (json{{"error", "too_many_attempts"}}));
  const int wait = retry_after_s(refused);
  EXPECT_GE(wait, 3600 - whole_seconds_since(first) - 1);
  EXPECT_LE(wait, 3600);
  // Another address registers, and nothing of the refused one was kept: its e-mail is free.
  EXPECT_EQ(server.post_from("127.0.0.5", "/v1/auth/register", register_body(over)).status, 200);
}

TEST(Process, LimitsOutsideTheirRangeStopTheStart) {
  TempDir dir;
  const std::pair<const char*, const char*> cases[] = {
      {"--max-attempts", "0"},
      {"--max-attempts", "1001"},
      {"--registrations-per-hour", "0"},
      {"--registrations-per-hour", "1001"},
      // A request's deadline must be a time the clock can hold.
      {"--request-timeout-ms", "9223372036854775807"},
      {"--request-timeout-ms", "86400001"},
      {"--request-timeout-ms", "0"},
      {"--max-connections", "0"},
  };
  for (const auto& [flag, value] : cases) {
    const std::string command = std::string(PLAVO_SYNC_SERVER_BINARY) + " --port 0 --cert-dir " +
                                (dir.path() / "certs").string() + " " + flag + " " + value + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << flag << " " << value << ": " << status;
  }
}

TEST(Process, TheLongestRequestTimeServesAsAnyOther) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {"--request-timeout-ms", "86400000", "--max-connections", "8"});
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.post("/v1/auth/prelogin", json{{"email", "a@example.org"}}).status, 200);
}

// A TLS connection to [::1]:port that trusts only `ca` and checks the certificate against
// the address ::1; the first line of the answer to `request`, or empty when the handshake
// failed.
std::string ask_over_ipv6(int port, const std::filesystem::path& ca, const std::string& request) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string first_line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "::1");
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
      char buf[4096];
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n > 0) first_line = std::string(buf, static_cast<std::size_t>(n)).substr(0, std::string_view(buf, n).find("\r\n"));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  ::close(fd);
  return first_line;
}

// Bound to the IPv6 loopback, the server names it in its address, and the certificate it
// made is good for it.
TEST(Process, ServesTheIpv6LoopbackWithACertificateThatNamesIt) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {"--bind", "::1"});
  ASSERT_TRUE(server.started());
  EXPECT_TRUE(server.url().starts_with("https://[::1]:")) << server.url();
  const std::string body = R"({"email":"v6@example.org"})";
  EXPECT_EQ(ask_over_ipv6(server.port(), dir.path() / "certs" / "ca.pem",
                          "POST /v1/auth/prelogin HTTP/1.1\r\nHost: [::1]\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body),
            "HTTP/1.1 200 OK");
}

TEST(Process, ServesAGivenCertificateInsteadOfMakingOne) {
  TempDir given, dir;
  const CertFiles files = ensure_certificates(given.path());
  ServerProcess server(dir.path() / "certs", {"--cert", files.cert.string(), "--key", files.key.string()});
  server.trust(files.ca);
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.post("/v1/auth/prelogin", json{{"email", "a@example.org"}}).status, 200);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "certs" / "ca.pem"));
}

// Free bytes of the file system that holds `at`.
std::int64_t free_on(const std::filesystem::path& at) {
  struct statvfs fs {};
  if (::statvfs(at.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// A file system of its own for the server's data, of `bytes`, unmounted when it goes: a
// tmpfs, or an ext4 on a loop device over an image file beside it.
enum class DiskKind { tmpfs, ext4 };
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, std::size_t bytes, DiskKind kind = DiskKind::tmpfs) : at_(at) {
    std::filesystem::create_directories(at);
    if (kind == DiskKind::tmpfs) {
      mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
      return;
    }
    const std::string image = at.string() + ".img";
    const std::string make = "truncate -s " + std::to_string(bytes) + " '" + image + "' && mkfs.ext4 -q -F '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + at.string() + "' 2>/dev/null";
    mounted_ = std::system(make.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

// Records of about a megabyte each, five to a push, until the disk refuses them; then
// what frees space and what signs in must still be served, also after a restart on that
// disk, and every record answered as stored is there.
TEST(Process, AFullDiskRefusesNewBytesAndStillFreesSpaceAndSignsIn) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disk", 100u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  const std::vector<std::string> args{"--data", (dir.path() / "disk" / "data").string()};
  auto server = std::make_unique<ServerProcess>(dir.path() / "certs", args);
  ASSERT_TRUE(server->started());
  Account a = new_account(unique_email("full-disk"));
  register_account(*server, a);
  const std::string file_id = hex(random_bytes(16));
  const Bytes sealed = random_bytes(1'000'000);
  const Reply announced =
      server->post("/v1/files/" + file_id + "/upload", json{{"size", sealed.size()}, {"key_id", b64(a.key_id)}}, a.access);
  ASSERT_EQ(announced.status, 200);
  const std::string url = announced.json_body()["link"]["url"];
  ASSERT_EQ(server->put_raw(url.substr(url.find("/store/")), sealed, "", "application/octet-stream").status, 200);
  ASSERT_EQ(server->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);

  int stored = 0, refusal = 0;
  for (int push = 0; push < 40 && refusal == 0; ++push) {
    json batch = json::array();
    for (int i = 0; i < 5; ++i) {
      batch.push_back(json{{"record_id", "r" + std::to_string(push) + "-" + std::to_string(i)}, {"base_version", 0},
                           {"key_id", b64(a.key_id)}, {"ciphertext", b64(random_bytes(1'000'000))}, {"deleted", false}});
    }
    const Reply r = server->post("/v1/sync/records", json{{"records", batch}}, a.access);
    if (r.status == 200) stored += 5;
    else refusal = r.status;
  }
  const std::int64_t free_after = free_on(dir.path() / "disk");
  std::printf("[ figures  ] on a 100 MiB disk: %d records of 1 MB stored, then %d, %lld MiB free\n", stored, refusal,
              static_cast<long long>(free_after >> 20));
  EXPECT_EQ(refusal, 507);
  // The room kept for what frees space and signs in is the server's own: the records took
  // what lay above its 64 MiB floor and its reserve (8 MiB of file, 8 of free pages and the
  // log that wrote them), less what the log holds of the last pushes.
  EXPECT_GE(free_after, std::int64_t{48} << 20) << "new bytes ate into the room kept for sessions and deletions";
  EXPECT_GE(stored, 10) << "refused long before the disk ran short";
  const auto signs_in = [&](const char* when) {
    Account again = a;
    const Reply in = server->post("/v1/auth/login", login_body(again, "Phone"));
    EXPECT_EQ(in.status, 200) << when;
    if (in.status != 200) return;
    take_session(again, in.json_body());
    EXPECT_EQ(server->post("/v1/auth/refresh", json{{"refresh_token", again.refresh}}).status, 200) << when;
  };
  signs_in("on the full disk");
  EXPECT_EQ(server->del("/v1/files/" + file_id, a.access).status, 204);
  ASSERT_EQ(server->stop(SIGTERM), 0);
  server = std::make_unique<ServerProcess>(dir.path() / "certs", args);
  ASSERT_TRUE(server->started());
  signs_in("after a restart on it");
  login(*server, a, "Tablet");
  std::size_t kept = 0;
  for (std::int64_t after = 0;;) {
    const Reply page = server->get("/v1/sync/records?after=" + std::to_string(after) + "&limit=500", a.access);
    ASSERT_EQ(page.status, 200);
    const json body = page.json_body();
    kept += body["records"].size();
    if (!body["has_more"].get<bool>() || body["records"].empty()) break;
    after = body["records"].back()["version"].get<std::int64_t>();
  }
  EXPECT_EQ(kept, static_cast<std::size_t>(stored)) << "an answered record was lost";
  EXPECT_EQ(server->log().find(" 500"), std::string::npos) << server->log();
}

// Another program filling the disk that holds `dir`: a child process writes a file there
// until the file system refuses even a byte, as a download or a log would, and then goes on
// trying, a page at a time, so that it takes whatever room comes free, until it is stopped.
class Filler {
 public:
  explicit Filler(const std::filesystem::path& dir) : path_(dir / "filler") {
    int full[2];
    if (::pipe(full) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(full[0]);
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) ::_exit(1);
      std::string chunk(1 << 20, 'x');
      for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
      }
      (void)!::write(full[1], "f", 1);
      for (;;) {
        if (::write(fd, chunk.data(), 4096) <= 0) ::usleep(200);
      }
    }
    ::close(full[1]);
    char c = 0;
    full_ = pid_ > 0 && ::read(full[0], &c, 1) == 1;
    ::close(full[0]);
  }
  ~Filler() { stop(); }
  bool full() const { return full_; }
  // Stops it and gives back what it filled.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  pid_t pid_ = -1;
  bool full_ = false;
};

// Accounts with records and files on a disk that another program then fills to its last
// byte and goes on filling: whatever frees space and whatever signs in is still served,
// from the room the server keeps for itself, and new bytes are refused 507; stopped while
// the disk is full, and started again once it has room, every answered write is there.
void PrintTo(DiskKind kind, std::ostream* os) { *os << (kind == DiskKind::tmpfs ? "tmpfs" : "ext4"); }

class FilledDisk : public ::testing::TestWithParam<DiskKind> {};

TEST_P(FilledDisk, AnotherProgramFillingItLeavesSessionsAndDeletionsServed) {
  TempDir dir;
  // Room for the data, its 64 MiB floor and the reserve, in the file and in the database.
  SmallDisk disk(dir.path() / "disk", 160u << 20, GetParam());
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  const std::vector<std::string> args{"--data", (dir.path() / "disk" / "data").string()};
  auto server = std::make_unique<ServerProcess>(dir.path() / "certs", args);
  ASSERT_TRUE(server->started());
  constexpr int kAccounts = 3, kRounds = 6, kDeletionsPerRound = 50;
  struct Holder {
    Account account;
    std::vector<std::string> files;
    std::vector<bool> deleted;                     // each file's deletion was answered 204
    std::map<std::string, std::int64_t> versions;  // of its records, negative once deleted
  };
  std::vector<Holder> holders(kAccounts);
  for (int k = 0; k < kAccounts; ++k) {
    Holder& h = holders[static_cast<std::size_t>(k)];
    h.account = new_account(unique_email("filled-" + std::to_string(k)));
    register_account(*server, h.account);
    json batch = json::array();
    for (int i = 0; i < kRounds * kDeletionsPerRound; ++i) {
      batch.push_back(json{{"record_id", "r" + std::to_string(i)}, {"base_version", 0}, {"key_id", b64(h.account.key_id)},
                           {"ciphertext", b64(random_bytes(200))}, {"deleted", false}});
    }
    const Reply pushed = server->post("/v1/sync/records", json{{"records", batch}}, h.account.access);
    ASSERT_EQ(pushed.status, 200);
    const json results = pushed.json_body()["results"];
    for (const json& r : results) {
      h.versions[r["record_id"].get<std::string>()] = r["version"].get<std::int64_t>();
    }
    for (int f = 0; f < kRounds; ++f) {
      const std::string file_id = hex(random_bytes(16));
      const Bytes sealed = random_bytes(300'000);
      const Reply announced = server->post("/v1/files/" + file_id + "/upload",
                                           json{{"size", sealed.size()}, {"key_id", b64(h.account.key_id)}}, h.account.access);
      ASSERT_EQ(announced.status, 200);
      const std::string url = announced.json_body()["link"]["url"];
      ASSERT_EQ(server->put_raw(url.substr(url.find("/store/")), sealed, "", "application/octet-stream").status, 200);
      ASSERT_EQ(server->post("/v1/files/" + file_id + "/complete", json::object(), h.account.access).status, 204);
      h.files.push_back(file_id);
      h.deleted.push_back(false);
    }
  }
  Filler filler(dir.path() / "disk");
  ASSERT_TRUE(filler.full());
  ASSERT_LT(free_on(dir.path() / "disk"), 64 * 1024) << "the other program left room";

  // Per round and account: a login, a refresh, a push of deletions, a push of a new record
  // and a file's deletion, each answered; what each answer was, by the request.
  std::map<std::string, std::map<int, int>> answers;
  const auto note = [&](const char* what, int status) { ++answers[what][status]; };
  for (int round = 0; round < kRounds; ++round) {
    for (Holder& h : holders) {
      Account& a = h.account;
      const Reply in = server->post("/v1/auth/login", login_body(a, "Phone " + std::to_string(round)));
      note("login", in.status);
      if (in.status == 200) take_session(a, in.json_body());
      const Reply refreshed = server->post("/v1/auth/refresh", json{{"refresh_token", a.refresh}});
      note("refresh", refreshed.status);
      if (refreshed.status == 200) take_session(a, refreshed.json_body());
      json deletions = json::array();
      for (int i = round * kDeletionsPerRound; i < (round + 1) * kDeletionsPerRound; ++i) {
        const std::string id = "r" + std::to_string(i);
        deletions.push_back(json{{"record_id", id}, {"base_version", h.versions[id]}, {"key_id", b64(a.key_id)},
                                 {"ciphertext", ""}, {"deleted", true}});
      }
      const Reply deleted = server->post("/v1/sync/records", json{{"records", deletions}}, a.access);
      note("deletions", deleted.status);
      if (deleted.status == 200) {
        const json results = deleted.json_body()["results"];
        for (const json& r : results) {
          EXPECT_EQ(r["status"], "accepted");
          h.versions[r["record_id"].get<std::string>()] = -r["version"].get<std::int64_t>();
        }
      }
      const json fresh = json::array({json{{"record_id", "new" + std::to_string(round)}, {"base_version", 0},
                                           {"key_id", b64(a.key_id)}, {"ciphertext", b64(random_bytes(200))},
                                           {"deleted", false}}});
      note("new record", server->post("/v1/sync/records", json{{"records", fresh}}, a.access).status);
      const Reply gone = server->del("/v1/files/" + h.files[static_cast<std::size_t>(round)], a.access);
      note("file delete", gone.status);
      if (gone.status == 204) h.deleted[static_cast<std::size_t>(round)] = true;
    }
  }
  std::string figures;
  for (const auto& [what, statuses] : answers) {
    figures += " " + what + ":";
    for (const auto& [status, n] : statuses) figures += " " + std::to_string(n) + "x" + std::to_string(status);
  }
  std::printf("[ figures  ] on a disk another program filled, %d rounds:%s\n", kRounds * kAccounts, figures.c_str());
  const std::map<std::string, std::map<int, int>> expected = {
      {"login", {{200, kRounds * kAccounts}}},      {"refresh", {{200, kRounds * kAccounts}}},
      {"deletions", {{200, kRounds * kAccounts}}},  {"new record", {{507, kRounds * kAccounts}}},
      {"file delete", {{204, kRounds * kAccounts}}}};
  EXPECT_EQ(answers, expected);

  ASSERT_EQ(server->stop(SIGTERM), 0);
  filler.stop();
  server = std::make_unique<ServerProcess>(dir.path() / "certs", args);
  ASSERT_TRUE(server->started());
  std::size_t checked = 0;
  for (Holder& h : holders) {
    login(*server, h.account, "Tablet");
    std::map<std::string, std::int64_t> kept;  // version, negative when deleted
    for (std::int64_t after = 0;;) {
      const Reply page = server->get("/v1/sync/records?after=" + std::to_string(after) + "&limit=500", h.account.access);
      ASSERT_EQ(page.status, 200);
      const json body = page.json_body();
      for (const json& r : body["records"]) {
        kept[r["record_id"].get<std::string>()] = r["deleted"].get<bool>() ? -r["version"].get<std::int64_t>() : r["version"].get<std::int64_t>();
      }
      if (!body["has_more"].get<bool>() || body["records"].empty()) break;
      after = body["records"].back()["version"].get<std::int64_t>();
    }
    EXPECT_EQ(kept, h.versions) << "an answered push is not as it was answered";
    for (std::size_t f = 0; f < h.files.size(); ++f) {
      EXPECT_EQ(server->get("/v1/files/" + h.files[f], h.account.access).status, h.deleted[f] ? 404 : 200);
    }
    checked += h.versions.size() + h.files.size();
  }
  std::printf("[ figures  ] %zu answered writes checked after a restart\n", checked);
  EXPECT_EQ(server->log().find(" 500"), std::string::npos) << server->log();
}

INSTANTIATE_TEST_SUITE_P(Process, FilledDisk, ::testing::Values(DiskKind::tmpfs, DiskKind::ext4),
                         [](const auto& info) { return std::string(info.param == DiskKind::tmpfs ? "tmpfs" : "ext4"); });

// The lowest free space of the file system that holds `at` while it runs, sampled as
// often as it can be.
class FreeSpaceLow {
 public:
  explicit FreeSpaceLow(std::filesystem::path at) : at_(std::move(at)), low_(free_on(at_)) {
    sampler_ = std::thread([this] {
      while (!done_) {
        low_ = std::min(low_.load(), free_on(at_));
        std::this_thread::yield();
      }
    });
  }
  ~FreeSpaceLow() { stop(); }
  std::int64_t stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return low_;
  }

 private:
  std::filesystem::path at_;
  std::atomic<std::int64_t> low_;
  std::atomic<bool> done_ = false;
  std::thread sampler_;
};

// An account announces files and their uploads.
struct Announced {
  std::string file_id, store_path;
};
Announced announce(const ServerProcess& server, const Account& a, std::size_t size) {
  Announced f{hex(random_bytes(16)), ""};
  const Reply announced =
      server.post("/v1/files/" + f.file_id + "/upload", json{{"size", size}, {"key_id", b64(a.key_id)}}, a.access);
  EXPECT_EQ(announced.status, 200) << announced.body;
  if (announced.status == 200) {
    const std::string url = announced.json_body()["link"]["url"];
    f.store_path = url.substr(url.find("/store/"));
  }
  return f;
}

// Six uploads of 25 MiB begun together on a 170 MiB disk: each counts what it has still to
// write, so together they never take the free space below the 64 MiB floor, and those that
// do not fit are refused 507 before their spool takes any of it.
TEST(Process, UploadsBegunTogetherCountWhatTheyHaveStillToWrite) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disk", 170u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  ServerProcess server(dir.path() / "certs", {"--data", (dir.path() / "disk" / "data").string()});
  ASSERT_TRUE(server.started());
  Account a = new_account(unique_email("together"));
  register_account(server, a);
  constexpr std::size_t kUploads = 6, kSize = 25u << 20;
  const std::string body(kSize, 'u');
  std::vector<Announced> files;
  for (std::size_t i = 0; i < kUploads; ++i) files.push_back(announce(server, a, kSize));
  FreeSpaceLow low(dir.path() / "disk");
  std::vector<int> statuses(kUploads);
  std::vector<std::thread> puts;
  for (std::size_t i = 0; i < kUploads; ++i) {
    puts.emplace_back([&, i] { statuses[i] = server.put_raw(files[i].store_path, body, "", "application/octet-stream").status; });
  }
  for (std::thread& t : puts) t.join();
  const std::int64_t lowest = low.stop();
  std::map<int, int> answers;
  for (const int status : statuses) ++answers[status];
  std::printf("[ figures  ] six 25 MiB uploads at once on 170 MiB: %d stored, %d refused 507, lowest free %lld MiB\n",
              answers[200], answers[507], static_cast<long long>(lowest >> 20));
  EXPECT_GE(lowest, std::int64_t{64} << 20) << "the uploads together took the free space below the floor";
  EXPECT_EQ(answers[200] + answers[507], static_cast<int>(kUploads));
  EXPECT_GE(answers[200], 1);
}

// Two accounts of one network upload 25 MiB files until they are refused; an account of
// another network that holds nothing can still push a small record, and a newcomer from a
// third network register: the disk as it runs short is refused first to who holds the most.
TEST(Process, TheNetworkThatFillsTheDiskGivesWayFirst) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disk", 170u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "a small file system of its own needs mount(2), which this process may not call";
  ServerProcess server(dir.path() / "certs", {"--data", (dir.path() / "disk" / "data").string()});
  ASSERT_TRUE(server.started());
  const auto register_from = [&](const std::string& from, Account& a) {
    const Reply r = server.post_from(from, "/v1/auth/register", register_body(a));
    if (r.status == 200) take_session(a, r.json_body());
    return r.status;
  };
  Account honest = new_account(unique_email("honest"));
  ASSERT_EQ(register_from("127.0.0.3", honest), 200);
  std::vector<Account> heavy{new_account(unique_email("heavy-a")), new_account(unique_email("heavy-b"))};
  for (Account& a : heavy) ASSERT_EQ(register_from("127.0.0.2", a), 200);
  // Files of 25 MiB, then each refused size halved, down to 4 KiB: the disk filled as
  // closely as this network is let.
  std::int64_t stored = 0;
  int files = 0, refusal = 0;
  for (std::size_t size = 25u << 20; size >= 4096 && files < 64;) {
    const Account& a = heavy[static_cast<std::size_t>(files) % heavy.size()];
    const Reply announced = server.post("/v1/files/" + hex(random_bytes(16)) + "/upload",
                                        json{{"size", size}, {"key_id", b64(a.key_id)}}, a.access);
    int status = announced.status;
    if (status == 200) {
      const std::string url = announced.json_body()["link"]["url"];
      status = server.put_raw(url.substr(url.find("/store/")), std::string(size, 'h'), "", "application/octet-stream").status;
    }
    if (status == 200) {
      stored += static_cast<std::int64_t>(size);
      ++files;
    } else {
      refusal = status;
      size /= 2;
    }
  }
  EXPECT_EQ(refusal, 507);
  const json small = json::array({json{{"record_id", "small"}, {"base_version", 0}, {"key_id", b64(honest.key_id)},
                                       {"ciphertext", b64(random_bytes(200))}, {"deleted", false}}});
  const int pushed = server.post("/v1/sync/records", json{{"records", small}}, honest.access).status;
  Account newcomer = new_account(unique_email("newcomer"));
  const int registered = register_from("127.0.0.4", newcomer);
  std::printf("[ figures  ] one network stored %d files, %lld MiB, then %d, %lld MiB free; beside it a 200-byte push "
              "%d, a registration %d\n",
              files, static_cast<long long>(stored >> 20), refusal,
              static_cast<long long>(free_on(dir.path() / "disk") >> 20), pushed, registered);
  EXPECT_EQ(pushed, 200) << "an account that holds nothing was refused beside the one filling the disk";
  EXPECT_EQ(registered, 200) << "a newcomer was refused beside the one filling the disk";
}

TEST(Process, LogHasOneLinePerRequestAndNoSecrets) {
  TempDir dir;
  ServerProcess server(dir.path() / "certs", {});
  ASSERT_TRUE(server.started());
  Account a = new_account(unique_email("log"));
  register_account(server, a);
  login(server, a, "Phone");
  const std::string old_refresh = a.refresh;
  Reply refreshed = server.post("/v1/auth/refresh", json{{"refresh_token", a.refresh}});
  ASSERT_EQ(refreshed.status, 200);
  take_session(a, refreshed.json_body());
  EXPECT_EQ(server.get("/v1/sync/records?after=0&limit=10", a.access).status, 200);
  EXPECT_EQ(server.del("/v1/devices/" + a.device_id, a.access).status, 204);
  ASSERT_EQ(server.stop(SIGTERM), 0);

  const std::string log = server.log();
  std::vector<std::string> requests;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"((GET|POST|PUT|DELETE) /\S* \d{3})"))) << line;
    requests.push_back(line);
  }
  const std::vector<std::string> expected = {"POST /v1/auth/register 200", "POST /v1/auth/login 200",
                                             "POST /v1/auth/refresh 200", "GET /v1/sync/records 200",
                                             "DELETE /v1/devices/" + a.device_id + " 204"};
  EXPECT_EQ(requests, expected);
  for (const std::string& secret :
       {a.access, a.refresh, old_refresh, b64(a.verifier), b64(a.reset_proof), b64(a.password_key)}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace plavo_sync::testing
