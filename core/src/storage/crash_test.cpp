// A writer killed with SIGKILL at random moments must never cost a committed step or
// leave a file that fails its integrity check.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "roadmaps/roadmaps.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::db {
namespace {

using testing::count_rows;
using testing::TempDir;

// Reported by the child once the file is open; step numbers start at 1.
constexpr std::int64_t kOpened = 0;

// The child: opens the file and writes steps forever, reporting each committed step's
// number on `report` only after write_step returned.
[[noreturn]] void write_forever(const std::filesystem::path& data_dir, std::int64_t first, int report) {
  auto core = Core::open(data_dir);
  if (!core) _exit(3);
  if (write(report, &kOpened, sizeof kOpened) != sizeof kOpened) _exit(6);
  for (std::int64_t n = first;; ++n) {
    std::string id = fmt::format("r{}", n);
    auto status = write_step(**core, [&](sql::Connection& conn, history::Recorder& rec) -> Status {
      VC_TRY(rec.touch("roadmaps", id));
      VC_TRY(rec.touch("milestones", "m" + id));
      VC_TRY_ASSIGN(auto insert, conn.cached("INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) "
                                             "VALUES (?1, 'n', 'V', ?2, ?2)"));
      VC_TRY(insert.bind_all(id, now_ms()));
      VC_TRY(insert.run());
      VC_TRY_ASSIGN(auto milestone, conn.cached("INSERT INTO milestones (id, roadmap_id, title, sort_key, "
                                                "created_at, updated_at) VALUES ('m' || ?1, ?1, 't', 'V', 1, 1)"));
      VC_TRY(milestone.bind_all(id));
      VC_TRY(milestone.run());
      rec.set_label("Новый роадмэп");
      return {};
    });
    if (!status) _exit(4);
    // Only rows this process made: numbers skipped after a kill never existed.
    if (n % 7 == 0 && n - 3 >= first && !roadmaps::delete_roadmaps(**core, {fmt::format("r{}", n - 3)})) _exit(5);
    if (write(report, &n, sizeof n) != sizeof n) _exit(6);
  }
}

TEST(CrashTest, KilledWriterLosesNoCommittedStep) {
  TempDir tmp;
  std::mt19937 rng(20261215);
  std::set<std::int64_t> committed;
  std::int64_t next = 1;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      write_forever(tmp.path(), next, fds[1]);
    }
    close(fds[1]);
    // Round 0 may kill the child while it is still migrating the new file. Later rounds
    // count their delay from the child's first committed step: on a loaded machine or a
    // sanitizer build, opening alone can take longer than the whole delay, and a round
    // killed before its first step would commit nothing.
    bool first_step_seen = false;
    for (std::int64_t n; round > 0 && !first_step_seen && read(fds[0], &n, sizeof n) == sizeof n;) {
      if (n == kOpened) continue;
      committed.insert(n);
      next = std::max(next, n + 1);
      first_step_seen = true;
    }
    int delay_ms = round == 0 ? 3 : std::uniform_int_distribution<int>(5, 150)(rng);
    // Without a first step the child has ended (the pipe is at its end): nothing to wait for.
    if (round == 0 || first_step_seen) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the writer stopped on its own, code " << WEXITSTATUS(wstatus);
    ASSERT_TRUE(round == 0 || first_step_seen) << "the writer ended before its first step";
    std::int64_t n;
    while (read(fds[0], &n, sizeof n) == sizeof n) {
      if (n == kOpened) continue;  // round 0 leaves it unread
      committed.insert(n);
      next = std::max(next, n + 1);
    }
    close(fds[0]);
    // The killed step's number may have been committed without being reported.
    next += 1;

    auto core = Core::open(tmp.path());
    ASSERT_TRUE(core) << core.error().message();
    auto locked = (*core)->lock();
    auto check = locked->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && *check->step());
    EXPECT_EQ(*check->column_text(0), "ok");
    EXPECT_EQ(*read_user_version(locked.conn()), kSchemaVersion);
    EXPECT_EQ(count_rows(locked.conn(), "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    for (std::int64_t id : committed) {
      ASSERT_EQ(count_rows(locked.conn(), fmt::format("SELECT COUNT(*) FROM roadmaps WHERE id = 'r{}'", id)), 1)
          << "lost committed step " << id;
      ASSERT_EQ(count_rows(locked.conn(), fmt::format("SELECT COUNT(*) FROM milestones WHERE id = 'mr{}'", id)), 1);
    }
  }
  EXPECT_GT(committed.size(), 20u);
}

}  // namespace
}  // namespace vindrel_core::db
