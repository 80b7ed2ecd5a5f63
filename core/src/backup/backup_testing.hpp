// Test-only: a Core in a temporary folder whose recovery words and data key are set up,
// with cheap Argon2id costs so that tests which type the words stay fast.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "backup/backup_file.hpp"
#include "backup/stored_key.hpp"
#include "backup/words.hpp"
#include "storage/secret_store.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::backup::testing {

inline constexpr crypto::KdfParams kCheapParams{8, 1, 1};

struct KeyedCore {
  vindrel_core::testing::CoreFixture fx{vindrel_core::testing::CoreFixture::Where::Folder};
  std::shared_ptr<secret_store::MemorySecretStore> store = std::make_shared<secret_store::MemorySecretStore>();
  crypto::SecretText phrase;
  StoredKey stored;
  crypto::Key key;

  // With `with_words`, the words, the stored key and the data key are in place.
  explicit KeyedCore(bool with_words = true, std::uint8_t entropy_seed = 7) {
    fx.core->install_secret_store(store);
    if (!with_words) return;
    auto fresh = crypto::new_data_key();
    if (!fresh) throw std::runtime_error(fresh.error().debug());
    key = fresh->key;
    std::array<std::uint8_t, kEntropyBytes> entropy{};
    entropy.fill(entropy_seed);
    phrase = entropy_to_phrase(entropy);
    auto made = stored_key_for_words(phrase.view(), fresh->key_id, key, kCheapParams);
    if (!made) throw std::runtime_error(made.error().debug());
    stored = *made;
    if (!save_stored_key(*fx.core, stored)) throw std::runtime_error("save_stored_key");
    if (!crypto::store_data_key(*fx.core, stored.key_id, key)) throw std::runtime_error("store_data_key");
  }
  const std::filesystem::path& dir() const { return fx.dir->path(); }
};

// Every file under `dir` with its contents, by relative path. The "-shm" index is left
// out: SQLite rewrites it on plain reads, and it holds no data of its own.
inline std::map<std::string, std::string> folder_image(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().string().ends_with("-shm")) continue;
    out[std::filesystem::relative(entry.path(), dir).string()] = vindrel_core::testing::read_bytes(entry.path());
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A picture of the payload, named as the writer names one: its SHA-256 in hex and the extension.
inline PayloadFile picture(std::string_view content, std::string_view ext = "png") {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  return {fmt::format("{}.{}", crypto::hex_lower(digest), ext), bytes_of(content)};
}

template <class T>
void expect_invalid(const Result<T>& result, std::string_view text) {
  ASSERT_FALSE(result) << "expected: " << text;
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(result.error().text(), text);
}

}  // namespace vindrel_core::backup::testing
