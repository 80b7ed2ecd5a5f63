// What the checks of the server against hostile clients share: the server they start, the
// crowd's server, the requests they send and what they ask the kernel about the server's
// end of a connection. Every client of theirs is a connection written by hand from a
// loopback address of its own (the whole of 127.0.0.0/8 is this machine), bounded in count
// and time.
#pragma once

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/harness.hpp"
#include "testing/hostile_clients.hpp"

struct sqlite3;

namespace plavo_sync::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string prelogin_request();

std::string status_line(const std::string& answer);

// Whether `condition` holds within `within`, asked every 20 ms.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds within) {
  for (const auto until = Clock::now() + within; !condition();) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The server's end of the client's connection: the bytes it holds unread, and those it has
// written that the client has not taken; none when it is gone. The kernel is asked about that
// one socket: /proc/net/tcp lists every socket of the machine, over a hundred thousand beside
// the crowds of other checks, and takes a quarter of a second to read.
struct ServerEnd {
  std::uint32_t unread = 0, unsent = 0;
  bool operator==(const ServerEnd&) const = default;
};
std::optional<ServerEnd> server_end(int server_port, const RawClient& client);

bool server_read_all(int server_port, const RawClient& client);

// The connections the server on `server_port` holds on its side, established or closed by
// their client but not yet by the server: each still takes a place of its table.
std::size_t server_connections(int server_port);

std::string devices_request(const std::string& token);

// The text of a push of `who`'s with this JSON body, kept alive or closing after its answer;
// or of `records`, as the body the server reads.
std::string push_request(const Account& who, const std::string& body, bool keep_alive = false);
std::string push_request(const Account& who, const json& records, bool keep_alive);

json record_item(const Account& who, const std::string& id, std::int64_t base, const Bytes& ciphertext, bool deleted);

// A push's header, its body announced at the batch limit and not sent: it holds that room.
std::string held_push(const Account& who);

// Whether the request waits for the rest of its body: nothing answered, nothing closed.
bool waits_for_its_body(RawClient& c);

// Runs `body` on a thread of its own inside a network namespace made for it, with loopback up
// and each /48 of `prefixes` routed to it whole, so that any address in them may be bound,
// as by hosts of those networks; what it leaves: empty, or why the namespace could not be made.
std::string in_network_of_its_own(const std::vector<std::string>& prefixes, const std::function<void()>& body);

// Whether the request was refused for want of room: 503 with a Retry-After.
bool refused_as_busy(RawClient& c);

// A file of the account's, uploaded and completed; its id.
std::string stored_file(const ServerProcess& server, const Account& a, const Bytes& sealed);

// The link's path of an upload announced by `owner` for `size` bytes.
std::string upload_path(const ServerProcess& server, const Account& owner, std::int64_t size);

// Whether a request sent on a fresh connection from `from` is answered with `status` within 5 s.
bool answered_within_5s(int port, const std::filesystem::path& ca, const std::string& from,
                        const std::string& request, const char* status = "HTTP/1.1 200");

// The middle of the times; an unanswered request counts as longer than any answered one.
std::chrono::milliseconds median_of(std::vector<std::chrono::milliseconds> times, std::size_t asked);

std::string shown(std::chrono::milliseconds t);

// The most a bystander's median time beside a crowd may be, from its floor: the same asks
// without the crowd, in the same run. Twice it, and 250 ms for the crowd's handshakes,
// bodies and writes beside it and ahead of it in its turn, on a loaded machine.
std::chrono::milliseconds bound_from_floor(std::chrono::milliseconds floor);

// The same beside a crowd that loads the machine as well as the server: plus the median of
// a request the crowd's target (the writer) has no part in, asked at the same moments. On two
// processors shared with other work a crowd of thousands of connections slows every request
// (a GET of the devices 150 ms to 1.5 s), which says nothing of the writer's turns; a push
// kept behind the crowd's writes still takes seconds where that GET takes little.
std::chrono::milliseconds bound_beside(std::chrono::milliseconds floor, std::chrono::milliseconds read_beside);

// The processors this process may run on (its affinity, as `nproc` counts them): on loopback a
// crowd's client threads run on the server's own processors, which no crowd from outside does.
int processors_here();

// The server's database held by a connection of the test's own, as a stalled disk would
// hold it: every write waits for the writer meanwhile, so a push's handler runs as long.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& file);
  ~HeldDatabase();

 private:
  sqlite3* db_ = nullptr;
};

