// The account end to end: real plavo-invoke processes, one per installation, each with its
// own data folder and in-memory key store, talking over TLS to a real plavo-sync-server.
// Every step goes through the commands the pages call; the server is only started, told
// to expire its access tokens, and read back through its request log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/harness.hpp"

extern char** environ;

namespace plavo_sync::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Key derivation at 64 MiB per sign-in makes a command take a second or so; this is the
// limit for one answer on a loaded machine, not an expected time.
constexpr auto kAnswerLimit = 180s;

constexpr std::string_view kNotSignedIn = "устройство не вошло в аккаунт";
constexpr std::string_view kSignedOutByServer = "устройство отключено от аккаунта: войдите заново";
constexpr std::string_view kBadCredentials = "неверный email или пароль";

// Passwords the strength check accepts.
const std::string kPassword = "Лунный кит спит в пятницу 42";
const std::string kNewPassword = "Сизый филин чинит трамвай 1987";

// One answer line of plavo-invoke: "ok<TAB>json" or "err<TAB>{"message":…}".
struct Answer {
  bool ok = false;
  json value;        // the answer's JSON; for "err" the {"message"} object
  std::string line;  // the whole line, for failure messages

  // The error text, or a marker that cannot equal one when the command succeeded.
  std::string message() const {
    if (ok) return "(succeeded: " + line + ")";
    return value.is_object() ? value.value("message", line) : line;
  }
};

