/*
 * Feeds pages of sealed records to apply_pulled on a fresh SyncFixture database and checks what is
 * left: rows, field clocks, dirty flags, server versions, record mappings, tombstones and the
 * counters. Most tests seed local rows with plain SQL, overwrite their bookkeeping with
 * set_sync_state, build payloads, seal them into a page and read the result back with queries. The
 * bookkeeping has to come after the seeding, because it updates a row that must already exist.
 * Clocks are compared as text, so the clk helper fixes their width and tests pick small numbers
 * such as 100 and 200 to say which side is later.
 */
#include "sync/apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/crypto.hpp"
#include "sync/merge.hpp"
#include "sync/natural_keys.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using testing::apply_page;
using testing::count_rows;
using testing::deleted_record;
using testing::exec;
using testing::foreign_key_faults;
using testing::live_record;
using testing::payload;
using testing::query_value;
using testing::read_text;
using testing::SyncFixture;

// Compared in full by expect_refused, so a new wording in the library needs the same change here.
// It stands for a record that opens correctly but whose payload names another row than its record
// id does.
constexpr std::string_view kIdMismatch = "запись с сервера не сходится со своим id: данные подменены";
// Expected when the ciphertext opens but the bytes inside are no payload, which is a different
// refusal from a failed opening.
constexpr std::string_view kUnreadable = "запись с сервера не разбирается: обновите приложение";

// A clock text: 13 digits of ms, 5 of counter, a node id.
std::string clk(std::int64_t ms, int counter = 0, std::string_view node = "aaaaaaaa") {
  // Zero padding makes text order follow time order: clk(200) is "0000000000200", "00000" and
  // "aaaaaaaa" joined, and it sorts after clk(100). A negative time or one of more than 13 digits
  // would change the width and break that order.
  return fmt::format("{:013}{:05}{}", ms, counter, node);
}

// One clock per column, as a field_clocks text.
std::string clocks_text(std::map<std::string, std::string> clocks) {
  // A length above 1 means something already follows the brace, so the comma goes before every
  // entry but the first; an empty map gives "{}". The map yields its keys sorted, so the text can
  // be compared whole. Nothing is escaped: names and clocks must hold no quotes or backslashes.
  std::string out = "{";
  for (const auto& [c, v] : clocks) out += fmt::format("{}\"{}\":\"{}\"", out.size() > 1 ? "," : "", c, v);
  return out + "}";
}

// These four builders fix the kind of a cell at the call site. The kind matters to the merge: I(1)
// and R(1.0) are different cells.
Cell I(std::int64_t v) { return Cell{v}; }
Cell T(std::string v) { return Cell{std::move(v)}; }
Cell R(double v) { return Cell{v}; }
Cell N() { return Cell{Null{}}; }

// Writes a row's bookkeeping as a test needs it; the data columns stay untouched, so
// the capture triggers do not stamp it again.
void set_sync_state(SyncFixture& f, std::string_view table, std::string_view id, std::string_view clocks, bool dirty,
                    std::optional<std::int64_t> server_version) {
  // An UPDATE that matches no row still succeeds, so a call with a wrong id or before the seeding
  // would pass silently and leave the test with other bookkeeping than it states.
  auto locked = f.core->lock();
  // A table name cannot be a bound parameter, so it is quoted into the text, while the values are
  // bound.
  auto stmt = testing::must(
      locked->prepare(fmt::format("UPDATE {} SET field_clocks = ?1, dirty = ?2, server_version = ?3 WHERE id = ?4",
                                  quote_name(table))),
      "prepare");
  // A server_version of nullopt is used for a row that has not reached the server yet.
  testing::must(stmt.bind_all(clocks, dirty, server_version, id), "bind");
  testing::must(stmt.run(), "run");
}

// Throws when the value is NULL or of another type, so a column that should hold an integer and
// does not fails the test instead of reading as 0.
std::int64_t int_of(db::Core& core, std::string_view sql, std::vector<std::string> params = {}) {
  return std::get<std::int64_t>(query_value(core, sql, std::move(params)));
}

// The ASSERT guards the error() calls below, but it leaves just this helper: the calling test goes
// on after a page that wrongly succeeded. Both kind and text must match exactly.
void expect_refused(const testing::ApplyOutcome& out, CoreError::Kind kind, std::string_view text) {
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().kind(), kind);
  EXPECT_EQ(out.status.error().text(), text);
}

// A tag as another device would send it.
Payload tag(std::string id, std::string name, std::int64_t updated_at, std::map<std::string, std::string> clocks = {}) {
  // The id is copied because it serves twice, as the row key and as the key cell. Keep that cell
  // first: a refusal case overwrites columns[0] to forge it. With no clocks given, the merge falls
  // back to updated_at for each column.
  return payload("tags", id,
                 {{"id", T(id)},
                  {"name", T(std::move(name))},
                  {"created_at", I(1)},
                  {"updated_at", I(updated_at)},
                  {"deleted_at", N()}},
                 std::move(clocks));
}

// The values are pasted into the statement, so an id or name with a single quote would break it.
// Tests that depend on clocks or the dirty flag call set_sync_state afterwards.
void seed_tag(SyncFixture& f, std::string_view id, std::string_view name, std::int64_t updated_at) {
  exec(*f.core, fmt::format("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('{}', '{}', 1, {})", id, name,
                            updated_at));
}

// ---- The frame of a page ----

TEST(ApplyFrame, EmptyPageCommitsAndCountsNothing) {
  // Even with nothing to apply, the mute flag and the transaction must be closed again; a flag
  // left on would keep later local edits from being captured.
  SyncFixture f;
  auto out = apply_page(f, std::span<const PulledRecord>());
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 0u);
  EXPECT_EQ(out.newer_schema, 0u);
  EXPECT_TRUE(out.changed_tables.empty());
  EXPECT_FALSE(f.core->sync_muted()->load());
  EXPECT_FALSE(f.core->lock()->in_transaction());
}

// The failure comes last on purpose: by then an insert (t1) and a merge into an existing row (t0)
// have gone through, and both must be undone.
TEST(ApplyFrame, PageRollsBackWholeOnItsThirdRecord) {
  SyncFixture f;
  seed_tag(f, "t0", "old", 5);
  PulledRecord bad = live_record(f.ctx, tag("t3", "c", 1), 3);
  // The id is changed before sealing because the seal is bound to the record id. The record
  // therefore opens, and the refusal comes from comparing t3 in the payload with the id made for
  // t4, not from the decryption.
  bad.record_id = record_id_for(f.ctx, "tags", "t4");
  bad.ciphertext = testing::must(crypto::seal(f.ctx.data_key, f.ctx.key_id, f.ctx.user_id, bad.record_id,
                                              testing::must(pack_sync_record(tag("t3", "c", 1)), "pack")),
                                 "seal");
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), 1), live_record(f.ctx, tag("t0", "new", 9), 2), bad});
  expect_refused(out, CoreError::Kind::Account, kIdMismatch);
  // The set is outside the transaction and keeps its entries after the rollback. It holds the
  // failing record too, so an id is noted before its record is checked.
  EXPECT_EQ(out.seen_ids.size(), 3u);
  EXPECT_EQ(count_rows(*f.core, "tags"), 1);
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags WHERE id = 't0'"), "old");
  // Mappings are written in the same transaction as the rows, so the one for t1 must vanish along
  // with it.
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_FALSE(f.core->sync_muted()->load());
  EXPECT_FALSE(f.core->lock()->in_transaction());
}

// Sealed as the account seals, under a record id of the caller's choosing.
PulledRecord sealed_as(const SyncContext& ctx, const Payload& p, std::string record_id, std::int64_t version) {
  // Sealing reads r.record_id rather than the parameter, which has been moved from by then. Since
  // the id goes into the seal, the result opens even when it does not belong to the payload's row,
  // which lets a test reach the checks behind the decryption.
  PulledRecord r;
  r.record_id = std::move(record_id);
  r.version = version;
  r.ciphertext = testing::must(
      crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, r.record_id, testing::must(pack_sync_record(p), "pack")),
      "seal");
  return r;
}

