/*
 * Tests the hex and cost checks on their own, then drives the record through the settings table of
 * a CoreFixture, and ends with the full path from new words to an opened data key. sample_key
 * gives fixed bytes whose hex forms are spelled out in the constants, so expected texts do not
 * rest on the writer being tested. record builds JSON from raw parts, damaged ones included, and
 * put stores a text as it stands, bypassing stored_key_json. The secret store is installed only by
 * the tests that need one.
 */
#include "backup/stored_key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "storage/db.hpp"
#include "storage/secret_store.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::backup {
namespace {

using events::ChangeKind;

// The ASSERT stops this helper before error() is read from a successful result, but it returns
// only from the helper: the calling test goes on.
template <class T>
void expect_error(const Result<T>& result, CoreError::Kind kind, std::string_view text) {
  ASSERT_FALSE(result) << "expected: " << text;
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

// The three byte fields get different patterns, so swapped or shifted fields break equality:
// key_id runs a0 to af, salt 00 to 0f, and wrapped counts in threes up to 71 * 3 = 213, which
// still fits a byte.
StoredKey sample_key() {
  StoredKey key;
  for (std::size_t i = 0; i < 16; ++i) {
    key.key_id[i] = static_cast<std::uint8_t>(0xa0 + i);
    key.salt[i] = static_cast<std::uint8_t>(i);
  }
  key.params = crypto::kDefaultKdfParams;
  for (std::size_t i = 0; i < key.wrapped.size(); ++i) key.wrapped[i] = static_cast<std::uint8_t>(i * 3);
  return key;
}

constexpr std::string_view kSampleKeyId = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
constexpr std::string_view kSampleSalt = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kDefaultParams = "000001000300000001000000";

std::string wrapped_hex() { return crypto::hex_lower(sample_key().wrapped); }

// Takes raw texts instead of a StoredKey so that a test can pass parts of the wrong length or with
// bad digits. It also spells out the layout that stored_key_json is compared with.
std::string record(std::string_view key_id, std::string_view salt, std::string_view params, std::string_view wrapped) {
  return fmt::format(R"({{"keyId":"{}","salt":"{}","params":"{}","wrapped":"{}"}})", key_id, salt, params, wrapped);
}

std::string params_hex(crypto::KdfParams params) { return crypto::hex_lower(crypto::kdf_params_bytes(params)); }

// The store is created here but not installed in the core, which lets a test see how a device
// without a key store behaves.
class StoredKeyTest : public ::testing::Test {
 protected:
  vindrel_core::testing::CoreFixture fx;
  std::shared_ptr<secret_store::MemorySecretStore> store = std::make_shared<secret_store::MemorySecretStore>();

  void put(std::string_view text) { ASSERT_TRUE(settings::set_setting(*fx.core, kStoredKeySetting, text)); }
};

TEST(ParseHex16, ExactlyThirtyTwoHexDigitsOfEitherCase) {
  auto lower = parse_hex16(kSampleKeyId);
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, sample_key().key_id);
  EXPECT_EQ(parse_hex16("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"), lower);
  // The empty, 31-character and 33-character texts fail on length. The last three have the full 32
  // characters and reach the digit check, with a letter past f, a leading space and a minus sign,
  // forms that a looser number parser might let through.
  for (std::string_view bad : {"", "a0a1a2a3a4a5a6a7a8a9aaabacadaea", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0",
                               "g0a1a2a3a4a5a6a7a8a9aaabacadaeaf", " 0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
                               "a0a1a2a3a4a5a6a7a8a9aaabacadae-f"}) {
    EXPECT_FALSE(parse_hex16(bad)) << bad;
  }
}

// Each refused case puts one value out of range and keeps the other two inside, so a wrong answer
// points at a single bound. Values are given as memory, iterations, lanes.
TEST(CheckKdfParams, BoundsAreInclusive) {
  struct Case {
    crypto::KdfParams params;
    bool accepted;
  } cases[] = {
      {{8, 1, 1}, true},         {{1'048'576, 16, 8}, true}, {{8, 16, 8}, true},  {{65536, 3, 1}, true},
      {{7, 3, 1}, false},        {{4, 3, 1}, false},         {{1'048'577, 3, 1}, false},
      {{65536, 0, 1}, false},    {{65536, 17, 1}, false},    {{65536, 3, 0}, false}, {{65536, 3, 9}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}/{}", c.params.memory, c.params.iterations, c.params.lanes));
    auto checked = check_kdf_params(c.params);
    if (c.accepted) {
      ASSERT_TRUE(checked);
      EXPECT_EQ(*checked, c.params);
    } else {
      expect_error(checked, CoreError::Kind::Invalid, "параметры ключа в копии недопустимы");
    }
  }
}

TEST(StoredKeyJson, FixedLayoutOf279Characters) {
  std::string text = stored_key_json(sample_key());
  // The values take 32 + 32 + 24 + 144 = 232 characters; names, quotes and punctuation add the
  // other 47.
  EXPECT_EQ(text.size(), 279u);
  EXPECT_EQ(text, record(kSampleKeyId, kSampleSalt, kDefaultParams, wrapped_hex()));
}

TEST_F(StoredKeyTest, AbsentOrSoftDeletedMeansNoKey) {
  auto none = load_stored_key(*fx.core);
  // The Result and the optional inside it are checked separately: no key is a success that holds
  // nothing.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  put(stored_key_json(sample_key()));
  // Only the deletion mark changes. The row still holds a valid record, so an empty answer must
  // come from the mark.
  fx.exec("UPDATE settings SET deleted_at = 5 WHERE key = 'backup.key'");
  auto deleted = load_stored_key(*fx.core);
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
}

TEST_F(StoredKeyTest, SavedRecordReadsBackAndStaysOnThisDevice) {
  ASSERT_TRUE(save_stored_key(*fx.core, sample_key()));
  auto loaded = load_stored_key(*fx.core);
  // The first test is for the Result, the second for the optional; both must hold before the
  // double dereference below.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, sample_key());
  // synced 0 keeps the row out of sync: the change capture leaves it unstamped.
  EXPECT_EQ(fx.number("SELECT synced FROM settings WHERE key = 'backup.key'"), 0);
  EXPECT_EQ(fx.text("SELECT field_clocks FROM settings WHERE key = 'backup.key'"), "{}");
}

// The reader accepts more than the writer produces: upper-case hex, members in another order,
// unknown members, and whitespace around tokens. The third form nests a numeric keyId inside
// "note", which must neither count as a repeat nor replace the real one.
TEST_F(StoredKeyTest, ReadsLenientForms) {
  std::string upper = wrapped_hex();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string forms[] = {
      record("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", kSampleSalt, kDefaultParams, upper),
      fmt::format(R"({{"wrapped":"{}","params":"{}","salt":"{}","keyId":"{}"}})", wrapped_hex(), kDefaultParams,
                  kSampleSalt, kSampleKeyId),
      fmt::format(R"({{"note":{{"keyId":1}},"keyId":"{}","salt":"{}","x":[1,2],"params":"{}","wrapped":"{}"}})",
                  kSampleKeyId, kSampleSalt, kDefaultParams, wrapped_hex()),
      fmt::format(" {{ \"keyId\" : \"{}\" ,\n\"salt\":\"{}\",\t\"params\":\"{}\",\"wrapped\":\"{}\" }}\n ",
                  kSampleKeyId, kSampleSalt, kDefaultParams, wrapped_hex()),
  };
  for (const auto& text : forms) {
    SCOPED_TRACE(text);
    // Each form replaces the previous one under the same setting, so the load below sees only this
    // text.
    put(text);
    auto loaded = load_stored_key(*fx.core);
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ(**loaded, sample_key());
  }
}

// Each text breaks one rule: a part too short or too long, a missing member, a number in place of
// a string, text after the object, a repeated name, a bad digit, an array around a good record, or
// no JSON at all. The repeated keyId carries the same value twice and is still refused, because
// the count decides, not the value.
TEST_F(StoredKeyTest, DamagedRecordsAreCorruptAndLeftAlone) {
  const std::string w = wrapped_hex();
  const std::string damaged[] = {
      record(kSampleKeyId, kSampleSalt, kDefaultParams.substr(0, 22), w),
      fmt::format(R"({{"keyId":"{}","salt":"{}","params":"{}"}})", kSampleKeyId, kSampleSalt, kDefaultParams),
      fmt::format(R"({{"keyId":"{}","salt":"{}","params":7,"wrapped":"{}"}})", kSampleKeyId, kSampleSalt, w),
      record(kSampleKeyId, kSampleSalt, kDefaultParams, w) + "x",
      record(kSampleKeyId, kSampleSalt, kDefaultParams, w) + "{}",
      fmt::format(R"({{"keyId":"{}","keyId":"{}","salt":"{}","params":"{}","wrapped":"{}"}})", kSampleKeyId,
                  kSampleKeyId, kSampleSalt, kDefaultParams, w),
      record(kSampleKeyId.substr(2), kSampleSalt, kDefaultParams, w),
      record(kSampleKeyId, "zz0102030405060708090a0b0c0d0e0f", kDefaultParams, w),
      record(kSampleKeyId, kSampleSalt, kDefaultParams, w.substr(0, 142)),
      record(kSampleKeyId, kSampleSalt, kDefaultParams, w + "00"),
      fmt::format("[{}]", record(kSampleKeyId, kSampleSalt, kDefaultParams, w)),
      "",
      "not json",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    put(text);
    expect_error(load_stored_key(*fx.core), CoreError::Kind::Invalid, "запись ключа копий в настройках испорчена");
    // The failed load must leave the damaged text in the row exactly as it was put there.
    EXPECT_EQ(fx.text("SELECT value FROM settings WHERE key = 'backup.key'"), text);
  }
}

TEST_F(StoredKeyTest, CostsOutOfBoundsHaveTheirOwnText) {
  const std::pair<crypto::KdfParams, bool> cases[] = {
      {{4, 3, 1}, false}, {{1'048'577, 3, 1}, false}, {{8, 16, 8}, true}};
  for (const auto& [params, accepted] : cases) {
    SCOPED_TRACE(params_hex(params));
    // The costs are encoded as well-formed hex of the right length, so the record passes every
    // shape check and only the bounds can refuse it.
    put(record(kSampleKeyId, kSampleSalt, params_hex(params), wrapped_hex()));
    auto loaded = load_stored_key(*fx.core);
    if (accepted) {
      ASSERT_TRUE(loaded && *loaded);
      EXPECT_EQ((*loaded)->params, params);
    } else {
      expect_error(loaded, CoreError::Kind::Invalid, "параметры ключа в копии недопустимы");
    }
  }
}

TEST_F(StoredKeyTest, MarkWordsCheckedWithoutSnoozeWritesOnlyTheTime) {
  // Taken before the call, and compared with a second reading after it, so the stored time is
  // bracketed without a fixed clock.
  std::int64_t before = db::now_ms();
  ASSERT_TRUE(mark_words_checked(*fx.core));
  auto at = settings::get_setting_i64(*fx.core, kWordsCheckedAtSetting);
  ASSERT_TRUE(at && *at);
  EXPECT_GE(**at, before);
  EXPECT_LE(**at, db::now_ms());
  // The count has no deleted_at condition, so it also shows that no soft-deleted snooze row was
  // created.
  EXPECT_EQ(fx.number("SELECT COUNT(*) FROM settings WHERE key LIKE 'backup.%'"), 1);
  ASSERT_FALSE(fx.notices.empty());
  EXPECT_THAT(fx.notices.back(), ::testing::ElementsAre(ChangeKind::Settings));
}

TEST_F(StoredKeyTest, MarkWordsCheckedSoftDeletesTheSnooze) {
  ASSERT_TRUE(settings::set_setting(*fx.core, kCheckSnoozedUntilSetting, "999"));
  // An old time of 5 lets the later check tell a rewritten value from one left in place.
  ASSERT_TRUE(settings::set_setting(*fx.core, kWordsCheckedAtSetting, "5"));
  // The two setup writes send notices of their own; clearing them leaves only those of
  // mark_words_checked for the count at the end.
  fx.notices.clear();
  ASSERT_TRUE(mark_words_checked(*fx.core));
  auto snooze = settings::get_setting(*fx.core, kCheckSnoozedUntilSetting);
  ASSERT_TRUE(snooze);
  EXPECT_FALSE(*snooze);
  // The expression is 1 only when both stamps are equal and the row is dirty. The two columns
  // match because the update fills them from one bound value.
  EXPECT_EQ(fx.number("SELECT deleted_at = updated_at AND dirty = 1 FROM settings WHERE key = "
                      "'backup.checkSnoozedUntil'"),
            1);
  auto at = settings::get_setting_i64(*fx.core, kWordsCheckedAtSetting);
  ASSERT_TRUE(at && *at);
  EXPECT_GT(**at, 5);
  EXPECT_EQ(fx.notices.size(), 2u) << "one notice for each of the two transactions";
}

// Walks through the states in order: no record, a record without its data key, then both. Each
// state builds on the rows and keys left by the one before.
TEST_F(StoredKeyTest, RequireDataKeyNamesWhatIsMissing) {
  // Installed first, so that the second state fails for lack of the key and not for lack of a
  // store.
  fx.core->install_secret_store(store);
  expect_error(crypto::require_data_key(*fx.core), CoreError::Kind::Account,
               "ключа данных нет: войдите в аккаунт заново");

  ASSERT_TRUE(save_stored_key(*fx.core, sample_key()));
  expect_error(crypto::require_data_key(*fx.core), CoreError::Kind::Account,
               "ключа данных нет на устройстве: введите слова восстановления");

  auto data_key = crypto::new_data_key();
  ASSERT_TRUE(data_key);
  // Filed under the sample record's id, not the id that new_data_key made, because
  // require_data_key looks the key up by the id in the record.
  ASSERT_TRUE(crypto::store_data_key(*fx.core, sample_key().key_id, data_key->key));
  auto granted = crypto::require_data_key(*fx.core);
  ASSERT_TRUE(granted) << granted.error().message();
  EXPECT_EQ(granted->stored, sample_key());
  EXPECT_TRUE(granted->data_key == data_key->key);
  // Account texts reach the user without the "неверные данные: " prefix.
  EXPECT_EQ(CoreError::account("ключа данных нет: войдите в аккаунт заново").message(),
            "ключа данных нет: войдите в аккаунт заново");
}

TEST_F(StoredKeyTest, RequireDataKeyPassesOtherErrorsOn) {
  ASSERT_TRUE(save_stored_key(*fx.core, sample_key()));
  // A record exists but no store is installed, so the lookup itself fails; that error must arrive
  // unchanged, not as the Account text for a missing key.
  expect_error(crypto::require_data_key(*fx.core), CoreError::Kind::Invalid,
               "хранилище ключей на этом устройстве недоступно");
  fx.core->install_secret_store(store);
  // An empty object is valid JSON without the four members. It must count as corrupt, not as
  // absent, or the user would be told to sign in again.
  put("{}");
  expect_error(crypto::require_data_key(*fx.core), CoreError::Kind::Invalid,
               "запись ключа копий в настройках испорчена");
}

// The chain that confirming new words runs, and what entering them later does.
TEST_F(StoredKeyTest, NewWordsProtectTheDataKeyEndToEnd) {
  fx.core->install_secret_store(store);
  auto data_key = crypto::new_data_key();
  ASSERT_TRUE(data_key);
  auto entropy = crypto::random_bytes(kEntropyBytes);
  ASSERT_TRUE(entropy);
  crypto::SecretText phrase = entropy_to_phrase(*entropy);
  ASSERT_EQ(split_words(phrase.view()).size(), kWordCount);

  // Without a costs argument the default applies, which the check on params below confirms.
  auto stored = stored_key_for_words(phrase.view(), data_key->key_id, data_key->key);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->params, crypto::kDefaultKdfParams);
  ASSERT_TRUE(crypto::store_data_key(*fx.core, stored->key_id, data_key->key));
  // This is the record that the other-device part reads back; the re-issued one below is never
  // saved.
  ASSERT_TRUE(save_stored_key(*fx.core, *stored));

