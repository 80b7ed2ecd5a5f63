/*
 * Checks the crypto functions in three ways: against fixed values computed by other tools, by
 * round trips, and by damaging one input at a time and comparing the exact error kind and text.
 * Small builders make predictable keys, ids and byte runs, and expect_error holds most refusals to
 * their wording. The sealing tests lean on the fixed layout of a sealed item, so they can flip a
 * chosen field or assemble an item by hand. Kept zstd contexts are run beside fresh or one-shot
 * calls, since the two must agree. The data-key tests go through a Core fixture with no key store,
 * an in-memory one or one that fails.
 */
#include "storage/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <string>
#include <vector>

#include "storage/secret_store.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::crypto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns two hex digits at a time into one byte. An odd digit at the end is dropped, and std::stoi
// throws when a pair does not start with a hex digit, so the vectors must be plain hex without
// spaces.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Both ends are included: counting(0xf0, 0xf9) gives ten bytes. The counter is an int because a
// std::uint8_t could never pass 0xff, and counting(0xb0, 0xff) would then loop for ever.
std::vector<std::uint8_t> counting(std::uint8_t from, std::uint8_t to_inclusive) {
  std::vector<std::uint8_t> out;
  for (int b = from; b <= to_inclusive; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// A key of 32 consecutive byte values, so key_of(0) is 00, 01 up to 1f and key_of(0x40) is 40 up
// to 5f. Keys made from neighbouring starts differ in every byte.
Key key_of(std::uint8_t first) {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return Key(std::span<const std::uint8_t, kKeyBytes>(bytes));
}

KeyId key_id_of(std::uint8_t fill) {
  KeyId id;
  id.fill(fill);
  return id;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  auto b = as_bytes(text);
  return {b.begin(), b.end()};
}

// Needs the text to match in full, not just its beginning. The ASSERT leaves only this helper when
// the result is a success, which keeps error() from being read on a value; the calling test then
// goes on with its next check.
template <class T>
void expect_error(const Result<T>& result, CoreError::Kind kind, std::string_view text) {
  ASSERT_FALSE(result) << "expected: " << text;
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().text(), text);
}

// RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
struct HkdfCase {
  // Also becomes the last part of the generated test's name, so it must be unique in its suite and
  // hold only letters, digits and underscores.
  std::string name;
  // The order here is ikm, salt, info, and the cases below fill it by position, while hkdf_sha256
  // takes the salt first. Swapping two of them still compiles, as all three have the same type.
  std::vector<std::uint8_t> ikm, salt, info;
  // Hex text, compared with hex_lower output, so okm must be in lower case. The length of okm also
  // decides how many bytes are asked for.
  std::string prk, okm;
};

// GoogleTest finds this by argument lookup and prints the case name; without it a failing case
// would be shown as a dump of the object's bytes.
void PrintTo(const HkdfCase& c, std::ostream* os) { *os << c.name; }

class HkdfVectors : public ::testing::TestWithParam<HkdfCase> {};

// Runs each vector twice: through extract and expand together, then through expand alone from the
// published prk. If only the first check fails, the fault lies in the extract step or in how the
// two are joined.
TEST_P(HkdfVectors, ExtractThenExpandAndExpandAlone) {
  const HkdfCase& c = GetParam();
  // The output length follows the expected text: 84 hex digits ask for 42 bytes, which is one
  // whole 32-byte HMAC block and 10 bytes of a second. The long case asks for 82 bytes and so
  // needs three blocks.
  auto okm = from_hex(c.okm);
  std::vector<std::uint8_t> out(okm.size());
  hkdf_sha256(c.salt, c.ikm, c.info, out);
  EXPECT_EQ(hex_lower(out), c.okm);

  std::vector<std::uint8_t> expanded(okm.size());
  hkdf_expand_sha256(from_hex(c.prk), c.info, expanded);
  EXPECT_EQ(hex_lower(expanded), c.okm);
}

// The three cases cover ordinary inputs, salt, ikm and info of 80 bytes each, and an empty salt
// with an empty info. The 80-byte salt matters because it is longer than SHA-256's 64-byte block,
// and HMAC hashes such a key first.
INSTANTIATE_TEST_SUITE_P(
    Rfc5869, HkdfVectors,
    ::testing::Values(
        HkdfCase{"basic", std::vector<std::uint8_t>(22, 0x0b), counting(0x00, 0x0c), counting(0xf0, 0xf9),
                 "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
                 "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        HkdfCase{"long_inputs", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
                 "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
                 "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
                 "275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        HkdfCase{"no_salt_no_info", std::vector<std::uint8_t>(22, 0x0b), {}, {},
                 "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
                 "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"}),
    [](const auto& info) { return info.param.name; });

TEST(RecordIds, PinnedValueKeepsTheLabelAndLayout) {
  // Computed once with Python's hmac module: HKDF-SHA256 of the data key 00..1f with the
  // record-id label, then HMAC(record-id key, text || 0x01) cut to 16 bytes. Record ids
  // are a format shared with the server and other devices; any change here breaks sync.
  Key record_key = derive_record_id_key(key_of(0));
  EXPECT_EQ(hex_lower(record_key.span()), "9fd92717a0b831fb483af785fbcb76d303a1253a3d9516e362abb7c98b442aa5");
  // The length is given because the text holds zero bytes: 6 + 1 + 5 + 1 + 2 = 15. Built from the
  // literal alone, the view would end at the first zero and cover only "record".
  EXPECT_EQ(record_id(record_key, std::string_view("record\0tasks\0t1", 15)), "08f27bfb5ec9c72644b8c39b0fe71834");
}

// Changes one part at a time: the middle field, the last field, the first field and at the end the
// data key. Each change must give another id, while the same text under the same key must give the
// same one.
TEST(RecordIds, SameInputSameIdAndEachFieldCounts) {
  Key record_key = derive_record_id_key(key_of(7));
  auto id = [&](std::string_view text) { return record_id(record_key, text); };
  std::string base = id(std::string_view("record\0tasks\0t1", 15));
  EXPECT_EQ(base.size(), 32u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(base, id(std::string_view("record\0tasks\0t1", 15)));
  EXPECT_NE(base, id(std::string_view("record\0notes\0t1", 15)));
  EXPECT_NE(base, id(std::string_view("record\0tasks\0t2", 15)));
  // "file" is two characters shorter than "record", so the explicit length drops from 15 to 13.
  EXPECT_NE(base, id(std::string_view("file\0tasks\0t1", 13)));
  EXPECT_NE(base, record_id(derive_record_id_key(key_of(8)), std::string_view("record\0tasks\0t1", 15)));
}

// Produced with the Debian `argon2` tool (0~20171227), for example
//   printf '%s' password | argon2 somesaltsomesalt -id -t 3 -k 65536 -p 1 -l 32 -r
// The one-lane cases with 16-byte salts are derived by libsodium, the others by
// libargon2: the tool holds both to the same function.
struct Argon2Case {
  std::string name, password, salt;
  // Passed to derive_argon2id as they stand. Argon2 needs at least 8 KiB of memory per lane, and
  // several cases sit exactly on that line: {8, 1, 1}, {16, 1, 2} and {64, 16, 8}.
  KdfParams params;
  std::string hash;
};

void PrintTo(const Argon2Case& c, std::ostream* os) { *os << c.name; }

class Argon2idVectors : public ::testing::TestWithParam<Argon2Case> {};

// The password and salt go in as the raw bytes of their texts, so the Cyrillic password is hashed
// as its UTF-8 bytes, two for each letter.
TEST_P(Argon2idVectors, MatchesTheCommandLineTool) {
  const Argon2Case& c = GetParam();
  auto key = derive_argon2id(as_bytes(c.password), as_bytes(c.salt), c.params);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(hex_lower(key->span()), c.hash);
}

INSTANTIATE_TEST_SUITE_P(
    ArgonCli, Argon2idVectors,
    ::testing::Values(
        Argon2Case{"default_costs", "password", "somesaltsomesalt", kDefaultKdfParams,
                   "7664ad4ba1a3c999fcdd0991ffc2270f78302d2383233db5e7befc85d1bb1819"},
        Argon2Case{"four_lanes", "password", "somesalt", {65536, 2, 4},
                   "1a9677b0afe81fda7b548895e7a1bfeb8668ffc19a530e37e088a668fab1c02a"},
        Argon2Case{"smallest_memory", "x", "saltsaltsaltsalt", {8, 1, 1},
                   "a5f9cc1252d971c8fb2273500cf459130a085b36511873d3bd292690c91417f9"},
        Argon2Case{"utf8_password_most_iterations_and_lanes", "пароль", "0123456789abcdef", {64, 16, 8},
                   "c61f3569f2954f74c69d777eebb46b23b626edb14fe857921d0512aab71ea683"},
        Argon2Case{"two_lanes", "correct horse", "saltsaltsaltsalt", {16, 1, 2},
                   "473990f651461076b113663aef6cb8cc9129d0ef83b40c33bba34617e96f7061"}),
    [](const auto& info) { return info.param.name; });

// Two kinds of refusal are told apart by the start of their text: costs that Argon2 cannot accept,
// and a hashing call that fails although the costs are fine. The last case is the second kind: its
// five-byte salt is below Argon2's minimum of eight.
TEST(Argon2id, RejectedParametersAndFailedHashingHaveTheirOwnTexts) {
  struct Case {
    KdfParams params;
    std::string_view salt_text;
    std::string_view prefix;
  } cases[] = {
      // 8 KiB is too little for two lanes, although the stored-key bounds accept it.
      {{8, 1, 2}, "saltsaltsaltsalt", "параметры ключа недопустимы: "},
      {{7, 1, 1}, "saltsaltsaltsalt", "параметры ключа недопустимы: "},
      {{64, 0, 1}, "saltsaltsaltsalt", "параметры ключа недопустимы: "},
      {{64, 1, 0}, "saltsaltsaltsalt", "параметры ключа недопустимы: "},
      {{64, 1, 1}, "short", "ключ не вывелся: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{}/{} salt '{}'", c.params.memory, c.params.iterations, c.params.lanes, c.salt_text));
    auto key = derive_argon2id(as_bytes("pw"), as_bytes(c.salt_text), c.params);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), CoreError::Kind::Invalid);
    EXPECT_THAT(key.error().text(), StartsWith(std::string(c.prefix)));
    // The prefix alone would satisfy StartsWith, so the length check makes sure that some
    // description follows it.
    EXPECT_GT(key.error().text().size(), c.prefix.size()) << "the library's description is missing";
  }
}

