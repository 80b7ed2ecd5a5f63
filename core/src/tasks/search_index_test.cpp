#include "tasks/search_index.hpp"

#include <algorithm>
#include <atomic>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "storage/db.hpp"
#include "storage/derived.hpp"
#include "storage/storage_testing.hpp"
#include "tasks/tasks.hpp"
#include "text/text.hpp"

namespace vindrel_core::tasks {
namespace {

// The search as it was before the index: every live task read in search order and
// filtered here. The index must give the same ids in the same order.
std::vector<std::string> scan_search(db::Core& core, const std::optional<std::string>& query, std::uint32_t limit) {
  std::size_t effective = std::min(limit, kMaxSearchResults);
  std::string needle = query ? text::to_lower(text::trim(*query)) : std::string();
  auto locked = core.lock();
  auto stmt = locked->prepare("SELECT * FROM tasks WHERE deleted_at IS NULL "
                              "ORDER BY status = 'done', updated_at DESC, id DESC");
  EXPECT_TRUE(stmt);
  if (!stmt) return {};
  auto all = collect_tasks(*stmt);
  EXPECT_TRUE(all) << all.error().message();
  std::vector<std::string> out;
  for (const auto& task : all.value_or(std::vector<Task>{})) {
    if (out.size() >= effective) break;
    if (!needle.empty() && text::to_lower(task.title).find(needle) == std::string::npos) continue;
    out.push_back(task.id);
  }
  return out;
}

std::vector<std::string> indexed_search(db::Core& core, const std::optional<std::string>& query,
                                        std::uint32_t limit) {
  auto found = search_tasks(core, query, limit);
  EXPECT_TRUE(found) << found.error().message();
  std::vector<std::string> out;
  for (const auto& task : found.value_or(std::vector<Task>{})) out.push_back(task.id);
  return out;
}

// Both searches over the same needles; true when some needle the index answers found a
// task, so that a comparison of empty lists alone does not pass.
bool expect_same(db::Core& core, const std::vector<std::string>& needles, std::string_view stage) {
  bool indexed_hit = false;
  for (const auto& needle : needles) {
    for (std::uint32_t limit : {1u, 3u, 1000u}) {
      auto expected = scan_search(core, needle, limit);
      EXPECT_EQ(indexed_search(core, needle, limit), expected)
          << stage << ": needle " << text::debug_quote(needle) << ", limit " << limit;
      if (!expected.empty() && search_index::match_phrase(text::to_lower(text::trim(needle)))) indexed_hit = true;
    }
  }
  return indexed_hit;
}

// Random titles and needles over a small alphabet, so that needles often match: two
// cases of Latin and Cyrillic, characters of the FTS5 query syntax and of LIKE, and
// characters whose lower case is longer (İ to "i̇") or differs in bytes (ẞ to ß).
struct Generator {
  // Each letter of the alphabet with its other case, to flip needles.
  static constexpr std::pair<std::string_view, std::string_view> kCasePairs[] = {
      {"a", "A"}, {"b", "B"}, {"я", "Я"}, {"ж", "Ж"}, {"ß", "ẞ"}, {"i", "İ"}};
  std::mt19937 rng;
  const std::vector<std::string> alphabet{"a", "b", "A", "B", "я", "Я", "ж", "Ж", " ", " ",  "\"", "*", "%",
                                          "_", "'", "1", "2", "İ", "i", "\xCC\x87", "ß", "ẞ", "😀"};

  explicit Generator(unsigned seed) : rng(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return static_cast<int>(below(100)) < percent; }

