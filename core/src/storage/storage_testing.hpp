// The one test fixture of the core and the commands: temporary folders, a Core that
// records the change notices it sends, and fixture databases built by running the real
// migrations up to a version. Test-only; every test target may include it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/events.hpp"
#include "storage/history.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::testing {

// A fresh folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            fmt::format("plavo-test-{}-{}", ::getpid(), counter.fetch_add(1));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / std::string(db::kDatabaseFileName); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::filesystem::path> files_matching(const std::filesystem::path& dir, std::string_view infix) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(infix) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

inline sql::Connection must_open(const std::filesystem::path& p) {
  auto conn = sql::Connection::open(p.string());
  if (!conn) throw std::runtime_error(conn.error().message());
  return std::move(*conn);
}

inline std::int64_t count_rows(sql::Connection& conn, std::string_view query) {
  auto stmt = conn.prepare(query);
  EXPECT_TRUE(stmt) << query;
  if (!stmt) return -1;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << query;
  return stmt->column_int64(0);
}

inline void exec_or_fail(sql::Connection& conn, std::string_view query) {
  auto s = conn.exec(query);
  ASSERT_TRUE(s) << s.error().message() << "\n" << query;
}

// A migrated Core with a listener that keeps every notice (the sorted kinds of one
// committed change) in order. In memory, or in a temporary folder (`dir`) that is
// removed after the Core closes. Failing to open throws, which fails the test. The
// listener captures `this`, so the fixture neither copies nor moves.
struct CoreFixture {
  enum class Where { Memory, Folder };

  std::optional<TempDir> dir;  // before `core`: the folder outlives the database
  std::unique_ptr<db::Core> core;
  std::vector<std::vector<events::ChangeKind>> notices;

  explicit CoreFixture(Where where = Where::Memory) : where_(where) { reset(); }
  CoreFixture(const CoreFixture&) = delete;
  CoreFixture& operator=(const CoreFixture&) = delete;

  // Starts again on a fresh database (in a fresh folder on disk), with no notices.
  void reset() {
    core.reset();
    dir.reset();
    notices.clear();
    if (where_ == Where::Folder) dir.emplace();
    auto opened = dir ? db::Core::open(dir->path()) : db::Core::open_in_memory();
    if (!opened) throw std::runtime_error(opened.error().debug());
    core = std::move(*opened);
    core->set_listener(
        [this](std::span<const events::ChangeKind> kinds) { notices.emplace_back(kinds.begin(), kinds.end()); });
  }

  void exec(std::string_view query) {
    auto locked = core->lock();
    exec_or_fail(locked.conn(), query);
  }
  // The integer in the first column of the first row; the row must exist.
  std::int64_t number(std::string_view query) {
    auto locked = core->lock();
    return count_rows(locked.conn(), query);
  }
  // The text in the first column of the first row, or "<none>" without a row.
  std::string text(std::string_view query) {
    auto locked = core->lock();
    auto stmt = locked->prepare(query);
    EXPECT_TRUE(stmt) << query;
    if (!stmt || !stmt->step().value_or(false)) return "<none>";
    return stmt->column_text(0).value_or("<not text>");
  }
  std::optional<std::string> last_label() { return history::history_labels(*core).undo; }
  std::size_t steps() {
    auto history_lock = core->lock_history();
    return core->history_unlocked().undo.size();
  }
  void undo() {
    auto label = history::undo(*core);
    ASSERT_TRUE(label) << label.error().message();
  }

 private:
  Where where_;
};

// One row in every table that exists at `version`, with references between them
// (subtasks, recurrences, milestone links, note tags...), using only columns that
// every later schema keeps.
struct FixtureRow {
  std::uint32_t since;
  std::string_view table;
  std::string_view insert;
};

