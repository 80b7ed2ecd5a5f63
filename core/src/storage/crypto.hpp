// The data key and everything sealed under it: random bytes, XChaCha20-Poly1305 with a
// fresh nonce, sealing and opening of sync items (zstd inside, kind and id as associated
// data), record ids, HKDF-SHA256, Argon2id and key wrapping, and the two key-store
// operations that reach the Core's key-store slot.
//
// Every function is a plain function of its arguments and safe on any thread. Only
// load_data_key and store_data_key touch the Core, and they hold no Core lock while the
// key store works. Key material that these functions copy internally is zeroed before
// it is released; callers own the keys they pass in and get back, and the Secret types
// below zero themselves when they go away.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::crypto {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kKeyIdBytes = 16;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kWrappedKeyBytes = kNonceBytes + kKeyBytes + kTagBytes;  // 72
inline constexpr std::uint8_t kSealedVersion = 1;
inline constexpr std::size_t kSealedHeaderBytes = 1 + kKeyIdBytes + kNonceBytes;  // 41
inline constexpr int kSealCompressionLevel = 3;
// The largest body that open_sealed inflates. The biggest honest items are a sketch
// picture (at most 20 MiB) and a sketch scene record (a compressed scene of at most
// 32 MiB of text); 64 MiB holds both with room and still keeps a hostile or damaged
// frame from making the sync thread allocate gigabytes.
inline constexpr std::size_t kSealedBodyLimit = 64u << 20;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;
using WrappedKey = std::array<std::uint8_t, kWrappedKeyBytes>;
using KeyView = std::span<const std::uint8_t, kKeyBytes>;

// Fixed-size key material that is zeroed when it goes away, copies included.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { bytes_.fill(0); }
  explicit SecretArray(std::span<const std::uint8_t, N> from) {
    std::copy(from.begin(), from.end(), bytes_.begin());
  }
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { sodium_memzero(bytes_.data(), bytes_.size()); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  operator std::span<const std::uint8_t, N>() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }
  bool operator==(const SecretArray& other) const { return sodium_memcmp(data(), other.data(), N) == 0; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key = SecretArray<kKeyBytes>;

// Secret bytes of a length known when they are made (entropy, unwrapped plaintext). The
// buffer never grows, so no unzeroed copy is left behind by a reallocation.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes_(n, 0) {}
  // Takes the buffer over; it is zeroed with this object.
  explicit SecretBytes(std::vector<std::uint8_t>&& bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(SecretBytes&&) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }

 private:
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }
  std::vector<std::uint8_t> bytes_;
};

