/*
 * Checks how local rows become a push batch and what the server's answer then does to the local
 * tables. The tests share a fixture with a signed-in Core and a sync context for the same account.
 * A typical test adds folders or tombstones by SQL, seals them into items, queues a scripted reply
 * on ac.net, calls push_records and reads the tables back. The order matters: the items must be
 * built while the rows are dirty, and the reply must be queued before the push. Replies name items
 * by the record ids computed for this context, so ids from another context would match nothing.
 */
#include "sync/push.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_testing.hpp"
#include "account/answers.hpp"
#include "storage/crypto.hpp"
#include "storage/settings.hpp"
#include "sync/payload.hpp"
#include "sync/pull.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using account::testing::AccountCore;
using account::testing::base64;
using account::testing::expect_account_error;
using account::testing::unb64;

using account::testing::kUserId;

// {"results":[...]} from (record id, status, version) triples.
std::string results(const std::vector<std::tuple<std::string, std::string, std::int64_t>>& outcomes) {
  // Starts as an array because a default json value is null: with no outcomes the text would be
  // {"results":null}, which read_push_reply rejects.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, status, version] : outcomes) {
    list.push_back({{"record_id", id}, {"status", status}, {"version", version}});
  }
  return nlohmann::json{{"results", list}}.dump();
}

// A signed-in Core with a round's context of the same account.
class PushTest : public ::testing::Test {
 protected:
  AccountCore ac;
  SyncContext ctx;
  SyncReport report;

  // The constructor body runs after ac is built, so the sign-in comes first and the context is
  // made from a Core that already has its account.
  PushTest() {
    ac.sign_in();
    ctx = testing::make_context(ac.core(), std::string(kUserId));
  }
  db::Core& core() { return ac.core(); }

  // The id and name are spliced between single quotes, so neither may contain one. The insert
  // names neither dirty nor server_version; the tests count on a new folder being dirty at once,
  // so that live() finds an item for it.
  void add_folder(std::string_view id, std::string_view name = "Дом") {
    testing::exec(core(), "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('" +
                              std::string(id) + "', '" + std::string(name) + "', 'V', 1, 1)");
  }
  // Holds the connection lock only while the row is read and sealed, and drops it on return, so
  // push_records can take it later. The table must be a synced one, since the result of find_table
  // is dereferenced unchecked. No item is a success here; only an error trips must.
  std::optional<PushItem> item_of(std::string_view pk, std::string_view table = "folders") {
    auto locked = core().lock();
    return testing::must(row_item(locked.conn(), ctx, *find_table(ctx.tables, table), pk), "row_item");
  }
  // Throws when there is no item, so a test whose row is unexpectedly clean stops there instead of
  // pushing a batch that lacks it.
  PushItem live(std::string_view pk) {
    auto item = item_of(pk);
    if (!item) throw std::runtime_error("no item for " + std::string(pk));
    return *item;
  }
  void add_tombstone(std::string_view tbl, std::string_view pk, std::int64_t base_version) {
    testing::exec(core(), "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('" + std::string(tbl) +
                              "', '" + std::string(pk) + "', " + std::to_string(base_version) + ")");
  }
  // NULL reads as -1 to keep a forgotten version apart from a stored 0. A column holding anything
  // but an integer or NULL makes std::get throw.
  std::int64_t folder_int(std::string_view pk, std::string_view column) {
    auto v = testing::query_value(core(), "SELECT " + std::string(column) + " FROM folders WHERE id = ?1",
                                  {std::string(pk)});
    if (std::holds_alternative<sql::Null>(v)) return -1;  // NULL
    return std::get<std::int64_t>(v);
  }
  std::string url() const { return ac.url(kRecordsPath); }
};

// ---- What a batch carries.