// The record id is 32 times "f", which is not the id of tags/t1. The page still succeeds, so the
// schema number is looked at first: the layout of a newer payload may not be judged by today's
// rules. Such a record is counted apart from the pulled ones and leaves no mapping.
TEST(ApplyFrame, NewerSchemaIsSkippedBeforeTheIdCheck) {
  SyncFixture f;
  Payload p = tag("t1", "a", 1);
  p.schema = kSyncSchema + 1;
  auto out = apply_page(f, {sealed_as(f.ctx, p, std::string(32, 'f'), 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.newer_schema, 1u);
  EXPECT_EQ(out.pulled, 0u);
  EXPECT_EQ(count_rows(*f.core, "tags"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_TRUE(out.seen_ids.contains(std::string(32, 'f')));
}

// Here the schema number is the current one, so the payload can be read and its id checked; the
// table lookup comes after that. A genuine record for an unknown table is skipped and counted, a
// forged one stops the page.
TEST(ApplyFrame, UnknownTableIsNewerSchemaOnlyAfterItsIdHolds) {
  SyncFixture f;
  Payload p = payload("gadgets", "g1", {{"id", T("g1")}});
  auto out = apply_page(f, {live_record(f.ctx, p, 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.newer_schema, 1u);
  EXPECT_EQ(out.pulled, 0u);
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);

  // The payload names g1 but the seal and the id are for g2. Were the table looked up first, this
  // would count as newer schema instead of being refused.
  auto forged = apply_page(f, {sealed_as(f.ctx, p, record_id_for(f.ctx, "gadgets", "g2"), 4)});
  expect_refused(forged, CoreError::Kind::Account, kIdMismatch);
  EXPECT_EQ(forged.newer_schema, 0u);
  // Table names match exactly, letter case included.
  auto upper = apply_page(f, {live_record(f.ctx, payload("Tags", "t1", {{"name", T("x")}}), 4)});
  // SQLite finds tables regardless of letter case, so "Tags" would reach the tags table if the
  // name were passed through to a statement; the lookup has to reject it earlier.
  ASSERT_TRUE(upper.status);
  EXPECT_EQ(upper.newer_schema, 1u);
}

// ---- Outside input that is refused ----

struct RefusalCase {
  // Becomes the suffix of the test name, where gtest accepts letters, digits and underscores and
  // demands that names differ within the suite.
  const char* name;
  // Account for a record that fails the checks on what was received, Db for one that passes them
  // and is then refused by the table itself.
  CoreError::Kind kind;
  // The whole expected text, not a part of it. It is empty for the Db case, whose error carries no
  // message of this kind.
  std::string_view text;
  // Spoils a well-made record of the page's second place.
  void (*spoil)(const SyncContext& ctx, PulledRecord& r);
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the struct.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; each case builds a new SyncFixture in the test body, so no case sees
// rows of another.
class ApplyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A valid insert of t1 comes first and the spoiled record second. The second one, left unspoiled,
// would win with clk(9) over clk(5) and change the name to "theirs", so a refusal that came too
// late or did not roll back would show in the row.
TEST_P(ApplyRefusal, StopsThePageAndLosesNoLocalRow) {
  SyncFixture f;
  seed_tag(f, "t0", "mine", 5);
  // Dirty and with a server version: an unsent local edit, the thing that a refused page must not
  // cost the user.
  set_sync_state(f, "tags", "t0", clocks_text({{"name", clk(5)}}), true, 2);
  PulledRecord second = live_record(f.ctx, tag("t0", "theirs", 9, {{"name", clk(9)}}), 3);
  GetParam().spoil(f.ctx, second);
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), 2), second});
  expect_refused(out, GetParam().kind, GetParam().text);
  EXPECT_EQ(count_rows(*f.core, "tags"), 1);
  // Joins the row into one text to compare it at once. The trailing "12" is dirty = 1 followed by
  // server_version = 2, both as seeded.
  EXPECT_EQ(read_text(*f.core, "SELECT name || field_clocks || dirty || server_version FROM tags"),
            "mine" + clocks_text({{"name", clk(5)}}) + "12");
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_FALSE(f.core->sync_muted()->load());
}

// Takes the body as raw bytes, without packing, so that a case can seal something that is no
// payload and still have it open under the account's key.
Bytes seal_bytes(const SyncContext& ctx, const std::string& record_id, const Bytes& body) {
  return testing::must(crypto::seal(ctx.data_key, ctx.key_id, ctx.user_id, record_id, body), "seal");
}

// The cases move inwards through the record. The first ones damage the format byte, the key id
// behind it and the sealed bytes; then come correct bytes sealed for another account or record;
// then bodies that open but do not parse or name another row; and last a value that the table
// refuses on writing.
INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyRefusal,
    ::testing::Values(
        RefusalCase{"Truncated", CoreError::Kind::Account,
                    "запись с сервера в неизвестном формате: обновите приложение",
                    [](const SyncContext&, PulledRecord& r) { r.ciphertext.resize(40); }},
        RefusalCase{"UnknownVersion", CoreError::Kind::Account,
                    "запись с сервера в неизвестном формате: обновите приложение",
                    [](const SyncContext&, PulledRecord& r) { r.ciphertext[0] = 2; }},
        RefusalCase{"OtherKey", CoreError::Kind::Account, "запись с сервера зашифрована другим ключом данных",
                    [](const SyncContext&, PulledRecord& r) { r.ciphertext[1] ^= 1; }},
        RefusalCase{"Tampered", CoreError::Kind::Account, "запись с сервера повреждена или подменена",
                    [](const SyncContext&, PulledRecord& r) { r.ciphertext.back() ^= 1; }},
        RefusalCase{"OtherAccount", CoreError::Kind::Account, "запись с сервера повреждена или подменена",
                    [](const SyncContext& ctx, PulledRecord& r) {
                      // Everything is right but the account the seal is made for. That opening
                      // fails shows that the account id is part of what the seal protects, even
                      // with the same key.
                      Bytes body = testing::must(pack_sync_record(tag("t0", "theirs", 9)), "pack");
                      r.ciphertext = testing::must(
                          crypto::seal(ctx.data_key, ctx.key_id, "user-other", r.record_id, body), "seal");
                    }},
        RefusalCase{"OtherRecordId", CoreError::Kind::Account, "запись с сервера повреждена или подменена",
                    [](const SyncContext& ctx, PulledRecord& r) { r.record_id = record_id_for(ctx, "tags", "t9"); }},
        RefusalCase{"NotAPayload", CoreError::Kind::Account, kUnreadable,
                    [](const SyncContext& ctx, PulledRecord& r) {
                      // The seal is correct, so opening succeeds and it is the payload decoder
                      // that has to refuse these bytes.
                      r.ciphertext = seal_bytes(ctx, r.record_id, Bytes{0x93, 0x01});
                    }},
        RefusalCase{"KeyCellOfAnotherRow", CoreError::Kind::Account, kIdMismatch,
                    [](const SyncContext& ctx, PulledRecord& r) {
                      Payload p = tag("t0", "theirs", 9);
                      // The payload's own key still says t0 and matches the record id; just the id
                      // cell disagrees. If it were let through, the write could land on t1.
                      p.columns[0].second = T("t1");
                      r.ciphertext = seal_bytes(ctx, r.record_id, testing::must(pack_sync_record(p), "pack"));
                    }},
        RefusalCase{"KeyCellNotText", CoreError::Kind::Account, kIdMismatch,
                    [](const SyncContext& ctx, PulledRecord& r) {
                      Payload p = tag("t0", "theirs", 9);
                      // Appends a second id cell behind the correct one. As the last of repeated
                      // columns is the one that counts, a check that stopped at the first cell
                      // would accept this record.
                      p.columns.emplace_back("id", I(0));
                      r.ciphertext = seal_bytes(ctx, r.record_id, testing::must(pack_sync_record(p), "pack"));
                    }},
        RefusalCase{"NullInANotNullColumn", CoreError::Kind::Db, "",
                    [](const SyncContext& ctx, PulledRecord& r) {
                      Payload p = tag("t0", "theirs", 9, {{"name", clk(9)}});
                      // The repeated name replaces the first with NULL, and clk(9) beats the local
                      // clk(5), so the merge does take it. The NOT NULL rule of the table then
                      // fails the write, hence a Db error.
                      p.columns.emplace_back("name", N());
                      r.ciphertext = seal_bytes(ctx, r.record_id, testing::must(pack_sync_record(p), "pack"));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// The payload is well formed and its id holds, so nothing before the write objects to text in
// importance; the table's own check does. The tag written earlier on the page must go as well.
TEST(ApplyRefusals, ValueOfTheWrongTypeForACheckRollsThePageBack) {
  SyncFixture f;
  Payload task = payload("tasks", "k1",
                         {{"id", T("k1")},
                          {"title", T("x")},
                          {"sort_key", T("a")},
                          {"created_at", I(1)},
                          {"updated_at", I(1)},
                          {"importance", T("high")}});
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), 1), live_record(f.ctx, task, 2)});
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(count_rows(*f.core, "tags"), 0);
  EXPECT_EQ(count_rows(*f.core, "tasks"), 0);
  // The same page without the bad record goes through: nothing stuck behind.
  out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), 1)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
}

// The counterpart of the two key cell refusals: tag() sends an id cell too, and one that agrees
// with the record id must not stop the page.
TEST(ApplyRefusals, KeyCellThatMatchesIsAccepted) {
  SyncFixture f;
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), 2)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags WHERE id = 't1'"), "a");
}

