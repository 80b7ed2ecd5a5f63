#include "storage/crypto.hpp"

#include <argon2.h>
#include <sys/random.h>
#include <zstd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "storage/secret_store.hpp"

namespace vindrel_core::crypto {

namespace {

// libsodium picks its fastest cipher code at initialisation; without it the reference
// code runs, which is correct but slower. Initialising twice is harmless.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

// The kernel's getrandom(); false with errno set when it is unavailable.
bool fill_getrandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_urandom(std::span<std::uint8_t> out) {
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  if (!f) return false;
  std::size_t n = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (n != out.size()) errno = EIO;
  return n == out.size();
}

Status fill_random_nonce(Nonce& nonce) { return fill_random(nonce); }

constexpr std::string_view kStoreDidNotAnswer = "хранилище ключей не ответило: {}";
constexpr std::string_view kKeyWrongLength = "ключ данных неверной длины";
constexpr std::string_view kKeyNotStored = "ключ не сохранился в хранилище: {}";
constexpr std::string_view kBackupDamaged = "файл копии повреждён или изменён";
constexpr std::string_view kServerUnknownFormat = "запись с сервера в неизвестном формате: обновите приложение";
constexpr std::string_view kServerOtherKey = "запись с сервера зашифрована другим ключом данных";
constexpr std::string_view kServerDamaged = "запись с сервера повреждена или подменена";

// Zeroes an HMAC state, which holds key-derived pads, when it goes away.
struct HmacState {
  crypto_auth_hmacsha256_state state;
  HmacState(std::span<const std::uint8_t> key) { crypto_auth_hmacsha256_init(&state, key.data(), key.size()); }
  ~HmacState() { sodium_memzero(&state, sizeof state); }
  void update(std::span<const std::uint8_t> bytes) { crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size()); }
  void final(std::span<std::uint8_t, crypto_auth_hmacsha256_BYTES> out) { crypto_auth_hmacsha256_final(&state, out.data()); }
};

bool is_parameter_error(int rc) {
  switch (rc) {
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
    case ARGON2_INCORRECT_PARAMETER:
      return true;
    default:
      return false;
  }
}

// The window a frame may ask for is bounded by the output limit, since a window larger
// than the whole output is never needed; zstd would otherwise allocate up to 128 MiB
// for a window that a hostile header names. The floor of 8 MiB keeps frames from other
// compressors readable: without a declared size, level 19 uses an 8 MiB window.
int window_log_for(std::size_t limit) {
  constexpr int kFloor = 23, kDefaultCeiling = 27;  // zstd's own default ceiling
  int log = kFloor;
  while (log < kDefaultCeiling && (std::size_t{1} << log) < limit) ++log;
  return log;
}

}  // namespace

void wipe_string(std::string& text) {
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

std::array<std::uint8_t, 12> kdf_params_bytes(const KdfParams& params) {
  std::array<std::uint8_t, 12> out{};
  const std::uint32_t values[] = {params.memory, params.iterations, params.lanes};
  for (std::size_t v = 0; v < 3; ++v) {
    for (std::size_t b = 0; b < 4; ++b) out[v * 4 + b] = static_cast<std::uint8_t>(values[v] >> (8 * b));
  }
  return out;
}

KdfParams kdf_params_from_bytes(std::span<const std::uint8_t, 12> bytes) {
  auto read = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t b = 0; b < 4; ++b) value |= static_cast<std::uint32_t>(bytes[at + b]) << (8 * b);
    return value;
  };
  return KdfParams{read(0), read(4), read(8)};
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

Status fill_random(std::span<std::uint8_t> out) {
  if (out.empty() || fill_getrandom(out)) return {};
  // Older kernels lack getrandom(); the device file is the fallback.
  if (fill_urandom(out)) return {};
  int error = errno;
  // A half-filled buffer must not pass for random bytes.
  sodium_memzero(out.data(), out.size());
  return fail_invalid(fmt::format("системный генератор случайных чисел недоступен: {}", std::strerror(error)));
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  VC_TRY(fill_random(out));
  return out;
}

