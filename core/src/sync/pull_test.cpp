/*
 * Runs pull_records against a scripted server and a local database, then checks the rows, the
 * stored cursor, the report and the change notices left behind. PullTest holds the state that
 * outlives a single pull: the report and the round carry over from one pull to the next within a
 * test, so a test that needs the 410 restart or the full page size again makes a new PullRound.
 * Requests are scripted by their exact URL, so the cursor and the page limit are checked by the
 * address asked for. Local rows are written straight into the tables before the pull, in the state
 * that earlier syncs would have left.
 */
#include "sync/pull.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/account_testing.hpp"
#include "storage/events.hpp"
#include "storage/settings.hpp"
#include "sync/push.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using account::testing::AccountCore;
using account::testing::base64;
using account::testing::expect_account_error;

using account::testing::kUserId;
using account::testing::kUnreadableAnswer;

TEST(Cursor, ReadsSignedDecimalsAndFallsBackToTheStart) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t cursor;
  };
  // A value outside 64 bits falls back to 0 and is not clamped: 9223372036854775807 is kept, one
  // more gives 0. A leading plus and leading zeros are accepted, while a leading space or a
  // trailing letter rejects the whole text.
  const Case cases[] = {
      {std::nullopt, 0},   {"", 0},  {"+", 0},   {"-", 0},        {"abc", 0},        {"12a", 0},
      {" 42", 0},          {"42", 42}, {"+42", 42}, {"-7", -7},     {"0042", 42},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN}, {"99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    // The placeholder keeps an absent setting apart from an empty one in the failure message; both
    // parse to 0.
    EXPECT_EQ(parse_cursor(c.text), c.cursor) << c.text.value_or("<absent>");
  }
}

// A signed-in Core with a round's context, and the feed's pages scripted by cursor.
class PullTest : public ::testing::Test {
 protected:
  AccountCore ac;
  SyncContext ctx;
  // Never reset by the fixture, so its counts add up over all pulls of one test.
  SyncReport report;
  // Its deadline starts running when the fixture is built. A used restart or a halved page limit
  // stays in force for later pulls of the same test.
  PullRound round;

  PullTest() {
    ac.sign_in();
    ctx = testing::make_context(ac.core(), std::string(kUserId));
  }
  db::Core& core() { return ac.core(); }

  // The limit is written out and must match kPullPageLimit; a test with halved pages builds its
  // addresses with limited_url instead.
  std::string page_url(std::string_view after) const {
    return ac.url("/v1/sync/records?after=" + std::string(after) + "&limit=500");
  }
  // One page: the records as the server writes them.
  static std::string page(const std::vector<PulledRecord>& records, bool has_more) {
    // Starting from an explicit array makes a page without records read "records":[]; a default
    // JSON value would be written as null.
    nlohmann::json list = nlohmann::json::array();
    for (const PulledRecord& r : records) {
      list.push_back({{"record_id", r.record_id},
                      {"version", r.version},
                      {"ciphertext", base64(r.ciphertext)},
                      {"deleted", r.deleted}});
    }
    return nlohmann::json{{"records", list}, {"has_more", has_more}}.dump();
  }
  void expect_page(std::string_view after, const std::vector<PulledRecord>& records, bool has_more = false) {
    ac.net->expect("GET", page_url(after), 200, page(records, has_more));
  }
  // The id serves both as the row's key and inside the payload, so a record made here matches the
  // known_folder of the same id. The version is what the pull takes as its cursor and as the
  // feed's highest version.
  PulledRecord folder_record(std::string_view id, std::int64_t version) {
    Payload p = testing::payload("folders", std::string(id),
                                 {{"id", std::string(id)},
                                  {"name", std::string("С сервера")},
                                  {"parent_id", Null{}},
                                  {"sort_key", std::string("V")},
                                  {"created_at", std::int64_t{1}},
                                  {"updated_at", std::int64_t{2}},
                                  {"deleted_at", Null{}}});
    return testing::live_record(ctx, p, version);
  }
  // The record id is derived as for a live folder. An id with no local row is fine too: the
  // deletion still counts as pulled and still moves the cursor, which lets paging tests do without
  // payloads.
  PulledRecord gone(std::string_view id, std::int64_t version) {
    return testing::deleted_record(record_id_for(ctx, "folders", id), version);
  }