  std::vector<std::string> chars(std::size_t min, std::size_t max) {
    std::vector<std::string> out(min + below(max - min + 1));
    for (auto& c : out) c = alphabet[below(alphabet.size())];
    return out;
  }
  std::string title() {
    for (;;) {
      std::string out;
      for (const auto& c : chars(1, 14)) out += c;
      if (!text::trim(out).empty()) return out;
    }
  }
  // A run of 1-6 characters of a title, in random case, or random characters.
  std::string needle(const std::vector<std::string>& titles) {
    std::string out;
    if (!titles.empty() && chance(70)) {
      std::vector<std::string> cs;
      std::string_view t = titles[below(titles.size())];
      for (std::size_t i = 0; i < t.size();) {
        std::size_t n = text::first_chars(t.substr(i), 1).size();
        cs.emplace_back(t.substr(i, n));
        i += n;
      }
      std::size_t length = std::min<std::size_t>(1 + below(6), cs.size());
      std::size_t from = below(cs.size() - length + 1);
      for (std::size_t i = from; i < from + length; ++i) {
        const std::string& c = cs[i];
        auto other = std::find_if(std::begin(kCasePairs), std::end(kCasePairs),
                                  [&](const auto& pair) { return pair.first == c || pair.second == c; });
        if (other != std::end(kCasePairs) && chance(50)) {
          out += other->first == c ? other->second : other->first;
        } else {
          out += c;
        }
      }
    } else {
      for (const auto& c : chars(1, 6)) out += c;
    }
    if (chance(10)) out = "  " + out + " ";
    return out;
  }
};

std::vector<std::string> live_titles(testing::CoreFixture& f) {
  auto locked = f.core->lock();
  auto stmt = locked->prepare("SELECT title FROM tasks WHERE deleted_at IS NULL");
  EXPECT_TRUE(stmt);
  auto titles = stmt ? db::read_ids(*stmt) : Result<std::vector<std::string>>(std::vector<std::string>{});
  return titles.value_or(std::vector<std::string>{});
}

std::vector<std::string> live_ids(testing::CoreFixture& f) {
  auto locked = f.core->lock();
  auto stmt = locked->prepare("SELECT id FROM tasks WHERE deleted_at IS NULL ORDER BY id");
  EXPECT_TRUE(stmt);
  auto ids = stmt ? db::read_ids(*stmt) : Result<std::vector<std::string>>(std::vector<std::string>{});
  return ids.value_or(std::vector<std::string>{});
}

// The warm-up indexes a few tasks per turn while tasks are created, renamed and
// deleted before and behind the turn's reach; searches between turns answer as the
// scan, and the index they leave, once complete, answers as the scan too.
TEST(TaskSearchIndex, FilledInTurnsBesideWritesAgreesWithTheScan) {
  for (unsigned seed : {7u, 8u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    testing::CoreFixture f(testing::CoreFixture::Where::Folder);
    Generator gen(seed);
    std::vector<std::string> ids;
    auto add = [&] {
      NewTask input;
      input.title = gen.title();
      auto created = create_task(*f.core, std::move(input));
      ASSERT_TRUE(created) << created.error().message();
      ids.push_back(created->id);
    };
    auto needles = [&] {
      std::vector<std::string> out{""};
      auto titles = live_titles(f);
      for (int i = 0; i < 20; ++i) out.push_back(gen.needle(titles));
      return out;
    };
    for (int i = 0; i < 50; ++i) add();
    auto turn = [&] {
      auto locked = f.core->lock();
      auto done = search_index::warm_turn(locked.conn(), 6);
      EXPECT_TRUE(done) << done.error().message();
      return done.value_or(true);
    };
    std::size_t turns = 0;
    while (!turn()) {
      ++turns;
      std::string id = ids[gen.below(ids.size())];
      switch (turns % 4) {
        case 0:
          if (get_task(*f.core, id).value_or(std::nullopt)) {
            ASSERT_TRUE(set_title(*f.core, id, gen.title()));
          }
          break;
        case 1: add(); break;
        case 2:
          if (get_task(*f.core, id).value_or(std::nullopt)) {
            ASSERT_TRUE(delete_task(*f.core, id));
          }
          break;
        default: f.exec(fmt::format("DELETE FROM tasks WHERE id = '{}'", id)); break;
      }
      expect_same(*f.core, needles(), fmt::format("after {} turns", turns));
    }
    EXPECT_GT(turns, 3u);
    {
      auto locked = f.core->lock();
      auto state = derived::state(locked.conn(), search_index::kIndexName);
      ASSERT_TRUE(state);
      EXPECT_EQ(*state, derived::State::Current);
    }
    EXPECT_TRUE(expect_same(*f.core, needles(), "filled"));
  }
}

// A search that comes before the warm-up's first turn answers by the scan, renames
// among them too, and leaves the index to the warm-up rather than building it whole.
TEST(TaskSearchIndex, SearchesBeforeTheWarmUpHasBegunAnswerAsTheScan) {
  testing::CoreFixture f(testing::CoreFixture::Where::Folder);
  Generator gen(9);
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) {
    NewTask input;
    input.title = gen.title();
    auto created = create_task(*f.core, std::move(input));
    ASSERT_TRUE(created) << created.error().message();
    ids.push_back(created->id);
  }
  {
    auto locked = f.core->lock();
    ASSERT_TRUE(derived::forget_all(locked.conn()));
  }
  // A first step that holds the warm-up back, between turns, until the searches are done.
  std::atomic<bool> go{false};
  derived::WarmStep gate{"gate", [&](sql::Connection&) -> Result<bool> { return go.load(); }};
  f.core->start_warmup({gate, search_index::warm_step()});
  auto state = [&] {
    auto locked = f.core->lock();
    return derived::state(locked.conn(), search_index::kIndexName).value_or(derived::State::Stale);
  };
  std::vector<std::string> needles{"", "aaa"};
  for (int i = 0; i < 20; ++i) needles.push_back(gen.needle(live_titles(f)));
  EXPECT_TRUE(expect_same(*f.core, needles, "before the warm-up"));
  ASSERT_TRUE(set_title(*f.core, ids.front(), "ааа яяя"));
  needles.push_back("ааа");
  EXPECT_TRUE(expect_same(*f.core, needles, "after a rename before the warm-up"));
  EXPECT_EQ(state(), derived::State::Pending);

  go = true;
  f.core->wait_for_warmup();
  EXPECT_EQ(state(), derived::State::Current);
  EXPECT_TRUE(expect_same(*f.core, needles, "warmed"));
}

TEST(TaskSearchIndex, AgreesWithTheScanAcrossEveryKindOfWrite) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    testing::CoreFixture f(testing::CoreFixture::Where::Folder);
    Generator gen(seed);
    std::vector<std::string> ids;
    auto add = [&](int n) {
      for (int i = 0; i < n; ++i) {
        NewTask input;
        input.title = gen.title();
        auto created = create_task(*f.core, std::move(input));
        ASSERT_TRUE(created) << created.error().message();
        ids.push_back(created->id);
        if (gen.chance(30)) {
          ASSERT_TRUE(set_task_status(*f.core, created->id, TaskStatus::Done));
        }
      }
      // Few distinct stamps, so the order often falls through to the id.
      for (const auto& id : ids) {
        f.exec(fmt::format("UPDATE tasks SET updated_at = {} WHERE id = '{}'", gen.below(5), id));
      }
    };
    auto needles = [&] {
      std::vector<std::string> out{"", "   "};
      auto titles = live_titles(f);
      for (int i = 0; i < 40; ++i) out.push_back(gen.needle(titles));
      return out;
    };
    auto pick = [&] { return ids[gen.below(ids.size())]; };

