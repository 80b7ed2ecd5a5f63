#include "backup/backup_file.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "backup/internal.hpp"
#include "sketches/sketches.hpp"
#include "storage/db.hpp"
#include "storage/part_file.hpp"
#include "storage/settings.hpp"
#include "text/msgpack.hpp"
#include "text/text.hpp"

namespace vindrel_core::backup {

namespace fs = std::filesystem;

namespace detail {

Status copy_database(sql::Connection& from, sql::Connection& to, int busy_retries) {
  sqlite3_backup* copy = sqlite3_backup_init(to.raw(), "main", from.raw(), "main");
  if (!copy) return fail(CoreError::db(to.error(sqlite3_errcode(to.raw()))));
  int rc;
  int busy_seen = 0;
  for (;;) {
    rc = sqlite3_backup_step(copy, 100);
    if (rc == SQLITE_OK) continue;
    if (rc == SQLITE_BUSY && busy_seen < busy_retries) {
      ++busy_seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    break;
  }
  // finish() repeats a step's error code; the step's own code is the one reported.
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return fail(CoreError::db(DbError{rc, sqlite3_errstr(rc)}));
  return {};
}

void mark_rollback_journal(std::span<std::uint8_t> image) {
  if (image.size() >= 20 && image[18] == 2 && image[19] == 2) {
    image[18] = 1;
    image[19] = 1;
  }
}

}  // namespace detail

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[at + i];
  return value;
}

// ---- MessagePack writing, through the shared smallest-form heads: only the forms the
// payload uses. Large byte strings go to the sink as they are, after their head.

class Packer {
 public:
  explicit Packer(const ByteSink& sink) : sink_(sink) {}

