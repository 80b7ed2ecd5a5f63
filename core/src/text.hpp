// Unicode text helpers shared by every check: White_Space trimming, code-point counts and
// full lower-case mapping (ICU). Inputs are UTF-8; invalid sequences count as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vindrel_core::text {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view s);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);
// Full (context-free, locale-independent) lower-case mapping.
std::string to_lower(std::string_view s);

}  // namespace vindrel_core::text
