/*
 * Drives the storage core through its public calls and reads the outcome back with plain SQL, file
 * bytes and file names. The first half opens real files in temporary folders: new, current, older,
 * newer and refused ones, from threads and from forked processes. The next tests run migration
 * lists over hand-made rows and try the schema's constraints one insert at a time. The rest cover
 * the small helpers, the transaction guard, write_step with its history, the warm-up thread and
 * the state slots. A LockedConnection holds a non-recursive mutex, so tests close its block before
 * they call anything that locks the same Core again. Expected schema versions are partly written
 * as literals, which have to move together with kSchemaVersion.
 */
#include "storage/db.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/ranges.h>

#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::db {
namespace {

using testing::build_fixture;
using testing::count_rows;
using testing::exec_or_fail;
using testing::files_matching;
using testing::kFixtureRows;
using testing::must_open;
using testing::read_bytes;
using testing::TempDir;

std::string pragma_text(sql::Connection& conn, std::string_view pragma) {
  auto stmt = conn.prepare(pragma);
  EXPECT_TRUE(stmt);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return std::get<std::string>(stmt->column_value(0));
}

// Both levels of "nested/data" are absent, so the open has to create the whole path. There is no
// earlier schema to preserve, hence no .bak file.
TEST(OpenTest, NewFileIsCreatedAndMigratedWithoutCopy) {
  TempDir tmp;
  auto data_dir = tmp.path() / "nested" / "data";
  auto core = Core::open(data_dir);
  ASSERT_TRUE(core) << core.error().message();
  EXPECT_EQ((*core)->db_path(), data_dir / "vindrel.db");
  EXPECT_EQ((*core)->sketch_files_dir(), data_dir / "sketch-files");
  auto locked = (*core)->lock();
  EXPECT_EQ(*read_user_version(locked.conn()), 11u);
  EXPECT_EQ(pragma_text(locked.conn(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count_rows(locked.conn(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(count_rows(locked.conn(), "PRAGMA busy_timeout"), sql::kBusyTimeoutMs);
  EXPECT_TRUE(files_matching(data_dir, ".bak").empty());
  // Opening makes this device's node id.
  auto node = settings::get_setting_on(locked.conn(), "sync.node");
  // The first test is for an error while reading, the second for a setting that is absent; the
  // text is reached only behind both.
  ASSERT_TRUE(node && *node);
  EXPECT_THAT(**node, ::testing::MatchesRegex("[0-9a-f]{8}"));
}

// Opening reads the file before its pragmas run, so the wait is set at the connection.
TEST(OpenTest, EveryConnectionWaitsForABusyLock) {
  TempDir tmp;
  // No configure_connection runs here, so the timeout read back comes from Connection::open
  // itself, for a file and for memory alike.
  for (const std::string& target : {tmp.db().string(), std::string(":memory:")}) {
    auto conn = sql::Connection::open(target);
    ASSERT_TRUE(conn) << target;
    EXPECT_EQ(count_rows(*conn, "PRAGMA busy_timeout"), sql::kBusyTimeoutMs) << target;
  }
}

// Programs started together on a new data folder (the desktop program and plavo-invoke)
// migrate it once between them: each migration is applied by whichever takes the write
// lock first, and the others find it applied.
TEST(OpenTest, SimultaneousOpensOfANewFolderAllSucceed) {
  TempDir tmp;
  constexpr int kOpeners = 6;
  std::promise<void> go;
  // The openers block on this shared gate until set_value, so that thread start-up time does not
  // spread them out and hide the race.
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<Result<std::unique_ptr<Core>>>> opened;
  for (int i = 0; i < kOpeners; ++i) {
    // std::launch::async gives each opener a thread of its own. With the default policy the calls
    // could be deferred and run one by one inside get(), with no race at all.
    opened.push_back(std::async(std::launch::async, [&] {
      start.wait();
      return Core::open(tmp.path());
    }));
  }
  go.set_value();
  // A Core taken out here closes at the end of its turn of the loop, while the results not yet
  // taken may still have the file open.
  for (auto& result : opened) {
    auto core = result.get();
    ASSERT_TRUE(core) << core.error().debug();
    auto locked = (*core)->lock();
    EXPECT_EQ(*read_user_version(locked.conn()), kSchemaVersion);
    EXPECT_EQ(pragma_text(locked.conn(), "PRAGMA journal_mode"), "wal");
  }
}

// Programs started together on a data folder that nobody has open (the desktop program
// and plavo-invoke, or two plavo-invoke) all open it. The first reader of a closed WAL
// file sets up its shared index under locks that the others meet at their very first
// read, before any pragma; without a wait from the start, a few in two hundred fail
// with "database is locked". Processes, not threads: those locks are the file's.
TEST(OpenTest, ProcessesOpeningAClosedFileAtOnceAllSucceed) {
  TempDir tmp;
  { ASSERT_TRUE(Core::open(tmp.path())); }
  // Many small rounds rather than a few big ones: the race is at the first reads of a
  // closed file, so every round starts from a closed one.
  constexpr int kRounds = 50;
  // With 50 rounds this makes 200 opens, enough to meet a failure that strikes a few in two
  // hundred.
  constexpr int kOpeners = 4;
  std::vector<std::string> failures;
  for (int round = 0; round < kRounds; ++round) {
    // Every opener blocks reading `gate` until the parent closes its end, so they start
    // within microseconds of each other; a failed opener writes its message to `report`.
    int gate[2];
    // The children share this pipe for their error lines; the parent reads it to its end once they
    // have exited.
    int report[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kOpeners; ++i) {
      pid_t child = fork();
      // A failed fork ends the forking but not the round: the children already made are still
      // released, waited for and drained below, and the count is checked after that.
      if (child < 0) break;
      if (child == 0) {
        // A child that kept its own copy of the write end would hold the gate open against itself,
        // and its read would not reach end of file.
        close(gate[1]);
        close(report[0]);
        char byte;
        // End of file, a result of 0, is the start signal. A byte or an error means the gate did
        // not work, told apart from a failed open by status 2.
        if (read(gate[0], &byte, 1) != 0) _exit(2);
        auto core = Core::open(tmp.path());
        // _exit skips destructors, exit handlers and buffered output, all of which the child has
        // inherited from the running test program and which belong to the parent.
        if (core) _exit(0);
        // Shorter than PIPE_BUF, so the messages of several openers never interleave.
        std::string line = core.error().message().substr(0, 200) + "\n";
        (void)!write(report[1], line.data(), line.size());
        // Status 1 says that the reason is in the pipe, so the parent takes the failure from the
        // text.
        _exit(1);
      }
      children.push_back(child);
    }
    // The parent gives up its copy of the report's write end before it reads, or the read loop
    // below would wait for ever. The gate's write end goes last, when everything else is in place.
    close(gate[0]);
    close(report[1]);
    close(gate[1]);  // the start, or after a failed fork the end of those already forked
    // Waiting before draining cannot block the children: four lines of at most 200 + 1 bytes make
    // 804, which fits in a pipe's buffer.
    for (pid_t child : children) {
      int wstatus = 0;
      ASSERT_EQ(waitpid(child, &wstatus, 0), child);
      // Catches a signal and the gate's status 2. Status 1 is left out because its line in the
      // report is counted below, and one failed open would otherwise appear twice.
      if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) > 1) {
        failures.push_back(fmt::format("round {}: an opener ended with status {:#x}", round, wstatus));
      }
    }
    std::string text;
    char buffer[512];
    // Ends at end of file, which comes once every write end is closed: the parent's above, the
    // children's by their exit.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    // Checked after the children are reaped and the pipe is closed, so a failed fork leaves
    // neither behind.
    ASSERT_EQ(children.size(), static_cast<std::size_t>(kOpeners)) << "fork failed in round " << round;
    // Takes one failure from each newline-ended line. For "a\nb\n" the ends are 1 and 3, giving
    // "a" and "b"; the next find returns npos and stops.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      failures.push_back(fmt::format("round {}: {}", round, text.substr(start, end - start)));
    }
  }
  // Failures are gathered over all rounds, so the message shows how often the race strikes and not
  // just that it did.
  EXPECT_TRUE(failures.empty()) << fmt::format("{} of {} opens failed:\n{}", failures.size(), kRounds * kOpeners,
                                               fmt::join(failures, "\n"));
}

// The first Core has closed before the bytes are taken, so the comparison starts from a file at
// rest.
TEST(OpenTest, CurrentFileGetsNoCopyAndNoWrite) {
  TempDir tmp;
  { ASSERT_TRUE(Core::open(tmp.path())); }
  std::string before = read_bytes(tmp.db());
  {
    // The block closes this Core before the second reading. In WAL mode a write may sit beside the
    // main file until a checkpoint, and the last close moves it in, where the comparison can see
    // it.
    auto core = Core::open(tmp.path());
    ASSERT_TRUE(core);
  }
  EXPECT_TRUE(read_bytes(tmp.db()) == before) << "the file changed";
  EXPECT_TRUE(files_matching(tmp.path(), ".bak").empty());
}

// Every older version opens at the current one with its rows intact and exactly one copy
// of the file as it was; a second start makes no further copy.
TEST(OpenTest, EveryOlderVersionUpgradesWithOneCopy) {
  // Runs from 1 to kSchemaVersion - 1, so a new migration adds its predecessor to the test by
  // itself, provided build_fixture can make that version.
  for (std::uint32_t version = 1; version < kSchemaVersion; ++version) {
    SCOPED_TRACE(fmt::format("from version {}", version));
    TempDir tmp;
    build_fixture(tmp.db(), version);
    // Together with after_ms this brackets the open; the time in the copy's name has to fall
    // between the two, ends included.
    std::int64_t before_ms = now_ms();
    {
      auto core = Core::open(tmp.path());
      ASSERT_TRUE(core) << core.error().message();
      auto locked = (*core)->lock();
      EXPECT_EQ(*read_user_version(locked.conn()), 11u);
      for (const auto& row : kFixtureRows) {
        // A row whose table came later than the starting version is not in that fixture. A row
        // with since 5, for example, is skipped when starting from 1 to 4.
        if (row.since > version) continue;
        std::string table = sql::quote_ident(row.table);
        EXPECT_GE(count_rows(locked.conn(), fmt::format("SELECT COUNT(*) FROM {}", table)), 1) << row.table;
      }
      EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
      // These task and recurrence rows are expected from version 2 on; they show that values, and
      // not just row counts, survive the upgrade.
      if (version >= 2) {
        EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM tasks WHERE id = 't2' AND parent_id = 't1' AND "
                                            "show_in_timeline = 1 AND show_in_tasks = 1"),
                  1);
        EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM recurrences WHERE task_id = 't1'"), 1);
      }
    }
    std::int64_t after_ms = now_ms();
    auto copies = files_matching(tmp.path(), ".bak");
    ASSERT_EQ(copies.size(), 1u);
    std::smatch m;
    std::string name = copies[0].filename().string();
    // The name carries the old schema version and the time in milliseconds, as in
    // "vindrel.db.pre-v3-1700000000000.bak" for a file upgraded from 3.
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(vindrel\.db\.pre-v(\d+)-(\d+)\.bak)"))) << name;
    EXPECT_EQ(m[1].str(), std::to_string(version));
    std::int64_t ms = std::stoll(m[2].str());
    EXPECT_GE(ms, before_ms);
    EXPECT_LE(ms, after_ms);
    {
      // A bare connection runs no migrations, so the copy still shows the version it was taken at.
      // Core::open here would upgrade the very file under test.
      sql::Connection copy = must_open(copies[0]);
      EXPECT_EQ(*read_user_version(copy), version);
      EXPECT_EQ(count_rows(copy, "SELECT COUNT(*) FROM settings WHERE key = 'ui.theme'"), 1);
    }
    // The file is current by now, so this open has nothing to copy; the temporary Core closes at
    // the end of the statement.
    ASSERT_TRUE(Core::open(tmp.path()));
    EXPECT_EQ(files_matching(tmp.path(), ".bak").size(), 1u);
  }
}

TEST(OpenTest, NewerFileIsRefusedAndLeftUnchanged) {
  TempDir tmp;
  {
    sql::Connection conn = must_open(tmp.db());
    // 12 is one above kSchemaVersion. When the schema reaches 12 this file stops being newer, so
    // the number here and both numbers in the expected message have to rise.
    exec_or_fail(conn, "CREATE TABLE future (x); PRAGMA user_version = 12;");
  }
  // Read after the bare connection has closed, so that closing it cannot account for a difference.
  std::string before = read_bytes(tmp.db());
  auto core = Core::open(tmp.path());
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::SchemaTooNew);
  EXPECT_EQ(core.error().message(), "база новее приложения: схема 12, приложение понимает 11");
  EXPECT_TRUE(read_bytes(tmp.db()) == before) << "the file changed";
  EXPECT_TRUE(files_matching(tmp.path(), ".bak").empty());
}