::testing::AssertionResult succeeded(const Answer& a) {
  if (a.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.line;
}

bool is_proxy_variable(std::string_view entry) {
  std::string name(entry.substr(0, entry.find('=')));
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.ends_with("_proxy");
}

// One installation: a long-lived plavo-invoke with its own data folder and key store,
// trusting only `ca_file`, reaching 127.0.0.1 directly. Spoken to a line at a time.
class Device {
 public:
  Device(const fs::path& dir, const fs::path& ca_file) : dir_(dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead child must fail the test, not end it
    fs::create_directories(dir_ / "data");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      if (is_proxy_variable(entry) || entry.starts_with("PLAVO_CA_FILE=")) continue;
      env.emplace_back(entry);
    }
    env.push_back("PLAVO_CA_FILE=" + ca_file.string());
    env.push_back("NO_PROXY=127.0.0.1,localhost");
    std::vector<std::string> args = {PLAVO_INVOKE_PATH, "--data-dir", (dir_ / "data").string(), "--secret-store",
                                     "memory"};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr.log").c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "could not start " << PLAVO_INVOKE_PATH << ": " << rc;
    }
  }

  ~Device() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Sends one command line and reads exactly one answer line.
  Answer ask(std::string_view name, const json& args = json::object()) {
    Answer answer;
    std::string line = std::string(name) + "\t" + args.dump() + "\n";
    for (std::string_view rest = line; !rest.empty();) {
      ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) return broken("the tool's input is closed");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    std::size_t nl;
    while ((nl = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return broken("no answer in time to " + std::string(name));
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return broken("the tool exited while answering " + std::string(name));
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    answer.line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    const auto tab = answer.line.find('\t');
    const std::string head = answer.line.substr(0, tab);
    answer.ok = head == "ok";
    if (tab == std::string::npos || (head != "ok" && head != "err")) {
      ADD_FAILURE() << "not an answer line: " << answer.line;
      answer.ok = false;
      return answer;
    }
    answer.value = json::parse(answer.line.substr(tab + 1), nullptr, false);
    if (answer.value.is_discarded()) ADD_FAILURE() << "the answer is not JSON: " << answer.line;
    return answer;
  }

  // Issues recovery words and confirms them, as the setup page does; the phrase, or empty
  // (with a test failure) when that did not work.
  std::string set_up_words() {
    Answer issued = ask("backup_words_new");
    if (!issued.ok) {
      ADD_FAILURE() << issued.line;
      return {};
    }
    std::vector<std::string> words = issued.value["words"].get<std::vector<std::string>>();
    json checks = json::array();
    for (int p : issued.value["check"].get<std::vector<int>>()) {
      checks.push_back(json{{"position", p}, {"word", words.at(static_cast<std::size_t>(p - 1))}});
    }
    Answer confirmed = ask("backup_words_confirm", {{"checks", checks}});
    if (!confirmed.ok) {
      ADD_FAILURE() << confirmed.line;
      return {};
    }
    return join(words);
  }

  // Words this device issues but never confirms: valid words of a key no account has.
  std::string unconfirmed_words() {
    Answer issued = ask("backup_words_new");
    if (!issued.ok) {
      ADD_FAILURE() << issued.line;
      return {};
    }
    std::string phrase = join(issued.value["words"].get<std::vector<std::string>>());
    ask("backup_words_cancel");
    return phrase;
  }

  bool signed_in() {
    Answer status = ask("account_status");
    EXPECT_TRUE(succeeded(status));
    return status.ok && status.value.value("signedIn", false);
  }

 private:
  static std::string join(const std::vector<std::string>& words) {
    std::string phrase;
    for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
    return phrase;
  }

  Answer broken(const std::string& why) {
    Answer a;
    a.line = why;
    std::string err;
    if (FILE* f = std::fopen((dir_ / "stderr.log").c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
      std::fclose(f);
    }
    ADD_FAILURE() << why << "; its stderr:\n" << err;
    return a;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

int count_lines(const std::string& requests, const std::string& line) {
  int n = 0;
  const std::string needle = "\n" + line + "\n";
  for (auto at = requests.find(needle); at != std::string::npos; at = requests.find(needle, at + 1)) ++n;
  return n;
}

// The request lines ("METHOD PATH STATUS") the server logged since `mark` (a length of its
// log), once `awaited` is among them `times` times or a few seconds have passed: a line is
// written as its answer goes out, and waiting for it keeps the check from leaning on which
// of the two the client sees first; the first of two alike says nothing of the second.
std::string requests_since(const ServerProcess& server, std::size_t mark, const std::string& awaited,
                           int times = 1) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string part;
  do {
    std::string log = server.log();
    part = "\n" + (log.size() > mark ? log.substr(mark) : std::string());
    if (count_lines(part, awaited) >= times) break;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return part;
}

// The request lines logged since `mark`, read after a pause long enough for the line of
// a request that was answered to be written: for checking that none was made.
std::string requests_after_a_pause(const ServerProcess& server, std::size_t mark) {
  std::this_thread::sleep_for(300ms);
  std::string log = server.log();
  return "\n" + (log.size() > mark ? log.substr(mark) : std::string());
}

// A suite's server and its cases' installations. The server is the harness's shared one;
// each case gets its own folder for the devices it starts.
class DeviceTest : public SharedServerTest {
 protected:
  std::unique_ptr<Device> device(const std::string& name) { return device_trusting(name, server().cert_dir() / "ca.pem"); }
  std::unique_ptr<Device> device_trusting(const std::string& name, const fs::path& ca_file) {
    return std::make_unique<Device>(folder_.path() / name, ca_file);
  }

  json register_input(const std::string& email, const std::string& password, const std::string& name) const {
    return {{"input",
             {{"server", server().url()}, {"invite", "flow-invite"}, {"email", email}, {"password", password},
              {"deviceName", name}}}};
  }
  json login_input(const std::string& email, const std::string& password, const std::string& name) const {
    return {{"input", {{"server", server().url()}, {"email", email}, {"password", password}, {"deviceName", name}}}};
  }

  // Sets up recovery words on `d` and registers `email` from it; the words.
  std::string register_account(Device& d, const std::string& email, const std::string& name) {
    std::string words = d.set_up_words();
    if (words.empty()) return {};
    Answer r = d.ask("account_register", register_input(email, kPassword, name));
    EXPECT_TRUE(succeeded(r));
    return r.ok ? words : std::string();
  }

  // Signs `d` in with `password`; the new device's id, empty (with a failure) when refused.
  std::string sign_in(Device& d, const std::string& email, const std::string& password, const std::string& name) {
    Answer r = d.ask("account_login", login_input(email, password, name));
    EXPECT_TRUE(succeeded(r));
    return r.ok ? r.value["status"].value("deviceId", "") : std::string();
  }

  // The names of the devices the account lists to `d`, in the server's order.
  std::vector<std::string> device_names(Device& d) {
    Answer r = d.ask("account_devices");
    EXPECT_TRUE(succeeded(r));
    std::vector<std::string> names;
    if (r.ok) {
      for (const auto& item : r.value) names.push_back(item.value("name", ""));
    }
    return names;
  }

  void expire_access_tokens() {
    Reply r = server().post("/test/expire-access", json::object());
    ASSERT_EQ(r.status, 204) << r.body;
  }

  void expect_signed_out(Device& d) {
    Answer status = d.ask("account_status");
    ASSERT_TRUE(succeeded(status));
    EXPECT_EQ(status.value["signedIn"], false) << status.line;
    EXPECT_TRUE(status.value["email"].is_null()) << status.line;
    EXPECT_TRUE(status.value["deviceId"].is_null()) << status.line;
  }

  TempDir folder_;
};

// The default limits: a server as a user would run it, plus the test hooks.
class AccountFlow : public DeviceTest {
 protected:
  static void SetUpTestSuite() { start({"--test-endpoints"}); }
};

TEST_F(AccountFlow, RegisteredAccountSignsInOnASecondInstallationWithTheAccountsKey) {
  auto a = device("a");
  const std::string email = unique_email("anna");

  // Without recovery words there is no key to build the account around.
  EXPECT_EQ(a->ask("account_register", register_input(email, kPassword, "A")).message(),
            "сначала запишите слова восстановления: они же восстановят аккаунт");

  const std::string words = a->set_up_words();
  ASSERT_FALSE(words.empty());
  // Typed with capitals and spaces around it, kept as the server knows it.
  std::string typed = email;
  typed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
  Answer registered = a->ask("account_register", register_input("  " + typed + " ", kPassword, "A"));
  ASSERT_TRUE(succeeded(registered));
  EXPECT_EQ(registered.value["signedIn"], true);
  EXPECT_EQ(registered.value["email"], email);
  EXPECT_EQ(registered.value["server"], server().url());
  ASSERT_TRUE(registered.value["deviceId"].is_string());
  const std::string a_id = registered.value["deviceId"];
  EXPECT_FALSE(a_id.empty());
  Answer a_status = a->ask("account_status");
  ASSERT_TRUE(succeeded(a_status));
  EXPECT_EQ(a_status.value, registered.value);

  // B has words of its own; the e-mail is taken, so it signs in instead and takes the
  // account's key and words in place of its own.
  auto b = device("b");
  const std::string own_words = b->set_up_words();
  ASSERT_FALSE(own_words.empty());
  EXPECT_EQ(b->ask("account_register", register_input(email, kPassword, "B")).message(),
            "этот email уже зарегистрирован: войдите");
  Answer login = b->ask("account_login", login_input(email, kPassword, "B"));
  ASSERT_TRUE(succeeded(login));
  const json& status = login.value["status"];
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["email"], email);
  EXPECT_EQ(status["server"], server().url());
  ASSERT_TRUE(status["deviceId"].is_string());
  const std::string b_id = status["deviceId"];
  EXPECT_NE(b_id, a_id);
  EXPECT_EQ(login.value["wordsReplaced"], true);

  Answer backup = b->ask("backup_status");
  ASSERT_TRUE(succeeded(backup));
  EXPECT_EQ(backup.value["hasKey"], true);
  EXPECT_EQ(backup.value["keyOnDevice"], true);
  // The recovery copy came through the server intact: A's words open B's key record now,
  // B's former words no longer do.
  EXPECT_EQ(b->ask("backup_words_verify", {{"words", words}}).line, "ok\ttrue");
  EXPECT_EQ(b->ask("backup_words_verify", {{"words", own_words}}).line, "ok\tfalse");

  EXPECT_EQ(b->ask("account_login", login_input(email, kPassword, "B")).message(),
            "устройство уже вошло в аккаунт: сначала выйдите");

  // Both installations in creation order, each marked current only on itself.
  for (auto [d, self] : {std::pair{a.get(), a_id}, std::pair{b.get(), b_id}}) {
    Answer list = d->ask("account_devices");
    ASSERT_TRUE(succeeded(list));
    ASSERT_EQ(list.value.size(), 2u) << list.line;
    const std::vector<std::pair<std::string, std::string>> expected = {{a_id, "A"}, {b_id, "B"}};
    for (std::size_t i = 0; i < 2; ++i) {
      const json& item = list.value[i];
      EXPECT_EQ(item["id"], expected[i].first);
      EXPECT_EQ(item["name"], expected[i].second);
      EXPECT_EQ(item["platform"], "linux");
      EXPECT_EQ(item["current"], expected[i].first == self) << list.line;
      EXPECT_LE(item["createdAt"].get<std::int64_t>(), item["lastSeenAt"].get<std::int64_t>());
    }
  }
}

TEST_F(AccountFlow, ExpiredAccessIsRenewedOnceAndTheRotatedTokenKeepsWorking) {
  auto a = device("a");
  ASSERT_FALSE(register_account(*a, unique_email("renew"), "A").empty());

  // Twice: the second renewal can only work if the first stored the rotated refresh
  // token, since the server retires the old one.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(expire_access_tokens());
    const std::size_t mark = server().log().size();
    EXPECT_EQ(device_names(*a), std::vector<std::string>{"A"});
    const std::string requests = requests_since(server(), mark, "GET /v1/devices 200");
    EXPECT_EQ(count_lines(requests, "GET /v1/devices 401"), 1) << requests;
    EXPECT_EQ(count_lines(requests, "POST /v1/auth/refresh 200"), 1) << requests;
    EXPECT_EQ(count_lines(requests, "GET /v1/devices 200"), 1) << requests;
    EXPECT_TRUE(a->signed_in());
  }
}

TEST_F(AccountFlow, RevokedDeviceIsSignedOutOnItsNextRequest) {
  auto a = device("a");
  auto b = device("b");
  const std::string email = unique_email("revoke");
  ASSERT_FALSE(register_account(*a, email, "A").empty());
  const std::string b_id = sign_in(*b, email, kPassword, "B");
  ASSERT_FALSE(b_id.empty());

  Answer list = a->ask("account_devices");
  ASSERT_TRUE(succeeded(list));
  ASSERT_EQ(list.value.size(), 2u) << list.line;
  EXPECT_EQ(list.value[1]["name"], "B");
  EXPECT_EQ(list.value[1]["id"], b_id);
  EXPECT_EQ(list.value[1]["current"], false);

  EXPECT_EQ(a->ask("account_device_revoke", {{"id", b_id}}).line, "ok\tnull");
  EXPECT_EQ(device_names(*a), std::vector<std::string>{"A"});
  EXPECT_EQ(a->ask("account_device_revoke", {{"id", "00000000-0000-4000-8000-000000000000"}}).message(),
            "такого устройства в аккаунте нет");

  // B still holds a fresh access token; the server refuses it and the refresh token alike.
  const std::size_t mark = server().log().size();
  EXPECT_EQ(b->ask("account_devices").message(), kSignedOutByServer);
  const std::string requests = requests_since(server(), mark, "POST /v1/auth/refresh 401");
  EXPECT_EQ(count_lines(requests, "GET /v1/devices 401"), 1) << requests;
  EXPECT_EQ(count_lines(requests, "POST /v1/auth/refresh 401"), 1) << requests;
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*b));
  EXPECT_EQ(b->ask("account_devices").message(), kNotSignedIn);

  // Revoking its own id signs A out through the logout request, not a deletion.
  const std::size_t own_mark = server().log().size();
  Answer a_status = a->ask("account_status");
  ASSERT_TRUE(succeeded(a_status));
  EXPECT_EQ(a->ask("account_device_revoke", {{"id", a_status.value["deviceId"]}}).line, "ok\tnull");
  const std::string own = requests_since(server(), own_mark, "POST /v1/auth/logout 204");
  EXPECT_EQ(count_lines(own, "POST /v1/auth/logout 204"), 1) << own;
  EXPECT_EQ(own.find("DELETE "), std::string::npos) << own;
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*a));
}

