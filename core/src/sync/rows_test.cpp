/*
 * Exercises row reading, clock parsing and fallback, tombstone deletion, id derivation, the two
 * scope guards and the saturation of the hybrid clock. Tests that need a database build their own
 * SyncFixture, fill tables with plain SQL, then take the Core lock and call the sync functions on
 * the locked connection. Clock text and fallback clocks are table-driven, with one named case per
 * input shape. The clock tests compare whole strings, so a change to digit widths or to the order
 * of time, counter and node breaks them.
 */
#include "sync/rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "storage/change_capture.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using testing::count_rows;
using testing::exec;
using testing::SyncFixture;

// Throws instead of returning null, so a misspelt table name ends the test with that name in the
// message. The reference points into ctx.tables and must not outlive the context.
const SyncedTable& table_named(const SyncContext& ctx, std::string_view name) {
  const SyncedTable* t = find_table(ctx.tables, name);
  if (!t) throw std::runtime_error("no synced table " + std::string(name));
  return *t;
}

TEST(RowsTables, SyncedTablesAreFoundByExactName) {
  SyncFixture f;
  // The count is exact, so adding or removing a synced table means changing it here.
  EXPECT_EQ(f.ctx.tables.size(), 25u);
  ASSERT_NE(find_table(f.ctx.tables, "tags"), nullptr);
  EXPECT_EQ(find_table(f.ctx.tables, "tags")->pk, "id");
  // Lookup is by exact bytes: another case, a trailing space or the name of a bookkeeping table
  // finds nothing.
  EXPECT_EQ(find_table(f.ctx.tables, "Tags"), nullptr);
  EXPECT_EQ(find_table(f.ctx.tables, "sync_records"), nullptr);
  EXPECT_EQ(find_table(f.ctx.tables, "tags "), nullptr);
}

TEST(RowsTables, QuoteNameDoublesInnerQuotes) {
  EXPECT_EQ(quote_name("tags"), "\"tags\"");
  EXPECT_EQ(quote_name("a\"b"), "\"a\"\"b\"");
}

TEST(RowsRead, ReadsEveryCellKindTheClocksAndTheBookkeeping) {
  SyncFixture f;
  // The UPDATE sets the bookkeeping columns to chosen values after the insert, so the assertions
  // below do not depend on what an insert leaves in them.
  exec(*f.core,
       "INSERT INTO habits (id, name, kind, target, started_on, sort_key, created_at, updated_at) "
       "VALUES ('h1', 'Шаги', 'number', 2.5, '2026-01-01', 'a', 10, 20);"
       "UPDATE habits SET field_clocks = '{\"name\":\"c1\",\"target\":\"c2\"}', dirty = 0, server_version = 7;");
  auto locked = f.core->lock();
  auto row = read_local_row(locked.conn(), table_named(f.ctx, "habits"), "h1");
  ASSERT_TRUE(row) << row.error().debug();
  ASSERT_TRUE(row->has_value());
  const LocalRow& r = **row;
  const auto& table = table_named(f.ctx, "habits");
  ASSERT_EQ(r.cells.size(), table.columns.size());
  // Names must line up index by index, which ties the cells to the table's column order and not
  // merely to the same set of columns.
  for (std::size_t i = 0; i < r.cells.size(); ++i) EXPECT_EQ(r.cells[i].first, table.columns[i]);
  // Throws on an unknown name, so a missing column cannot pass for a Null cell.
  auto cell = [&](std::string_view c) {
    for (const auto& [name, v] : r.cells) {
      if (name == c) return v;
    }
    throw std::runtime_error("no cell");
  };
  EXPECT_EQ(cell("name"), Cell{std::string("Шаги")});
  EXPECT_EQ(cell("target"), Cell{2.5});
  EXPECT_EQ(cell("updated_at"), Cell{std::int64_t{20}});
  // The insert never mentions deleted_at, so the column is NULL and must arrive as a Null cell,
  // not be left out.
  EXPECT_EQ(cell("deleted_at"), Cell{Null{}});
  EXPECT_EQ(r.field_clocks, "{\"name\":\"c1\",\"target\":\"c2\"}");
  EXPECT_EQ(r.clocks, (std::map<std::string, std::string>{{"name", "c1"}, {"target", "c2"}}));
  EXPECT_FALSE(r.dirty);
  EXPECT_EQ(r.server_version, 7);
}