// A plain file stands where a parent folder is needed, which the system refuses to any user, root
// included; no permission bits are involved, so nothing needs skipping.
TEST(OpenTest, UncreatableFolderIsAnIoError) {
  TempDir tmp;
  { std::ofstream(tmp.path() / "plain-file") << "x"; }
  auto folder = tmp.path() / "plain-file" / "data";
  auto core = Core::open(folder);
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::Io);
  // text() holds the bare path, while message() adds the wording and the system's reason. The
  // reason differs between systems, so only the part before it is compared.
  EXPECT_EQ(core.error().text(), folder.string());
  EXPECT_THAT(core.error().message(), ::testing::StartsWith("не удалось обратиться к файлу " + folder.string() + ": "));
}

// A data folder that the system refuses fails as a database error whose text names the
// database file and the system's reason after SQLite's bare "unable to open database
// file".
struct RefusedFolderCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores and has to
  // be unique in the list.
  std::string_view name;
  // Makes the data folder `dir` one that the system refuses.
  void (*refuse)(const std::filesystem::path& dir);
  int reason;  // the errno whose text ends the message
  bool by_permission;  // root writes through permissions, so this case cannot refuse it
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it the struct would
// be shown as raw bytes.
void PrintTo(const RefusedFolderCase& c, std::ostream* os) { *os << c.name; }