// Pins the 12-byte form: 65536 is 0x00010000 and becomes 00 00 01 00, then 3 becomes 03 00 00 00
// and 1 becomes 01 00 00 00.
TEST(KdfParamsBytes, LittleEndianInMemoryIterationsLanesOrder) {
  EXPECT_EQ(hex_lower(kdf_params_bytes(kDefaultKdfParams)), "000001000300000001000000");
  // The first two values have four different bytes each, so a swapped byte or field shows up.
  // Values with the top bit set also catch a sign extension when the bytes are joined again.
  KdfParams odd{0x01020304, 0xa0b0c0d0, 0xffffffff};
  auto bytes = kdf_params_bytes(odd);
  EXPECT_EQ(hex_lower(bytes), "04030201d0c0b0a0ffffffff");
  EXPECT_EQ(kdf_params_from_bytes(bytes), odd);
}

// Sealing the same text twice under the same key must give another nonce and another ciphertext.
// After that one input at a time is spoiled: the ciphertext, the key, the associated data and the
// length. All four give the same text, so a caller cannot tell from it which one was wrong.
TEST(RandomNonceCipher, RoundTripWithFreshNoncesAndRefusals) {
  Key key = key_of(1);
  auto associated = bytes_of("header");
  auto plain = bytes_of("тело копии");
  auto a = encrypt_random_nonce(key, associated, plain);
  auto b = encrypt_random_nonce(key, associated, plain);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->ciphertext.size(), plain.size() + kTagBytes);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);

  auto opened = decrypt_with_nonce(key, a->nonce, associated, a->ciphertext);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, plain);

  constexpr std::string_view kDamaged = "файл копии повреждён или изменён";
  auto changed = a->ciphertext;
  changed[0] ^= 1;
  expect_error(decrypt_with_nonce(key, a->nonce, associated, changed), CoreError::Kind::Invalid, kDamaged);
  expect_error(decrypt_with_nonce(key_of(2), a->nonce, associated, a->ciphertext), CoreError::Kind::Invalid, kDamaged);
  expect_error(decrypt_with_nonce(key, a->nonce, bytes_of("headeR"), a->ciphertext), CoreError::Kind::Invalid, kDamaged);
  // Fifteen bytes cannot even hold the 16-byte tag. Such input must be refused like any other
  // damage, not treated as a ciphertext with a negative plaintext length.
  expect_error(decrypt_with_nonce(key, a->nonce, associated, std::span(a->ciphertext).first(kTagBytes - 1)),
               CoreError::Kind::Invalid, kDamaged);
}

