// The backup and recovery-words commands through the headless tool's code path (one
// "name<TAB>json" line in, one "ok|err<TAB>json" line out), the tool itself for saving
// with --save-path and picking with --open-path, and the block's place in the catalogue
// and the pages' client.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "backup/backup_file.hpp"
#include "backup/restore.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "backup/words_check.hpp"
#include "catalogue.hpp"
#include "frame/answer_testing.hpp"
#include "frame/line_testing.hpp"
#include "frame/save_dialog.hpp"
#include "frame/tool_testing.hpp"
#include "json/writer.hpp"
#include "schema/typescript.hpp"
#include "storage/crypto.hpp"
#include "storage/secret_store.hpp"
#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;
namespace vb = vindrel_core::backup;
using vindrel_core::testing::read_bytes;

using quembly_lib::testing::invalid;
// The text goes into the JSON without escaping, so it suits only messages free of quotes and
// backslashes.
std::string plain_error(std::string_view text) { return fmt::format("err\t{{\"message\":\"{}\"}}", text); }
// Adds the quotes and the escapes through the program's own writer, so the result can be compared
// with an answer or placed in an argument as it is.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// What "backup_words_new" answered, and the "checks" argument that types its check
// words back, each through `typed` (the word as the user might type it).
struct Issued {
  std::vector<std::string> words;
  // Positions count from 1 and the vector from 0: position 3 is words[2].
  std::vector<unsigned> check;

  std::string phrase() const {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }
  // For check positions 3 and 8 this gives two elements, built from words[2] and words[7]. The
  // format has no quotes around the word because json_text brings them.
  std::string checks(auto typed) const {
    std::string out;
    for (unsigned p : check) {
      out += fmt::format(R"({}{{"position":{},"word":{}}})", out.empty() ? "" : ",", p, json_text(typed(words[p - 1])));
    }
    return "{\"checks\":[" + out + "]}";
  }
  std::string checks() const {
    return checks([](const std::string& w) { return w; });
  }
};

// A valid phrase that is not the user's: the words of fixed entropy.
std::string other_phrase(std::uint8_t fill) {
  // The checksum word of such a phrase fits, so a command can refuse it only because it does not
  // match the stored key, not as a typing mistake.
  std::array<std::uint8_t, vb::kEntropyBytes> entropy{};
  entropy.fill(fill);
  return vb::entropy_to_phrase(entropy).str();
}

// Runs the commands against a core in a real folder, with a memory secret store, a picked-file
// slot and dialogs that answer fixed paths. The save and the open dialog answer the same path, so
// backup_pick opens what backup_save wrote unless a test puts other dialogs into the state.
class BackupCommands : public ::testing::Test,
                       protected vindrel_core::testing::CoreFixture,
                       protected quembly_lib::testing::CommandLines {
 protected:
  BackupCommands()
      : vindrel_core::testing::CoreFixture(Where::Folder),
        saved_(dir->path() / "копии" / "plavo.pvbak"),
        dialogs_(saved_.string(), saved_.string()) {
    // Makes the folder but not the file, so a test can tell that a refused save wrote nothing.
    fs::create_directories(saved_.parent_path());
    core->install_secret_store(store_);
    state_.core.set(core.get());
    state_.dialogs.set(&dialogs_);
    state_.picked.set(&picked_);
  }

  // A key missing from the answer leaves its list empty here, and the mismatch then shows in the
  // calling test.
  Issued issue() {
    json::Value answer = ok("backup_words_new");
    Issued out;
    if (const auto* words = answer.find("words")) {
      for (const auto& w : words->as_array()) out.words.push_back(w.as_string());
    }
    if (const auto* check = answer.find("check")) {
      for (const auto& p : check->as_array()) out.check.push_back(static_cast<unsigned>(p.as_uint()));
    }
    return out;
  }
  // Leaves the core with a stored key and its data key in the secret store. A second call issues
  // new words for the same data key.
  Issued confirmed_words() {
    Issued words = issue();
    EXPECT_EQ(run("backup_words_confirm", words.checks()), "ok\tnull");
    return words;
  }
  // A failed read gives nullopt too, the same as an absent setting.
  std::optional<std::string> setting(std::string_view key) {
    auto value = vindrel_core::settings::get_setting(*core, key);
    return value ? *value : std::nullopt;
  }
  // A failed ASSERT in a helper ends the helper only, and the calling test runs on.
  void set(std::string_view key, std::int64_t value) {
    ASSERT_TRUE(vindrel_core::settings::set_setting(*core, key, std::to_string(value)));
  }
  // A missing or null key gives -1, which is below the clock times it is compared with, so such a
  // check fails instead of passing by accident.
  std::int64_t number(const json::Value& v, std::string_view key) {
    const auto* found = v.find(key);
    return found && !found->is_null() ? static_cast<std::int64_t>(found->to_double()) : -1;
  }
  bool flag(const json::Value& v, std::string_view key) {
    const auto* found = v.find(key);
    return found && found->as_bool();
  }
  // A key that is absent does not count as null: it has to be there with a null value.
  bool is_null(const json::Value& v, std::string_view key) {
    const auto* found = v.find(key);
    return found && found->is_null();
  }
  // Deletes the data key from the secret store, where it is filed under its key id in lowercase
  // hex. The stored key in the settings stays, which gives the state hasKey true with keyOnDevice
  // false.
  void drop_data_key() {
    auto stored = vb::load_stored_key(*core);
    ASSERT_TRUE(stored && *stored);
    ASSERT_TRUE(store_->delete_secret(vindrel_core::crypto::hex_lower((*stored)->key_id)));
  }

  // Held by the test as well as by the core, so that drop_data_key can remove a secret the core
  // counts on.
  std::shared_ptr<vindrel_core::secret_store::MemorySecretStore> store_ =
      std::make_shared<vindrel_core::secret_store::MemorySecretStore>();
  // Has to stand before dialogs_, whose constructor reads it: members are initialised in the order
  // of their declaration.
  fs::path saved_;
  lib::FixedPathSaveDialogs dialogs_;
  vb::PickedBackup picked_;
};

