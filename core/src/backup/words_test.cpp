/*
 * Checks the recovery words against fixed outside values and against the texts shown to the user.
 * The list's hash and the reference vectors pin the phrase format, the table tests run typed text
 * through normalize_words, and the last tests follow a phrase through key derivation to the opened
 * data key. Most of them share kLegal, a valid 12-word phrase, so a fault in the list or in the
 * checksum code shows up in many tests at once; the list test is the first to look at then.
 */
#include "backup/words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_testing.hpp"

namespace vindrel_core::backup {
namespace {

using testing::expect_invalid;

// Reads two digits per byte; a lone last digit would be ignored, and std::stoi throws on text that
// is not hexadecimal.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// times counts the words before last, so repeat("abandon", 11, "about") has 12 words.
std::string repeat(std::string_view word, int times, std::string_view last) {
  std::string out;
  for (int i = 0; i < times; ++i) (out += word) += ' ';
  return out += last;
}

// The phrase of sixteen 7f bytes, as the second reference vector below states. It holds repeated
// words, so tests with it also show that duplicates are accepted.
constexpr std::string_view kLegal = "legal winner thank year wave sausage worth useful legal winner thank yellow";

TEST(Bip39List, IsTheStandardEnglishList) {
  // The SHA-256 of english.txt as published with BIP39; words written down for any
  // other BIP39 tool must read the same here.
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  std::string_view text = bip39_english_text();
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(crypto::hex_lower(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");

  auto words = bip39_english();
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  // Sorted by bytes, the order that std::lower_bound compares in. In an unsorted list some words
  // would be present and yet not be found.
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end())) << "word_index searches it by halves";
  EXPECT_EQ(word_index("abandon"), 0);
  EXPECT_EQ(word_index("zoo"), 2047);
  // Can be worked by hand from the 7f vector: its first 11 bits are 01111111 011, which is 1019,
  // and its first word is "legal".
  EXPECT_EQ(word_index("legal"), 1019);
  // One letter more than a listed word: the search stops at a neighbour, and only the equality
  // check refuses it.
  EXPECT_FALSE(word_index("abandonn"));
  EXPECT_FALSE(word_index(""));
}

// The English vectors of the reference BIP39 test suite (entropy → mnemonic), checked
// against python3-mnemonic as well.
struct Bip39Vector {
  std::string_view entropy;
  std::string phrase;
};

void PrintTo(const Bip39Vector& c, std::ostream* os) { *os << c.entropy; }

class Bip39Vectors : public ::testing::TestWithParam<Bip39Vector> {};

// Runs each vector both ways. The way back also proves that the checksum made by entropy_to_phrase
// is the one phrase_entropy expects.
TEST_P(Bip39Vectors, EntropyToWordsAndBack) {
  const auto& v = GetParam();
  auto entropy = from_hex(v.entropy);
  EXPECT_EQ(entropy_to_phrase(entropy).str(), v.phrase);
  auto back = phrase_entropy(v.phrase);
  ASSERT_TRUE(back);
  EXPECT_EQ(crypto::hex_lower(back->span()), v.entropy);
}

// The rows cover 16, 24 and 32 bytes, hence 4, 6 and 8 checksum bits. Rows of one repeated byte
// make shifted or reversed bits easy to spot, while the mixed ones reach words all over the list.
INSTANTIATE_TEST_SUITE_P(
    Reference, Bip39Vectors,
    ::testing::Values(
        Bip39Vector{"00000000000000000000000000000000", repeat("abandon", 11, "about")},
        Bip39Vector{"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f", std::string(kLegal)},
        Bip39Vector{"80808080808080808080808080808080",
                    "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
        Bip39Vector{"ffffffffffffffffffffffffffffffff", repeat("zoo", 11, "wrong")},
        Bip39Vector{"9e885d952ad362caeb4efe34a8e91bd2",
                    "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
        Bip39Vector{"c0ba5a8e914111210f2bd131f3d5e08d",
                    "scheme spot photo card baby mountain device kick cradle pact join borrow"},
        Bip39Vector{"f30f8c1da665478f49b001d94c5fc452",
                    "vessel ladder alter error federal sibling chat ability sun glass valve picture"},
        Bip39Vector{"000000000000000000000000000000000000000000000000", repeat("abandon", 17, "agent")},
        Bip39Vector{"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
                    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
                    "useful legal will"},
        Bip39Vector{"ffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 17, "when")},
        Bip39Vector{"6610b25967cdcca9d59875f5cb50b0ea75433311869e930b",
                    "gravity machine north sort system female filter attitude volume fold club stay feature office "
                    "ecology stable narrow fog"},
        Bip39Vector{"6d9be1ee6ebd27a258115aad99b7317b9c8d28b6d76431c3",
                    "horn tenant knee talent sponsor spell gate clip pulse soap slush warm silver nephew swap uncle "
                    "crack brave"},
        Bip39Vector{"0000000000000000000000000000000000000000000000000000000000000000", repeat("abandon", 23, "art")},
        Bip39Vector{"8080808080808080808080808080808080808080808080808080808080808080",
                    "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor "
                    "acoustic avoid letter advice cage absurd amount doctor acoustic bless"},
        Bip39Vector{"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", repeat("zoo", 23, "vote")},
        Bip39Vector{"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
                    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
                    "gospel tennis maple dilemma loan word shrug inflict delay length"},
        Bip39Vector{"9f6a2878b2520799a44ef18bc7df394e7061a224d2c33cd015b157d746869863",
                    "panda eyebrow bullet gorilla call smoke muffin taste mesh discover soft ostrich alcohol speed "
                    "nation flash devote level hobby quick inner drive ghost inside"}),
    [](const auto& info) {
      const std::string& phrase = info.param.phrase;
      // GoogleTest needs unique names of letters, digits and underscores. The first word alone
      // would repeat, as "abandon" opens three phrases, so the word count goes in front.
      return fmt::format("{}_words_{}", split_words(phrase).size(), phrase.substr(0, phrase.find(' ')));
    });

// Each entry breaks one rule of the phrase format. The double-space entry has 11 words and one
// empty piece, so it comes to 12 pieces and is refused for the empty one, not for the count. The
// 25-word entry reaches the limit inside the loop, before the final count check.
TEST(PhraseEntropy, RefusesWhatIsNoPhrase) {
  const std::string refused[] = {
      "",
      repeat("abandon", 11, "abandon"),                 // checksum of all zeros is "about"
      repeat("abandon", 10, "about"),                   // 11 words
      repeat("abandon", 12, "about"),                   // 13 words
      repeat("abandon", 11, "about "),                  // trailing space
      std::string("abandon  ") + repeat("abandon", 9, "about"),  // double space
      repeat("abandon", 11, "About"),                   // the list is lower case
      repeat("abandon", 24, "abandon"),                 // 25 words
  };
  for (const auto& phrase : refused) {
    // Names the phrase in a failure, since the loop runs the same line for all of them.
    SCOPED_TRACE(phrase);
    EXPECT_FALSE(phrase_entropy(phrase));
  }
}

struct TypedCase {
  std::string name;
  std::string typed;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class NormalizeAccepts : public ::testing::TestWithParam<TypedCase> {};

// Every row must come out as the same phrase, so a row differs from kLegal only in case, numbering
// or separators.
TEST_P(NormalizeAccepts, GivesTheLowerCasePhrase) {
  auto phrase = normalize_words(GetParam().typed);
  ASSERT_TRUE(phrase) << phrase.error().message();
  EXPECT_EQ(phrase->str(), kLegal);
}

// The separators go beyond ASCII on purpose: guillemets, an ellipsis, a long dash, a no-break
// space and an ideographic space must all cut words. In "year-wave" the hyphen alone separates two
// words, and in the numbered list the numbers become pieces of bare digits and are dropped before
// counting.
INSTANTIATE_TEST_SUITE_P(
    Typed, NormalizeAccepts,
    ::testing::Values(
        TypedCase{"as_shown", std::string(kLegal)},
        TypedCase{"upper_and_mixed_case",
                  "LEGAL Winner tHANK year wave sausage worth useful legal winner thank YELLOW"},
        TypedCase{"numbered_list_with_dots_and_line_breaks",
                  "1. legal\n2. winner\n3. thank\n4. year\n5. wave\n6. sausage\n7. worth\n8. useful\n9. legal\n"
                  "10. winner\n11. thank\n12. yellow\n"},
        TypedCase{"commas_brackets_hyphens_tabs",
                  "1) legal, 2) winner; (thank) year-wave\tsausage «worth» useful… legal—winner/thank: yellow!"},
        TypedCase{"no_break_and_ideographic_spaces",
                  "  legal\u00a0winner\u3000thank year wave sausage worth useful legal winner thank yellow  "}),
    [](const auto& info) { return info.param.name; });

// The text is the full message expected, because the user sees it and each kind of mistake has its
// own.
struct RefusedCase {
  std::string name;
  std::string typed;
  std::string text;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class NormalizeRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NormalizeRefuses, WithItsOwnText) { expect_invalid(normalize_words(GetParam().typed), GetParam().text); }

// The rows follow the order of the checks: count, then spelling, then checksum. In the misspelt
// row both word 5 and word 9 are wrong, and only the fifth is named, in lower case because the
// check works on the lowered text. In the swapped row all words are in the list, so nothing but
// the checksum can catch the change.
INSTANTIATE_TEST_SUITE_P(
    Typed, NormalizeRefuses,
    ::testing::Values(
        RefusedCase{"eleven_words", "legal winner thank year wave sausage worth useful legal winner thank",
                    "нужно 12 слов, введено 11"},
        RefusedCase{"thirteen_words", std::string(kLegal) + " legal", "нужно 12 слов, введено 13"},
        RefusedCase{"empty", "", "нужно 12 слов, введено 0"},
        RefusedCase{"only_numbers_and_punctuation", "1. 2. 3, 4 — 5", "нужно 12 слов, введено 0"},
        RefusedCase{"first_misspelt_word_is_named",
                    "legal winner thank year WAV sausage worth useful legl winner thank yellow",
                    "слово 5 «wav» не из списка: проверьте написание"},
        RefusedCase{"digit_glued_to_a_word_is_one_piece",
                    "legal winner thank year wave2 sausage worth useful legal winner thank yellow",
                    "слово 5 «wave2» не из списка: проверьте написание"},
        RefusedCase{"cyrillic_word", "legal winner thank year волна sausage worth useful legal winner thank yellow",
                    "слово 5 «волна» не из списка: проверьте написание"},
        RefusedCase{"two_words_swapped",
                    "legal winner thank year wave sausage worth useful legal winner yellow thank",
                    "слова не сходятся: проверьте порядок и написание"},
        RefusedCase{"bad_checksum", repeat("abandon", 11, "abandon"),
                    "слова не сходятся: проверьте порядок и написание"}),
    [](const auto& info) { return info.param.name; });

// Tries all 65,536 pairs of bytes. Since first < second is asserted for each, the set holds
// unordered pairs, and 12 * 11 / 2 = 66 of them means that none is missing.
TEST(CheckPositions, EveryPairOfDistinctPositionsAndNothingElse) {
  std::set<std::pair<int, int>> seen;
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      auto [first, second] = check_positions(static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1));
      ASSERT_GE(first, 1);
      ASSERT_LT(first, second) << b0 << " " << b1;
      ASSERT_LE(second, 12);
      seen.emplace(first, second);
    }
  }
  EXPECT_EQ(seen.size(), 66u);
  EXPECT_EQ(check_positions(0, 0), (std::array<std::uint8_t, 2>{1, 2}));
  // i = 11 and j = (11 + 1 + 0) mod 12 = 0, so the pair comes out in reverse and has to be sorted.
  EXPECT_EQ(check_positions(11, 0), (std::array<std::uint8_t, 2>{1, 12}));  // j wraps around
}

TEST(SplitWords, CutsAtEverySingleSpace) {
  EXPECT_THAT(split_words("legal winner thank"), ::testing::ElementsAre("legal", "winner", "thank"));
  EXPECT_THAT(split_words(kLegal), ::testing::SizeIs(12));
}

TEST(DeriveWordsKek, PinnedValueFromEntropyNotText) {
  // argon2 CLI of the 16 entropy bytes 7f…7f (`printf '\x7f…' | argon2 saltsaltsaltsalt
  // -id -t 1 -k 64 -p 1 -l 32 -r`), then HKDF-SHA256 with the words' label in Python.
  // Keys of backup files and of other devices agree only while this value holds.
  Salt salt{};
  // Sixteen characters, exactly the size of Salt, so the copy fills it and does not run past its
  // end.
  std::string_view salt_text = "saltsaltsaltsalt";
  std::copy(salt_text.begin(), salt_text.end(), salt.begin());
  auto kek = derive_words_kek(kLegal, salt, {64, 1, 1});
  ASSERT_TRUE(kek) << kek.error().message();
  EXPECT_EQ(crypto::hex_lower(kek->span()), "f31b328c5798914c304c8b8739725c3938f6be75ecf00d133169a9050c4b1198");

  Salt other_salt = salt;
  // A single changed bit of the salt must give another key, which shows that the salt reaches the
  // derivation.
  other_salt[0] ^= 1;
  auto other = derive_words_kek(kLegal, other_salt, {64, 1, 1});
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other == *kek);
}

TEST(DeriveWordsKek, RefusesNonPhrasesAndPassesArgonErrorsOn) {
  Salt salt{};
  // The only flaw is the capital L: the derivation takes finished phrases and does not normalize
  // them.
  expect_invalid(derive_words_kek("Legal winner thank year wave sausage worth useful legal winner thank yellow", salt,
                                  {64, 1, 1}),
                 "слова не сходятся");
  expect_invalid(derive_words_kek(repeat("abandon", 11, "abandon"), salt, {64, 1, 1}), "слова не сходятся");
  // The phrase is valid here and the costs are not, so the error has to come from the Argon2id
  // step and keep its own text.
  auto rejected = derive_words_kek(kLegal, salt, {8, 1, 2});
  ASSERT_FALSE(rejected);
  EXPECT_THAT(rejected.error().text(), ::testing::StartsWith("параметры ключа недопустимы: "));
}

// Wraps a new data key under the key of kLegal before each test, so that a test changes just the
// words, the wrapping or the key id and sees whether the key still opens.
class Unwrapping : public ::testing::Test {
 protected:
  // Low costs keep the tests quick, as the key is derived again on every unwrapping.
  static constexpr crypto::KdfParams kCheap{64, 1, 1};
  crypto::Key data_key;
  crypto::KeyId key_id{};
  Salt salt{};
  crypto::WrappedKey wrapped{};