TEST(AssociatedData, FirstZeroSecond) {
  EXPECT_EQ(associated_data(as_bytes("record"), as_bytes("ab")),
            (std::vector<std::uint8_t>{'r', 'e', 'c', 'o', 'r', 'd', 0, 'a', 'b'}));
}

class Sealing : public ::testing::Test {
 protected:
  // The key is bytes 40 to 5f and the id is sixteen bytes of 0x11. GoogleTest builds a new fixture
  // for every test, so a test may not count on anything another one left here.
  Key key = key_of(0x40);
  KeyId key_id = key_id_of(0x11);

  // Seals under the fixture's key and id. It returns a value, where an ASSERT is not allowed, so a
  // failed seal is recorded with EXPECT and an empty vector is returned.
  std::vector<std::uint8_t> seal_ok(std::span<const std::uint8_t> body, std::string_view kind = "record",
                                    std::string_view id = "id-a") {
    auto sealed = seal(key, key_id, kind, id, body);
    EXPECT_TRUE(sealed) << sealed.error().message();
    return sealed.value_or(std::vector<std::uint8_t>{});
  }
};

TEST_F(Sealing, RoundTripsBodiesOfEverySize) {
  auto random_picture = random_bytes(20u << 20);  // a 20 MiB sketch picture does not compress
  ASSERT_TRUE(random_picture);
  // An empty body, a short one, a long one that compresses very well and a large one that does
  // not. An empty body still gives a zstd frame, so even that item is longer than its header and
  // tag.
  const std::vector<std::uint8_t> bodies[] = {{}, bytes_of("msgpack-ish \x01\x02"), std::vector<std::uint8_t>(100000, 'a'),
                                              *random_picture};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.size());
    auto sealed = seal_ok(body);
    auto compressed = compress_zstd(body, kSealCompressionLevel);
    ASSERT_TRUE(compressed);
    // The overhead is fixed at 41 + 16 = 57 bytes. Compressing the body separately at the same
    // level gives the length of the rest, so this fails if seal changes its level or adds a field.
    EXPECT_EQ(sealed.size(), kSealedHeaderBytes + kTagBytes + compressed->size());
    EXPECT_EQ(sealed[0], 1);
    EXPECT_TRUE(std::equal(key_id.begin(), key_id.end(), sealed.begin() + 1));
    auto opened = open_sealed(key, key_id, "record", "id-a", sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(*opened == body);
  }
}

