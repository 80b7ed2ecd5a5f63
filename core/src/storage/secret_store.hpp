// SecretStore: small named secrets of the current user (data keys under their lower-hex
// key id, the account session under its fixed name). The desktop installs the system's
// store into the Core's key-store slot; MemorySecretStore serves tests and the headless
// tool, and keeps the same rules: a missing entry is absent, not an error, deleting a
// missing entry succeeds, and a value over the platform's 2,560-byte limit is refused
// before anything is written.
//
// Errors are the store's own texts (owned strings, not CoreError); callers wrap them in
// their Russian messages. Every implementation must be safe to call from any thread: the
// Core lends out a shared handle and holds no lock while a store call runs.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/crypto.hpp"

namespace vindrel_core::secret_store {

template <class T>
using StoreResult = std::expected<T, std::string>;

inline constexpr std::size_t kMaxSecretBytes = 2560;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The stored bytes, or none when the entry does not exist.
  virtual StoreResult<std::optional<crypto::SecretBytes>> get_secret(std::string_view name) = 0;
  // Writes or replaces the entry.
  virtual StoreResult<void> set_secret(std::string_view name, std::span<const std::uint8_t> value) = 0;
  virtual StoreResult<void> delete_secret(std::string_view name) = 0;
};

using SecretStoreHandle = std::shared_ptr<SecretStore>;

// "Attribute '{}' is longer than platform limit of {} chars" for an over-long value; the
// same check every store makes before it writes.
std::optional<std::string> check_secret_size(std::span<const std::uint8_t> value);

// Entries in process memory, zeroed when replaced, deleted or destroyed.
class MemorySecretStore final : public SecretStore {
 public:
  MemorySecretStore() = default;
  ~MemorySecretStore() override;
  StoreResult<std::optional<crypto::SecretBytes>> get_secret(std::string_view name) override;
  StoreResult<void> set_secret(std::string_view name, std::span<const std::uint8_t> value) override;
  StoreResult<void> delete_secret(std::string_view name) override;

 private:
  std::mutex mutex_;
  std::map<std::string, crypto::SecretBytes, std::less<>> entries_;
};

}  // namespace vindrel_core::secret_store
