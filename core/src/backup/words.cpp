/*
 * Converts entropy to BIP39 phrases and back, turns typed text into a checked phrase, and derives
 * from a phrase the key that opens a wrapped data key. Both normalize_words and derive_words_kek
 * rely on phrase_entropy to judge a phrase, so the rules on word count, spacing and checksum live
 * in one place. Word lookups in either direction share one list, built on first use as views into
 * the embedded text. Working copies of secrets sit in self-zeroing types, under guards, or are
 * wiped by hand, and their buffers are sized ahead so that they do not move while being filled.
 */
#include "backup/words.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace vindrel_core::backup {

extern const std::array<std::pair<std::string_view, std::string_view>, 1> embedded_word_lists;

namespace {

constexpr std::size_t kListSize = 2048;
// 2^11 = 2048, so a word's index takes exactly 11 bits and each 11-bit value names a word.
constexpr std::size_t kBitsPerWord = 11;

// Zeroes a buffer of code units when it goes out of scope, whatever way that is.
template <class Container>
class ZeroOnExit {
 public:
  explicit ZeroOnExit(Container& c) : c_(c) {}
  ~ZeroOnExit() {
    // Only the buffer the container holds at this moment is zeroed. A reallocation during the
    // guard's life would leave the old block as it was, so guarded containers get their size or
    // capacity first.
    if (!c_.empty()) sodium_memzero(c_.data(), c_.size() * sizeof(c_[0]));
  }
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;

 private:
  // The container must outlive the guard, so declare the guard after it: locals are destroyed in
  // reverse order.
  Container& c_;
};

using crypto::WipeOnExit;

std::vector<std::string_view> load_list() {
  std::vector<std::string_view> words;
  words.reserve(kListSize);
  std::string_view text = bip39_english_text();
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // Without a final newline, end is npos and substr takes the whole rest. With one, the text
    // becomes empty after the last word and no empty word is added.
    words.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

// "Letter or digit" in the Unicode sense: alphabetic, or any number (Nd, Nl, No).
bool is_word_character(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool only_ascii_digits(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text lower-cased with the default full mapping, as UTF-8. The UTF-16 working
// buffers are zeroed before they go; a malformed byte becomes U+FFFD, a separator.
Result<std::string> lower_utf8(std::string_view typed) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t length16 = 0;
  // This first pass has no destination and only measures. ICU reports the length together with
  // U_BUFFER_OVERFLOW_ERROR, which is why the check below lets that code through.
  u_strFromUTF8WithSub(nullptr, 0, &length16, typed.data(), static_cast<int32_t>(typed.size()), 0xfffd, nullptr,
                       &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));
  std::vector<UChar> wide(static_cast<std::size_t>(length16) + 1);
  ZeroOnExit wipe_wide(wide);
  // ICU calls return at once when they are handed a failure code, so the overflow from the
  // measuring pass has to be cleared before the real one.
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), nullptr, typed.data(),
                       static_cast<int32_t>(typed.size()), 0xfffd, nullptr, &err);
  if (U_FAILURE(err)) return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));

  err = U_ZERO_ERROR;
  // Measured again because lower-casing can change the length: U+0130 becomes "i" plus a combining
  // dot, two units instead of one.
  int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), length16, "", &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));
  std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
  ZeroOnExit wipe_lower(lower);
  err = U_ZERO_ERROR;
  u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), length16, "", &err);
  if (U_FAILURE(err)) return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));

  err = U_ZERO_ERROR;
  int32_t length8 = 0;
  u_strToUTF8(nullptr, 0, &length8, lower.data(), lower_length, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));
  // Sized once, so no reallocation leaves an unzeroed copy behind.
  std::string out(static_cast<std::size_t>(length8) + 1, '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), nullptr, lower.data(), lower_length, &err);
  if (U_FAILURE(err)) {
    // No guard covers out, so this early return wipes it by hand.
    crypto::wipe_string(out);
    return fail_invalid(fmt::format("слова не читаются: {}", u_errorName(err)));
  }
  // Drops the extra place kept for the terminating zero. Shrinking does not reallocate.
  out.resize(static_cast<std::size_t>(length8));
  return out;
}

}  // namespace

std::string_view bip39_english_text() { return embedded_word_lists[0].second; }

std::span<const std::string_view> bip39_english() {
  // A local static is initialized once even when several threads arrive together. The views stay
  // valid because they point into the embedded text, not into a temporary.
  static const std::vector<std::string_view> words = load_list();
  return words;
}

