/*
 * Keeps named secrets in a mutex-guarded map and copies bytes both in and out, so a caller's
 * buffer and the stored entry never share memory.
 */
#include "storage/secret_store.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vindrel_core::secret_store {

std::optional<std::string> check_secret_size(std::span<const std::uint8_t> value) {
  // The limit is inclusive: 2560 bytes pass and 2561 give the message.
  if (value.size() <= kMaxSecretBytes) return std::nullopt;
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", "secret", kMaxSecretBytes);
}

// The map's SecretBytes zero themselves as the map goes.
MemorySecretStore::~MemorySecretStore() = default;

StoreResult<std::optional<crypto::SecretBytes>> MemorySecretStore::get_secret(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::optional<crypto::SecretBytes>();
  crypto::SecretBytes copy(it->second.size());
  std::copy(it->second.span().begin(), it->second.span().end(), copy.data());
  // Inside the result, an empty secret is an optional holding zero bytes, distinct from the empty
  // optional of a missing name.
  return std::optional<crypto::SecretBytes>(std::move(copy));
}

StoreResult<void> MemorySecretStore::set_secret(std::string_view name, std::span<const std::uint8_t> value) {
  if (auto too_long = check_secret_size(value)) return std::unexpected(std::move(*too_long));
  // Copied before the lock is taken, so the mutex covers just the map update.
  crypto::SecretBytes copy(value.size());
  std::copy(value.begin(), value.end(), copy.data());
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(name), std::move(copy));
  return {};
}

StoreResult<void> MemorySecretStore::delete_secret(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(name); it != entries_.end()) entries_.erase(it);
  return {};
}

}  // namespace vindrel_core::secret_store