// Offsets follow the layout: byte 0 is the version, 1 to 16 the key id, 17 to 40 the nonce, and
// the ciphertext starts at 41 and ends with the tag. Version and key id are left alone here
// because changing them gives other texts. The key, kind and id passed by the caller are then
// varied in the same way.
TEST_F(Sealing, AnyChangedByteOrWrongContextIsRefusedAsDamaged) {
  auto sealed = seal_ok(bytes_of("строка задачи"));
  constexpr std::string_view kDamaged = "запись с сервера повреждена или подменена";
  struct Flip {
    std::string name;
    std::size_t offset;
  } flips[] = {{"nonce first byte", 17}, {"nonce last byte", 40}, {"body first byte", 41},
               {"tag last byte", sealed.size() - 1}};
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.name);
    auto changed = sealed;
    changed[flip.offset] ^= 0x80;
    expect_error(open_sealed(key, key_id, "record", "id-a", changed), CoreError::Kind::Account, kDamaged);
  }
  expect_error(open_sealed(key_of(0x41), key_id, "record", "id-a", sealed), CoreError::Kind::Account, kDamaged);
  expect_error(open_sealed(key, key_id, "file", "id-a", sealed), CoreError::Kind::Account, kDamaged);
  expect_error(open_sealed(key, key_id, "record", "id-b", sealed), CoreError::Kind::Account, kDamaged);
  // The zero byte keeps kind and id apart: "record" + "id-a" is not "recor" + "did-a".
  expect_error(open_sealed(key, key_id, "recor", "did-a", sealed), CoreError::Kind::Account, kDamaged);
}