    add(60);
    EXPECT_TRUE(expect_same(*f.core, needles(), "created"));

    for (int i = 0; i < 15; ++i) ASSERT_TRUE(set_title(*f.core, pick(), gen.title()));
    EXPECT_TRUE(expect_same(*f.core, needles(), "renamed"));

    for (int i = 0; i < 10; ++i) {
      std::string id = pick();
      if (get_task(*f.core, id).value_or(std::nullopt)) {
        ASSERT_TRUE(delete_task(*f.core, id));
      }
    }
    auto before_undo = live_ids(f);
    EXPECT_TRUE(expect_same(*f.core, needles(), "soft-deleted"));

    // Undo restores the last deletions, then the renames before them.
    for (int i = 0; i < 14; ++i) f.undo();
    EXPECT_GT(live_ids(f).size(), before_undo.size());
    EXPECT_TRUE(expect_same(*f.core, needles(), "undone"));

    for (int i = 0; i < 5; ++i) f.exec(fmt::format("DELETE FROM tasks WHERE id = '{}'", pick()));
    add(10);
    EXPECT_TRUE(expect_same(*f.core, needles(), "hard-deleted and created again"));

    // A second connection to the file, as another process: no trigger of the Core's
    // connection sees these writes.
    {
      sql::Connection other = testing::must_open(f.dir->db());
      for (int i = 0; i < 10; ++i) {
        auto stmt = other.prepare("UPDATE tasks SET title = ?2, updated_at = ?3 WHERE id = ?1");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(std::string_view(pick()), std::string_view(gen.title()),
                                   static_cast<std::int64_t>(gen.below(5))));
        ASSERT_TRUE(stmt->run());
      }
      for (int i = 0; i < 10; ++i) {
        auto stmt = other.prepare("INSERT INTO tasks (id, title, sort_key, created_at, updated_at, status, "
                                  "completed_at) VALUES (?1, ?2, 'V', 1, ?3, ?4, ?5)");
        ASSERT_TRUE(stmt);
        bool done = gen.chance(30);
        ASSERT_TRUE(stmt->bind_all(std::string_view(fmt::format("other{:02}", i)), std::string_view(gen.title()),
                                   static_cast<std::int64_t>(gen.below(5)), done ? "done" : "open",
                                   done ? std::optional<std::int64_t>(7) : std::nullopt));
        ASSERT_TRUE(stmt->run());
      }
      testing::exec_or_fail(other, fmt::format("DELETE FROM tasks WHERE id = '{}'", pick()));
      testing::exec_or_fail(other, fmt::format("UPDATE tasks SET deleted_at = 5 WHERE id = '{}'", pick()));
      // In the bin when the index is rebuilt, back out of it afterwards.
      testing::exec_or_fail(other, "INSERT INTO tasks (id, title, sort_key, created_at, updated_at, deleted_at) "
                                   "VALUES ('binned', 'Вернуть из КОРЗИНЫ', 'V', 1, 9, 5)");
    }
    EXPECT_TRUE(expect_same(*f.core, needles(), "written by another connection"));

