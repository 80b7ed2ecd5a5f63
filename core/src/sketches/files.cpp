// Picture files of scenes: stored once per content under the name of its SHA-256 in the
// Core's sketch-files folder, named by `sketch_files` rows, given back as data: URLs.
#include "sketches/sketches.hpp"
#include "sketches/internal.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/events.hpp"
#include "text/base64.hpp"

namespace vindrel_core::sketches {

namespace {

namespace fs = std::filesystem;

// Only the wording that differs between kinds of upload is passed to split_data_url; its text for
// a missing comma is the same for all callers.
constexpr DataUrlTexts kPictureTexts{"картинка должна прийти строкой data:", "картинка должна быть в base64"};
constexpr std::string_view kNoFolder = "у базы в памяти нет папки для файлов";

struct ImageType {
  std::string_view mime;
  std::string_view extension;
};
// Read in both directions: image_extension goes from type to extension, valid_file_name accepts
// only these extensions. Types must be in lower case, as split_data_url lowers what it compares
// with them. Changing the extension of an existing type would make list_files skip the rows
// already stored with the old one, since their path would no longer match.
constexpr ImageType kImageTypes[] = {
    {"image/png", "png"},      {"image/jpeg", "jpg"}, {"image/gif", "gif"},  {"image/webp", "webp"},
    {"image/svg+xml", "svg"},  {"image/bmp", "bmp"},  {"image/avif", "avif"}, {"image/x-icon", "ico"},
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A SHA-256 digest is 32 bytes, so 64 hex digits. Capitals are refused because sha256_hex writes
// lower case, and one digest must have one spelling.
bool lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool valid_file_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxFileIdBytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  return crypto::hex_lower(digest);
}

// Copied into a string at once, because a later strerror call may overwrite the buffer it returns.
std::string os_text(int err) { return std::strerror(err); }

// Writes all of `bytes` to a file that must not exist yet; the error is errno.
int write_exclusive(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // With O_EXCL the open fails if anything has the name, a symbolic link included, so bytes cannot
  // end up in a file that was there before.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno and would keep the loop turning, so it is reported as
    // EIO. The error is saved before close, which may change errno.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the caller renames the file, so that the final name is not given to content
  // that has yet to reach the disk.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Some file systems report a failed write only at close, so its result counts too.
  return ::close(fd) == 0 ? 0 : errno;
}

// The whole stored picture; none for anything but a regular file within the size a put
// accepts (a link, a folder or a pipe planted under a store name is never read).
std::optional<std::vector<std::uint8_t>> read_picture(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer if the name belongs to a pipe; O_NOFOLLOW
  // makes it fail on a link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::vector<std::uint8_t>> out;
  // The check is made on the open descriptor, so it holds for the very file that is read, even if
  // the name is given to another one meanwhile. The size is tested before a buffer of that size is
  // allocated.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxPictureBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Reading 0 bytes here means the file became shorter after fstat; the picture is dropped,
      // not returned with a tail of zeros.
      if (n <= 0) {
        failed = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

// Cuts at the first comma. The header must end in ";base64", seven characters, and all that
// precedes the marker becomes the type: "image/png;charset=utf-8;base64" gives
// "image/png;charset=utf-8", which image_extension then refuses. The scheme and the marker are
// case-sensitive; only the type is lowered.
Result<DataUrlParts> split_data_url(std::string_view url, const DataUrlTexts& texts) {
  if (url.size() <= 4 || !url.starts_with("data:")) return fail_invalid(std::string(texts.not_data_url));
  const std::size_t comma = url.find(',', 5);
  if (comma == std::string_view::npos) return fail_invalid("в строке data: нет данных");
  const std::string_view header = url.substr(5, comma - 5);
  if (header.size() < 7 || !header.ends_with(";base64")) return fail_invalid(std::string(texts.not_base64));
  DataUrlParts parts;
  for (char c : header.substr(0, header.size() - 7)) parts.mime.push_back(ascii_lower(c));
  parts.payload = url.substr(comma + 1);
  return parts;
}

// SQLite lets a column hold a value of another type than the declared one, so the stored type is
// checked; NULL is an error as well.
Result<std::int64_t> integer_column(const sql::Statement& row, int index) {
  const sql::Value v = row.column_value(index);
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  return fail(CoreError::db(20, fmt::format("column {} is not an integer", row.column_name(index))));
}

// The match is exact, so the type must already be in lower case. The returned view points into the
// constant table and stays valid after the argument is gone.
Result<std::string_view> image_extension(std::string_view mime) {
  for (const auto& type : kImageTypes) {
    if (type.mime == mime) return type.extension;
  }
  return fail_invalid(fmt::format("такие картинки не принимаем: {}", mime));
}

Result<DecodedImage> decode_image_url(std::string_view url) {
  VC_TRY_ASSIGN(DataUrlParts parts, split_data_url(url, kPictureTexts));
  VC_TRY(image_extension(parts.mime));
  // Refused before any buffer is allocated for it.
  if (parts.payload.size() > kMaxPictureBase64) return fail_invalid("картинка больше 20 МБ");
  auto bytes = text::base64_decode(parts.payload);
  if (!bytes) return fail_invalid("картинка не декодируется");
  if (bytes->empty()) return fail_invalid("пустая картинка");
  // The length check above cannot replace this one. 27,962,028 characters with no filling decode
  // to 20,971,521 bytes, one over 20 MiB, while the same length ending in one "=" gives exactly
  // 20,971,520 and is accepted.
  if (bytes->size() > kMaxPictureBytes) return fail_invalid("картинка больше 20 МБ");
  return DecodedImage{std::move(parts.mime), std::move(*bytes)};
}

// Reads by position: the query must select file_id, hash, path, mime and created_at in this order.
Result<FileRow> map_file_row(const sql::Statement& row) {
  FileRow out;
  VC_TRY_ASSIGN(std::get<0>(out), row.column_text(0));
  VC_TRY_ASSIGN(std::get<1>(out), row.column_text(1));
  VC_TRY_ASSIGN(std::get<2>(out), row.column_text(2));
  VC_TRY_ASSIGN(std::get<3>(out), row.column_text(3));
  VC_TRY_ASSIGN(std::get<4>(out), integer_column(row, 4));
  return out;
}

bool valid_file_name(std::string_view name) {
  // Split at the first dot, so "<hash>.png.part" has the extension "png.part" and is refused: an
  // unfinished part never counts as a stored picture.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !lower_hex_digest(name.substr(0, dot))) return false;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& type : kImageTypes) {
    if (type.extension == extension) return true;
  }
  return false;
}

Status write_stored_file(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes) {
  const fs::path target = folder / std::string(name);
  std::error_code ec;
  // Equal names mean equal content: a stored file is never rewritten.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) return {};
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(folder.string(), ec.message()));
  // The part lies in the target's own folder, so the rename stays on one file system and puts the
  // whole file in place in one step. The fresh id keeps two puts of the same picture from writing
  // to one part.
  const fs::path part = folder / fmt::format("{}.{}.part", name, db::new_id());
  if (int err = write_exclusive(part, bytes); err != 0) {
    // A half-written part would only wait for the next start-up to be removed.
    ::unlink(part.c_str());
    return fail(CoreError::io(part.string(), os_text(err)));
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    // Another put of the same picture may have landed first; its content is the same.
    if (fs::exists(fs::symlink_status(target, ec))) return {};
    return fail(CoreError::io(target.string(), os_text(err)));
  }
  return {};
}

Status put_file(db::Core& core, std::string_view sketch_id, std::string_view file_id, std::string_view data_url) {
  if (!valid_file_id(file_id)) return fail_invalid("неверный идентификатор файла");
  VC_TRY_ASSIGN(DecodedImage image, decode_image_url(data_url));
  VC_TRY_ASSIGN(std::string_view extension, image_extension(image.mime));
  const std::string store_name = fmt::format("{}.{}", sha256_hex(image.bytes), extension);
  {
    // Checked before anything is written, so an unknown or deleted sketch leaves no file behind.
    auto locked = core.lock();
    VC_TRY(sketch_name(locked.conn(), sketch_id));
  }
  const fs::path& folder = core.sketch_files_dir();
  if (folder.empty()) return fail_invalid(std::string(kNoFolder));
  // Written with no lock held; a row that never follows is tidied at the next start-up.
  VC_TRY(write_stored_file(folder, store_name, image.bytes));
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
    // Asked again inside the transaction, because the lock was released during the file write and
    // the sketch may have been deleted in that time.
    VC_TRY(sketch_name(locked.conn(), sketch_id));
    // On a conflict the row keeps its id and created_at, and the new id bound here goes unused.
    // Clearing deleted_at brings a deleted row back to life.
    VC_TRY_ASSIGN(auto upsert,
                  locked->cached("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, "
                                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) "
                                 "ON CONFLICT (sketch_id, file_id) DO UPDATE SET hash = excluded.hash, "
                                 "path = excluded.path, mime = excluded.mime, updated_at = excluded.updated_at, "
                                 "deleted_at = NULL, dirty = 1"));
    const std::string hash = store_name.substr(0, 64);
    VC_TRY(upsert.bind_all(db::new_id(), sketch_id, file_id, hash, std::string(kPathPrefix) + store_name, image.mime,
                           db::now_ms()));
    VC_TRY(upsert.run());
    VC_TRY(tx.commit());
  }
  // Sent after the commit and outside the block, when the lock has been released.
  events::notify_changes(core, {events::ChangeKind::SketchScenes});
  return {};
}