TEST_F(AccountFlow, ResetWithTheWordsSignsEveryOtherDeviceOutAndReplacesThePassword) {
  auto a = device("a");
  auto b = device("b");
  auto c = device("c");
  const std::string email = unique_email("reset");
  const std::string words = register_account(*a, email, "A");
  ASSERT_FALSE(words.empty());
  ASSERT_FALSE(sign_in(*b, email, kPassword, "B").empty());

  auto reset_input = [&](const std::string& phrase) {
    return json{{"input",
                 {{"server", server().url()}, {"email", email}, {"words", phrase}, {"password", kNewPassword},
                  {"deviceName", "C"}}}};
  };
  // Well-formed words of another key: refused, and nothing changes for anybody.
  const std::string foreign = c->unconfirmed_words();
  ASSERT_FALSE(foreign.empty());
  EXPECT_EQ(c->ask("account_reset", reset_input(foreign)).message(), "слова не подходят к аккаунту с этим email");
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*c));
  EXPECT_EQ(device_names(*b), (std::vector<std::string>{"A", "B"}));

  Answer reset = c->ask("account_reset", reset_input(words));
  ASSERT_TRUE(succeeded(reset));
  EXPECT_EQ(reset.value["status"]["signedIn"], true);
  EXPECT_EQ(reset.value["status"]["email"], email);
  EXPECT_EQ(reset.value["status"]["server"], server().url());
  EXPECT_TRUE(reset.value["status"]["deviceId"].is_string());
  EXPECT_EQ(reset.value["wordsReplaced"], false);  // C had no words of its own
  Answer backup = c->ask("backup_status");
  ASSERT_TRUE(succeeded(backup));
  EXPECT_EQ(backup.value["keyOnDevice"], true);
  EXPECT_EQ(c->ask("backup_words_verify", {{"words", words}}).line, "ok\ttrue");

  // Everybody who had the old password is out; C alone is listed.
  EXPECT_EQ(device_names(*c), std::vector<std::string>{"C"});
  for (Device* d : {a.get(), b.get()}) {
    EXPECT_EQ(d->ask("account_devices").message(), kSignedOutByServer);
    ASSERT_NO_FATAL_FAILURE(expect_signed_out(*d));
  }

  EXPECT_EQ(a->ask("account_login", login_input(email, kPassword, "A")).message(), kBadCredentials);
  Answer again = a->ask("account_login", login_input(email, kNewPassword, "A"));
  ASSERT_TRUE(succeeded(again));
  EXPECT_EQ(again.value["status"]["signedIn"], true);
  EXPECT_EQ(again.value["wordsReplaced"], false);  // the key A always had
  EXPECT_EQ(device_names(*a), (std::vector<std::string>{"C", "A"}));
}