  // Takes the connection lock only until it returns; pull_records takes that lock itself.
  void set_cursor(std::string_view text) {
    auto locked = core().lock();
    testing::must(settings::set_local_setting(locked.conn(), kCursorSetting, text), "cursor");
  }
  // Gives the stored text, not the parsed number, so tests compare exactly what the pull wrote.
  std::optional<std::string> cursor() { return setting(kCursorSetting); }
  std::optional<std::string> setting(std::string_view key) {
    return testing::read_text(core(), "SELECT value FROM settings WHERE key = ?1", {std::string(key)});
  }
  void set_acknowledged(std::string_view text) {
    auto locked = core().lock();
    testing::must(settings::set_local_setting(locked.conn(), kAcknowledgedSetting, text), "acknowledged");
  }
  // A folder row the server once had: clean, versioned, listed in sync_records.
  void known_folder(std::string_view id, bool dirty = false, std::int64_t server_version = 3) {
    // The insert names neither server_version nor dirty, and the update then sets both, so the
    // starting state does not rest on what an insert leaves there. With the default version 3, a
    // full pull deletes a clean row only if the feed has a live record and its highest version is
    // at least 3; below that the row counts as lost by the server and is marked for pushing.
    testing::exec(core(), "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('" +
                              std::string(id) + "', 'Моя', 'V', 1, 1)");
    testing::exec(core(), "UPDATE folders SET server_version = " + std::to_string(server_version) +
                              ", dirty = " + std::string(dirty ? "1" : "0") + " WHERE id = '" + std::string(id) + "'");
    // Must be the same derivation the feed's records use: the sweep compares record ids, not keys,
    // to decide what the server still has.
    know(record_id_for(ctx, "folders", id), "folders", id);
  }
  // Writes the sync_records entry alone, so it can also name a table this version does not sync or
  // a row that does not exist. The values are joined into the SQL as they are and must hold no
  // quote.
  void know(std::string_view record_id, std::string_view tbl, std::string_view pk) {
    testing::exec(core(), "INSERT INTO sync_records (record_id, tbl, pk) VALUES ('" + std::string(record_id) + "', '" +
                              std::string(tbl) + "', '" + std::string(pk) + "')");
  }
  std::int64_t folders(std::string_view where) { return testing::count_rows(core(), "folders", where); }
  std::int64_t known(std::string_view pk) {
    return testing::count_rows(core(), "sync_records", "pk = ?1", {std::string(pk)});
  }
  std::int64_t foreign_keys_pragma() {
    return std::get<std::int64_t>(testing::query_value(core(), "PRAGMA foreign_keys"));
  }

  // Clears the notices first, so a test sees those of its latest pull only. The check for unused
  // requests catches a pull that stopped paging too early; tests that call pull_records directly
  // have to make that check themselves.
  Status pull() {
    ac.fx.notices.clear();
    Status status = pull_records(core(), ctx, report, round);
    EXPECT_EQ(ac.net->unused(), 0u) << "scripted requests never sent";
    return status;
  }
};

// ---- The cursor.

struct CursorCase {
  const char* name;
  std::optional<std::string> stored;
  // The cursor expected in the request, after parsing: "+42" is asked for as 42.
  const char* asked;
  // Whether the pull counts as one from the start of the feed, and so ends with a sweep.
  bool full;
};
// Every text that parses to 0 makes a full pull. A negative cursor is not 0, so it is sent as it
// stands and nothing is swept.
const CursorCase kCursorCases[] = {
    {"Absent", std::nullopt, "0", true},
    {"Empty", "", "0", true},
    {"LonePlus", "+", "0", true},
    {"Letters", "abc", "0", true},
    {"Overflow", "9223372036854775808", "0", true},
    {"Plus42", "+42", "42", false},
    {"Negative", "-3", "-3", false},
};

class PullCursor : public PullTest, public ::testing::WithParamInterface<CursorCase> {};

// Only a pull from the start of the feed drops what the feed no longer holds.
TEST_P(PullCursor, AsksFromTheStoredCursorAndSweepsOnlyFromTheStart) {
  if (GetParam().stored) set_cursor(*GetParam().stored);
  // Clean at version 3 and not in the feed. A full pull sees a live record and a highest version
  // of 50, and since 3 is not above 50 the row is deleted rather than sent back.
  known_folder("stale");
  expect_page(GetParam().asked, {folder_record("fresh", 50)});
  ASSERT_TRUE(pull()) << "pull";
  EXPECT_EQ(folders("id = 'fresh'"), 1);
  EXPECT_EQ(folders("id = 'stale'"), GetParam().full ? 0 : 1);
  EXPECT_EQ(cursor(), "50");
}

