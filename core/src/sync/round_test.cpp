/*
 * Runs whole sync rounds against a scripted server and checks what was sent, what the round
 * reported and what it left in the database. A test puts rows and local settings in place, queues
 * the requests it expects with their answers, runs the round, then reads the sent bodies and the
 * tables. The fixture shares one core, secret store, transport and context between these steps,
 * and its context must hold the same keys as the round or the record ids in the scripts would not
 * match. The cases follow the round's own order: preconditions and bookkeeping, batches, passes,
 * then recovery upload, files and stamps. The last test swaps the transport for a server that
 * stays busy, to time waits that are cut and resumed.
 */
#include "sync/round.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_testing.hpp"
#include "account/recovery.hpp"
#include "backup/stored_key.hpp"
#include "storage/change_capture.hpp"
#include "storage/crypto.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"
#include "sync/busy.hpp"
#include "sync/pull.hpp"
#include "sync/push.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using account::testing::expect_account_error;
using account::testing::kServer;
using account::testing::sample_session;
using account::testing::ScriptedTransport;
using account::testing::SentRequest;
using account::testing::SwitchableStore;
using Where = vindrel_core::testing::CoreFixture::Where;

using account::testing::kUserId;
using account::testing::kUnreadableAnswer;
// With has_more false a pull is over after this one page, so a script needs one such answer for
// each pass.
constexpr std::string_view kEmptyPage = R"({"records":[],"has_more":false})";

// A device signed in with its data key in place, the recovery material already on the
// server (so the round's recovery step sends nothing unless a test asks), and a context
// with the round's own keys, to name records the way the round does.
class RoundTest : public ::testing::Test {
 protected:
  vindrel_core::testing::CoreFixture fx;
  std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
  std::shared_ptr<ScriptedTransport> net = std::make_shared<ScriptedTransport>();
  SyncContext ctx;

  // The secret store goes in before store_data_key, and the key is filed under the same key_id
  // that the stored key names: build_context reads the stored key first and then looks the data
  // key up by that id.
  explicit RoundTest(Where where = Where::Memory) : fx(where) {
    fx.core->install_secret_store(store);
    fx.core->install_transport(net);
    auto fresh = testing::must(crypto::new_data_key(), "data key");
    backup::StoredKey stored;
    stored.key_id = fresh.key_id;
    stored.params = account::testing::kCheapParams;
    testing::must(backup::save_stored_key(core(), stored), "stored key");
    testing::must(crypto::store_data_key(core(), stored.key_id, fresh.key), "key store");
    sign_in();
    set_local(account::kResetProofSentSetting, kUserId);

    // make_context supplies the table list and the user; the keys are then replaced by the ones
    // just stored, with the record id key derived as build_context does it. Without that,
    // record_id_for would name records the round never sends.
    ctx = testing::make_context(core(), std::string(kUserId));
    ctx.data_key = fresh.key;
    ctx.key_id = stored.key_id;
    ctx.record_id_key = crypto::derive_record_id_key(ctx.data_key);
  }