TEST_F(PushTest, BodyHasOneObjectPerItemInOrderWithTheSealedRow) {
  add_folder("f1", "Дом");
  testing::exec(core(), "UPDATE folders SET server_version = 4 WHERE id = 'f1'");
  std::vector<PushItem> batch = {live("f1"), tombstone_item(ctx, {"tasks", "t9", 12})};
  EXPECT_EQ(batch[0].base_version, 4);

  // ordered_json keeps the keys as they were written; plain json sorts them, and the key order
  // compared below would then prove nothing about push_body.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(account::testing::text_of(push_body(ctx, batch)));
  ASSERT_EQ(body.size(), 1u);
  const auto& records = body.at("records");
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = records[0].begin(); it != records[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"record_id", "base_version", "key_id", "ciphertext", "deleted"}));

  EXPECT_EQ(records[0]["record_id"], record_id_for(ctx, "folders", "f1"));
  EXPECT_EQ(records[0]["base_version"], 4);
  EXPECT_EQ(records[0]["key_id"], base64(ctx.key_id));
  EXPECT_EQ(records[0]["key_id"].get<std::string>().size(), 24u);
  EXPECT_EQ(records[0]["deleted"], false);
  EXPECT_EQ(records[1]["record_id"], record_id_for(ctx, "tasks", "t9"));
  EXPECT_EQ(records[1]["base_version"], 12);
  // A deletion has no row to seal: tombstone_item leaves the ciphertext empty, and push_body still
  // writes the key with an empty text.
  EXPECT_EQ(records[1]["ciphertext"], "");
  EXPECT_EQ(records[1]["deleted"], true);

  // The ciphertext opens for this account and record id only, into the row itself.
  auto sealed = unb64(records[0]["ciphertext"].get<std::string>());
  auto opened = crypto::open_sealed(ctx.data_key, ctx.key_id, kUserId, batch[0].record_id, sealed);
  ASSERT_TRUE(opened) << opened.error().debug();
  // Only the user id differs from the call that succeeded above, so the refusal comes from the
  // user id being bound into the seal.
  EXPECT_FALSE(crypto::open_sealed(ctx.data_key, ctx.key_id, "another-user", batch[0].record_id, sealed));
  Payload payload = testing::must(decode_sync_payload(*opened), "decode");
  EXPECT_EQ(payload.schema, 11u);
  EXPECT_EQ(payload.table, "folders");
  EXPECT_EQ(payload.pk, "f1");
  const SyncedTable& folders = *find_table(ctx.tables, "folders");
  // Must stop the test on a mismatch, since the loop below indexes both lists with one counter.
  ASSERT_EQ(payload.columns.size(), folders.columns.size());
  for (std::size_t i = 0; i < folders.columns.size(); ++i) {
    EXPECT_EQ(payload.columns[i].first, folders.columns[i]);
    EXPECT_TRUE(payload.clocks.contains(folders.columns[i])) << folders.columns[i];
  }
  // Together with the contains check in the loop, equal sizes mean that the clocks cover the
  // table's columns and nothing else.
  EXPECT_EQ(payload.clocks.size(), folders.columns.size());
  EXPECT_EQ(std::get<std::string>(payload.columns[1].second), "Дом");
}

TEST_F(PushTest, GoneOrCleanRowHasNoItem) {
  add_folder("f1");
  testing::exec(core(), "UPDATE folders SET dirty = 0 WHERE id = 'f1'");
  // The two calls reach the same empty result by different ways: the first row is read but is not
  // dirty, the second is not found at all.
  EXPECT_FALSE(item_of("f1"));
  EXPECT_FALSE(item_of("nothing-here"));
}

