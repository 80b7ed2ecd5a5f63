/*
 * Pins down the backup file format byte by byte and then checks the writer that produces it. The
 * early tests feed fixed or hand-written bytes to one stage at a time: header, payload encoding,
 * compression. The WriteBackupTest fixture runs write_backup on a real Core and undoes the stages
 * in reverse: parse the header, decrypt, decompress, decode. A refusal is compared by its exact
 * message, so the wording and the order of the checks are part of what is tested. The fixed key
 * and the pictures are deterministic, while data keys and nonces differ from run to run.
 */
#include "backup/backup_file.hpp"

#include <gtest/gtest.h>

#include <sodium.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>

#include "backup/backup_testing.hpp"
#include "sketches/sketches.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"

namespace vindrel_core::backup {
namespace {

using testing::bytes_of;
using testing::expect_invalid;
using testing::KeyedCore;
using testing::picture;

// Each array counts up from its own start (0x10, 0x20, 0x80), so a swapped, shifted or truncated
// field shows in the hex dump. No run wraps: the 72 wrapped bytes end at 0xc7.
StoredKey fixed_key() {
  StoredKey key;
  for (std::size_t i = 0; i < 16; ++i) {
    key.key_id[i] = static_cast<std::uint8_t>(0x10 + i);
    key.salt[i] = static_cast<std::uint8_t>(0x20 + i);
  }
  key.params = crypto::kDefaultKdfParams;
  for (std::size_t i = 0; i < key.wrapped.size(); ++i) key.wrapped[i] = static_cast<std::uint8_t>(0x80 + i);
  return key;
}

// Integers are little-endian and there is no padding. The fields start at offsets 0, 4, 6, 10, 18,
// 34, 50 and 62 and the header ends at 134. The refusal cases of ParseHeader patch bytes by these
// offsets, so a layout change has to be carried over there.
TEST(FileHeader, FixedInputGivesTheseBytes) {
  // The creation time has eight different bytes, so a wrong byte order or a dropped byte cannot go
  // unnoticed.
  auto header = file_header(11, 0x0102030405060708ull, fixed_key());
  ASSERT_EQ(header.size(), kHeaderBytes);
  // The buffer has to reserve room for the nonce as well, so that appending it to the header does
  // not reallocate.
  EXPECT_GE(header.capacity(), kHeaderBytes + crypto::kNonceBytes);
  EXPECT_EQ(crypto::hex_lower(header),
            "5056424b"                          // "PVBK"
            "0100"                              // format 1
            "0b000000"                          // schema 11
            "0807060504030201"                  // created at
            "101112131415161718191a1b1c1d1e1f"  // key id
            "202122232425262728292a2b2c2d2e2f"  // salt
            "00000100" "03000000" "01000000"    // 65536 KiB, 3 iterations, 1 lane
            "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf"
            "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7");  // wrapped key
}

TEST(ParseHeader, ReadsBackWhatTheHeaderHolds) {
  auto file = file_header(9, 1234567, fixed_key());
  // Stands in for the nonce that follows the header. With these 24 bytes the file ends exactly
  // where the ciphertext would start, which shows that parse_header needs the nonce but no
  // ciphertext.
  for (int i = 0; i < 24; ++i) file.push_back(static_cast<std::uint8_t>(0xe0 + i));
  auto parsed = parse_header(file);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->schema_version, 9u);
  EXPECT_EQ(parsed->created_at, 1234567u);
  EXPECT_EQ(parsed->key, fixed_key());
  EXPECT_EQ(parsed->nonce[0], 0xe0);
  // First and last byte together prove that the nonce is read from the right offset and over its
  // full length.
  EXPECT_EQ(parsed->nonce[23], 0xe0 + 23);
}

TEST(ParseHeader, RefusesInCheckOrder) {
  auto valid = file_header(11, 1, fixed_key());
  // Zero bytes fill the nonce, giving the shortest input that parses. Each case below spoils this
  // one buffer.
  valid.resize(kCiphertextOffset, 0);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  };
  // Patches one byte of a copy and only then resizes it, so `at` must lie inside the full-length
  // buffer even when the result is cut shorter.
  auto with = [&](std::size_t at, std::uint8_t value, std::size_t size = kCiphertextOffset) {
    auto b = valid;
    b[at] = value;
    b.resize(size);
    return b;
  };
  // The checks run magic, length, version, key parameters. Three bytes of the magic are therefore
  // a foreign file, while the complete magic with nothing after it is a cut one. Setting byte 5 to
  // 1 turns version 01 00 into 01 01, which is 257, so both version bytes must be read. The memory
  // case has to clear byte 52 too: 65536 is stored as 00 00 01 00, and only without that 1 does
  // the value become 7.
  std::vector<Case> cases = {
      {"empty", {}, "это не файл копии Plavo"},
      {"three bytes of the magic", bytes_of("PVB"), "это не файл копии Plavo"},
      {"another kind of file", bytes_of("SQLite format 3"), "это не файл копии Plavo"},
      {"magic only", bytes_of("PVBK"), "файл копии обрезан"},
      {"cut inside the nonce", with(0, 'P', 157), "файл копии обрезан"},
      // The length is tested before the version: a short file of a newer format is cut.
      {"short and newer", with(4, 2, 100), "файл копии обрезан"},
      {"format version 2", with(4, 2), "копия сделана в более новой версии приложения: обновите его"},
      {"format version 257", with(5, 1), "копия сделана в более новой версии приложения: обновите его"},
      {"no lanes", with(58, 0), "параметры ключа в копии недопустимы"},
      {"17 iterations", with(54, 17), "параметры ключа в копии недопустимы"},
      {"memory below 8 KiB", [&] { auto b = valid; b[50] = 7; b[51] = 0; b[52] = 0; return b; }(),
       "параметры ключа в копии недопустимы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_invalid(parse_header(c.bytes), c.text);
  }
  // The schema version is the restore's business, not the header's.
  EXPECT_TRUE(parse_header(with(6, 12)));
}

// MessagePack offers several heads for one length, and the encoder must take the shortest. The
// cases sit on both sides of each switch: 255 bytes still fit c4 ff, while 256 need c5 01 00;
// 65535 is the last bin16, and 65536 moves on to c6 with four length bytes. Lengths inside
// MessagePack are big-endian, unlike the integers of the file header.
TEST(EncodePayload, SmallestFormOfEveryLength) {
  struct Case {
    std::string name;
    std::size_t db_bytes;
    std::string_view prefix;  // hex of the map head, "db" and the bin head
  };
  const Case cases[] = {
      {"bin8 empty", 0, "82a26462c400"},
      {"bin8 255", 255, "82a26462c4ff"},
      {"bin16 256", 256, "82a26462c50100"},
      {"bin16 65535", 65535, "82a26462c5ffff"},
      {"bin32 65536", 65536, "82a26462c600010000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Payload p{std::vector<std::uint8_t>(c.db_bytes, 0x5a), {}};
    auto encoded = encode_payload(p);
    ASSERT_TRUE(encoded);
    std::string hex = crypto::hex_lower(*encoded);
    EXPECT_TRUE(hex.starts_with(c.prefix)) << hex.substr(0, 24);
    // Then "files" and an empty fixarray.
    EXPECT_TRUE(hex.ends_with("a566696c657390")) << hex.substr(hex.size() - 20);
  }
}

// Read in order: a map of two, "db" with one byte, "files" as an array of one, and in it a map of
// two with "name" as a string and "bytes" as a bin. The decoder refuses a name sent as bin, so the
// two types are not interchangeable.
TEST(EncodePayload, FilesAsNamedMaps) {
  Payload p{bytes_of("D"), {{"a.png", bytes_of("xy")}}};
  auto encoded = encode_payload(p);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(crypto::hex_lower(*encoded),
            "82" "a26462" "c40144" "a566696c6573" "91" "82" "a46e616d65" "a5612e706e67" "a562797465" "73" "c4027879");
}

TEST(EncodePayload, ArrayAndStringLengthsGrowTheirHeads) {
  // Both numbers are the first that no longer fit the one-byte heads: a fixarray holds up to 15
  // items and a fixstr up to 31 bytes.
  Payload many{{}, std::vector<PayloadFile>(16, PayloadFile{std::string(32, 'n'), {}})};
  auto encoded = encode_payload(many);
  ASSERT_TRUE(encoded);
  std::string hex = crypto::hex_lower(*encoded);
  EXPECT_NE(hex.find("a566696c6573dc0010"), std::string::npos);  // array16 of 16
  EXPECT_NE(hex.find("a46e616d65d920"), std::string::npos);      // str8 of 32
}

TEST(DecodePayload, RoundTripsTheWritersEncoding) {
  // 70000 bytes put the image behind a bin32 head, so the longest length form is read back as well
  // as written.
  Payload p{std::vector<std::uint8_t>(70000, 3), {picture("one"), picture("two", "svg")}};
  auto encoded = encode_payload(p);
  ASSERT_TRUE(encoded);
  auto decoded = decode_payload(*encoded);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, p);
}

// Turns two digits at a time into a byte. A lone last digit is dropped, and std::stoi throws on a
// pair that does not start with a hex digit, so the literals must be whole pairs.
std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The decoder takes more than the encoder writes: positional arrays in place of maps, keys in
// another order, wider heads than needed, and unknown keys. An unknown key must be skipped
// together with its whole value. In the nested case "x" holds a map whose "y" is an array of nil
// and true, and reading has to resume exactly at "db".
TEST(DecodePayload, AcceptedShapes) {
  struct Case {
    std::string name;
    std::string hex;
    std::size_t db_bytes;
    std::size_t files;
  };
  const Case cases[] = {
      {"array form", "92c4014190", 1, 0},
      {"keys in other order", "82a566696c657390a26462c40141", 1, 0},
      {"unknown key skipped with a nested value", "83a178" "81a17992c0c3" "a26462c400a566696c657390", 0, 0},
      {"non-string key skipped", "8301c0a26462c400a566696c657390", 0, 0},
      {"file as array", "82a26462c400a566696c65739192a1" "61" "c400", 0, 1},
      {"map16 head", "de0002a26462c400a566696c657390", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_payload(hex_bytes(c.hex));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->db.size(), c.db_bytes);
    EXPECT_EQ(decoded->files.size(), c.files);
  }
}

// These inputs share one message, whether a key is missing, repeated or of the wrong type, or the
// bytes end early or run on. In the bin case c4 10 announces 16 bytes and none follow, so the
// length must be compared with what is left before it is used.
TEST(DecodePayload, RefusedShapes) {
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "91";
  const std::pair<std::string, std::string> cases[] = {
      {"empty", ""},
      {"db missing", "81a566696c657390"},
      {"db twice", "83a26462c400a26462c400a566696c657390"},
      {"db as a string", "82a26462a0a566696c657390"},
      {"files as a map", "82a26462c400a566696c657380"},
      {"array of three", "93c400" "90" "c0"},
      {"file without bytes", "82a26462c400a566696c65739181a46e616d65a0"},
      {"name as bin", "82a26462c400a566696c65739192c400c400"},
      {"bin longer than the input", "82a26462c410"},
      {"trailing byte", "92c40090c0"},
      {"unused code 0xc1 in a skipped value", "83a178c1a26462c400a566696c657390"},
      {"nesting past 1024 levels", "83a178" + deep + "a26462c400a566696c657390"},
  };
  for (const auto& [name, hex] : cases) {
    SCOPED_TRACE(name);
    expect_invalid(decode_payload(hex_bytes(hex)), "содержимое копии не читается");
  }
}

// Taking over the buffer moves the image to its front; wherever the image stood in the
// encoding, the result must be what the copying reader gives, and a refusal the same.
TEST(DecodePayload, TakingTheBufferReadsLikeCopying) {
  Payload written{std::vector<std::uint8_t>(70000), {picture("one"), picture("two", "svg")}};
  // The added i / 251 keeps the pattern from simply repeating every 256 bytes, so an image moved
  // by a wrong distance or cut at a wrong place would not compare equal.
  for (std::size_t i = 0; i < written.db.size(); ++i) written.db[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  auto writers = encode_payload(written);
  ASSERT_TRUE(writers);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> encoded;
    bool readable;
  };
  // The cases vary where the image starts. In the writer's encoding it is byte 9, after the map
  // head, "db" and a five-byte bin32 head; in the array form it is byte 3; after the files it is
  // byte 30. Files that precede the image matter most, since moving the image to the front
  // overwrites the place they were read from.
  const Case cases[] = {
      {"the writer's encoding", *writers, true},
      {"image after the files", hex_bytes("82a566696c657391" "82a46e616d65a161a56279746573c4017a" "a26462c403414243"), true},
      {"image after a skipped bin", hex_bytes("83a178c4029999a26462c403414243a566696c657390"), true},
      {"array form", hex_bytes("92c40341424390"), true},
      {"empty image", hex_bytes("82a26462c400a566696c657390"), true},
      {"image twice", hex_bytes("83a26462c40141a26462c40142a566696c657390"), false},
      {"trailing byte", hex_bytes("92c4014190c0"), false},
      {"image cut short", hex_bytes("82a26462c40541"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto copied = decode_payload(std::span<const std::uint8_t>(c.encoded));
    // The argument type picks the overload: a span is copied from, an rvalue vector gives up its
    // buffer. The vector is a fresh copy, so the case's own bytes stay intact.
    auto moved = decode_payload(std::vector<std::uint8_t>(c.encoded));
    if (!c.readable) {
      expect_invalid(copied, "содержимое копии не читается");
      expect_invalid(moved, "содержимое копии не читается");
      continue;
    }
    ASSERT_TRUE(copied) << copied.error().message();
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, *copied);
  }
  // Agreement between the two readers would not reveal a mistake they share, so the result is also
  // compared with the payload that was encoded.
  auto round = decode_payload(std::vector<std::uint8_t>(*writers));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, written);
}

// The compressor hands a large encoding to worker threads in jobs. The frame must stay
// one frame that declares its size and inflates to exactly the encoding, and compress
// about as well as one level-3 pass of a single thread over the same bytes.
TEST(CompressPayload, LargeEncodingCompressedInJobsIsOneLevel3Frame) {
  const char* words[] = {"купить", "хлеб", "позвонить", "отчёт", "к", "пятнице", "проект", "#дом", "завтра"};
  // A fixed seed makes the text the same on every run. The word is picked from the upper bits,
  // because the low bits of such a generator repeat after short periods.
  std::uint32_t seed = 1;
  Payload p;
  // Grows the image to at least 24 MiB of word-like text, which compresses neither to almost
  // nothing, as a constant fill would, nor hardly at all, as random bytes would.
  while (p.db.size() < (24u << 20)) {
    seed = seed * 1664525u + 1013904223u;
    std::string_view word = words[(seed >> 16) % std::size(words)];
    p.db.insert(p.db.end(), word.begin(), word.end());
    p.db.push_back(' ');
  }
  p.files = {picture("one")};
  auto compressed = compress_payload(p);
  ASSERT_TRUE(compressed);
  auto encoded = encode_payload(p);
  ASSERT_TRUE(encoded);
  // zstd reports the length of the first frame only. If it equals the whole buffer, no second
  // frame and no stray bytes follow.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(compressed->data(), compressed->size()), compressed->size());
  EXPECT_EQ(ZSTD_getFrameContentSize(compressed->data(), compressed->size()), encoded->size());
  auto inflated = decompress_payload(*compressed);
  ASSERT_TRUE(inflated);
  EXPECT_TRUE(*inflated == *encoded);

  // The yardstick is a one-shot level-3 pass over the same encoding. If it gives 10,000,000 bytes,
  // the payload's frame must be larger than 9,700,000 and smaller than 10,300,000. A result well
  // below the band would point to a higher, slower level, and one above it to matches lost between
  // jobs.
  std::vector<std::uint8_t> plain(ZSTD_compressBound(encoded->size()));
  std::size_t plain_size = ZSTD_compress(plain.data(), plain.size(), encoded->data(), encoded->size(), 3);
  ASSERT_FALSE(ZSTD_isError(plain_size));
  plain.resize(plain_size);
  EXPECT_LT(static_cast<double>(compressed->size()), 1.03 * static_cast<double>(plain.size()));
  EXPECT_GT(static_cast<double>(compressed->size()), 0.97 * static_cast<double>(plain.size()));
}

TEST(DecompressPayload, RoundTripAndLimits) {
  Payload p{std::vector<std::uint8_t>(100000, 9), {picture("p")}};
  auto compressed = compress_payload(p);
  ASSERT_TRUE(compressed);
  auto encoded = encode_payload(p);
  ASSERT_TRUE(encoded);
  // The frame says its size, so a reader knows it before inflating.
  EXPECT_EQ(ZSTD_getFrameContentSize(compressed->data(), compressed->size()), encoded->size());

  // The limit is inclusive: an encoding of exactly that many bytes passes, and a limit one byte
  // lower refuses it with the message about size, not the one about damage.
  auto exact = decompress_payload(*compressed, encoded->size());
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, *encoded);
  expect_invalid(decompress_payload(*compressed, encoded->size() - 1), "содержимое копии слишком большое");