  Status map(std::size_t n) { return head(msgpack::map_head(n), n); }
  Status str(std::string_view text) {
    VC_TRY(head(msgpack::str_head(text.size()), text.size()));
    return sink_({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  Status bin(std::span<const std::uint8_t> bytes) {
    VC_TRY(bin_head(bytes.size()));
    return sink_(bytes);
  }
  // The head of a bin of n bytes; the caller then sends exactly n bytes.
  Status bin_head(std::size_t n) { return head(msgpack::bin_head(n), n); }
  Status array(std::size_t n) { return head(msgpack::array_head(n), n); }

 private:
  Status head(const std::optional<msgpack::Head>& head, std::size_t n) {
    if (!head) {
      return fail(pack_error(fmt::format("часть копии длиной {} не помещается в 4 ГиБ", text::count_ru(n, "байт", "байта", "байт"))));
    }
    return sink_(head->bytes());
  }
  const ByteSink& sink_;
};

// ---- MessagePack reading, through the shared reader: a record is a map of its named
// fields or an array of them in order.

using msgpack::Item;
using msgpack::Type;

// The next value when it is of `type`.
std::optional<Item> next_of(msgpack::Reader& in, Type type) {
  auto item = in.next();
  if (!item || item->type != type) return std::nullopt;
  return item;
}

// Reads a record at nesting level `depth` (the payload's own is 1) given as a map with
// the named fields or as an array of them in order. `read_field(index, depth)` reads one
// field's value; each field must come exactly once. Keys that are not strings, and
// strings that name no field, are skipped with their values.
template <std::size_t N, class ReadField>
bool read_record(msgpack::Reader& in, const std::array<std::string_view, N>& names, std::size_t depth,
                 ReadField&& read_field) {
  auto head = in.next();
  if (!head) return false;
  if (head->type == Type::Array) {
    if (head->size != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!read_field(i, depth + 1)) return false;
    }
    return true;
  }
  if (head->type != Type::Map) return false;
  std::array<bool, N> seen{};
  for (std::uint64_t entry = 0; entry < head->size; ++entry) {
    auto key = in.next();
    if (!key || !in.skip(*key, depth)) return false;
    std::optional<std::size_t> field;
    if (key->type == Type::Str) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key->text() == names[i]) field = i;
      }
    }
    if (!field) {
      auto value = in.next();
      if (!value || !in.skip(*value, depth)) return false;
      continue;
    }
    if (seen[*field]) return false;
    seen[*field] = true;
    if (!read_field(*field, depth + 1)) return false;
  }
  for (bool s : seen) {
    if (!s) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 2> kPayloadFields{"db", "files"};
constexpr std::array<std::string_view, 2> kFileFields{"name", "bytes"};

bool read_file_entry(msgpack::Reader& in, std::size_t depth, PayloadFile& out) {
  return read_record(in, kFileFields, depth, [&](std::size_t field, std::size_t) {
    if (field == 0) {
      auto name = next_of(in, Type::Str);
      if (!name) return false;
      out.name.assign(name->text());
      return true;
    }
    auto bytes = next_of(in, Type::Bin);
    if (!bytes) return false;
    out.bytes.assign(bytes->bytes.begin(), bytes->bytes.end());
    return true;
  });
}

// The statement the writer lists pictures with: every picture row of a live sketch.
constexpr std::string_view kLivePicturesQuery =
    "SELECT DISTINCT f.path FROM sketch_files f\n"
    "                 JOIN sketches s ON s.id = f.sketch_id AND s.deleted_at IS NULL\n"
    "                 WHERE f.deleted_at IS NULL";
static_assert(kLivePicturesQuery.size() == 166);

// Asks for huge pages on a large buffer that is about to be filled front to back. The
// buffer's pages are then faulted in 2 MiB at a time instead of 4 KiB; only a hint, and
// without effect where transparent huge pages are switched off. Faulting in 4 KiB pages
// was the larger part of inflating a 263 MB payload: 1.2 to 2.3 s without the hint,
// 0.2 to 0.6 s with it; for the writer's frame, 0.93 to 1.0 s against 0.64 to 0.73 s
// for the whole compression.
void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

constexpr int kCompressWorkers = 2;

// The database image as the encoder sends it: `head` then `rest`. The writer's image is
// the snapshot file mapped read-only, and the two bytes that mark_rollback_journal
// changes live in a small copy of the first bytes, so the mapping is never written to.
struct ImageParts {
  std::span<const std::uint8_t> head;
  std::span<const std::uint8_t> rest;
  std::size_t size() const { return head.size() + rest.size(); }
};

Status encode_parts(ImageParts db, const std::vector<PayloadFile>& files, const ByteSink& sink) {
  Packer out(sink);
  VC_TRY(out.map(2));
  VC_TRY(out.str("db"));
  VC_TRY(out.bin_head(db.size()));
  if (!db.head.empty()) VC_TRY(sink(db.head));
  if (!db.rest.empty()) VC_TRY(sink(db.rest));
  VC_TRY(out.str("files"));
  VC_TRY(out.array(files.size()));
  for (const PayloadFile& file : files) {
    VC_TRY(out.map(2));
    VC_TRY(out.str("name"));
    VC_TRY(out.str(file.name));
    VC_TRY(out.str("bytes"));
    VC_TRY(out.bin(file.bytes));
  }
  return {};
}

// Appends one zstd frame of the encoding to `out`. `out` is reserved for the largest
// frame zstd can make of it up front: the frame is written once, never moved by growth,
// and the pages reserved beyond its end are never touched.
// The output of the worker threads differs from a single thread's byte for byte; it is
// one level-3 frame all the same (checked against a single-threaded frame in the tests).
Status compress_parts(ImageParts db, const std::vector<PayloadFile>& files, std::vector<std::uint8_t>& out,
                      std::size_t reserve_after) {
  std::uint64_t encoded_size = 0;
  VC_TRY(encode_parts(db, files, [&](std::span<const std::uint8_t> piece) -> Status {
    encoded_size += piece.size();
    return {};
  }));

  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!cctx) return fail(compress_error("нет памяти для сжатия"));
  auto check = [](std::size_t rc) -> Status {
    if (ZSTD_isError(rc)) return fail(compress_error(ZSTD_getErrorName(rc)));
    return {};
  };
  VC_TRY(check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3)));
  VC_TRY(check(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), encoded_size)));
  // Two worker threads compress while this one encodes and collects: still one frame
  // at level 3, only cut into jobs that are compressed side by side. On a 263 MB image
  // compression took 0.46 s instead of 0.84 s. Four workers gained nothing measurable
  // on a busy 8-core machine, and a backup should leave the user's cores to the user.
  // A zstd built without threads refuses the setting; it then compresses in this thread.
  if (std::thread::hardware_concurrency() >= 2) {
    (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, kCompressWorkers);
  }
  out.reserve(out.size() + ZSTD_compressBound(static_cast<std::size_t>(encoded_size)) + reserve_after);
  advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());

  std::array<std::uint8_t, 32 * 1024> buffer;
  auto drain = [&](std::span<const std::uint8_t> piece, ZSTD_EndDirective mode) -> Status {
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
      std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      VC_TRY(check(left));
      out.insert(out.end(), buffer.begin(), buffer.begin() + o.pos);
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return {};
    }
  };
  VC_TRY(encode_parts(db, files, [&](std::span<const std::uint8_t> piece) { return drain(piece, ZSTD_e_continue); }));
  VC_TRY(drain({}, ZSTD_e_end));
  return {};
}

