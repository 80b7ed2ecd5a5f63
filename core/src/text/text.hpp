// Unicode text helpers shared by every check: White_Space trimming, code-point counts and
// full lower-case mapping (ICU). Inputs are UTF-8; invalid sequences count as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vindrel_core::text {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view s);
// Removes trailing White_Space characters only.
std::string_view trim_end(std::string_view s);
// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);
// The first `n` scalar values of `s` (all of it when shorter).
std::string_view first_chars(std::string_view s, std::size_t n);
// Full (context-free, locale-independent) lower-case mapping.
std::string to_lower(std::string_view s);
// The default full lower-case mapping of the whole text, with its context rules (final
// sigma): the folding of note search, tags and sketch names.
std::string fold_case(std::string_view text);
// True for well-formed UTF-8: no overlong forms, surrogates, code points past U+10FFFF
// or cut sequences. The one check for outside text that must be UTF-8 as it stands.
bool is_valid_utf8(std::string_view s);
// `s` in double quotes with quotes, backslashes and control characters escaped by a
// backslash ("\"", "\\", "\n", "\u{1b}"), as error texts show offending input.
std::string debug_quote(std::string_view s);
// The Russian form of a word after the number `n`: `one` for 1, 21, 101…, `few` for 2–4,
// 22–24…, `many` for 0, 5–20, 25… and every number ending in 11–14.
std::string_view plural_ru(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);
// `n`, a space and that form ("3 ячейки").
std::string count_ru(std::uint64_t n, std::string_view one, std::string_view few, std::string_view many);

}  // namespace vindrel_core::text