inline constexpr FixtureRow kFixtureRows[] = {
    {1, "settings", "INSERT INTO settings (key, value, synced, created_at, updated_at) VALUES ('ui.theme', 'dark', 0, 1, 1)"},
    {2, "folders", "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f1', 'Дом', 'V', 1, 1)"},
    {2, "tasks", "INSERT INTO tasks (id, title, sort_key, folder_id, start_at, end_at, created_at, updated_at) "
                 "VALUES ('t1', 'Задача', 'V', 'f1', 100, 200, 1, 1)"},
    {2, "tasks", "INSERT INTO tasks (id, title, sort_key, parent_id, status, completed_at, importance, created_at, "
                 "updated_at) VALUES ('t2', 'Подзадача', 'V', 't1', 'done', 5, 2, 1, 1)"},
    {2, "recurrences", "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) "
                       "VALUES ('r1', 't1', 'FREQ=DAILY', 'Europe/Moscow', 1, 1)"},
    {2, "occurrence_overrides", "INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, created_at, "
                                "updated_at) VALUES ('o1', 't1', '2024-01-02', 'skip', 1, 1)"},
    {2, "occurrence_status", "INSERT INTO occurrence_status (id, task_id, occurrence_date, status, completed_at, "
                             "created_at, updated_at) VALUES ('s1', 't1', '2024-01-03', 'done', 7, 1, 1)"},
    {4, "habits", "INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) "
                  "VALUES ('h1', 'Вода', 'bool', '2024-01-01', 'V', 1, 1)"},
    {4, "habit_entries", "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
                         "VALUES ('e1', 'h1', '2024-01-01', 1.0, 1, 1)"},
    {4, "focus_sessions", "INSERT INTO focus_sessions (id, started_at, ended_at, task_id, created_at, updated_at) "
                          "VALUES ('fs1', 10, 20, 't1', 1, 1)"},
    {5, "roadmaps", "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('rm1', 'План', 'V', 1, 1)"},
    {5, "milestones", "INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) "
                      "VALUES ('m1', 'rm1', 'Этап 1', 'V', 1, 1), ('m2', 'rm1', 'Этап 2', 'k', 1, 1)"},
    {5, "milestone_tasks", "INSERT INTO milestone_tasks (id, milestone_id, task_id, sort_key, created_at, updated_at) "
                           "VALUES ('mt1', 'm1', 't1', 'V', 1, 1)"},
    {5, "milestone_links", "INSERT INTO milestone_links (id, from_milestone_id, to_milestone_id, created_at, "
                           "updated_at) VALUES ('ml1', 'm1', 'm2', 1, 1)"},
    {6, "templates", "INSERT INTO templates (id, name, sort_key, created_at, updated_at) VALUES ('tp1', 'Сборы', 'V', 1, 1)"},
    {6, "template_sections", "INSERT INTO template_sections (id, template_id, title, sort_key, created_at, updated_at) "
                             "VALUES ('ts1', 'tp1', 'Одежда', 'V', 1, 1)"},
    {6, "template_items", "INSERT INTO template_items (id, template_id, section_id, text, sort_key, created_at, "
                          "updated_at) VALUES ('ti1', 'tp1', 'ts1', 'Куртка', 'V', 1, 1)"},
    {6, "template_runs", "INSERT INTO template_runs (id, template_id, run_date, created_at, updated_at) "
                         "VALUES ('tr1', 'tp1', '2024-02-01', 1, 1)"},
    {6, "run_items", "INSERT INTO run_items (id, run_id, text, sort_key, created_at, updated_at) "
                     "VALUES ('ri1', 'tr1', 'Куртка', 'V', 1, 1)"},
    {6, "notes", "INSERT INTO notes (id, text, task_id, created_at, updated_at) VALUES ('n1', '#идеи', 't1', 1, 1)"},
    {6, "tags", "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tg1', 'идеи', 1, 1)"},
    {6, "note_tags", "INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) VALUES ('nt1', 'n1', 'tg1', 1, 1)"},
    {7, "sketches", "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('sk1', 'Схема', 1, 1)"},
    {7, "sketch_scenes", "INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('sk1', x'789c0300', 1, 2)"},
    {7, "sketch_files", "INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) "
                        "VALUES ('sf1', 'sk1', 'file-1', 'ab', 'sketch-files/ab.png', 'image/png', 1, 1)"},
    {7, "attachments", "INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) "
                       "VALUES ('a1', 't1', 'note', 'n1', 1, 1)"},
};

// A database file at exactly `version`, made by the program's own migrations, holding
// the fixture rows of every table that exists at that version.
inline void build_fixture(const std::filesystem::path& path, std::uint32_t version) {
  sql::Connection conn = must_open(path);
  ASSERT_TRUE(db::configure_connection(conn));
  auto migrated = db::run_migrations(conn, db::migrations().first(version));
  ASSERT_TRUE(migrated) << migrated.error().message();
  ASSERT_EQ(*migrated, version);
  for (const auto& row : kFixtureRows) {
    if (row.since <= version) exec_or_fail(conn, row.insert);
  }
}

}  // namespace vindrel_core::testing
