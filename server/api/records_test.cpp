// The record feed: push outcomes, paging, the page size bound, 410 and compaction.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "testing/harness.hpp"
#include "store/store.hpp"
#include "api/wire.hpp"

namespace plavo_sync::testing {
namespace {

// Checks pushing and pulling records over HTTP, on one server shared by the suite and started with
// its test endpoints, which compact the store and count its rows. SetUp registers a fresh account
// for every test, so versions start at 1 each time and the tests can state them as plain numbers.
// A test builds records with item, sends them with push or push_ok, and reads them back with pull,
// whose cursor is the last version already seen. The counts from /test/state cover all accounts,
// so they can't be compared exactly.
class Records : public SharedServerTest {
 protected:
  static void SetUpTestSuite() { start({"--test-endpoints"}); }

  void SetUp() override {
    SharedServerTest::SetUp();
    account_ = new_account(unique_email("records"));
    register_account(server(), account_);
  }

  // Takes the raw ciphertext and encodes it here. The key id is the account's own, since a batch
  // holding any other is refused as a whole; tests of bad input overwrite single members of the
  // result.
  json item(const std::string& id, std::int64_t base, const Bytes& ciphertext, bool deleted = false) const {
    return json{{"record_id", id},
                {"base_version", base},
                {"key_id", b64(account_.key_id)},
                {"ciphertext", b64(ciphertext)},
                {"deleted", deleted}};
  }

  Reply push(const json& items) const { return server().post("/v1/sync/records", json{{"records", items}}, account_.access); }

  // For batches that are to be answered with 200; that covers the request only, as single items
  // may still be conflict, invalid or too_large. EXPECT is used since ASSERT macros need a
  // function returning void.
  json push_ok(const json& items) const {
    Reply r = push(items);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json_body()["results"];
  }

  // Cursor and limit are text so that tests can send forms such as "-5" or "+2". The default
  // limit, 500, is the largest the server takes.
  Reply pull(const std::string& after, const std::string& limit = "500") const {
    return server().get("/v1/sync/records?after=" + after + "&limit=" + limit, account_.access);
  }

