// The areas' table declarations held to the schema the migrations build.
#include "storage/tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/db.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::tables {
namespace {

using ColumnSet = std::set<std::string>;
using GroupsByTable = std::map<std::string, std::set<ColumnSet>>;

// Throws because ASSERT_ macros need a function that returns void; googletest reports the
// exception as a failure of the running test.
std::unique_ptr<db::Core> migrated() {
  auto core = db::Core::open_in_memory();
  if (!core) throw std::runtime_error(core.error().message());
  return std::move(*core);
}

std::string table_sql(sql::Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind(1, table) || !stmt->step().value_or(false)) throw std::runtime_error("no table " + table);
  return stmt->column_text(0).value();
}

// The words of `sql`, string literals left out and quoted names unquoted, with "(" and
// ")" as words of their own: just enough of SQL to find the CHECK clauses.
std::vector<std::string> words_of(std::string_view sql) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sql.size();) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::string word;
      std::size_t j = i + 1;
      for (; j < sql.size(); ++j) {
        // A doubled quote inside quotes stands for one quote character, so it joins the word and
        // the scan skips its twin instead of ending there.
        if (sql[j] == c && j + 1 < sql.size() && sql[j + 1] == c) {
          word += c;
          ++j;
        } else if (sql[j] == c) {
          break;
        } else {
          word += sql[j];
        }
      }
      if (c == '"') out.push_back(word);
      // j is on the closing quote, or at the end of the text when the quote never closes; then i
      // passes the end and the loop stops.
      i = j + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
      out.emplace_back(sql.substr(i, j - i));
      i = j;
    } else {
      // Operators, commas and spaces only separate words; nothing later needs them.
      if (c == '(' || c == ')') out.emplace_back(1, c);
      ++i;
    }
  }
  return out;
}

// SQL keywords ignore case, so "check" counts as well; column names are compared exactly.
bool is_check(const std::string& word) {
  if (word.size() != 5) return false;
  std::string upper;
  for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "CHECK";
}

// The columns each CHECK of `sql` names, the key left out.
std::vector<ColumnSet> check_columns(std::string_view sql, const db::TableInfo& table) {
  std::vector<ColumnSet> out;
  auto words = words_of(sql);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (!is_check(words[i]) || words[i + 1] != "(") continue;
    ColumnSet columns;
    // Counts from the clause's own "(", so nested pairs do not end it: ((b IS NULL) OR c) runs 1,
    // 2, 1, 0.
    int depth = 0;
    for (std::size_t j = i + 1; j < words.size(); ++j) {
      if (words[j] == "(") ++depth;
      if (words[j] == ")" && --depth == 0) break;
      // Keywords, numbers and function names drop out here, since only words that are columns of
      // the table pass.
      if (words[j] != table.pk &&
          std::find(table.columns.begin(), table.columns.end(), words[j]) != table.columns.end()) {
        columns.insert(words[j]);
      }
    }
    // May be empty or hold one column; tied_columns drops such sets.
    out.push_back(std::move(columns));
  }
  return out;
}

// Columns that one CHECK or a chain of CHECKs ties together: the connected sets of
// two or more columns.
std::set<ColumnSet> tied_columns(const std::vector<ColumnSet>& checks) {
  // The sets stay pairwise disjoint: a new check absorbs every set it meets. With {a, b} and {c,
  // d} present, {b, c} joins both into {a, b, c, d}. One pass is enough, because an absorbed set
  // brings no column that another set holds.
  std::vector<ColumnSet> sets;
  for (const auto& check : checks) {
    if (check.size() < 2) continue;
    ColumnSet merged = check;
    std::vector<ColumnSet> rest;
    for (auto& set : sets) {
      bool meets = false;
      for (const auto& column : set) meets = meets || merged.contains(column);
      if (meets) {
        merged.insert(set.begin(), set.end());
      } else {
        rest.push_back(std::move(set));
      }
    }
    rest.push_back(std::move(merged));
    sets = std::move(rest);
  }
  return {sets.begin(), sets.end()};
}

GroupsByTable schema_groups(sql::Connection& conn, const std::vector<db::TableInfo>& tables) {
  GroupsByTable out;
  for (const auto& table : tables) {
    auto tied = tied_columns(check_columns(table_sql(conn, table.name), table));
    if (!tied.empty()) out[table.name] = std::move(tied);
  }
  return out;
}

GroupsByTable declared_groups() {
  GroupsByTable out;
  for (const ColumnGroup& group : column_groups()) {
    // Sets make the order of columns and of declarations irrelevant to the comparison.
    out[std::string(group.table)].insert(ColumnSet(group.columns.begin(), group.columns.end()));
  }
  return out;
}

// One line per group, such as "t { a b c }", in sorted order, so equal groups give equal text and
// a failed comparison shows which group differs.
std::string describe(const GroupsByTable& groups) {
  std::string out;
  for (const auto& [table, sets] : groups) {
    for (const auto& set : sets) {
      out += table + " {";
      for (const auto& column : set) out += " " + column;
      out += " }\n";
    }
  }
  return out;
}

TEST(TableDeclarations, EverySyncedTableIsDeclaredByExactlyOneArea) {
  auto core = migrated();
  auto locked = core->lock();
  auto synced = db::list_tables(locked.conn());
  ASSERT_TRUE(synced);
  // Keeps a list per name, so a table declared twice shows up as two areas.
  std::map<std::string, std::vector<std::string_view>> owners;
  for (const Declaration& declaration : declarations()) {
    for (const Table& table : declaration.tables) owners[std::string(table.name)].push_back(declaration.area);
  }
  for (const auto& table : *synced) {
    auto it = owners.find(table.name);
    // Must be an ASSERT, as the iterator is dereferenced next.
    ASSERT_NE(it, owners.end()) << table.name << " is declared by no area";
    EXPECT_EQ(it->second.size(), 1u) << table.name << " is declared by " << it->second.size() << " areas";
    // Matched names are removed, so what remains after the loop is declared without being a synced
    // table.
    owners.erase(it);
  }
  for (const auto& [name, areas] : owners) ADD_FAILURE() << name << " is declared by " << areas.front() << " but is no synced table";
}

TEST(TableDeclarations, ColumnGroupsAreTheColumnsTheSchemasChecksTie) {
  auto core = migrated();
  auto locked = core->lock();
  auto synced = db::list_tables(locked.conn());
  ASSERT_TRUE(synced);
  GroupsByTable schema = schema_groups(locked.conn(), *synced);
  // Fails in both directions: for a tie the areas do not declare and for a declared group the
  // schema does not have.
  EXPECT_EQ(describe(declared_groups()), describe(schema));
}

TEST(TableDeclarations, CheckReadingTiesColumnsThroughChains) {
  // The reader itself, on a table of its own: a key-only rule ties nothing, a quoted
  // name counts, a string literal naming a column does not, and two rules sharing a
  // column make one group.
  db::TableInfo table{"t", "id", {"id", "a", "b", "c", "d", "e"}};
  // The checks give {e}, {a}, {a, b}, {b, c} and {d}; the single columns fall away and the shared
  // b joins the other two.
  std::string_view sql =
      "CREATE TABLE t (id TEXT PRIMARY KEY, a, b, c, d, e CHECK (e > 0), "
      "CHECK (id <> a), check (\"a\" = b), CHECK ((b IS NULL) OR c IN ('d', 'e')), CHECK (d = 'e'))";
  std::set<ColumnSet> expected{{"a", "b", "c"}};
  EXPECT_EQ(tied_columns(check_columns(sql, table)), expected);
}

}  // namespace
}  // namespace vindrel_core::tables