// A whole file mapped read-only and private. The mapping keeps the bytes after the file
// is deleted, and a file just written is read this way straight from the page cache:
// no buffer of its size is allocated and nothing is copied. Reading a 263 MB snapshot
// into a buffer of its own took 1.1 s on a quiet machine and up to 4 s on a busy one,
// nearly all of it in faulting in the new buffer; through the mapping the compressor
// pays about 0.15 s of page-table work instead.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }

  static Result<MappedFile> map(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io(path.string(), std::strerror(errno)));
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail(CoreError::io(path.string(), std::strerror(errno)));
    MappedFile out;
    if (st.st_size == 0) return out;
    void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return fail(CoreError::io(path.string(), std::strerror(errno)));
    out.data_ = data;
    out.size_ = static_cast<std::size_t>(st.st_size);
    return out;
  }
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Only a regular file is read. A device such as /dev/zero reports no size and never
// ends, and a FIFO ends only when a writer says so; opening one without a writer would
// block the open itself, hence O_NONBLOCK (which changes nothing for a regular file's
// reads). The test is made on the opened descriptor, so a name swapped after the dialog
// cannot slip past it.
Result<std::vector<std::uint8_t>> read_whole(const fs::path& path, std::optional<std::uint64_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io(path.string(), std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(CoreError::io(path.string(), std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io(path.string(), std::string(kNotRegularFile)));
  if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) return fail_invalid("файл копии слишком большой");
  // A file that grows after the fstat is read on, but never past one byte over the
  // limit: that byte is enough to refuse it, and the buffer stays within the cap.
  const std::uint64_t most = limit ? *limit + 1 : std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got >= most) return fail_invalid("файл копии слишком большой");
      const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(got + 65536, most));
      out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(std::max(grown, 2 * got), most)));
      out.resize(grown);
    }
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path.string(), std::strerror(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (limit && got > *limit) return fail_invalid("файл копии слишком большой");
  out.resize(got);
  return out;
}

}  // namespace

CoreError pack_error(std::string_view description) {
  return CoreError::invalid(fmt::format("копия не упаковалась: {}", description));
}
CoreError compress_error(std::string_view description) {
  return CoreError::invalid(fmt::format("копия не сжалась: {}", description));
}
CoreError payload_unreadable_error() { return CoreError::invalid("содержимое копии не читается"); }