TEST_F(AccountFlow, PasswordChangeRefusesTheOldPasswordAndKeepsOtherDevices) {
  auto a = device("a");
  auto b = device("b");
  const std::string email = unique_email("change");
  ASSERT_FALSE(register_account(*a, email, "A").empty());
  ASSERT_FALSE(sign_in(*b, email, kPassword, "B").empty());

  auto change = [](const std::string& current, const std::string& password) {
    return json{{"input", {{"current", current}, {"password", password}}}};
  };
  EXPECT_EQ(a->ask("account_password_change", change("Не тот пароль совсем 0000", kNewPassword)).message(),
            "нынешний пароль неверный");

  // With its access token expired, the change is refused once, renewed and sent again
  // whole: the new password works afterwards.
  ASSERT_NO_FATAL_FAILURE(expire_access_tokens());
  const std::size_t mark = server().log().size();
  EXPECT_EQ(a->ask("account_password_change", change(kPassword, kNewPassword)).line, "ok\tnull");
  const std::string requests = requests_since(server(), mark, "POST /v1/auth/password 204");
  EXPECT_EQ(count_lines(requests, "POST /v1/auth/password 401"), 1) << requests;
  EXPECT_EQ(count_lines(requests, "POST /v1/auth/refresh 200"), 1) << requests;
  EXPECT_EQ(count_lines(requests, "POST /v1/auth/password 204"), 1) << requests;

  // Both devices stay signed in.
  EXPECT_TRUE(a->signed_in());
  EXPECT_EQ(device_names(*b), (std::vector<std::string>{"A", "B"}));

  EXPECT_EQ(b->ask("account_logout").line, "ok\t{\"serverNotified\":true}");
  EXPECT_EQ(b->ask("account_login", login_input(email, kPassword, "B")).message(), kBadCredentials);
  Answer login = b->ask("account_login", login_input(email, kNewPassword, "B"));
  ASSERT_TRUE(succeeded(login));
  EXPECT_EQ(login.value["status"]["signedIn"], true);
}