  // Words re-issued for the same key: same id, new salt and wrapping.
  auto again = stored_key_for_words(phrase.view(), data_key->key_id, data_key->key, {64, 1, 1});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key_id, stored->key_id);
  // The salt is random on each call, so even the same phrase and data key give a different record.
  // The costs differ here too.
  EXPECT_NE(again->salt, stored->salt);
  EXPECT_NE(again->wrapped, stored->wrapped);

  // Another device: the words typed in capitals, the stored record read back.
  std::string typed = phrase.str();
  for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The key derivation depends on the exact phrase text, so the capitals must be normalized before
  // deriving.
  auto normalized = normalize_words(typed);
  ASSERT_TRUE(normalized) << normalized.error().message();
  auto loaded = load_stored_key(*fx.core);
  ASSERT_TRUE(loaded && *loaded);
  // Salt and costs come from the loaded record, not from the variable still in memory, so this
  // also proves that the saved text carries all that the words need.
  auto kek = derive_words_kek(normalized->view(), (*loaded)->salt, (*loaded)->params);
  ASSERT_TRUE(kek);
  // The id given here must be the one used when wrapping, which is why the record stores it beside
  // the wrapped key.
  auto opened = unwrap_data_key(*kek, (*loaded)->wrapped, (*loaded)->key_id);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(*opened == data_key->key);
}

}  // namespace
}  // namespace vindrel_core::backup
