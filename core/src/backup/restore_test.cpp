/*
 * Runs restore_backup, pick_info and PickedBackup against real cores, each with a data folder of
 * its own. Most restore tests follow one path: fill a KeyedCore, take its backup through
 * backup_of, change the device or the bytes, restore, then compare tables or folder images with
 * the state expected. Contents the writer would never produce go through seal_payload and
 * seal_compressed, which put a proper header and tag around them, so that decryption succeeds and
 * a later check has to refuse. Refusals are compared by their exact user-facing text and by a
 * folder image taken beforehand, since a refused restore must leave nothing behind.
 */
#include "backup/restore.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <set>

#include "backup/backup_testing.hpp"
#include "sketches/sketches.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::backup {
namespace {

using testing::bytes_of;
using testing::folder_image;
using testing::KeyedCore;
using testing::picture;

void expect_refused(const Status& result, std::string_view text) {
  // Must be an ASSERT, since error() below is read only for a failed result. It leaves this helper
  // alone: the calling test goes on with its next check.
  ASSERT_FALSE(result) << "expected: " << text;
  EXPECT_EQ(result.error().text(), text) << result.error().debug();
}

// A file sealed under `kc`'s key around any payload bytes, for payloads the writer
// would never make.
std::vector<std::uint8_t> seal_compressed(const KeyedCore& kc, std::span<const std::uint8_t> compressed,
                                          std::uint32_t schema = db::kSchemaVersion) {
  // At this point `file` is the header alone, and it goes into the encryption as associated data.
  // restore_backup authenticates the same bytes (the first kHeaderBytes of the file), so the nonce
  // and the ciphertext may be appended only after sealing, in that order.
  auto file = file_header(schema, 1, kc.stored);
  auto sealed = crypto::encrypt_random_nonce(kc.key, file, compressed);
  file.insert(file.end(), sealed->nonce.begin(), sealed->nonce.end());
  file.insert(file.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  return file;
}
std::vector<std::uint8_t> seal_payload(const KeyedCore& kc, const Payload& payload,
                                       std::uint32_t schema = db::kSchemaVersion) {
  // `schema` reaches only the header. The database image inside keeps its own user_version, so a
  // test with an older image has to pass the matching number itself.
  return seal_compressed(kc, *compress_payload(payload), schema);
}

// Every row of every table as text, sorted, by table; settings named in `skip` left out.
std::map<std::string, std::vector<std::string>> all_rows(db::Core& core, const std::set<std::string>& skip) {
  // Held until the return, so all tables are read from one state of the database.
  auto locked = core.lock();
  std::map<std::string, std::vector<std::string>> out;
  auto tables = db::list_tables(locked.conn());
  EXPECT_TRUE(tables);
  for (const auto& table : *tables) {
    auto stmt = locked->prepare(fmt::format("SELECT * FROM {}", sql::quote_ident(table.name)));
    EXPECT_TRUE(stmt);
    auto& rows = out[table.name];
    while (stmt->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) {
        // A blob is written as hex because its bytes are not formattable text: the scene that
        // add_data inserts becomes x'789c0300'. Each value is closed by "|", so neighbouring
        // columns cannot run together.
        std::visit(
            [&](const auto& v) {
              using V = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<V, sql::Null>) row += "NULL";
              else if constexpr (std::is_same_v<V, sql::Blob>) row += "x'" + crypto::hex_lower(v.bytes) + "'";
              else row += fmt::format("{}", v);
            },
            stmt->column_value(i));
        row += "|";
      }
      // The skip test looks at the text before the first "|", so it works only while the key is
      // the first column of settings. A row starting with "sync.node|" is left out when `skip`
      // holds "sync.node".
      if (table.name == "settings" && skip.contains(row.substr(0, row.find('|')))) continue;
      rows.push_back(row);
    }
    // The SELECT has no ORDER BY, so SQLite promises no row order; without the sort, two equal
    // databases could compare as different.
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

// GoogleTest builds a new fixture object for every test, so each one starts with its own `source`
// and no rows or files carry over between them.
class RestoreTest : public ::testing::Test {
 protected:
  KeyedCore source;

  // Parents are inserted before the rows that refer to them (folder before tasks, note and tag
  // before their link), because foreign keys may be enforced. The ids are fixed, so call this once
  // per core. Between them the rows hold text, integers, a fraction (1.5) and a blob, which lets a
  // full comparison notice a value whose type got lost on the way.
  void add_data(KeyedCore& kc, const std::vector<PayloadFile>& files) {
    kc.fx.exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f1', 'Дом', 'V', 1, 1)");
    kc.fx.exec("INSERT INTO tasks (id, title, sort_key, folder_id, created_at, updated_at) "
               "VALUES ('t1', 'Купить хлеб', 'V', 'f1', 1, 2), ('t2', 'Позвонить', 'k', 'f1', 3, 4)");
    kc.fx.exec("INSERT INTO habits (id, name, kind, started_on, sort_key, created_at, updated_at) "
               "VALUES ('h1', 'Вода', 'bool', '2024-01-01', 'V', 1, 1)");
    kc.fx.exec("INSERT INTO habit_entries (id, habit_id, day, value, created_at, updated_at) "
               "VALUES ('e1', 'h1', '2024-01-01', 1.5, 1, 1)");
    kc.fx.exec("INSERT INTO notes (id, text, task_id, created_at, updated_at) VALUES ('n1', '#идеи про хлеб', 't1', 1, 1)");
    kc.fx.exec("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tg1', 'идеи', 1, 1)");
    kc.fx.exec("INSERT INTO note_tags (id, note_id, tag_id, created_at, updated_at) VALUES ('nt1', 'n1', 'tg1', 1, 1)");
    kc.fx.exec("INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('sk1', 'Схема', 1, 1)");
    kc.fx.exec("INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('sk1', x'789c0300', 1, 2)");
    int n = 0;
    for (const auto& f : files) {
      // {0} is used twice and {1} once: the first picture gets the id sf0 and the file id file-0,
      // with its store name in the path. The hash column can be a plain 'h', since
      // check_payload_files compares the name with the bytes and never reads this table.
      kc.fx.exec(fmt::format("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, "
                             "updated_at) VALUES ('sf{0}', 'sk1', 'file-{0}', 'h', 'sketch-files/{1}', 'image/png', 1, 1)",
                             n++, f.name));
      ASSERT_TRUE(sketches::write_stored_file(kc.fx.core->sketch_files_dir(), f.name, f.bytes));
    }
  }
  std::vector<std::uint8_t> backup_of(KeyedCore& kc) {
    auto file = write_backup(*kc.fx.core);
    // An EXPECT lets the test go on after a failed write, hence the empty vector below: a restore
    // of it is refused instead of reading a missing result.
    EXPECT_TRUE(file) << file.error().message();
    return file ? *file : std::vector<std::uint8_t>{};
  }
};

TEST_F(RestoreTest, RoundTripIntoAFreshDataFolderWithTheWords) {
  std::vector<PayloadFile> files{picture("первая картинка"), picture("вторая")};
  add_data(source, files);
  auto file = backup_of(source);
  ASSERT_FALSE(file.empty());

  // `false` gives a device with neither the data key nor a "backup.key" row, so the restore has to
  // take the branch that derives the key from the words.
  KeyedCore fresh(false);
  // Drops what was announced during setup, so the counts below cover the restore alone.
  fresh.fx.notices.clear();
  ASSERT_TRUE(restore_backup(*fresh.fx.core, file, std::string(source.phrase.view())));

  // Every table equal, except this device's new node id and the words check just made.
  const std::set<std::string> device_rows{"sync.node", "backup.wordsCheckedAt"};
  // "backup.key" is compared as well: this device has no record of its own, so keep_newer_words
  // leaves the backup's row in place.
  EXPECT_EQ(all_rows(*fresh.fx.core, device_rows), all_rows(*source.fx.core, device_rows));
  EXPECT_EQ(fresh.fx.number("SELECT count(*) FROM tasks"), 2);
  EXPECT_EQ(fresh.fx.number("PRAGMA user_version"), db::kSchemaVersion);
  // The copy replaces the pages under an open connection, and configure_connection runs again
  // afterwards. These two lines check that WAL mode and foreign keys are in force on the restored
  // database.
  EXPECT_EQ(fresh.fx.text("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(fresh.fx.number("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(folder_image(fresh.fx.core->sketch_files_dir()), folder_image(source.fx.core->sketch_files_dir()));

  // The words were proven, and the key is now on this device.
  EXPECT_NE(fresh.fx.text("SELECT value FROM settings WHERE key = 'backup.wordsCheckedAt'"), "<none>");
  // The restore stores the key under the id from the file's header, which is the source's key id.
  auto key = crypto::load_data_key(*fresh.fx.core, source.stored.key_id);
  ASSERT_TRUE(key && *key);
  EXPECT_TRUE(**key == source.key);
  EXPECT_EQ(fresh.fx.text("SELECT synced FROM settings WHERE key = 'backup.key'"), "<not text>");
  EXPECT_EQ(fresh.fx.number("SELECT synced FROM settings WHERE key = 'backup.key'"), 0);

  // One notice with all kinds; the restored database takes new writes with change capture.
  // The words check announces its settings first; the restore's own notice comes last.
  ASSERT_FALSE(fresh.fx.notices.empty());
  EXPECT_EQ(fresh.fx.notices.back().size(), events::kChangeKindCount);
  EXPECT_EQ(std::count_if(fresh.fx.notices.begin(), fresh.fx.notices.end(),
                          [](const auto& kinds) { return kinds.size() == events::kChangeKindCount; }),
            1);
  // The statement sets dirty to 0 itself, so reading 1 afterwards means a change-capture trigger
  // fired, which shows that the triggers were installed on the restored database.
  fresh.fx.exec("UPDATE tasks SET title = 'Купить батон', dirty = 0 WHERE id = 't1'");
  EXPECT_EQ(fresh.fx.number("SELECT dirty FROM tasks WHERE id = 't1'"), 1);
}

TEST_F(RestoreTest, AfterARestoreTheDeviceStartsAnewInSyncAndHistory) {
  add_data(source, {});
  // Written before the backup, so the cursor is both on the device and in the file. Its absence at
  // the end therefore comes from reset_sync_identity and not from the copy.
  source.fx.exec("INSERT INTO settings (key, value, synced, created_at, updated_at) VALUES ('sync.cursor', '42', 0, 1, 1)");
  std::string old_node = source.fx.text("SELECT value FROM settings WHERE key = 'sync.node'");
  auto file = backup_of(source);
  // This setting and the tag below are made after the backup was taken; both have to be gone once
  // the older state is back.
  ASSERT_TRUE(settings::set_setting(*source.fx.core, "ui.theme", "light"));
  source.fx.notices.clear();
  ASSERT_GT(source.fx.steps() + 1, 0u);
  source.fx.exec("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('tg9', 'после', 1, 1)");

  // No words are needed, as the data key is on this device. That also means no words check is
  // recorded, so exactly one notice is expected below, the one with all kinds.
  ASSERT_TRUE(restore_backup(*source.fx.core, file, std::nullopt));
  EXPECT_EQ(source.fx.steps(), 0u);
  EXPECT_FALSE(source.fx.last_label());
  ASSERT_EQ(source.fx.notices.size(), 1u);
  auto all = events::all_change_kinds();
  EXPECT_EQ(source.fx.notices[0], std::vector<events::ChangeKind>(all.begin(), all.end()));
  EXPECT_EQ(source.fx.text("SELECT value FROM settings WHERE key = 'sync.cursor'"), "<none>");
  std::string new_node = source.fx.text("SELECT value FROM settings WHERE key = 'sync.node'");
  EXPECT_EQ(new_node.size(), 8u);
  EXPECT_NE(new_node, old_node);
  EXPECT_EQ(source.fx.number("SELECT count(*) FROM tags WHERE id = 'tg9'"), 0);
  EXPECT_EQ(source.fx.text("SELECT value FROM settings WHERE key = 'ui.theme'"), "<none>");
  // ".restore-" does not match the pre-restore copies, whose names have "-restore-" after ".pre",
  // so their presence does not disturb this check for a leftover work file.
  EXPECT_TRUE(vindrel_core::testing::files_matching(source.dir(), ".restore-").empty());
}

TEST_F(RestoreTest, KeyAndWordsDecideTogether) {
  auto file = backup_of(source);
  // The key on the device wins over wrong words.
  EXPECT_TRUE(restore_backup(*source.fx.core, file, std::string("совсем не те слова")));

  KeyedCore other(false);
  expect_refused(restore_backup(*other.fx.core, file, std::nullopt),
                 "ключа этой копии нет на устройстве: введите слова восстановления");
  // The phrase is made from real entropy, so it passes normalize_words and fails only when the
  // data key is unwrapped. The two words further down fail earlier, in normalize_words, and give a
  // different error.
  std::array<std::uint8_t, kEntropyBytes> entropy{};
  entropy.fill(99);
  auto wrong = entropy_to_phrase(entropy);
  expect_refused(restore_backup(*other.fx.core, file, std::string(wrong.view())), "слова не подходят к этой копии");
  auto malformed = restore_backup(*other.fx.core, file, std::string("один два"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(other.fx.text("SELECT value FROM settings WHERE key = 'backup.key'"), "<none>");
}

TEST_F(RestoreTest, RefusalsLeaveDatabaseAndFolderAsTheyWere) {
  add_data(source, {picture("картинка")});
  auto good = backup_of(source);
  // Flips the lowest bit, so the byte differs from the good file whatever it held. header_with
  // sets a chosen value instead and changes nothing if the byte already had it.
  auto changed = [&](std::size_t at) {
    auto b = good;
    b[at] ^= 0x01;
    return b;
  };
  auto cut = [&](std::size_t size) { return std::vector(good.begin(), good.begin() + size); };
  auto header_with = [&](std::size_t at, std::uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  const std::string damaged = "файл копии повреждён или изменён";
  const std::string sqlite_file = vindrel_core::testing::read_bytes(source.fx.dir->db());
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // The texts follow the order of checks in restore_backup: header, schema version, length, key,
  // authentication. A changed key id finds no key and asks for words; a changed salt or wrapped
  // key is not used when the key is on the device, so only the tag catches it. Schema 12 must lie
  // above kSchemaVersion and 10 below it: after a schema change these bytes have to move, or a
  // case would equal the good file and be restored.
  const std::vector<Case> cases = {
      {"empty file", {}, "это не файл копии Plavo"},
      {"a database file", bytes_of(sqlite_file), "это не файл копии Plavo"},
      {"cut inside the header", cut(100), "файл копии обрезан"},
      {"header and part of the nonce", cut(160), "файл копии обрезан"},
      {"one byte short of a tag", cut(kSmallestFileBytes - 1), "файл копии обрезан"},
      {"cut inside the payload", cut(good.size() - 1), damaged},
      {"format version", header_with(4, 2), "копия сделана в более новой версии приложения: обновите его"},
      {"schema version 12", header_with(6, 12), "копия сделана в более новой версии приложения: обновите его"},
      {"schema version 10", header_with(6, 10), damaged},
      {"created at", changed(12), damaged},
      {"key id", changed(20), "ключа этой копии нет на устройстве: введите слова восстановления"},
      {"salt", changed(40), damaged},
      {"key costs out of bounds", header_with(58, 0), "параметры ключа в копии недопустимы"},
      {"key costs within bounds", changed(50), damaged},
      {"wrapped key", changed(100), damaged},
      {"nonce", changed(kNonceOffset + 3), damaged},
      {"payload", changed(kCiphertextOffset + 5), damaged},
      {"tag", changed(good.size() - 1), damaged},
  };
  // Covers the database as well as the pictures, so a work file or a pre-restore copy left by a
  // refused restore would show up too.
  const auto before = folder_image(source.dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(restore_backup(*source.fx.core, c.bytes, std::nullopt), c.text);
    EXPECT_EQ(folder_image(source.dir()), before);
  }
  // Every header byte is bound to the payload: no change of any of them is accepted.
  for (std::size_t at = 0; at < kHeaderBytes; ++at) {
    SCOPED_TRACE(at);
    // Only the refusal is checked, because the text depends on which check the changed byte meets
    // first.
    EXPECT_FALSE(restore_backup(*source.fx.core, changed(at), std::nullopt));
  }
  EXPECT_EQ(folder_image(source.dir()), before);
}

TEST_F(RestoreTest, PayloadsTheWriterNeverMakesAreRefusedBeforeAnyChange) {
  add_data(source, {});
  // Taken before the backup below is written, so the comparisons also require write_backup to
  // leave the folder unchanged.
  auto before = folder_image(source.dir());
  auto good_db = [&] {
    auto file = backup_of(source);
    auto header = parse_header(file);
    auto span = std::span<const std::uint8_t>(file);
    // Opens the file with the same steps as restore_backup, the header again serving as associated
    // data. The lambda returns the image by value, so it outlives the decoded payload.
    auto plain = crypto::decrypt_with_nonce(source.key, header->nonce, span.first(kHeaderBytes),
                                            span.subspan(kCiphertextOffset));
    return decode_payload(*decompress_payload(*plain))->db;
  }();
  auto upper = picture("upper");
  // Only the 64 hash characters are raised, the extension stays. The bytes still match the hash,
  // so the refusal comes from the name's case alone.
  std::transform(upper.name.begin(), upper.name.begin() + 64, upper.name.begin(), ::toupper);
  auto wrong_hash = picture("one");
  wrong_hash.bytes = bytes_of("another");
  auto damaged_db = good_db;
  // The first page is left intact, so the file still opens as a database and the damage is left
  // for the integrity check to find.
  std::fill(damaged_db.begin() + 4096, damaged_db.begin() + 4200, 0xff);  // inside the second page
  std::vector<std::uint8_t> garbage(500, 0x42);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::string text;
  };
  // The cases fail at successively later stages: decompression, decoding, picture checks, database
  // check. Two of them carry a good picture beside the bad part, which shows that no picture is
  // written until every picture and the database have passed.
  const std::vector<Case> cases = {
      {"not zstd", seal_compressed(source, garbage), "содержимое копии не распаковывается"},
      {"not MessagePack", seal_compressed(source, *crypto::compress_zstd(garbage, 3)), "содержимое копии не читается"},
      {"picture with a folder", seal_payload(source, {good_db, {{"../x.png", bytes_of("x")}}}),
       "в копии картинка с недопустимым именем"},
      {"picture in upper-case hex", seal_payload(source, {good_db, {upper}}), "картинка в копии повреждена"},
      {"picture of other bytes", seal_payload(source, {good_db, {picture("ok"), wrong_hash}}),
       "картинка в копии повреждена"},
      {"damaged database", seal_payload(source, {damaged_db, {picture("ok")}}), "база в копии повреждена"},
      {"no database at all", seal_payload(source, {garbage, {}}), "база в копии повреждена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = restore_backup(*source.fx.core, c.file, std::nullopt);
    ASSERT_FALSE(result);
    // SQLite may call a non-database "not a database" (Db) before the integrity check.
    if (c.name != "no database at all" || result.error().kind() == CoreError::Kind::Invalid) {
      EXPECT_EQ(result.error().text(), c.text);
    }
    EXPECT_EQ(folder_image(source.dir()), before);
  }
}

TEST_F(RestoreTest, PicturesAreAddedNeverReplacedOrRemoved) {
  auto kept = picture("в копии и на месте");
  auto added = picture("только в копии");
  add_data(source, {kept, added});
  auto file = backup_of(source);

  KeyedCore target;
  auto local_only = picture("только здесь");
  ASSERT_TRUE(sketches::write_stored_file(target.fx.core->sketch_files_dir(), local_only.name, local_only.bytes));
  // Same name, other bytes: the file present is trusted and left as it is.
  ASSERT_TRUE(sketches::write_stored_file(target.fx.core->sketch_files_dir(), kept.name, bytes_of("местная")));
  // With the source's data key in this store, the restore needs no words although the target was
  // set up with a key of its own.
  ASSERT_TRUE(crypto::store_data_key(*target.fx.core, source.stored.key_id, source.key));
  ASSERT_TRUE(restore_backup(*target.fx.core, file, std::nullopt));

  auto folder = folder_image(target.fx.core->sketch_files_dir());
  EXPECT_EQ(folder.size(), 3u);
  // Pictures are named by their hash, so a rewritten file would normally look the same as a kept
  // one. The local bytes that do not match the name make the difference visible.
  EXPECT_EQ(folder[kept.name], "местная");
  EXPECT_EQ(folder[added.name], std::string(added.bytes.begin(), added.bytes.end()));
  EXPECT_EQ(folder[local_only.name], std::string(local_only.bytes.begin(), local_only.bytes.end()));
}

TEST_F(RestoreTest, KeepsTheNewestPreRestoreCopies) {
  auto file = backup_of(source);
  std::vector<std::string> tags_before;
  // The backup holds no tags, so each restore removes the tag just inserted and the copy made in
  // round i holds only t{i}. From the fourth round on, pruning drops the oldest copy: with four
  // present, only index 0 satisfies i + 3 < 4.
  for (int i = 0; i < 5; ++i) {
    source.fx.exec(fmt::format("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t{0}', 'метка {0}', 1, 1)", i));
    ASSERT_TRUE(restore_backup(*source.fx.core, file, std::nullopt));
  }
  auto copies = vindrel_core::testing::files_matching(source.dir(), ".pre-restore-");
  // SQLite sidecar files carry the copy's name plus a suffix and would match the pattern too; only
  // names ending in ".bak" are copies.
  std::erase_if(copies, [](const auto& p) { return !p.string().ends_with(".bak"); });
  ASSERT_EQ(copies.size(), kPreRestoreCopiesKept);
  std::sort(copies.begin(), copies.end());
  // Each copy is the database just before its restore: the last three held one tag each.
  std::set<std::string> tags;
  for (const auto& copy : copies) {
    auto conn = vindrel_core::testing::must_open(copy);
    auto stmt = conn.prepare("SELECT id FROM tags");
    while (stmt->step().value_or(false)) tags.insert(*stmt->column_text(0));
  }
  EXPECT_EQ(tags, (std::set<std::string>{"t2", "t3", "t4"}));
}

TEST_F(RestoreTest, NewerWordsOfTheDeviceSurviveAnOlderBackup) {
  // Makes the record in the backup clearly old. If both records fell into one millisecond, the
  // equal times would let the backup's record win.
  source.fx.exec("UPDATE settings SET updated_at = 1000 WHERE key = 'backup.key'");
  auto file = backup_of(source);
  // New words on this device after the backup.
  auto fresh_key = crypto::new_data_key();
  // The phrase is the same but the key and its id are new, so the two records differ and the
  // comparison below can tell which one survived.
  auto newer = stored_key_for_words(source.phrase.view(), fresh_key->key_id, fresh_key->key, testing::kCheapParams);
  ASSERT_TRUE(newer);
  ASSERT_TRUE(save_stored_key(*source.fx.core, *newer));
  // Belongs to kWordsSettings, so it must stay together with the newer key record. No words are
  // passed to the restore, so no new check time can overwrite it.
  ASSERT_TRUE(settings::set_setting(*source.fx.core, kWordsCheckedAtSetting, "777"));

  ASSERT_TRUE(restore_backup(*source.fx.core, file, std::nullopt));
  auto kept = load_stored_key(*source.fx.core);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, *newer);
  EXPECT_EQ(source.fx.text("SELECT value FROM settings WHERE key = 'backup.wordsCheckedAt'"), "777");
  EXPECT_EQ(source.fx.number("SELECT synced FROM settings WHERE key = 'backup.key'"), 0);
}

// The time of the device's last copy is written after that copy's database was read, so
// restoring the copy must not take the device back to the time before it.
TEST_F(RestoreTest, TheLaterTimeOfTheLastCopyStays) {
  struct Case {
    const char* name;
    std::optional<std::string> in_copy;
    std::optional<std::string> on_device;
    std::optional<std::string> after;
  };
  // The device's time wins only when it is later than the one in the copy. With 1000 in the copy
  // and 2000 on the device, the device's row replaces the copy's; with 3000 against 2000,
  // keep_last_backup_at returns early and the copy's row stays.
  const Case cases[] = {
      {"the device's first copy", std::nullopt, "2000", "2000"},
      {"a later copy of the device", "1000", "2000", "2000"},
      {"a copy newer than the device's last", "3000", "2000", "3000"},
      {"a device that never made one", "1000", std::nullopt, "1000"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    KeyedCore kc;
    if (c.in_copy) {
      ASSERT_TRUE(settings::set_setting(*kc.fx.core, kLastBackupAtSetting, *c.in_copy)) << c.name;
    }
    auto file = backup_of(kc);
    // Clears the device's time after the copy was made, so that each case starts from none and
    // sets only what its on_device field says.
    kc.fx.exec("DELETE FROM settings WHERE key = 'backup.lastAt'");
    if (c.on_device) {
      ASSERT_TRUE(settings::set_setting(*kc.fx.core, kLastBackupAtSetting, *c.on_device)) << c.name;
    }
    ASSERT_TRUE(restore_backup(*kc.fx.core, file, std::nullopt)) << c.name;
    auto after = settings::get_setting(*kc.fx.core, kLastBackupAtSetting);
    ASSERT_TRUE(after) << c.name;
    // `after` is a Result holding an optional, so the line above checks only that the read worked;
    // a missing setting compares equal to nullopt here.
    EXPECT_EQ(*after, c.after) << c.name;
  }
}

TEST_F(RestoreTest, NewerWordsOfTheBackupComeBack) {
  KeyedCore target(true, 3);
  // 5 ms after the epoch is older than any record written during the test, so the backup's record
  // is the newer one. The words are needed because the target's key store does not hold the
  // source's data key.
  target.fx.exec("UPDATE settings SET updated_at = 5 WHERE key = 'backup.key'");
  auto file = backup_of(source);  // its key record was written just now, after the target's
  ASSERT_TRUE(restore_backup(*target.fx.core, file, std::string(source.phrase.view())));
  auto restored = load_stored_key(*target.fx.core);
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ(**restored, source.stored);
}

TEST_F(RestoreTest, OlderSchemaIsMigratedBeforeItReplacesAnything) {
  vindrel_core::testing::TempDir dir;
  auto old_db = dir.path() / "v9.db";
  vindrel_core::testing::build_fixture(old_db, 9);
  {
    auto conn = vindrel_core::testing::must_open(old_db);
    // Leaving WAL mode moves the log's content into the main file, and the block closes the
    // connection before the file is read. The single file is then the complete image.
    ASSERT_TRUE(conn.exec("PRAGMA journal_mode = DELETE"));
  }
  auto image = vindrel_core::testing::read_bytes(old_db);
  // The header says 9 as well, which is not above kSchemaVersion, so the file is accepted and
  // prepare_work_file migrates the image before the live database is touched.
  auto file = seal_payload(source, {bytes_of(image), {}}, 9);
  ASSERT_TRUE(restore_backup(*source.fx.core, file, std::nullopt));
  EXPECT_EQ(source.fx.number("PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(source.fx.text("SELECT title FROM tasks WHERE id = 't1'"), "Задача");
}

TEST(PickInfo, TellsWhatIsKnownBeforeDecryption) {
  KeyedCore kc;
  auto file = write_backup(*kc.fx.core);
  ASSERT_TRUE(file);
  auto info = pick_info(*kc.fx.core, *file);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->key_on_device);
  EXPECT_EQ(info->schema_version, db::kSchemaVersion);

  KeyedCore other(false);
  info = pick_info(*other.fx.core, *file);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->key_on_device);

  auto newer = *file;
  // Byte 6 belongs to the schema version. pick_info does not decrypt or authenticate, so the
  // changed header is judged by its version alone and not reported as damaged.
  newer[6] = 12;
  auto refused = pick_info(*kc.fx.core, newer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "копия сделана в более новой версии приложения: обновите его");
}

TEST(PickedBackupSlot, HoldsTheLastPick) {
  PickedBackup slot;
  EXPECT_FALSE(slot.copy());
  slot.replace(bytes_of("first"));
  slot.replace(bytes_of("second"));
  // Reading hands out a copy and leaves the slot filled, so a failed restore can be tried again
  // with the same pick until clear() is called.
  EXPECT_EQ(slot.copy(), bytes_of("second"));
  slot.clear();
  EXPECT_FALSE(slot.copy());
}

}  // namespace
}  // namespace vindrel_core::backup