// Secret text (a recovery phrase): on release its whole allocated buffer is zeroed, not
// only the characters in use.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string&& text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(SecretText&& other) noexcept {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

 private:
  // A moved-from string may keep its small-string buffer, so both sides are wiped.
  void wipe() {
    text_.resize(text_.capacity());
    sodium_memzero(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

// Zeroes a std::string's whole buffer and empties it (for working copies of secrets).
void wipe_string(std::string& text);

// Wipes a working copy of a secret on every way out of its scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() { wipe_string(s_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

// The Argon2id costs: memory in KiB, iterations, lanes.
struct KdfParams {
  std::uint32_t memory = 0;
  std::uint32_t iterations = 0;
  std::uint32_t lanes = 0;
  bool operator==(const KdfParams&) const = default;
};
inline constexpr KdfParams kDefaultKdfParams{65536, 3, 1};
// The 12-byte form: memory, iterations, lanes, each little-endian.
std::array<std::uint8_t, 12> kdf_params_bytes(const KdfParams& params);
KdfParams kdf_params_from_bytes(std::span<const std::uint8_t, 12> bytes);

// Each byte as two lower-case hex digits, high digit first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// n bytes from the operating system's random generator.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);
// Fills `out` from the same generator; on failure `out` is zeroed.
Status fill_random(std::span<std::uint8_t> out);

// A new data key and its id, drawn in that order; nothing is kept when a draw fails.
struct NewDataKey {
  Key key;
  KeyId key_id{};
};
Result<NewDataKey> new_data_key();

// The data key stored under the lower-hex key id, or none when the store has no entry.
Result<std::optional<Key>> load_data_key(db::Core& core, const KeyId& key_id);
// Writes (or replaces) the data key under the lower-hex key id.
Status store_data_key(db::Core& core, const KeyId& key_id, KeyView key);

struct Encrypted {
  Nonce nonce{};
  std::vector<std::uint8_t> ciphertext;  // plaintext length + 16, the tag last
};
Result<Encrypted> encrypt_random_nonce(KeyView key, std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext);
// Any authentication failure is the backup file's text, "файл копии повреждён или изменён".
Result<std::vector<std::uint8_t>> decrypt_with_nonce(KeyView key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                                     std::span<const std::uint8_t> associated,
                                                     std::span<const std::uint8_t> ciphertext);
// first, one zero byte, second.
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

// A zstd compression context kept across many seals (a batch of pushed records): making
// one per record took a quarter of sealing it, and its fresh buffers were most of the
// page faults of a push. Frames are the same bytes as a fresh context gives. One thread
// at a time.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  // As compress_zstd.
  Result<std::vector<std::uint8_t>> deflate(std::span<const std::uint8_t> data, int level);

 private:
  ZSTD_CCtx_s* context_;
};

// Version byte, key id, nonce, then the ciphertext of the zstd-compressed body with the
// associated data kind, zero byte, id.
Result<std::vector<std::uint8_t>> seal(KeyView key, const KeyId& key_id, std::string_view kind, std::string_view id,
                                       std::span<const std::uint8_t> body);
// The same, compressing with `deflater`.
Result<std::vector<std::uint8_t>> seal(KeyView key, const KeyId& key_id, std::string_view kind, std::string_view id,
                                       std::span<const std::uint8_t> body, Deflater& deflater);
// A zstd decompression context kept across many inflations (a page of pulled records):
// making one per record took a twentieth of a pull. One thread at a time.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  // As inflate_zstd.
  Result<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data, std::size_t limit);

 private:
  ZSTD_DCtx_s* context_;
};

// The body of a sealed item; the key id is checked before anything is decrypted, and a
// body longer than kSealedBodyLimit is refused, never cut short.
Result<std::vector<std::uint8_t>> open_sealed(KeyView key, const KeyId& key_id, std::string_view kind,
                                              std::string_view id, std::span<const std::uint8_t> sealed);
// The same, inflating with `inflater`.
Result<std::vector<std::uint8_t>> open_sealed(KeyView key, const KeyId& key_id, std::string_view kind,
                                              std::string_view id, std::span<const std::uint8_t> sealed,
                                              Inflater& inflater);
// Invalid "распаковка: {}".
CoreError compression_error(std::string_view description);
// One zstd frame of `data` at `level`; Invalid "сжатие: {}" on failure.
Result<std::vector<std::uint8_t>> compress_zstd(std::span<const std::uint8_t> data, int level);
// The inflated zstd stream, refused (compression_error) when it is damaged, incomplete
// or longer than `limit`. A frame that declares its size is refused before anything is
// allocated for it.
Result<std::vector<std::uint8_t>> inflate_zstd(std::span<const std::uint8_t> data, std::size_t limit);

// HKDF-SHA256 (RFC 5869) on libsodium's HMAC-SHA256. An empty salt is HashLen zero
// bytes. `out` may be up to 255 * 32 bytes long.
void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out);
// The expand step alone, with `prk` as the pseudorandom key.
void hkdf_expand_sha256(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                        std::span<std::uint8_t> out);

Key derive_record_id_key(KeyView data_key);
// 32 lower-hex characters: the first 16 bytes of HKDF-Expand(record-id key, text).
std::string record_id(KeyView record_id_key, std::string_view text);
// Argon2id version 0x13, 32 bytes, no secret and no associated data.
Result<Key> derive_argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                            const KdfParams& params);
// Nonce, then the key encrypted under `kek` with the key id as associated data.
Result<WrappedKey> wrap_key(KeyView kek, KeyView key, const KeyId& key_id);

// HKDF info labels; part of the format: record ids and words-derived keys agree only
// between devices, versions and backup files that use the same texts.
inline constexpr std::string_view kRecordIdLabel = "plavo record id key v1";
inline constexpr std::string_view kWordsKekLabel = "plavo recovery words v1";
static_assert(kRecordIdLabel.size() == 22 && kWordsKekLabel.size() == 23);

// The bytes of a text, for the span-taking functions above.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vindrel_core::crypto