  db::Core& core() { return *fx.core; }
  void sign_in() {
    auto locked = account::lock_account(core());
    testing::must(account::save_session(core(), locked.cache(), sample_session()), "session");
    // The token is cached as valid for 15 more minutes, so the scripts need no request for a fresh
    // one.
    account::cache_access_token(locked.cache(), "access-1", db::now_ms() + 15 * 60'000);
  }
  std::string url(std::string_view path) const { return std::string(kServer) + std::string(path); }
  std::string page_url(std::string_view after) const {
    return url("/v1/sync/records?after=" + std::string(after) + "&limit=500");
  }

  void set_local(std::string_view key, std::string_view value) {
    auto locked = core().lock();
    testing::must(settings::set_local_setting(locked.conn(), key, value), "setting");
  }
  // Gives nullopt when the row does not exist, which is how the tests tell a setting that was
  // never written from one that holds a value.
  std::optional<std::string> setting(std::string_view key) {
    return testing::read_text(core(), "SELECT value FROM settings WHERE key = ?1", {std::string(key)});
  }
  // The bookkeeping of this account as an earlier round left it.
  void synced_before(std::string_view cursor = "0") {
    // With the current schema and this user in place, check_bookkeeping neither moves the cursor
    // back to 0 nor clears the sync tables. The first page is then asked for from `cursor`, and a
    // test sees only the effect it set up.
    set_local(kSchemaSetting, "11");
    set_local(kUserSetting, kUserId);
    set_local(kCursorSetting, cursor);
  }
  // Ids are padded to four digits (f0001, f0002), so text order and number order agree. The
  // recursion starts from a row of its own, so a count below 1 still inserts one folder. The rows
  // start without a server_version and therefore go out in the next round.
  void add_folders(int count) {
    testing::exec(core(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(count) +
                              ") INSERT INTO folders (id, name, sort_key, created_at, updated_at) "
                              "SELECT printf('f%04d', i), 'Дом', 'V', 1, 1 FROM n");
  }

  // Every record named in the answer is accepted, versions counting up from `first`.
  static std::string accept(const std::vector<std::string>& record_ids, std::int64_t first = 1) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : record_ids) list.push_back({{"record_id", id}, {"status", "accepted"}, {"version", first++}});
    return nlohmann::json{{"results", list}}.dump();
  }
  // The answer for rows the server holds in another version. One version serves all the ids, and a
  // single such result is enough to make run_passes start another pass.
  static std::string refuse(const std::vector<std::string>& record_ids, std::int64_t version) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : record_ids) list.push_back({{"record_id", id}, {"status", "conflict"}, {"version", version}});
    return nlohmann::json{{"results", list}}.dump();
  }
  // Record ids in the order the table gives its rows. `where` is pasted into the statement as it
  // stands, so pass literals only; the default "1" selects all rows.
  std::vector<std::string> ids_of(std::string_view table, std::string_view where = "1") {
    auto locked = core().lock();
    const SyncedTable& t = *find_table(ctx.tables, table);
    auto stmt = testing::must(locked->prepare("SELECT " + quote_name(t.pk) + " FROM " + quote_name(t.name) +
                                              " WHERE " + std::string(where)),
                              "ids");
    std::vector<std::string> ids;
    while (testing::must(stmt.step(), "step")) ids.push_back(record_id_for(ctx, table, *stmt.column_text(0)));
    return ids;
  }

  void expect_empty_pull(std::string_view after = "0") { net->expect("GET", page_url(after), 200, kEmptyPage); }
  void expect_push(std::string_view answer) { net->expect("POST", url(kRecordsPath), 200, answer); }

  // The records of every push the round sent, one list per request.
  std::vector<nlohmann::json> pushes() const {
    std::vector<nlohmann::json> out;
    for (const SentRequest& sent : net->sent()) {
      if (sent.method == "POST" && sent.url == url(kRecordsPath)) out.push_back(sent.body_json().at("records"));
    }
    return out;
  }

  // The checks after the round hold for failed rounds as well: the script is used up, capture is
  // no longer muted and foreign keys are on again. Notices are cleared first, so what fx.notices
  // holds afterwards comes from this round alone.
  Result<RoundResult> run() {
    fx.notices.clear();
    auto result = run_sync_round(core());
    EXPECT_EQ(net->unused(), 0u) << "scripted requests never sent";
    EXPECT_FALSE(core().sync_muted()->load());
    EXPECT_EQ(std::get<std::int64_t>(testing::query_value(core(), "PRAGMA foreign_keys")), 1);
    return result;
  }
  // Throws instead of asserting, because a fatal GoogleTest assertion cannot be used in a function
  // that returns a value; the exception fails the test with the round's error text.
  RoundResult run_ok() {
    auto result = run();
    if (!result) throw std::runtime_error("round failed: " + result.error().debug());
    return *result;
  }
};

// ---- Before anything goes out.

enum class Missing { Session, StoredKey, DataKey };