class RefusedFolderTest : public ::testing::TestWithParam<RefusedFolderCase> {};

TEST_P(RefusedFolderTest, NamesTheFileAndTheSystemsReason) {
  const RefusedFolderCase& c = GetParam();
  TempDir tmp;
  // Declared after `tmp`, so the folder is writable again before it is removed.
  struct Writable {
    std::filesystem::path dir;
    // Runs on every way out of the test, the skip and a failed assertion included. TempDir could
    // not remove the entries of a folder that is still mode 0555.
    ~Writable() { std::filesystem::permissions(dir, std::filesystem::perms::owner_all); }
  } writable{tmp.path()};
  // A fatal assertion inside `refuse` only returns from that function. This wrapper makes it end
  // the test as well, before a half-prepared folder is opened.
  ASSERT_NO_FATAL_FAILURE(c.refuse(tmp.path()));
  // Asked after the folder is prepared, since the answer depends on its new mode. The case with a
  // folder in the file's place does not rest on permissions and runs for root too.
  if (c.by_permission && ::access(tmp.path().c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this user writes into a folder of mode 0555 (running as root)";
  }

  auto core = Core::open(tmp.path());
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().kind(), CoreError::Kind::Db) << core.error().debug();
  EXPECT_THAT(core.error().message(), ::testing::StartsWith("ошибка базы данных: "));
  // The tail is " (path: reason)", for EACCES on Linux " (…/vindrel.db: Permission denied)". The
  // reason is built from the errno, so the test does not spell out the system's wording.
  EXPECT_THAT(core.error().message(), ::testing::EndsWith(fmt::format(" ({}: {})", tmp.db().string(),
                                                                      std::generic_category().message(c.reason))));
}

// Mode 0555. The execute bits stay so that paths inside the folder can still be looked up; without
// them the open would fail at the lookup and not at creating files.
void make_read_only(const std::filesystem::path& dir) {
  std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                        std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
}

// The lambdas capture nothing, so they convert to the plain function pointer that `refuse` is.
INSTANTIATE_TEST_SUITE_P(
    OpenTest, RefusedFolderTest,
    ::testing::Values(
        RefusedFolderCase{"ReadOnlyEmptyFolder", make_read_only, EACCES, true},
        // The file itself is writable; its journal files beside it cannot be made.
        RefusedFolderCase{"ReadOnlyFolderWithADatabase",
                          [](const std::filesystem::path& dir) {
                            // The temporary Core closes at the end of this statement, while the
                            // folder is still writable, so SQLite can remove its files beside the
                            // database. Made read-only first, the folder could not take the
                            // database at all.
                            ASSERT_TRUE(Core::open(dir));
                            make_read_only(dir);
                          },
                          EACCES, true},
        RefusedFolderCase{"DatabaseFileIsAFolder",
                          [](const std::filesystem::path& dir) {
                            std::filesystem::create_directory(dir / std::string(kDatabaseFileName));
                          },
                          EISDIR, false}),
    [](const ::testing::TestParamInfo<RefusedFolderCase>& info) { return std::string(info.param.name); });

// From version 3 the run applies 4 and 5, fails in the replaced 6 and must not go on to 7.
TEST(MigrationTest, FailingScriptKeepsEarlierMigrationsOfTheRun) {
  TempDir tmp;
  build_fixture(tmp.db(), 3);
  sql::Connection conn = must_open(tmp.db());
  // The connection is configured before the run so that the last check can tell whether foreign
  // keys are back on after a failure.
  ASSERT_TRUE(configure_connection(conn));
  std::vector<Migration> list(migrations().begin(), migrations().begin() + 5);
  // The script creates a table before its failing SELECT, so there is real work to roll back:
  // without the rollback, half_done would be found below.
  list.push_back({"0006_templates_notes", "CREATE TABLE half_done (x); SELECT no_such_column FROM settings;", 6});
  // A real migration after the broken one: if the run carried on past the failure, the version
  // would not stay at 5.
  list.push_back(migrations()[6]);
  auto result = run_migrations(conn, list);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Migration);
  EXPECT_EQ(result.error().text(), "0006_templates_notes");
  EXPECT_THAT(result.error().message(),
              ::testing::StartsWith("миграция 0006_templates_notes не применилась: no such column"));
  // Versions 4 and 5 were committed in transactions of their own and stay; only the sixth is
  // undone.
  EXPECT_EQ(*read_user_version(conn), 5u);
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count_rows(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
  EXPECT_EQ(count_rows(conn, "PRAGMA foreign_keys"), 1);
}