  auto cut = *compressed;
  // Losing the last three bytes leaves a valid frame start with a declared size, so the damage
  // shows only when the frame turns out to be incomplete.
  cut.resize(cut.size() - 3);
  expect_invalid(decompress_payload(cut), "содержимое копии не распаковывается");
  expect_invalid(decompress_payload(bytes_of("not zstd at all")), "содержимое копии не распаковывается");
  expect_invalid(decompress_payload({}), "содержимое копии не распаковывается");
}

TEST(DecompressPayload, FrameWithoutDeclaredSizeIsStillCapped) {
  std::vector<std::uint8_t> plain(300000, 1);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  // Must be set before compressing. The single ZSTD_e_end call below sees the whole input, so zstd
  // would otherwise write the size into the frame by itself.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 0);
  std::vector<std::uint8_t> frame(ZSTD_compressBound(plain.size()));
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  // Zero means that the frame is complete and flushed; a positive value would mean output still
  // waiting for room. ZSTD_compressBound makes the buffer large enough for one call.
  ASSERT_EQ(ZSTD_compressStream2(cctx.get(), &out, &in, ZSTD_e_end), 0u);  
  frame.resize(out.pos);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  // With no size to check in advance, the cap has to apply to the bytes as they are produced. It
  // is inclusive here too: 300000 passes and 299999 refuses.
  EXPECT_TRUE(decompress_payload(frame, plain.size()));
  expect_invalid(decompress_payload(frame, plain.size() - 1), "содержимое копии слишком большое");
}