TEST_F(AccountFlow, LogoutTellsTheServerAndTheDeviceLeavesTheList) {
  auto a = device("a");
  auto b = device("b");
  const std::string email = unique_email("logout");
  ASSERT_FALSE(register_account(*a, email, "A").empty());
  const std::string b_id = sign_in(*b, email, kPassword, "B");
  ASSERT_FALSE(b_id.empty());

  EXPECT_EQ(b->ask("account_logout").line, "ok\t{\"serverNotified\":true}");
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*b));
  EXPECT_EQ(b->ask("account_devices").message(), kNotSignedIn);
  // The server revoked B: A no longer sees it.
  Answer list = a->ask("account_devices");
  ASSERT_TRUE(succeeded(list));
  ASSERT_EQ(list.value.size(), 1u) << list.line;
  EXPECT_EQ(list.value[0]["name"], "A");

  // Nothing left to log out: answered at once, nothing sent.
  const std::size_t mark = server().log().size();
  EXPECT_EQ(b->ask("account_logout").line, "ok\t{\"serverNotified\":true}");
  EXPECT_FALSE(b->signed_in());
  const std::string requests = requests_after_a_pause(server(), mark);
  EXPECT_EQ(requests.find("/v1/auth/logout"), std::string::npos) << requests;

  // B may sign in again, as a new device with the key it kept.
  const std::string again = sign_in(*b, email, kPassword, "B");
  ASSERT_FALSE(again.empty());
  EXPECT_NE(again, b_id);
  EXPECT_EQ(device_names(*a), (std::vector<std::string>{"A", "B"}));
}