TEST(MigrationTest, BrokenReferenceFailsTheMigrationBeforeCommit) {
  TempDir tmp;
  build_fixture(tmp.db(), 2);
  sql::Connection conn = must_open(tmp.db());
  // With enforcement off the insert of a row pointing at no task passes, which gives the file a
  // broken reference before any migration runs.
  exec_or_fail(conn, "PRAGMA foreign_keys = OFF; INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, "
                     "created_at, updated_at) VALUES ('ghost', 'no-such-task', '2024-01-01', 'skip', 1, 1)");
  ASSERT_TRUE(configure_connection(conn));
  auto result = run_migrations(conn, migrations());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Migration);
  // The first migration applied to this file is the one that fails, although its script did not
  // make the bad row: the check before COMMIT looks at the whole database.
  EXPECT_EQ(result.error().text(), "0003_status_and_importance");
  EXPECT_THAT(result.error().message(), ::testing::HasSubstr("FOREIGN KEY constraint failed"));
  EXPECT_EQ(*read_user_version(conn), 2u);
  EXPECT_EQ(count_rows(conn, "PRAGMA foreign_keys"), 1);
}

TEST(MigrationTest, SketchOrderFollowsLatestChange) {
  TempDir tmp;
  sql::Connection conn = must_open(tmp.db());
  // Stops at version 7, so the rows are written before the keys of the tested kind are given out
  // by the later migrations.
  ASSERT_TRUE(run_migrations(conn, migrations().first(7)));
  // The later of a sketch's own change and its scene's counts: A has max(30, 5) = 30, B has no
  // scene and keeps 10, C has max(20, 40) = 40. Newest first gives C, A, B. By the sketches' own
  // times alone A would lead.
  exec_or_fail(conn,
               "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('A', 'a', 1, 30), ('B', 'b', 1, 10), "
               "('C', 'c', 1, 20);"
               "INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('A', x'00', 1, 5), "
               "('C', x'00', 1, 40);");
  // The full list is passed; entries up to the file's version are passed over, so the run starts
  // at 8.
  ASSERT_TRUE(run_migrations(conn, migrations()));
  auto stmt = conn.prepare("SELECT id, sort_key FROM sketches ORDER BY sort_key");
  auto rows = read_id_sort_keys(*stmt);
  ASSERT_TRUE(rows);
  using Row = std::pair<std::string, std::string>;
  // The position is zero-padded inside the key, so comparing the keys as text gives the numeric
  // order.
  EXPECT_THAT(*rows, ::testing::ElementsAre(Row{"C", "a000001V"}, Row{"A", "a000002V"}, Row{"B", "a000003V"}));
}

TEST(MigrationTest, FocusOrderIsNewestFirst) {
  TempDir tmp;
  sql::Connection conn = must_open(tmp.db());
  ASSERT_TRUE(run_migrations(conn, migrations().first(8)));
  // By start time, newest first: f1 and f3 at 300, then f2 at 200, then f0 at 100. The tie goes to
  // f3, the later row with the greater id. f2 is marked deleted and still takes a place in the
  // order.
  exec_or_fail(conn, "INSERT INTO focus_sessions (id, started_at, created_at, updated_at, deleted_at) VALUES "
                     "('f0', 100, 1, 1, NULL), ('f1', 300, 1, 1, NULL), ('f2', 200, 1, 1, 9), ('f3', 300, 1, 1, NULL)");
  ASSERT_TRUE(run_migrations(conn, migrations()));
  auto stmt = conn.prepare("SELECT id, sort_key FROM focus_sessions ORDER BY sort_key");
  auto rows = read_id_sort_keys(*stmt);
  ASSERT_TRUE(rows);
  using Row = std::pair<std::string, std::string>;
  EXPECT_THAT(*rows, ::testing::ElementsAre(Row{"f3", "a0000001V"}, Row{"f1", "a0000002V"}, Row{"f2", "a0000003V"},
                                            Row{"f0", "a0000004V"}));
}

