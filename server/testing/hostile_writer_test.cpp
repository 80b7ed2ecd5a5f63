// The server's writer against crowds that keep it busy: accounts pushing 500 records at a
// time, large uploads back to back, patient accounts that ask no more often than an honest
// client, networks holding its waiting places: a bystander's push is served in its turn, and
// the bearer check never waits for the writer.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/hostile_fixture.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

// Accounts that push 500 records at a time without end, each on `connections_each`
// connections kept alive from an address of its own (127.60.0.0/24), four connections to a
// thread, each thread sending on all of its connections before reading their answers.
// Bounded: they stop with the object; each answer is waited for at most 10 s.
class BusyWriters {
 public:
  BusyWriters(const ServerProcess& server, std::vector<Account> accounts, int connections_each)
      : server_(server), accounts_(std::move(accounts)) {
    constexpr int kPerThread = 4;
    const int threads = static_cast<int>(accounts_.size()) * connections_each / kPerThread;
    for (int t = 0; t < threads; ++t) {
      const auto account = static_cast<std::size_t>(t * kPerThread / connections_each);
      load_.start([this, account] { push(account, kPerThread); });
    }
  }
  ~BusyWriters() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t answered() const { return answered_; }
  std::int64_t busy() const { return busy_; }
  std::int64_t opened() const { return opened_; }

