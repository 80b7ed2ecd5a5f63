#include "backup/restore.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "backup/internal.hpp"
#include "backup/pending_words.hpp"
#include "backup/words.hpp"
#include "sketches/sketches.hpp"
#include "storage/change_capture.hpp"
#include "storage/db.hpp"
#include "storage/derived.hpp"
#include "storage/events.hpp"
#include "storage/history.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewerVersionText = "копия сделана в более новой версии приложения: обновите его";
// A busy answer while the live database is replaced is waited out twice; the third ends
// the restore.
constexpr int kLiveCopyBusyRetries = 2;

Status write_work_file(const fs::path& path, std::span<const std::uint8_t> image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (out) out.close();
  if (!out) return fail(CoreError::io(path.string(), "запись не удалась"));
  return {};
}

// The backup's image on a plain connection: intact, then at the current schema.
Status prepare_work_file(const fs::path& path) {
  VC_TRY_ASSIGN(auto work, open_work_connection(path));
  VC_TRY_ASSIGN(auto check, work.prepare("PRAGMA integrity_check"));
  VC_TRY_ASSIGN(bool row, check.step());
  if (!row) return fail_invalid("база в копии повреждена");
  auto verdict = check.column_text(0);
  if (!verdict || *verdict != "ok") return fail_invalid("база в копии повреждена");
  check = {};
  VC_TRY(db::run_migrations(work, db::migrations()));
  return {};
}

std::optional<std::int64_t> copy_millis(std::string_view file_name, std::string_view prefix) {
  if (!file_name.starts_with(prefix) || !file_name.ends_with(".bak")) return std::nullopt;
  std::string_view digits = file_name.substr(prefix.size(), file_name.size() - prefix.size() - 4);
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ms;
}

// Older pre-restore copies beyond the newest kPreRestoreCopiesKept are deleted; a copy
// that cannot be deleted stays, which only costs disk space.
void prune_pre_restore_copies(const fs::path& db_path) {
  const std::string prefix = db_path.filename().string() + ".pre-restore-";
  std::vector<std::pair<std::int64_t, fs::path>> copies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(db_path.parent_path(), ec)) {
    if (auto ms = copy_millis(entry.path().filename().string(), prefix)) copies.emplace_back(*ms, entry.path());
  }
  if (copies.size() <= kPreRestoreCopiesKept) return;
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i + kPreRestoreCopiesKept < copies.size(); ++i) fs::remove(copies[i].second, ec);
}

// The caller holds the connection lock. The copy's name is unique even when two
// restores fall into one millisecond.
Status keep_pre_restore_copy(sql::Connection& live, const fs::path& db_path) {
  std::int64_t ms = db::now_ms();
  fs::path copy;
  std::error_code ec;
  do {
    copy = fs::path(fmt::format("{}.pre-restore-{}.bak", db_path.string(), ms++));
  } while (fs::exists(copy, ec));
  Status copied = [&]() -> Status {
    VC_TRY_ASSIGN(auto target, sql::Connection::open(copy.string()));
    return detail::copy_database(live, target, 0);
  }();
  if (!copied) {
    remove_with_sidecars(copy);
    return copied;
  }
  prune_pre_restore_copies(db_path);
  return {};
}

using Row = std::vector<std::pair<std::string, sql::Value>>;

std::string keys_list(std::span<const std::string_view> keys) {
  std::string list;
  for (std::string_view key : keys) {
    if (!list.empty()) list += ", ";
    list += fmt::format("'{}'", key);
  }
  return list;
}