  Account account_;
};

// One push of a single record and its expected answer. `base` is the version the client claims to
// have seen; `version` is the record's version after the step, so a refused step gives the one it
// already had, or 0 for an unknown record.
struct PushStep {
  const char* what;
  const char* record;
  std::int64_t base;
  bool deleted;
  std::size_t size;  // of the ciphertext; 0 for an empty one
  const char* status;
  std::int64_t version;
};

// Accepted changes draw from one counter for the whole account, and refused ones use no number: a
// gets 1, b gets 2, the stale push of a gets none, and its next good push gets 3. Deleting an
// unknown record is accepted with version 0 and uses no number either, so the next deletion of a
// gets 4. Adding or moving a step shifts the versions after it.
TEST_F(Records, EachPushGetsTheOutcomeOfItsRecordsState) {
  // One account's history, in order: each step's result depends on the ones before.
  const PushStep steps[] = {
      {"new record", "a", 0, false, 10, "accepted", 1},
      {"second new record", "b", 0, false, 10, "accepted", 2},
      {"stale base", "a", 0, false, 10, "conflict", 1},
      {"current base", "a", 1, false, 11, "accepted", 3},
      {"unknown with a base", "c", 5, false, 10, "conflict", 0},
      {"deleting an unknown record", "d", 0, true, 0, "accepted", 0},
      {"deleting with the current base", "a", 3, true, 0, "accepted", 4},
      {"live over deleted revives", "a", 4, false, 12, "accepted", 5},
      {"empty live ciphertext", "b", 2, false, 0, "invalid", 2},
      {"new record over the record limit", "e", 0, false, kMaxRecordBytes + 1, "too_large", 0},
      {"known record over the record limit", "b", 2, false, kMaxRecordBytes + 1, "too_large", 2},
      {"exactly the record limit", "b", 2, false, kMaxRecordBytes, "accepted", 6},
      {"deleting an unknown record with a base", "x", 3, true, 0, "conflict", 0},
  };
  // What the feed should hold in the end: the last accepted ciphertext of each live record.
  std::map<std::string, Bytes> live;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const Bytes ciphertext = random_bytes(s.size);
    json results = push_ok(json::array({item(s.record, s.base, ciphertext, s.deleted)}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (json{{"record_id", s.record}, {"status", s.status}, {"version", s.version}}));
    // Version 0 marks the accepted deletion of an unknown record, which stored nothing.
    if (std::string(s.status) == "accepted" && s.version > 0) {
      if (s.deleted) live.erase(s.record);
      else live[s.record] = ciphertext;
    }
  }

  // The feed holds each record once, at its latest version; the unknown deletion left
  // nothing behind.
  json page = pull("0").json_body();
  ASSERT_EQ(page["records"].size(), 2u);
  // Records come in order of their latest version, not of creation: a was revived at 5, b last
  // changed at 6.
  EXPECT_EQ(page["records"][0], (json{{"record_id", "a"}, {"version", 5}, {"ciphertext", b64(live["a"])}, {"deleted", false}}));
  EXPECT_EQ(page["records"][1]["record_id"], "b");
  EXPECT_EQ(page["records"][1]["version"], 6);
  EXPECT_FALSE(page["has_more"].get<bool>());

  // A deleted record stays in the feed as a deletion.
  push_ok(json::array({item("b", 6, {}, true)}));
  // The cursor is exclusive: after=5 leaves out a, which is at 5, and gives only b's deletion at
  // 7.
  page = pull("5").json_body();
  EXPECT_EQ(page["records"], json::array({json{{"record_id", "b"}, {"version", 7}, {"ciphertext", ""}, {"deleted", true}}}));

  Reply usage = server().get("/v1/sync/usage", account_.access);
  ASSERT_EQ(usage.status, 200);
  EXPECT_EQ(usage.json_body(),
            (json{{"used_bytes", record_cost("a", static_cast<std::int64_t>(live["a"].size())) + record_cost("b", 0)},
                  {"quota_bytes", std::int64_t{1} << 30}}))
      << "the deleted record's row counts too";
}

// Items are handled one after another, each seeing what the earlier ones did. The empty live q is
// invalid and uses no version, so r gets 2; the second p still has base 0 while the first one has
// just become version 1, so it conflicts. A refused item doesn't undo its neighbours.
TEST_F(Records, OneBatchAnswersEveryItemInOrder) {
  json results = push_ok(json::array({item("p", 0, random_bytes(5)), item("q", 0, {}), item("r", 0, random_bytes(5)),
                                      item("p", 0, random_bytes(5))}));
  const json expected = json::array({json{{"record_id", "p"}, {"status", "accepted"}, {"version", 1}},
                                     json{{"record_id", "q"}, {"status", "invalid"}, {"version", 0}},
                                     json{{"record_id", "r"}, {"status", "accepted"}, {"version", 2}},
                                     json{{"record_id", "p"}, {"status", "conflict"}, {"version", 1}}});
  EXPECT_EQ(results, expected);
}

TEST_F(Records, PageTextIsTheOrderedJsonOfItsRecords) {
  // The page is written out by hand; its bytes must be what dumping the same page as an
  // ordered JSON value gives, escapes of odd record ids included.
  struct Case {
    const char* what;
    std::string record_id;
    std::size_t size;
  };
  // The explicit length 6 counts c, t, l and the three control characters.
  const Case cases[] = {{"plain", "plain", 40},
                        {"quote and backslash", "q\"uo\\te", 3},
                        {"control character", std::string("ctl\x01\t\n", 6), 1},
                        {"cyrillic", "Задача-№1", 700},
                        {"slash kept", "a/b", 2}};
  json items = json::array();
  for (const auto& c : cases) items.push_back(item(c.record_id, 0, random_bytes(c.size)));
  push_ok(items);
  // The five items got versions 1 to 5. Deleting "plain" from base 1 makes it version 6 and moves
  // it from the front of the feed to its end.
  push_ok(json::array({item("plain", 1, {}, true)}));

  ojson records = ojson::array();
  // Starts at 1 to skip "plain", which is added last as a deletion. Item i was pushed as version i
  // + 1.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    records.push_back(ojson{{"record_id", cases[i].record_id},
                            {"version", static_cast<std::int64_t>(i + 1)},
                            {"ciphertext", items[i]["ciphertext"]},
                            {"deleted", false}});
  }
  records.push_back(ojson{{"record_id", "plain"}, {"version", 6}, {"ciphertext", ""}, {"deleted", true}});
  Reply r = pull("0");
  ASSERT_EQ(r.status, 200);
  // Compares the raw body, since parsing it would hide differences in member order, spacing and
  // escapes. The members above must therefore stay in the order the server writes them.
  EXPECT_EQ(r.body, (ojson{{"records", records}, {"has_more", false}}.dump()));
}