 private:
  void push(std::size_t account, int connections) {
    const Account& who = accounts_[account];
    const std::string from = "127.60.0." + std::to_string(account + 1);
    json records = json::array();
    for (int i = 0; i < 500; ++i) records.push_back(record_item(who, "w-" + std::to_string(i), 0, random_bytes(16), false));
    // Base 0 over records that exist: conflicts, which the writer checks as it would accept them.
    const std::string request = push_request(who, records, true);
    std::vector<std::unique_ptr<RawClient>> clients(static_cast<std::size_t>(connections));
    while (!load_.stopping()) {
      for (auto& c : clients) {
        if (!c || c->closed() || !c->secured()) {
          c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
          ++opened_;
        }
        if (c->secured()) c->send(request);
        else std::this_thread::sleep_for(10ms);
      }
      for (auto& c : clients) {
        if (load_.stopping()) break;  // its connections go with it; the answers still due are not waited for
        if (!c->secured()) continue;
        const RawAnswer answer = c->read_answer(10s);
        if (answer.status == 200) ++answered_;
        else if (answer.status == 503) ++busy_;
        if (answer.status == 0) c.reset();
      }
    }
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  std::atomic<std::int64_t> answered_{0}, busy_{0}, opened_{0};
  LoadThreads load_;  // last, so that it stops before the rest goes
};
// A bystander's one-record push on a fresh connection, 20 times, beside 32 accounts that
// keep the writer busy with 500-record pushes on 2,048 connections: served in its turn, not
// behind every write that came before it nor behind the crowd's requests for the workers;
// a GET of its devices beside it, for what the writer has no part in. About 20 s; under a
// sanitizer, where each request takes seconds beside the writers, 128 connections and half
// of them on 6 asks.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideAccountsThatKeepTheWriterBusy) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(4096, true));
  std::vector<Account> accounts(32);
  for (auto& a : accounts) {
    a = new_account(unique_email("writer"));
    register_account(*server_, a);
  }
  std::vector<std::chrono::milliseconds> floors;
  for (int i = 0; i < 10; ++i) {
    if (const auto took = timed_bystander_push()) floors.push_back(*took);
  }
  const auto floor = median_of(floors, 10);
  {
    // On two processors the crowd's 512 threads and 2,048 handshakes took the server's own
    // processors from it: answers came after the crowd's 10 s, its writers opened their
    // connections again (15,000-20,000 in a run instead of 2,048), and those handshakes held
    // up everyone's, the bystander's GET as long as its push. A crowd from outside brings its
    // own processors; here a quarter of the connections still holds every waiting place.
    BusyWriters writers(*server_, accounts, kSanitized ? 4 : processors_here() > 2 ? 64 : 16);
    std::this_thread::sleep_for(kSanitized ? 10s : 4s);
    constexpr std::size_t kAsks = kSanitized ? 6 : 20;
    std::vector<std::chrono::milliseconds> times, reads;
    for (std::size_t i = 0; i < kAsks; ++i) {
      // A read beside it, for what the writer has no part in.
      if (const auto took = timed_bystander_read()) reads.push_back(*took);
      if (const auto took = timed_bystander_push()) times.push_back(*took);
    }
    const std::int64_t answered = writers.answered(), busy = writers.busy(), opened = writers.opened();
    writers.stop();
    const auto median = median_of(times, kAsks);
    std::printf("[ figures  ] the bystander's push median %s (%zu of %zu answered; floor %s), its GET of the devices "
                "%s; the writers had %lld answered, %lld refused as busy, on %lld connections opened\n",
                shown(median).c_str(), times.size(), kAsks, shown(floor).c_str(), shown(median_of(reads, kAsks)).c_str(),
                static_cast<long long>(answered), static_cast<long long>(busy), static_cast<long long>(opened));
    EXPECT_EQ(floors.size(), 10u);
    EXPECT_EQ(times.size(), kAsks);
    EXPECT_GT(answered, 0) << "the writers were not served at all";
    if (!kSanitized) {
      EXPECT_LT(median, bound_beside(floor, median_of(reads, kAsks)));
    }
  }
}
struct RefusedRestCase {
  const char* name;
  std::size_t body_bytes;
  bool expects_continue;
  bool kept;  // the connection goes on to the next request
};
// A push whose account holds every waiting place at the writer is refused 503 on its header;
// its client sends the rest of the body only then, as one that reads an early answer does,
// and its next request on the same connection. A small sized body is read and thrown away
// and the connection serves the next request, so a crowd's retries cost no handshake each;
// a larger one, or one whose client waits for 100 Continue (and may never send it), ends
// the connection as before. Bounded: at most 40 tries a case, each answer waited for 1 s
// (5 s under a sanitizer).
TEST_F(Crowded, APushRefusedForTheWriterOnItsHeaderKeepsItsConnectionWhenItsRestIsSmall) {
  start_crowded(1024);
  const RefusedRestCase cases[] = {
      {"a push of a few hundred records", 64 * 1024, false, true},
      {"a push of 2 MiB", 2 * 1024 * 1024, false, false},
      {"a push that waits for 100 Continue", 64 * 1024, true, false},
  };
  // The bystander's own account keeps every waiting place, so its next push has no room.
  BusyWriters writers(*server_, {bystander_}, 64);
  std::this_thread::sleep_for(2s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = json{{"records", json::array({record_item(bystander_, "refused", 0, random_bytes(100), false)})}}.dump();
    body.resize(c.body_bytes, ' ');
    const std::string head = "POST /v1/sync/records HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             bystander_.access + "\r\nContent-Type: application/json\r\n" +
                             (c.expects_continue ? "Expect: 100-continue\r\n" : "") +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::unique_ptr<RawClient> client;
    RawAnswer refused;
    for (int attempt = 0; attempt < 40 && refused.status != 503; ++attempt) {
      client = connect("127.0.0.1");
      ASSERT_TRUE(client->secured());
      client->send(head);
      refused = client->read_answer(kSanitized ? 5s : 1s);
      // No early answer: the writer had room for it this time; its body goes, and again.
      if (refused.status == 0) client->send(body);
    }
    ASSERT_EQ(refused.status, 503) << "no push was refused on its header";
    client->send(body);
    client->send(devices_request(bystander_.access));
    const std::string next = status_line(client->read_until_closed(5s));
    const bool closing = refused.head.find("Connection: close") != std::string::npos;
    std::printf("[ figures  ] %s, refused on its header (%s): the next request on its connection: %s\n", c.name,
                closing ? "closing" : "kept alive", next.empty() ? "none" : next.c_str());
    EXPECT_EQ(!closing, c.kept);
    EXPECT_EQ(next.starts_with("HTTP/1.1 200"), c.kept) << next;
  }
}
// Accounts that store files of `file_bytes` (the largest, 25 MiB, unless told) back to back
// without end: announce, PUT, complete and delete again (so the quota never ends it), each
// account on one connection kept alive from an address of its own (127.62.0.0/24). Keeps
// how long each `complete` took. Bounded: they stop with the object; each answer is waited
// for at most 20 s (a minute under a sanitizer).
class BackToBackUploads {
 public:
  BackToBackUploads(const ServerProcess& server, std::vector<Account> accounts,
                    std::size_t file_bytes = static_cast<std::size_t>(kMaxFileBytes))
      : server_(server),
        accounts_(std::move(accounts)),
        bytes_(random_bytes(file_bytes)),
        stored_each_(std::make_unique<std::atomic<std::int64_t>[]>(accounts_.size())) {
    for (std::size_t a = 0; a < accounts_.size(); ++a) load_.start([this, a] { upload(a); });
  }
  ~BackToBackUploads() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t stored() const { return stored_; }
  std::int64_t refused() const {
    std::lock_guard lock(mutex_);
    std::int64_t all = 0;
    for (const auto& [step, count] : failed_) all += count;
    return all;
  }
  // Files stored by each uploader, in the accounts' order.
  std::vector<std::int64_t> stored_each() const {
    std::vector<std::int64_t> each;
    for (std::size_t a = 0; a < accounts_.size(); ++a) each.push_back(stored_each_[a]);
    return each;
  }
  std::vector<std::chrono::milliseconds> completes() const {
    std::lock_guard lock(mutex_);
    return completes_;
  }
  // The steps refused or cut, by step and status (0: no answer in time, -1: not sent whole),
  // as "put 0 x3".
  std::string failed_steps() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [step, count] : failed_) out += (out.empty() ? "" : ", ") + step + " x" + std::to_string(count);
    return out.empty() ? "none" : out;
  }

 private:
  static std::string request(const char* method, const std::string& path, const Account& who, std::string_view body,
                             const char* type = "application/json") {
    std::string r = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!who.access.empty()) r += "Authorization: Bearer " + who.access + "\r\n";
    r += "Content-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    r += body;
    return r;
  }

  // How long a step's body may stall and its answer take. Under a sanitizer on two
  // processors beside the busy writers, 5 and 20 s were too short for a 4 MiB PUT (86 steps
  // cut in four minutes): every uploader started its file again and again and none was
  // stored, where the server itself lets a body stall 10 s and go at 8 KiB/s.
  static constexpr auto kStall = kSanitized ? 30s : 5s;
  static constexpr auto kPatience = kSanitized ? 60s : 20s;

  void upload(std::size_t account) {
    const Account& who = accounts_[account];
    const Account by_link;  // a PUT to the link carries no token
    const std::string from = "127.62.0." + std::to_string(account + 1);
    std::unique_ptr<RawClient> c;
    const auto ask = [&](const std::string& req) {
      if (!c || c->closed() || !c->secured()) c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
      if (!c->secured() || !c->send(req, kStall)) {
        c.reset();
        return RawAnswer{.status = -1};  // not sent whole
      }
      RawAnswer answer = c->read_answer(kPatience);
      if (answer.status == 0) c.reset();
      return answer;
    };
    while (!load_.stopping()) {
      const std::string file = "/v1/files/" + hex(random_bytes(16));
      const RawAnswer announced =
          ask(request("POST", file + "/upload", who, json{{"size", bytes_.size()}, {"key_id", b64(who.key_id)}}.dump()));
      if (announced.status != 200) {
        failed("announce", announced.status);
        std::this_thread::sleep_for(100ms);
        continue;
      }
      const std::string url = json::parse(announced.body)["link"]["url"];
      if (load_.stopping()) break;  // each step may take seconds under a sanitizer
      if (const int put = ask(request("PUT", url.substr(url.find("/store/")), by_link, bytes_, "application/octet-stream")).status;
          put != 200) {
        failed("put", put);
        continue;
      }
      if (load_.stopping()) break;
      const auto begin = Clock::now();
      const int completed = ask(request("POST", file + "/complete", who, "{}")).status;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
      if (completed != 204) {
        failed("complete", completed);
        continue;
      }
      ++stored_;
      ++stored_each_[account];
      {
        std::lock_guard lock(mutex_);
        completes_.push_back(took);
      }
      if (const int deleted = ask(request("DELETE", file, who, "")).status; deleted != 204) failed("delete", deleted);
    }
  }
  void failed(const char* step, int status) {
    std::lock_guard lock(mutex_);
    ++failed_[std::string(step) + " " + std::to_string(status)];
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  const Bytes bytes_;
  std::atomic<std::int64_t> stored_{0};
  std::unique_ptr<std::atomic<std::int64_t>[]> stored_each_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> completes_;
  std::map<std::string, std::int64_t> failed_;
  LoadThreads load_;  // last, so that it stops before the rest goes
};
// A bystander's one-record push on a fresh connection, 20 times, beside 8 accounts storing
// 25 MiB files back to back, each from a network of its own: the files' bytes take no turn of
// the writer from the records, and a `complete` waits for no file's bytes either. (Fewer
// networks than the writer's places, each with one step at a time: what it measures is the
// time, not who gives way when the places are full, which the check of networks holding one
// each shows.) About 15 s; under a sanitizer, where each upload takes many seconds, 4
// uploaders, the asks once one file is stored, and no bound.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideBackToBackLargeUploads) {
  constexpr int kUploaders = kSanitized ? 4 : 8;
  ASSERT_NO_FATAL_FAILURE(start_crowded(1024, true));
  std::vector<Account> accounts(kUploaders);
  for (auto& a : accounts) {
    a = new_account(unique_email("uploader"));
    register_account(*server_, a);
  }
  // The floors: the bystander's push alone, and one uploader's completions alone.
  std::vector<std::chrono::milliseconds> floors;
  for (int i = 0; i < 10; ++i) {
    if (const auto took = timed_bystander_push()) floors.push_back(*took);
  }
  const auto floor = median_of(floors, 10);
  std::chrono::milliseconds complete_floor = std::chrono::milliseconds::max();
  {
    BackToBackUploads alone(*server_, {accounts[0]});
    for (const auto until = Clock::now() + (kSanitized ? 120s : 30s); alone.stored() < 3 && Clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    alone.stop();
    const auto completes = alone.completes();
    if (!completes.empty()) complete_floor = median_of(completes, completes.size());
  }
  BackToBackUploads uploads(*server_, accounts);
  std::this_thread::sleep_for(3s);
  for (const auto until = Clock::now() + 60s; kSanitized && uploads.stored() == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
  }
  constexpr std::size_t kAsks = kSanitized ? 6 : 20;
  std::vector<std::chrono::milliseconds> times;
  for (std::size_t i = 0; i < kAsks; ++i) {
    if (const auto took = timed_bystander_push()) times.push_back(*took);
    std::this_thread::sleep_for(200ms);
  }
  uploads.stop();
  const auto completes = uploads.completes();
  const auto median = median_of(times, kAsks);
  const auto worst = times.size() == kAsks ? *std::max_element(times.begin(), times.end()) : 0ms;
  const auto complete_median = completes.empty() ? std::chrono::milliseconds::max() : median_of(completes, completes.size());
  const auto complete_worst = completes.empty() ? 0ms : *std::max_element(completes.begin(), completes.end());
  std::printf("[ figures  ] beside %d uploaders: the bystander's push median %s, worst %s (%zu of %zu answered; "
              "floor %s); %lld files of 25 MiB stored, %lld steps refused; their complete median %s, worst %s "
              "(alone %s)\n",
              kUploaders, shown(median).c_str(), times.size() == kAsks ? shown(worst).c_str() : "unanswered",
              times.size(), kAsks, shown(floor).c_str(), static_cast<long long>(uploads.stored()),
              static_cast<long long>(uploads.refused()), shown(complete_median).c_str(), shown(complete_worst).c_str(),
              shown(complete_floor).c_str());
  EXPECT_EQ(floors.size(), 10u);
  EXPECT_EQ(times.size(), kAsks);
  EXPECT_GT(uploads.stored(), 0) << "the uploads were not served at all";
  ASSERT_NE(complete_floor, std::chrono::milliseconds::max()) << "one uploader alone stored nothing";
  if (!kSanitized) {
    EXPECT_LT(median, bound_from_floor(floor));
    EXPECT_LT(complete_median, bound_from_floor(complete_floor));
  }
}
// Accounts that each push their own 500 records again (each over its last version), one
// push every 1.1 s, on a connection kept alive from one of `addresses` addresses
// (127.64.0.0/24), a thread each: a crowd that asks no more often than an honest client,
// each of whose writes holds the writer for 500 rows. Bounded: they stop with the object;
// an answer is waited for at most 10 s.
class PatientCrowd {
 public:
  PatientCrowd(const ServerProcess& server, std::vector<Account> accounts, int addresses, std::size_t bytes)
      : server_(server), accounts_(std::move(accounts)), addresses_(addresses), bytes_(bytes) {
    for (std::size_t a = 0; a < accounts_.size(); ++a) load_.start([this, a] { push(a); });
  }
  ~PatientCrowd() { stop(); }
  void stop() { load_.stop(); }
  std::int64_t answered() const { return answered_; }
  std::int64_t busy() const { return busy_; }
  // The median time of the crowd's answered pushes.
  std::chrono::milliseconds median_push() const {
    std::lock_guard lock(mutex_);
    return times_.empty() ? 0ms : median_of(times_, times_.size());
  }