Result<std::vector<Row>> read_setting_rows(sql::Connection& conn, const std::string& keys) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare(fmt::format("SELECT * FROM settings WHERE key IN ({})", keys)));
  std::vector<Row> rows;
  for (;;) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    Row row;
    for (int i = 0; i < stmt.column_count(); ++i) row.emplace_back(stmt.column_name(i), stmt.column_value(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::optional<std::int64_t>> stored_key_written_at(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto stmt, conn.prepare("SELECT updated_at FROM settings WHERE key = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind(1, kStoredKeySetting));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::int64_t>();
  return stmt.column_opt_int64(0);
}

// The work file's rows of these settings are replaced by the device's rows, as they are.
Status take_device_settings(sql::Connection& live, sql::Connection& work, std::span<const std::string_view> keys) {
  const std::string list = keys_list(keys);
  VC_TRY_ASSIGN(auto rows, read_setting_rows(live, list));
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(work));
  VC_TRY(work.exec(fmt::format("DELETE FROM settings WHERE key IN ({})", list)));
  for (const Row& row : rows) {
    std::string columns, params;
    for (std::size_t i = 0; i < row.size(); ++i) {
      columns += (i ? ", " : "") + sql::quote_ident(row[i].first);
      params += fmt::format("{}?{}", i ? ", " : "", i + 1);
    }
    VC_TRY_ASSIGN(auto insert, work.prepare(fmt::format("INSERT INTO settings ({}) VALUES ({})", columns, params)));
    for (std::size_t i = 0; i < row.size(); ++i) VC_TRY(insert.bind(static_cast<int>(i + 1), row[i].second));
    VC_TRY(insert.run());
  }
  return tx.commit();
}

// "backup.key" is device-local: it holds the data key wrapped under the words this
// device last made. A backup taken before the user made new words carries the older
// record; restoring it would make the words on paper stop matching this device's key.
// So the newer of the two records wins, by the time it was written (updated_at): the
// device's words settings replace the backup's in the work file when the device's key
// record is newer, and the backup's stay when it is newer, equal, or the device has
// none (a fresh install restoring with the words). The other words settings follow the
// record they describe. The work file is plain, without change capture, so these rows
// reach the live database as they are, still synced 0.
Status keep_newer_words(sql::Connection& live, sql::Connection& work) {
  VC_TRY_ASSIGN(auto device_at, stored_key_written_at(live));
  VC_TRY_ASSIGN(auto backup_at, stored_key_written_at(work));
  if (!device_at || (backup_at && *backup_at >= *device_at)) return {};
  return take_device_settings(live, work, kWordsSettings);
}

Result<std::optional<std::int64_t>> last_backup_at(sql::Connection& conn) {
  VC_TRY_ASSIGN(auto text, settings::get_setting_on(conn, kLastBackupAtSetting));
  return text ? settings::parse_i64(*text) : std::nullopt;
}

// "backup.lastAt" is when this device last wrote a copy. A copy's own database was read
// before that time was recorded, so it never holds the time of its own saving: restoring
// it would make the device forget the copy it was just restored from. The later of the
// two times stays.
Status keep_last_backup_at(sql::Connection& live, sql::Connection& work) {
  VC_TRY_ASSIGN(auto device_at, last_backup_at(live));
  VC_TRY_ASSIGN(auto backup_at, last_backup_at(work));
  if (!device_at || (backup_at && *backup_at >= *device_at)) return {};
  constexpr std::string_view keys[] = {kLastBackupAtSetting};
  return take_device_settings(live, work, keys);
}

}  // namespace

void PickedBackup::replace(std::vector<std::uint8_t> bytes) {
  std::lock_guard guard(mutex_);
  bytes_ = std::move(bytes);
}

std::optional<std::vector<std::uint8_t>> PickedBackup::copy() {
  std::lock_guard guard(mutex_);
  return bytes_;
}

void PickedBackup::clear() {
  std::optional<std::vector<std::uint8_t>> released;
  std::lock_guard guard(mutex_);
  released.swap(bytes_);
}

Result<BackupInfo> pick_info(db::Core& core, std::span<const std::uint8_t> file) {
  VC_TRY_ASSIGN(auto header, parse_header(file));
  if (header.schema_version > db::kSchemaVersion) return fail_invalid(std::string(kNewerVersionText));
  BackupInfo info{header.created_at, header.schema_version, false};
  auto key = crypto::load_data_key(core, header.key.key_id);
  info.key_on_device = key && key->has_value();
  return info;
}

Result<crypto::Key> unlock_with_words(const StoredKey& key, std::string_view phrase) {
  VC_TRY_ASSIGN(auto kek, derive_words_kek(phrase, key.salt, key.params));
  return unwrap_data_key(kek, key.wrapped, key.key_id);
}

CoreError words_mismatch_error(const CoreError&) { return CoreError::invalid("слова не подходят к этой копии"); }

Status reset_sync_identity(sql::Connection& conn) {
  return conn.exec("DELETE FROM settings WHERE key IN ('sync.node', 'sync.cursor')");
}

Status check_payload_files(const Payload& payload) {
  for (const PayloadFile& file : payload.files) {
    // The name's form is judged in either case of hex digits, so that an upper-case
    // name is reported as what it is: a name its bytes do not match.
    std::string form = file.name;
    std::transform(form.begin(), form.begin() + std::min<std::size_t>(64, form.size()), form.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!sketches::valid_file_name(form)) return fail_invalid("в копии картинка с недопустимым именем");
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), file.bytes.data(), file.bytes.size());
    // A name in upper-case hex never equals the lower-case digest: refused as damaged.
    if (file.name.substr(0, 64) != crypto::hex_lower(digest)) return fail_invalid("картинка в копии повреждена");
  }
  return {};
}