TEST_F(Records, PagesFollowTheCursorAndHasMoreIsExact) {
  json items = json::array();
  for (int i = 0; i < 7; ++i) items.push_back(item("rec" + std::to_string(i), 0, random_bytes(8)));
  push_ok(items);

  struct Page {
    const char* after;
    const char* limit;
    std::vector<std::int64_t> versions;
    bool has_more;
  };
  // The feed holds versions 1 to 7. The row after=4 is the case that matters for has_more: the
  // page is full with 5, 6 and 7, yet nothing follows, so a full page alone must not set it. A
  // cursor at the newest version gives an empty page rather than an error, and a negative one
  // reads from the start.
  const Page pages[] = {{"0", "3", {1, 2, 3}, true},   {"3", "3", {4, 5, 6}, true}, {"6", "3", {7}, false},
                        {"4", "3", {5, 6, 7}, false},  {"7", "3", {}, false},       {"-5", "2", {1, 2}, true},
                        {"+2", "500", {3, 4, 5, 6, 7}, false}};
  for (const auto& p : pages) {
    SCOPED_TRACE(std::string("after=") + p.after + " limit=" + p.limit);
    Reply r = pull(p.after, p.limit);
    ASSERT_EQ(r.status, 200) << r.body;
    json page = r.json_body();
    std::vector<std::int64_t> versions;
    for (const auto& rec : page["records"]) versions.push_back(rec["version"]);
    EXPECT_EQ(versions, p.versions);
    EXPECT_EQ(page["has_more"].get<bool>(), p.has_more);
  }
}

// A ciphertext of 1 MiB is 1,398,104 characters of base64. Eighteen of them make 25,165,872,
// already 48 over 24 MiB (25,165,824), so the size bound ends the page at 17 records, well before
// the limit of 500 would. The second pull then gets the other two.
TEST_F(Records, PageStopsAt24MiBOfJson) {
  // 19 records of 1 MiB are about 26.6 MiB of JSON: more than one page can carry.
  constexpr int kRecords = 19;
  // Batches of 5, 5, 5 and 4. Five ciphertexts are 6,990,520 characters and fit the 8 MiB body
  // limit; a sixth would bring them to 8,388,624, over its 8,388,608.
  for (int batch = 0; batch < 4; ++batch) {
    json items = json::array();
    for (int i = batch * 5; i < std::min(kRecords, batch * 5 + 5); ++i) {
      items.push_back(item("big" + std::to_string(i), 0, random_bytes(kMaxRecordBytes)));
    }
    push_ok(items);
  }
  Reply first = pull("0");
  ASSERT_EQ(first.status, 200);
  EXPECT_LE(first.body.size(), kMaxPageJsonBytes);
  json page = first.json_body();
  const std::size_t got = page["records"].size();
  // A loose lower bound, to catch a page cut far too early; the check on the average record size
  // below is the tight one.
  EXPECT_GT(got, 10u);
  EXPECT_LT(got, static_cast<std::size_t>(kRecords));
  EXPECT_TRUE(page["has_more"].get<bool>());
  // One more record would not have fitted.
  EXPECT_GT(first.body.size() + first.body.size() / got, kMaxPageJsonBytes);

  // The last version received is the next cursor. The two pages adding up to all 19 shows that
  // none was lost or repeated at the cut.
  const std::string last = std::to_string(page["records"].back()["version"].get<std::int64_t>());
  json rest = pull(last).json_body();
  EXPECT_EQ(got + rest["records"].size(), static_cast<std::size_t>(kRecords));
  EXPECT_FALSE(rest["has_more"].get<bool>());
}