TEST_F(PushTest, TombstoneRowsAreReadAsTextTextInteger) {
  add_tombstone("tasks", "t1", 3);
  add_tombstone("notes", "n1", 0);
  {
    // The inner scope releases the statement and the lock before the next exec, which is given the
    // Core and not this held connection.
    auto locked = core().lock();
    // The order by table puts notes first although tasks was inserted first, so the comparison
    // does not hang on insertion order.
    auto stmt = testing::must(locked->prepare("SELECT tbl, pk, base_version FROM sync_tombstones ORDER BY tbl"), "prep");
    auto rows = collect_rows(stmt);
    ASSERT_TRUE(rows) << rows.error().debug();
    EXPECT_EQ(*rows, (std::vector<TombstoneRow>{{"notes", "n1", 0}, {"tasks", "t1", 3}}));
  }
  // SQLite keeps text that does not convert to a number as text, even in an integer column, so the
  // insert succeeds and the mismatch first shows when collect_rows looks at the value's type.
  testing::exec(core(), "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tasks', 't2', 'abc')");
  auto locked = core().lock();
  auto stmt = testing::must(locked->prepare("SELECT tbl, pk, base_version FROM sync_tombstones"), "prep");
  auto rows = collect_rows(stmt);
  // The two good rows are still in the table, yet one bad row fails the whole read: no partial
  // list is returned, wherever the bad row comes in the unordered query.
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), CoreError::Kind::Db);
}

// ---- What each result does locally.

TEST_F(PushTest, EachResultKeepsItsOwnBookkeeping) {
  for (const char* id : {"accepted", "edited", "unknown", "behind", "cased", "unanswered"}) add_folder(id);
  // A common starting version of 3 makes the outcomes distinguishable later: a new number means
  // accepted, -1 means forgotten, and 3 means the row was left alone.
  testing::exec(core(), "UPDATE folders SET server_version = 3");
  add_tombstone("tasks", "gone-ok", 2);
  add_tombstone("tasks", "gone-refused", 2);
  add_tombstone("no_such_table", "x", 1);
  // Gives the accepted deletion a sync_records entry to remove; without it the count of 0 at the
  // end would hold even if nothing were deleted.
  testing::exec(core(), "INSERT INTO sync_records (record_id, tbl, pk) VALUES ('" +
                            record_id_for(ctx, "tasks", "gone-ok") + "', 'tasks', 'gone-ok')");

  // The batch is sealed before the edit below, so the item for "edited" keeps the old field
  // clocks. When its result arrives, the row's clocks no longer equal the ones sent, and the
  // update raises server_version to 8 but leaves dirty at 1.
  std::vector<PushItem> batch;
  for (const char* id : {"accepted", "edited", "unknown", "behind", "cased", "unanswered"}) batch.push_back(live(id));
  batch.push_back(tombstone_item(ctx, {"tasks", "gone-ok", 2}));
  batch.push_back(tombstone_item(ctx, {"tasks", "gone-refused", 2}));
  batch.push_back(tombstone_item(ctx, {"no_such_table", "x", 1}));
  // Edited while the request is on its way: the capture stamps new field clocks.
  testing::exec(core(), "UPDATE folders SET name = 'Работа' WHERE id = 'edited'");

  auto id = [&](std::string_view table, std::string_view pk) { return record_id_for(ctx, table, pk); };
  // The reply leaves out "unanswered" and ends with an id that no item has, which push_records
  // skips without counting. "Accepted" with a capital is not the exact status text, so it is
  // handled as a refusal despite its version 9.
  ac.net->expect("POST", url(), 200,
                 results({{id("folders", "accepted"), "accepted", 7},
                          {id("folders", "edited"), "accepted", 8},
                          {id("folders", "unknown"), "conflict", 0},
                          {id("folders", "behind"), "conflict", 5},
                          {id("folders", "cased"), "Accepted", 9},
                          {id("tasks", "gone-ok"), "accepted", 0},
                          {id("tasks", "gone-refused"), "conflict", 4},
                          {id("no_such_table", "x"), "accepted", 0},
                          {"0123456789abcdef0123456789abcdef", "accepted", 1}}));
  auto tally = push_records(core(), ctx, batch, report);
  ASSERT_TRUE(tally) << tally.error().debug();
  EXPECT_EQ(ac.net->sent().at(0).bearer, "access-1");

  // The four refusals are unknown, behind, cased and gone-refused; the last is a deletion, so
  // three are live rows. The three pushed are accepted, edited and gone-ok. The no_such_table
  // result counts only as unsynced, because the table lookup fails before its status is looked at.
  EXPECT_EQ(tally->refused, 4u);
  EXPECT_EQ(tally->refused_rows, 3u);
  EXPECT_EQ(tally->unsynced, 1u);
  EXPECT_EQ(report.pushed, 3u);
  EXPECT_EQ(report.conflicts, 4u);

  EXPECT_EQ(folder_int("accepted", "server_version"), 7);
  EXPECT_EQ(folder_int("accepted", "dirty"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "record_id = ?1 AND tbl = 'folders' AND pk = 'accepted'",
                                {id("folders", "accepted")}),
            1);
  EXPECT_EQ(folder_int("edited", "server_version"), 8);
  EXPECT_EQ(folder_int("edited", "dirty"), 1);
  // A refusal with version 0 clears server_version to NULL, so the next item for this row would
  // carry base version 0, as a new row does.
  EXPECT_EQ(folder_int("unknown", "server_version"), -1);
  EXPECT_EQ(folder_int("unknown", "dirty"), 1);
  // A refusal at a real version does not write to the row: it keeps base 3, not the server's 5,
  // and stays dirty.
  EXPECT_EQ(folder_int("behind", "server_version"), 3);
  EXPECT_EQ(folder_int("behind", "dirty"), 1);
  EXPECT_EQ(folder_int("cased", "server_version"), 3);
  EXPECT_EQ(folder_int("unanswered", "server_version"), 3);
  EXPECT_EQ(folder_int("unanswered", "dirty"), 1);

  // Both tombstones go, for different reasons: one deletion was accepted, the other was refused
  // and given up in favour of the server's record.
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones", "pk IN ('gone-ok', 'gone-refused')"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "pk = 'gone-ok'"), 0);
  // A table this version does not sync: its result is not this version's to judge.
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones", "tbl = 'no_such_table'"), 1);
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "pk = 'accepted'"), 1);
  // The capture must be back on after the push, or later local edits would not be marked for
  // sending.
  EXPECT_FALSE(core().sync_muted()->load());
}

