// The server's files and links against clients that misbehave: uploads left unfinished or
// refused for room, downloads left after a few bytes or read slowly or not at all, links,
// spools and files of no bytes asked for without end.

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/hostile_fixture.hpp"
#include "net/serve.hpp"
#include "store/store.hpp"

namespace plavo_sync::testing {
namespace {

TEST_F(Hostile, AnUploadNeverCompletedIsSweptAndStopsCounting) {
  const auto data = dir_.path() / "data";
  // Room for two announced files' rows and links (each announcement holds its row and its
  // link until its PUT), and for 900 bytes beside them.
  constexpr std::int64_t kQuota = 2 * (kFileRowBytes + kLinkRowBytes) + 900;
  const std::vector<std::string> args = {"--data", data.string(), "--quota-bytes", std::to_string(kQuota)};
  start(args);
  Account a = new_account(unique_email("sweep"));
  register_account(*server_, a);
  auto announce = [&](std::int64_t size) {
    return server_->post("/v1/files/" + hex(random_bytes(16)) + "/upload", json{{"size", size}, {"key_id", b64(a.key_id)}},
                         a.access);
  };
  // Ten minutes and a little more, taken off every unfinished upload in the server's file.
  const auto lapse = [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "plavo-sync.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE files SET announced_at = announced_at - 601000 WHERE complete = 0", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  const auto unfinished = [&] {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((data / "plavo-sync.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM files WHERE complete = 0", -1, &s, nullptr);
    sqlite3_step(s);
    const int n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
  };
  const auto put_unfinished = [&](std::int64_t size) {
    const json link = announce(size).json_body()["link"];
    ASSERT_TRUE(link.is_object());
    ASSERT_EQ(server_->put_raw(link["url"], random_bytes(static_cast<std::size_t>(size)), "", "application/octet-stream").status,
              200);
  };
  ASSERT_NO_FATAL_FAILURE(put_unfinished(1200));
  EXPECT_EQ(announce(300).status, 403);  // the unfinished upload holds its share
  ASSERT_NO_FATAL_FAILURE(lapse());
  EXPECT_EQ(announce(300).status, 200);  // its link lapsed: swept, bytes and all
  EXPECT_EQ(unfinished(), 1);            // the one just announced
  // Lapsed while the server was down: gone when it starts again.
  ASSERT_NO_FATAL_FAILURE(put_unfinished(600));
  ASSERT_EQ(server_->stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(lapse());
  start(args);
  EXPECT_EQ(unfinished(), 0);
  EXPECT_EQ(announce(kQuota - kFileRowBytes - kLinkRowBytes).status, 200);
}
// Sixty-four slow downloads of one 25 MiB file, each taking a little of it now and then:
// the file comes from the store a piece at a time, so none of them holds it.
TEST_F(WaitingHostile, SlowDownloadsAreStreamedNotHeld) {
  start();
  Account a = new_account(unique_email("downloads"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(kMaxFileBytes));
  ASSERT_FALSE(HasFailure());
  MemoryWatch memory(server_->pid());
  std::vector<std::unique_ptr<RawClient>> readers;
  for (int i = 0; i < 64; ++i) {
    const std::string url = server_->get("/v1/files/" + file_id, a.access).json_body()["url"];
    auto c = connect(i < 32 ? "127.0.0.19" : "127.0.0.20");
    ASSERT_TRUE(c->secured());
    ASSERT_TRUE(c->send("GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    readers.push_back(std::move(c));
  }
  // A few kilobytes from each, every tenth of a second, for 5 s.
  std::size_t taken = 0;
  for (int round = 0; round < 50; ++round) {
    for (auto& c : readers) taken += c->read_up_to(8192, 1ms).size();
    std::this_thread::sleep_for(100ms);
  }
  readers.clear();
  std::this_thread::sleep_for(500ms);
  const std::int64_t after = resident_kib(server_->pid());
  memory.stop();
  std::printf("[ figures  ] 64 slow downloads of a 25 MiB file (%zu bytes taken): resident %lld -> %lld KiB at most, "
              "%lld KiB once they were closed\n",
              taken, static_cast<long long>(memory.before_kib()), static_cast<long long>(memory.peak_kib()),
              static_cast<long long>(after));
  EXPECT_GT(taken, 64u * 8192) << "the downloads brought almost nothing";
  if (!kSanitized) {
    EXPECT_LT(memory.grown_kib(), 128 * 1024);
    EXPECT_LT(after - memory.before_kib(), 32 * 1024);
  }
  EXPECT_LT(bystander_time(), 2s);
}
// An upload whose client leaves with half its body sent is not served, and so spends
// nothing: a second PUT with the same link while the first writes is told to come back
// (503 with Retry-After), and the retry on that link once the first is gone stores the file.
TEST_F(Hostile, AnUploadItsClientLeavesLeavesItsLink) {
  start();
  Account owner = new_account(unique_email("leaver"));
  register_account(*server_, owner);
  const std::string sealed = random_bytes(100'000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n";
  {
    auto leaver = connect("127.0.0.54");
    ASSERT_TRUE(leaver->secured());
    // Its 100 Continue comes once its link is taken and its spool is writing.
    ASSERT_TRUE(leaver->send(put.substr(0, put.size() - 2) + "Expect: 100-continue\r\n\r\n"));
    ASSERT_NE(leaver->read_until_closed(1s).find("HTTP/1.1 100 Continue"), std::string::npos);
    ASSERT_TRUE(leaver->send(sealed.substr(0, sealed.size() / 2)));
    auto second = connect("127.0.0.56");
    ASSERT_TRUE(second->secured());
    ASSERT_TRUE(second->send(put));
    const std::string refused = second->read_until_closed(2s);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable") << "a second PUT of a link whose first writes";
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
  }
  // The request ends once the server sees its client gone, and its line is written then.
  ASSERT_TRUE(eventually([&] { return server_->log().find("PUT /store/") != std::string::npos; }, 15s))
      << server_->log();
  auto again = connect("127.0.0.54");
  ASSERT_TRUE(again->secured());
  again->send(put + sealed);
  EXPECT_EQ(status_line(again->read_until_closed(5s)), "HTTP/1.1 200 OK");
}
// A download its client leaves after a few bytes was not served: its line says it was cut
// and how much went, and its link gives the file to the retry, and then to nobody else.
TEST_F(Hostile, ADownloadItsClientLeavesLeavesItsLink) {
  start();
  Account owner = new_account(unique_email("reader"));
  register_account(*server_, owner);
  const Bytes sealed = random_bytes(4 << 20);  // more than the kernel's buffers hold
  const std::string file_id = stored_file(*server_, owner, sealed);
  const std::string url = server_->get("/v1/files/" + file_id, owner.access).json_body()["url"];
  const std::string get = "GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  {
    auto leaver = connect("127.0.0.55");
    ASSERT_TRUE(leaver->secured());
    ASSERT_TRUE(leaver->send(get));
    ASSERT_FALSE(leaver->read_up_to(84, 5s).empty());
  }
  // Its line, once the server sees the client gone: cut, and less than the file sent (the
  // log escapes a failure's spaces).
  const std::string logged = "GET /store/\\xe2\\x80\\xa6 200 cut,\\x20";
  std::string line;
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = server_->log();
        const auto at = log.find(logged);
        if (at != std::string::npos) line = log.substr(at, log.find('\n', at) - at);
        return at != std::string::npos;
      },
      15s))
      << server_->log();
  std::printf("[ figures  ] a download left after 84 bytes is logged: %s\n", line.c_str());
  const auto sent = line.empty() ? 0 : std::stoll(line.substr(logged.size()));
  EXPECT_LT(sent, static_cast<long long>(sealed.size()));
  EXPECT_NE(line.find("\\x20of\\x20" + std::to_string(sealed.size()) + "\\x20bytes\\x20sent"), std::string::npos) << line;
  // Gone, its download ends on the server, and the link may be taken again.
  std::string answer;
  EXPECT_TRUE(eventually(
      [&] {
        auto again = connect("127.0.0.55");
        if (!again->secured() || !again->send(get)) return false;
        const RawAnswer a = again->read_answer(10s);
        answer = status_line(a.head);
        return a.status != 404 || a.head.empty();
      },
      15s));
  EXPECT_EQ(answer, "HTTP/1.1 200 OK");
  auto third = connect("127.0.0.55");
  ASSERT_TRUE(third->secured());
  third->send(get);
  EXPECT_EQ(third->read_answer(5s).status, 404) << "a served download left its link";
}
// An address whose bodies hold its whole share (bytes that came, not only announced): its
// upload is refused for room, and the link still serves the same upload once room is back.
TEST_F(Hostile, ARefusalForRoomLeavesTheUploadsLinkAsItWas) {
  start();
  Account pusher = new_account(unique_email("pusher")), owner = new_account(unique_email("owner"));
  register_account(*server_, pusher);
  register_account(*server_, owner);
  const std::size_t share = ServeLimits{}.body_budget_bytes / 8 / kRecordsBodyLimit;  // batches
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t i = 0; i < share; ++i) {
    auto c = connect("127.0.0.53");
    ASSERT_TRUE(c->secured());
    // All of the body but its last byte.
    c->send(held_push(pusher) + std::string(kRecordsBodyLimit - 2, ' '));
    EXPECT_TRUE(waits_for_its_body(*c)) << i;
    held.push_back(std::move(c));
  }
  // Sent is not yet read: the share is held once a small request of the address is refused
  // for room (not merely slow to be answered, as on a loaded machine under a sanitizer).
  const auto refused_for_room = [&] {
    auto c = connect("127.0.0.53");
    return c->secured() && c->send(prelogin_request()) && refused_as_busy(*c);
  };
  const auto until = Clock::now() + 60s;
  while (!refused_for_room() && Clock::now() < until) std::this_thread::sleep_for(100ms);
  const std::string sealed = random_bytes(1000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n";
  // The header on its own, as a client sends it that waits for the first answer.
  auto first = connect("127.0.0.53");
  ASSERT_TRUE(first->secured());
  first->send(put);
  EXPECT_TRUE(refused_as_busy(*first));
  first->send(sealed);
  held.clear();
  // The share given back: a small request of the address is served again.
  EXPECT_TRUE(eventually(
      [&] {
        auto c = connect("127.0.0.53");
        return c->secured() && c->send(prelogin_request()) && c->read_answer(2s).status == 200;
      },
      30s));
  auto again = connect("127.0.0.53");
  ASSERT_TRUE(again->secured());
  again->send(put + sealed);
  const std::string retried = status_line(again->read_until_closed(2s));
  std::printf("[ figures  ] an upload refused for room, then sent again: %s\n", retried.c_str());
  EXPECT_EQ(retried, "HTTP/1.1 200 OK");
}
// What an account makes the store keep, asked for without end: download links, spools of
// one announced file, files of no bytes. Each is held within the account's quota and a
// bound of its own, on a store on disk.

// One number of the server's database, read beside it.
std::int64_t count_in(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
  sqlite3_step(s);
  const std::int64_t n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}
std::int64_t used_of(const ServerProcess& server, const Account& a) {
  return server.get("/v1/sync/usage", a.access).json_body().value("used_bytes", std::int64_t{-1});
}
// The bytes the server holds in spools: files of the folder of stored copies that it has
// open and that have no name.
std::int64_t spooled_bytes(pid_t pid, const std::filesystem::path& copies) {
  std::int64_t bytes = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (ec || target.rfind(copies.string(), 0) != 0 || target.find("(deleted)") == std::string::npos) continue;
    struct stat st {};
    if (::stat(fd.path().c_str(), &st) == 0) bytes += st.st_size;
  }
  return bytes;
}
// A device asking for a file's download link over and over, from 8 connections: the file
// keeps a few links, each counted in the usage, instead of a row for every ask.
TEST_F(Hostile, DownloadLinksAskedWithoutEndStayFewAndCount) {
  const auto data = dir_.path() / "data";
  start({"--data", data.string()});
  Account a = new_account(unique_email("links"));
  register_account(*server_, a);
  const std::string file_id = stored_file(*server_, a, random_bytes(1));
  ASSERT_FALSE(HasFailure());
  const std::int64_t used_before = used_of(*server_, a);
  const std::string ask = "GET /v1/files/" + file_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                          a.access + "\r\n\r\n";
  constexpr int kConnections = 8, kAsks = 60;
  std::atomic<int> given{0};
  {
    LoadThreads askers;
    for (int c = 0; c < kConnections; ++c) {
      askers.start([&, c] {
        auto client = connect("127.0.0." + std::to_string(40 + c));
        if (!client->secured()) return;
        for (int i = 0; i < kAsks && client->send(ask); ++i) {
          if (client->read_answer(10s).status == 200) ++given;
        }
      });
    }
  }
  const std::int64_t rows = count_in(data / "plavo-sync.db", "SELECT COUNT(*) FROM links");
  const std::int64_t used_after = used_of(*server_, a);
  std::printf("[ figures  ] %d links given for one file: %lld kept, usage %lld -> %lld bytes\n", given.load(),
              static_cast<long long>(rows), static_cast<long long>(used_before), static_cast<long long>(used_after));
  EXPECT_EQ(given.load(), kConnections * kAsks);
  EXPECT_LE(rows, kLinksPerDeviceAndFile);
  EXPECT_EQ(used_after - used_before, rows * kLinkRowBytes) << "the links kept are not in the usage";
}
// One file announced again and again, each link's PUT sending all but its last 4 KiB and
// holding: one spool at a time, never more than the quota; a second PUT of the file is
// refused while the first writes, and served once it is over.
TEST_F(Hostile, OneAnnouncedFileHoldsOneSpoolAtATime) {
  const auto data = dir_.path() / "data";
  constexpr std::int64_t kQuota = 3'000'000, kSize = 2'000'000;
  start({"--data", data.string(), "--quota-bytes", std::to_string(kQuota)});
  Account a = new_account(unique_email("spools"));
  register_account(*server_, a);
  const std::string file_id = hex(random_bytes(16));
  const Bytes sealed = random_bytes(kSize);
  auto announce = [&] {
    const json link = server_->post("/v1/files/" + file_id + "/upload", json{{"size", kSize}, {"key_id", b64(a.key_id)}},
                                    a.access)
                          .json_body()["link"];
    EXPECT_TRUE(link.is_object());
    const std::string url = link.is_object() ? link["url"].get<std::string>() : std::string("/store/x");
    return url.substr(url.find("/store/"));
  };
  auto put_head = [&](const std::string& path) {
    return "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(kSize) + "\r\n\r\n";
  };
  constexpr int kAnnounced = 8;
  std::vector<std::string> links;
  for (int i = 0; i < kAnnounced; ++i) links.push_back(announce());
  ASSERT_FALSE(HasFailure());
  std::vector<std::unique_ptr<RawClient>> puts;
  for (int i = 0; i < kAnnounced; ++i) {
    puts.push_back(connect("127.0.0." + std::to_string(60 + i)));
    ASSERT_TRUE(puts.back()->secured());
    puts.back()->send(put_head(links[i]));
    puts.back()->send(std::string_view(sealed).substr(0, kSize - 4096));
  }
  // Until what the spools hold stops growing.
  std::int64_t spooled = -1;
  for (const auto begin = Clock::now(); Clock::now() - begin < 5s;) {
    std::this_thread::sleep_for(300ms);
    const std::int64_t now = spooled_bytes(server_->pid(), data / "plavo-sync.db-files");
    if (now == spooled && now > 0) break;
    spooled = now;
  }
  std::printf("[ figures  ] %d PUTs of one announced %lld-byte file holding their last 4 KiB: %lld bytes spooled "
              "(quota %lld)\n",
              kAnnounced, static_cast<long long>(kSize), static_cast<long long>(spooled), static_cast<long long>(kQuota));
  EXPECT_LE(spooled, kSize) << "more than one spool for one file";

  // Announced again while the last link's PUT writes: its PUT is refused, its link kept.
  const std::string again = announce();
  auto second = connect("127.0.0.70");
  ASSERT_TRUE(second->secured());
  second->send(put_head(again));
  EXPECT_EQ(second->read_answer(10s).status, 503);
  ASSERT_TRUE(puts.back()->send(std::string_view(sealed).substr(kSize - 4096)));
  EXPECT_EQ(puts.back()->read_answer(10s).status, 200);
  EXPECT_EQ(server_->put_raw(again, sealed, "", "application/octet-stream").status, 200);
  EXPECT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
  EXPECT_LE(used_of(*server_, a), kQuota);
}
// Files of no bytes, made until the quota refuses them: an account at its quota gets none,
// and one with room for a few files' rows gets that many.
TEST_F(Hostile, EmptyFilesPayForTheirRows) {
  const auto data = dir_.path() / "data";
  constexpr std::int64_t kQuota = 20'000;
  start({"--data", data.string(), "--quota-bytes", std::to_string(kQuota)});
  struct Case {
    const char* name;
    std::int64_t left;    // of the quota once the account's record is in
    std::int64_t files;   // empty files it then gets
  };
  // An announcement holds its upload link too until its PUT spends it.
  const Case cases[] = {
      {"at the quota used exactly", 0, 0},
      {"with room for five files' rows", 5 * kFileRowBytes + kLinkRowBytes, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = new_account(unique_email("empty"));
    register_account(*server_, a);
    const std::string record_id = "r";
    const std::int64_t ciphertext = kQuota - c.left - record_cost(record_id, 0);
    const json push{{"records", json::array({{{"record_id", record_id}, {"base_version", 0}, {"key_id", b64(a.key_id)},
                                                {"ciphertext", b64(random_bytes(static_cast<std::size_t>(ciphertext)))},
                                                {"deleted", false}}})}};
    ASSERT_EQ(server_->post("/v1/sync/records", push, a.access).status, 200);
    ASSERT_EQ(used_of(*server_, a), kQuota - c.left);
    std::int64_t made = 0;
    int refused = 0;
    for (int i = 0; i < 100 && refused == 0; ++i) {
      const std::string file_id = hex(random_bytes(16));
      const Reply r = server_->post("/v1/files/" + file_id + "/upload", json{{"size", 0}, {"key_id", b64(a.key_id)}},
                                    a.access);
      if (r.status != 200) {
        refused = r.status;
        EXPECT_EQ(r.json_body().value("error", ""), "quota_exceeded");
        break;
      }
      ASSERT_EQ(server_->put_raw(r.json_body()["link"]["url"], "", "", "application/octet-stream").status, 200);
      ASSERT_EQ(server_->post("/v1/files/" + file_id + "/complete", json::object(), a.access).status, 204);
      ++made;
    }
    const std::int64_t rows = count_in(data / "plavo-sync.db",
                                       "SELECT COUNT(*) FROM files WHERE account_id = '" + a.user_id + "'");
    std::printf("[ figures  ] %s: %lld empty files made, %lld rows, usage %lld of %lld\n", c.name,
                static_cast<long long>(made), static_cast<long long>(rows), static_cast<long long>(used_of(*server_, a)),
                static_cast<long long>(kQuota));
    EXPECT_EQ(refused, 403);
    EXPECT_EQ(made, c.files);
    EXPECT_EQ(rows, c.files);
    EXPECT_LE(used_of(*server_, a), kQuota);
  }
}
// An address at its share less 40 KiB: a 200 KB upload cannot come whole beside it, and is
// refused for room on its header, before its link is spent, so its retry is served.
TEST_F(Hostile, AnUploadThatCannotComeWholeIsRefusedBeforeItsLinkIsSpent) {
  start();
  Account pusher = new_account(unique_email("pusher")), owner = new_account(unique_email("owner"));
  register_account(*server_, pusher);
  register_account(*server_, owner);
  const std::size_t share = ServeLimits{}.body_budget_bytes / 8;
  constexpr std::size_t kLeft = 40 * 1024;
  std::vector<std::unique_ptr<RawClient>> held;
  for (std::size_t holding = 0; holding + kLeft < share;) {
    // The body's "{" and spaces, short of its end; the last push leaves kLeft of the share.
    const std::size_t bytes = std::min(kRecordsBodyLimit - 1, share - kLeft - holding);
    auto c = connect("127.0.0.64");
    ASSERT_TRUE(c->secured());
    c->send(held_push(pusher) + std::string(bytes - 1, ' '));
    held.push_back(std::move(c));
    holding += bytes;
  }
  // Held once the server has read every byte sent.
  const auto until = Clock::now() + 30s;
  while (!std::ranges::all_of(held, [&](const auto& c) { return server_read_all(server_->port(), *c); }) &&
         Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  for (const auto& c : held) ASSERT_TRUE(waits_for_its_body(*c));
  const std::string sealed = random_bytes(200'000);
  const std::string path = upload_path(*server_, owner, static_cast<std::int64_t>(sealed.size()));
  const std::string put = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(sealed.size()) + "\r\n\r\n" + sealed;
  auto first = connect("127.0.0.64");
  ASSERT_TRUE(first->secured());
  first->send(put);
  const std::string refused = status_line(first->read_until_closed(3s));
  held.clear();
  // The share given back: a small request of the address is served again.
  const auto served = [&] {
    auto c = connect("127.0.0.64");
    return c->secured() && c->send(prelogin_request()) && c->read_answer(2s).status == 200;
  };
  for (const auto again = Clock::now() + 30s; !served() && Clock::now() < again;) std::this_thread::sleep_for(50ms);
  auto retry = connect("127.0.0.64");
  ASSERT_TRUE(retry->secured());
  retry->send(put);
  const std::string retried = status_line(retry->read_until_closed(3s));
  std::printf("[ figures  ] a 200 KB upload beside its address's share less 40 KiB: %s, then its retry: %s\n",
              refused.c_str(), retried.c_str());
  EXPECT_EQ(refused, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(retried, "HTTP/1.1 200 OK");
}
// At an open-file limit of 1,024, 700 downloads from 14 addresses that read nothing: each
// holds its socket and its file's copy, and the table is sized for both, so a bystander's
// requests and downloads find descriptors, and none is refused «Too many open files».
TEST_F(Crowded, UnreadDownloadsLeaveDescriptorsForOthers) {
  server_ = std::make_unique<ServerProcess>(dir_.path() / "certs", std::vector<std::string>{}, 1024L);
  ASSERT_TRUE(server_->started());
  constexpr int kAccounts = 70, kDevices = 10, kAddresses = 14;
  const Bytes sealed = random_bytes(4 << 20);  // more than the kernel buffers of a connection
  // One link for each device of each account, so that no bound on links per device and
  // file stands in the way; made by a few clients at once.
  std::vector<std::string> links;
  std::mutex links_mutex;
  std::vector<std::thread> makers;
  constexpr int kMakers = 10;
  for (int m = 0; m < kMakers; ++m) {
    makers.emplace_back([&, m] {
      for (int i = m; i < kAccounts; i += kMakers) {
        Account a = new_account(unique_email("reader"));
        register_account(*server_, a);
        const std::string file_id = stored_file(*server_, a, sealed);
        for (int d = 0; d < kDevices; ++d) {
          if (d > 0) login(*server_, a, "Device " + std::to_string(d));
          // Ten makers at once may find the writer's places full, as any client may: it
          // asks again, as Retry-After says, a bounded number of times.
          json link;
          for (int tries = 0; tries < 100 && !link.contains("url"); ++tries) {
            const Reply r = server_->get("/v1/files/" + file_id, a.access);
            if (r.status == 200) {
              link = r.json_body();
            } else if (r.status == 503) {
              std::this_thread::sleep_for(100ms);
            } else {
              break;
            }
          }
          if (!link.contains("url")) continue;
          const std::string url = link["url"];
          std::lock_guard lock(links_mutex);
          links.push_back(url.substr(url.find("/store/")));
        }
      }
    });
  }
  for (auto& t : makers) t.join();
  ASSERT_EQ(links.size(), static_cast<std::size_t>(kAccounts * kDevices));
  Account bystander = new_account(unique_email("bystander"));
  ASSERT_NO_FATAL_FAILURE(register_account(*server_, bystander));
  const std::string own_file = stored_file(*server_, bystander, sealed);
  // The readers come from their addresses at once: one after another, on two processors shared
  // with other work, the first had stalled past the server's stall time, and were cut, before the
  // last had connected.
  std::vector<std::unique_ptr<RawClient>> readers(links.size());
  {
    std::vector<std::thread> comers;
    for (int a = 0; a < kAddresses; ++a) {
      comers.emplace_back([&, a] {
        for (std::size_t i = static_cast<std::size_t>(a); i < links.size(); i += kAddresses) {
          auto c = connect("127.0.4." + std::to_string(1 + a));
          const int small = 4096;
          ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          if (c->secured()) c->send("GET " + links[i] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
          readers[i] = std::move(c);
        }
      });
    }
    for (auto& t : comers) t.join();
  }
  const auto open_descriptors = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(server_->pid()) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++n;
    }
    return n;
  };
  // Counted once the server has taken what the readers sent: its descriptors settle, each
  // reader's socket with the file it streams, or the socket closed for want of a place. A
  // machine that is slow to take them gets its time before they are first counted.
  std::size_t descriptors = open_descriptors();
  eventually([&] { return (descriptors = open_descriptors()) > links.size(); }, 30s);
  eventually(
      [&] {
        const std::size_t before = descriptors;
        std::this_thread::sleep_for(300ms);
        descriptors = open_descriptors();
        return descriptors == before;
      },
      30s);
  // Then until the server has written the readers' answers as far as their sockets take
  // them, and has nothing left to do: until then each is an answer being read, which no
  // newcomer may take the place of, and a bystander beside 384 of those finds the table full.
  eventually(
      [&] {
        const auto before = processor_time(server_->pid());
        std::this_thread::sleep_for(300ms);
        return processor_time(server_->pid()) - before <= 30ms;
      },
      30s);
  std::size_t most_descriptors = descriptors;
  // Each try on fresh connections, as a client that just came: its link, then its file,
  // each within the 5 s a hand-made client waits (20 s where the server runs sanitized, the
  // 700 streams beside it with it).
  // A sanitized server takes its handshakes slower than a client waits beside 700 streams:
  // there the bystander tries again, within 20 s.
  const auto bystander_connection = [&] {
    auto c = connect("127.0.0.1");
    for (const auto until = Clock::now() + (kSanitized ? 20s : 0s); !c->secured() && Clock::now() < until;) {
      c = connect("127.0.0.1");
    }
    return c;
  };
  const auto bystander_download = [&] {
    auto asks = bystander_connection();
    if (!asks->secured() || !asks->send("GET /v1/files/" + own_file + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                        bystander.access + "\r\n\r\n")) {
      return false;
    }
    const RawAnswer link = asks->read_answer(kSanitized ? 20s : 5s);
    if (link.status != 200) return false;
    const std::string url = json::parse(link.body, nullptr, false).value("url", "");
    auto gets = bystander_connection();
    if (url.empty() || !gets->secured() ||
        !gets->send("GET " + url.substr(url.find("/store/")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      return false;
    }
    const RawAnswer file = gets->read_answer(kSanitized ? 20s : 5s);
    return file.status == 200 && file.body == sealed;
  };
  int served = 0;
  constexpr int kTries = 13;
  for (int i = 0; i < kTries; ++i) {
    served += bystander_download();
    most_descriptors = std::max(most_descriptors, open_descriptors());
  }
  readers.clear();
  // As the log writes it: its spaces escaped.
  const std::string log = server_->log();
  const bool out_of_descriptors = log.find("Too\\x20many\\x20open\\x20files") != std::string::npos ||
                                  log.find("Too many open files") != std::string::npos;
  std::printf("[ figures  ] beside %zu unread downloads at an open-file limit of 1,024 (%zu descriptors open): %d of %d "
              "bystander downloads served; %s in the log\n",
              links.size(), descriptors, served, kTries, out_of_descriptors ? "«Too many open files»" : "no descriptor error");
  EXPECT_EQ(served, kTries);
  EXPECT_FALSE(out_of_descriptors);
  // The readers held their files open (a socket and a file each) and left room under the
  // limit for the bystander's socket and file.
  EXPECT_GT(descriptors, links.size()) << "the readers' downloads were never opened";
  EXPECT_LE(most_descriptors, std::size_t{1024} - 2) << "no room was left under the open-file limit";
}

}  // namespace
}  // namespace plavo_sync::testing