TEST_F(BackupCommands, NewWordsConfirmedWithTheirCheckWordsBecomeTheStoredKey) {
  EXPECT_EQ(run("backup_status"),
            "ok\t{\"hasKey\":false,\"keyOnDevice\":false,\"lastBackupAt\":null,\"wordsCheckedAt\":null,"
            "\"checkDue\":false}");
  Issued words = issue();
  ASSERT_EQ(words.words.size(), 12u);
  for (const auto& w : words.words) EXPECT_TRUE(vb::word_index(w)) << w;
  EXPECT_TRUE(vb::phrase_entropy(words.phrase())) << "the checksum word fits";
  ASSERT_EQ(words.check.size(), 2u);
  // The two positions come in ascending order, and the strict comparison also rules out the same
  // word being asked for twice.
  EXPECT_LT(words.check[0], words.check[1]);
  EXPECT_GE(words.check[0], 1u);
  EXPECT_LE(words.check[1], 12u);
  // Nothing is stored before the confirmation, the words nowhere at all.
  EXPECT_EQ(setting(vb::kStoredKeySetting), std::nullopt);

  // Letter case and blanks around a word do not count against it.
  auto shouted = [](const std::string& w) {
    // The shift works for the letters a to z only, which is all these words contain: 'c' is 99,
    // and 99 - 97 + 65 gives 67, 'C'.
    std::string up = w;
    for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
    // The no-break space is not an ASCII blank, so trimming that knows only spaces and tabs would
    // leave it on the word and fail the confirmation.
    return " \t" + up + "\u00A0";
  };
  // Read before the confirmation, because confirming counts as the first check of the words:
  // wordsCheckedAt cannot be earlier than this.
  const std::int64_t before = vindrel_core::db::now_ms();
  EXPECT_EQ(run("backup_words_confirm", words.checks(shouted)), "ok\tnull");
  json::Value status = ok("backup_status");
  EXPECT_TRUE(flag(status, "hasKey"));
  EXPECT_TRUE(flag(status, "keyOnDevice"));
  EXPECT_FALSE(flag(status, "checkDue"));
  EXPECT_TRUE(is_null(status, "lastBackupAt"));
  const std::int64_t checked = number(status, "wordsCheckedAt");
  EXPECT_GE(checked, before);

  // The words open the stored key; the pending words are used up.
  auto stored = vb::load_stored_key(*core);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->params, vindrel_core::crypto::kDefaultKdfParams);
  EXPECT_TRUE(vb::unlock_with_words(**stored, words.phrase()));
  EXPECT_EQ(run("backup_words_confirm", words.checks()), invalid("слова устарели: начните заново"));
}

TEST_F(BackupCommands, AConfirmationIsRefusedAtTheFirstWrongPositionAndKeepsTheWords) {
  Issued words = issue();
  const unsigned low = words.check[0];
  const unsigned high = words.check[1];
  auto item = [&](unsigned position, std::string_view word) {
    return fmt::format(R"({{"position":{},"word":{}}})", position, json_text(word));
  };
  const std::string& w_low = words.words[low - 1];
  const std::string& w_high = words.words[high - 1];
  struct Case {
    const char* label;
    std::string checks;
    std::string answer;
  };
  // The expected answer names the lowest position that fails, whatever the order of the elements.
  // With the two words swapped both are wrong, and the lower one is reported.
  const std::vector<Case> refusals = {
      {"the two words swapped", item(low, w_high) + "," + item(high, w_low),
       invalid(fmt::format("слово {} не совпадает", low))},
      {"the larger position missing", item(low, w_low), invalid(fmt::format("слово {} не совпадает", high))},
      {"nothing typed", "", invalid(fmt::format("слово {} не совпадает", low))},
      {"only the first element of a position counts", item(low, "zoo") + "," + item(low, w_low) + "," + item(high, w_high),
       invalid(fmt::format("слово {} не совпадает", low))},
      {"a word inside another", item(low, w_low + "s") + "," + item(high, w_high),
       invalid(fmt::format("слово {} не совпадает", low))},
  };
  // The refusals run one after another against the same pending words. If one of them used the
  // words up, the next would answer that they are out of date instead of naming a position.
  for (const auto& c : refusals) {
    EXPECT_EQ(run("backup_words_confirm", "{\"checks\":[" + c.checks + "]}"), c.answer) << c.label;
  }
  // A position has 8 bits and ends at 255, so 300 is refused while the arguments are read and the
  // command does not run. Such an error is a bare JSON string, not an object with a message.
  EXPECT_EQ(run("backup_words_confirm", R"({"checks":[{"position":300,"word":"x"}]})"),
            "err\t\"invalid args `checks` for command `backup_words_confirm`: "
            "invalid value: integer `300`, expected u8\"");
  EXPECT_EQ(setting(vb::kStoredKeySetting), std::nullopt);

  // Still pending: extra elements for other positions and a second element after a
  // right first one are ignored.
  std::string accepted = item(high, w_high) + "," + item(low, w_low) + "," + item(low, "zoo");
  // Adds a wrong word for each of the ten positions that were not asked for.
  for (unsigned p = 1; p <= 12; ++p) {
    if (p != low && p != high) accepted += "," + item(p, "zoo");
  }
  EXPECT_EQ(run("backup_words_confirm", "{\"checks\":[" + accepted + "]}"), "ok\tnull");
}