std::vector<std::uint8_t> file_header(std::uint32_t schema_version, std::uint64_t created_at, const StoredKey& key) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + crypto::kNonceBytes);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_le(out, kFormatVersion, 2);
  put_le(out, schema_version, 4);
  put_le(out, created_at, 8);
  out.insert(out.end(), key.key_id.begin(), key.key_id.end());
  out.insert(out.end(), key.salt.begin(), key.salt.end());
  auto params = crypto::kdf_params_bytes(key.params);
  out.insert(out.end(), params.begin(), params.end());
  out.insert(out.end(), key.wrapped.begin(), key.wrapped.end());
  return out;
}

Result<BackupHeader> parse_header(std::span<const std::uint8_t> file) {
  if (file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    return fail_invalid("это не файл копии Plavo");
  }
  if (file.size() < kCiphertextOffset) return fail_invalid("файл копии обрезан");
  if (get_le(file, 4, 2) != kFormatVersion) {
    return fail_invalid("копия сделана в более новой версии приложения: обновите его");
  }
  BackupHeader header;
  header.schema_version = static_cast<std::uint32_t>(get_le(file, 6, 4));
  header.created_at = get_le(file, 10, 8);
  std::copy_n(file.begin() + 18, 16, header.key.key_id.begin());
  std::copy_n(file.begin() + 34, 16, header.key.salt.begin());
  header.key.params = crypto::kdf_params_from_bytes(file.subspan<50, 12>());
  if (!check_kdf_params(header.key.params)) return fail_invalid("параметры ключа в копии недопустимы");
  std::copy_n(file.begin() + 62, crypto::kWrappedKeyBytes, header.key.wrapped.begin());
  std::copy_n(file.begin() + kNonceOffset, crypto::kNonceBytes, header.nonce.begin());
  return header;
}

Status encode_payload_to(const Payload& payload, const ByteSink& sink) {
  return encode_parts({payload.db, {}}, payload.files, sink);
}

Result<std::vector<std::uint8_t>> encode_payload(const Payload& payload) {
  std::vector<std::uint8_t> out;
  VC_TRY(encode_payload_to(payload, [&](std::span<const std::uint8_t> piece) -> Status {
    out.insert(out.end(), piece.begin(), piece.end());
    return {};
  }));
  return out;
}

Result<std::vector<std::uint8_t>> compress_payload(const Payload& payload) {
  std::vector<std::uint8_t> compressed;
  VC_TRY(compress_parts({payload.db, {}}, payload.files, compressed, 0));
  return compressed;
}

Result<std::vector<std::uint8_t>> decompress_payload(std::span<const std::uint8_t> compressed, std::uint64_t limit) {
  auto unreadable = [] { return fail_invalid("содержимое копии не распаковывается"); };
  auto too_large = [] { return fail_invalid("содержимое копии слишком большое"); };
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> dctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!dctx) return unreadable();
  // The writer's frames stay far below a window of 2^31; a larger one is not ours.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, 31))) return unreadable();

  std::vector<std::uint8_t> out;
  unsigned long long declared = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return unreadable();
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    // A declared size is only a hint (a second frame may follow), but one above the
    // limit is refused before anything is allocated for it.
    if (declared > limit) return too_large();
    out.reserve(static_cast<std::size_t>(declared));
    advise_huge_pages(out.data(), out.capacity());
  }
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::size_t produced = 0;
  std::size_t pending = 1;
  // Reads one byte past the limit, so that "exactly the limit" and "more" differ.
  const std::uint64_t cap = limit + 1;
  while (in.pos < in.size || pending != 0) {
    if (produced == out.size()) {
      if (produced >= cap) return too_large();
      std::uint64_t grow = std::max<std::uint64_t>({ZSTD_DStreamOutSize(), out.capacity() - out.size(), out.size()});
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size() + grow, cap)));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    std::size_t before_in = in.pos;
    pending = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(pending)) return unreadable();
    bool progressed = o.pos != produced || in.pos != before_in;
    produced = o.pos;
    if (produced > limit) return too_large();
    // Input used up in the middle of a frame: the stream was cut short.
    if (!progressed && in.pos == in.size && produced < out.size()) return unreadable();
  }
  out.resize(produced);
  return out;
}