  // A fatal failure here makes GoogleTest skip the test body, so tests never run on a half-built
  // wrapping.
  void SetUp() override {
    auto drawn = crypto::new_data_key();
    ASSERT_TRUE(drawn);
    data_key = drawn->key;
    key_id = drawn->key_id;
    salt.fill(9);
    auto kek = derive_words_kek(kLegal, salt, kCheap);
    ASSERT_TRUE(kek);
    auto w = crypto::wrap_key(*kek, data_key, key_id);
    ASSERT_TRUE(w);
    wrapped = *w;
  }
  // Derives with the fixture's salt and costs, the same as in SetUp; with others even the right
  // words would not fit. A refused phrase returns its own error, distinct from that of a failed
  // unwrapping.
  Result<crypto::Key> unwrap_with(std::string_view phrase, const crypto::WrappedKey& w, const crypto::KeyId& id) {
    auto kek = derive_words_kek(phrase, salt, kCheap);
    if (!kek) return fail(kek.error());
    return unwrap_data_key(*kek, w, id);
  }
};

TEST_F(Unwrapping, RightWordsGiveTheDataKeyBack) {
  auto opened = unwrap_with(kLegal, wrapped, key_id);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(*opened == data_key);
}

TEST_F(Unwrapping, WrongWordsOtherKeyIdOrDamageAreRefused) {
  constexpr std::string_view kNoFit = "слова не подходят к этому ключу";
  // These words form a valid phrase, so the derivation succeeds and the refusal comes from the
  // decryption, not from the checksum.
  expect_invalid(unwrap_with(repeat("abandon", 11, "about"), wrapped, key_id), kNoFit);
  crypto::KeyId other_id = key_id;
  // The words and the wrapping are right and one bit of the id differs, which proves that the id
  // is bound to the wrapping.
  other_id[15] ^= 1;
  expect_invalid(unwrap_with(kLegal, wrapped, other_id), kNoFit);
  for (std::size_t at : {0u, 30u, 71u}) {  // nonce, ciphertext, tag
    SCOPED_TRACE(at);
    // A new copy in each round, so exactly one bit is wrong at a time and each part is tested by
    // itself.
    auto damaged = wrapped;
    damaged[at] ^= 0x01;
    expect_invalid(unwrap_with(kLegal, damaged, key_id), kNoFit);
  }
}

}  // namespace
}  // namespace vindrel_core::backup