// Pins the order of the checks: length and version first, then the key id, and only then the
// cipher. The order decides which text a person sees, since an item of a newer format or under
// another data key must not be reported as damaged.
TEST_F(Sealing, FormatAndKeyIdAreCheckedBeforeDecrypting) {
  constexpr std::string_view kUnknown = "запись с сервера в неизвестном формате: обновите приложение";
  constexpr std::string_view kOtherKey = "запись с сервера зашифрована другим ключом данных";
  auto sealed = seal_ok(bytes_of("x"));

  // One byte short of the 41-byte header, so the nonce is incomplete and the item counts as an
  // unknown format even though its version byte is right.
  std::vector<std::uint8_t> forty(sealed.begin(), sealed.begin() + 40);  // version 1, yet too short
  expect_error(open_sealed(key, key_id, "record", "id-a", forty), CoreError::Kind::Account, kUnknown);
  expect_error(open_sealed(key, key_id, "record", "id-a", std::vector<std::uint8_t>{}), CoreError::Kind::Account,
               kUnknown);
  auto version_two = sealed;
  version_two[0] = 2;
  expect_error(open_sealed(key, key_id, "record", "id-a", version_two), CoreError::Kind::Account, kUnknown);

  // Room for the header but not for a tag: it reaches the cipher, which refuses it.
  std::vector<std::uint8_t> forty_one(sealed.begin(), sealed.begin() + 41);
  expect_error(open_sealed(key, key_id, "record", "id-a", forty_one), CoreError::Kind::Account,
               "запись с сервера повреждена или подменена");

  // Another key id wins over every other fault, garbage body included.
  std::vector<std::uint8_t> other(80, 0xee);
  other[0] = 1;
  expect_error(open_sealed(key, key_id, "record", "id-a", other), CoreError::Kind::Account, kOtherKey);
  expect_error(open_sealed(key, key_id_of(0x12), "record", "id-a", sealed), CoreError::Kind::Account, kOtherKey);
}

// The limit is inclusive: 67108864 bytes open and 67108865 do not. Zeros keep the sealed items
// small, which shows that the inflated length is what counts. The refusal is Invalid and not
// Account, because the item passes authentication and fails only when it is inflated.
TEST_F(Sealing, BodyOverTheLimitIsRefusedNotCut) {
  std::vector<std::uint8_t> at_limit(kSealedBodyLimit, 0);
  auto sealed = seal_ok(at_limit);
  auto opened = open_sealed(key, key_id, "record", "id-a", sealed);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->size(), kSealedBodyLimit);

  at_limit.push_back(0);
  sealed = seal_ok(at_limit);
  expect_error(open_sealed(key, key_id, "record", "id-a", sealed), CoreError::Kind::Invalid,
               fmt::format("распаковка: тело длиннее {} байт", kSealedBodyLimit));
}

// A frame whose header claims a content size: magic, a descriptor for a single segment
// with an 8-byte size, the size, then one empty raw last block.
std::vector<std::uint8_t> frame_declaring(std::uint64_t size) {
  std::vector<std::uint8_t> frame = {0x28, 0xb5, 0x2f, 0xfd, 0xe0};
  // The size goes in lowest byte first: 8 GiB is 0x200000000, written as 00 00 00 00 02 00 00 00.
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  frame.insert(frame.end(), {0x01, 0x00, 0x00});
  return frame;
}

// The item is put together by hand because seal would compress the frame as an ordinary body.
// Encrypting the frame itself with the right key, id and associated data lets it pass
// authentication, so the refusal can come only from the inflating step.
TEST_F(Sealing, DeclaredGiantBodyIsRefusedFromItsHeader) {
  auto frame = frame_declaring(std::uint64_t{8} << 30);
  // Makes sure zstd itself reads the handmade header as 8 GiB; otherwise the refusal below could
  // be caused by a malformed frame.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), std::uint64_t{8} << 30);
  auto encrypted = encrypt_random_nonce(key, associated_data(as_bytes("record"), as_bytes("id-a")), frame);
  ASSERT_TRUE(encrypted);
  // Same order as seal writes: version, key id, nonce, ciphertext with its tag.
  std::vector<std::uint8_t> sealed = {1};
  sealed.insert(sealed.end(), key_id.begin(), key_id.end());
  sealed.insert(sealed.end(), encrypted->nonce.begin(), encrypted->nonce.end());
  sealed.insert(sealed.end(), encrypted->ciphertext.begin(), encrypted->ciphertext.end());

  auto started = std::chrono::steady_clock::now();
  expect_error(open_sealed(key, key_id, "record", "id-a", sealed), CoreError::Kind::Invalid,
               fmt::format("распаковка: тело длиннее {} байт", kSealedBodyLimit));
  // The declared size is 128 times the limit. A quick answer shows that no time was spent
  // preparing a buffer of that size.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// A stream without a declared size, as another compressor might write it.
std::vector<std::uint8_t> stream_without_size(std::span<const std::uint8_t> body) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The bound is meant for one-shot compression, so some extra room is added for a frame written
  // in several calls.
  std::vector<std::uint8_t> out(ZSTD_compressBound(body.size()) + 64);
  ZSTD_inBuffer in{body.data(), body.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Feeding the input before ending the frame keeps its size out of the header.
  while (in.pos < in.size) {
    if (ZSTD_isError(ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue))) break;
  }
  ZSTD_inBuffer none{nullptr, 0, 0};
  std::size_t left = 0;
  // With ZSTD_e_end the return value is the number of bytes still to be flushed, so the frame is
  // complete only at zero. An error code is not zero either and has to end the loop separately.
  do {
    left = ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end);
  } while (left != 0 && !ZSTD_isError(left));
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  return out;
}