// The rules the database itself enforces, each as one insert that must pass or fail.
TEST(SchemaTest, ConstraintsRefuseBrokenRows) {
  struct Case {
    std::string_view name;
    std::string_view insert;
    // Whether the insert has to succeed. The accepted rows mark the border of a rule: importance 4
    // passes where 5 fails, and an arrow back from m2 to m1 passes where a second m1 to m2 fails.
    bool accepted;
  };
  const std::string task = "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, ";
  // Each refused row breaks one rule and is otherwise complete. Some need rows of the fixture to
  // clash with: "second rule of a task" needs the rule of t1, "second entry of a day" the entry of
  // h1. The second rule is itself marked deleted and is refused even so. "pause longer than
  // session" pauses 9 ms in a session of 5 - 1 = 4 ms.
  const std::vector<Case> cases = {
      {"start without end", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, start_at) VALUES ('x', 't', 'V', 1, 1, 5)", false},
      {"start date without end", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, all_day, start_date) VALUES ('x', 't', 'V', 1, 1, 1, '2024-01-01')", false},
      {"start after end", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, start_at, end_at) VALUES ('x', 't', 'V', 1, 1, 9, 5)", false},
      {"all-day with moments", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, all_day, start_at, end_at) VALUES ('x', 't', 'V', 1, 1, 1, 1, 2)", false},
      {"timed with dates", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, end_date) VALUES ('x', 't', 'V', 1, 1, '2024-01-01')", false},
      {"done without completion", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, status) VALUES ('x', 't', 'V', 1, 1, 'done')", false},
      {"open with completion", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, completed_at) VALUES ('x', 't', 'V', 1, 1, 5)", false},
      {"importance 5", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, importance) VALUES ('x', 't', 'V', 1, 1, 5)", false},
      {"unknown status", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, status) VALUES ('x', 't', 'V', 1, 1, 'later')", false},
      {"importance 4 doing", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, importance, status) VALUES ('x', 't', 'V', 1, 1, 4, 'doing')", true},
      {"one-digit month", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, all_day, end_date) VALUES ('x', 't', 'V', 1, 1, 1, '2024-1-01')", false},
      {"all-day deadline", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, all_day, end_date) VALUES ('x', 't', 'V', 1, 1, 1, '2024-01-01')", true},
      {"own parent task", "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, parent_id) VALUES ('x', 't', 'V', 1, 1, 'x')", false},
      {"own parent folder", "INSERT INTO folders (id, name, sort_key, created_at, updated_at, parent_id) VALUES ('x', 'f', 'V', 1, 1, 'x')", false},
      {"second rule of a task", "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at, deleted_at) VALUES ('r2', 't1', 'FREQ=DAILY', 'UTC', 1, 1, 1)", false},
      {"second override of a date", "INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, created_at, updated_at) VALUES ('o2', 't1', '2024-01-02', 'edit', 1, 1)", false},
      {"number habit without target", "INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) VALUES ('h2', 'x', 'number', '2024-01-01', 'V', 1, 1)", false},
      {"bool habit with target", "INSERT INTO habits (id, name, kind, target, started_on, sort_key, created_at, updated_at) VALUES ('h2', 'x', 'bool', 1, '2024-01-01', 'V', 1, 1)", false},
      {"second entry of a day", "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) VALUES ('e2', 'h1', '2024-01-01', 0, 1, 1)", false},
      {"session ends before start", "INSERT INTO focus_sessions (id, started_at, ended_at, created_at, updated_at) VALUES ('x', 10, 5, 1, 1)", false},
      {"finished session paused", "INSERT INTO focus_sessions (id, started_at, ended_at, paused_at, created_at, updated_at) VALUES ('x', 1, 5, 3, 1, 1)", false},
      {"pause longer than session", "INSERT INTO focus_sessions (id, started_at, ended_at, paused_ms, created_at, updated_at) VALUES ('x', 1, 5, 9, 1, 1)", false},
      {"meditation with task", "INSERT INTO focus_sessions (id, kind, started_at, task_id, created_at, updated_at) VALUES ('x', 'meditation', 1, 't1', 1, 1)", false},
      {"focus with target", "INSERT INTO focus_sessions (id, started_at, target_ms, created_at, updated_at) VALUES ('x', 1, 60, 1, 1)", false},
      {"zero-width milestone", "INSERT INTO milestones (id, roadmap_id, title, canvas_w, sort_key, created_at, updated_at) VALUES ('x', 'rm1', 't', 0, 'V', 1, 1)", false},
      {"arrow to itself", "INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at) VALUES ('x', 'm1', 'm1', 1, 1)", false},
      {"same arrow twice", "INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at) VALUES ('x', 'm1', 'm2', 1, 1)", false},
      {"reverse arrow", "INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, updated_at) VALUES ('x', 'm2', 'm1', 1, 1)", true},
      {"attachment to a task", "INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) VALUES ('x', 't1', 'task', 't2', 1, 1)", false},
      {"same attachment twice", "INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) VALUES ('x', 't1', 'note', 'n1', 1, 1)", false},
      {"scene without sketch", "INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('nope', x'00', 1, 1)", false},
      {"image of any sketch", "INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) VALUES ('x', 'nope', 'f', 'h', 'p', 'image/png', 1, 1)", true},
      {"tag names differ by case", "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('x', 'Идеи', 1, 1)", true},
  };
  TempDir tmp;
  // Built at version 7 and then opened, so the rows meet the constraints as they stand in the
  // current schema, after the upgrade.
  build_fixture(tmp.db(), 7);
  auto core = Core::open(tmp.path());
  ASSERT_TRUE(core);
  auto locked = (*core)->lock();
  for (const auto& c : cases) {
    // A transaction for each case, rolled back at its end, lets nearly all of them reuse the id
    // 'x' and keeps an accepted row from clashing with a later case.
    auto tx = Transaction::begin(locked.conn());
    ASSERT_TRUE(tx);
    auto status = locked->exec(c.insert);
    // Any SQL error counts as a refusal here, so a new refused case has to be a valid statement
    // apart from the rule it is about.
    EXPECT_EQ(static_cast<bool>(status), c.accepted) << c.name;
    tx->rollback();
  }
}

TEST(HelpersTest, NewIdIsTimeOrderedUuidV7) {
  std::int64_t before = now_ms();
  std::string id = new_id();
  std::int64_t after = now_ms();
  // The 7 opening the third group is the UUID version; 8, 9, a or b opening the fourth is the
  // variant.
  ASSERT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // The first 48 bits are the time in milliseconds: 8 hex digits, a hyphen at index 8, then 4 more
  // from index 9. Joined, the 12 digits parse as one number.
  std::int64_t stamp = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // Two calls in a row usually fall in the same millisecond, so they have to differ in the bits
  // after the time.
  EXPECT_NE(new_id(), new_id());
}

TEST(HelpersTest, DedupKeepsFirstAppearanceByteExact) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dedup_ids({}), V{});
  // The second "b" and the second "a" are dropped where they stand, and the order is that of first
  // appearance, not sorted.
  EXPECT_EQ(dedup_ids({"b", "a", "b", "c", "a"}), (V{"b", "a", "c"}));
  // Case and a leading space make an id different; nothing is trimmed or folded.
  EXPECT_EQ(dedup_ids({"a", "A", " a", "a"}), (V{"a", "A", " a"}));
}

TEST(HelpersTest, ReadIdsStopsAtNonText) {
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  auto ok = conn->prepare("SELECT 'x' UNION ALL SELECT 'y'");
  EXPECT_THAT(*read_ids(*ok), ::testing::ElementsAre("x", "y"));
  // The first row is good and the second has a number where the sort key should be. The whole read
  // fails, so the caller does not get a partial list that looks complete.
  auto bad = conn->prepare("SELECT 'x', 'V' UNION ALL SELECT 'y', 5");
  auto keys = read_id_sort_keys(*bad);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().kind(), CoreError::Kind::Db);
}