Status restore_database(db::Core& core, const fs::path& work_file, Payload& payload) {
  detail::mark_rollback_journal(payload.db);
  VC_TRY(write_work_file(work_file, payload.db));
  payload.db = {};
  VC_TRY(prepare_work_file(work_file));

  auto locked = core.lock();  // held to the end: nothing reads a half-replaced database
  sql::Connection& live = locked.conn();
  if (core.db_path()) VC_TRY(keep_pre_restore_copy(live, *core.db_path()));
  if (!core.sketch_files_dir().empty()) {
    for (const PayloadFile& file : payload.files) {
      VC_TRY(sketches::write_stored_file(core.sketch_files_dir(), file.name, file.bytes));
    }
  }
  {
    VC_TRY_ASSIGN(auto work, open_work_connection(work_file));
    VC_TRY(keep_newer_words(live, work));
    VC_TRY(keep_last_backup_at(live, work));
    // Cached statements of the old schema would keep pages of the replaced file alive.
    live.clear_cache();
    VC_TRY(detail::copy_database(work, live, kLiveCopyBusyRetries));
  }
  // The copy replaced pages under the connection: no trigger saw the new rows.
  VC_TRY(derived::forget_all(live));
  VC_TRY(db::configure_connection(live));
  VC_TRY(reset_sync_identity(live));
  // The node id was just deleted, so this makes a new one.
  VC_TRY(change_capture::install(live, core.sync_clock(), core.sync_muted()));
  return {};
}

Status restore_backup(db::Core& core, std::span<const std::uint8_t> file, const std::optional<std::string>& words) {
  if (file.size() > kFileLimit) return fail_invalid("файл копии слишком большой");
  VC_TRY_ASSIGN(auto header, parse_header(file));
  if (header.schema_version > db::kSchemaVersion) return fail_invalid(std::string(kNewerVersionText));
  if (file.size() < kSmallestFileBytes) return fail_invalid("файл копии обрезан");

  crypto::Key data_key;
  bool words_used = false;
  auto stored = crypto::load_data_key(core, header.key.key_id);
  if (stored && *stored) {
    data_key = **stored;  // words, if any, are not needed
  } else if (!words) {
    return fail_invalid("ключа этой копии нет на устройстве: введите слова восстановления");
  } else {
    VC_TRY_ASSIGN(auto phrase, normalize_words(*words));
    auto unlocked = unlock_with_words(header.key, phrase.view());
    if (!unlocked) return fail(words_mismatch_error(unlocked.error()));
    data_key = *unlocked;
    words_used = true;
  }

  Payload payload;
  {
    VC_TRY_ASSIGN(auto compressed, crypto::decrypt_with_nonce(data_key, header.nonce, file.first(kHeaderBytes),
                                                              file.subspan(kCiphertextOffset)));
    VC_TRY_ASSIGN(auto encoded, decompress_payload(compressed));
    compressed = {};
    VC_TRY_ASSIGN(payload, decode_payload(std::move(encoded)));
  }
  VC_TRY(check_payload_files(payload));

  const fs::path work_file = temp_path(core, kRestoreLabel);
  Status restored = restore_database(core, work_file, payload);
  remove_with_sidecars(work_file);
  VC_TRY(restored);

  history::clear_history(core);
  // Words issued before the restore would wrap the data key of the replaced database;
  // confirming them now would overwrite the restored "backup.key" with a foreign key.
  wipe_pending_words(core);
  // Storing is best effort: the restore is done, and the words still open the file.
  (void)crypto::store_data_key(core, header.key.key_id, data_key);
  if (words_used) {
    // The words proved themselves for the header's key record; when the device kept a
    // newer record of its own, those are not the words the device now asks about.
    VC_TRY_ASSIGN(auto current, load_stored_key(core));
    if (current && *current == header.key) VC_TRY(mark_words_checked(core));
  }
  auto kinds = events::all_change_kinds();
  events::notify_changes(core, std::vector<events::ChangeKind>(kinds.begin(), kinds.end()));
  return {};
}

}  // namespace vindrel_core::backup
