// Byte helpers shared by the core; the key and sealing functions join this module later.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::crypto {

// Each byte as two lower-case hex digits, high digit first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// n bytes from the operating system's random generator.
Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);

}  // namespace vindrel_core::crypto
