// The backup file: a 134-byte plain header (magic "PVBK", format version, schema
// version, creation time, and a copy of the stored backup key), a 24-byte nonce, then
// the XChaCha20-Poly1305 ciphertext of one zstd frame holding the MessagePack payload
// (the database image and the sketch pictures). The 134 header bytes are the associated
// data of that encryption, so no header byte can change without the payload failing to
// open. All integers are little-endian.
//
// write_backup builds the whole file in memory from the live Core; it holds the
// connection lock twice, briefly (the snapshot copy, then the picture query), and leaves
// no file behind. The other functions are plain and safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/stored_key.hpp"
#include "storage/crypto.hpp"
#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::backup {

inline constexpr std::string_view kMagic = "PVBK";
inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderBytes = 134;
inline constexpr std::size_t kNonceOffset = kHeaderBytes;
inline constexpr std::size_t kCiphertextOffset = kNonceOffset + crypto::kNonceBytes;           // 158
inline constexpr std::size_t kSmallestFileBytes = kCiphertextOffset + crypto::kTagBytes;       // 174
// Files, payloads and every length inside a payload stay within 32 bits: MessagePack's
// bin32 cannot say more, and a restore holds all of it in memory several times over.
inline constexpr std::uint64_t kFileLimit = std::uint64_t{1} << 32;
inline constexpr std::uint64_t kPayloadLimit = std::uint64_t{1} << 32;
inline constexpr std::string_view kBackupExtension = "pvbak";
// Why a picked name that is not a regular file is not read.
inline constexpr std::string_view kNotRegularFile = "это не обычный файл";
inline constexpr std::string_view kLastBackupAtSetting = "backup.lastAt";
inline constexpr std::string_view kSnapshotLabel = "snapshot";
inline constexpr std::string_view kRestoreLabel = "restore";

// The 134 header bytes; the buffer has room for the 24-byte nonce that follows them.
std::vector<std::uint8_t> file_header(std::uint32_t schema_version, std::uint64_t created_at, const StoredKey& key);

// What a reader can learn without a key. The format version is checked, not returned.
struct BackupHeader {
  std::uint64_t created_at = 0;
  std::uint32_t schema_version = 0;
  StoredKey key;
  crypto::Nonce nonce{};
};
// Checks in order: magic ("это не файл копии Plavo"), at least 158 bytes ("файл копии
// обрезан"), format version 1 ("копия сделана в более новой версии приложения: обновите
// его"), key costs within bounds ("параметры ключа в копии недопустимы"); all Invalid.
// The schema version is not tested here.
Result<BackupHeader> parse_header(std::span<const std::uint8_t> file);

struct PayloadFile {
  std::string name;  // a stored picture's name inside "sketch-files"
  std::vector<std::uint8_t> bytes;
  bool operator==(const PayloadFile&) const = default;
};
struct Payload {
  std::vector<std::uint8_t> db;
  std::vector<PayloadFile> files;
  bool operator==(const Payload&) const = default;
};

// Receives the encoding piece by piece; large byte strings arrive as one span of the
// payload itself, never copied.
using ByteSink = std::function<Status(std::span<const std::uint8_t>)>;
// MessagePack: a map {"db": bin, "files": [{"name": str, "bytes": bin}...]}, keys in that
// order, every length in its smallest form. A length of 4 GiB or more is pack_error.
Status encode_payload_to(const Payload& payload, const ByteSink& sink);
Result<std::vector<std::uint8_t>> encode_payload(const Payload& payload);
// One zstd frame at level 3 of the payload's encoding, streamed: the encoding is never
// held whole. The frame declares its content size, so a reader can size its buffer once.
Result<std::vector<std::uint8_t>> compress_payload(const Payload& payload);
// The inflated stream, at most `limit` bytes: "содержимое копии не распаковывается" for a
// damaged or incomplete stream, "содержимое копии слишком большое" past the limit.
Result<std::vector<std::uint8_t>> decompress_payload(std::span<const std::uint8_t> compressed,
                                                     std::uint64_t limit = kPayloadLimit);
// Reads a map (keys by name, unknown keys skipped, a repeated or missing key refused) or
// a two-element array in field order, for the payload and for each file; nesting deeper
// than 1024 levels, truncation, trailing bytes or a wrong type: payload_unreadable_error.
Result<Payload> decode_payload(std::span<const std::uint8_t> encoded);
// The same, taking over the buffer: the image is moved to its front and the buffer
// becomes Payload::db, so a large image is never copied into new memory.
Result<Payload> decode_payload(std::vector<std::uint8_t>&& encoded);

CoreError pack_error(std::string_view description);      // "копия не упаковалась: {}"
CoreError compress_error(std::string_view description);  // "копия не сжалась: {}"
CoreError payload_unreadable_error();                     // "содержимое копии не читается"

// A work file beside the database: "{db path}.{label}-{uuid v7}.tmp"; for a database in
// memory, "quembly.{label}-{uuid}.tmp" in the system's temporary folder.
std::filesystem::path temp_path(const db::Core& core, std::string_view label);
// Deletes path, then its "-journal", "-wal" and "-shm" companions; every error ignored.
void remove_with_sidecars(const std::filesystem::path& path);
// A connection on such a work file, without a journal and without syncs to disk: the
// file is deleted when the operation ends, whatever its outcome, so neither protects
// anything. Never for the live database or a copy that is kept.
Result<sql::Connection> open_work_connection(const std::filesystem::path& path);

// The complete backup file of the live Core. Needs the stored key ("сначала запишите
// слова восстановления") and its data key on this device ("ключа копий нет на этом
// устройстве: введите слова восстановления"); both are checked before any file is made.
// Pictures of live sketches whose files are missing or misnamed are left out.
Result<std::vector<std::uint8_t>> write_backup(db::Core& core);
// "backup.lastAt" = now, in decimal milliseconds; the save command calls it after the
// file is written whole.
Status set_last_backup_at(db::Core& core);

// A saved backup file: written through "{target}.{uuid v7}.part" beside it and moved over
// it in one step (part_file::replace_through_part), so the chosen name never shows a
// half-written copy and an earlier file there stays whole on any failure. Io naming the
// part file when it cannot be made or written whole, naming `target` when the move fails,
// when its folder cannot be flushed after the move, or when `target` is a folder.
Status write_backup_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// A picked file read whole. Its kind and size are checked first, on the open
// descriptor: anything but a regular file (a device, a FIFO, a folder) is Io with the
// path and kNotRegularFile, opened without waiting for a FIFO's writer; a file above
// kFileLimit is refused ("файл копии слишком большой", Invalid) without reading a byte
// of it, and one that grows past it while read is refused at the first byte over. An
// open or read failure is Io with the path; the pick command shows its io_source() as
// "файл не прочитался: {}".
Result<std::vector<std::uint8_t>> read_backup_file(const std::filesystem::path& path);

}  // namespace vindrel_core::backup