// Columns are matched against the known columns of the table, and those that match none are
// dropped along with their clocks.
TEST(ApplyRefusals, NamesFromTheRecordNeverReachStatementText) {
  SyncFixture f;
  seed_tag(f, "t1", "a", 1);
  // With no stored clocks the local side falls back to updated_at, which is 1, so the pulled
  // clk(50) wins and the name must change.
  set_sync_state(f, "tags", "t1", "{}", false, 1);
  // A column name that would close the quote and add SQL of its own is no column here.
  Payload p = tag("t1", "b", 1, {{"name", clk(50)}});
  // Put between double quotes as it is, this name would turn an assignment into "name" = 'x',
  // "dirty" = a value. The name would end as "x", so finding "b" below tells the two apart.
  p.columns.emplace_back("name\" = 'x', \"dirty", T("y"));
  p.clocks["name\" = 'x', \"dirty"] = clk(60);
  auto out = apply_page(f, {live_record(f.ctx, p, 2)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags"), "b");
  EXPECT_EQ(count_rows(*f.core, "tags"), 1);
}

// ---- A row that is not here ----

TEST(ApplyInsert, NewRowTakesDefaultsAndExactlyItsKnownClocks) {
  // Three kinds of column meet here: title comes with its own clock, the other known columns
  // without one, and gadget is unknown to the table. Columns that were not sent at all are left to
  // the table's defaults.
  SyncFixture f;
  Payload p = payload("tasks", "k1",
                      {{"id", T("k1")},
                       {"title", T("Купить хлеб")},
                       {"sort_key", T("a")},
                       {"created_at", I(1)},
                       {"updated_at", I(2000)},
                       {"gadget", T("ignored")}},
                      {{"title", clk(1500)}, {"gadget", clk(9000000000000, 7, "ffffffff")}});
  auto out = apply_page(f, {live_record(f.ctx, p, 11)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 1u);
  // Reported because a row was written; the unknown column does not matter for that.
  EXPECT_EQ(out.changed_tables, (std::set<std::string>{"tasks"}));
  // Reads as status "open", importance 0 and show_in_tasks 1, none of which the record carried.
  EXPECT_EQ(read_text(*f.core, "SELECT title || status || importance || show_in_tasks FROM tasks"),
            "Купить хлебopen01");
  // The clock of a column sent without one: updated_at 2000 padded to 13 digits, then a counter of
  // five zeros and no node id. Lacking the node, it is a prefix of a real clock of the same time
  // and sorts before it.
  std::string fallback = "000000000200000000";
  // The comparison is exact, so it also proves what is absent: no clock for gadget, and none for
  // the defaulted columns, since the record said nothing about them.
  EXPECT_EQ(read_text(*f.core, "SELECT field_clocks FROM tasks"),
            fmt::format("{{\"created_at\":\"{0}\",\"id\":\"{0}\",\"sort_key\":\"{0}\",\"title\":\"{1}\","
                        "\"updated_at\":\"{0}\"}}",
                        fallback, clk(1500)));
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 0);
  EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tasks"), 11);
  EXPECT_EQ(read_text(*f.core, "SELECT record_id FROM sync_records WHERE tbl = 'tasks' AND pk = 'k1'"),
            record_id_for(f.ctx, "tasks", "k1"));
  // The clock of a column this table lacks still moved the local clock.
  {
    // The clock state is shared and has its own mutex. It must move past clocks it has seen, or
    // the next local edit could be stamped earlier than a value it replaces. Time 9000000000000
    // and counter 7 are those sent for gadget.
    std::lock_guard guard(f.core->sync_clock()->mutex);
    EXPECT_EQ(f.core->sync_clock()->state.last_ms, 9000000000000);
    EXPECT_EQ(f.core->sync_clock()->state.counter, 7u);
  }
}

// Insert and update build their statements from the same list of columns, so the rule is tested on
// both: the first page creates the row, the second merges into it with the later clk(20).
TEST(ApplyInsert, RepeatedColumnsKeepTheLastValueOnInsertAndOnUpdate) {
  SyncFixture f;
  Payload p = tag("t1", "first", 1, {{"name", clk(10)}});
  p.columns.emplace_back("name", T("last"));
  auto out = apply_page(f, {live_record(f.ctx, p, 2)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags"), "last");

  Payload later = tag("t1", "again first", 1, {{"name", clk(20)}});
  later.columns.emplace_back("name", T("again last"));
  out = apply_page(f, {live_record(f.ctx, later, 3)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags"), "again last");
  // The repeated column still has a single clock, the one sent for its name.
  EXPECT_EQ(read_text(*f.core, "SELECT json_extract(field_clocks, '$.name') FROM tags"), clk(20));
}

// The key is taken from the payload, where it has been checked against the record id, so the id
// cell is not needed to write the row.
TEST(ApplyInsert, RowWithoutItsKeyCellIsWrittenUnderItsVerifiedKey) {
  SyncFixture f;
  auto out = apply_page(
      f,
      {live_record(f.ctx, payload("tags", "t1", {{"name", T("a")}, {"created_at", I(1)}, {"updated_at", I(1)}}), 2)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT id || name FROM tags"), "t1a");
  // The id column was not sent, so it gets no clock, not even the fallback that name receives from
  // updated_at.
  EXPECT_EQ(read_text(*f.core, "SELECT json_extract(field_clocks, '$.id') FROM tags"), std::nullopt);
}

// Without a single known column there is nothing to insert, yet the record was processed: it
// counts as pulled and keeps its mapping from record id to row. The table is not reported as
// changed.
TEST(ApplyInsert, RecordWithoutAKnownColumnIsMappedAndCountedButWritesNoRow) {
  SyncFixture f;
  auto out = apply_page(f, {live_record(f.ctx, payload("tags", "t1", {{"colour", T("red")}}), 5)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 1u);
  EXPECT_TRUE(out.changed_tables.empty());
  EXPECT_EQ(count_rows(*f.core, "tags"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 1);
}

struct TombstoneCase {
  const char* name;
  // Compared with the tombstone's base_version, which the test sets to 7.
  std::int64_t version;
  // True when the row must be back and the tombstone gone; false when both stay as they were.
  bool revived;
};

void PrintTo(const TombstoneCase& c, std::ostream* os) { *os << c.name; }

class ApplyTombstone : public ::testing::TestWithParam<TombstoneCase> {};

// The tombstone holds the server version that the deletion was made on. A record at 6 or 7 is no
// newer than what was deleted and must not bring the row back; version 8 was written after it and
// does.
TEST_P(ApplyTombstone, OnlyALaterVersionBringsADeletedRowBack) {
  SyncFixture f;
  exec(*f.core, "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tags', 't1', 7)");
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", "a", 1), GetParam().version)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 1u);
  EXPECT_EQ(count_rows(*f.core, "tags"), GetParam().revived ? 1 : 0);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), GetParam().revived ? 0 : 1);
  // The mapping is stored in either outcome, so it does not depend on the row being written.
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 1);
  EXPECT_EQ(out.changed_tables.contains("tags"), GetParam().revived);
  if (GetParam().revived) {
    // A revived row comes whole from the server, so it starts clean and at the version of the
    // record, with nothing to send.
    EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), 0);
    EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tags"), GetParam().version);
  }
}

// One version on each side of 7 and 7 itself, to hold the comparison at strictly later.
INSTANTIATE_TEST_SUITE_P(Apply, ApplyTombstone,
                         ::testing::Values(TombstoneCase{"Older", 6, false}, TombstoneCase{"Same", 7, false},
                                           TombstoneCase{"Later", 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Merge into a row that is here ----

struct MergeCase {
  const char* name;
  // local row: name, updated_at, stored clock of name (empty: none), dirty
  const char* local_name;
  // Takes the place of a clock for the columns that have none, so it decides the merge when
  // local_clock is empty.
  std::int64_t local_updated;
  std::string local_clock;
  // Whether the row has unsent changes before the page; the merge may clear this flag, keep it or
  // set it.
  bool local_dirty;
  // pulled: name, updated_at, clock of name (empty: none)
  const char* remote_name;
  std::int64_t remote_updated;
  // Empty leaves the column out of the payload's clocks, so the pulled side falls back to
  // remote_updated.
  std::string remote_clock;
  // outcome
  const char* name_after;
  // True when the row still holds a value later than the server's and must be sent.
  bool dirty_after;
  // True when a data value changed. A move of clocks, of the dirty flag or of the server version
  // alone does not count.
  bool table_changed;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class ApplyMerge : public ::testing::TestWithParam<MergeCase> {};

// Just the name column carries real clocks; the others are compared by the fallback from
// updated_at. The payload holds all the columns of tag(), so a dirty row with nothing later than
// the pulled side can become clean.
TEST_P(ApplyMerge, LaterClockWinsPerColumn) {
  const MergeCase& c = GetParam();
  SyncFixture f;
  seed_tag(f, "t1", c.local_name, c.local_updated);
  std::string clocks = c.local_clock.empty() ? "{}" : fmt::format("{{\"name\":\"{}\"}}", c.local_clock);
  // Seeds version 3 so that the move to the record's version 9 is visible in every case.
  set_sync_state(f, "tags", "t1", clocks, c.local_dirty, 3);
  std::map<std::string, std::string> remote_clocks;
  if (!c.remote_clock.empty()) remote_clocks["name"] = c.remote_clock;
  auto out = apply_page(f, {live_record(f.ctx, tag("t1", c.remote_name, c.remote_updated, remote_clocks), 9)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags"), c.name_after);
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), c.dirty_after ? 1 : 0);
  // The version moves even when the local name is kept: the row has now been merged with version
  // 9, and what it still has to send goes on top of that.
  EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tags"), 9);
  EXPECT_EQ(out.changed_tables.contains("tags"), c.table_changed);
  EXPECT_EQ(out.pulled, 1u);
}

// On equal clocks the local value stays and nothing needs sending. A later local clock, 300
// against 200, marks even a clean row dirty, because the server holds the older value. For the
// fallback at time 100, the text without a node id sorts before clk(100), so a real clock wins
// from either side. Values outside the range are clamped: the largest integer counts as
// 9999999999999 and -50 as 0, and both cases then tie with the local row and keep it.
INSTANTIATE_TEST_SUITE_P(
    Apply, ApplyMerge,
    ::testing::Values(
        MergeCase{"LaterRemoteWins", "mine", 1, clk(100), false, "theirs", 1, clk(200), "theirs", false, true},
        MergeCase{"EqualClocksKeepLocal", "mine", 1, clk(100), false, "theirs", 1, clk(100), "mine", false, false},
        MergeCase{"LaterLocalKeepsLocalAndStaysDirty", "mine", 1, clk(300), true, "theirs", 1, clk(200), "mine", true,
                  false},
        MergeCase{"LaterLocalCleanRowBecomesDirty", "mine", 1, clk(300), false, "theirs", 1, clk(200), "mine", true,
                  false},
        MergeCase{"LaterRemoteSameValueMovesOnlyTheClock", "same", 1, clk(100), true, "same", 1, clk(200), "same",
                  false, false},
        MergeCase{"DirtyRowCarriedWholeByLaterRemoteBecomesClean", "mine", 1, clk(100), true, "theirs", 1, clk(200),
                  "theirs", false, true},
        MergeCase{"FallbackLaterRemoteUpdatedAtWins", "mine", 100, "", false, "theirs", 200, "", "theirs", false, true},
        MergeCase{"FallbackEqualUpdatedAtKeepsLocal", "mine", 100, "", false, "theirs", 100, "", "mine", false, false},
        MergeCase{"FallbackLaterLocalUpdatedAtKeepsLocal", "mine", 300, "", false, "theirs", 200, "", "mine", true,
                  false},
        MergeCase{"FallbackLosesToARealClockOfTheSameTime", "mine", 100, clk(100), false, "theirs", 100, "", "mine",
                  true, false},
        MergeCase{"RealClockBeatsAFallbackOfTheSameTime", "mine", 100, "", false, "theirs", 100, clk(100), "theirs",
                  false, true},
        MergeCase{"FallbackClampsAboveTheTop", "mine", 9999999999999, "", false, "theirs",
                  std::numeric_limits<std::int64_t>::max(), "", "mine", false, false},
        MergeCase{"FallbackNegativeCountsAsZero", "mine", 0, "", false, "theirs", -50, "", "mine", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The payload brings id and name but neither created_at nor updated_at. The pulled name wins, yet
// the merge cannot tell whether a missing column holds the unsent change, so the flag must stay or
// that change would be lost.
TEST(ApplyMergeRow, DirtyRowKeepsDirtyWhenThePulledRecordLacksAColumn) {
  SyncFixture f;
  seed_tag(f, "t1", "mine", 1);
  set_sync_state(f, "tags", "t1", fmt::format("{{\"name\":\"{}\"}}", clk(100)), true, 3);
  Payload p = payload("tags", "t1", {{"id", T("t1")}, {"name", T("theirs")}}, {{"name", clk(200)}});
  auto out = apply_page(f, {live_record(f.ctx, p, 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT name FROM tags"), "theirs");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), 1);
}

// Compares a stored 1.0 with a pulled 1.0 and then with an integer 1. The first moves just the
// clock and reports no change; the second is a new value although the numbers are equal.
TEST(ApplyMergeRow, IntAndRealAreNeverEqual) {
  SyncFixture f;
  exec(*f.core,
       "INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) "
       "VALUES ('h1', 'x', 'bool', '2026-01-01', 'a', 1, 1);"
       "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
       "VALUES ('e1', 'h1', '2026-01-02', 1.0, 1, 1);");
  set_sync_state(f, "habit_entries", "e1", fmt::format("{{\"value\":\"{}\"}}", clk(100)), false, 3);
  // Sends the value column alone. Each call needs a later clock than the one before, as the
  // winning clock is stored: 100 is seeded, 200 replaces it, and 300 beats that.
  auto send = [&](Cell value, std::string clock) {
    return apply_page(f,
                      {live_record(f.ctx, payload("habit_entries", "e1", {{"value", value}}, {{"value", clock}}), 4)});
  };
  auto same_real = send(R(1.0), clk(200));
  ASSERT_TRUE(same_real.status);
  EXPECT_FALSE(same_real.changed_tables.contains("habit_entries"));
  auto int_one = send(I(1), clk(300));
  ASSERT_TRUE(int_one.status);
  EXPECT_TRUE(int_one.changed_tables.contains("habit_entries"));
}

// Calls the comparison and the merge directly, without a database, since SQLite stores a NaN as
// NULL and the case could not be built through a table.
TEST(ApplyMergeCells, NaNNeverEqualsAndKindsNeverMix) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(same_cell(R(nan), R(nan)));
  EXPECT_FALSE(same_cell(I(1), R(1.0)));
  // The two zeros compare equal as numbers although their bits differ, so a change of sign is not
  // a change of value.
  EXPECT_TRUE(same_cell(R(0.0), R(-0.0)));
  EXPECT_TRUE(same_cell(N(), N()));
  EXPECT_FALSE(same_cell(T(""), Cell{Bytes{}}));

  SyncedTable table{"habit_entries", "id", {"id", "value", "updated_at"}};
  LocalRow base;
  base.cells = {{"id", T("e1")}, {"value", R(nan)}, {"updated_at", I(1)}};
  base.clocks = {{"value", clk(100)}};
  // The value is the same NaN on both sides with a later remote clock. As NaN equals nothing, the
  // column is listed as changed and takes clk(200).
  MergeInput in{{{"value", R(nan)}}, {{"value", clk(200)}}};
  MergeOutcome later = merge_cells(table, base, in);
  ASSERT_EQ(later.changed.size(), 1u);
  EXPECT_EQ(later.clocks.at("value"), clk(200));
  // With clk(50) against the stored clk(100) the local value is the later one; base_kept reports
  // that the local row holds something the pulled side lacks.
  in.clocks["value"] = clk(50);
  EXPECT_TRUE(merge_cells(table, base, in).base_kept);
}

// ---- Columns tied by a table rule ----

TEST(ApplyMergeGroups, EveryGroupNamesColumnsOfASyncedTable) {
  // Checks the groups against the synced tables, so a renamed column cannot leave a group naming
  // something that no longer exists. A group of one column would tie nothing, hence the minimum of
  // two.
  SyncFixture f;
  for (const auto& g : tables::column_groups()) {
    const SyncedTable* t = find_table(f.ctx.tables, g.table);
    // An ASSERT and not an EXPECT, because the pointer is dereferenced below.
    ASSERT_NE(t, nullptr) << g.table;
    EXPECT_GE(g.columns.size(), 2u);
    for (auto c : g.columns) {
      EXPECT_NE(std::find(t->columns.begin(), t->columns.end(), c), t->columns.end()) << g.table << "." << c;
    }
  }
}

void seed_task(SyncFixture& f, std::string_view id, std::string_view extra_columns = "",
               std::string_view extra_values = "") {
  // The extras are pasted behind the fixed columns, so both must begin with a comma and list the
  // same columns in the same order, as ", parent_id" with ", 'k1'" does. Left empty, they give a
  // plain task.
  exec(*f.core, fmt::format("INSERT INTO tasks (id, title, sort_key, created_at, updated_at{}) "
                            "VALUES ('{}', 'x', 'a', 1, 1{})",
                            extra_columns, id, extra_values));
}

// A group is decided once, by the latest clock that either side has among its columns. Remote has
// 200 and 50, so 200; local has 100 and 100, so 100. The remote side gives both values.
TEST(ApplyMergeGroups, StatusAndCompletionComeFromTheSameSide) {
  SyncFixture f;
  seed_task(f, "k1", ", status, completed_at", ", 'done', 500");
  set_sync_state(f, "tasks", "k1", clocks_text({{"status", clk(100)}, {"completed_at", clk(100)}}), false, 3);
  // Per column this would take the remote status and keep the local completion: a done
  // task reopened with a completion time, which the table refuses.
  Payload reopen = payload("tasks", "k1", {{"status", T("open")}, {"completed_at", N()}},
                           {{"status", clk(200)}, {"completed_at", clk(50)}});
  auto out = apply_page(f, {live_record(f.ctx, reopen, 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT status || ifnull(completed_at, '-') FROM tasks"), "open-");
  // The clock is stored as it was sent, even though 50 is below the 100 it replaces: values and
  // clocks of a group come from the same side.
  EXPECT_EQ(read_text(*f.core, "SELECT json_extract(field_clocks, '$.completed_at') FROM tasks"), clk(50));
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 0);

  // Now the local side holds the later clock of the group: it keeps both values.
  Payload done = payload("tasks", "k1", {{"status", T("done")}, {"completed_at", I(900)}},
                         {{"status", clk(150)}, {"completed_at", clk(180)}});
  // The local group now has clocks 200 and 50, the remote one 150 and 180, so 200 beats 180.
  // Looking at completed_at alone, 180 would beat 50 and put a completion time on an open task.
  out = apply_page(f, {live_record(f.ctx, done, 5)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT status || ifnull(completed_at, '-') FROM tasks"), "open-");
  // The local group is later than the server's, so the row must be sent although it was clean
  // before.
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 1);
}

// Per column, all_day would go to the remote (200 over 100) and the dates stay local (300 over
// 200), giving a timed task that has dates. As a group, local 300 beats remote 200.
TEST(ApplyMergeGroups, ScheduleMovesAsOneAndLaterRoundsStillApply) {
  SyncFixture f;
  seed_task(f, "k1", ", all_day, start_date, end_date", ", 1, '2026-05-01', '2026-05-02'");
  set_sync_state(f, "tasks", "k1",
                 clocks_text({{"all_day", clk(100)}, {"start_date", clk(300)}, {"end_date", clk(300)}}), false, 3);
  // The remote made it a timed task at 200; the local side changed the dates at 300,
  // so the local schedule is the later one and stays whole.
  Payload timed =
      payload("tasks", "k1",
              {{"all_day", I(0)}, {"start_at", I(1000)}, {"end_at", I(2000)}, {"start_date", N()}, {"end_date", N()}},
              {{"all_day", clk(200)},
               {"start_at", clk(200)},
               {"end_at", clk(200)},
               {"start_date", clk(200)},
               {"end_date", clk(200)}});
  auto out = apply_page(f, {live_record(f.ctx, timed, 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  // Reads as all_day 1, the two dates joined without a gap, and "-" for the missing start_at.
  EXPECT_EQ(read_text(*f.core, "SELECT all_day || start_date || end_date || ifnull(start_at, '-') FROM tasks"),
            "12026-05-012026-05-02-");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 1);

  // A later remote schedule replaces every column of it, clocks included.
  for (auto& [c, v] : timed.clocks) v = clk(400);
  // With all remote clocks at 400 the group beats the local 300. That the write succeeds shows
  // that the first round left nothing in the row to block a later one.
  out = apply_page(f, {live_record(f.ctx, timed, 5)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT all_day || ifnull(start_date, '-') || start_at || '..' || end_at FROM tasks"),
            "0-1000..2000");
  // A column set to NULL needs its clock as well; without it an older date could win the column
  // again.
  EXPECT_EQ(read_text(*f.core, "SELECT json_extract(field_clocks, '$.start_date') FROM tasks"), clk(400));
}

// The pulled status has by far the latest clock, 900, but completed_at is missing from the record.
// Taking the status alone would leave an open task with completion time 500, so the local group
// stays whole and the row turns dirty to send it.
TEST(ApplyMergeGroups, GroupCarriedInPartIsNotTakenAndTheRowStaysValid) {
  SyncFixture f;
  seed_task(f, "k1", ", status, completed_at", ", 'done', 500");
  set_sync_state(f, "tasks", "k1", clocks_text({{"status", clk(100)}, {"completed_at", clk(100)}}), false, 3);
  auto out =
      apply_page(f, {live_record(f.ctx, payload("tasks", "k1", {{"status", T("open")}}, {{"status", clk(900)}}), 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT status FROM tasks"), "done");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 1);
}

// Two more groups with opposite outcomes in one page. The occurrence takes the remote side, 200
// over 100, despite the old clk(10) on its completion. The habit keeps the local side, 300 over
// 200; per column it would become a "bool" habit with a target of 5.0.
TEST(ApplyMergeGroups, OccurrenceStatusAndHabitTargetMergeWhole) {
  SyncFixture f;
  seed_task(f, "k1");
  exec(*f.core,
       "INSERT INTO occurrence_status (id, task_id, occurrence_date, status, completed_at, created_at, updated_at) "
       "VALUES ('o1', 'k1', '2026-02-02', 'done', 70, 1, 1);"
       "INSERT INTO habits (id, name, kind, target, started_on, sort_key, created_at, updated_at) "
       "VALUES ('h1', 'x', 'number', 5.0, '2026-01-01', 'a', 1, 1);");
  set_sync_state(f, "occurrence_status", "o1", clocks_text({{"status", clk(100)}, {"completed_at", clk(100)}}), false,
                 3);
  set_sync_state(f, "habits", "h1", clocks_text({{"kind", clk(100)}, {"target", clk(300)}}), false, 3);
  auto out =
      apply_page(f, {live_record(f.ctx,
                                 payload("occurrence_status", "o1", {{"status", T("open")}, {"completed_at", N()}},
                                         {{"status", clk(200)}, {"completed_at", clk(10)}}),
                                 4),
                     live_record(f.ctx,
                                 payload("habits", "h1", {{"kind", T("bool")}, {"target", N()}},
                                         {{"kind", clk(200)}, {"target", clk(200)}}),
                                 4)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT status || ifnull(completed_at, '-') FROM occurrence_status"), "open-");
  EXPECT_EQ(read_text(*f.core, "SELECT kind || target FROM habits"), "number5.0");
}

// ---- Rows with a natural key ----

TEST(ApplyNaturalKeys, SchemaConstraintsAreFoundByIntrospection) {
  SyncFixture f;
  auto locked = f.core->lock();
  auto links = read_schema_links(locked.conn(), f.ctx.tables);
  ASSERT_TRUE(links) << links.error().debug();
  std::map<std::string, std::vector<std::vector<std::string>>> keys;
  for (const auto& [table, l] : *links) {
    // Tables without a natural key are left out, so the expected map lists just those that have
    // one.
    if (!l.natural_keys.empty()) keys[table] = l.natural_keys;
  }
  using K = std::vector<std::vector<std::string>>;
  // The map is compared whole: a synced table that gains or loses such a key fails here. The same
  // ten tables appear in clash_cases, so a new entry needs a clash case too.
  EXPECT_EQ(keys, (std::map<std::string, K>{
                      {"attachments", K{{"task_id", "target_type", "target_id"}}},
                      {"habit_entries", K{{"habit_id", "day"}}},
                      {"milestone_links", K{{"from_milestone_id", "to_milestone_id"}}},
                      {"milestone_tasks", K{{"milestone_id", "task_id"}}},
                      {"note_tags", K{{"note_id", "tag_id"}}},
                      {"occurrence_overrides", K{{"task_id", "occurrence_date"}}},
                      {"occurrence_status", K{{"task_id", "occurrence_date"}}},
                      {"recurrences", K{{"task_id"}}},
                      {"sketch_files", K{{"sketch_id", "file_id"}}},
                      {"tags", K{{"name"}}},
                  }));
  std::vector<std::string> into_tags;
  for (const auto& r : links->at("tags").referenced_by) into_tags.push_back(r.from->name + "." + r.column);
  // References found here are the columns that must be rewritten when two tags fold into one.
  EXPECT_EQ(into_tags, std::vector<std::string>{"note_tags.tag_id"});
  std::set<std::string> into_sketches;
  for (const auto& r : links->at("sketches").referenced_by) into_sketches.insert(r.from->name + "." + r.column);
  // sketch_files names its sketch without a foreign key, so only the scene counts.
  EXPECT_EQ(into_sketches, std::set<std::string>{"sketch_scenes.id"});
  std::set<std::string> into_tasks;
  for (const auto& r : links->at("tasks").referenced_by) into_tasks.insert(r.from->name + "." + r.column);
  // A reference from a table to itself counts as well. For tasks the test looks for three members
  // and leaves others open.
  EXPECT_TRUE(into_tasks.contains("tasks.parent_id"));
  EXPECT_TRUE(into_tasks.contains("notes.task_id"));
  EXPECT_TRUE(into_tasks.contains("attachments.task_id"));
}

// Parents every natural-key row below points at.
void seed_parents(SyncFixture& f) {
  // The ids are the ones that clash_cases refers to, and the clash test ends with a check for
  // broken references, so they must stay in step. The tag is named 'x' rather than 'work' so that
  // it does not itself clash with the TagName case.
  exec(*f.core,
       "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('task', 'x', 'a', 1, 1);"
       "INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) "
       "VALUES ('habit', 'x', 'bool', '2026-01-01', 'a', 1, 1);"
       "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('note', 'x', 1, 1);"
       "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tag', 'x', 1, 1);"
       "INSERT INTO roadmaps (id, name, sort_key, created_at, updated_at) VALUES ('road', 'x', 'a', 1, 1);"
       "INSERT INTO milestones (id, roadmap_id, title, sort_key, created_at, updated_at) "
       "VALUES ('m1', 'road', 'x', 'a', 1, 1), ('m2', 'road', 'y', 'b', 1, 1);"
       "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('sketch', 'x', 1, 1);");
}

struct ClashCase {
  const char* name;
  const char* table;
  std::vector<Column> columns;  // every column but the id
  bool pulled_survives;         // the pulled id is the smaller one
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class ApplyClash : public ::testing::TestWithParam<ClashCase> {};

// Inserts a row of `columns` under `id` with a clock per column.
void insert_row(SyncFixture& f, std::string_view table, std::string_view id, const std::vector<Column>& columns,
                std::string_view clock, std::int64_t server_version) {
  // Parameter 1 is the id and column i takes i + 2. For three columns the marks read ?1, ?2, ?3,
  // ?4. Names and marks grow in the same loop, which keeps them paired.
  std::string names = "id", marks = "?1";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += ", " + quote_name(columns[i].first);
    marks += fmt::format(", ?{}", i + 2);
  }
  std::map<std::string, std::string> clocks;
  // The id is not among the columns and so gets no clock here.
  for (const auto& [c, v] : columns) clocks[c] = clock;
  {
    // The block ends the statement and the lock before set_sync_state locks the connection again.
    auto locked = f.core->lock();
    auto stmt = testing::must(
        locked->prepare(fmt::format("INSERT INTO {} ({}) VALUES ({})", quote_name(table), names, marks)), "prepare");
    testing::must(stmt.bind(1, id), "bind");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Cell& v = columns[i].second;
      // Cells and bound values have their own types for NULL and bytes, so those two are
      // converted; integers, reals and text pass through.
      sql::Value value = std::visit(
          [](const auto& x) -> sql::Value {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, Null>)
              return sql::Null{};
            else if constexpr (std::is_same_v<X, Bytes>)
              return sql::Blob{x};
            else
              return x;
          },
          v);
      testing::must(stmt.bind(static_cast<int>(i + 2), value), "bind");
    }
    testing::must(stmt.run(), "insert");
  }
  // Overwrites whatever the insert left in the bookkeeping: the row is clean, at a known version
  // and with clocks the test controls.
  set_sync_state(f, table, id, clocks_text(clocks), false, server_version);
}

// The survivor is the smaller id in text order, a rule that does not depend on which side is
// local, so devices that meet the same pair pick the same row.
TEST_P(ApplyClash, OneRowSurvivesUnderTheSmallerIdAndTheOtherLeavesATombstone) {
  const ClashCase& c = GetParam();
  SyncFixture f;
  seed_parents(f);
  // "b-pulled" sorts before "z-local", and "a-local" before "y-pulled"; the letters alone decide
  // who survives.
  std::string local_id = c.pulled_survives ? "z-local" : "a-local";
  std::string pulled_id = c.pulled_survives ? "b-pulled" : "y-pulled";
  insert_row(f, c.table, local_id, c.columns, clk(100), 6);
  std::vector<Column> cols = c.columns;
  cols.insert(cols.begin(), {"id", T(pulled_id)});
  std::map<std::string, std::string> clocks;
  // Later than the local clk(100) in every column, so the local side has no later value that would
  // leave the survivor dirty.
  for (const auto& [name, v] : cols) clocks[name] = clk(200);
  auto out = apply_page(f, {live_record(f.ctx, payload(c.table, pulled_id, cols, clocks), 8)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  std::string survivor = c.pulled_survives ? pulled_id : local_id;
  std::string loser = c.pulled_survives ? local_id : pulled_id;
  std::vector<std::string> both{local_id, pulled_id};
  // Counts among the two ids and not in the whole table, because seed_parents has put a row of its
  // own into tags.
  EXPECT_EQ(count_rows(*f.core, c.table, "id IN (?1, ?2)", both), 1);
  EXPECT_EQ(read_text(*f.core, fmt::format("SELECT id FROM {} WHERE id IN (?1, ?2)", quote_name(c.table)), both),
            survivor);
  // The tombstone carries the version the losing row had: 6 for the local row, 8 for the pulled
  // record. It tells the server which version is being deleted.
  EXPECT_EQ(int_of(*f.core, "SELECT base_version FROM sync_tombstones WHERE tbl = ?1 AND pk = ?2", {c.table, loser}),
            c.pulled_survives ? 6 : 8);
  EXPECT_TRUE(out.changed_tables.contains(c.table));
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
  // Both sides held the same values: the survivor took nothing and has nothing to send.
  EXPECT_EQ(int_of(*f.core, fmt::format("SELECT dirty FROM {} WHERE id = ?1", quote_name(c.table)), {survivor}), 0);
  // The same record again is kept away by its tombstone, or merges into itself.
  auto again = apply_page(f, {live_record(f.ctx, payload(c.table, pulled_id, cols, clocks), 8)});
  // When the pulled id lost, its tombstone has base version 8 and the record is not later than
  // that, so it stays out.
  ASSERT_TRUE(again.status) << again.status.error().debug();
  EXPECT_EQ(count_rows(*f.core, c.table, "id IN (?1, ?2)", both), 1);
}

std::vector<ClashCase> clash_cases() {
  // These entries leave pulled_survives unset, so it is false until the loop below fills it in.
  // The values must satisfy the rules of their tables, since they are really inserted.
  std::vector<ClashCase> kinds = {
      {"Recurrence",
       "recurrences",
       {{"task_id", T("task")},
        {"rrule", T("FREQ=DAILY")},
        {"timezone", T("UTC")},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"OccurrenceOverride",
       "occurrence_overrides",
       {{"task_id", T("task")},
        {"occurrence_date", T("2026-03-01")},
        {"kind", T("skip")},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"OccurrenceStatus",
       "occurrence_status",
       {{"task_id", T("task")},
        {"occurrence_date", T("2026-03-01")},
        {"status", T("done")},
        {"completed_at", I(5)},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"HabitEntry",
       "habit_entries",
       {{"habit_id", T("habit")},
        {"day", T("2026-03-01")},
        {"value", R(2.0)},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"TagName", "tags", {{"name", T("work")}, {"created_at", I(1)}, {"updated_at", I(1)}}},
      {"NoteTag",
       "note_tags",
       {{"note_id", T("note")}, {"tag_id", T("tag")}, {"created_at", I(1)}, {"updated_at", I(1)}}},
      {"MilestoneTask",
       "milestone_tasks",
       {{"milestone_id", T("m1")},
        {"task_id", T("task")},
        {"sort_key", T("a")},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"MilestoneLink",
       "milestone_links",
       {{"from_milestone_id", T("m1")}, {"to_milestone_id", T("m2")}, {"created_at", I(1)}, {"updated_at", I(1)}}},
      {"SketchFile",
       "sketch_files",
       {{"sketch_id", T("sketch")},
        {"file_id", T("f1")},
        {"hash", T("h")},
        {"path", T("p")},
        {"mime", T("image/png")},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
      {"Attachment",
       "attachments",
       {{"task_id", T("task")},
        {"target_type", T("note")},
        {"target_id", T("note")},
        {"created_at", I(1)},
        {"updated_at", I(1)}}},
  };
  // Each kind is doubled, once per surviving side, because the two paths differ: in one the local
  // row gives way, in the other the pulled record never gets a row of its own.
  std::vector<ClashCase> out;
  for (const auto& k : kinds) {
    ClashCase pulled_wins = k;
    pulled_wins.pulled_survives = true;
    out.push_back(pulled_wins);
    ClashCase local_wins = k;
    local_wins.pulled_survives = false;
    out.push_back(local_wins);
  }
  return out;
}

// The suffix keeps the names unique, since both variants share the name of their kind.
INSTANTIATE_TEST_SUITE_P(Apply, ApplyClash, ::testing::ValuesIn(clash_cases()), [](const auto& info) {
  return std::string(info.param.name) + (info.param.pulled_survives ? "PulledIdSmaller" : "LocalIdSmaller");
});

// The pulled t1 is smaller than the local t9 and survives. Name goes to the pulled side (200 over
// 100), updated_at to the local one (300 over 200), so the surviving row mixes both.
TEST(ApplyNaturalKeys, TagsByNameMergeByClockAndReferencesMoveToTheSurvivor) {
  SyncFixture f;
  exec(*f.core,
       "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', 'x', 1, 1);"
       "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t9', 'work', 1, 50);"
       "INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) VALUES ('nt1', 'n1', 't9', 1, 1);");
  set_sync_state(f, "tags", "t9", clocks_text({{"name", clk(100)}, {"updated_at", clk(300)}}), false, 4);
  set_sync_state(f, "note_tags", "nt1", clocks_text({{"tag_id", clk(100)}}), false, 2);
  Payload pulled = tag("t1", "work", 20, {{"name", clk(200)}, {"updated_at", clk(200)}, {"created_at", clk(200)}});
  auto out = apply_page(f, {live_record(f.ctx, pulled, 7)});
  ASSERT_TRUE(out.status) << out.status.error().debug();

  EXPECT_EQ(read_text(*f.core, "SELECT group_concat(id) FROM tags"), "t1");
  // The loser's later updated_at won its column in the survivor, which must now be sent.
  EXPECT_EQ(int_of(*f.core, "SELECT updated_at FROM tags"), 50);
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), 1);
  // The survivor is the pulled record's row, so it takes that record's version 7; the 4 of the old
  // row lives on in the tombstone for t9.
  EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tags"), 7);
  EXPECT_EQ(int_of(*f.core, "SELECT base_version FROM sync_tombstones WHERE tbl = 'tags' AND pk = 't9'"), 4);
  // The note's tag points at the survivor, dirty with a fresh clock for the moved column.
  EXPECT_EQ(read_text(*f.core, "SELECT tag_id FROM note_tags"), "t1");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM note_tags"), 1);
  std::string moved = *read_text(*f.core, "SELECT json_extract(field_clocks, '$.tag_id') FROM note_tags");
  // Moving the reference is an edit made on this device. Its clock lies past those already seen,
  // clk(200) included, so it beats the clk(100) that the server still has for tag_id.
  EXPECT_GT(moved, clk(200));
  // note_tags was not on the page at all but is reported, because folding the tags rewrote one of
  // its rows.
  EXPECT_EQ(out.changed_tables, (std::set<std::string>{"note_tags", "tags"}));
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
}

// The reverse of the case above: the local t1 survives. The link nt1 arrives while t9 is not there
// yet, so it points at nothing for a moment; folding t9 into t1 has to find and move it.
TEST(ApplyNaturalKeys, PulledTagWithTheLargerIdFoldsIntoTheLocalOne) {
  SyncFixture f;
  seed_tag(f, "t1", "work", 1);
  // The local tag has never been sent, yet it wins over one the server already has: the id
  // decides, not the state of the sync.
  set_sync_state(f, "tags", "t1", clocks_text({{"name", clk(100)}}), false, std::nullopt);
  // The page first brings a note tagged with the pulled tag, then the tag itself.
  auto out = apply_page(
      f,
      {live_record(
           f.ctx,
           payload("notes", "n1", {{"id", T("n1")}, {"text", T("x")}, {"created_at", I(1)}, {"updated_at", I(1)}}), 1),
       live_record(f.ctx,
                   payload("note_tags", "nt1",
                           {{"id", T("nt1")},
                            {"note_id", T("n1")},
                            {"tag_id", T("t9")},
                            {"created_at", I(1)},
                            {"updated_at", I(1)}}),
                   2),
       live_record(f.ctx, tag("t9", "work", 1, {{"name", clk(200)}}), 3)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT group_concat(id) FROM tags"), "t1");
  // The pulled t9 leaves a tombstone at its own version 3, so that the server's copy gets deleted
  // and does not come back with the next pull.
  EXPECT_EQ(int_of(*f.core, "SELECT base_version FROM sync_tombstones WHERE tbl = 'tags' AND pk = 't9'"), 3);
  EXPECT_EQ(read_text(*f.core, "SELECT tag_id FROM note_tags"), "t1");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM note_tags"), 1);
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
}

// One fold causes another. Tag t1 replaces t9, so nt5 moves from t9 to t1 and now has the same
// note and tag as nt1. The smaller nt1 survives.
TEST(ApplyNaturalKeys, MovedReferenceThatClashesFoldsTheReferringRowsToo) {
  SyncFixture f;
  exec(*f.core,
       "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', 'x', 1, 1);"
       "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t9', 'work', 1, 1);"
       "INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) VALUES ('nt5', 'n1', 't9', 1, 1);");
  set_sync_state(f, "note_tags", "nt5", "{}", false, 2);
  // The other device tagged the same note with its own tag of the same name.
  auto out = apply_page(f, {live_record(f.ctx,
                                        payload("note_tags", "nt1",
                                                {{"id", T("nt1")},
                                                 {"note_id", T("n1")},
                                                 {"tag_id", T("t1")},
                                                 {"created_at", I(1)},
                                                 {"updated_at", I(1)}}),
                                        5),
                            live_record(f.ctx, tag("t1", "work", 1, {{"name", clk(200)}}), 6)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT group_concat(id) FROM tags"), "t1");
  EXPECT_EQ(read_text(*f.core, "SELECT group_concat(id || ':' || tag_id) FROM note_tags"), "nt1:t1");
  // nt5 was on the server at version 2, so its deletion must be sent as well.
  EXPECT_EQ(int_of(*f.core, "SELECT base_version FROM sync_tombstones WHERE tbl = 'note_tags' AND pk = 'nt5'"), 2);
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
}

// The pulled e2 wins the id while the local e5 wins the value, 300 over 200. The row ends as e2
// with 2.0 and stays dirty, since the server has 5.0 under that id.
TEST(ApplyNaturalKeys, HabitEntriesByDayKeepTheLaterValue) {
  SyncFixture f;
  seed_parents(f);
  exec(*f.core,
       "INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
       "VALUES ('e5', 'habit', '2026-03-01', 2.0, 1, 1);");
  // Dirty and without a server version: an entry made here and not sent yet.
  set_sync_state(f, "habit_entries", "e5", clocks_text({{"value", clk(300)}}), true, std::nullopt);
  Payload pulled = payload("habit_entries", "e2",
                           {{"id", T("e2")},
                            {"habit_id", T("habit")},
                            {"day", T("2026-03-01")},
                            {"value", R(5.0)},
                            {"created_at", I(1)},
                            {"updated_at", I(1)}},
                           {{"value", clk(200)}});
  auto out = apply_page(f, {live_record(f.ctx, pulled, 3)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT id FROM habit_entries"), "e2");
  EXPECT_EQ(std::get<double>(query_value(*f.core, "SELECT value FROM habit_entries")), 2.0);
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM habit_entries"), 1);
  // e5 never reached the server: nothing to delete there.
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 0);
}

// A clash can also come from an update: o2 exists and its date moves to the day o1 already holds.
// A plain UPDATE would fail on the unique key, so the rows are folded and the smaller o1 stays.
TEST(ApplyNaturalKeys, UpdateThatMovesARowOntoAnotherRowsKeyFoldsThem) {
  SyncFixture f;
  seed_parents(f);
  exec(*f.core,
       "INSERT INTO occurrence_status (id, task_id, occurrence_date, status, created_at, updated_at) "
       "VALUES ('o1', 'task', '2026-03-01', 'open', 1, 1), ('o2', 'task', '2026-03-02', 'open', 1, 1);");
  set_sync_state(f, "occurrence_status", "o1", clocks_text({{"occurrence_date", clk(100)}}), false, 4);
  set_sync_state(f, "occurrence_status", "o2", clocks_text({{"occurrence_date", clk(100)}}), false, 5);
  Payload move =
      payload("occurrence_status", "o2", {{"occurrence_date", T("2026-03-01")}}, {{"occurrence_date", clk(200)}});
  auto out = apply_page(f, {live_record(f.ctx, move, 6)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT group_concat(id || occurrence_date) FROM occurrence_status"), "o12026-03-01");
  // The base is 6, the version of the record just pulled, not the 5 stored before: the deletion
  // has to go on top of what the server holds now.
  EXPECT_EQ(int_of(*f.core, "SELECT base_version FROM sync_tombstones WHERE pk = 'o2'"), 6);
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
}

// ---- Deleted records ----

// A task on the server with its mapping.
void seed_synced_task(SyncFixture& f, std::string_view id, bool dirty) {
  // A deleted record carries just its record id, so the mapping row is what leads back to the
  // task. Without it the deletion would find nothing to delete.
  seed_task(f, id);
  set_sync_state(f, "tasks", id, "{}", dirty, 3);
  exec(*f.core, fmt::format("INSERT INTO sync_records (record_id, tbl, pk) VALUES ('{}', 'tasks', '{}')",
                            record_id_for(f.ctx, "tasks", id), id));
}

// The deletion came from the server, so nothing has to be sent back: a tombstone here would
// announce it a second time. Row and mapping go together.
TEST(ApplyDelete, CleanRowGoesAloneWithoutATombstone) {
  SyncFixture f;
  seed_synced_task(f, "k1", false);
  auto out = apply_page(f, {deleted_record(record_id_for(f.ctx, "tasks", "k1"), 9)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 1u);
  EXPECT_EQ(count_rows(*f.core, "tasks"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 0);
  EXPECT_EQ(out.changed_tables, (std::set<std::string>{"tasks"}));
}

// A soft-deleted row keeps its reference (an undo may bring it back), so deleting the
// row it points at would break the reference on every device. The row stays,
// soft-deleted with a clock of its own, and goes back to the server over the deletion.
TEST(ApplyDelete, RowThatOnlyDeletedChildrenPointAtStaysSoftDeleted) {
  SyncFixture f;
  seed_synced_task(f, "k1", false);
  exec(*f.core,
       "INSERT INTO notes (id, text, task_id, created_at, updated_at, deleted_at) VALUES ('n1', 'x', 'k1', 1, 1, 9)");
  auto out = apply_page(f, {deleted_record(record_id_for(f.ctx, "tasks", "k1"), 9)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(count_rows(*f.core, "tasks"), 1);
  // Version 9 is that of the deletion, so the dirty row will be sent on top of it. The fresh clock
  // on deleted_at lets the soft deletion hold its own in a merge.
  EXPECT_EQ(count_rows(*f.core, "tasks", "deleted_at IS NOT NULL AND dirty = 1 AND server_version = 9"), 1);
  EXPECT_TRUE(read_text(*f.core, "SELECT json_extract(field_clocks, '$.deleted_at') FROM tasks"));
  EXPECT_EQ(count_rows(*f.core, "notes"), 1);
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 0);
}

struct KeptCase {
  const char* name;
  // The row's own unsent change is reason enough to keep it.
  bool dirty;
  // Adds a note that is not deleted and points at the task; the task itself is clean in that case.
  bool live_child;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class ApplyDeleteKept : public ::testing::TestWithParam<KeptCase> {};

// Two separate reasons keep a row: an unsent change, or a live child that would lose its parent.
// Either way the row becomes dirty at version 9, so sending it overrules the deletion.
TEST_P(ApplyDeleteKept, RowStaysAndGoesBackOverTheDeletion) {
  SyncFixture f;
  seed_synced_task(f, "k1", GetParam().dirty);
  if (GetParam().live_child) {
    exec(*f.core, "INSERT INTO notes (id, text, task_id, created_at, updated_at) VALUES ('n1', 'x', 'k1', 1, 1)");
    // The child is clean, so it holds the parent by being there and not by having something to
    // send.
    set_sync_state(f, "notes", "n1", "{}", false, 2);
  }
  auto out = apply_page(f, {deleted_record(record_id_for(f.ctx, "tasks", "k1"), 9)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(count_rows(*f.core, "tasks"), 1);
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tasks"), 1);
  EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tasks"), 9);
  // The mapping is dropped although the row stays; the missing tombstone shows that the row is not
  // treated as deleted.
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 0);
  EXPECT_TRUE(out.changed_tables.contains("tasks"));
  EXPECT_EQ(foreign_key_faults(*f.core), 0);
}

INSTANTIATE_TEST_SUITE_P(Apply, ApplyDeleteKept,
                         ::testing::Values(KeptCase{"DirtyRow", true, false},
                                           KeptCase{"CleanParentWithLiveChild", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// k1 is the parent of k2, and k2 has the note n1. Deleting k1 when its record is read would find
// k2 still there, so the decision on a held parent must wait until the rest of the page is in. By
// then n1 can go, then k2, then k1.
TEST(ApplyDelete, ParentAndChildrenDeletedInOnePageGoTogetherInAnyOrder) {
  SyncFixture f;
  seed_synced_task(f, "k1", false);
  seed_task(f, "k2", ", parent_id", ", 'k1'");
  set_sync_state(f, "tasks", "k2", "{}", false, 3);
  exec(*f.core, "INSERT INTO notes (id, text, task_id, created_at, updated_at) VALUES ('n1', 'x', 'k2', 1, 1)");
  set_sync_state(f, "notes", "n1", "{}", false, 3);
  exec(*f.core, fmt::format("INSERT INTO sync_records (record_id, tbl, pk) VALUES ('{}', 'tasks', 'k2'), "
                            "('{}', 'notes', 'n1')",
                            record_id_for(f.ctx, "tasks", "k2"), record_id_for(f.ctx, "notes", "n1")));
  // Grandparent first: each deletion comes while its children are still here.
  auto out = apply_page(f, {deleted_record(record_id_for(f.ctx, "tasks", "k1"), 7),
                            deleted_record(record_id_for(f.ctx, "tasks", "k2"), 8),
                            deleted_record(record_id_for(f.ctx, "notes", "n1"), 9)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  // Held deletions count once, not again when they are finally carried out.
  EXPECT_EQ(out.pulled, 3u);
  EXPECT_EQ(count_rows(*f.core, "tasks"), 0);
  EXPECT_EQ(count_rows(*f.core, "notes"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 0);
  EXPECT_EQ(count_rows(*f.core, "sync_tombstones"), 0);
}

// The deletion of k1 is held because of the note, and then version 8 of the same task arrives. The
// held deletion must be dropped at that point; carried out at the end, it would put the older
// version 7 on the row or remove its mapping.
TEST(ApplyDelete, ParentHeldForAChildIsLeftToALaterRecordThatRewritesIt) {
  SyncFixture f;
  seed_synced_task(f, "k1", false);
  exec(*f.core, "INSERT INTO notes (id, text, task_id, created_at, updated_at) VALUES ('n1', 'x', 'k1', 1, 1)");
  set_sync_state(f, "notes", "n1", "{}", false, 2);
  Payload back = payload("tasks", "k1", {{"title", T("back")}}, {{"title", clk(500)}});
  auto out = apply_page(f, {deleted_record(record_id_for(f.ctx, "tasks", "k1"), 7), live_record(f.ctx, back, 8)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(read_text(*f.core, "SELECT title FROM tasks"), "back");
  EXPECT_EQ(int_of(*f.core, "SELECT server_version FROM tasks"), 8);
  EXPECT_EQ(count_rows(*f.core, "sync_records", "pk = 'k1'"), 1);
}

// Three deletions with nothing to do: a mapping whose row is gone, a mapping to a table unknown
// here, and a record id without a mapping. None is an error, and all three count as pulled.
TEST(ApplyDelete, MissingRowOrMappingOrTableWritesNothing) {
  SyncFixture f;
  exec(*f.core, fmt::format("INSERT INTO sync_records (record_id, tbl, pk) VALUES ('{}', 'tasks', 'gone'), "
                            "('{}', 'gadgets', 'g1')",
                            record_id_for(f.ctx, "tasks", "gone"), record_id_for(f.ctx, "gadgets", "g1")));
  auto out = apply_page(
      f, {deleted_record(record_id_for(f.ctx, "tasks", "gone"), 4),
          deleted_record(record_id_for(f.ctx, "gadgets", "g1"), 5), deleted_record(std::string(32, '0'), 6)});
  ASSERT_TRUE(out.status) << out.status.error().debug();
  EXPECT_EQ(out.pulled, 3u);
  // Both mappings stay: a deletion that finds no row leaves them alone.
  EXPECT_EQ(count_rows(*f.core, "sync_records"), 2);
  EXPECT_TRUE(out.changed_tables.empty());
  EXPECT_EQ(out.seen_ids.size(), 3u);
}

// Calls apply_pulled directly rather than through apply_page, to pass a null seen set. The block
// gives the lock back before the queries below take the connection.
TEST(ApplyFrame, WithoutASeenSetAndWithCaptureBackOnAfterwards) {
  SyncFixture f;
  std::set<std::string> changed;
  std::uint32_t pulled = 0, newer = 0;
  std::vector<PulledRecord> page{live_record(f.ctx, tag("t1", "a", 1), 1)};
  {
    auto locked = f.core->lock();
    ASSERT_TRUE(apply_pulled(*f.core, locked.conn(), page, nullptr, f.ctx, changed, pulled, newer));
  }
  EXPECT_EQ(pulled, 1u);
  // The insert ran with the capture triggers in place, so a clean row shows that they were muted
  // while the page was applied.
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), 0);
  // Capture is live again: a local edit stamps and marks the row.
  exec(*f.core, "UPDATE tags SET name = 'b'");
  EXPECT_EQ(int_of(*f.core, "SELECT dirty FROM tags"), 1);
}

}  // namespace
}  // namespace vindrel_core::sync