Result<std::vector<SketchFile>> list_files(db::Core& core, std::string_view sketch_id) {
  std::vector<FileRow> rows;
  {
    auto locked = core.lock();
    VC_TRY(sketch_name(locked.conn(), sketch_id));
    // There is no ORDER BY, so callers cannot rely on the order of the files.
    VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT file_id, hash, path, mime, created_at FROM sketch_files "
                                            "WHERE sketch_id = ?1 AND deleted_at IS NULL"));
    VC_TRY(stmt.bind(1, sketch_id));
    while (true) {
      VC_TRY_ASSIGN(bool more, stmt.step());
      if (!more) break;
      VC_TRY_ASSIGN(FileRow row, map_file_row(stmt));
      rows.push_back(std::move(row));
    }
  }
  // Only the rows are read under the lock; reading and encoding pictures of up to 20 MiB each
  // happens after its release. From here on a row that does not fit its file is skipped, and one
  // bad row does not fail the whole list.
  const fs::path& folder = core.sketch_files_dir();
  if (folder.empty()) return fail_invalid(std::string(kNoFolder));
  std::vector<SketchFile> out;
  for (auto& [file_id, hash, path, mime, created_at] : rows) {
    auto extension = image_extension(mime);
    if (!extension || !lower_hex_digest(hash)) continue;
    const std::string store_name = fmt::format("{}.{}", hash, *extension);
    // The stored path is compared, never opened: the file is found by its store name.
    if (path != std::string(kPathPrefix) + store_name) continue;
    auto bytes = read_picture(folder / store_name);
    if (!bytes) continue;
    // The type is copied, not moved, because the next argument still reads it.
    out.push_back(SketchFile{std::move(file_id), mime, fmt::format("data:{};base64,{}", mime, text::base64_encode(*bytes)),
                             created_at});
  }
  return out;
}

}  // namespace vindrel_core::sketches