// The array is read back by json_each, so what matters is that SQLite returns each
// text byte for byte, in order.
TEST(HelpersTest, JsonTextArrayRoundTripsThroughJsonEach) {
  using V = std::vector<std::string>;
  // The empty list must give an array with no elements, and the empty text must still come back as
  // one. The third-from-last kinds of trouble are quotes, backslashes and control characters; the
  // length 13 counts the bytes "tab", tab, "here", newline, "nl", 0x01 and 0x1f.
  const V cases[] = {
      {},
      {"note-001", "note-002"},
      {"with \"quotes\"", "back\\slash", "a/b"},
      {std::string("tab\there\nnl\x01\x1f", 13), ""},
      {"заметка", "ascii"},
  };
  auto conn = sql::Connection::open(":memory:");
  ASSERT_TRUE(conn);
  for (const V& texts : cases) {
    std::string json = json_text_array(texts);
    // For an array json_each gives the element's index as key, so sorting by it restores the order
    // of the input.
    auto stmt = conn->prepare("SELECT value FROM json_each(?1) ORDER BY key");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, json));
    auto back = read_ids(*stmt);
    ASSERT_TRUE(back) << json;
    EXPECT_EQ(*back, texts) << json;
  }
}

TEST(ListTablesTest, FindsTheSyncedTables) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core);
  auto locked = (*core)->lock();
  auto tables = list_tables(locked.conn());
  ASSERT_TRUE(tables);
  // A migration that adds a synced table has to raise this count, here and at the end of the test.
  // The first and last names are checked too, since the list comes in name order.
  ASSERT_EQ(tables->size(), 25u);
  EXPECT_EQ(tables->front().name, "attachments");
  EXPECT_EQ(tables->back().name, "templates");
  for (const auto& t : *tables) {
    EXPECT_FALSE(t.name.starts_with("sync_")) << t.name;
    // settings is keyed by "key" and the other tables by "id", so code that builds SQL over this
    // list has to use pk. Its columns are spelled out to show that the sync bookkeeping columns
    // are left out.
    if (t.name == "settings") {
      EXPECT_EQ(t.pk, "key");
      EXPECT_THAT(t.columns,
                  ::testing::ElementsAre("key", "value", "synced", "created_at", "updated_at", "deleted_at"));
    } else {
      EXPECT_EQ(t.pk, "id") << t.name;
    }
  }
  // A table without the sync columns is not listed, so the count stays at 25.
  exec_or_fail(locked.conn(), "CREATE TABLE plain (id TEXT PRIMARY KEY, x)");
  tables = list_tables(locked.conn());
  EXPECT_EQ(tables->size(), 25u);
}

TEST(CoreInfoTest, FreshDatabaseFacts) {
  TempDir tmp;
  auto core = Core::open(tmp.path());
  ASSERT_TRUE(core);
  auto info = core_info(**core);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->schema_version, 11u);
  EXPECT_EQ(info->db_path, tmp.db().string());
  EXPECT_EQ(info->records, 1u);  // the "sync.node" row
  EXPECT_THAT(info->device_node, ::testing::MatchesRegex("[0-9a-f]{8}"));
  {
    auto locked = (*core)->lock();
    // The size is counted in the database's own pages, not taken from the file on disk.
    EXPECT_EQ(info->db_bytes, static_cast<double>(count_rows(locked.conn(), "PRAGMA page_count") *
                                                  count_rows(locked.conn(), "PRAGMA page_size")));
    // Adds one live row and one marked deleted. The count goes from 1 to 2, so a deleted row is
    // not a record.
    exec_or_fail(locked.conn(),
                 "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('live', 't', 'V', 1, 1),"
                 "('gone', 't', 'k', 1, 1);"
                 "UPDATE tasks SET deleted_at = 2 WHERE id = 'gone';");
  }
  // Called outside the block above, because it takes the Core and needs the connection lock that
  // the block was holding.
  auto again = core_info(**core);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->records, 2u);
  EXPECT_EQ(again->device_node, info->device_node);

  auto memory = Core::open_in_memory();
  ASSERT_TRUE(memory);
  EXPECT_EQ(core_info(**memory)->db_path, "в памяти");
}

// A table name with a double quote must stay one identifier in generated SQL.
TEST(CoreInfoTest, QuotedTableNamesStayIdentifiers) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core);
  {
    auto locked = (*core)->lock();
    // Has the sync columns, so it counts as a synced table. The doubled quotes stand for one quote
    // in the names we"ird and co"l.
    exec_or_fail(locked.conn(),
                 "CREATE TABLE \"we\"\"ird\" (id TEXT PRIMARY KEY, \"co\"\"l\" TEXT, deleted_at INTEGER, "
                 "server_version INTEGER, dirty INTEGER NOT NULL DEFAULT 0, field_clocks TEXT NOT NULL DEFAULT '{}')");
    // Capture was installed when the Core opened, before this table existed, so it is installed
    // again to cover it, over the Core's own clock and mute flag.
    ASSERT_TRUE(change_capture::install(locked.conn(), (*core)->sync_clock(), (*core)->sync_muted()));
    exec_or_fail(locked.conn(), "INSERT INTO \"we\"\"ird\" (id, \"co\"\"l\") VALUES ('a', 'x')");
    // The column's default is 0, so the 1 comes from change capture.
    EXPECT_EQ(count_rows(locked.conn(), "SELECT dirty FROM \"we\"\"ird\""), 1);
    // dirty is cleared by hand first; otherwise the 1 left by the insert would let the next check
    // pass without the update being captured.
    exec_or_fail(locked.conn(), "UPDATE \"we\"\"ird\" SET dirty = 0; UPDATE \"we\"\"ird\" SET \"co\"\"l\" = 'y'");
    EXPECT_EQ(count_rows(locked.conn(), "SELECT dirty FROM \"we\"\"ird\""), 1);
  }
  auto info = core_info(**core);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->records, 2u);
}

// The first block leaves without commit and the guard's destructor undoes the insert. The second
// inserts the same id, which works because nothing of the first remains.
TEST(TransactionTest, GuardRollsBackUnlessCommitted) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core);
  auto locked = (*core)->lock();
  {
    auto tx = Transaction::begin(locked.conn());
    ASSERT_TRUE(tx);
    exec_or_fail(locked.conn(), "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('r', 'n', 'V', 1, 1)");
  }
  EXPECT_FALSE(locked->in_transaction());
  EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM roadmaps"), 0);
  {
    auto tx = Transaction::begin(locked.conn());
    exec_or_fail(locked.conn(), "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('r', 'n', 'V', 1, 1)");
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM roadmaps"), 1);
}