TEST_F(Records, ConcurrentPushesGetDistinctConsecutiveVersions) {
  constexpr int kThreads = 8, kPushes = 10;
  // Sized before the threads start and never resized; each thread appends only to its own inner
  // vector, so no lock is needed.
  std::vector<std::vector<std::int64_t>> versions(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPushes; ++i) {
        Reply r = push(json::array({item("t" + std::to_string(t) + "-" + std::to_string(i), 0, random_bytes(16))}));
        // A failed push is left out here and shows up below as a missing version.
        if (r.status == 200) versions[t].push_back(r.json_body()["results"][0]["version"]);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::int64_t> all;
  for (const auto& v : versions) all.insert(v.begin(), v.end());
  // The set folds duplicates, so 80 entries mean 80 distinct versions; with the lowest 1 and the
  // highest 80, there can be no gap either.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPushes));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kPushes);
  EXPECT_EQ(pull("0").json_body()["records"].size(), static_cast<std::size_t>(kThreads * kPushes));
}

// The two records take versions 1 and 2. A cursor of 2 is simply up to date, while 3 names a
// version this account never gave out, so the client is told to start again.
TEST_F(Records, CursorAboveTheHighestVersionGets410) {
  push_ok(json::array({item("one", 0, random_bytes(4)), item("two", 0, random_bytes(4))}));
  EXPECT_EQ(pull("2").status, 200);
  Reply r = pull("3");
  EXPECT_EQ(r.status, 410);
  EXPECT_EQ(r.json_body(), (json{{"error", "resync_required"}}));
}

TEST_F(Records, CompactionDropsDeletionsAndOlderCursorsGet410) {
  push_ok(json::array({item("keep", 0, random_bytes(4)), item("gone", 0, random_bytes(4))}));
  // The base is 2 because "gone" was second in the batch above.
  push_ok(json::array({item("gone", 2, {}, true)}));  // version 3
  // Counts rows of the whole server, so the check after compaction can only ask for at least one
  // row fewer.
  const auto before = server().get("/test/state").json_body()["records"].get<std::int64_t>();
  ASSERT_EQ(server().post_raw("/test/compact", "").status, 204);
  // Deletions of every account go (the suite's other accounts may have some too).
  EXPECT_LE(server().get("/test/state").json_body()["records"].get<std::int64_t>(), before - 1);

  // The dropped deletion was version 3. A client at 1 or 2 hasn't seen it and would keep "gone"
  // for good if it were served, so it gets 410; a client at 3 has seen it and carries on.
  EXPECT_EQ(pull("1").status, 410);
  EXPECT_EQ(pull("2").status, 410);
  json at_horizon = pull("3").json_body();
  EXPECT_TRUE(at_horizon["records"].empty());
  // A full pull from the start is always served, without the dropped deletion.
  json full = pull("0").json_body();
  ASSERT_EQ(full["records"].size(), 1u);
  EXPECT_EQ(full["records"][0]["record_id"], "keep");

  json next = push_ok(json::array({item("later", 0, random_bytes(4))}));
  // The counter doesn't fall back with the dropped rows: the highest version left is 1, yet the
  // next is 4. Otherwise a client at 3 would miss the new record.
  EXPECT_EQ(next[0]["version"], 4);
  EXPECT_EQ(pull("3").json_body()["records"][0]["record_id"], "later");
}

TEST_F(Records, BadCursorOrLimitNamesTheParameter) {
  struct Case {
    const char* query;
    const char* field;
  };
  // `after` is checked before `limit`, and both are required. The twenty nines are beyond the
  // range of a 64-bit integer; 0 and 501 lie just outside the accepted limits of 1 to 500.
  const Case cases[] = {{"limit=10", "after"},          {"after=x&limit=10", "after"},
                        {"after=1.5&limit=10", "after"}, {"after=99999999999999999999&limit=10", "after"},
                        {"after=0", "limit"},           {"after=0&limit=0", "limit"},
                        {"after=0&limit=501", "limit"},  {"after=0&limit=ten", "limit"}};
  for (const auto& c : cases) {
    Reply r = server().get(std::string("/v1/sync/records?") + c.query, account_.access);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", c.field}})) << c.query;
  }
  EXPECT_EQ(pull("0", "500").status, 200);
}

TEST_F(Records, ABatchWithAnotherKeyIdStoresNothing) {
  json foreign = item("b", 0, random_bytes(4));
  // Sixteen random bytes have the right form, so the refusal comes from comparing the key id with
  // the account's and not from the format check.
  foreign["key_id"] = b64(random_bytes(16));
  Reply r = push(json::array({item("a", 0, random_bytes(4)), foreign}));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.json_body(), (json{{"error", "recovery_mismatch"}}));
  // The first item was good by itself; its absence shows that the mismatch refuses the whole
  // batch.
  EXPECT_TRUE(pull("0").json_body()["records"].empty());
}