TEST_F(BackupCommands, OnlyTheLatestWordsCanBeConfirmedAndCancelWipesThem) {
  Issued first = issue();
  Issued second = issue();
  // Two equal draws would make the rest of the test meaningless.
  ASSERT_NE(first.phrase(), second.phrase());
  // The first words typed at the second positions are not the pending words.
  auto first_at_second = [&] {
    std::string out;
    for (unsigned p : second.check) {
      out += fmt::format(R"({}{{"position":{},"word":"{}"}})", out.empty() ? "" : ",", p, first.words[p - 1]);
    }
    return "{\"checks\":[" + out + "]}";
  }();
  // The two phrases may share a word by chance, so the position refused first is not fixed and
  // only the start of the answer is compared.
  EXPECT_TRUE(run("backup_words_confirm", first_at_second).starts_with("err\t")) << first_at_second;

  EXPECT_EQ(run("backup_words_cancel"), "ok\tnull");
  // The refused confirmation above left the second words pending. The right words now fail, so it
  // is the cancel that removed them.
  EXPECT_EQ(run("backup_words_confirm", second.checks()), invalid("слова устарели: начните заново"));
  EXPECT_EQ(run("backup_words_cancel"), "ok\tnull");  // on an empty slot too
}

TEST_F(BackupCommands, NewWordsForAnExistingKeyRewrapTheSameDataKey) {
  confirmed_words();
  auto before = vb::load_stored_key(*core);
  ASSERT_TRUE(before && *before);
  // Kept from before the second confirmation, to be compared with the key that the new words open.
  auto data_key = vindrel_core::crypto::load_data_key(*core, (*before)->key_id);
  ASSERT_TRUE(data_key && *data_key);

  Issued again = confirmed_words();
  auto after = vb::load_stored_key(*core);
  ASSERT_TRUE(after && *after);
  // The same key id with a new salt means that the data key was kept and only its wrapping
  // changed. The comparison further down confirms it on the key itself.
  EXPECT_EQ((*after)->key_id, (*before)->key_id);
  EXPECT_NE((*after)->salt, (*before)->salt);
  auto reopened = vb::unlock_with_words(**after, again.phrase());
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(*reopened == **data_key);

  // Without the data key on this device there is nothing to wrap: refused before any
  // draw, and words pending from before stay confirmable.
  Issued pending = issue();
  drop_data_key();
  EXPECT_EQ(run("backup_words_new"),
            invalid("ключа копий нет на этом устройстве: сначала введите нынешние слова"));
  EXPECT_EQ(run("backup_words_confirm", pending.checks()), "ok\tnull");
}

