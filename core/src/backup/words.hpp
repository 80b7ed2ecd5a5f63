// The recovery words: BIP39 with its standard English list (so words written down for
// another BIP39 tool are read the same way), what the user types turned into a phrase,
// the words' key-encryption key, and the data key unwrapped with it.
//
// A phrase is the words in lower case joined by single spaces. Phrases, entropy and keys
// are secrets: the functions here hand them out in self-zeroing types and zero their
// working copies on every path. All functions are plain and safe on any thread; the
// Argon2id derivation runs on the caller's thread and takes as long as its costs say.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/crypto.hpp"
#include "storage/error.hpp"

namespace vindrel_core::backup {

inline constexpr std::size_t kWordCount = 12;
inline constexpr std::size_t kEntropyBytes = 16;
using Salt = std::array<std::uint8_t, 16>;

// The embedded list file as it is, and its 2,048 words in list (alphabetical) order.
std::string_view bip39_english_text();
std::span<const std::string_view> bip39_english();
// The word's place in the list, or none.
std::optional<std::uint16_t> word_index(std::string_view word);

// The BIP39 phrase of 16, 20, 24, 28 or 32 bytes of entropy (12 to 24 words); the
// entropy's SHA-256 supplies the checksum bits of the last word. Any other length gives
// an empty phrase, which no check accepts.
crypto::SecretText entropy_to_phrase(std::span<const std::uint8_t> entropy);
// The entropy of a valid BIP39 English phrase (12 to 24 words, single spaces, words of
// the list, matching checksum), or none.
std::optional<crypto::SecretBytes> phrase_entropy(std::string_view phrase);

// What the user typed, as a phrase: lower-cased, cut at everything that is neither a
// letter nor a digit, pieces of digits alone dropped (a pasted numbered list), then
// checked for 12 words, each from the list, with a matching checksum.
Result<crypto::SecretText> normalize_words(std::string_view typed);
// The two 1-based positions of new words that the user types back, from two random
// bytes: i = b0 mod 12, j = (i + 1 + b1 mod 11) mod 12, never equal; ascending. Every
// one of the 66 pairs can come out.
std::array<std::uint8_t, 2> check_positions(std::uint8_t b0, std::uint8_t b1);

// The words of a phrase, cut at every single space; for showing new words.
std::vector<std::string> split_words(std::string_view phrase);

// Argon2id of the phrase's entropy (not of its text) with the salt and costs, then
// HKDF-SHA256 with the words' label: the key that wraps the data key.
Result<crypto::Key> derive_words_kek(std::string_view phrase, const Salt& salt, const crypto::KdfParams& params);
// The data key inside a wrapped key, opened with a key-encryption key and bound to the
// key id. Invalid "слова не подходят к этому ключу" for wrong words, a wrong key id or a
// damaged wrapping.
Result<crypto::Key> unwrap_data_key(crypto::KeyView kek, const crypto::WrappedKey& wrapped,
                                    const crypto::KeyId& key_id);

}  // namespace vindrel_core::backup
