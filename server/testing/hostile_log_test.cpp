// The log as a download's failures find it: a stored file whose bytes go midway, and one
// served whole while its link cannot be spent, each have the one line of their request,
// with what failed on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "store/store.hpp"
#include "testing/hostile_fixture.hpp"

namespace plavo_sync::testing::log_lines {
namespace {

// The lines of the log that name the file store, and those that name no request at all.
struct Lines {
  std::vector<std::string> store, other;
};
Lines lines_of(const std::string& log) {
  Lines lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    static const std::regex request(R"(^[A-Z]+ /\S* \d{3}( \S+)?$)");
    if (line.starts_with("GET /store/")) lines.store.push_back(line);
    else if (!std::regex_match(line, request) && !line.starts_with("plavo-sync-server")) lines.other.push_back(line);
  }
  return lines;
}

TEST_F(Hostile, ADownloadThatFailsOnItsWayHasItsOneLine) {
  const auto data = dir_.path() / "data";
  start({"--data", data.string()});
  Account owner = new_account(unique_email("log-reader"));
  register_account(*server_, owner);
  const auto link_of = [&](const std::string& file_id) {
    const Reply where = server_->get("/v1/files/" + file_id, owner.access);
    EXPECT_EQ(where.status, 200);
    const std::string url = where.json_body().value("url", "");
    return url.substr(url.find("/store/"));
  };
  const auto download = [&](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  };

  // A file as large as may be: its download fills the sockets' buffers and waits for the
  // client, while the file's bytes are cut off on disk.
  {
    const Bytes sealed = random_bytes(static_cast<std::size_t>(kMaxFileBytes));
    const std::string path = link_of(stored_file(*server_, owner, sealed));
    std::optional<std::filesystem::path> stored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
      if (entry.is_regular_file() && entry.file_size() == sealed.size()) stored = entry.path();
    }
    ASSERT_TRUE(stored) << "no stored file of " << sealed.size() << " bytes under " << data;
    auto reader = connect("127.0.9.1");
    ASSERT_TRUE(reader->secured());
    ASSERT_TRUE(reader->send(download(path)));
    std::size_t read = 0;
    for (const auto until = Clock::now() + 10s; read < 1024 * 1024 && Clock::now() < until;) {
      read += reader->read_up_to(64 * 1024, 1s).size();
    }
    ASSERT_GE(read, 1024u * 1024) << "the download did not begin";
    std::filesystem::resize_file(*stored, 0);
    const std::string rest = reader->read_until_closed(30s);
    EXPECT_LT(rest.size(), sealed.size()) << "the download came whole";
  }
  // A small file served whole while the test holds the database: its link cannot be
  // spent until the server gives the write up (5 s).
  {
    const std::string path = link_of(stored_file(*server_, owner, random_bytes(1000)));
    HeldDatabase held(data / "plavo-sync.db");
    auto reader = connect("127.0.9.2");
    ASSERT_TRUE(reader->secured());
    ASSERT_TRUE(reader->send(download(path)));
    EXPECT_TRUE(reader->read_up_to(1, 5s).size() == 1) << "the download was not served while the writer was held";
    // Held until the server gave the spending up, and logged why.
    EXPECT_TRUE(eventually([&] { return server_->log().find("locked") != std::string::npos; }, 15s));
  }
  const Lines lines = lines_of(server_->log());
  std::string shown;
  for (const auto& l : lines.store) shown += l + "\n";
  for (const auto& l : lines.other) shown += "(other) " + l + "\n";
  std::printf("[ figures  ] the downloads' lines:\n%s", shown.c_str());
  ASSERT_EQ(lines.store.size(), 2u) << shown;
  EXPECT_TRUE(lines.other.empty()) << shown;
  EXPECT_TRUE(lines.store[0].starts_with("GET /store/\\xe2\\x80\\xa6 200 cut:\\x20")) << lines.store[0];
  EXPECT_TRUE(lines.store[1].starts_with("GET /store/\\xe2\\x80\\xa6 200 served,\\x20its\\x20link\\x20kept:\\x20"))
      << lines.store[1];
  for (const auto& l : lines.store) {
    for (const char c : l) EXPECT_TRUE((c >= 0x21 && c < 0x7f) || c == ' ') << l;
  }
}

}  // namespace
}  // namespace plavo_sync::testing::log_lines