std::optional<std::uint16_t> word_index(std::string_view word) {
  auto words = bip39_english();
  // The list is in byte order (the checksum test pins it), so a binary search serves.
  auto it = std::lower_bound(words.begin(), words.end(), word);
  // lower_bound gives the first word not less than the one sought, so equality still has to be
  // checked: "abandonn" lands on "ability".
  if (it == words.end() || *it != word) return std::nullopt;
  return static_cast<std::uint16_t>(it - words.begin());
}

crypto::SecretText entropy_to_phrase(std::span<const std::uint8_t> entropy) {
  if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0) return {};
  const std::size_t entropy_bits = entropy.size() * 8;
  // 16 bytes give 128 + 4 = 132 bits, or 12 words; 32 bytes give 256 + 8 = 264 bits, or 24 words.
  const std::size_t word_count = (entropy_bits + entropy_bits / 32) / kBitsPerWord;
  // Entropy followed by the checksum byte; only its first entropy_bits / 32 bits count.
  crypto::SecretBytes bits(entropy.size() + 1);
  std::copy(entropy.begin(), entropy.end(), bits.data());
  crypto::SecretArray<crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), entropy.data(), entropy.size());
  bits.data()[entropy.size()] = digest.data()[0];

  std::string phrase;
  phrase.reserve(word_count * 9);  // the longest word has 8 letters
  auto words = bip39_english();
  for (std::size_t w = 0; w < word_count; ++w) {
    std::size_t index = 0;
    for (std::size_t b = w * kBitsPerWord; b < (w + 1) * kBitsPerWord; ++b) {
      // Bits are read from the highest down. Word 1 starts at bit 11, which is byte 1 shifted
      // right by 7 - 3 = 4.
      index = (index << 1) | ((bits.data()[b / 8] >> (7 - b % 8)) & 1u);
    }
    if (w > 0) phrase += ' ';
    phrase += words[index];
  }
  return crypto::SecretText(std::move(phrase));
}

std::optional<crypto::SecretBytes> phrase_entropy(std::string_view phrase) {
  std::vector<std::uint16_t> indexes;
  indexes.reserve(24);
  ZeroOnExit wipe_indexes(indexes);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = phrase.find(' ', start);
    // A leading, trailing or doubled space yields an empty piece, which is not in the list, so the
    // phrase is refused.
    auto index = word_index(phrase.substr(start, end == std::string_view::npos ? end : end - start));
    // The 25th word is refused before it is stored, so the vector never outgrows its reserve and
    // the guard covers every index.
    if (!index || indexes.size() == 24) return std::nullopt;
    indexes.push_back(*index);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Leaves 12, 15, 18, 21 or 24 words, the counts whose bits split into 32 parts entropy and 1
  // part checksum.
  if (indexes.size() < 12 || indexes.size() % 3 != 0) return std::nullopt;

  const std::size_t total_bits = indexes.size() * kBitsPerWord;
  const std::size_t checksum_bits = total_bits / 33;
  const std::size_t entropy_bytes = (total_bits - checksum_bits) / 8;
  crypto::SecretBytes bits(entropy_bytes + 1);
  for (std::size_t b = 0; b < total_bits; ++b) {
    std::size_t bit = (indexes[b / kBitsPerWord] >> (kBitsPerWord - 1 - b % kBitsPerWord)) & 1u;
    // Bits are ORed in, so the buffer has to start at zero. The checksum bits end up at the top of
    // the extra last byte.
    bits.data()[b / 8] = static_cast<std::uint8_t>(bits.data()[b / 8] | (bit << (7 - b % 8)));
  }
  crypto::SecretArray<crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), bits.data(), entropy_bytes);
  // For 12 words there are 4 checksum bits and the mask is 0xf0; for 24 words there are 8 and it
  // is 0xff.
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - checksum_bits));
  if ((digest.data()[0] & mask) != (bits.data()[entropy_bytes] & mask)) return std::nullopt;

  crypto::SecretBytes entropy(entropy_bytes);
  std::copy_n(bits.data(), entropy_bytes, entropy.data());
  return entropy;
}