    // Writes through the Core again keep the rebuilt index current; a restore from the
    // bin writes deleted_at alone, which no trigger of the index follows.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(set_title(*f.core, fmt::format("other{:02}", i), gen.title()));
    f.exec("UPDATE tasks SET deleted_at = NULL WHERE id = 'binned'");
    auto after = needles();
    after.push_back("корзин");
    EXPECT_TRUE(expect_same(*f.core, after, "renamed and restored after the rebuild"));
    EXPECT_EQ(indexed_search(*f.core, "корзин", 50), std::vector<std::string>{"binned"});
  }
}

// Titles the trigram tokenizer reads differently from the folded text: a NUL ends its
// input, U+FFFE and U+FFFF read as U+FFFD. Such needles go to the scan and the index
// still holds what follows a NUL.
TEST(TaskSearchIndex, AgreesWithTheScanOnCharactersTheTokenizerReadsDifferently) {
  testing::CoreFixture f;
  f.exec("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES "
         "('t1', 'До' || char(0) || 'Позвонить', 'V', 1, 1),"
         "('t2', 'a' || char(65534) || 'b', 'V', 1, 2),"
         "('t3', 'a' || char(65533) || 'b', 'V', 1, 3),"
         "('t4', 'a' || char(65535) || 'b', 'V', 1, 4),"
         "('t5', 'İSTANBUL', 'V', 1, 5),"
         "('t6', 'Сказать \"да\" * 50% _всем_', 'V', 1, 6),"
         "('t7', 'STRAẞE', 'V', 1, 7)");
  struct Case {
    const char* needle;
    std::vector<std::string> ids;
  } cases[] = {
      {"позвонить", {"t1"}},
      {"вонит", {"t1"}},
      {"до", {"t1"}},
      {"a\xEF\xBF\xBD" "b", {"t3"}},
      {"a\xEF\xBF\xBE" "b", {"t2"}},
      {"a\xEF\xBF\xBF" "b", {"t4"}},
      {"İst", {"t5"}},
      {"i\xCC\x87stan", {"t5"}},
      {"istan", {}},
      {"stanbul", {"t5"}},
      {"\"да\"", {"t6"}},
      {"\" * 5", {"t6"}},
      {"50% _", {"t6"}},
      {"_всем_", {"t6"}},
      {"straß", {"t7"}},
      {"STRAẞE", {"t7"}},
      {"strasse", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::debug_quote(c.needle));
    EXPECT_EQ(scan_search(*f.core, std::string(c.needle), 50), c.ids);
    EXPECT_EQ(indexed_search(*f.core, std::string(c.needle), 50), c.ids);
  }
  // The needle with a NUL, built at run time.
  std::string with_nul = std::string("до") + '\0' + "поз";
  EXPECT_EQ(indexed_search(*f.core, with_nul, 50), std::vector<std::string>{"t1"});
}