// The names become part of the test names, where gtest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Stored, PullCursor, ::testing::ValuesIn(kCursorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PullTest, CursorFollowsTheFeedOrderAndIsStoredAfterEveryPage) {
  set_cursor("5");
  // Starting from 5, the last version 8 counts as progress although 9 came before it, and the next
  // request asks after 8, not 9.
  expect_page("5", {gone("a", 7), gone("b", 9), gone("c", 8)}, true);
  expect_page("8", {}, false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(cursor(), "8");
  EXPECT_EQ(ac.net->sent().size(), 2u);
  EXPECT_EQ(ac.net->sent()[0].bearer, "access-1");
  EXPECT_FALSE(ac.net->sent()[0].body.has_value());
}

TEST_F(PullTest, EmptyLastPageWritesTheCursorAgain) {
  set_cursor("17");
  known_folder("kept");
  expect_page("17", {});
  ASSERT_TRUE(pull());
  EXPECT_EQ(cursor(), "17");
  // A pull from 17 is not a full one, so an empty page says nothing about rows the feed did not
  // mention.
  EXPECT_EQ(folders("id = 'kept'"), 1);
  EXPECT_EQ(report, SyncReport{});
}

TEST_F(PullTest, PageIsAppliedWithForeignKeysOffAndAnnounced) {
  // Any cursor other than 0 keeps the sweep out, so the only notice can come from the page itself.
  set_cursor("1");
  // A child before its parent: only possible with foreign keys off during the apply.
  Payload child = testing::payload("folders", "child",
                                   {{"id", std::string("child")},
                                    {"name", std::string("Дочь")},
                                    {"parent_id", std::string("parent")},
                                    {"sort_key", std::string("V")},
                                    {"created_at", std::int64_t{1}},
                                    {"updated_at", std::int64_t{2}},
                                    {"deleted_at", Null{}}});
  expect_page("1", {testing::live_record(ctx, child, 2), folder_record("parent", 3)});
  ASSERT_TRUE(pull());
  EXPECT_EQ(folders(""), 2);
  EXPECT_EQ(report.pulled, 2u);
  EXPECT_EQ(foreign_keys_pragma(), 1);
  EXPECT_EQ(testing::foreign_key_faults(core()), 0);
  // Two records of one table give a single notice, because the changed tables are gathered in a
  // set for the whole page.
  ASSERT_EQ(ac.fx.notices.size(), 1u);
  EXPECT_EQ(ac.fx.notices[0], std::vector<events::ChangeKind>{events::ChangeKind::Folders});
}

TEST_F(PullTest, FailedApplyKeepsTheCursorAndRestoresForeignKeys) {
  set_cursor("1");
  PulledRecord forged = folder_record("f1", 2);
  // One flipped bit in the ciphertext is enough for the apply to refuse the record.
  forged.ciphertext.back() ^= 1;
  expect_page("1", {forged});
  EXPECT_FALSE(pull());
  // The cursor is stored only after the page was applied, so the next pull asks for the same page
  // again.
  EXPECT_EQ(cursor(), "1");
  EXPECT_EQ(foreign_keys_pragma(), 1);
  // The mute must be lifted on the failure path too, or later local edits would go uncaptured.
  EXPECT_FALSE(core().sync_muted()->load());
  EXPECT_TRUE(ac.fx.notices.empty());
}

// ---- 410 and pages that would loop.

TEST_F(PullTest, GoneRestartsOnceAsAFullPull) {
  set_cursor("120");
  known_folder("stale");
  ac.net->expect("GET", page_url("120"), 410, R"({"error":"resync_required"})");
  expect_page("0", {folder_record("fresh", 4)});
  ASSERT_TRUE(pull());
  // The restart takes the cursor back from 120 to 4, the end of the feed as read anew. The stale
  // row's version 3 is not above 4, so it is deleted.
  EXPECT_EQ(cursor(), "4");
  EXPECT_EQ(folders("id = 'stale'"), 0);
  EXPECT_EQ(known("stale"), 0);
}

TEST_F(PullTest, SecondGoneInOneRoundEndsIt) {
  set_cursor("120");
  ac.net->expect("GET", page_url("120"), 410, "");
  ac.net->expect("GET", page_url("0"), 410, "");
  expect_account_error(pull(), kUnreadableAnswer);
  // A restart resets only the cursor in memory. No page was applied, so the stored one is still
  // 120.
  EXPECT_EQ(cursor(), "120");

  // The same holds across the pulls of one round: the first used the one restart.
  PullRound fresh;
  set_cursor("9");
  ac.net->expect("GET", page_url("9"), 410, "");
  expect_page("0", {folder_record("a", 1)});
  // Called directly because pull() would pass the fixture's round, whose one restart is already
  // spent.
  ASSERT_TRUE(pull_records(core(), ctx, report, fresh));
  ac.net->expect("GET", page_url("1"), 410, "");
  expect_account_error(pull_records(core(), ctx, report, fresh), kUnreadableAnswer);
}