struct BadAnswer {
  const char* name;
  std::uint16_t status;
  const char* body;
  // The expected message, read as a C string: the entries that take data() from kUnreadableAnswer
  // need its characters to end in a zero.
  const char* text;
};

using account::testing::kUnreadableAnswer;
// The cases follow the checks of read_push_reply. Blanks includes a form feed, which JSON does not
// count as whitespace, so the blank test has to come before parsing. VersionOutOfRange is 2^63,
// one above the largest signed 64-bit integer. ServerError has an empty body too, but the status
// is judged first, so its message is the server error and not the empty answer.
const BadAnswer kBadAnswers[] = {
    {"Empty", 200, "", "сервер прислал пустой ответ"},
    {"Blanks", 200, " \t\r\n\f", "сервер прислал пустой ответ"},
    {"EmptyObject", 200, "{}", kUnreadableAnswer.data()},
    {"NotJson", 200, "results", kUnreadableAnswer.data()},
    {"ResultsNotArray", 200, R"({"results":{}})", kUnreadableAnswer.data()},
    {"VersionMissing", 200, R"({"results":[{"record_id":"a","status":"accepted"}]})", kUnreadableAnswer.data()},
    {"VersionFraction", 200, R"({"results":[{"record_id":"a","status":"accepted","version":1.5}]})",
     kUnreadableAnswer.data()},
    {"VersionOutOfRange", 200, R"({"results":[{"record_id":"a","status":"accepted","version":9223372036854775808}]})",
     kUnreadableAnswer.data()},
    {"StatusNotText", 200, R"({"results":[{"record_id":"a","status":1,"version":1}]})", kUnreadableAnswer.data()},
    {"KeyTwice", 200, R"({"results":[{"record_id":"a","record_id":"b","status":"accepted","version":1}]})",
     kUnreadableAnswer.data()},
    {"TextAfter", 200, R"({"results":[]} x)", kUnreadableAnswer.data()},
    {"ServerError", 503, "", "ошибка на сервере: попробуйте позже"},
};