class Hostile : public ::testing::Test {
 protected:
  // The server closes on these clients on purpose; a write after that must fail, not kill.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  void start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::move(args));
    ASSERT_TRUE(server_->started());
  }
  std::unique_ptr<RawClient> connect(const std::string& from, bool tls = true) const {
    return std::make_unique<RawClient>(server_->port(), dir_.path() / "certs" / "ca.pem", from, tls);
  }
  // How long a well-behaved request from an address of its own takes to be answered; fails
  // the test when it is not answered with 200.
  Clock::duration bystander_time() const {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    EXPECT_TRUE(c->secured());
    if (!c->secured()) return Clock::duration::max();
    c->send(prelogin_request());
    const std::string answer = c->read_until_closed(3s).substr(0, 12);
    EXPECT_EQ(answer, "HTTP/1.1 200");
    return Clock::now() - begin;
  }

  TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
};

// How CTest runs a check is marked where it is declared, by its fixture, and labelled so
// (server/CMakeLists.txt), so a check renamed keeps its place: those that time a bystander
// beside a load run alone; those that wait on the server's clocks take one processor.
class TimedHostile : public Hostile {};
class WaitingHostile : public Hostile {};

// The server as a crowd finds it: a connection table set outright, descriptors enough for
// it, and an account for the client that only wants to be served.
class Crowded : public Hostile {
 protected:
 protected:
  // `on_disk`: the store in a folder of the test's (--data), every commit flushed, as the
  // checks of the writer's time need it; else in memory. `more`: further arguments.
  void start_crowded(std::size_t places, bool on_disk = false, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--max-connections", std::to_string(places), "--test-endpoints"};
    args.insert(args.end(), more.begin(), more.end());
    if (on_disk) {
      args.push_back("--data");
      args.push_back((dir_.path() / "data").string());
    }
    server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::move(args), static_cast<long>(places) + 512);
    ASSERT_TRUE(server_->started());
    bystander_ = new_account(unique_email("bystander"));
    register_account(*server_, bystander_);
  }
  std::filesystem::path ca() const { return dir_.path() / "certs" / "ca.pem"; }
  // A fresh connection for each of `asks` requests, one every `every`, from 127.0.0.1: how
  // many were answered 200 within 5 s of starting to connect.
  int answered_in_time(int asks, std::chrono::milliseconds every) const {
    int answered = 0;
    for (int i = 0; i < asks; ++i) {
      const auto begin = Clock::now();
      auto c = connect("127.0.0.1");
      if (c->secured() && c->send(devices_request(bystander_.access))) {
        const std::string answer = c->read_until_closed(5s);
        if (answer.starts_with("HTTP/1.1 200") && Clock::now() - begin <= 5s) ++answered;
      }
      std::this_thread::sleep_for(every);
    }
    return answered;
  }
  // One one-record push of the bystander's on a fresh connection from 127.0.0.1: how long it
  // took to be answered 200 with its record accepted, or none (the answer printed).
  std::optional<std::chrono::milliseconds> timed_bystander_push() const {
    const auto begin = Clock::now();
    auto client = connect("127.0.0.1");
    const std::string request = push_request(
        bystander_, json::array({record_item(bystander_, hex(random_bytes(8)), 0, random_bytes(100), false)}), false);
    if (!client->secured() || !client->send(request)) return std::nullopt;
    const std::string answer = client->read_until_closed(10s);
    if (answer.starts_with("HTTP/1.1 200") && answer.find("\"accepted\"") != std::string::npos) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    std::printf("[ figures  ] a bystander's push unanswered: %s\n", status_line(answer).c_str());
    return std::nullopt;
  }
  // One GET of the bystander's devices on a fresh connection from 127.0.0.1, which the writer
  // has no part in: how long it took to be answered 200, or none.
  std::optional<std::chrono::milliseconds> timed_bystander_read() const {
    const auto begin = Clock::now();
    auto reader = connect("127.0.0.1");
    if (reader->secured() && reader->send(devices_request(bystander_.access)) &&
        reader->read_until_closed(10s).starts_with("HTTP/1.1 200")) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    }
    return std::nullopt;
  }
  // Raises this process's own open-file limit: a crowd holds thousands of sockets.
  static void SetUpTestSuite() {
    Hostile::SetUpTestSuite();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }

  Account bystander_;
};

// The same marks for the crowds (see TimedHostile): those that time a bystander run alone
// (beside three other crowds their medians doubled), those that wait on the server's clocks
// use a tenth of a processor or less and take one.
class TimedCrowded : public Crowded {};
class WaitingCrowded : public Crowded {};

}  // namespace plavo_sync::testing