TEST_F(BackupCommands, VerifyAndUnlockProveTheWordsAgainstTheStoredKey) {
  // The stored key is looked for before the words are judged: a single "x" is refused because
  // nothing is stored yet, not for its word count.
  for (std::string_view command : {"backup_words_verify", "backup_unlock"}) {
    EXPECT_EQ(run(command, R"({"words":"x"})"), invalid("слова восстановления ещё не записаны")) << command;
  }
  Issued words = confirmed_words();
  // A list number in front and a line break at the end must not count against a phrase typed from
  // a numbered sheet.
  const std::string right = fmt::format(R"({{"words":{}}})", json_text("1. " + words.phrase() + "\n"));
  const std::string wrong = fmt::format(R"({{"words":{}}})", json_text(other_phrase(9)));
  // Guards the test itself: if the random words happened to equal the fixed phrase, the wrong
  // answer would be the right one.
  ASSERT_NE(other_phrase(9), words.phrase());

  set(vb::kWordsCheckedAtSetting, 5);
  set(vb::kCheckSnoozedUntilSetting, 7);
  // The times 5 and 7 set above cannot come from the clock, so both a kept value and a rewritten
  // one are plain to see.
  EXPECT_EQ(run("backup_words_verify", wrong), "ok\tfalse");
  EXPECT_EQ(setting(vb::kWordsCheckedAtSetting), "5");  // a false answer changes nothing
  // Words of the right form that do not fit are answered with false, but a wrong number of words
  // is an error.
  EXPECT_EQ(run("backup_words_verify", R"({"words":"abandon abandon"})"),
            invalid("нужно 12 слов, введено 2"));
  EXPECT_EQ(run("backup_words_verify", right), "ok\ttrue");
  EXPECT_NE(setting(vb::kWordsCheckedAtSetting), "5");
  EXPECT_EQ(setting(vb::kCheckSnoozedUntilSetting), std::nullopt);  // the proof ends the snooze

  // On a device that lacks the data key the words put it back.
  drop_data_key();
  EXPECT_FALSE(flag(ok("backup_status"), "keyOnDevice"));
  // Unlocking treats unfitting words as an error where verifying answers false, and the status
  // after it shows that no key was put into the store.
  EXPECT_EQ(run("backup_unlock", wrong), invalid("слова не подходят"));
  EXPECT_FALSE(flag(ok("backup_status"), "keyOnDevice"));
  EXPECT_EQ(run("backup_unlock", right), "ok\tnull");
  EXPECT_TRUE(flag(ok("backup_status"), "keyOnDevice"));
}