// A restore copies pages under the connection: no trigger fires and the file's data
// version, as this connection sees it, does not move. Only forget_all makes the next
// search rebuild.
TEST(TaskSearchIndex, ForgottenIndexSeesRowsCopiedUnderTheConnection) {
  testing::CoreFixture f(testing::CoreFixture::Where::Folder);
  f.exec("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES "
         "('t1', 'Купить молоко', 'V', 1, 1), ('t2', 'Позвонить маме', 'V', 1, 2)");
  EXPECT_EQ(indexed_search(*f.core, "молоко", 50), std::vector<std::string>{"t1"});

  testing::TempDir other_dir;
  std::filesystem::path copy = other_dir.path() / "copy.db";
  f.exec(fmt::format("VACUUM INTO '{}'", copy.string()));
  {
    sql::Connection other = testing::must_open(copy);
    testing::exec_or_fail(other, "UPDATE tasks SET title = 'Купить хлеб' WHERE id = 't1';"
                                 "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) "
                                 "VALUES ('t3', 'Молоко и хлеб', 'V', 1, 3)");
  }
  {
    sql::Connection source = testing::must_open(copy);
    auto locked = f.core->lock();
    locked->clear_cache();
    sqlite3_backup* backup = sqlite3_backup_init(locked->raw(), "main", source.raw(), "main");
    ASSERT_NE(backup, nullptr);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  }
  // The fault forget_all guards against: the index still holds the titles before the copy.
  EXPECT_EQ(indexed_search(*f.core, "молоко", 50), std::vector<std::string>{"t1"});
  {
    auto locked = f.core->lock();
    ASSERT_TRUE(derived::forget_all(locked.conn()));
  }
  EXPECT_EQ(indexed_search(*f.core, "молоко", 50), std::vector<std::string>{"t3"});
  EXPECT_EQ(indexed_search(*f.core, "хлеб", 50), scan_search(*f.core, "хлеб", 50));
  EXPECT_EQ(indexed_search(*f.core, "хлеб", 50), (std::vector<std::string>{"t3", "t1"}));
}

// The index lives in the connection's temporary schema, made on first use: the file
// keeps its schema and its version.
TEST(TaskSearchIndex, IsBuiltOnFirstUseOutsideTheStoredSchema) {
  testing::CoreFixture f;
  auto stored = [&] {
    return f.text("SELECT group_concat(type || ' ' || name, ', ') FROM "
                  "(SELECT type, name FROM main.sqlite_master ORDER BY name)") +
           fmt::format(" v{}", f.number("PRAGMA main.user_version"));
  };
  std::string schema = stored();
  EXPECT_EQ(f.number("SELECT count(*) FROM temp.sqlite_master WHERE name LIKE 'task%search%'"), 0);

  f.exec("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('t1', 'Задача', 'V', 1, 1)");
  EXPECT_EQ(indexed_search(*f.core, "зад", 50), std::vector<std::string>{"t1"});
  EXPECT_EQ(f.number("SELECT count(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name LIKE 'task_search%'"),
            3);
  EXPECT_EQ(stored(), schema);

  // The needle goes to the FTS table first, and each hit reaches its task by rowid:
  // the plan never scans the tasks.
  std::string plan;
  {
    auto locked = f.core->lock();
    auto stmt = locked->prepare("EXPLAIN QUERY PLAN " + search_index::kMatchQuery);
    ASSERT_TRUE(stmt) << stmt.error().message();
    while (stmt->step().value_or(false)) plan += stmt->column_text(3).value_or("?") + "\n";
  }
  EXPECT_NE(plan.find("SCAN s VIRTUAL TABLE INDEX 0:M"), std::string::npos) << plan;
  EXPECT_NE(plan.find("SEARCH t USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("SCAN t"), std::string::npos) << plan;
}

}  // namespace
}  // namespace vindrel_core::tasks