Result<NewDataKey> new_data_key() {
  NewDataKey out;
  // fill_random zeroes what it filled when it fails, and `out` zeroes its key on the
  // way out, so a failed draw leaves no key material behind.
  VC_TRY(fill_random(out.key.span()));
  VC_TRY(fill_random(out.key_id));
  return out;
}

Result<std::optional<Key>> load_data_key(db::Core& core, const KeyId& key_id) {
  VC_TRY_ASSIGN(auto store, core.secret_store_handle());
  auto entry = store->get_secret(hex_lower(key_id));
  // The key store failing is not the person's data being wrong: its text stands alone,
  // as the session's key-store failures do, with the store's own words after it.
  if (!entry) return fail(CoreError::account(fmt::format(fmt::runtime(kStoreDidNotAnswer), entry.error())));
  if (!*entry) return std::optional<Key>();
  // The entry zeroes itself on every path out.
  const SecretBytes& bytes = **entry;
  if (bytes.size() != kKeyBytes) return fail_invalid(std::string(kKeyWrongLength));
  return std::optional<Key>(Key(std::span<const std::uint8_t, kKeyBytes>(bytes.data(), kKeyBytes)));
}

Status store_data_key(db::Core& core, const KeyId& key_id, KeyView key) {
  VC_TRY_ASSIGN(auto store, core.secret_store_handle());
  auto written = store->set_secret(hex_lower(key_id), key);
  if (!written) return fail(CoreError::account(fmt::format(fmt::runtime(kKeyNotStored), written.error())));
  return {};
}

Result<Encrypted> encrypt_random_nonce(KeyView key, std::span<const std::uint8_t> associated,
                                       std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  Encrypted out;
  VC_TRY(fill_random_nonce(out.nonce));
  out.ciphertext.resize(plaintext.size() + kTagBytes);
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.ciphertext.data(), &written, plaintext.data(),
                                                      plaintext.size(), associated.data(), associated.size(), nullptr,
                                                      out.nonce.data(), key.data());
  if (rc != 0 || written != out.ciphertext.size()) return fail_invalid("данные не зашифровались");
  return out;
}

Result<std::vector<std::uint8_t>> decrypt_with_nonce(KeyView key, std::span<const std::uint8_t, kNonceBytes> nonce,
                                                     std::span<const std::uint8_t> associated,
                                                     std::span<const std::uint8_t> ciphertext) {
  ensure_sodium();
  if (ciphertext.size() < kTagBytes) return fail_invalid(std::string(kBackupDamaged));
  std::vector<std::uint8_t> plain(ciphertext.size() - kTagBytes);
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, ciphertext.data(),
                                                      ciphertext.size(), associated.data(), associated.size(),
                                                      nonce.data(), key.data());
  if (rc != 0) {
    sodium_memzero(plain.data(), plain.size());
    return fail_invalid(std::string(kBackupDamaged));
  }
  return plain;
}

std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  std::vector<std::uint8_t> out;
  out.reserve(first.size() + 1 + second.size());
  out.insert(out.end(), first.begin(), first.end());
  out.push_back(0);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

CoreError compression_error(std::string_view description) {
  return CoreError::invalid(fmt::format("распаковка: {}", description));
}

Result<std::vector<std::uint8_t>> compress_zstd(std::span<const std::uint8_t> data, int level) {
  Deflater deflater;
  return deflater.deflate(data, level);
}

Deflater::Deflater() : context_(ZSTD_createCCtx()) {}

Deflater::~Deflater() { ZSTD_freeCCtx(context_); }

