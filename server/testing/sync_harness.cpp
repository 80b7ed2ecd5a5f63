// The sync test harness: in-process installations and the suite's server.
#include "testing/sync_harness.hpp"

#include <sqlite3.h>

#include <optional>
#include <utility>

#include "account/session.hpp"
#include "backup/restore.hpp"
#include "frame/invoke.hpp"
#include "managed_state.hpp"
#include "frame/line.hpp"
#include "frame/save_dialog.hpp"
#include "http/http_transport.hpp"
#include "storage/db.hpp"
#include "storage/secret_store.hpp"

namespace plavo_sync::testing {

namespace fs = std::filesystem;

::testing::AssertionResult succeeded(const CommandAnswer& a) {
  if (a.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.line;
}

// What the headless tool manages beside the Core, so that every command finds its state.
struct Installation::Frame {
  // The constructor stores raw pointers to the Core and to the two members below in here, so those
  // have to stay alive for as long as commands are run.
  quembly_lib::lib::ManagedState state;
  quembly_lib::lib::FixedPathSaveDialogs dialogs{std::nullopt, std::nullopt};
  vindrel_core::backup::PickedBackup picked;
};

// When the database does not open, the failure is recorded and core_ stays empty. ask() checks for
// that, but sketch_files(), user_id(), rows() and count() dereference core_ and need a successful
// open.
Installation::Installation(const fs::path& dir, const fs::path& ca_file, std::string name)
    : name_(std::move(name)), frame_(std::make_unique<Frame>()) {
  auto opened = vindrel_core::db::Core::open(dir / "data");
  if (!opened) {
    ADD_FAILURE() << name_ << ": the database did not open: " << opened.error().debug();
    return;
  }
  core_ = std::move(*opened);
  core_->install_secret_store(std::make_shared<vindrel_core::secret_store::MemorySecretStore>());
  // The program's client as the tool builds it, but with the settings given here rather
  // than read from this process's environment: no proxy, only the server's CA.
  quembly_lib::http::AgentSettings settings;
  settings.ca_file = ca_file.string();
  core_->install_transport(std::make_shared<quembly_lib::http::AgentTransport>(std::move(settings)));
  frame_->state.core.set(core_.get());
  frame_->state.dialogs.set(&frame_->dialogs);
  frame_->state.picked.set(&frame_->picked);
}

// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Frame, which is defined only above.
Installation::~Installation() = default;

fs::path Installation::sketch_files() const { return core_->sketch_files_dir(); }

// Sends the command name, a tab and the compact JSON of the arguments, then splits the answer at
// its first tab. JSON escapes tabs and line breaks inside strings, so the request stays one line.
// An "err" answer only clears ok; a malformed answer also fails the test.
CommandAnswer Installation::ask(std::string_view command, const json& args) {
  CommandAnswer answer;
  if (!core_) {
    answer.line = name_ + " has no database";
    return answer;
  }
  answer.line = quembly_lib::commands::answer_line(frame_->state, std::string(command) + "\t" + args.dump());
  const auto tab = answer.line.find('\t');
  // Without a tab this takes the whole line, so a bare "ok" would pass the comparison; the check
  // below catches it and clears ok again.
  const std::string head = answer.line.substr(0, tab);
  answer.ok = head == "ok";
  if (tab == std::string::npos || (head != "ok" && head != "err")) {
    ADD_FAILURE() << name_ << ": not an answer line to " << command << ": " << answer.line;
    answer.ok = false;
    return answer;
  }
  // With exceptions turned off, bad JSON comes back as a discarded value, which is reported while
  // ok keeps what the head said.
  answer.value = json::parse(answer.line.substr(tab + 1), nullptr, false);
  if (answer.value.is_discarded()) ADD_FAILURE() << name_ << ": the answer is not JSON: " << answer.line;
  return answer;
}

// Returns null after recording a failure. Callers that test is_null() therefore rely on the
// command answering something other than null when it succeeds.
json Installation::must(std::string_view command, const json& args) {
  CommandAnswer a = ask(command, args);
  if (!a.ok) {
    ADD_FAILURE() << name_ << ": " << command << " " << args.dump() << " failed: " << a.line;
    return nullptr;
  }
  return a.value;
}

// Runs three commands in order: new backup words, confirmation of the words asked for, then the
// registration itself. The first step that fails ends the sequence with false.
bool Installation::register_account(const std::string& server_url, const std::string& email) {
  json issued = must("backup_words_new");
  if (issued.is_null()) return false;
  const auto words = issued["words"].get<std::vector<std::string>>();
  json checks = json::array();
  for (int p : issued["check"].get<std::vector<int>>()) {
    // Positions count from 1, so position 3 is words[2]. A position outside the list makes at()
    // throw.
    checks.push_back(json{{"position", p}, {"word", words.at(static_cast<std::size_t>(p - 1))}});
  }
  // Uses ask() so that a failure message shows only the answer line; must() would also print the
  // arguments, which hold backup words.
  CommandAnswer confirmed = ask("backup_words_confirm", {{"checks", checks}});
  if (!confirmed.ok) {
    ADD_FAILURE() << name_ << ": backup_words_confirm failed: " << confirmed.line;
    return false;
  }
  json input = {{"server", server_url},
                {"invite", "sync-invite"},
                {"email", email},
                {"password", kSyncPassword},
                {"deviceName", name_}};
  return !must("account_register", {{"input", input}}).is_null();
}

bool Installation::sign_in(const std::string& server_url, const std::string& email) {
  json input = {{"server", server_url}, {"email", email}, {"password", kSyncPassword}, {"deviceName", name_}};
  return !must("account_login", {{"input", input}}).is_null();
}

json Installation::sync() { return must("sync_now"); }

// Returns -1 on failure, which no real count can be. A missing "pending" key reads as null through
// operator[] and so ends up in the same branch.
std::int64_t Installation::pending() {
  json status = must("sync_status");
  if (!status.is_object() || !status["pending"].is_number_integer()) {
    ADD_FAILURE() << name_ << ": sync_status gave " << status.dump();
    return -1;
  }
  return status["pending"].get<std::int64_t>();
}

// An empty string means either that no session exists or that loading it failed; only the second
// records a test failure.
std::string Installation::user_id() {
  auto session = vindrel_core::account::current_session(*core_);
  if (!session) {
    ADD_FAILURE() << name_ << ": the session did not load: " << session.error().debug();
    return {};
  }
  return session->value_or("");
}

namespace {

// SQL NULL becomes the text "NULL", so it looks the same as a stored string of that spelling. The
// copy matters because SQLite's pointer is valid only until the statement moves on.
std::string column_text(sqlite3_stmt* stmt, int i) {
  const unsigned char* text = sqlite3_column_text(stmt, i);
  return text ? reinterpret_cast<const char*>(text) : "NULL";
}

// Each row of `sql` as its columns' texts joined by spaces.
std::vector<std::string> rows_of(vindrel_core::db::Core& core, const std::string& sql,
                                 const std::vector<std::string>& params = {}) {
  std::vector<std::string> out;
  // Declared before the statement, so the statement is destroyed first and the lock is held until
  // all rows are read.
  auto locked = core.lock();
  auto stmt = locked->prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().debug();
    return out;
  }
  // SQLite numbers parameters from 1, so params[0] goes to the first placeholder.
  for (std::size_t i = 0; i < params.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), params[i]);
  while (true) {
    auto more = stmt->step();
    // An error in the middle ends the loop, and the rows read so far are still returned.
    if (!more) {
      ADD_FAILURE() << sql << ": " << more.error().debug();
      break;
    }
    if (!*more) break;
    std::string row;
    // A row of 7, NULL and 'a b' becomes "7 NULL a b", so column borders are lost when a text
    // contains spaces.
    for (int i = 0; i < stmt->column_count(); ++i) row += (i ? " " : "") + column_text(stmt->raw(), i);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::vector<std::string> Installation::foreign_key_faults() { return rows_of(*core_, "PRAGMA foreign_key_check"); }

std::vector<std::string> Installation::rows(const std::string& sql, const std::vector<std::string>& params) {
  return rows_of(*core_, sql, params);
}

// The query must give exactly one row that starts with an integer, as SELECT COUNT(*) does. A
// NULL, such as SUM over no rows, makes stoll throw.
std::int64_t Installation::count(const std::string& sql, const std::vector<std::string>& params) {
  auto rows = rows_of(*core_, sql, params);
  if (rows.size() != 1) {
    ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
    return -1;
  }
  return std::stoll(rows[0]);
}

TempDir* SyncServerTest::dir_ = nullptr;
ServerProcess* SyncServerTest::server_ = nullptr;

void SyncServerTest::SetUpTestSuite() {
  dir_ = new TempDir;
  // The certificates and the server's data both lie inside dir_, so the directory has to exist
  // first and is deleted only after the server.
  server_ = new ServerProcess(dir_->path() / "certs", {"--test-endpoints", "--data", (dir_->path() / "data").string()});
}

void SyncServerTest::TearDownTestSuite() {
  delete server_;
  server_ = nullptr;
  delete dir_;
  dir_ = nullptr;
}

fs::path SyncServerTest::server_database() { return dir_->path() / "data" / "plavo-sync.db"; }

// A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use server() without
// checking it.
void SyncServerTest::SetUp() { ASSERT_TRUE(server_ && server_->started()) << "the suite's server did not start"; }

// The name is both folder and device name, so two installations of the same name under one folder_
// would share a data directory.
std::unique_ptr<Installation> SyncServerTest::installation(const std::string& name) {
  return std::make_unique<Installation>(folder_.path() / name, server().cert_dir() / "ca.pem", name);
}

// The first device registers the account and the others sign in to it: a count of 3 gives A
// registering, then B and C joining. Any failure returns an empty vector, so check the size before
// indexing. The address stays in email_ for joining_installation().
std::vector<std::unique_ptr<Installation>> SyncServerTest::signed_in_installations(int count, const std::string& tag) {
  email_ = unique_email(tag);
  std::vector<std::unique_ptr<Installation>> out;
  for (int i = 0; i < count; ++i) {
    auto device = installation(std::string(1, static_cast<char>('A' + i)));
    const bool ok = i == 0 ? device->register_account(server().url(), email_) : device->sign_in(server().url(), email_);
    if (!ok) return {};
    out.push_back(std::move(device));
  }
  return out;
}

std::unique_ptr<Installation> SyncServerTest::joining_installation(const std::string& name) {
  auto device = installation(name);
  if (email_.empty()) {
    ADD_FAILURE() << "no account to join yet";
    return nullptr;
  }
  if (!device->sign_in(server().url(), email_)) return nullptr;
  return device;
}

// Collects every non-empty text and blob value from the tables it can read, as raw bytes; numbers
// and NULLs are left out. Opening read-only keeps a wrong path from creating a new database.
std::vector<std::string> server_stored_values(const fs::path& database) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database << ": " << (db ? sqlite3_errmsg(db) : "no memory");
    // SQLite usually returns a handle even when opening fails, and it must be closed; closing null
    // does nothing.
    sqlite3_close(db);
    return out;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) tables.push_back(column_text(stmt, 0));
  sqlite3_finalize(stmt);
  for (const auto& table : tables) {
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const int type = sqlite3_column_type(stmt, i);
        if (type != SQLITE_BLOB && type != SQLITE_TEXT) continue;
        const void* data = type == SQLITE_BLOB ? sqlite3_column_blob(stmt, i) : sqlite3_column_text(stmt, i);
        // Asked after the value is fetched, so the size matches those bytes. Building the string
        // from pointer and size keeps zero bytes inside blobs.
        const int size = sqlite3_column_bytes(stmt, i);
        if (size == 0) continue;
        out.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// Starts from -1, so a failed open, a failed prepare or a missing row all reach the single check
// at the end. The query should therefore never yield a negative number itself.
std::int64_t server_count(const fs::path& database, const std::string& sql, const std::string& param) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
  }
  // The message has to be read before the handle is closed.
  if (n < 0) ADD_FAILURE() << sql << " on " << database << ": " << (db ? sqlite3_errmsg(db) : "no memory");
  // Finalizing null is harmless, so this runs on every path, and it comes first because
  // sqlite3_close refuses while a statement is open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

}  // namespace plavo_sync::testing