TEST(TransactionTest, FailedOrThrowingStepLeavesNoTransactionAndNoStep) {
  testing::CoreFixture f;
  // Touches the row before writing it, in the order write_step asks for. The failing steps and the
  // good one share it, so they differ just in how they end.
  auto insert = [](sql::Connection& conn, history::Recorder& rec) -> Status {
    VC_TRY(rec.touch("roadmaps", "r"));
    return conn.exec("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('r', 'n', 'V', 1, 1)");
  };
  // The error comes after a successful insert, so there is a written row for the rollback to
  // remove.
  auto failed = write_step(*f.core, [&](sql::Connection& conn, history::Recorder& rec) -> Status {
    VC_TRY(insert(conn, rec));
    return fail_invalid("нет");
  });
  EXPECT_FALSE(failed);
  // The exception passes through write_step and unwinds its locals in reverse order: the recorder,
  // then the transaction, which rolls back, then the lock.
  EXPECT_THROW(write_step(*f.core,
                          [&](sql::Connection& conn, history::Recorder& rec) -> Status {
                            VC_TRY(insert(conn, rec));
                            throw std::runtime_error("boom");
                          }),
               std::runtime_error);
  {
    // Taking the lock here would hang if a failed step had kept it. The block gives it up again
    // before the fixture's own queries.
    auto locked = f.core->lock();
    EXPECT_FALSE(locked->in_transaction());
  }
  EXPECT_EQ(f.number("SELECT COUNT(*) FROM roadmaps"), 0);
  EXPECT_TRUE(f.notices.empty());
  EXPECT_FALSE(f.last_label());
  // The connection is usable again.
  EXPECT_TRUE(write_step(*f.core, [&](sql::Connection& conn, history::Recorder& rec) -> Status {
    // The id 'r' is used for the third time; the insert would clash if either earlier step had
    // left its row.
    rec.set_label("Новый роадмэп");
    return insert(conn, rec);
  }));
  EXPECT_EQ(f.last_label(), "Новый роадмэп");
  EXPECT_EQ(f.notices.size(), 1u);
}

// A step that touched no row: by default it leaves the history as it was; recorded, it
// is a step of its own that clears redo. Neither notifies.
TEST(WriteStepTest, EmptyStepIsSkippedOrRecorded) {
  struct Case {
    const char* name;
    EmptyStep empty;
    std::optional<std::string> undo_label, redo_label;
  };
  // After two steps and one undo the labels are "Первый" to undo and "Второй" to redo. Skip leaves
  // both. Record puts "Пусто" on the undo list and clears redo.
  const Case cases[] = {
      {"skip", EmptyStep::Skip, "Первый", "Второй"},
      {"record", EmptyStep::Record, "Пусто", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CoreFixture f;
    for (std::string_view id : {"a", "b"}) {
      ASSERT_TRUE(write_step(*f.core, [&](sql::Connection& conn, history::Recorder& rec) -> Status {
        VC_TRY(rec.touch("roadmaps", id));
        rec.set_label(id == "a" ? "Первый" : "Второй");
        return conn.exec(fmt::format(
            "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('{}', 'n', 'V', 1, 1)", id));
      }));
    }
    f.undo();
    // Taken after the undo, so what the undo itself added is already in the counts.
    std::size_t steps = f.steps(), notices = f.notices.size();
    ASSERT_TRUE(write_step(
        *f.core,
        [&](sql::Connection& conn, history::Recorder& rec) -> Status {
          rec.set_label("Пусто");
          // Matches no row and touches none, so the recorder stays empty although the statement
          // succeeds.
          return conn.exec("UPDATE roadmaps SET name = 'x' WHERE id = 'nope'");
        },
        c.empty));
    EXPECT_EQ(f.steps(), steps + (c.empty == EmptyStep::Record ? 1 : 0));
    auto labels = history::history_labels(*f.core);
    EXPECT_EQ(labels.undo, c.undo_label);
    EXPECT_EQ(labels.redo, c.redo_label);
    EXPECT_EQ(f.notices.size(), notices);
  }
}

// Two Cores on one file stand for two processes. The first step reads before it writes;
// the second process's step, started in between, waits for the first one's COMMIT.
// Begun deferred, the first step would instead lose its write to SQLITE_BUSY_SNAPSHOT.
TEST(WriteStepTest, AnotherWritersStepWaitsInsteadOfBreakingThisOne) {
  // Each Core has a connection lock of its own, so between these two only SQLite's write lock on
  // the file decides who goes first.
  TempDir tmp;
  auto first = Core::open(tmp.path());
  auto second = Core::open(tmp.path());
  ASSERT_TRUE(first && second);
  auto insert = [](sql::Connection& conn, history::Recorder& rec, std::string_view id) -> Status {
    VC_TRY(rec.touch("roadmaps", id));
    return conn.exec(fmt::format(
        "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('{}', 'n', 'V', 1, 1)", id));
  };
  std::promise<void> first_has_read;
  auto other = std::async(std::launch::async, [&] {
    // Bounded, so that a first step failing before its signal gives an error here and not a hang
    // in other.get().
    if (first_has_read.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return Status(fail_invalid("the first step never read"));
    }
    return write_step(**second, [&](sql::Connection& conn, history::Recorder& rec) { return insert(conn, rec, "b"); });
  });
  auto written = write_step(**first, [&](sql::Connection& conn, history::Recorder& rec) -> Status {
    VC_TRY_ASSIGN(auto stmt, conn.prepare("SELECT count(*) FROM roadmaps"));
    // The read comes before the write on purpose: in a deferred transaction this is where the
    // snapshot would be fixed.
    VC_TRY(stmt.step());
    first_has_read.set_value();
    // Gives the other thread time to reach its BEGIN and wait there. It has to stay well below the
    // busy timeout, or that BEGIN gives up and the second step fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return insert(conn, rec, "a");
  });
  // Both steps have ended before any result is checked.
  auto other_written = other.get();
  EXPECT_TRUE(written) << written.error().debug();
  EXPECT_TRUE(other_written) << other_written.error().debug();
  auto locked = (*first)->lock();
  // Row ids follow the order of insertion, so "a" before "b" shows that the second step waited for
  // the first.
  auto order = locked->prepare("SELECT id FROM roadmaps ORDER BY rowid");
  ASSERT_TRUE(order);
  EXPECT_THAT(*read_ids(*order), ::testing::ElementsAre("a", "b"));
}

}  // namespace
}  // namespace vindrel_core::db