// The server's window for failed logins, from the first failure in it.
constexpr std::int64_t kAttemptWindowMs = 10 * 60 * 1000;

// Every refusal a correct wait can read while between `least_ms` and `most_ms` of the
// window are left: the server's Retry-After is the whole seconds left, rounded up, and the
// client shows seconds below a minute and whole minutes, rounded up, from a minute on.
std::vector<std::string> locked_texts(std::int64_t least_ms, std::int64_t most_ms) {
  const auto seconds_up = [](std::int64_t ms) { return std::max<std::int64_t>(1, (ms + 999) / 1000); };
  std::vector<std::string> texts;
  for (std::int64_t s = seconds_up(least_ms); s <= seconds_up(most_ms); ++s) {
    std::string text = "слишком много неудачных попыток: подождите " +
                       (s < 60 ? std::to_string(s) + " с" : std::to_string((s + 59) / 60) + " мин");
    if (texts.empty() || texts.back() != text) texts.push_back(std::move(text));
  }
  return texts;
}

::testing::AssertionResult is_one_of(const std::string& text, const std::vector<std::string>& texts) {
  if (std::ranges::find(texts, text) != texts.end()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "\"" << text << "\" is none of:";
  for (const auto& t : texts) failure << "\n  \"" << t << "\"";
  return failure;
}

// Tight limits: two failed logins per e-mail, and access tokens that live less than the
// minute ahead of expiry at which the client renews them.
class AccountLimits : public DeviceTest {
 protected:
  static void SetUpTestSuite() { start({"--test-endpoints", "--max-attempts", "2", "--access-ttl-ms", "30000"}); }
};

TEST_F(AccountLimits, TooManyFailedLoginsAreRefusedWithTheWait) {
  auto a = device("a");
  auto c = device("c");
  const std::string email = unique_email("guess");
  ASSERT_FALSE(register_account(*a, email, "A").empty());

  // The first failure opens the window at a moment between these two readings of the
  // server's clock. Each login derives its key first, which takes seconds on a loaded
  // machine, so the wait the server gives is not always the whole window.
  const std::string wrong = "Совсем другой пароль для входа 55";
  const std::int64_t first_sent = now_ms();
  EXPECT_EQ(c->ask("account_login", login_input(email, wrong, "C")).message(), kBadCredentials);
  const std::int64_t first_answered = now_ms();
  EXPECT_EQ(c->ask("account_login", login_input(email, wrong, "C")).message(), kBadCredentials);

  // The address is held for the window; the right password waits as well, and the wait
  // shown is what was left of the window when the server refused it.
  const std::size_t mark = server().log().size();
  for (const std::string& password : {wrong, kPassword}) {
    SCOPED_TRACE(password == kPassword ? "the right password" : "a wrong password");
    const std::int64_t sent = now_ms();
    const std::string text = c->ask("account_login", login_input(email, password, "C")).message();
    const std::int64_t answered = now_ms();
    ASSERT_LT(answered - first_sent, kAttemptWindowMs) << "the logins took longer than the window itself";
    EXPECT_TRUE(is_one_of(text, locked_texts(kAttemptWindowMs - (answered - first_sent),
                                             kAttemptWindowMs - (sent - first_answered))));
  }
  const std::string requests = requests_since(server(), mark, "POST /v1/auth/login 429", 2);
  EXPECT_EQ(count_lines(requests, "POST /v1/auth/login 429"), 2) << requests;
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*c));
  // The device that was already signed in is not affected.
  EXPECT_EQ(device_names(*a), std::vector<std::string>{"A"});
}