class PushAnswer : public PushTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(PushAnswer, FailsAndChangesNothing) {
  add_folder("f1");
  add_tombstone("tasks", "t1", 2);
  // One live row and one deletion, so the checks below cover both kinds of local state that a
  // result could have changed.
  std::vector<PushItem> batch = {live("f1"), tombstone_item(ctx, {"tasks", "t1", 2})};
  ac.net->expect("POST", url(), GetParam().status, GetParam().body);
  expect_account_error(push_records(core(), ctx, batch, report), GetParam().text);
  EXPECT_EQ(folder_int("f1", "dirty"), 1);
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 1);
  // push_records returns on these failures before it opens its transaction or handles a result, so
  // even the counters keep their defaults.
  EXPECT_EQ(report, SyncReport{});
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, PushAnswer, ::testing::ValuesIn(kBadAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PushTest, ABusyServerIsWaitedOutAndTheBatchSentAgain) {
  add_folder("f1");
  const std::string accepted =
      R"({"results":[{"record_id":")" + record_id_for(ctx, "folders", "f1") + R"(","status":"accepted","version":2}]})";
  ac.net->expect("POST", url(), 503, R"({"error":"server_busy"})", 1);
  ac.net->expect("POST", url(), 200, accepted);
  auto tally = push_records(core(), ctx, std::vector<PushItem>{live("f1")}, report);
  ASSERT_TRUE(tally) << tally.error().debug();
  EXPECT_EQ(folder_int("f1", "server_version"), 2);
  const auto sent = ac.net->sent();
  ASSERT_EQ(sent.size(), 2u);
  // The body is built once, before the first attempt, so the retry repeats the same bytes instead
  // of sealing the row again.
  EXPECT_EQ(sent[0].body, sent[1].body);
}

TEST_F(PushTest, ExtraKeysAreIgnored) {
  add_folder("f1");
  // The unknown keys stand at both levels, beside "results" and inside a result, and one holds an
  // array, so skipping them has to work for nested values too.
  ac.net->expect("POST", url(), 200,
                 R"({"note":1,"results":[{"extra":[1,2],"record_id":")" + record_id_for(ctx, "folders", "f1") +
                     R"(","status":"accepted","version":2}]})");
  auto tally = push_records(core(), ctx, std::vector<PushItem>{live("f1")}, report);
  ASSERT_TRUE(tally) << tally.error().debug();
  EXPECT_EQ(folder_int("f1", "server_version"), 2);
}

// The mark of what the server acknowledged follows the highest accepted live row and
// never goes down: a rolled-back server hands out lower versions again, and the
// higher mark is the one it lost.
TEST_F(PushTest, AcceptedRowsRaiseTheAcknowledgedMarkOnly) {
  const auto mark = [&] {
    return testing::read_text(core(), "SELECT value FROM settings WHERE key = ?1",
                              {std::string(kAcknowledgedSetting)});
  };
  add_folder("f1");
  add_folder("f2");
  add_tombstone("tasks", "t1", 3);
  std::vector<PushItem> batch = {live("f1"), live("f2"), tombstone_item(ctx, {"tasks", "t1", 3})};
  // Only the 41 may reach the mark. The 90 belongs to a refused row and the 95 to an accepted
  // deletion; both are higher, so counting either one would show in the stored value.
  ac.net->expect("POST", url(), 200,
                 results({{batch[0].record_id, "accepted", 41},
                          {batch[1].record_id, "conflict", 90},
                          {batch[2].record_id, "accepted", 95}}));
  ASSERT_TRUE(push_records(core(), ctx, batch, report));
  EXPECT_EQ(mark(), "41");

  // The edit makes f1 dirty again after the accepted push cleaned it; without it live() would
  // throw.
  testing::exec(core(), "UPDATE folders SET name = 'Сад' WHERE id = 'f1'");
  std::vector<PushItem> again = {live("f1")};
  // The row itself takes version 7, but the stored 41 is not below 7, so keep_marks leaves the
  // mark alone.
  ac.net->expect("POST", url(), 200, results({{again[0].record_id, "accepted", 7}}));
  ASSERT_TRUE(push_records(core(), ctx, again, report));
  EXPECT_EQ(mark(), "41");
}