// Each parameter takes away one of the three things build_context looks for, in the order it
// looks: session, stored key, data key.
class RoundMissing : public RoundTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(RoundMissing, EndsTheRoundBeforeAnyRequestOrWrite) {
  const char* text = "";
  switch (GetParam()) {
    // The braces let go of the account lock before the round runs on this same thread.
    case Missing::Session: {
      auto locked = account::lock_account(core());
      ASSERT_TRUE(account::delete_session(core(), locked.cache()));
      text = "устройство не вошло в аккаунт";
      break;
    }
    case Missing::StoredKey:
      testing::exec(core(), "DELETE FROM settings WHERE key = 'backup.key'");
      text = "ключа данных нет: войдите в аккаунт заново";
      break;
    case Missing::DataKey:
      // The secret is named by the lowercase hex of the key id. The stored key row stays, so the
      // round gets past that check and fails on the key itself.
      ASSERT_TRUE(store->delete_secret(crypto::hex_lower(ctx.key_id)));
      text = "ключа данных нет на устройстве: введите слова восстановления";
      break;
  }
  // A row that would have to be sent, so an empty request list shows that the round stopped early
  // and not that it had nothing to do.
  testing::exec(core(), "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('a', 'Дом', 'V', 1, 1)");
  expect_account_error(run(), text);
  EXPECT_FALSE(setting(kSchemaSetting));
  EXPECT_FALSE(setting(kUserSetting));
  EXPECT_FALSE(setting(kLastAtSetting));
  EXPECT_TRUE(net->sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Preconditions, RoundMissing,
                         ::testing::Values(Missing::Session, Missing::StoredKey, Missing::DataKey),
                         [](const auto& info) {
                           switch (info.param) {
                             case Missing::Session: return std::string("SignedOut");
                             case Missing::StoredKey: return std::string("NoStoredKey");
                             case Missing::DataKey: return std::string("NoDataKeyInTheStore");
                           }
                           return std::string("Unknown");
                         });

// Another account's bookkeeping says nothing about this one's server.
TEST_F(RoundTest, FirstRoundAfterSignInSendsEverything) {
  set_local(kUserSetting, "someone-else");
  // The schema already matches, so the fall of the cursor from 77 to 0 can come only from the
  // change of account.
  set_local(kSchemaSetting, "11");
  set_local(kCursorSetting, "77");
  testing::exec(core(), "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('a', 'Дом', 'V', 1, 1)");
  testing::exec(core(), "INSERT INTO settings (key, value, synced, created_at, updated_at) VALUES "
                        "('ui.shared', 'x', 1, 1, 1), ('ui.local', 'y', 0, 1, 1)");
  {
    MuteCapture mute(core().sync_muted());  // as a round of the other account left them
    testing::exec(core(), "UPDATE folders SET server_version = 5, dirty = 0");
    testing::exec(core(), "UPDATE settings SET server_version = 5, dirty = 0 WHERE key LIKE 'ui.%'");
  }
  testing::exec(core(), "INSERT INTO sync_records VALUES ('r1', 'folders', 'a'); "
                        "INSERT INTO sync_tombstones VALUES ('tasks', 'old', 3); "
                        "INSERT INTO sync_files VALUES ('h1', 'file1')");
  // Taken before the round to show that resetting versions and marking rows dirty, done with
  // capture muted, do not count as edits: a changed field clock would make old values look newly
  // written.
  std::string clocks_before = *testing::read_text(core(), "SELECT field_clocks FROM folders WHERE id = 'a'");

  expect_empty_pull("0");
  // The expected order is that of the pushes, folders before settings. The setting with synced = 0
  // must not appear, nor may the old account's tombstone, which the reset deletes before anything
  // is collected.
  std::vector<std::string> sent = {record_id_for(ctx, "folders", "a"), record_id_for(ctx, "settings", "ui.shared")};
  expect_push(accept(sent));
  RoundResult result = run_ok();

  std::vector<nlohmann::json> sent_pushes = pushes();
  ASSERT_EQ(sent_pushes.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& record : sent_pushes[0]) {
    ids.push_back(record.at("record_id"));
    EXPECT_EQ(record.at("base_version"), 0) << "the old account's versions are forgotten";
  }
  EXPECT_EQ(ids, sent);
  EXPECT_EQ(result.report.pushed, 2u);
  EXPECT_EQ(setting(kUserSetting), kUserId);
  EXPECT_EQ(setting(kCursorSetting), "0");
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_files"), 0);
  // Looks for the old entry alone, because accepting the two pushed rows writes entries of their
  // own into this table.
  EXPECT_EQ(testing::count_rows(core(), "sync_records", "record_id = 'r1'"), 0);
  // The reset clears server_version in the whole table, while the step that marks rows dirty is
  // narrowed by synced_rows_tail. A local setting therefore loses its version and still stays
  // clean.
  EXPECT_EQ(testing::count_rows(core(), "settings", "key = 'ui.local' AND server_version IS NULL AND dirty = 0"), 1);
  EXPECT_EQ(*testing::read_text(core(), "SELECT field_clocks FROM folders WHERE id = 'a'"), clocks_before);
  EXPECT_TRUE(fx.notices.empty());
}

struct SchemaCase {
  const char* name;
  std::optional<std::string> stored;
  const char* asked;     // the cursor of the first page
  const char* schema;    // the setting afterwards
};
// The stored text is compared as a number. "+11" loses its plus and "011" reads as 11 in base ten,
// so both keep the cursor at 33 and the text is left as it was. " 11" and "-11" contain a
// character that is not a digit, give no number, and restart the feed from 0 just as "10" or a
// missing setting does; the setting is then rewritten as "11".
const SchemaCase kSchemaCases[] = {
    {"Absent", std::nullopt, "0", "11"}, {"Ten", "10", "0", "11"},    {"PlusEleven", "+11", "33", "+11"},
    {"LeadingZero", "011", "33", "011"}, {"LeadingSpace", " 11", "0", "11"}, {"MinusEleven", "-11", "0", "11"},
    {"Eleven", "11", "33", "11"},
};

class RoundSchema : public RoundTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(RoundSchema, OnlyAnotherSchemaRestartsTheFeed) {
  synced_before("33");
  if (GetParam().stored) {
    set_local(kSchemaSetting, *GetParam().stored);
  } else {
    // Deleted directly, since set_local can only write a value, and an absent row is a case of its
    // own in check_bookkeeping.
    testing::exec(core(), "DELETE FROM settings WHERE key = 'sync.schema'");
  }
  expect_empty_pull(GetParam().asked);
  RoundResult result = run_ok();
  EXPECT_EQ(setting(kSchemaSetting), GetParam().schema);
  EXPECT_EQ(setting(kUserSetting), kUserId);
  EXPECT_EQ(result.report, SyncReport{});
  EXPECT_TRUE(pushes().empty());
}

INSTANTIATE_TEST_SUITE_P(Stored, RoundSchema, ::testing::ValuesIn(kSchemaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoundTest, EmptyDatabaseSendsNothingAndStampsTheRound) {
  synced_before();
  expect_empty_pull();
  std::int64_t before = db::now_ms();
  run_ok();
  // One GET and no POST: with nothing pending, push_pending has no batch to fill.
  EXPECT_EQ(net->sent().size(), 1u);
  auto last_at = settings::parse_i64(setting(kLastAtSetting).value_or(""));
  ASSERT_TRUE(last_at);
  EXPECT_GE(*last_at, before);
  EXPECT_LE(*last_at, db::now_ms());
  // The clock's mutex guards its state here as it does in write_stamps. Nothing moves the clock
  // after the stamps, so the saved text must equal the live one.
  std::lock_guard guard(core().sync_clock()->mutex);
  EXPECT_EQ(setting(kClockSetting), change_capture::clock_text(core().sync_clock()->state));
}

// ---- Batches.

TEST_F(RoundTest, FiveHundredAndOneRowsGoInTwoBatches) {
  synced_before();
  add_folders(501);
  std::vector<std::string> all = ids_of("folders");
  expect_empty_pull();
  // Both answers name all 501 records, though the batches hold 500 and 1. Results for records
  // outside the batch have no effect, which is why 501 are counted as pushed and not 1002.
  expect_push(accept(all));
  expect_push(accept(all));
  RoundResult result = run_ok();
  ASSERT_EQ(pushes().size(), 2u);
  EXPECT_EQ(pushes()[0].size(), 500u);
  EXPECT_EQ(pushes()[1].size(), 1u);
  EXPECT_EQ(result.report.pushed, 501u);
  EXPECT_EQ(testing::count_rows(core(), "folders", "dirty = 1"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_records"), 501);
}

TEST_F(RoundTest, OnlyTombstonesAreLimitedByCountAlone) {
  synced_before();
  testing::exec(core(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
                        "INSERT INTO sync_tombstones (tbl, pk, base_version) SELECT 'tasks', 't' || i, i FROM n");
  expect_empty_pull();
  // An answer without results contains no refusal, so the loop ends after one pass and the script
  // needs a single pull for the two batches.
  expect_push(R"({"results":[]})");
  expect_push(R"({"results":[]})");
  run_ok();
  std::vector<nlohmann::json> sent_pushes = pushes();
  ASSERT_EQ(sent_pushes.size(), 2u);
  EXPECT_EQ(sent_pushes[0].size(), 500u);
  EXPECT_EQ(sent_pushes[1].size(), 1u);
}

// Sketch scenes whose sealed records have exact sizes: random picture bytes do not
// compress, so the sealed size follows the blob's length; it is tuned until it matches.
class SizedRecords : public RoundTest {
 protected:
  // Seals the row through row_item, as a size worked out from the blob alone would miss what
  // sealing adds. Gives 0 when there is nothing to send for the row.
  std::size_t sealed_size(std::string_view id) {
    auto locked = core().lock();
    auto item = testing::must(row_item(locked.conn(), ctx, *find_table(ctx.tables, "sketch_scenes"), id), "item");
    return item ? item->ciphertext.size() : 0;
  }
  void set_scene(std::string_view id, std::size_t blob_bytes) {
    auto bytes = testing::must(crypto::random_bytes(blob_bytes), "random");
    auto locked = core().lock();
    auto stmt = testing::must(locked->prepare("UPDATE sketch_scenes SET scene = ?1 WHERE id = ?2"), "prepare");
    testing::must(stmt.bind(1, sql::Value{sql::Blob{std::move(bytes)}}), "bind");
    testing::must(stmt.bind(2, id), "bind");
    testing::must(stmt.run(), "run");
  }
  void add_scene(std::string_view id, std::size_t sealed_bytes) {
    testing::exec(core(), "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('" + std::string(id) +
                              "', 'Схема', 1, 1); INSERT INTO sketch_scenes (id, scene, created_at, updated_at) "
                              "VALUES ('" + std::string(id) + "', x'00', 1, 1)");
    // The first guess is the wanted size itself, and each attempt shifts the blob by the
    // difference. If 1000 bytes are wanted and a 1000-byte blob seals to 1060, the next blob is
    // 1000 + 1000 - 1060 = 940 bytes. The sum is taken before the subtraction, so the unsigned
    // value does not dip below zero on the way.
    std::size_t blob = sealed_bytes;
    for (int attempt = 0; attempt < 8; ++attempt) {
      set_scene(id, blob);
      std::size_t size = sealed_size(id);
      if (size == sealed_bytes) return;
      blob = blob + sealed_bytes - size;
    }
    throw std::runtime_error("could not size the scene " + std::string(id));
  }
  // Counts decoded bytes, because kMaxBatchBytes limits the sealed records and not their base64
  // text, which is about a third longer.
  static std::size_t bytes_of(const nlohmann::json& records) {
    std::size_t sum = 0;
    for (const auto& r : records) sum += account::testing::unb64(r.at("ciphertext").get<std::string>()).size();
    return sum;
  }
};

TEST_F(SizedRecords, OverOneMebibyteIsHeldBackAndCountedEveryPass) {
  synced_before();
  add_scene("at-limit", kMaxRecordBytes);
  add_scene("too-big", kMaxRecordBytes + 1);
  std::string refused = record_id_for(ctx, "sketches", "at-limit");
  // Pass one: a refusal (the sketch row) asks for a second pass; pass two: no refusal.
  expect_empty_pull();
  expect_push(refuse({refused}, 5));
  expect_empty_pull();
  expect_push(R"({"results":[]})");
  RoundResult result = run_ok();

  std::vector<nlohmann::json> sent_pushes = pushes();
  ASSERT_EQ(sent_pushes.size(), 2u);
  for (const auto& records : sent_pushes) {
    for (const auto& r : records) EXPECT_NE(r.at("record_id"), record_id_for(ctx, "sketch_scenes", "too-big"));
  }
  EXPECT_EQ(sent_pushes[0].size(), 3u);  // the scene at the limit and both sketch rows
  // The same scene is counted once in each of the two passes, so the report says 2. held_back is
  // set anew in each pass and keeps the last one's count: one too large row, none refused.
  EXPECT_EQ(result.report.too_large, 2u);
  EXPECT_EQ(result.held_back, 1u);
  EXPECT_EQ(testing::count_rows(core(), "sketch_scenes", "id = 'too-big' AND dirty = 1"), 1);
}

TEST_F(SizedRecords, FourMebibytesShareABatchAndOneByteMoreOpensTheNext) {
  synced_before();
  // Four records of kMaxRecordBytes add up to exactly kMaxBatchBytes. fill_batch breaks only when
  // the sum would be greater, so the fourth still fits; the first sketch row would pass the limit,
  // stays at its position and opens the second batch.
  for (const char* id : {"s1", "s2", "s3", "s4"}) add_scene(id, kMaxRecordBytes);
  expect_empty_pull();
  expect_push(R"({"results":[]})");
  expect_push(R"({"results":[]})");
  run_ok();
  std::vector<nlohmann::json> sent_pushes = pushes();
  ASSERT_EQ(sent_pushes.size(), 2u);
  // Tables go in name order: the four scenes first, exactly 4 MiB, then the sketches.
  EXPECT_EQ(sent_pushes[0].size(), 4u);
  EXPECT_EQ(bytes_of(sent_pushes[0]), kMaxBatchBytes);
  ASSERT_EQ(sent_pushes[1].size(), 4u);
  std::vector<std::string> sketches = ids_of("sketches");
  for (const auto& r : sent_pushes[1]) {
    EXPECT_NE(std::find(sketches.begin(), sketches.end(), r.at("record_id").get<std::string>()), sketches.end());
  }
}

// ---- Passes.

TEST_F(RoundTest, RefusalLeadsToAnotherPassAndTheFourthIsTheLast) {
  synced_before();
  add_folders(1);
  std::vector<std::string> ids = ids_of("folders");
  // The pulls bring nothing, so the row stays dirty and is refused again each time. Conflicts add
  // up over the passes to 4, while held_back takes the refused rows of the fourth pass alone,
  // which is 1.
  for (int pass = 0; pass < 4; ++pass) {
    expect_empty_pull();
    expect_push(refuse(ids, 5));
  }
  RoundResult result = run_ok();
  EXPECT_EQ(pushes().size(), 4u);
  EXPECT_EQ(result.report.conflicts, 4u);
  // Refused again in the last pass: another round right away would not send it either.
  EXPECT_EQ(result.held_back, 1u);
  EXPECT_EQ(testing::count_rows(core(), "folders", "dirty = 1"), 1);
  EXPECT_TRUE(setting(kLastAtSetting));
}

// A tombstone of a table this version does not sync is sent, but its result is not
// this version's to judge: it stays, and the schedule must not chase it every second.
TEST_F(RoundTest, TombstoneOfAnUnsyncedTableIsHeldBack) {
  synced_before();
  testing::exec(core(), "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('later_table', 'x', 2)");
  expect_empty_pull();
  expect_push(accept({record_id_for(ctx, "later_table", "x")}));
  RoundResult result = run_ok();
  EXPECT_EQ(result.held_back, 1u);
  // The server's "accepted" is not counted as pushed for such a table. It is not a refusal either,
  // so the loop ends after one pass and the tombstone reaches held_back through the unsynced
  // count.
  EXPECT_EQ(result.report.pushed, 0u);
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 1);
}

TEST_F(RoundTest, PassWithoutRefusalEndsTheLoop) {
  synced_before();
  add_folders(2);
  std::vector<std::string> ids = ids_of("folders");
  expect_empty_pull();
  // Names just one of the two rows. One refusal is enough for a second pass, and since that pass
  // has none, nothing is held back and no third pull is scripted.
  expect_push(refuse({ids[0]}, 0));
  expect_empty_pull();
  expect_push(accept(ids));
  RoundResult result = run_ok();
  std::vector<nlohmann::json> sent_pushes = pushes();
  ASSERT_EQ(sent_pushes.size(), 2u);
  // The second pass sends what is still dirty: the refused row, and the one that got no
  // result in pass one.
  ASSERT_EQ(sent_pushes[1].size(), 2u);
  EXPECT_EQ(sent_pushes[1][0].at("record_id"), ids[0]);
  EXPECT_EQ(result.report.conflicts, 1u);
  EXPECT_EQ(result.report.pushed, 2u);
  EXPECT_EQ(result.held_back, 0u);
  EXPECT_EQ(testing::count_rows(core(), "folders", "dirty = 1"), 0);
}

TEST_F(RoundTest, SecondGoneAcrossPassesEndsTheRound) {
  synced_before("40");
  add_folders(1);
  // The first 410 sends the pull back to the start of the feed within the same pass. PullRound
  // lives for all the passes of a round, so the 410 in pass two counts as the second and ends the
  // round with an error, where a fresh PullRound for each pass would let the feed restart again.
  // run_passes fails before write_stamps, so no stamp appears.
  net->expect("GET", page_url("40"), 410, "");
  expect_empty_pull("0");
  expect_push(refuse(ids_of("folders"), 5));
  net->expect("GET", page_url("0"), 410, "");
  expect_account_error(run(), kUnreadableAnswer);
  EXPECT_FALSE(setting(kLastAtSetting));
}

// Names of synced tables reach statement text only quoted.
TEST_F(RoundTest, TableNameWithQuotesIsQuotedEverywhere) {
  synced_before();
  // The row is inserted without a server_version, so check_bookkeeping marks it dirty whatever its
  // flag says. The doubled quotes in the table and column names would break any statement that
  // pasted a name in unquoted.
  testing::exec(core(), R"(CREATE TABLE "odd ""name""" (id TEXT NOT NULL PRIMARY KEY, "the ""value""" TEXT,
                            field_clocks TEXT NOT NULL DEFAULT '{}', dirty INTEGER NOT NULL DEFAULT 0,
                            server_version INTEGER);
                            INSERT INTO "odd ""name""" (id, "the ""value""") VALUES ('k1', 'v'))");
  // The fixture listed the tables before this one existed. Only the list is replaced; the user and
  // the keys must stay those of the round.
  ctx.tables = testing::make_context(core()).tables;
  expect_empty_pull();
  expect_push(accept({record_id_for(ctx, "odd \"name\"", "k1")}));
  RoundResult result = run_ok();
  EXPECT_EQ(result.report.pushed, 1u);
  EXPECT_EQ(testing::count_rows(core(), "odd \"name\"", "dirty = 0 AND server_version = 1"), 1);
}

// ---- After the passes.

TEST_F(RoundTest, FailingRecoveryUploadFailsTheRoundWithoutStamps) {
  synced_before();
  // An old stamp, to show that it survives. The upload comes before write_stamps, so its failure
  // leaves the last good round's time in place, and the pending flag stays at "1" for a later
  // round to try again.
  set_local(kLastAtSetting, "123");
  set_local(backup::kWordsPendingSetting, "1");
  expect_empty_pull();
  net->expect("PUT", url(account::kRecoveryPath), 500, "");
  expect_account_error(run(), "ошибка на сервере: попробуйте позже");
  EXPECT_EQ(setting(kLastAtSetting), "123");
  EXPECT_EQ(setting(backup::kWordsPendingSetting), "1");
}

TEST_F(RoundTest, PendingWordsAreUploadedWithTheBlob) {
  synced_before();
  set_local(backup::kWordsPendingSetting, "1");
  expect_empty_pull();
  net->expect("PUT", url(account::kRecoveryPath), 204, "");
  run_ok();
  // The recovery upload follows the passes and nothing is sent after it, so the PUT is the last
  // request.
  EXPECT_TRUE(net->sent().back().body_json().contains("ciphertext"));
  EXPECT_EQ(setting(backup::kWordsPendingSetting), "0");
  EXPECT_EQ(setting(account::kResetProofSentSetting), kUserId);
}

class RoundWithFiles : public RoundTest {
 protected:
  // The round skips the picture files when the core has no directory for them, so these tests need
  // a core kept in a folder.
  RoundWithFiles() : RoundTest(Where::Folder) {}
};

// One picture that cannot go up does not keep the rest of the round from its end.
TEST_F(RoundWithFiles, FailedPictureIsReportedAfterTheRecoveryUploadAndStamps) {
  synced_before();
  set_local(backup::kWordsPendingSetting, "1");
  const std::string content = "картинка";
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // The file is named by the SHA-256 of its content, and the row's path points to that name. The
  // upload address below uses file_id_for of the same digest, so the server sees an id made with
  // the account's context and not the plain hash.
  const std::string name = crypto::hex_lower(digest) + ".png";
  std::filesystem::create_directories(core().sketch_files_dir());
  std::ofstream(core().sketch_files_dir() / name, std::ios::binary) << content;
  testing::exec(core(), "INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('sk1', 'Схема', 1, 1); "
                        "INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) "
                        "VALUES ('sf1', 'sk1', 'sf1', '', 'sketch-files/" + name + "', 'image/png', 1, 1)");

  expect_empty_pull();
  expect_push(R"({"results":[]})");
  net->expect("POST", url("/v1/files/" + file_id_for(ctx, crypto::hex_lower(digest)) + "/upload"), 500, "");
  net->expect("PUT", url(account::kRecoveryPath), 204, "");
  // reconcile_files hands the upload error back as `deferred`, and the round returns it only after
  // the recovery upload and the stamps. That is why the round fails here although the flag is
  // cleared and both stamps exist.
  expect_account_error(run(), "ошибка на сервере: попробуйте позже");
  EXPECT_EQ(setting(backup::kWordsPendingSetting), "0");
  EXPECT_TRUE(setting(kLastAtSetting));
  EXPECT_TRUE(setting(kClockSetting));
}


// A server that answers every request 503 "server_busy", with the Retry-After given, and
// none once `deadline` has passed, so that a wait nobody cuts still ends.
class BusyServer final : public transport::HttpTransport {
 public:
  BusyServer(std::optional<std::uint64_t> retry_after, std::chrono::steady_clock::time_point deadline)
      : retry_after_(retry_after), deadline_(deadline) {}

  // The request is counted under the mutex before anyone is woken, so a waiting test sees the new
  // count. After the deadline the answer carries no Retry-After, and the sender then has no wait
  // to sit out.
  transport::TransportResult<transport::HttpResponse> request(transport::HttpRequest) override {
    {
      std::lock_guard lock(mutex_);
      ++requests_;
    }
    asked_.notify_all();
    const bool late = std::chrono::steady_clock::now() >= deadline_;
    const std::string body = R"({"error":"server_busy"})";
    return transport::HttpResponse{503, late ? std::nullopt : retry_after_, {body.begin(), body.end()}};
  }
  // The predicate also covers a request that came in before the call. After ten seconds without
  // enough requests it gives false, so the test fails instead of hanging.
  bool wait_for_requests(int count) {
    std::unique_lock lock(mutex_);
    return asked_.wait_for(lock, std::chrono::seconds(10), [&] { return requests_ >= count; });
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::optional<std::uint64_t> retry_after_;
  std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable asked_;
  int requests_ = 0;
};

TEST_F(RoundTest, CutBusyWaitsEndTheRoundAtOnceAndResumedOnesWaitAgain) {
  using std::chrono::steady_clock;
  // Calls run_sync_round directly, because run() checks the scripted transport, which this test
  // replaces.
  const auto timed_round = [this] {
    const auto started = steady_clock::now();
    auto result = run_sync_round(core());
    return std::pair{std::move(result), steady_clock::now() - started};
  };
  // The floor: the same round against a busy server that names no wait, which fails at once.
  fx.core->install_transport(std::make_shared<BusyServer>(std::nullopt, steady_clock::now()));
  // Measured on the same machine just before, so the limit below allows for the round's own cost
  // and bounds only the extra time spent waiting.
  const auto [refused, floor] = timed_round();
  expect_account_error(refused, "ошибка на сервере: попробуйте позже");

  // A server that asks for 30 s, and the waits cut while the round sleeps on its answer.
  auto busy = std::make_shared<BusyServer>(30, steady_clock::now() + std::chrono::seconds(25));
  // Should the cut not work, the round wakes after its 30 s, past the 25 s deadline, and gets an
  // answer that names no wait. The round thus ends by itself, which matters because the future
  // from std::async blocks in its destructor until the round is done.
  fx.core->install_transport(busy);
  auto round = std::async(std::launch::async, timed_round);
  // The request is counted before its answer is returned, so the cut may land just before the
  // sleep begins. That works too, since the cut stays in force until resume_busy_waits and a wait
  // started meanwhile ends at once.
  ASSERT_TRUE(busy->wait_for_requests(1));
  const auto cut_at = steady_clock::now();
  cut_busy_waits(core());
  auto [cut, took] = round.get();
  const auto after_cut = steady_clock::now() - cut_at;
  expect_account_error(cut, "ошибка на сервере: попробуйте позже");
  EXPECT_LT(after_cut, floor + std::chrono::milliseconds(500))
      << "the round ended " << std::chrono::duration<double>(after_cut).count() << " s after the cut, a round that "
      << "waits for nothing took " << std::chrono::duration<double>(floor).count() << " s";
  EXPECT_EQ(busy->requests(), 1) << "no request is sent again once the waits are cut";

  // A cut wait is the server's error while cut; resumed, the server's wait is waited out.
  BusyBudget one{1};
  fx.core->install_transport(std::make_shared<BusyServer>(1, steady_clock::now() + std::chrono::seconds(25)));
  auto started = steady_clock::now();
  auto answer = send_waiting_out_busy(core(), one, "GET", kRecordsPath);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(500)) << "a wait while cut";
  resume_busy_waits(core());
  // The budget is set back to one retry, so the second call can wait whatever the first one used
  // up.
  one.retries_left = 1;
  started = steady_clock::now();
  ASSERT_TRUE(send_waiting_out_busy(core(), one, "GET", kRecordsPath));
  // The server asks for one second; 10 ms are left as slack for timer rounding.
  EXPECT_GE(steady_clock::now() - started, std::chrono::milliseconds(990)) << "a resumed wait";
}

}  // namespace
}  // namespace vindrel_core::sync
