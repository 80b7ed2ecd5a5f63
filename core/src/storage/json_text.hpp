// The one escaping of strings in every JSON text the program writes: answers to the
// pages, events, stored JSON, the texts bound to json_each, the shell's own files.
//
// '"' and '\\' are escaped, 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r, the other
// bytes below 0x20 as \u00xx (lower-case hex); everything else is copied as it is, '/'
// and DEL included. Text that is not UTF-8 still gives valid JSON: every maximal
// ill-formed subsequence (the longest run that starts a sequence but cannot finish it,
// else one byte) becomes one U+FFFD, so a damaged text never stops a writer.
#pragma once

#include <string>
#include <string_view>

namespace vindrel_core::json_text {

// The string's body, without quotes.
void append_escaped(std::string& out, std::string_view text);
// The string with its quotes.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

}  // namespace vindrel_core::json_text