 private:
  // The crowd writes its bodies and reads its answers' versions by hand: this program is
  // built without optimisation, and 500 records a push through the JSON library took five
  // times the processor time of the server it loads, so that the crowd, not the server,
  // set the bystander's times on two cores. Each record keeps its ciphertext from push to
  // push; the server stores each push over the last all the same.
  void push(std::size_t account) {
    constexpr int kRecords = 500;
    const Account& who = accounts_[account];
    const std::string from = "127.64.0." + std::to_string(static_cast<int>(account) % addresses_ + 1);
    std::vector<std::int64_t> versions(kRecords, 0);
    const std::string key_id = b64(who.key_id);
    std::vector<std::string> tails(kRecords);  // each record's fields after its version
    for (std::string& tail : tails) {
      tail = R"(,"key_id":")" + key_id + R"(","ciphertext":")" + b64(random_bytes(bytes_)) + R"(","deleted":false})";
    }
    std::unique_ptr<RawClient> c;
    // Spread over the first period, so that the crowd does not ask all at once.
    auto next = Clock::now() + std::chrono::milliseconds(static_cast<int>(account) * 1100 / static_cast<int>(accounts_.size()));
    while (!load_.stopping()) {
      while (Clock::now() < next && !load_.stopping()) std::this_thread::sleep_for(10ms);
      if (load_.stopping()) break;
      next += 1100ms;
      std::string body = R"({"records":[)";
      for (std::size_t i = 0; i < tails.size(); ++i) {
        if (i > 0) body += ',';
        body += R"({"record_id":"p-)" + std::to_string(i) + R"(","base_version":)" + std::to_string(versions[i]) + tails[i];
      }
      body += "]}";
      if (!c || c->closed() || !c->secured()) c = std::make_unique<RawClient>(server_.port(), server_.cert_dir() / "ca.pem", from);
      const auto begin = Clock::now();
      if (!c->secured() || !c->send(push_request(who, body, true))) {
        c.reset();
        continue;
      }
      const RawAnswer answer = c->read_answer(10s);
      if (answer.status == 200) {
        // The results come in the records' order, each with one version.
        constexpr std::string_view kVersion = R"("version":)";
        std::size_t at = 0;
        for (std::int64_t& version : versions) {
          if ((at = answer.body.find(kVersion, at)) == std::string::npos) break;
          at += kVersion.size();
          version = std::strtoll(answer.body.c_str() + at, nullptr, 10);
        }
        ++answered_;
        std::lock_guard lock(mutex_);
        times_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin));
      } else if (answer.status == 503) {
        ++busy_;
      } else if (answer.status == 0) {
        c.reset();
      }
    }
  }

  const ServerProcess& server_;
  std::vector<Account> accounts_;
  int addresses_;
  std::size_t bytes_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> times_;
  std::atomic<std::int64_t> answered_{0}, busy_{0};
  LoadThreads load_;  // last, so that it stops before the rest goes
};
// The bystander's one-record pushes, `asks` of them `every` apart: their times, answered
// ones only, and how many were asked.
std::vector<std::chrono::milliseconds> timed_pushes(const std::function<std::optional<std::chrono::milliseconds>()>& push,
                                                    std::size_t asks, std::chrono::milliseconds every) {
  std::vector<std::chrono::milliseconds> times;
  for (std::size_t i = 0; i < asks; ++i) {
    const auto begin = Clock::now();
    if (const auto took = push()) times.push_back(*took);
    std::this_thread::sleep_for(every - std::min(every, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin)));
  }
  return times;
}
// 80 accounts from 24 addresses, each pushing its 500 records of 1.5 KiB once every 1.1 s
// (a write holds the writer some 30 ms), the writer full most of the time; where a fast
// machine still leaves it room after 3 s, the crowd grows to twice as many accounts, then
// four times, so that the writer is full whatever the machine. Beside it a bystander
// pushing one record a second from an address of its own is answered 20 times of 20, and
// waits for no more than one write of each of the crowd's networks. With more networks than
// the writer has places, each of them mostly holds one place, as the bystander's does: then
// which of equals gives way decides, and a server that let the one that joined last give way
// pushed the bystander out (1-7 of its 20 pushes refused in each of nine runs, where with 8
// networks, two places each, it was seldom the largest holder). Each of the crowd's networks
// still asks three times as often as the bystander. Its median is held to its floor (its
// pushes with nothing else running) and to that round of the crowd's writes (one of them
// timed alone, or as the crowd's answered writes paced them beside the bystander where that
// is longer), with half a round to spare, all measured in the same run: on a machine busy
// with other work every write takes longer, and the round with it. A bystander that waited
// for each account's turn would wait three such rounds or more. About 40 s, 50 where the
// crowd grows; under a sanitizer 20 accounts from 8 addresses and 6 asks.
TEST_F(TimedCrowded, APatientCrowdOfAccountsCannotWinTheWritersPlacesFromABystander) {
  constexpr std::size_t kAccounts = kSanitized ? 20 : 80, kMostAccounts = 4 * kAccounts, kAsks = kSanitized ? 6 : 20;
  constexpr std::size_t kCiphertext = 1536;
  constexpr int kAddresses = kSanitized ? 8 : 24;
  ASSERT_NO_FATAL_FAILURE(start_crowded(512, true));
  std::vector<Account> accounts;
  const auto grow_to = [&](std::size_t count) {
    while (accounts.size() < count) {
      accounts.push_back(new_account(unique_email("patient")));
      register_account(*server_, accounts.back());
    }
  };
  grow_to(kAccounts);
  const auto push = [this] { return timed_bystander_push(); };
  const auto floor_times = timed_pushes(push, 10, 100ms);
  const auto floor = median_of(floor_times, 10);
  // One of the crowd's writes alone: its first account's, five times, as the crowd sends it.
  std::chrono::milliseconds alone{};
  {
    PatientCrowd one(*server_, {accounts[0]}, 1, kCiphertext);
    for (const auto until = Clock::now() + 30s; one.answered() < 5 && one.busy() == 0 && Clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    alone = one.median_push();
  }
  std::vector<std::chrono::milliseconds> times;
  std::int64_t answered = 0, answered_beside = 0, busy = 0;
  std::chrono::milliseconds crowd_push{}, window{};
  {
    std::unique_ptr<PatientCrowd> crowd;
    for (std::size_t count = kAccounts;; count *= 2) {
      grow_to(count);
      crowd = std::make_unique<PatientCrowd>(*server_, accounts, kAddresses, kCiphertext);
      std::this_thread::sleep_for(3s);
      if (kSanitized || crowd->busy() > 0 || count >= kMostAccounts) break;
      crowd.reset();
    }
    const std::int64_t answered_before = crowd->answered();
    const auto window_begin = Clock::now();
    times = timed_pushes(push, kAsks, 1s);
    window = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - window_begin);
    answered = crowd->answered();
    answered_beside = answered - answered_before;
    busy = crowd->busy();
    crowd_push = crowd->median_push();
    crowd->stop();
  }
  const auto median = median_of(times, kAsks);
  const auto worst = times.empty() ? 0ms : *std::max_element(times.begin(), times.end());
  // A write of the crowd's as long as it took beside the bystander: with the writer full,
  // the window over the writes answered in it. The crowd's own threads share the
  // processors with the server, so on a busy machine this is longer than the write alone.
  const auto write = std::max(alone, answered_beside > 0 ? window / answered_beside : alone);
  const auto round = (kAddresses + 1) * write;  // a write of each network's, and its own
  const auto bound = 2 * floor + round + round / 2;
  std::printf("[ figures  ] beside %zu patient accounts (%lld pushes answered, median %s, one write alone %s and "
              "beside the bystander %s; %lld refused as busy): the bystander's push %zu of %zu answered, median %s, "
              "worst %s; its floor %s, its bound %s\n",
              accounts.size(), static_cast<long long>(answered), shown(crowd_push).c_str(), shown(alone).c_str(),
              shown(write).c_str(), static_cast<long long>(busy), times.size(), kAsks, shown(median).c_str(),
              shown(worst).c_str(), shown(floor).c_str(), shown(bound).c_str());
  EXPECT_EQ(floor_times.size(), 10u);
  EXPECT_EQ(times.size(), kAsks) << "not every push of the bystander's was answered";
  EXPECT_GT(answered, 0) << "the crowd was not served at all";
  if (!kSanitized) {
    EXPECT_GT(busy, 0) << "the crowd never filled the writer";
    EXPECT_LT(median, bound);
  }
}
// The bystander beside both crowds at once, on a store on a slow disk (every flush 20 ms
// longer, as a spinning disk's): 32 accounts pushing 500 records at a time on 64
// connections each, and 8 accounts storing 25 MiB files back to back. Many accounts'
// commits share one flush, and file bytes are flushed outside the writer, so its push is
// answered 20 times of 20 near its floor, and every uploader stores its files beside them.
// On two processors the crowd is lighter: 16 connections each and 4 MiB files (what the
// writer sees of a file, its row and the slow disk's flush, costs the same for any size,
// while there each 25 MiB took 47-57 s to arrive beside the crowd, about the minute the
// check gives every uploader). About 30 s on two processors; under a sanitizer 4
// connections each, 4 uploaders of 4 MiB files and 6 asks.
TEST_F(TimedCrowded, ABystandersPushIsServedBesideWritersAndUploadsTogether) {
  // The slow disk is for the bound, which a sanitized server is too slow to be held to: there
  // the uploads, each flush of their bytes held too, stored nothing in four minutes.
  constexpr auto kSlowFlush = kSanitized ? 0ms : 20ms;
  const bool lighter = kSanitized || processors_here() <= 2;
  const std::size_t file_bytes = lighter ? 4 * 1024 * 1024 : static_cast<std::size_t>(kMaxFileBytes);
  ASSERT_NO_FATAL_FAILURE(start_crowded(4096, true, {"--test-flush-delay-ms", std::to_string(kSlowFlush.count())}));
  std::vector<Account> writers_accounts(32), uploaders(kSanitized ? 4 : 8);
  for (auto* group : {&writers_accounts, &uploaders}) {
    for (auto& a : *group) {
      a = new_account(unique_email("crowd"));
      register_account(*server_, a);
    }
  }
  constexpr std::size_t kAsks = kSanitized ? 6 : 20;
  const auto push = [this] { return timed_bystander_push(); };
  const auto floor_times = timed_pushes(push, 10, 100ms);
  const auto floor = median_of(floor_times, 10);
  // Beside the crowds each push follows a GET of the devices, which the writer has no part
  // in: what the crowds' load alone costs a request on this machine, in the same moments.
  std::vector<std::chrono::milliseconds> reads;
  const auto read_then_push = [&] {
    if (const auto took = timed_bystander_read()) reads.push_back(*took);
    return timed_bystander_push();
  };
  std::vector<std::chrono::milliseconds> times;
  std::int64_t answered = 0, opened = 0, refused = 0;
  std::string failed_steps;
  std::vector<std::int64_t> stored;
  const auto wait = kSanitized ? 120s : 60s;
  {
    // On two processors a quarter of the connections, as beside the writers alone: there the
    // crowd's 512 threads and 2,048 handshakes took the processors from the server, the crowd
    // opened its connections again (3,000-6,000 in a run instead of 2,048), and those
    // handshakes kept the bystander's own from being served in time (19 of 20 answered, its
    // GET too, in one run of four beside other work).
    BusyWriters writers(*server_, writers_accounts, kSanitized ? 4 : processors_here() > 2 ? 64 : 16);
    BackToBackUploads uploads(*server_, uploaders, file_bytes);
    // Measured once both crowds are under way: the writers answered, the first file stored.
    eventually([&] { return writers.answered() > 0 && uploads.stored() > 0; }, wait);
    times = timed_pushes(read_then_push, kAsks, 200ms);
    answered = writers.answered();
    // Every uploader has its turn beside the writers: a file each, within a minute more.
    eventually(
        [&] {
          const auto each = uploads.stored_each();
          return *std::min_element(each.begin(), each.end()) > 0;
        },
        wait);
    stored = uploads.stored_each();
    refused = uploads.refused();
    failed_steps = uploads.failed_steps();
    opened = writers.opened();
    uploads.stop();
    writers.stop();
  }
  const auto median = median_of(times, kAsks);
  const auto read = median_of(reads, kAsks);
  // Beside the crowd its push waits out, besides its floor's, the flushes of the commit
  // under way and of the one it shares, on the slow disk, and what the crowds' load costs
  // any request at those moments (see bound_beside). The server this check was written for
  // pushed the bystander out (17 and 18 of 20 answered), which the count below tells.
  const auto bound = bound_beside(floor + kSlowFlush, read);  // twice the floor: the two slow flushes
  std::string each;
  for (const std::int64_t n : stored) each += (each.empty() ? "" : " ") + std::to_string(n);
  std::printf("[ figures  ] beside 32 writing accounts (%lld pushes answered, %lld connections opened) and %zu uploaders "
              "(files stored: %s; %lld steps refused or cut: %s): the bystander's push %zu of %zu answered, median %s; its "
              "floor %s, its GET beside %s (%zu answered), its bound %s\n",
              static_cast<long long>(answered), static_cast<long long>(opened), uploaders.size(), each.c_str(),
              static_cast<long long>(refused), failed_steps.c_str(), times.size(), kAsks, shown(median).c_str(), shown(floor).c_str(),
              shown(read).c_str(), reads.size(), shown(bound).c_str());
  EXPECT_EQ(floor_times.size(), 10u);
  EXPECT_EQ(times.size(), kAsks);
  EXPECT_GT(answered, 0) << "the writers were not served at all";
  EXPECT_GE(*std::min_element(stored.begin(), stored.end()), 1) << "an uploader stored nothing: " << each;
  if (!kSanitized) {
    EXPECT_LT(median, bound);
  }
}
// A device whose last-seen time is due asks with its token while the writer is held (the
// test holds the database, and a push of another account waits at the writer): the bearer
// check is answered at once, not after the writer, and the device list it asked for shows
// the time it was seen.
TEST_F(TimedCrowded, TheBearerCheckNeverWaitsForTheWriter) {
  ASSERT_NO_FATAL_FAILURE(start_crowded(64, true));
  Account pusher = new_account(unique_email("pusher"));
  register_account(*server_, pusher);
  const auto db = dir_.path() / "data" / "plavo-sync.db";
  const auto asked_devices = [this](Clock::duration& took) {
    const auto begin = Clock::now();
    auto c = connect("127.0.0.1");
    const std::string answer = c->secured() && c->send(devices_request(bystander_.access)) ? c->read_until_closed(10s) : "";
    took = Clock::now() - begin;
    return answer;
  };
  Clock::duration floor{}, beside{};
  ASSERT_TRUE(asked_devices(floor).starts_with("HTTP/1.1 200"));
  {
    // Seen long ago, as a device back after a day away: this check notes it again.
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &file), SQLITE_OK);
    sqlite3_busy_timeout(file, 5000);
    EXPECT_EQ(sqlite3_exec(file, "UPDATE devices SET last_seen_at = 1000", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(file);
  }
  std::string answer;
  bool push_waited = false;
  int push_status = 0;
  {
    auto pushing = connect("127.0.0.2");
    ASSERT_TRUE(pushing->secured());
    std::optional<HeldDatabase> held(std::in_place, db);
    ASSERT_TRUE(pushing->send(push_request(pusher, json::array({record_item(pusher, "held", 0, random_bytes(100), false)}),
                                           false)));
    // Inside its handler once the server has read it: it then waits at the writer.
    for (const auto until = Clock::now() + 5s; !server_read_all(server_->port(), *pushing) && Clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    answer = asked_devices(beside);
    const std::string first = pushing->read_up_to(1, 1ms);
    push_waited = first.empty() && !pushing->closed();
    // Let go within 4 s of being held: the server gives a write up after 5 s.
    const auto held_for = std::chrono::duration_cast<std::chrono::milliseconds>(beside);
    if (held_for < 3s) std::this_thread::sleep_for(3s - held_for);
    held.reset();
    push_status = (first + pushing->read_until_closed(10s)).starts_with("HTTP/1.1 200") ? 200 : -1;
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d); };
  std::printf("[ figures  ] GET /v1/devices beside a held writer: %s in %s (floor %s); the held push %s, then %d\n",
              status_line(answer).c_str(), shown(ms(beside)).c_str(), shown(ms(floor)).c_str(),
              push_waited ? "still waiting" : "already answered", push_status);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << status_line(answer);
  EXPECT_TRUE(push_waited) << "the writer was not held while the token was checked";
  EXPECT_LT(ms(beside), bound_from_floor(ms(floor)));
  const auto body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const json devices = json::parse(answer.substr(body + 4))["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_GT(devices[0]["last_seen_at"].get<std::int64_t>(), 1000) << "the time it was seen is not shown";
  EXPECT_EQ(push_status, 200);
}
// Thirteen networks with one write each at a held writer: one at the writer, twelve waiting,
// every place taken, none holding more than another. The bystander, who has asked more often
// than any of them of late, comes from a network with nothing waiting: nobody holds more
// than it would, so it waits over the bound, neither refused nor refusing one of theirs, and
// is answered once the writer is free. About 3 s.
TEST_F(Crowded, ANetworkWithNothingWaitingWaitsBesideNetworksHoldingOneEach) {
  constexpr int kNetworks = 13;
  ASSERT_NO_FATAL_FAILURE(start_crowded(64, true));
  std::vector<Account> crowd(kNetworks);
  for (auto& a : crowd) {
    a = new_account(unique_email("network"));
    register_account(*server_, a);
  }
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(timed_bystander_push());
  const auto push_of = [](const Account& who) {
    return push_request(who, json::array({record_item(who, hex(random_bytes(8)), 0, random_bytes(100), false)}), false);
  };
  std::vector<std::unique_ptr<RawClient>> pushes;
  std::string bystander_first, bystander_answer;
  {
    std::optional<HeldDatabase> held(std::in_place, dir_.path() / "data" / "plavo-sync.db");
    const auto began = Clock::now();
    for (int i = 0; i < kNetworks; ++i) {
      pushes.push_back(connect("127.66.0." + std::to_string(i + 1)));
      ASSERT_TRUE(pushes.back()->secured());
      ASSERT_TRUE(pushes.back()->send(push_of(crowd[static_cast<std::size_t>(i)])));
      ASSERT_TRUE(eventually([&] { return server_read_all(server_->port(), *pushes.back()); }, 2s));
    }
    // One holds the writer (and waits on the held database), the twelve others wait for it:
    // the writer's places are full.
    ASSERT_TRUE(eventually(
        [&] {
          const Reply writer = server_->get("/test/writer");
          return writer.status == 200 && writer.json_body()["waiting"] == kNetworks - 1;
        },
        10s));
    auto bystander = connect("127.0.0.1");
    ASSERT_TRUE(bystander->secured());
    ASSERT_TRUE(bystander->send(push_of(bystander_)));
    bystander_first = bystander->read_up_to(1, 300ms);
    // Let go within 4 s of being held: the server gives a write up after 5 s.
    if (const auto held_for = Clock::now() - began; held_for < 2s) std::this_thread::sleep_for(2s - held_for);
    held.reset();
    bystander_answer = bystander_first + bystander->read_until_closed(10s);
  }
  int answered = 0, busy = 0;
  for (auto& c : pushes) {
    const std::string answer = c->read_until_closed(10s);
    answered += answer.starts_with("HTTP/1.1 200") ? 1 : 0;
    busy += answer.starts_with("HTTP/1.1 503") ? 1 : 0;
  }
  std::printf("[ figures  ] beside %d networks holding one write each: the bystander's push %s (%s while the writer "
              "was held); theirs %d answered, %d refused as busy\n",
              kNetworks, status_line(bystander_answer).c_str(), bystander_first.empty() ? "waiting" : "answered",
              answered, busy);
  EXPECT_TRUE(bystander_first.empty()) << "refused at once: " << status_line(bystander_answer);
  EXPECT_TRUE(bystander_answer.starts_with("HTTP/1.1 200")) << status_line(bystander_answer);
  EXPECT_EQ(answered, kNetworks);
  EXPECT_EQ(busy, 0) << "a network asking once gave its place to another";
}

}  // namespace
}  // namespace plavo_sync::testing