// A Core with a database file gets the work file beside it, named after the database; one in
// memory has no such folder and falls back to the system's temporary one.
TEST(TempPath, BesideTheDatabaseOrInTheTemporaryFolder) {
  KeyedCore on_disk(false);
  std::string name = temp_path(*on_disk.fx.core, "snapshot").string();
  std::string db = on_disk.fx.dir->db().string();
  ASSERT_TRUE(name.starts_with(db + ".snapshot-")) << name;
  EXPECT_TRUE(name.ends_with(".tmp"));
  // 36 characters stand between the dash and the four of ".tmp".
  EXPECT_EQ(name.size(), db.size() + std::string(".snapshot-").size() + 36 + 4);

  vindrel_core::testing::CoreFixture memory;
  auto in_memory = temp_path(*memory.core, "restore");
  EXPECT_EQ(in_memory.parent_path(), std::filesystem::temp_directory_path());
  EXPECT_TRUE(in_memory.filename().string().starts_with("quembly.restore-"));
}

// ---- The writer.

class WriteBackupTest : public ::testing::Test {
 protected:
  KeyedCore kc;

  // A live sketch with picture rows, their files written to the store.
  void add_sketch(std::string_view id, const std::vector<PayloadFile>& files, bool deleted = false) {
    kc.fx.exec(fmt::format("INSERT INTO sketches (id, name, created_at, updated_at, deleted_at) "
                           "VALUES ('{}', 'Схема', 1, 1, {})",
                           id, deleted ? "5" : "NULL"));
    // Numbers the rows within the sketch: the first file of 's4' gets the row id 's4-0', which a
    // later test updates by name.
    int n = 0;
    for (const auto& f : files) {
      // The stored file is written for a deleted sketch as well, so when a picture is left out of
      // a backup, the reason is its row and not an absent file.
      kc.fx.exec(fmt::format("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, "
                             "updated_at) VALUES ('{0}-{1}', '{0}', 'f{1}', 'h', 'sketch-files/{2}', 'image/png', 1, 1)",
                             id, n++, f.name));
      ASSERT_TRUE(sketches::write_stored_file(kc.fx.core->sketch_files_dir(), f.name, f.bytes));
    }
  }
  // Runs the writer and undoes its stages in reverse order. The first kHeaderBytes go in as
  // associated data, so a header changed after sealing makes the decryption fail. EXPECT is used
  // because ASSERT cannot return from a function that gives back a value.
  Payload open_written() {
    auto file = write_backup(*kc.fx.core);
    EXPECT_TRUE(file) << file.error().message();
    auto header = parse_header(*file);
    EXPECT_TRUE(header);
    auto std_span = std::span<const std::uint8_t>(*file);
    auto plain = crypto::decrypt_with_nonce(kc.key, header->nonce, std_span.first(kHeaderBytes),
                                            std_span.subspan(kCiphertextOffset));
    EXPECT_TRUE(plain);
    auto encoded = decompress_payload(*plain);
    EXPECT_TRUE(encoded);
    auto payload = decode_payload(*encoded);
    EXPECT_TRUE(payload);
    return *payload;
  }
  // Snapshots are made beside the database with this marker in their names, as temp_path builds
  // them, so one left behind would be found in the fixture's folder.
  void expect_no_work_files() {
    EXPECT_TRUE(vindrel_core::testing::files_matching(kc.dir(), ".snapshot-").empty());
  }
};