namespace vindrel_core::db {
namespace {

// Each turn appends its step's name to a table of the connection, as the indexes write
// their own temporary tables.
derived::WarmStep counting_step(std::string_view name, int turns, std::atomic<int>& seen) {
  // Answers true on each `turns`-th call: with 3 it gives false, false, true. The name is a view
  // and the counter a reference, so both have to outlive the warm-up thread's use of the step.
  return {name, [name, turns, &seen](sql::Connection& conn) -> Result<bool> {
            EXPECT_TRUE(conn.in_transaction());  // every turn reads one snapshot
            // A temporary table belongs to the connection and lies outside the main database, so a
            // turn can write it within a transaction that only reads the main one.
            VC_TRY(conn.exec("CREATE TEMP TABLE IF NOT EXISTS turns (name TEXT NOT NULL)"));
            VC_TRY(conn.exec(fmt::format("INSERT INTO temp.turns VALUES ('{}')", name)));
            VC_TRY(derived::mark_filling(conn, name));
            return ++seen % turns == 0;
          }};
}

TEST(WarmupTest, RunsEachStepToItsEndInOrderAndDropsAFailingOne) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core) << core.error().message();
  std::atomic<int> first_seen = 0, last_seen = 0;
  // Marks its index before failing, so the state checked at the end shows whether that mark was
  // rolled back.
  derived::WarmStep failing{"broken", [](sql::Connection& conn) -> Result<bool> {
                              VC_TRY(derived::mark_filling(conn, "broken"));
                              return fail_invalid("сломано");
                            }};
  (*core)->start_warmup({counting_step("first", 3, first_seen), failing, counting_step("last", 2, last_seen)});
  (*core)->wait_for_warmup();
  auto locked = (*core)->lock();
  auto turns = locked->prepare("SELECT group_concat(name, ' ') FROM temp.turns");
  ASSERT_TRUE(turns);
  ASSERT_TRUE(turns->step().value_or(false));
  // Three turns of "first" come before two of "last", so a step runs to its end before the next
  // begins, and the failure between them does not stop the thread.
  EXPECT_EQ(turns->column_text(0).value_or(""), "first first first last last");
  EXPECT_FALSE(locked->in_transaction());
  // The failed turn was rolled back and its index forgotten, so a read builds it.
  auto broken = derived::state(locked.conn(), "broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, derived::State::Stale);
}

TEST(WarmupTest, ACoreClosedWhileWarmingStopsBetweenTurns) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core) << core.error().message();
  // With a thousand million turns to go the step cannot finish by itself during the test. The loop
  // below waits for the third turn, so the Core is closed while the thread is at work.
  std::atomic<int> seen = 0;
  (*core)->start_warmup({counting_step("endless", 1'000'000'000, seen)});
  while (seen < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  core->reset();  // joins the thread; hangs here if it did not stop
  // Read after the join, so a later change could come only from a thread still running.
  int after = seen;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, after);
}

TEST(WarmupTest, WaitingWithoutAWarmupReturnsAtOnce) {
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core) << core.error().message();
  (*core)->wait_for_warmup();
}


// Slot types of the state-slot test: each logs its making and its end.
struct SlotLog {
  // Atomic because eight threads may be making slots at once, which is the very case being tested.
  std::atomic<int> made = 0;
  std::vector<char> gone;  // in order of destruction
};
// Slots are made without arguments, so they reach the log through this pointer. It has to be set
// before the first slot is made and stay valid until the last Core that holds one has gone.
SlotLog* slot_log = nullptr;

// Each letter makes a distinct type and so a slot of its own; the same letter names it in the log.
template <char Name>
struct LoggedSlot {
  LoggedSlot() {
    ++slot_log->made;
    // Slow to make, so that a second maker racing the first would be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoggedSlot() { slot_log->gone.push_back(Name); }
  int value = 0;
};

TEST(StateSlotTest, OneObjectPerTypeAndCoreMadeOnceAndDestroyedWithTheCore) {
  SlotLog log;
  slot_log = &log;
  auto core = Core::open_in_memory();
  ASSERT_TRUE(core) << core.error().message();
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::vector<std::future<LoggedSlot<'a'>*>> firsts;
  for (int i = 0; i < 8; ++i) {
    // The gate is captured by copy, so each thread waits on its own shared_future.
    firsts.push_back(std::async(std::launch::async, [&, gate] {
      gate.wait();
      return &(*core)->slot<LoggedSlot<'a'>>();
    }));
  }
  go.set_value();
  LoggedSlot<'a'>* a = firsts[0].get();
  // Starts at 1 because a future's get() works once and the first has been used above.
  for (std::size_t i = 1; i < firsts.size(); ++i) EXPECT_EQ(firsts[i].get(), a) << "caller " << i;
  EXPECT_EQ(log.made, 1) << "concurrent first callers made one object";

  a->value = 7;
  EXPECT_EQ((*core)->slot<LoggedSlot<'a'>>().value, 7) << "later calls reach the same object";
  auto& b = (*core)->slot<LoggedSlot<'b'>>();
  EXPECT_NE(static_cast<void*>(&b), static_cast<void*>(a)) << "another type has an object of its own";
  EXPECT_EQ(log.made, 2);

  auto other = Core::open_in_memory();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ((*other)->slot<LoggedSlot<'a'>>().value, 0) << "another Core has its own";
  EXPECT_EQ(log.made, 3);
  other->reset();
  // Both Cores hold an 'a' slot and one entry has been logged, so the first Core's object is still
  // there.
  EXPECT_EQ(log.gone, std::vector<char>{'a'}) << "the other Core took only its own slot with it";

  core->reset();
  // The first entry is from the other Core. This one made 'a' and then 'b', so it destroys 'b'
  // first.
  EXPECT_EQ(log.gone, (std::vector<char>{'a', 'b', 'a'})) << "every slot goes with its Core, newest first";
  // The log is a local of this test, so the pointer is cleared before it would dangle.
  slot_log = nullptr;
}

}  // namespace
}  // namespace vindrel_core::db