// The sketch has deleted_at = 5 and is still returned, because the query filters on the primary
// key alone. Its bookkeeping is left as inserted: dirty, with no server version.
TEST(RowsRead, BlobsStayBlobsAndSoftDeletedRowsAreFound) {
  SyncFixture f;
  exec(*f.core,
       "INSERT INTO sketches (id, name, created_at, updated_at, deleted_at) VALUES ('s1', 'x', 1, 1, 5);"
       "INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('s1', x'00ff', 1, 1);");
  auto locked = f.core->lock();
  auto sketch = read_local_row(locked.conn(), table_named(f.ctx, "sketches"), "s1");
  ASSERT_TRUE(sketch && sketch->has_value());
  EXPECT_TRUE((*sketch)->dirty);
  EXPECT_FALSE((*sketch)->server_version);
  auto scene = read_local_row(locked.conn(), table_named(f.ctx, "sketch_scenes"), "s1");
  ASSERT_TRUE(scene && scene->has_value());
  // Index 1 relies on scene being the second data column. The leading zero byte shows that the
  // blob is not cut short as a C string would be.
  EXPECT_EQ((*scene)->cells[1].second, (Cell{Bytes{0x00, 0xff}}));
}

TEST(RowsRead, MissingRowIsNone) {
  SyncFixture f;
  auto locked = f.core->lock();
  auto row = read_local_row(locked.conn(), table_named(f.ctx, "tags"), "nope");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->has_value());
}

struct ClockTextCase {
  const char* name;
  const char* field_clocks;
  std::map<std::string, std::string> clocks;
};

// GoogleTest finds this overload through the argument's namespace and shows the case name when a
// parameter is printed.
void PrintTo(const ClockTextCase& c, std::ostream* os) { *os << c.name; }

class RowsClockText : public ::testing::TestWithParam<ClockTextCase> {};

