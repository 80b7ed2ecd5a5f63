/*
 * Drives sync_status and sync_usage through an AccountCore. The status tests write rows and
 * settings straight into the database and read the status back, which pins what counts as pending
 * and how the stored time is parsed. The usage tests queue one answer on the test network with
 * expect(), make the call, then look at sent() to see what went out. A usage request needs
 * sign_in() first; without it the call fails before any request is made.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "account/account_testing.hpp"
#include "storage/settings.hpp"
#include "sync/round.hpp"
#include "sync/sync_testing.hpp"

namespace vindrel_core::sync {
namespace {

using account::testing::AccountCore;
using account::testing::expect_account_error;

using account::testing::kUnreadableAnswer;

class StatusTest : public ::testing::Test {
 protected:
  AccountCore ac;
  db::Core& core() { return ac.core(); }

  // must throws on an error, so a failing status call ends the test with the core's own text.
  SyncStatus status() { return testing::must(sync_status(core()), "sync_status"); }
  // The insert does not name `dirty`, yet the row counts as pending at once, which
  // CountsDirtyRowsAndTombstonesButNotDeviceSettings relies on. `id` is pasted into the SQL, so it
  // must hold no quote.
  void add_folder(std::string_view id) {
    testing::exec(core(), "INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('" +
                              std::string(id) + "', 'Дом', 'V', 1, 1)");
  }
  // The lock is released on return, before status() takes its own.
  void set_local(std::string_view key, std::string_view value) {
    auto locked = core().lock();
    testing::must(settings::set_local_setting(locked.conn(), key, value), "setting");
  }
};

TEST_F(StatusTest, FreshDeviceSignedOutHasNothingPending) {
  // No round has stored a time yet, so the last sync is nullopt and not 0.
  EXPECT_EQ(status(), (SyncStatus{false, std::nullopt, 0}));
  ac.sign_in();
  EXPECT_TRUE(status().signed_in);
}

TEST_F(StatusTest, CountsDirtyRowsAndTombstonesButNotDeviceSettings) {
  for (const char* id : {"a", "b", "c"}) add_folder(id);
  EXPECT_EQ(status().pending, 3u);  // signed out: the count does not depend on it

  // Takes c out of the count: two folders stay dirty.
  testing::exec(core(), "UPDATE folders SET dirty = 0 WHERE id = 'c'");
  testing::exec(core(), "UPDATE folders SET deleted_at = 5 WHERE id = 'a'");  // soft-deleted, still dirty
  // Both rows are dirty and differ in `synced`, so only one may count: 2 folders + 1 setting + 2
  // tombstones = 5.
  testing::exec(core(),
                "INSERT INTO settings (key, value, synced, created_at, updated_at, dirty) VALUES "
                "('ui.local', 'x', 0, 1, 1, 1), ('ui.shared', 'y', 1, 1, 1, 1)");
  testing::exec(core(), "INSERT INTO sync_tombstones (tbl, pk, base_version) VALUES ('tasks', 't1', 4), "
                        "('notes', 'n1', 2)");
  // a, b, the shared setting (not the local one) and both tombstones.
  EXPECT_EQ(status().pending, 5u);
}

TEST_F(StatusTest, LastSyncedAtIsTheStoredSignedDecimal) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> last;
  };
  // Text that is no signed 64-bit decimal gives nullopt while the status call still succeeds. A
  // leading plus is accepted, a leading space is not, and the last case is one past INT64_MAX.
  const Case cases[] = {{"1734300000000", 1734300000000}, {"+5", 5},          {"-5", -5},
                        {"abc", std::nullopt},            {"", std::nullopt}, {" 5", std::nullopt},
                        {"9223372036854775808", std::nullopt}};
  for (const Case& c : cases) {
    set_local(kLastAtSetting, c.text);
    EXPECT_EQ(status().last_synced_at, c.last) << c.text;
  }
}

// ---- The account's space on the server.

struct UsageCase {
  const char* name;
  std::uint16_t status;
  const char* body;
  std::optional<SyncUsage> usage;  // else `text`
  const char* text = "";
};

// Numbers must be JSON integers, so 1.0 is refused like 1.5. Their range is not judged: a negative
// used_bytes comes back as sent.
const UsageCase kUsageCases[] = {
    {"Plain", 200, R"({"used_bytes":10,"quota_bytes":1073741824})", SyncUsage{10, 1073741824}},
    {"BlanksAround", 200, " \r\n{\"used_bytes\":1,\"quota_bytes\":2}\n\t", SyncUsage{1, 2}},
    {"ExtraKeys", 200, R"({"files":3,"used_bytes":1,"extra":{"a":[1]},"quota_bytes":2})", SyncUsage{1, 2}},
    {"NegativeUsed", 200, R"({"used_bytes":-4,"quota_bytes":2})", SyncUsage{-4, 2}},
    {"Extremes", 200, R"({"used_bytes":-9223372036854775808,"quota_bytes":9223372036854775807})",
     SyncUsage{INT64_MIN, INT64_MAX}},
    {"Empty", 200, "", std::nullopt, "сервер прислал пустой ответ"},
    {"SpacesAndLineBreaks", 200, "  \n \r\n", std::nullopt, "сервер прислал пустой ответ"},
    {"EmptyObject", 200, "{}", std::nullopt, kUnreadableAnswer.data()},
    {"QuotaMissing", 200, R"({"used_bytes":1})", std::nullopt, kUnreadableAnswer.data()},
    {"Fraction", 200, R"({"used_bytes":1.5,"quota_bytes":2})", std::nullopt, kUnreadableAnswer.data()},
    {"WholeFloat", 200, R"({"used_bytes":1.0,"quota_bytes":2})", std::nullopt, kUnreadableAnswer.data()},
    {"Text", 200, R"({"used_bytes":"1","quota_bytes":2})", std::nullopt, kUnreadableAnswer.data()},
    {"Overflow", 200, R"({"used_bytes":9223372036854775808,"quota_bytes":2})", std::nullopt, kUnreadableAnswer.data()},
    {"KeyTwice", 200, R"({"used_bytes":1,"used_bytes":1,"quota_bytes":2})", std::nullopt, kUnreadableAnswer.data()},
    {"TextAfter", 200, R"({"used_bytes":1,"quota_bytes":2} x)", std::nullopt, kUnreadableAnswer.data()},
    {"ArrayForm", 200, "[1,2]", std::nullopt, kUnreadableAnswer.data()},
    {"ServerError", 500, R"({"error":"internal"})", std::nullopt, "ошибка на сервере: попробуйте позже"},
};

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, ReadsTheAnswerStrictly) {
  AccountCore ac;
  ac.sign_in();
  ac.net->expect("GET", ac.url("/v1/sync/usage"), GetParam().status, GetParam().body);
  auto usage = sync_usage(ac.core());
  if (GetParam().usage) {
    ASSERT_TRUE(usage) << usage.error().debug();
    EXPECT_EQ(*usage, *GetParam().usage);
  } else {
    expect_account_error(usage, GetParam().text);
  }
  // One request even after a 500, so a server error is not retried. ASSERT guards the [0] below.
  ASSERT_EQ(ac.net->sent().size(), 1u);
  EXPECT_EQ(ac.net->sent()[0].bearer, "access-1");
  EXPECT_FALSE(ac.net->sent()[0].body.has_value());
}

INSTANTIATE_TEST_SUITE_P(Answers, Usage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// No answer is queued here, as the missing session must stop the call before the network.
TEST(UsageSignedOut, AsksNothing) {
  AccountCore ac;
  expect_account_error(sync_usage(ac.core()), "устройство не вошло в аккаунт");
  EXPECT_TRUE(ac.net->sent().empty());
}

}  // namespace
}  // namespace vindrel_core::sync
