// Sync test harness: installations of the program inside the test process, each a Core
// of its own (a data folder with its sketch-files folder, a key store in memory, the
// program's HTTP client trusting only the server's CA), spoken to through the command
// table by name with JSON arguments exactly as the headless tool speaks to it, against
// a real plavo-sync-server child that keeps its state in a file the test can read.
//
// One installation is used from one thread at a time; several may run side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/harness.hpp"

namespace vindrel_core::db {
class Core;
}

namespace plavo_sync::testing {

// A password the strength check accepts.
inline const std::string kSyncPassword = "Лунный кит спит в пятницу 42";

// One answer of a command: "ok" with the JSON the pages receive, or "err" with its error.
struct CommandAnswer {
  bool ok = false;
  json value;        // the result; for "err" the {"message"} object or the frame's text
  std::string line;  // the whole answer line, for failure messages
};

::testing::AssertionResult succeeded(const CommandAnswer& a);

class Installation {
 public:
  // Opens (or creates) the database in `dir`/data; `ca_file` is the only root trusted.
  Installation(const std::filesystem::path& dir, const std::filesystem::path& ca_file, std::string name);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const std::string& name() const { return name_; }
  vindrel_core::db::Core& core() { return *core_; }
  std::filesystem::path sketch_files() const;

  // One command line, answered before this returns.
  CommandAnswer ask(std::string_view command, const json& args = json::object());
  // The same, adding a test failure (naming this installation) when the command fails;
  // null then.
  json must(std::string_view command, const json& args = json::object());

  // Sets up recovery words and registers `email` from here; false (with a failure) when
  // any step was refused.
  bool register_account(const std::string& server_url, const std::string& email);
  // Signs in to the account as a new device; false (with a failure) when refused.
  bool sign_in(const std::string& server_url, const std::string& email);

  // "sync_now": the round's report, or null with a test failure.
  json sync();
  // "pending" of "sync_status"; -1 with a failure when the status fails.
  std::int64_t pending();
  // The signed-in account's user id, as the server names it; empty when signed out.
  std::string user_id();

  // Rows `PRAGMA foreign_key_check` reports, as "table rowid parent" lines.
  std::vector<std::string> foreign_key_faults();
  // Each row of a query with text parameters, its columns' texts joined by spaces.
  std::vector<std::string> rows(const std::string& sql, const std::vector<std::string>& params = {});
  // COUNT(*) of a query with text parameters.
  std::int64_t count(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  struct Frame;
  std::string name_;
  std::unique_ptr<vindrel_core::db::Core> core_;
  std::unique_ptr<Frame> frame_;
};

// Base of a suite whose cases share one server process keeping its state in a file under
// the suite's folder; each case makes its installations in a folder of its own and an
// account of its own.
class SyncServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static const ServerProcess& server() { return *server_; }
  // The server's database file (WAL mode: read it through SQLite, never as bytes).
  static std::filesystem::path server_database();

  void SetUp() override;

  // A new installation named `name` in this case's folder.
  std::unique_ptr<Installation> installation(const std::string& name);
  // `count` installations on one new account: the first registers, the others sign in.
  // Empty (with a failure) when any sign-in was refused.
  std::vector<std::unique_ptr<Installation>> signed_in_installations(int count, const std::string& tag);
  // One more installation signed in to the account of signed_in_installations; null
  // (with a failure) when refused.
  std::unique_ptr<Installation> joining_installation(const std::string& name);

 private:
  static TempDir* dir_;
  static ServerProcess* server_;
  TempDir folder_;
  std::string email_;
};

// Every blob and text value of every table of the server's database, for checks of what
// the server keeps.
std::vector<std::string> server_stored_values(const std::filesystem::path& database);
// COUNT(*) of a query over the server's database with one text parameter.
std::int64_t server_count(const std::filesystem::path& database, const std::string& sql, const std::string& param);

}  // namespace plavo_sync::testing