// A refusal naming a version the pull has already passed contradicts the feed this
// device read (it would have brought that version, and the push would have sent it as
// the base): the server lost history, and the next pull reads the whole feed. A
// version beyond the cursor is an ordinary conflict.
TEST_F(PushTest, RefusalAtAVersionAlreadyPulledRestartsTheFeed) {
  struct Case {
    const char* name;
    std::int64_t refused_at;
    const char* cursor_after;
  };
  // With the cursor at 100, refusals at 60 and 100 satisfy the "at or below" test and reset it to
  // 0, while 101 leaves it. The middle case pins the boundary: the pull has already passed version
  // 100 itself.
  const Case cases[] = {{"below the cursor", 60, "0"}, {"at the cursor", 100, "0"}, {"beyond it", 101, "100"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the folder of the previous pass has to go before the same
    // id is inserted again. The cursor is set anew in each pass because a reset leaves it at 0.
    testing::exec(core(), "DELETE FROM folders");
    {
      // The lock is confined to this block because push_records takes the connection lock itself.
      auto locked = core().lock();
      testing::must(settings::set_local_setting(locked.conn(), kCursorSetting, "100"), "cursor");
    }
    add_folder("f1");
    std::vector<PushItem> batch = {live("f1")};
    ac.net->expect("POST", url(), 200, results({{batch[0].record_id, "conflict", c.refused_at}}));
    ASSERT_TRUE(push_records(core(), ctx, batch, report));
    EXPECT_EQ(testing::read_text(core(), "SELECT value FROM settings WHERE key = ?1", {std::string(kCursorSetting)}),
              c.cursor_after);
    // Resetting the cursor does not give up the local edit: in each case the refused row still
    // waits to be sent.
    EXPECT_EQ(folder_int("f1", "dirty"), 1);
  }
}

// The batch's bookkeeping runs in one transaction, yet a failing statement still keeps
// the results handled before it, as statements committing one by one would.
TEST_F(PushTest, FailingStatementKeepsTheResultsBeforeIt) {
  add_folder("f1");
  add_folder("f2");
  std::vector<PushItem> batch = {live("f1"), live("f2")};
  // The trigger fails the second of the two statements for f2, the write to sync_records. ABORT
  // undoes only that statement and leaves the transaction open, so the commit can still keep what
  // came before. By then the update of f2's folder row has run, which is why only its sync_records
  // entry is checked below.
  testing::exec(core(), "CREATE TEMP TRIGGER refuse_f2 BEFORE INSERT ON sync_records WHEN NEW.pk = 'f2' "
                        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ac.net->expect("POST", url(), 200,
                 results({{batch[0].record_id, "accepted", 41}, {batch[1].record_id, "accepted", 42}}));
  auto pushed = push_records(core(), ctx, batch, report);
  // The commit succeeds, yet the call still reports the failed statement: push_records holds on to
  // that status and returns it after committing.
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(folder_int("f1", "server_version"), 41);
  EXPECT_EQ(folder_int("f1", "dirty"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "pk = 'f1'"), 1);
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "pk = 'f2'"), 0);
  // The failing path must also leave the connection as it found it, with the capture on and no
  // transaction open, or the next writer would inherit either state.
  EXPECT_FALSE(core().sync_muted()->load());
  EXPECT_FALSE(core().lock().conn().in_transaction());
}

}  // namespace
}  // namespace vindrel_core::sync