Result<crypto::SecretText> normalize_words(std::string_view typed) {
  VC_TRY_ASSIGN(std::string lower, lower_utf8(typed));
  WipeOnExit wipe_lower(lower);

  // The pieces are views into lower, which must stay unchanged until they have been joined.
  std::vector<std::string_view> pieces;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(lower.size());
  int32_t piece_start = -1;
  auto close_piece = [&](int32_t end) {
    if (piece_start < 0) return;
    std::string_view piece(lower.data() + piece_start, static_cast<std::size_t>(end - piece_start));
    // The "1" of "1. legal" is dropped here, while "wave2" stays whole and is later reported as an
    // unknown word.
    if (!only_ascii_digits(piece)) pieces.push_back(piece);
    piece_start = -1;
  };
  while (i < length) {
    // U8_NEXT moves i past the character, so its start is kept: that is where a new piece begins
    // or the open one ends.
    int32_t at = i;
    UChar32 c;
    U8_NEXT(lower.data(), i, length, c);
    if (c >= 0 && is_word_character(c)) {
      if (piece_start < 0) piece_start = at;
    } else {
      close_piece(at);
    }
  }
  // Text that ends in a letter or digit has no separator after it to close the last piece.
  close_piece(length);

  // The count is checked before the spelling, so a missing word is reported as such. Numbers given
  // to the user count the pieces left after dropping bare digits.
  if (pieces.size() != kWordCount) return fail_invalid(fmt::format("нужно {} слов, введено {}", kWordCount, pieces.size()));
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!word_index(pieces[p])) {
      return fail_invalid(fmt::format("слово {} «{}» не из списка: проверьте написание", p + 1, pieces[p]));
    }
  }

  std::string joined;
  joined.reserve(lower.size() + 1);  // never more than the text it is cut from
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (p > 0) joined += ' ';
    joined += pieces[p];
  }
  crypto::SecretText phrase(std::move(joined));
  // A moved-from string has unspecified content, so it is wiped as well.
  crypto::wipe_string(joined);
  // The entropy is zeroed as soon as the check is done with it.
  if (!phrase_entropy(phrase.view())) return fail_invalid("слова не сходятся: проверьте порядок и написание");
  return phrase;
}

std::array<std::uint8_t, 2> check_positions(std::uint8_t b0, std::uint8_t b1) {
  const int i = b0 % 12;
  // The step from i is 1 to 11, so j cannot land on i again. b0 = 5 and b1 = 10 give i = 5, j = 16
  // mod 12 = 4, returned as {5, 6}.
  const int j = (i + 1 + b1 % 11) % 12;
  const auto first = static_cast<std::uint8_t>(std::min(i, j) + 1);
  const auto second = static_cast<std::uint8_t>(std::max(i, j) + 1);
  return {first, second};
}

// An empty phrase gives one empty word, not an empty vector.
std::vector<std::string> split_words(std::string_view phrase) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = phrase.find(' ', start);
    words.emplace_back(phrase.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

Result<crypto::Key> derive_words_kek(std::string_view phrase, const Salt& salt, const crypto::KdfParams& params) {
  // An invalid phrase is refused here, before the costly Argon2id run.
  auto entropy = phrase_entropy(phrase);
  if (!entropy) return fail_invalid("слова не сходятся");
  VC_TRY_ASSIGN(crypto::Key stretched, crypto::derive_argon2id(entropy->span(), salt, params));
  crypto::Key kek;
  crypto::hkdf_sha256({}, stretched, crypto::as_bytes(crypto::kWordsKekLabel), kek.span());
  return kek;
}

Result<crypto::Key> unwrap_data_key(crypto::KeyView kek, const crypto::WrappedKey& wrapped,
                                    const crypto::KeyId& key_id) {
  std::span<const std::uint8_t> all(wrapped);
  // The wrapping starts with the nonce; the rest is what gets decrypted. The key id goes into the
  // decryption too, so another id fails just as a wrong key does.
  auto plain = crypto::decrypt_with_nonce(kek, all.first<crypto::kNonceBytes>(), key_id,
                                          all.subspan(crypto::kNonceBytes));
  if (!plain) return fail_invalid("слова не подходят к этому ключу");
  crypto::SecretBytes opened(std::move(*plain));
  // This must come before the fixed-size span below, which is undefined over a buffer of another
  // length.
  if (opened.size() != crypto::kKeyBytes) return fail_invalid("ключ данных неверной длины");
  return crypto::Key(std::span<const std::uint8_t, crypto::kKeyBytes>(opened.data(), crypto::kKeyBytes));
}

}  // namespace vindrel_core::backup