Result<std::vector<std::uint8_t>> Deflater::deflate(std::span<const std::uint8_t> data, int level) {
  if (!context_) return fail_invalid("сжатие: нет памяти для сжатия");
  std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
  // ZSTD_compressCCtx starts every frame afresh at `level`: what an earlier frame left in
  // the context changes nothing of this one.
  std::size_t n = ZSTD_compressCCtx(context_, out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(n)) return fail_invalid(fmt::format("сжатие: {}", ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

Result<std::vector<std::uint8_t>> inflate_zstd(std::span<const std::uint8_t> data, std::size_t limit) {
  Inflater inflater;
  return inflater.inflate(data, limit);
}

Inflater::Inflater() : context_(ZSTD_createDCtx()) {}

Inflater::~Inflater() { ZSTD_freeDCtx(context_); }

Result<std::vector<std::uint8_t>> Inflater::inflate(std::span<const std::uint8_t> data, std::size_t limit) {
  if (data.empty()) return fail(compression_error("нет данных"));
  // The first frame's header; any frames after it are held to the limit as they inflate.
  unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return fail(compression_error("данные не в формате zstd"));
  std::string too_long = fmt::format("тело длиннее {} байт", limit);
  bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN;
  // Refused before a byte is allocated for it; a frame that declares no size is held
  // to the same limit while it inflates.
  if (known && declared > limit) return fail(compression_error(too_long));

  ZSTD_DCtx* dctx = context_;
  if (!dctx) return fail(compression_error("распаковщик не запустился"));
  // Whatever an earlier stream left (a frame cut short, another limit) goes first.
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  std::size_t set = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log_for(limit));
  if (ZSTD_isError(set)) return fail(compression_error(ZSTD_getErrorName(set)));

  // One byte beyond the limit is room enough to see that a body is too long.
  const std::size_t capacity = limit + 1;
  std::vector<std::uint8_t> out;
  std::size_t produced = 0;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  if (known) out.resize(std::min<std::size_t>(declared + 1, capacity));
  for (;;) {
    if (produced == out.size()) {
      std::size_t grow = std::min(std::max(ZSTD_DStreamOutSize(), out.size()), capacity - out.size());
      if (grow == 0) return fail(compression_error(too_long));
      out.resize(out.size() + grow);
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    std::size_t rc = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(rc)) return fail(compression_error(ZSTD_getErrorName(rc)));
    produced = o.pos;
    if (produced > limit) return fail(compression_error(too_long));
    if (rc == 0 && in.pos == in.size) break;
    // All input used, output room left, and the decoder still wants more: cut short.
    if (in.pos == in.size && o.pos < o.size) return fail(compression_error("поток zstd оборван"));
  }
  out.resize(produced);
  return out;
}

Result<std::vector<std::uint8_t>> seal(KeyView key, const KeyId& key_id, std::string_view kind, std::string_view id,
                                       std::span<const std::uint8_t> body) {
  Deflater deflater;
  return seal(key, key_id, kind, id, body, deflater);
}

Result<std::vector<std::uint8_t>> seal(KeyView key, const KeyId& key_id, std::string_view kind, std::string_view id,
                                       std::span<const std::uint8_t> body, Deflater& deflater) {
  VC_TRY_ASSIGN(auto compressed, deflater.deflate(body, kSealCompressionLevel));
  auto associated = associated_data(as_bytes(kind), as_bytes(id));
  VC_TRY_ASSIGN(auto encrypted, encrypt_random_nonce(key, associated, compressed));
  std::vector<std::uint8_t> out;
  out.reserve(kSealedHeaderBytes + encrypted.ciphertext.size());
  out.push_back(kSealedVersion);
  out.insert(out.end(), key_id.begin(), key_id.end());
  out.insert(out.end(), encrypted.nonce.begin(), encrypted.nonce.end());
  out.insert(out.end(), encrypted.ciphertext.begin(), encrypted.ciphertext.end());
  return out;
}

Result<std::vector<std::uint8_t>> open_sealed(KeyView key, const KeyId& key_id, std::string_view kind,
                                              std::string_view id, std::span<const std::uint8_t> sealed) {
  Inflater inflater;
  return open_sealed(key, key_id, kind, id, sealed, inflater);
}

Result<std::vector<std::uint8_t>> open_sealed(KeyView key, const KeyId& key_id, std::string_view kind,
                                              std::string_view id, std::span<const std::uint8_t> sealed,
                                              Inflater& inflater) {
  if (sealed.size() < kSealedHeaderBytes || sealed[0] != kSealedVersion) {
    return fail(CoreError::account(std::string(kServerUnknownFormat)));
  }
  // Before any decryption: an item of another key is a different failure from damage.
  if (!std::equal(key_id.begin(), key_id.end(), sealed.begin() + 1)) {
    return fail(CoreError::account(std::string(kServerOtherKey)));
  }
  auto nonce = sealed.subspan<1 + kKeyIdBytes, kNonceBytes>();
  auto associated = associated_data(as_bytes(kind), as_bytes(id));
  auto compressed = decrypt_with_nonce(key, nonce, associated, sealed.subspan(kSealedHeaderBytes));
  if (!compressed) return fail(CoreError::account(std::string(kServerDamaged)));
  return inflater.inflate(*compressed, kSealedBodyLimit);
}

void hkdf_expand_sha256(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                        std::span<std::uint8_t> out) {
  // RFC 5869's bound: the block counter is one byte.
  assert(out.size() <= 255 * crypto_auth_hmacsha256_BYTES);
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> block{};
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    HmacState hmac(prk);
    if (counter > 1) hmac.update(block);
    hmac.update(info);
    hmac.update(std::span<const std::uint8_t>(&counter, 1));
    hmac.final(block);
    std::size_t take = std::min(block.size(), out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  sodium_memzero(block.data(), block.size());
}

void hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  const std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> zero_salt{};
  Key prk;
  {
    HmacState extract(salt.empty() ? std::span<const std::uint8_t>(zero_salt) : salt);
    extract.update(ikm);
    extract.final(prk.span());
  }
  hkdf_expand_sha256(prk.span(), info, out);
}

Key derive_record_id_key(KeyView data_key) {
  Key out;
  hkdf_sha256({}, data_key, as_bytes(kRecordIdLabel), out.span());
  return out;
}

std::string record_id(KeyView record_id_key, std::string_view text) {
  std::array<std::uint8_t, 16> id{};
  hkdf_expand_sha256(record_id_key, as_bytes(text), id);
  return hex_lower(id);
}

Result<Key> derive_argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                            const KdfParams& params) {
  Key out;
  // libsodium computes the same function with vector code, in half the time of
  // libargon2's portable code, but only over one lane and a salt of its own length. Every
  // other case goes to libargon2, and so does every refusal, whose text libargon2 gives.
  if (params.lanes == 1 && salt.size() == crypto_pwhash_argon2id_SALTBYTES && params.iterations >= 1 &&
      params.memory >= 8 && password.size() <= crypto_pwhash_argon2id_PASSWD_MAX) {
    ensure_sodium();
    if (crypto_pwhash_argon2id(out.data(), out.size(), reinterpret_cast<const char*>(password.data()),
                               password.size(), salt.data(), params.iterations, std::size_t{params.memory} * 1024,
                               crypto_pwhash_argon2id_ALG_ARGON2ID13) == 0) {
      return out;
    }
  }
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 reads the password and salt only; the flags below leave the caller's
  // buffers as they are and clear its own working memory.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory;
  ctx.lanes = params.lanes;
  ctx.threads = params.lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc == ARGON2_OK) return out;
  if (is_parameter_error(rc)) {
    return fail_invalid(fmt::format("параметры ключа недопустимы: {}", argon2_error_message(rc)));
  }
  return fail_invalid(fmt::format("ключ не вывелся: {}", argon2_error_message(rc)));
}

Result<WrappedKey> wrap_key(KeyView kek, KeyView key, const KeyId& key_id) {
  ensure_sodium();
  WrappedKey out{};
  Nonce nonce{};
  VC_TRY(fill_random_nonce(nonce));
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned long long written = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceBytes, &written, key.data(), key.size(),
                                                      key_id.data(), key_id.size(), nullptr, nonce.data(), kek.data());
  if (rc != 0 || written != kKeyBytes + kTagBytes) return fail_invalid("ключ не заперся");
  return out;
}

}  // namespace vindrel_core::crypto