TEST_F(AccountLimits, TokenThatExpiresWithinAMinuteIsRenewedBeforeTheRequest) {
  auto a = device("a");
  ASSERT_FALSE(register_account(*a, unique_email("ahead"), "A").empty());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::size_t mark = server().log().size();
    EXPECT_EQ(device_names(*a), std::vector<std::string>{"A"});
    const std::string requests = requests_since(server(), mark, "GET /v1/devices 200");
    EXPECT_EQ(count_lines(requests, "POST /v1/auth/refresh 200"), 1) << requests;
    EXPECT_EQ(count_lines(requests, "GET /v1/devices 200"), 1) << requests;
    EXPECT_EQ(count_lines(requests, "GET /v1/devices 401"), 0) << requests;
  }
}

// A server whose certificate the device has no reason to trust: it trusts only the CA of
// another server, freshly made for the suite.
class AccountTrust : public DeviceTest {
 protected:
  static void SetUpTestSuite() {
    start({"--test-endpoints"});
    other_dir_ = new TempDir;
    other_ = new ServerProcess(other_dir_->path() / "certs", {"--test-endpoints"});
  }
  static void TearDownTestSuite() {
    delete other_;
    other_ = nullptr;
    delete other_dir_;
    other_dir_ = nullptr;
    SharedServerTest::TearDownTestSuite();
  }
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(other_ && other_->started()) << "the second server did not start";
  }

  static TempDir* other_dir_;
  static ServerProcess* other_;
};

TempDir* AccountTrust::other_dir_ = nullptr;
ServerProcess* AccountTrust::other_ = nullptr;

TEST_F(AccountTrust, UntrustedCertificateIsRefusedAndNoSessionIsStored) {
  auto d = device_trusting("d", other_->cert_dir() / "ca.pem");
  const std::string email = unique_email("mitm");

  Answer refused = d->ask("account_login", login_input(email, kPassword, "D"));
  const std::string text = refused.message();
  EXPECT_TRUE(text.starts_with("сервер не отвечает: ")) << text;
  std::string lower = text;
  std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  EXPECT_NE(lower.find("certificate"), std::string::npos) << text;
  ASSERT_NO_FATAL_FAILURE(expect_signed_out(*d));
  // Not one request reached the untrusted server.
  const std::string requests = requests_after_a_pause(server(), 0);
  EXPECT_EQ(requests.find("/v1/"), std::string::npos) << requests;

  // The same device does reach the server it trusts, which answers for itself.
  Answer trusted = d->ask("account_login", {{"input",
                                             {{"server", other_->url()},
                                              {"email", email},
                                              {"password", kPassword},
                                              {"deviceName", "D"}}}});
  EXPECT_EQ(trusted.message(), kBadCredentials);
  const std::string answered = requests_since(*other_, 0, "POST /v1/auth/login 401");
  EXPECT_EQ(count_lines(answered, "POST /v1/auth/prelogin 200"), 1) << answered;
  EXPECT_EQ(count_lines(answered, "POST /v1/auth/login 401"), 1) << answered;
}

}  // namespace
}  // namespace plavo_sync::testing