// Two separate refusals: no stored key at all, and a stored key whose data key is gone from this
// device's secret store. In neither case may a snapshot of the database remain on disk.
TEST_F(WriteBackupTest, NeedsTheWordsAndTheKeyBeforeAnyFile) {
  KeyedCore no_words(false);
  expect_invalid(write_backup(*no_words.fx.core), "сначала запишите слова восстановления");
  EXPECT_TRUE(vindrel_core::testing::files_matching(no_words.dir(), ".snapshot-").empty());

  // The secret is filed under the hex of the key id. Deleting it leaves the stored key in place,
  // which is what tells this case from the one above.
  ASSERT_TRUE(kc.store->delete_secret(crypto::hex_lower(kc.stored.key_id)));
  expect_invalid(write_backup(*kc.fx.core), "ключа копий нет на этом устройстве: введите слова восстановления");
  expect_no_work_files();
}

TEST_F(WriteBackupTest, LayoutOfAWrittenFile) {
  std::int64_t before = db::now_ms();
  auto file = write_backup(*kc.fx.core);
  ASSERT_TRUE(file) << file.error().message();
  expect_no_work_files();
  // The magic followed by format version 1, low byte first.
  EXPECT_EQ(crypto::hex_lower(std::span(*file).first(6)), "5056424b0100");
  auto header = parse_header(*file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->schema_version, db::kSchemaVersion);
  EXPECT_GE(header->created_at, static_cast<std::uint64_t>(before));
  EXPECT_EQ(header->key, kc.stored);
  // The header is the seal's associated data and the ciphertext is the frame plus a tag.
  auto span = std::span<const std::uint8_t>(*file);
  auto plain = crypto::decrypt_with_nonce(kc.key, header->nonce, span.first(kHeaderBytes), span.subspan(kCiphertextOffset));
  ASSERT_TRUE(plain);
  EXPECT_EQ(file->size(), kCiphertextOffset + plain->size() + crypto::kTagBytes);
}

