// Small cryptographic helpers of the sync server: random bytes, SHA-256, HMAC-SHA256,
// constant-time comparison, hexadecimal text, random UUIDs and the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plavo_sync {

using Bytes = std::string;  // raw octets; std::string keeps them copyable and hashable

Bytes random_bytes(std::size_t n);
Bytes sha256(std::string_view data);
Bytes hmac_sha256(std::string_view key, std::string_view data);
// Equal length and equal content, with a running time that does not depend on where the
// first difference is.
bool constant_time_equal(std::string_view a, std::string_view b);
std::string hex(std::string_view bytes);
// A random (version 4) UUID in lower-case text.
std::string new_uuid();
// A fresh bearer or link token: 32 random bytes as 64 lower-case hexadecimal characters.
std::string new_token();
std::int64_t now_ms();

}  // namespace plavo_sync
