// Strict base64 (RFC 4648, standard alphabet, "=" filling): the one codec of the core.
// Its texts come from outside (pictures from the pages as data: URLs, byte fields in the
// server's answers and records), and a lenient decoder would accept two texts for one
// byte sequence (white space, missing filling, stray low bits), so every deviation from
// the canonical form is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vindrel_core::text {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Requires the "=" filling to a multiple of four, only alphabet characters before it
// and zero bits after the last data bit; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vindrel_core::text