TEST_F(WriteBackupTest, ImageIsAWholeDatabaseOutOfWalMode) {
  kc.fx.exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f1', 'Дом', 'V', 1, 1)");
  // Confirms that the source really is in WAL mode; otherwise the version bytes checked below
  // would be 1 without any conversion.
  ASSERT_EQ(kc.fx.text("PRAGMA journal_mode"), "wal");
  Payload p = open_written();
  // An SQLite header is 100 bytes long, so this guards the two indexed reads that follow.
  ASSERT_GE(p.db.size(), 100u);
  EXPECT_EQ(p.db[18], 1);
  EXPECT_EQ(p.db[19], 1);
  auto image = kc.dir() / "image.db";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // image is opened as a database.
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(p.db.data()), p.db.size());
  auto conn = vindrel_core::testing::must_open(image);
  EXPECT_EQ(vindrel_core::testing::count_rows(conn, "SELECT count(*) FROM folders WHERE name = 'Дом'"), 1);
}

// Only `shared` and `own` may come through, and `shared` once although two sketches use it. The
// others drop out for different reasons: a deleted sketch, a deleted row, a file gone from the
// store. The missing file must not make the backup fail.
TEST_F(WriteBackupTest, PicturesOfLiveSketchesOnceEach) {
  auto shared = picture("shared");
  auto own = picture("own", "svg");
  auto of_deleted_sketch = picture("gone");
  auto of_deleted_row = picture("row gone");
  auto missing = picture("missing");
  add_sketch("s1", {shared, own});
  add_sketch("s2", {shared});
  add_sketch("s3", {of_deleted_sketch}, true);
  add_sketch("s4", {of_deleted_row, missing});
  kc.fx.exec("UPDATE sketch_files SET deleted_at = 9 WHERE id = 's4-0'");
  std::filesystem::remove(kc.fx.core->sketch_files_dir() / missing.name);
  // Rows that name no store file: another folder, and an upper-case name.
  std::string upper = shared.name;
  // Only the 64 hex digits of the hash are raised; the dot and the extension keep their case.
  std::transform(upper.begin(), upper.begin() + 64, upper.begin(), ::toupper);
  kc.fx.exec(fmt::format("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) "
                         "VALUES ('x1', 's1', 'x1', 'h', 'elsewhere/{}', 'image/png', 1, 1), "
                         "('x2', 's1', 'x2', 'h', 'sketch-files/{}', 'image/png', 1, 1)",
                         own.name, upper));

  Payload p = open_written();
  // Both lists are sorted by name, so the test does not depend on the order in which the writer
  // collects pictures.
  std::sort(p.files.begin(), p.files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<PayloadFile> expected{shared, own};
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(p.files, expected);
}

TEST_F(WriteBackupTest, NoSketchFolderGivesNoFiles) {
  vindrel_core::testing::CoreFixture memory;
  auto store = std::make_shared<secret_store::MemorySecretStore>();
  // The store has to be installed before store_data_key can put the key into it. The fixture's key
  // is reused, so kc.key also opens this backup.
  memory.core->install_secret_store(store);
  ASSERT_TRUE(save_stored_key(*memory.core, kc.stored));
  ASSERT_TRUE(crypto::store_data_key(*memory.core, kc.stored.key_id, kc.key));
  auto file = write_backup(*memory.core);
  ASSERT_TRUE(file) << file.error().message();
  auto header = parse_header(*file);
  auto span = std::span<const std::uint8_t>(*file);
  auto plain = crypto::decrypt_with_nonce(kc.key, header->nonce, span.first(kHeaderBytes), span.subspan(kCiphertextOffset));
  auto payload = decode_payload(*decompress_payload(*plain));
  ASSERT_TRUE(payload);
  EXPECT_TRUE(payload->files.empty());
  EXPECT_FALSE(payload->db.empty());
}

// Both files are sealed under the same data key, so the nonce has to be new each time. Different
// ciphertexts then follow even for equal contents.
TEST_F(WriteBackupTest, TwoBackupsOfTheSameDataDiffer) {
  auto first = write_backup(*kc.fx.core);
  auto second = write_backup(*kc.fx.core);
  ASSERT_TRUE(first && second);
  auto a = parse_header(*first), b = parse_header(*second);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(std::vector(first->begin() + kCiphertextOffset, first->end()),
            std::vector(second->begin() + kCiphertextOffset, second->end()));
}

TEST_F(WriteBackupTest, LastBackupAtIsPlainMilliseconds) {
  std::int64_t before = db::now_ms();
  ASSERT_TRUE(set_last_backup_at(*kc.fx.core));
  auto stored = settings::get_setting_i64(*kc.fx.core, kLastBackupAtSetting);
  // Two layers are checked: the read succeeded, and the setting exists. The value itself is
  // therefore reached with a double dereference.
  ASSERT_TRUE(stored && *stored);
  EXPECT_GE(**stored, before);
  // Reads the row directly, past the settings functions, to fix the key's spelling and the plain
  // decimal text.
  EXPECT_EQ(kc.fx.text("SELECT value FROM settings WHERE key = 'backup.lastAt'"), std::to_string(**stored));
}

TEST(ReadBackupFile, SizeIsCheckedBeforeReading) {
  vindrel_core::testing::TempDir dir;
  auto path = dir.path() / "big.pvbak";
  {
    // Creates the empty file and closes it at the end of the block, since truncate works only on a
    // path that exists.
    std::ofstream touch(path);
  }
  // Sparse: takes no disk space; a read of it would have to allocate 10 GiB.
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{10} << 30), 0);
  expect_invalid(read_backup_file(path), "файл копии слишком большой");
  // One byte over the limit is already refused, which pins the boundary and not just the order of
  // magnitude.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<std::int64_t>(kFileLimit) + 1), 0);
  expect_invalid(read_backup_file(path), "файл копии слишком большой");

  ASSERT_EQ(::truncate(path.c_str(), 300), 0);
  // 300 zero bytes are no backup, yet they are returned: this function judges the size only and
  // leaves the contents to parse_header.
  auto small = read_backup_file(path);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size(), 300u);

  auto missing = read_backup_file(dir.path() / "none.pvbak");
  ASSERT_FALSE(missing);
  // A file that cannot be opened is an Io error carrying the system's reason, unlike the Invalid
  // errors given for a file that is too large.
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  EXPECT_FALSE(missing.error().io_source().empty());
}

}  // namespace
}  // namespace vindrel_core::backup