TEST_F(BackupCommands, TheWordsCheckFallsDueAfter182DaysAndASnoozePutsItOff) {
  const std::int64_t now = vindrel_core::db::now_ms();
  // Without a stored key the check is never due, whatever the settings say.
  set(vb::kWordsCheckedAtSetting, 1);
  // The old time is still reported as it was set, while checkDue stays false for want of a key.
  json::Value keyless = ok("backup_status");
  EXPECT_FALSE(flag(keyless, "checkDue"));
  EXPECT_EQ(number(keyless, "wordsCheckedAt"), 1);

  // Confirming writes the check time as well, so each case below sets its own time again.
  confirmed_words();
  struct Case {
    const char* label;
    std::int64_t checked_at;
    bool due;
  };
  // The value of now was read at the start of the test, so by the time of the status call a check
  // is a little older than its case says. That cannot undo a due case, and the first case has
  // 60,000 ms to spare before it would fall due.
  for (const Case& c : {
           Case{"checked a minute within the interval", now - vb::kWordsCheckIntervalMs + 60'000, false},
           Case{"checked exactly the interval ago", now - vb::kWordsCheckIntervalMs, true},
           Case{"checked longer ago than the interval", now - vb::kWordsCheckIntervalMs - 60'000, true},
       }) {
    set(vb::kWordsCheckedAtSetting, c.checked_at);
    EXPECT_EQ(flag(ok("backup_status"), "checkDue"), c.due) << c.label;
  }

  // A snooze silences a due check for 7 days.
  const std::int64_t before_snooze = vindrel_core::db::now_ms();
  EXPECT_EQ(run("backup_check_snooze"), "ok\tnull");
  auto until = vindrel_core::settings::get_setting_i64(*core, vb::kCheckSnoozedUntilSetting);
  ASSERT_TRUE(until && *until);
  // The command reads the clock at some moment between the two readings of this test, so the end
  // of the snooze is held between two bounds instead of compared with one value.
  EXPECT_GE(**until, before_snooze + vb::kWordsCheckSnoozeMs);
  EXPECT_LE(**until, vindrel_core::db::now_ms() + vb::kWordsCheckSnoozeMs);
  json::Value snoozed = ok("backup_status");
  EXPECT_FALSE(flag(snoozed, "checkDue"));
  // A snooze that ended leaves the check due again.
  set(vb::kCheckSnoozedUntilSetting, now - 1000);
  // The last case above left the check time past its interval, and the snooze now lies a second in
  // the past, so nothing holds the check back.
  EXPECT_TRUE(flag(ok("backup_status"), "checkDue"));
}

TEST_F(BackupCommands, SaveWritesTheChosenFileAndPickReadsItsHeader) {
  // Cancelled, or before any words: nothing is written.
  lib::FixedPathSaveDialogs cancelled(std::nullopt);
  state_.dialogs.set(&cancelled);
  // The dialog is asked before the copy is built, so a cancel answers null even on a device
  // without a key. With a path chosen, the same device is refused because no words are recorded.
  EXPECT_EQ(run("backup_save", R"({"suggestedName":"копия"})"), "ok\tnull");
  EXPECT_EQ(run("backup_pick"), "ok\tnull");
  state_.dialogs.set(&dialogs_);
  EXPECT_EQ(run("backup_save", R"({"suggestedName":"копия"})"), invalid("сначала запишите слова восстановления"));
  EXPECT_FALSE(fs::exists(saved_));
  EXPECT_EQ(run("backup_restore", R"({"words":null})"), plain_error("файл копии не выбран"));

  Issued words = confirmed_words();
  // A target that a file cannot replace (a folder): refused, the folder keeps what it
  // held, no part file stays beside it, and no save is recorded.
  const fs::path folder = dir->path() / "папка";
  fs::create_directories(folder / "внутри");
  lib::FixedPathSaveDialogs into_folder(folder.string());
  state_.dialogs.set(&into_folder);
  // The failure names the folder itself and not a part file, because the target is what could not
  // be replaced.
  EXPECT_EQ(run("backup_save", R"({"suggestedName":"x"})"),
            fmt::format("err\t{{\"message\":\"не удалось обратиться к файлу {}: Is a directory\"}}", folder.string()));
  EXPECT_TRUE(fs::is_directory(folder / "внутри"));
  // A part file is written beside its target, so the search runs in the parent of the chosen
  // folder.
  for (const auto& entry : fs::directory_iterator(dir->path())) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
  EXPECT_TRUE(is_null(ok("backup_status"), "lastBackupAt"));
  state_.dialogs.set(&dialogs_);

  // The temporary stream is closed at the end of this statement, so the old text is on disk before
  // the save starts.
  std::ofstream(saved_) << "an older file under the chosen name, replaced whole";
  // A blank suggestion does no harm, since the path comes from the dialog; the answer is that
  // path.
  EXPECT_EQ(run("backup_save", R"({"suggestedName":"  "})"), "ok\t" + json_text(saved_.string()));
  const std::string file = read_bytes(saved_);
  EXPECT_TRUE(file.starts_with("PVBK")) << file.substr(0, 8);
  // Two neighbouring words are searched for, because one short word could turn up in the file's
  // bytes by chance.
  EXPECT_EQ(file.find(words.words[0] + " " + words.words[1]), std::string::npos);
  for (const auto& entry : fs::directory_iterator(saved_.parent_path())) {
    EXPECT_EQ(entry.path(), saved_) << "no part file is left";
  }
  auto header = vb::parse_header(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  ASSERT_TRUE(header);
  // The header's time is set while the copy is built and lastBackupAt after the file is written,
  // so the second cannot be the earlier one.
  EXPECT_EQ(number(ok("backup_status"), "lastBackupAt") >= static_cast<std::int64_t>(header->created_at), true);

  // The pick answers from the header alone and asks for no words. keyOnDevice is true because the
  // copy was made with this device's key.
  EXPECT_EQ(run("backup_pick"), fmt::format("ok\t{{\"createdAt\":{},\"schemaVersion\":{},\"keyOnDevice\":true}}",
                                            header->created_at, vindrel_core::db::kSchemaVersion));
  ASSERT_TRUE(picked_.copy());
  EXPECT_EQ(picked_.copy()->size(), file.size());

  // A file that is no backup, or none at all, leaves the picked bytes as they were.
  const fs::path other = dir->path() / "заметка.txt";
  std::ofstream(other) << "not a backup";
  struct Case {
    const char* label;
    fs::path path;
    std::string answer_prefix;
  };
  // A sparse file one byte past the format's limit: refused by its size, unread.
  const fs::path huge = dir->path() / "огромная.pvbak";
  std::ofstream(huge) << "PVBK";
  fs::resize_file(huge, vb::kFileLimit + 1);
  for (const Case& c : {Case{"not a backup", other, invalid("это не файл копии Plavo")},
                        Case{"above the format's limit", huge, invalid("файл копии слишком большой")},
                        Case{"no such file", dir->path() / "нет.pvbak", "err\t{\"message\":\"файл не прочитался: "}}) {
    // The first argument is the answer of the save dialog, left unset here; the second is the path
    // that the open dialog gives.
    lib::FixedPathSaveDialogs opening(std::nullopt, c.path.string());
    state_.dialogs.set(&opening);
    // Only the start is compared, because the answer for the absent file ends in the system's own
    // text. The second pick, in the message, runs only if the check fails.
    EXPECT_TRUE(run("backup_pick").starts_with(c.answer_prefix)) << c.label << ": " << run("backup_pick");
    // The slot still holds the copy picked earlier; its size is enough to tell it from these
    // files.
    EXPECT_EQ(picked_.copy()->size(), file.size()) << c.label;
  }
  state_.dialogs.set(&dialogs_);

  // Another device's copy: its key is not here.
  drop_data_key();
  EXPECT_TRUE(run("backup_pick").ends_with(",\"keyOnDevice\":false}")) << run("backup_pick");
}

// The part file is "‹chosen path›.‹UUID v7›.part" beside the target; a failure names the
// file that could not be reached, and a location given as a file URL is written too.
TEST_F(BackupCommands, SaveWritesThroughAPartFileNamedAfterTheChosenPath) {
  confirmed_words();
  // The parent folder does not exist, so the save stops at creating the part file, and the error
  // names that file instead of the target.
  const fs::path missing = dir->path() / "нет такой папки" / "plavo.pvbak";
  lib::FixedPathSaveDialogs into_missing(missing.string());
  state_.dialogs.set(&into_missing);
  const std::string refused = run("backup_save", R"({"suggestedName":"x"})");
  // The prefix ends with the dot after the chosen path and the suffix begins at ".part", so what
  // is left between them is the UUID.
  const std::string prefix = fmt::format("err\t{{\"message\":\"не удалось обратиться к файлу {}.", missing.string());
  const std::string suffix = ".part: No such file or directory\"}";
  ASSERT_TRUE(refused.starts_with(prefix) && refused.ends_with(suffix)) << refused;
  const std::string id = refused.substr(prefix.size(), refused.size() - prefix.size() - suffix.size());
  // The third group has to begin with 7, the version, and the fourth with 8, 9, a or b, the
  // variant.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_TRUE(is_null(ok("backup_status"), "lastBackupAt"));

  // The path contains Cyrillic letters that are not percent-encoded here, and the save has to
  // reach the file all the same. The answer repeats the URL, not the path behind it.
  const std::string url = "file://" + saved_.string();
  lib::FixedPathSaveDialogs into_url(url);
  state_.dialogs.set(&into_url);
  EXPECT_EQ(run("backup_save", R"({"suggestedName":"x"})"), "ok\t" + json_text(url));
  EXPECT_TRUE(read_bytes(saved_).starts_with("PVBK"));
  EXPECT_FALSE(is_null(ok("backup_status"), "lastBackupAt"));
}

// A device that never ends, a FIFO without a writer and a folder are refused from their
// opened descriptor, at once, and the bytes of the earlier pick stay.
TEST_F(BackupCommands, PickRefusesAnythingButARegularFileWithoutWaitingForIt) {
  confirmed_words();
  ASSERT_EQ(run("backup_save", R"({"suggestedName":"x"})"), "ok\t" + json_text(saved_.string()));
  ASSERT_TRUE(ok("backup_pick").find("createdAt"));
  // Remembered from a pick that worked, to show after each refusal that the slot was not touched.
  const std::size_t picked_size = picked_.copy()->size();
  const fs::path fifo = dir->path() / "канал";
  // Nothing opens the FIFO for writing, so an ordinary open for reading would block. An answer in
  // time shows that the pick does not wait for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir->path() / "папка.pvbak";
  fs::create_directories(folder);
  for (const fs::path& path : {fs::path("/dev/zero"), fifo, folder}) {
    SCOPED_TRACE(path.string());
    lib::FixedPathSaveDialogs opening(std::nullopt, path.string());
    state_.dialogs.set(&opening);
    // Runs on its own thread so that the wait can be limited. A future from std::async waits for
    // its thread when it is destroyed, so a stuck pick has to be released below or the test itself
    // would hang.
    auto answer = std::async(std::launch::async, [&] { return run("backup_pick"); });
    if (answer.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
      ADD_FAILURE() << "the pick did not answer";
      // A reader stuck in open() on the FIFO is let go by a writer that comes and goes.
      if (int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
    // One message covers all three: what counts is that the path is not a regular file, not which
    // kind it is.
    EXPECT_EQ(answer.get(), plain_error("файл не прочитался: это не обычный файл"));
    EXPECT_EQ(picked_.copy()->size(), picked_size);
  }
}

TEST_F(BackupCommands, RestoreBringsTheCopyBackAndWipesPendingWords) {
  const std::string task = ok("task_create", R"({"task":{"title":"Отчёт","color":"sky"}})").find("id")->as_string();
  Issued words = confirmed_words();
  ASSERT_EQ(run("backup_save", R"({"suggestedName":"x"})"), "ok\t" + json_text(saved_.string()));
  ASSERT_TRUE(ok("backup_pick").find("createdAt"));
  // Deleted after the copy was saved, so the task found below can only have come from the copy.
  ASSERT_EQ(run("task_delete", fmt::format(R"({{"id":"{}"}})", task)).substr(0, 3), "ok\t");

  // Issued between the pick and the restore, so these words are still pending when the data is
  // replaced.
  Issued pending = issue();
  // No words are needed here, because the data key of this copy is still on the device.
  EXPECT_EQ(run("backup_restore", R"({"words":null})"), "ok\tnull");
  EXPECT_TRUE(run("task", fmt::format(R"({{"id":"{}"}})", task)).find("\"Отчёт\"") != std::string::npos);
  // Words issued before the restore belong to the replaced data.
  EXPECT_EQ(run("backup_words_confirm", pending.checks()), invalid("слова устарели: начните заново"));
  // A successful restore empties the slot, so the next one is refused until a file is picked
  // again.
  EXPECT_EQ(picked_.copy(), std::nullopt);
  EXPECT_EQ(run("backup_restore", R"({"words":null})"), plain_error("файл копии не выбран"));
}

TEST_F(BackupCommands, ThePickAndRestoreNameTheStateTheyLack) {
  // Has a core and dialogs but no slot for a picked file. Both commands have to name that missing
  // field together with their own name, in a bare string and not in an object with a message.
  lib::ManagedState without_picked;
  without_picked.core.set(core.get());
  without_picked.dialogs.set(&dialogs_);
  for (std::string_view command : {"backup_pick", "backup_restore"}) {
    std::string line = answer_line(without_picked, std::string(command) + "\t{}");
    EXPECT_TRUE(line.starts_with("err\t\"state not managed for field `picked` on command `" + std::string(command)))
        << line;
  }
}

using quembly_lib::testing::run_tool;
using quembly_lib::testing::ToolRun;

// Words made on one device, a backup saved by the tool, and the copy restored by a
// second tool into a fresh data folder, first without and then with the words.
TEST(BackupThroughTheTool, SavePathWritesTheCopyAndOpenPathRestoresItElsewhere) {
  vindrel_core::testing::TempDir dir;
  const fs::path first = dir.path() / "first";
  const fs::path fresh = dir.path() / "fresh";
  const fs::path copy = dir.path() / "копия.pvbak";
  std::string task;
  std::string phrase;
  {
    // The enclosing block closes this core before the tool opens the same folder.
    auto core = vindrel_core::db::Core::open(first);
    ASSERT_TRUE(core);
    (*core)->install_secret_store(std::make_shared<vindrel_core::secret_store::MemorySecretStore>());
    lib::ManagedState state;
    state.core.set(core->get());
    auto line = [&](std::string_view l) { return answer_line(state, l); };
    auto created = json::parse(line("task_create\t{\"task\":{\"title\":\"Позвонить\",\"color\":\"sky\"}}").substr(3));
    ASSERT_TRUE(created && created->find("id"));
    task = created->find("id")->as_string();
    auto issued = json::parse(line("backup_words_new").substr(3));
    ASSERT_TRUE(issued && issued->find("words"));
    std::vector<std::string> words;
    for (const auto& w : issued->find("words")->as_array()) words.push_back(w.as_string());
    std::string checks;
    for (const auto& p : issued->find("check")->as_array()) {
      // The position goes into the argument as issued, from 1, and is lowered by one only to index
      // the words.
      checks += fmt::format(R"({}{{"position":{},"word":"{}"}})", checks.empty() ? "" : ",", p.as_uint(),
                            words[p.as_uint() - 1]);
    }
    ASSERT_EQ(line("backup_words_confirm\t{\"checks\":[" + checks + "]}"), "ok\tnull");
    for (const auto& w : words) phrase += (phrase.empty() ? "" : " ") + w;
  }
  const std::string words_arg = fmt::format("{{\"words\":{}}}", json_text(phrase));

  // The tool's memory store starts empty: the words put the key back, then the save.
  ToolRun saving = run_tool(
      fmt::format("--data-dir '{}' --secret-store memory --save-path '{}'", first.string(), copy.string()),
      "backup_unlock\t" + words_arg + "\nbackup_save\t{\"suggestedName\":\"копия\"}\nbackup_status\n",
      dir.path() / "err1");
  EXPECT_EQ(saving.exit_code, 0) << read_bytes(dir.path() / "err1");
  EXPECT_TRUE(saving.out.starts_with("ok\tnull\nok\t" + json_text(copy.string()) + "\n")) << saving.out;
  // The 1 is the first digit of the present time in milliseconds; it tells a recorded time from
  // null without fixing the time.
  EXPECT_NE(saving.out.find("\"lastBackupAt\":1"), std::string::npos) << saving.out;
  EXPECT_TRUE(read_bytes(copy).starts_with("PVBK"));
  // The phrase was typed into the tool, and no answer may repeat it.
  EXPECT_EQ(saving.out.find(phrase), std::string::npos);

  // Sent before and after the restore that succeeds: the first answer is null, the second holds
  // the task.
  const std::string task_line = fmt::format("task\t{{\"id\":\"{}\"}}\n", task);
  // The memory store of this new process has no data key, so the restore without words is refused.
  // The one with words then has to succeed on the same pick, which shows that a refused restore
  // keeps the picked bytes.
  ToolRun restoring = run_tool(
      fmt::format("--data-dir '{}' --secret-store memory --open-path '{}'", fresh.string(), copy.string()),
      "backup_pick\nbackup_restore\t{\"words\":null}\n" + task_line + "backup_restore\t" + words_arg + "\n" +
          task_line + "backup_status\n",
      dir.path() / "err2");
  EXPECT_EQ(restoring.exit_code, 0) << read_bytes(dir.path() / "err2");
  std::vector<std::string> answers;
  // Only text ended by a line break counts as an answer, so a last answer cut short would give 5
  // lines instead of the 6 expected below.
  for (std::size_t at = 0, end; (end = restoring.out.find('\n', at)) != std::string::npos; at = end + 1) {
    answers.push_back(restoring.out.substr(at, end - at));
  }
  ASSERT_EQ(answers.size(), 6u) << restoring.out;
  EXPECT_TRUE(answers[0].starts_with("ok\t{\"createdAt\":")) << answers[0];
  EXPECT_TRUE(answers[0].ends_with(fmt::format(",\"schemaVersion\":{},\"keyOnDevice\":false}}",
                                               vindrel_core::db::kSchemaVersion)))
      << answers[0];
  EXPECT_EQ(answers[1], invalid("ключа этой копии нет на устройстве: введите слова восстановления"));
  EXPECT_EQ(answers[2], "ok\tnull") << "the task is not there before the restore";
  EXPECT_EQ(answers[3], "ok\tnull");
  EXPECT_NE(answers[4].find("\"Позвонить\""), std::string::npos) << answers[4];
  // The restore brings the stored key along with the data and puts the data key into this
  // process's store, so keyOnDevice is true without a separate backup_unlock.
  EXPECT_NE(answers[5].find("\"hasKey\":true,\"keyOnDevice\":true"), std::string::npos) << answers[5];

  // Without --open-path the pick is cancelled.
  ToolRun cancelled = run_tool(fmt::format("--data-dir '{}'", fresh.string()), "backup_pick\n", dir.path() / "err3");
  EXPECT_EQ(cancelled.out, "ok\tnull\n");
}

// The tool answers a pick of a device or a FIFO with the refusal and reads on; a run
// that hangs or dies on either is cut off by the time limit and fails here.
TEST(BackupThroughTheTool, OpenPathOfADeviceOrAFifoIsRefusedAndTheToolGoesOn) {
  vindrel_core::testing::TempDir dir;
  const fs::path fifo = dir.path() / "канал";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int run_number = 0;
  for (const fs::path& path : {fs::path("/dev/zero"), fifo}) {
    SCOPED_TRACE(path.string());
    const fs::path err = dir.path() / fmt::format("err{}", ++run_number);
    // The command after the pick has two uses: its answer shows that the tool is still reading its
    // input, and its refusal shows that nothing was put into the slot.
    ToolRun picking = run_tool(fmt::format("--data-dir '{}' --open-path '{}'", (dir.path() / "data").string(),
                                           path.string()),
                               "backup_pick\nbackup_restore\t{\"words\":null}\n", err, /*time_limit_s=*/30);
    EXPECT_EQ(picking.exit_code, 0) << read_bytes(err);
    EXPECT_EQ(picking.out, plain_error("файл не прочитался: это не обычный файл") + "\n" +
                               plain_error("файл копии не выбран") + "\n");
  }
}

TEST(BackupCatalogue, EntriesSitBetweenTheAccountAndTheRoadmapsWithTheirSignatures) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const std::vector<std::string_view> block = {
      "backup_status", "backup_words_new",    "backup_words_confirm", "backup_words_cancel", "backup_unlock",
      "backup_words_verify", "backup_check_snooze", "backup_save",     "backup_pick",         "backup_restore"};
  // The last account command marks the start of the block. If it were missing, first would be the
  // size plus one, and the next check would stop the test before names is indexed.
  const std::size_t first =
      static_cast<std::size_t>(std::find(names.begin(), names.end(), "account_device_revoke") - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;
  EXPECT_EQ(names[first + block.size()], "roadmaps");
  for (auto name : block) {
    const CommandSpec* spec = find_command(name);
    ASSERT_TRUE(spec) << name;
    // These two run in the call itself; the other eight are asynchronous.
    const bool in_call = name == "backup_words_cancel" || name == "backup_check_snooze";
    EXPECT_EQ(spec->kind, in_call ? Kind::InCall : Kind::Async) << name;
    EXPECT_EQ(spec->available, nullptr) << name;
    // The remaining four, cancelling, unlocking, verifying and snoozing, carry no doc text. A text
    // added to one of them at its registration has to be added to this list too.
    const bool documented = name == "backup_status" || name == "backup_words_new" || name == "backup_words_confirm" ||
                            name == "backup_save" || name == "backup_pick" || name == "backup_restore";
    EXPECT_EQ(!spec->doc.empty(), documented) << name;
  }
  // Cancelling returns void and cannot fail, while snoozing, the other command that runs in the
  // call, returns a Status.
  EXPECT_EQ(find_command("backup_words_cancel")->result_form, ResultForm::None);

  // The C++ types show through in the client: an optional string becomes string | null, and a
  // vector of WordCheck becomes WordCheck[].
  const std::string client = schema::render_typescript(lib::build_interface_schema());
  for (std::string_view expected : {
           "  backupStatus(): Promise<CommandResult<BackupStatus>> {\n",
           "  backupWordsNew(): Promise<CommandResult<NewWords>> {\n",
           "  backupWordsConfirm(checks: WordCheck[]): Promise<CommandResult<null>> {\n",
           // Not wrapped in the envelope: it cannot fail, and the page still receives null.
           "  backupWordsCancel(): Promise<null> {\n",
           "  backupUnlock(words: string): Promise<CommandResult<null>> {\n",
           "  backupWordsVerify(words: string): Promise<CommandResult<boolean>> {\n",
           "  backupSave(suggestedName: string): Promise<CommandResult<string | null>> {\n",
           "  backupPick(): Promise<CommandResult<BackupInfo | null>> {\n",
           "  backupRestore(words: string | null): Promise<CommandResult<null>> {\n",
           "export type BackupInfo = {\n  createdAt: number;\n  schemaVersion: number;\n",
           "export type WordCheck = {\n  position: number;\n  word: string;\n};\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