TEST_P(RowsClockText, ParsesOnlyObjectsOfTexts) {
  SyncFixture f;
  exec(*f.core, "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t1', 'a', 1, 1)");
  {
    auto locked = f.core->lock();
    // Binding stores the text exactly as given, so the JSON quotes need no SQL escaping.
    auto stmt = locked->prepare("UPDATE tags SET field_clocks = ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, GetParam().field_clocks));
    ASSERT_TRUE(stmt->run());
  }
  auto locked = f.core->lock();
  auto row = read_local_row(locked.conn(), table_named(f.ctx, "tags"), "t1");
  ASSERT_TRUE(row && row->has_value());
  // The raw text must come back unchanged even when it does not parse; only the map is emptied.
  EXPECT_EQ((*row)->field_clocks, GetParam().field_clocks);
  EXPECT_EQ((*row)->clocks, GetParam().clocks);
}

// In NumberValue the "name" entry is fine by itself, yet the number under "id" empties the whole
// map. Array is valid JSON but not an object, and NotJson fails to parse.
INSTANTIATE_TEST_SUITE_P(Rows, RowsClockText,
                         ::testing::Values(ClockTextCase{"Empty", "{}", {}},
                                           ClockTextCase{"Texts", "{\"name\":\"x\"}", {{"name", "x"}}},
                                           ClockTextCase{"NotJson", "{name", {}}, ClockTextCase{"Array", "[\"x\"]", {}},
                                           ClockTextCase{"NumberValue", "{\"name\":\"x\",\"id\":5}", {}},
                                           ClockTextCase{"TrailingText", "{} x", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowsRead, TextThatIsNotUtf8IsADatabaseError) {
  SyncFixture f;
  // The cast relabels the bytes without checking them, and 0xff can never occur in UTF-8, so the
  // read fails while converting the name cell.
  exec(*f.core, "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t1', CAST(x'ff41' AS TEXT), 1, 1)");
  auto locked = f.core->lock();
  auto row = read_local_row(locked.conn(), table_named(f.ctx, "tags"), "t1");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), CoreError::Kind::Db);
}

struct FallbackCase {
  const char* name;
  std::vector<Column> cells;
  const char* clock;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class RowsFallbackClock : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(RowsFallbackClock, ComesFromAnIntUpdatedAtClamped) {
  EXPECT_EQ(fallback_clock(GetParam().cells), GetParam().clock);
}

// For Int, 1234 is padded to 0000000001234 and followed by the counter 00000. Real and Text hold
// the same number in another kind and count as 0, as does -5 after clamping. The largest int64 is
// cut to 9999999999999, the same result as AtTheTop.
INSTANTIATE_TEST_SUITE_P(
    Rows, RowsFallbackClock,
    ::testing::Values(
        FallbackCase{
            "Int", {{"name", Cell{std::string("x")}}, {"updated_at", Cell{std::int64_t{1234}}}}, "000000000123400000"},
        FallbackCase{"Absent", {{"name", Cell{std::string("x")}}}, "000000000000000000"},
        FallbackCase{"Real", {{"updated_at", Cell{1234.0}}}, "000000000000000000"},
        FallbackCase{"Text", {{"updated_at", Cell{std::string("1234")}}}, "000000000000000000"},
        FallbackCase{"Negative", {{"updated_at", Cell{std::int64_t{-5}}}}, "000000000000000000"},
        FallbackCase{
            "AboveTheTop", {{"updated_at", Cell{std::numeric_limits<std::int64_t>::max()}}}, "999999999999900000"},
        FallbackCase{"AtTheTop", {{"updated_at", Cell{std::int64_t{9999999999999}}}}, "999999999999900000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowsFallback, LosesToARealClockOfTheSameTimeAndStoredClocksComeFirst) {
  LocalRow row;
  row.cells = {{"name", Cell{std::string("x")}}, {"updated_at", Cell{std::int64_t{77}}}};
  // The stored clock has the same time, 77, and counter 0 as the fallback but goes on with a node
  // id. The fallback is therefore its 18-character prefix, and a prefix sorts first.
  row.clocks = {{"name", "000000000007700000abcd0001"}};
  EXPECT_EQ(column_clock(row, "name"), "000000000007700000abcd0001");
  EXPECT_EQ(column_clock(row, "updated_at"), "000000000007700000");
  EXPECT_LT(column_clock(row, "updated_at"), column_clock(row, "name"));
}

TEST(RowsTombstone, DeletesOnlyItsOwnTombstoneAndNothingIsFine) {
  SyncFixture f;
  // The other two rows each share one half of the deleted key, the table or the pk, so a delete
  // that matched on only one of them would leave fewer than two.
  exec(*f.core,
       "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tags', 't1', 3), ('tags', 't2', 4), "
       "('notes', 't1', 5)");
  {
    auto locked = f.core->lock();
    ASSERT_TRUE(delete_tombstone(locked.conn(), "tags", "t1"));
    ASSERT_TRUE(delete_tombstone(locked.conn(), "tags", "none"));
  }
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 2);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones", "tbl = 'tags' AND pk = 't1'"), 0);
}

TEST(RowsIds, RecordAndFileIdsAreKeyedAndSeparated) {
  SyncFixture f;
  SyncFixture other;
  std::string id = record_id_for(f.ctx, "tags", "t1");
  EXPECT_EQ(id.size(), 32u);
  // The length is explicit because a string built from the literal alone would stop at the first
  // zero byte: 6 + 1 + 4 + 1 + 2 = 14.
  EXPECT_EQ(id, crypto::record_id(f.ctx.record_id_key, std::string("record\0tags\0t1", 14)));
  EXPECT_EQ(id, record_id_for(f.ctx, "tags", "t1"));
  // The same row under another fixture's key has another id, so ids cannot be compared between
  // contexts with different keys.
  EXPECT_NE(id, record_id_for(other.ctx, "tags", "t1"));
  // The zero byte keeps the split of table and key from being moved.
  EXPECT_NE(record_id_for(f.ctx, "tag", "st1"), record_id_for(f.ctx, "tags", "t1"));
  EXPECT_EQ(file_id_for(f.ctx, "ab"), crypto::record_id(f.ctx.record_id_key, std::string("file\0ab", 7)));
  // The texts differ in the kind word, and the record's also ends in a separator before its empty
  // key.
  EXPECT_NE(file_id_for(f.ctx, "tags"), record_id_for(f.ctx, "tags", ""));
}

TEST(RowsGuards, MuteCaptureSilencesTheTriggersAndClearsOnEveryWayOut) {
  SyncFixture f;
  {
    MuteCapture mute(f.core->sync_muted());
    EXPECT_TRUE(f.core->sync_muted()->load());
    exec(*f.core, "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t1', 'a', 1, 1)");
  }
  EXPECT_FALSE(f.core->sync_muted()->load());
  // Still "{}", so the muted insert put no clocks on the row.
  EXPECT_EQ(testing::read_text(*f.core, "SELECT field_clocks FROM tags"), "{}");
  // The guard must also clear the flag when an exception unwinds the scope.
  try {
    MuteCapture mute(f.core->sync_muted());
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(f.core->sync_muted()->load());
}

std::int64_t foreign_keys_switch(db::Core& core) {
  return std::get<std::int64_t>(testing::query_value(core, "PRAGMA foreign_keys"));
}

// Covers three ways out: an explicit restore after a move, destruction without restore, and a
// refused enter that leaves the switch on.
TEST(RowsGuards, ForeignKeysOffRestoresOnRestoreAndOnDestruction) {
  SyncFixture f;
  ASSERT_EQ(foreign_keys_switch(*f.core), 1);
  {
    auto locked = f.core->lock();
    auto off = ForeignKeysOff::enter(locked.conn());
    ASSERT_TRUE(off);
    auto moved = std::move(*off);
    // Asks the connection already locked here, while the moved guard still holds the checks off.
    auto stmt = locked->prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(stmt->column_int64(0), 0);
    ASSERT_TRUE(moved.restore());
    ASSERT_TRUE(moved.restore());  // a second call has nothing left to do
  }
  EXPECT_EQ(foreign_keys_switch(*f.core), 1);
  {
    auto locked = f.core->lock();
    auto off = ForeignKeysOff::enter(locked.conn());
    // No restore here: the guard is declared after the lock, so it is destroyed first and switches
    // the checks on while the lock is still held.
    ASSERT_TRUE(off);
  }
  EXPECT_EQ(foreign_keys_switch(*f.core), 1);
  {
    auto locked = f.core->lock();
    ASSERT_TRUE(locked->exec("BEGIN"));
    EXPECT_FALSE(ForeignKeysOff::enter(locked.conn()));
    ASSERT_TRUE(locked->exec("ROLLBACK"));
  }
  EXPECT_EQ(foreign_keys_switch(*f.core), 1);
}

TEST(RowsClock, SaturatesAtItsTopInsteadOfWrapping) {
  // One step below the top counter. The wall time 5 is behind the clock, so the first call keeps
  // the time and raises the counter to its maximum, and the second has nowhere to go and repeats
  // the same text.
  change_capture::HybridClock c{"n", change_capture::kMaxClockMs, change_capture::kMaxCounter - 1};
  EXPECT_EQ(change_capture::next_clock(c, 5), "999999999999999999n");
  EXPECT_EQ(change_capture::next_clock(c, 5), "999999999999999999n");
  EXPECT_EQ(change_capture::next_clock(c, change_capture::kMaxClockMs + 100), "999999999999999999n");
  // A wall clock beyond the top is the top.
  change_capture::HybridClock fresh{"n", 0, 0};
  // The clamped wall time is ahead of 0, so the counter starts at 00000; the next call sees the
  // same time and counts to 00001.
  EXPECT_EQ(change_capture::next_clock(fresh, change_capture::kMaxClockMs + 100), "999999999999900000n");
  EXPECT_EQ(change_capture::next_clock(fresh, change_capture::kMaxClockMs + 100), "999999999999900001n");
  // An adopted remote clock at the top is kept and never passed backwards.
  change_capture::HybridClock adopted{"n", 1000, 0};
  // Takes over the remote time and counter but not its node: the next clock still ends in "n",
  // although the wall time 2000 is far behind.
  change_capture::observe_clock(adopted, "999999999999999999zz");
  EXPECT_EQ(change_capture::next_clock(adopted, 2000), "999999999999999999n");
}

}  // namespace
}  // namespace vindrel_core::sync
