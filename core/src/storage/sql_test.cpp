#include "storage/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace vindrel_core::sql {
namespace {

Connection memory_db() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn) << conn.error().debug();
  return std::move(*conn);
}

// The statements SQLite holds prepared on the connection, cached or not.
int prepared_statements(const Connection& conn) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s; s = sqlite3_next_stmt(conn.raw(), s)) ++n;
  return n;
}

std::string text_number(std::size_t i) { return "SELECT " + std::to_string(i); }

TEST(StatementCacheTest, KeepsAtMostItsSizeOfStatements) {
  Connection conn = memory_db();
  for (std::size_t i = 0; i < 2 * kStatementCacheSize; ++i) {
    auto stmt = conn.cached(text_number(i));
    ASSERT_TRUE(stmt) << stmt.error().debug();
  }
  EXPECT_EQ(prepared_statements(conn), static_cast<int>(kStatementCacheSize));
}

// A statement that stays cached comes back as the same prepared statement; one that was
// dropped is prepared anew. Holding the first handle keeps its address from being reused.
TEST(StatementCacheTest, DropsTheLeastRecentlyUsedText) {
  Connection conn = memory_db();
  auto first = conn.cached(text_number(0));
  auto second = conn.cached(text_number(1));
  ASSERT_TRUE(first && second);
  sqlite3_stmt* first_raw = first->raw();
  sqlite3_stmt* second_raw = second->raw();
  for (std::size_t i = 2; i < kStatementCacheSize; ++i) ASSERT_TRUE(conn.cached(text_number(i)));
  // The cache is full; using "SELECT 0" again makes "SELECT 1" the oldest.
  ASSERT_TRUE(conn.cached(text_number(0)));
  ASSERT_TRUE(conn.cached(text_number(kStatementCacheSize)));

  auto first_again = conn.cached(text_number(0));
  auto second_again = conn.cached(text_number(1));
  ASSERT_TRUE(first_again && second_again);
  EXPECT_EQ(first_again->raw(), first_raw);
  EXPECT_NE(second_again->raw(), second_raw);
}

TEST(StatementCacheTest, ADroppedStatementStillRunsForItsHolder) {
  Connection conn = memory_db();
  auto held = conn.cached("SELECT ?1 * 2");
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->bind(1, std::int64_t{21}));
  for (std::size_t i = 0; i < kStatementCacheSize; ++i) ASSERT_TRUE(conn.cached(text_number(i)));
  auto row = held->step();
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().debug());
  EXPECT_EQ(held->column_int64(0), 42);
  // Let go, the dropped statement is finalized: only the cache's own remain.
  *held = Statement();
  EXPECT_EQ(prepared_statements(conn), static_cast<int>(kStatementCacheSize));
}

struct Pair {
  std::string name;
  std::int64_t n = 0;
  bool operator==(const Pair&) const = default;
};
struct PairColumns {
  int name = -1, n = -1;
};

// A collector over "SELECT ... FROM pairs": how often it looked the columns up, and the
// rows it gave or the error's text.
struct Collected {
  int lookups = 0;
  std::vector<Pair> rows;
  std::string error;
};

Collected collect_pairs(Connection& conn, const std::string& query) {
  Collected out;
  auto stmt = conn.prepare(query);
  if (!stmt) return {0, {}, stmt.error().debug()};
  auto find = [&](const Statement& row) -> Result<PairColumns> {
    ++out.lookups;
    PairColumns c;
    std::pair<std::string_view, int*> wanted[] = {{"name", &c.name}, {"n", &c.n}};
    VC_TRY(find_columns(row, wanted));
    return c;
  };
  auto map = [](const Statement& row, const PairColumns& c) -> Result<Pair> {
    Pair p;
    VC_TRY_ASSIGN(p.name, row.column_text(c.name));
    p.n = row.column_int64(c.n);
    return p;
  };
  auto rows = collect_rows<Pair>(*stmt, find, map);
  if (rows) {
    out.rows = std::move(*rows);
  } else {
    out.error = rows.error().debug();
  }
  return out;
}

TEST(CollectRowsTest, FindsColumnsOnceAndMapsEveryRowInOrder) {
  Connection conn = memory_db();
  ASSERT_TRUE(conn.exec("CREATE TABLE pairs (n INTEGER, name TEXT, extra TEXT);"
                        "INSERT INTO pairs VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, NULL, 'z'), (4, 'd', 'w');"));
  struct Case {
    std::string name;
    std::string query;
    int lookups;
    std::vector<Pair> rows;
    std::string error_part;  // empty: no error
  };
  const Case cases[] = {
      {"columns in another order", "SELECT extra, name, n FROM pairs WHERE n <= 2 ORDER BY n", 1,
       {{"a", 1}, {"b", 2}}, ""},
      {"no row looks nothing up", "SELECT * FROM pairs WHERE n > 9", 0, {}, ""},
      {"a missing column fails on the first row", "SELECT n FROM pairs", 1, {}, "no such column: name"},
      {"the first row that fails to map is the result", "SELECT * FROM pairs ORDER BY n", 1, {}, "is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got = collect_pairs(conn, c.query);
    EXPECT_EQ(got.lookups, c.lookups);
    if (c.error_part.empty()) {
      EXPECT_EQ(got.error, "");
      EXPECT_EQ(got.rows, c.rows);
    } else {
      EXPECT_NE(got.error.find(c.error_part), std::string::npos) << got.error;
    }
  }
}

}  // namespace
}  // namespace vindrel_core::sql