// A malformed member refuses the request with 400 and names the member, unlike an empty or
// oversized ciphertext, which gets a status for its item within a 200.
TEST_F(Records, MalformedItemsNameTheirField) {
  struct Case {
    const char* name;
    const char* member;
    json value;
  };
  // Each value breaks one rule: "abc" isn't a multiple of four characters, the spaced text would
  // be valid without its space, and a key id has 16 bytes.
  const Case cases[] = {{"ciphertext not base64", "ciphertext", "abc"},
                        {"ciphertext with white space", "ciphertext", "Zm9v Zm9v"},
                        {"key id of 15 bytes", "key_id", b64(random_bytes(15))},
                        {"negative base version", "base_version", -1},
                        {"fractional base version", "base_version", 1.5},
                        {"empty record id", "record_id", ""},
                        {"deleted as text", "deleted", "false"}};
  for (const auto& c : cases) {
    json bad = item("m", 0, random_bytes(4));
    bad[c.member] = c.value;
    // The good item goes first, so the empty feed at the end shows that nothing is stored before
    // the whole batch has been checked.
    Reply r = push(json::array({item("ok", 0, random_bytes(4)), bad}));
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.json_body(), (json{{"error", "invalid_request"}, {"field", c.member}})) << c.name;
  }
  EXPECT_TRUE(pull("0").json_body()["records"].empty());
}

TEST_F(Records, OversizedBatchesGet413) {
  json many = json::array();
  for (int i = 0; i < 501; ++i) many.push_back(item("n" + std::to_string(i), 0, random_bytes(1)));
  Reply r = push(many);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.json_body(), (json{{"error", "batch_too_large"}}));
  // Dropping the last item leaves exactly 500, the largest batch accepted.
  many.erase(500);
  EXPECT_EQ(push(many).status, 200);

  // Over 8 MiB of body, whatever it holds.
  Reply big = push(json::array({item("huge", 0, random_bytes(6 * 1024 * 1024 + 512 * 1024))}));
  // 6.5 MiB of ciphertext become 9,087,660 characters of base64, over the 8,388,608 allowed. The
  // whole request is refused, where a record over its own limit in a smaller body would get
  // too_large for that item.
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.json_body(), (json{{"error", "batch_too_large"}}));
}

}  // namespace
}  // namespace plavo_sync::testing