TEST_F(PullTest, MorePromisedWithoutProgressEndsThePull) {
  struct Case {
    const char* name;
    std::vector<PulledRecord> records;
  };
  // All three are judged against cursor 10: no record at all, a last version of 9 despite an 11
  // before it, and a last version of exactly 10. They are refused only because the page promises
  // more; as a last page each would be accepted.
  const Case cases[] = {{"empty page", {}}, {"last version behind", {gone("a", 11), gone("b", 9)}},
                        {"last version equal", {gone("a", 10)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_cursor("10");
    expect_page("10", c.records, true);
    expect_account_error(pull(), kUnreadableAnswer);
    // The check comes before the apply, so neither the records nor the cursor of such a page are
    // taken.
    EXPECT_EQ(cursor(), "10");
  }
}

// A feed that keeps promising more ends at the round's deadline, after the page in
// hand is applied and its cursor stored, so the next round goes on from there.
TEST_F(PullTest, PagingStopsAtTheRoundsDeadline) {
  set_cursor("10");
  round.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  expect_page("10", {gone("a", 11)}, true);
  expect_page("11", {gone("b", 12)}, false);
  ASSERT_TRUE(pull());
  EXPECT_EQ(cursor(), "12");

  // The deadline is looked at only after a page that promises more, so even a round already past
  // it sends one request, and a feed's last page never fails for lateness.
  round.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  expect_page("12", {gone("c", 13)}, true);
  expect_account_error(pull(), kEndlessFeedText);
  EXPECT_EQ(cursor(), "13");
  // One deletion from each of the three pages, over both pulls.
  EXPECT_EQ(report.pulled, 3u);
}

// ---- A poor link and a busy server.

std::string limited_url(const AccountCore& ac, std::string_view after, int limit) {
  return ac.url("/v1/sync/records?after=" + std::string(after) + "&limit=" + std::to_string(limit));
}

TEST_F(PullTest, APageThatCouldNotBeTakenIsAskedForInHalves) {
  set_cursor("5");
  // Told by their kind, whatever words the transport chose for them.
  ac.net->expect_failure("GET", limited_url(ac, "5", 500), "Transferred a partial file", transport::FailureKind::Cut);
  // Both kinds of failure halve the limit, 500 to 250 to 125, while the cursor stays at 5 until a
  // page arrives whole.
  ac.net->expect_failure("GET", limited_url(ac, "5", 250), "время вышло", transport::FailureKind::TimedOut);
  ac.net->expect("GET", limited_url(ac, "5", 125), 200, page({gone("a", 7)}, true));
  // The rest of the round keeps the smaller pages.
  ac.net->expect("GET", limited_url(ac, "7", 125), 200, page({}, false));
  ASSERT_TRUE(pull());
  EXPECT_EQ(cursor(), "7");
  EXPECT_EQ(round.page_limit, 125);
}

TEST_F(PullTest, HalvingStopsAtOneRecordAndOtherFailuresAreNotHalved) {
  set_cursor("5");
  // Starting at 2 reaches the floor after one halving. At a limit of 1 the next cut is returned as
  // the pull's error instead of being tried again.
  round.page_limit = 2;
  ac.net->expect_failure("GET", limited_url(ac, "5", 2), "ответ оборвался: Operation too slow", transport::FailureKind::Cut);
  ac.net->expect_failure("GET", limited_url(ac, "5", 1), "ответ оборвался: Operation too slow", transport::FailureKind::Cut);
  expect_account_error(pull(), "сервер не отвечает: ответ оборвался: Operation too slow");
  EXPECT_EQ(cursor(), "5");

  PullRound fresh;
  // Puts the limit back to 500, so that a second request with 250 would show up if this failure
  // were halved.
  round = fresh;
  // Given no cut or timeout kind, the failure ends the pull after a single request.
  ac.net->expect_failure("GET", limited_url(ac, "5", 500), "не удалось соединиться");
  expect_account_error(pull(), "сервер не отвечает: не удалось соединиться");
}

TEST_F(PullTest, ABusyServerIsWaitedOutAsItSays) {
  set_cursor("5");
  ac.net->expect("GET", page_url("5"), 503, R"({"error":"server_busy"})", 1);
  ac.net->expect("GET", page_url("5"), 200, page({gone("a", 7)}, false));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(pull());
  // The bound sits just under the one second the busy answer asks for.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
  EXPECT_EQ(cursor(), "7");
  // The retries are counted in the context, not in PullRound, and each busy answer waited out
  // takes one.
  EXPECT_EQ(ctx.busy.retries_left, kBusyRetriesPerRound - 1);

  // The round's budget spent, the next busy answer is the server's error.
  ctx.busy.retries_left = 1;
  // The first busy answer uses up the one retry left; the second finds none and is returned as an
  // error, with the cursor still at 7.
  ac.net->expect("GET", page_url("7"), 503, R"({"error":"server_busy"})", 1);
  ac.net->expect("GET", page_url("7"), 503, R"({"error":"server_busy"})", 1);
  expect_account_error(pull(), "ошибка на сервере: попробуйте позже");
  EXPECT_EQ(ctx.busy.retries_left, 0);
  EXPECT_EQ(cursor(), "7");
}

struct PageFault {
  const char* name;
  std::uint16_t status;
  const char* body;
  // Plain C strings, so the constants passed with data() have to be null-terminated.
  const char* text;
};
// A status of 200 is not enough: blank bodies get their own text, and a repeated key or text after
// the object makes the answer unreadable. The 503 with an empty body is not waited out, so one
// scripted answer suffices.
const PageFault kPageFaults[] = {
    {"ThreeSpaces", 200, "   ", "сервер прислал пустой ответ"},
    {"Empty", 200, "", "сервер прислал пустой ответ"},
    {"JsonNull", 200, "null", kUnreadableAnswer.data()},
    {"NoHasMore", 200, R"({"records":[]})", kUnreadableAnswer.data()},
    {"KeyTwice", 200, R"({"records":[],"records":[],"has_more":false})", kUnreadableAnswer.data()},
    {"TextAfter", 200, R"({"records":[],"has_more":false}!)", kUnreadableAnswer.data()},
    {"ServiceUnavailable", 503, "", "ошибка на сервере: попробуйте позже"},
};

class PullFault : public PullTest, public ::testing::WithParamInterface<PageFault> {};

TEST_P(PullFault, EndsThePullWithItsText) {
  set_cursor("3");
  ac.net->expect("GET", page_url("3"), GetParam().status, GetParam().body);
  expect_account_error(pull(), GetParam().text);
  // Status and body are checked before anything is applied or stored.
  EXPECT_EQ(cursor(), "3");
}

INSTANTIATE_TEST_SUITE_P(Answers, PullFault, ::testing::ValuesIn(kPageFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The sweep of a full pull.

TEST_F(PullTest, FullPullDropsWhatTheServerNoLongerHas) {
  known_folder("on-server");
  known_folder("clean");
  known_folder("dirty", true);
  // The table is not among those this version syncs, so the sweep skips the entry and it is still
  // there afterwards.
  know("0123456789abcdef0123456789abcdef", "table_of_a_later_version", "x");
  // An entry without a row: the sweep has nothing to delete or mark and only forgets the entry.
  know(record_id_for(ctx, "folders", "vanished"), "folders", "vanished");
  expect_page("0", {folder_record("on-server", 5)});
  ASSERT_TRUE(pull());

  EXPECT_EQ(folders("id = 'clean'"), 0);
  EXPECT_EQ(known("clean"), 0);
  // The local edit survives. Without a server version, the row is pushed as a new record.
  EXPECT_EQ(folders("id = 'dirty' AND server_version IS NULL AND dirty = 1"), 1);
  EXPECT_EQ(known("dirty"), 0);
  EXPECT_EQ(known("x"), 1);
  EXPECT_EQ(known("vanished"), 0);
  EXPECT_EQ(known("on-server"), 1);
  // The sweep's writes are the server's, not local edits: no tombstone for them.
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 0);
  EXPECT_EQ(foreign_keys_pragma(), 1);
  EXPECT_FALSE(core().sync_muted()->load());
  ASSERT_FALSE(ac.fx.notices.empty());
  // The sweep announces after the pages have done so, hence the last notice.
  EXPECT_EQ(ac.fx.notices.back(), std::vector<events::ChangeKind>{events::ChangeKind::Folders});
}

// A store rolled back to an older copy answers 410 to a cursor past its counter, and
// its feed ends below versions it had acknowledged: rows at those versions were lost by
// the server, not dropped, and go back to it. A row the feed lacks at or below its end
// was dropped and goes here too.
TEST_F(PullTest, FullPullSendsBackRowsAcknowledgedAboveTheFeedsEnd) {
  set_cursor("150");
  known_folder("on-server", false, 90);
  known_folder("dropped", false, 60);
  known_folder("lost", false, 140);
  known_folder("lost-and-edited", true, 120);
  ac.net->expect("GET", page_url("150"), 410, R"({"error":"resync_required"})");
  // Deletions count towards the feed's highest version, making it 101, while the record at 100
  // shows that the server still holds live data. So 140 and 120 lie above the end and go back, and
  // 60 lies below it and is deleted.
  expect_page("0", {folder_record("on-server", 100), gone("other", 101)});
  ASSERT_TRUE(pull());

  EXPECT_EQ(folders("id = 'dropped'"), 0);
  EXPECT_EQ(folders("id IN ('lost', 'lost-and-edited') AND server_version IS NULL AND dirty = 1"), 2);
  EXPECT_EQ(known("lost"), 0);
  EXPECT_EQ(known("lost-and-edited"), 0);
  EXPECT_EQ(folders("id = 'on-server' AND server_version = 100"), 1);
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 0);
  EXPECT_EQ(cursor(), "101");
}

// The device that pushed rows the server then lost has a cursor the server still
// serves: only the mark of what it acknowledged shows that the feed fell short. The
// whole feed is read again (once), the lost rows go back, and the mark is cleared.
TEST_F(PullTest, FeedEndingBelowWhatWasAcknowledgedIsReadAgainWhole) {
  struct Case {
    const char* name;
    const char* acknowledged;
    bool read_again;
  };
  // The mark has to be strictly above the cursor the feed ended at: 90 and 100 against 100 change
  // nothing, 150 starts the second reading.
  const Case cases[] = {{"below the cursor", "90", false}, {"at the cursor", "100", false},
                        {"above the cursor", "150", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second reading uses up the round's one restart, so each case needs its own round.
    PullRound fresh;
    testing::exec(core(), "DELETE FROM folders; DELETE FROM sync_records");
    set_cursor("100");
    set_acknowledged(c.acknowledged);
    known_folder("pulled", false, 80);
    // When the feed is read again its highest version is 80, and 150 is above that, so this row is
    // marked for pushing. Without a second reading there is no sweep and it stays as it is.
    known_folder("pushed-here", false, 150);
    expect_page("100", {});
    if (c.read_again) expect_page("0", {folder_record("pulled", 80)});
    ASSERT_TRUE(pull_records(core(), ctx, report, fresh));
    EXPECT_EQ(ac.net->unused(), 0u);
    EXPECT_EQ(folders("id = 'pushed-here' AND server_version IS NULL AND dirty = 1"), c.read_again ? 1 : 0);
    EXPECT_EQ(folders("id = 'pulled' AND server_version = 80"), 1);
    // Only the sweep resets the mark; otherwise it keeps the value it had.
    EXPECT_EQ(setting(kAcknowledgedSetting), c.read_again ? "0" : c.acknowledged);
    EXPECT_EQ(cursor(), c.read_again ? "80" : "100");
  }
}

// A wiped or restored server holds nothing live: taking its word would empty this
// device too. Everything is sent to it again instead.
class WipedServer : public PullTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WipedServer, FullPullWithoutAnyLiveRecordDeletesNothing) {
  known_folder("clean");
  known_folder("dirty", true);
  std::vector<PulledRecord> feed;
  // The telling case: the highest version is 6, so rows at version 3 would count as dropped. Only
  // the lack of any live record saves them. With the empty feed the highest version is 0, and 3 is
  // above it anyway.
  if (GetParam()) feed = {gone("someone-else", 4), gone("another", 6)};
  expect_page("0", feed);
  ASSERT_TRUE(pull());
  EXPECT_EQ(folders("server_version IS NULL AND dirty = 1"), 2);
  EXPECT_EQ(known("clean"), 0);
  EXPECT_EQ(known("dirty"), 0);
  EXPECT_EQ(testing::count_rows(core(), "sync_tombstones"), 0);
  // Only deleted rows are announced by the sweep; marking rows for pushing is not, and the feed's
  // deletions match no local row.
  EXPECT_TRUE(ac.fx.notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Feeds, WipedServer, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "OnlyDeletions" : "EmptyFeed");
});

}  // namespace
}  // namespace vindrel_core::sync