namespace {

// Reads the payload; the image is left in `encoded` and its place returned, so that the
// caller decides whether it is copied out or moved into place.
std::optional<std::span<const std::uint8_t>> decode_files_and_find_image(std::span<const std::uint8_t> encoded,
                                                                          Payload& payload) {
  msgpack::Reader in(encoded);
  std::span<const std::uint8_t> image;
  bool ok = read_record(in, kPayloadFields, 1, [&](std::size_t field, std::size_t depth) {
    if (field == 0) {
      auto db = next_of(in, Type::Bin);
      if (!db) return false;
      image = db->bytes;
      return true;
    }
    auto files = next_of(in, Type::Array);
    if (!files) return false;
    payload.files.clear();
    for (std::uint64_t i = 0; i < files->size; ++i) {
      PayloadFile file;
      if (!read_file_entry(in, depth + 1, file)) return false;
      payload.files.push_back(std::move(file));
    }
    return true;
  });
  if (!ok || !in.at_end()) return std::nullopt;
  return image;
}

}  // namespace

Result<Payload> decode_payload(std::span<const std::uint8_t> encoded) {
  Payload payload;
  auto image = decode_files_and_find_image(encoded, payload);
  if (!image) return fail(payload_unreadable_error());
  payload.db.assign(image->begin(), image->end());
  return payload;
}

Result<Payload> decode_payload(std::vector<std::uint8_t>&& encoded) {
  Payload payload;
  auto image = decode_files_and_find_image(encoded, payload);
  if (!image) return fail(payload_unreadable_error());
  // The pictures are copies by now; the image moves to the front of the buffer, which
  // then becomes the payload's. Measured on a 263 MB image: the copy into a new buffer
  // took 2.3 to 4.7 s on a busy machine (faulting in the new pages is what it costs),
  // the move within the buffer 11 to 25 ms.
  const std::size_t offset = static_cast<std::size_t>(image->data() - encoded.data());
  const std::size_t size = image->size();
  if (size != 0) std::memmove(encoded.data(), encoded.data() + offset, size);
  encoded.resize(size);
  payload.db = std::move(encoded);
  return payload;
}

fs::path temp_path(const db::Core& core, std::string_view label) {
  std::string name = fmt::format(".{}-{}.tmp", label, db::new_id());
  if (core.db_path()) return fs::path(core.db_path()->string() + name);
  return fs::temp_directory_path() / ("quembly" + name);
}

Result<sql::Connection> open_work_connection(const fs::path& path) {
  VC_TRY_ASSIGN(auto conn, sql::Connection::open(path.string()));
  // The file is deleted when the operation ends, whatever its outcome, and nothing reads
  // it after a crash: neither a journal nor a sync to disk protects anything. The
  // snapshot of a 263 MB database took 0.5 to 0.6 s without them, 1.1 to 1.4 s with.
  VC_TRY(conn.exec("PRAGMA journal_mode = OFF"));
  VC_TRY(conn.exec("PRAGMA synchronous = OFF"));
  // Pages read through a mapping instead of one read() each: the restore's integrity
  // check of 263 MB took 0.2 to 0.4 s so, 0.45 to 0.65 s without, and the copy into the
  // live database reads its source the same way. SQLite caps the size at its own limit.
  VC_TRY(conn.exec("PRAGMA mmap_size = 2147418112"));
  return conn;
}

void remove_with_sidecars(const fs::path& path) {
  std::error_code ignored;
  for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::remove(fs::path(path.string() + std::string(suffix)), ignored);
  }
}

