// Bytes as standard base64 text (RFC 4648), the spelling of every byte string the sync
// protocol carries: the feed page the store writes, and what the routes read and answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plavo_sync {

std::string base64_encode(std::string_view bytes);
// The same spelling, written at the end of `out`.
void base64_append(std::string& out, std::string_view bytes);
// Standard alphabet, "=" padding required, no white space, unused bits zero: the one
// spelling each byte string has. Anything else gives no value.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plavo_sync