// Tries 5000, 5001 and 15000 bytes against a limit of 5000, each as a frame with its size in the
// header and as one without. In the second form the excess can be noticed only while inflating,
// yet the text must be the same.
TEST(InflateZstd, LimitHoldsWhetherOrNotTheFrameDeclaresItsSize) {
  constexpr std::size_t kLimit = 5000;
  for (std::size_t length : {kLimit, kLimit + 1, 3 * kLimit}) {
    std::vector<std::uint8_t> body(length);
    for (std::size_t i = 0; i < length; ++i) body[i] = static_cast<std::uint8_t>(i * 7 + i / 100);
    auto declared = compress_zstd(body, 3);
    ASSERT_TRUE(declared);
    auto streamed = stream_without_size(body);
    // Guards the helper: if the size did get into the header, both halves of the inner loop would
    // test the same path.
    ASSERT_EQ(ZSTD_getFrameContentSize(streamed.data(), streamed.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    for (const auto* frame : {&*declared, &streamed}) {
      SCOPED_TRACE(fmt::format("{} bytes, {}", length, frame == &streamed ? "no size" : "declared size"));
      auto inflated = inflate_zstd(*frame, kLimit);
      if (length <= kLimit) {
        ASSERT_TRUE(inflated) << inflated.error().message();
        EXPECT_EQ(*inflated, body);
      } else {
        expect_error(inflated, CoreError::Kind::Invalid, "распаковка: тело длиннее 5000 байт");
      }
    }
  }
}

// Three faults: a frame that lost its last two bytes, bytes that are not zstd, and no bytes at
// all. A cut frame must give an error and not the part that could be decoded. Only its prefix is
// compared, while the other two texts are pinned whole.
TEST(InflateZstd, DamagedOrCutStreamsAreErrors) {
  std::vector<std::uint8_t> body(20000, 'q');
  body[100] = 'z';
  auto frame = compress_zstd(body, 3);
  ASSERT_TRUE(frame);

  auto cut = std::span(*frame).first(frame->size() - 2);
  auto truncated = inflate_zstd(cut, 1 << 20);
  ASSERT_FALSE(truncated);
  EXPECT_THAT(truncated.error().text(), StartsWith("распаковка: "));

  expect_error(inflate_zstd(bytes_of("not zstd at all"), 1 << 20), CoreError::Kind::Invalid,
               "распаковка: данные не в формате zstd");
  expect_error(inflate_zstd(std::vector<std::uint8_t>{}, 1 << 20), CoreError::Kind::Invalid, "распаковка: нет данных");
}

// One kept context inflates a run of streams as a fresh one would each of them: a
// stream cut short, one too long for its limit, or a smaller limit before must leave
// nothing behind for the next.
TEST(InflateZstd, KeptContextAnswersEachStreamAsAFreshOne) {
  std::vector<std::uint8_t> body(20000, 'q');
  body[100] = 'z';
  auto frame = compress_zstd(body, 3);
  ASSERT_TRUE(frame);
  const std::vector<std::uint8_t> cut(frame->begin(), frame->end() - 2);
  const std::vector<std::uint8_t> streamed = stream_without_size(body);
  struct Step {
    const char* name;
    const std::vector<std::uint8_t>* data;
    std::size_t limit;
  };
  // The order is the point of the test: each stream that fails is followed by one that must
  // succeed. "cut" ends in the middle of a frame, and "too long" passes its limit of 1000 on a
  // stream with no declared size. "limit lower" is one byte short of the 20000-byte body, and the
  // last step allows exactly 20000.
  const Step steps[] = {{"cut", &cut, 1 << 20},          {"whole", &*frame, 1 << 20},
                        {"too long", &streamed, 1000},   {"no size", &streamed, 1 << 20},
                        {"limit lower", &*frame, 19999}, {"whole again", &*frame, 20000}};
  Inflater kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto fresh = inflate_zstd(*step.data, step.limit);
    auto reused = kept.inflate(*step.data, step.limit);
    // Both must agree on success before either is read; after this line, checking fresh alone is
    // enough to know that reused holds a body or an error as well.
    ASSERT_EQ(fresh.has_value(), reused.has_value());
    if (fresh) {
      EXPECT_EQ(*reused, body);
    } else {
      EXPECT_EQ(reused.error().text(), fresh.error().text());
    }
  }
}


// Every device must get the frames it got before the context was kept: a kept context
// gives, body after body, the bytes of zstd's own one-shot compression at that level,
// whatever it compressed before (a large body, another level, an empty one).
TEST(DeflateZstd, KeptContextGivesTheOneShotFrames) {
  std::vector<std::uint8_t> large(300000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  std::vector<std::uint8_t> small(700, 'a');
  small[3] = 'b';
  struct Step {
    const char* name;
    const std::vector<std::uint8_t>* body;
    int level;
  };
  const std::vector<std::uint8_t> empty;
  // Small bodies come after a large one, after level 19 and after an empty one, so a window, table
  // or level left over from the step before would change the bytes. The large body returns last to
  // check the way back up.
  const Step steps[] = {{"large", &large, 3},   {"small after large", &small, 3}, {"other level", &small, 19},
                        {"empty", &empty, 3},   {"small again", &small, 3},       {"large again", &large, 3}};
  Deflater kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::uint8_t> one_shot(ZSTD_compressBound(step.body->size()));
    // The buffer is at its full bound while ZSTD_compress writes into it; the frame length it
    // returns then becomes the vector's size, so the comparison covers exactly the frame.
    one_shot.resize(
        ZSTD_compress(one_shot.data(), one_shot.size(), step.body->data(), step.body->size(), step.level));
    auto reused = kept.deflate(*step.body, step.level);
    ASSERT_TRUE(reused) << reused.error().debug();
    EXPECT_EQ(*reused, one_shot);
  }
}
// Takes the wrapped key apart by position: 24 bytes of nonce, then 48 bytes that are the 32-byte
// key and its 16-byte tag. Opening them with the plain cipher and the key id as associated data
// proves the layout without an unwrap function.
TEST(WrapKey, SeventyTwoBytesBoundToTheKeyId) {
  Key kek = key_of(0x90);
  Key data_key = key_of(0x20);
  KeyId id = key_id_of(0x33);
  auto wrapped = wrap_key(kek, data_key, id);
  ASSERT_TRUE(wrapped);
  static_assert(std::tuple_size_v<WrappedKey> == 72);
  auto nonce = std::span<const std::uint8_t>(*wrapped).first<kNonceBytes>();
  auto sealed = std::span<const std::uint8_t>(*wrapped).subspan(kNonceBytes);
  auto opened = decrypt_with_nonce(kek, nonce, id, sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(hex_lower(*opened), hex_lower(data_key.span()));
  // The right kek and nonce are not enough: with another key id as associated data the tag does
  // not match, so a wrapped key cannot pass as the key of a different id.
  EXPECT_FALSE(decrypt_with_nonce(kek, nonce, key_id_of(0x34), sealed));
  auto again = wrap_key(kek, data_key, id);
  ASSERT_TRUE(again);
  EXPECT_NE(*wrapped, *again) << "each wrapping draws a fresh nonce";
}

// A store that fails every call with the same text, as an unreachable system store does.
class BrokenStore final : public secret_store::SecretStore {
 public:
  secret_store::StoreResult<std::optional<SecretBytes>> get_secret(std::string_view) override {
    return std::unexpected(std::string("locked"));
  }
  secret_store::StoreResult<void> set_secret(std::string_view, std::span<const std::uint8_t>) override {
    return std::unexpected(std::string("locked"));
  }
  secret_store::StoreResult<void> delete_secret(std::string_view) override { return std::unexpected(std::string("locked")); }
};

class DataKeyStore : public ::testing::Test {
 protected:
  testing::CoreFixture fx;
  // Not installed by the fixture: a test that needs a store hands it to the Core itself, and the
  // test without a store relies on that. The fixture keeps its own pointer so that a test can read
  // or plant entries directly.
  std::shared_ptr<secret_store::MemorySecretStore> store = std::make_shared<secret_store::MemorySecretStore>();
  KeyId id = key_id_of(0xab);
};

TEST_F(DataKeyStore, WithoutAStoreBothOperationsSaySo) {
  constexpr std::string_view kNoStore = "хранилище ключей на этом устройстве недоступно";
  expect_error(load_data_key(*fx.core, id), CoreError::Kind::Invalid, kNoStore);
  expect_error(store_data_key(*fx.core, id, key_of(1)), CoreError::Kind::Invalid, kNoStore);
}

TEST_F(DataKeyStore, StoredUnderTheLowerHexKeyIdAndReplaced) {
  fx.core->install_secret_store(store);
  // A key that was never stored is a successful result holding an empty optional, not an error.
  // That is why the checks look at the outer result and the inner optional separately.
  auto missing = load_data_key(*fx.core, id);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(store_data_key(*fx.core, id, key_of(1)));
  ASSERT_TRUE(store_data_key(*fx.core, id, key_of(2)));
  auto loaded = load_data_key(*fx.core, id);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_TRUE(**loaded == key_of(2));

  // Asks the store itself under the literal name, 0xab written sixteen times, so the name is
  // pinned apart from hex_lower. The entry must be the 32 raw key bytes and not their 64 hex
  // digits.
  auto raw = store->get_secret("abababababababababababababababab");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ((*raw)->size(), kKeyBytes);
}

TEST_F(DataKeyStore, EntryOfAnotherLengthIsRefused) {
  fx.core->install_secret_store(store);
  // Written straight into the store, because store_data_key accepts only 32-byte keys. Length 0
  // matters most: an entry that exists but is empty is an error, while a missing entry is reported
  // as none.
  for (std::size_t length : {31u, 33u, 0u}) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(store->set_secret(hex_lower(id), std::vector<std::uint8_t>(length, 5)));
    expect_error(load_data_key(*fx.core, id), CoreError::Kind::Invalid, "ключ данных неверной длины");
  }
}

// A store that answers with an error gives Account with the store's own words after the prefix,
// while having no store at all gives Invalid. Reading and writing have separate prefixes.
TEST_F(DataKeyStore, StoreFailuresAreWrappedInTheirOwnTexts) {
  fx.core->install_secret_store(std::make_shared<BrokenStore>());
  expect_error(load_data_key(*fx.core, id), CoreError::Kind::Account, "хранилище ключей не ответило: locked");
  expect_error(store_data_key(*fx.core, id, key_of(1)), CoreError::Kind::Account,
               "ключ не сохранился в хранилище: locked");
  // Shown as it is: a key store that fails is not the person's data being wrong.
  EXPECT_EQ(load_data_key(*fx.core, id).error().message(), "хранилище ключей не ответило: locked");
  EXPECT_EQ(store_data_key(*fx.core, id, key_of(1)).error().message(), "ключ не сохранился в хранилище: locked");
}

// Pins what the in-memory store promises: a missing entry reads as an empty optional, and deleting
// one succeeds. Values are plain bytes, so zeros and invalid UTF-8 come back unchanged.
TEST(MemorySecretStore, KeepsTheStoreContract) {
  secret_store::MemorySecretStore store;
  auto never = store.get_secret("never");
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);
  EXPECT_TRUE(store.delete_secret("never"));

  std::vector<std::uint8_t> odd = {0x00, 0xff, 0xc3, 0x28, 0x00};  // zero bytes and invalid UTF-8
  ASSERT_TRUE(store.set_secret("abc", odd));
  auto back = store.get_secret("abc");
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(std::vector<std::uint8_t>((*back)->span().begin(), (*back)->span().end()), odd);

  ASSERT_TRUE(store.delete_secret("abc"));
  auto gone = store.get_secret("abc");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  // The limit is inclusive: 2560 bytes are stored and 2561 are refused. The refused write must
  // leave no entry behind, which the last read confirms.
  EXPECT_TRUE(store.set_secret("big", std::vector<std::uint8_t>(2560, 1)));
  auto too_big = store.set_secret("bigger", std::vector<std::uint8_t>(2561, 1));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Attribute 'secret' is longer than platform limit of 2560 chars");
  auto not_written = store.get_secret("bigger");
  ASSERT_TRUE(not_written);
  EXPECT_FALSE(*not_written);
}

}  // namespace
}  // namespace vindrel_core::crypto