Result<std::vector<std::uint8_t>> write_backup(db::Core& core) {
  VC_TRY_ASSIGN(auto stored, load_stored_key(core));
  if (!stored) return fail_invalid("сначала запишите слова восстановления");
  VC_TRY_ASSIGN(auto data_key, crypto::load_data_key(core, stored->key_id));
  if (!data_key) return fail_invalid("ключа копий нет на этом устройстве: введите слова восстановления");

  const fs::path snapshot = temp_path(core, kSnapshotLabel);
  std::uint32_t schema_version = 0;
  // One lock for the version and the copy, so no command runs between them.
  Status taken = [&]() -> Status {
    auto locked = core.lock();
    VC_TRY_ASSIGN(schema_version, db::read_user_version(locked.conn()));
    VC_TRY_ASSIGN(auto target, open_work_connection(snapshot));
    return detail::copy_database(locked.conn(), target, 0);
  }();
  MappedFile image;
  if (taken) {
    auto mapped = MappedFile::map(snapshot);
    if (mapped) image = std::move(*mapped);
    else taken = fail(std::move(mapped).error());
  }
  remove_with_sidecars(snapshot);
  if (!taken) return fail(std::move(taken).error());
  // The first 20 bytes travel as a copy, with the journal mode bytes set as a lone file
  // needs them; the rest straight from the mapping.
  std::array<std::uint8_t, 20> head{};
  ImageParts db{image.bytes(), {}};
  if (image.bytes().size() >= head.size()) {
    std::copy_n(image.bytes().begin(), head.size(), head.begin());
    detail::mark_rollback_journal(head);
    db = {head, image.bytes().subspan(head.size())};
  }

  std::vector<PayloadFile> files;
  if (!core.sketch_files_dir().empty()) {
    std::vector<std::string> paths;
    {
      auto locked = core.lock();
      VC_TRY_ASSIGN(auto stmt, locked->prepare(kLivePicturesQuery));
      VC_TRY_ASSIGN(paths, db::read_ids(stmt));
    }
    const std::string prefix = std::string(db::kSketchFilesFolder) + "/";
    for (const std::string& path : paths) {
      if (!path.starts_with(prefix)) continue;
      std::string name = path.substr(prefix.size());
      if (!sketches::valid_file_name(name)) continue;
      // A picture that cannot be read is left out: the backup of the rest still matters.
      auto bytes = read_whole(core.sketch_files_dir() / name, std::nullopt);
      if (!bytes) continue;
      files.push_back({std::move(name), std::move(*bytes)});
    }
  }

  // The frame goes straight to its place in the file, after the header and the nonce,
  // and the ciphertext is copied back over it: one buffer of the file's size besides the
  // one the seal returns, where a frame, the ciphertext and the file used to take three
  // (and the frame's growth copies). The file keeps the capacity reserved for the frame;
  // the part beyond its end was never touched and takes no memory.
  std::vector<std::uint8_t> file(kCiphertextOffset);
  VC_TRY(compress_parts(db, files, file, crypto::kTagBytes));
  image = {};
  files = {};
  const auto created_at = static_cast<std::uint64_t>(db::now_ms());
  const std::vector<std::uint8_t> header = file_header(schema_version, created_at, *stored);
  std::copy(header.begin(), header.end(), file.begin());
  auto compressed = std::span<const std::uint8_t>(file).subspan(kCiphertextOffset);
  VC_TRY_ASSIGN(auto sealed, crypto::encrypt_random_nonce(*data_key, header, compressed));
  std::copy(sealed.nonce.begin(), sealed.nonce.end(), file.begin() + kNonceOffset);
  file.resize(kCiphertextOffset + sealed.ciphertext.size());
  std::copy(sealed.ciphertext.begin(), sealed.ciphertext.end(), file.begin() + kCiphertextOffset);
  return file;
}

Status set_last_backup_at(db::Core& core) {
  return settings::set_setting(core, kLastBackupAtSetting, std::to_string(db::now_ms()));
}

Status write_backup_file(const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto failed = part_file::replace_through_part(target, bytes);
  if (!failed) return {};
  return fail(CoreError::io(failed->path.string(), std::strerror(failed->error)));
}

Result<std::vector<std::uint8_t>> read_backup_file(const fs::path& path) { return read_whole(path, kFileLimit); }

}  // namespace vindrel_core::backup
