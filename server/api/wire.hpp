// What goes over the wire: the error answer every route gives (http/error.hpp), strict
// standard base64 (store/base64.hpp, which the store's feed page spells too), and strict
// readers of request bodies. A reader that refuses a member throws ApiError naming it, so a
// route reads its body top to bottom and the wrapper turns the throw into
// {"error":"invalid_request","field":name}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/error.hpp"
#include "store/base64.hpp"

namespace plavo_sync {

ApiError invalid(std::string field);

// How wide a body's JSON may be: members of any one object, items of any one array.
struct JsonWidth {
  std::size_t members = 16;
  std::size_t items = 16;
  // The error of a 413 for an array over `items` (a push's batch); none: 400 like the rest.
  const char* too_many_items = nullptr;
};

// What either parser may hold at most while it builds a body: for each item of an array,
// its value and the vector's unused capacity; for each member of an object, its map node
// and key, and the key's copy in the set that finds a repeated one; for each array or
// object, its container and that set; for each string, its own; and the text, which the
// strings copy (the value, and the lexer's buffer grown for the longest) three times at
// most. Measured against the parsers' allocations in parse_room_test.cpp.
struct ParsedCounts {
  std::size_t items = 0, members = 0, containers = 0, strings = 0;
};
inline constexpr std::size_t kParsedItemBytes = 32;
inline constexpr std::size_t kParsedMemberBytes = 192;
inline constexpr std::size_t kParsedContainerBytes = 96;
inline constexpr std::size_t kParsedStringBytes = 64;
inline constexpr std::size_t kParsedTextCopies = 3;
std::size_t parsed_bound(const ParsedCounts& counts, std::size_t body_bytes);

// Parses a request body: one JSON object, no key twice anywhere, nested at most 16 levels
// (the object itself the first) and no wider than `width`, refused before either parser
// takes memory for a deeper or wider one. A refusal names the field "body" or the repeated
// key. With `take_room`, what the parser will hold (parsed_bound of what it counted
// first) is taken from it before the parser runs, and where it refuses the body is not
// parsed: 503 server_busy, as any request the budget has no room for.
json parse_body(std::string_view body, JsonWidth width = {}, const std::function<bool(std::size_t)>& take_room = {});
// The quick reader parse_body tries first: the same value for a body in the plain form
// devices send (no white space, no escapes, no fractions), none for any other body.
std::optional<json> parse_plain_body(std::string_view body);

// Readers of one member of an object; `name` is the member and also the field named in
// the refusal (callers pass a nested object's own name when a member inside it is wrong).
const json& member(const json& obj, const char* name, const char* field);
std::string read_string(const json& obj, const char* name, std::size_t max_len, const char* field = nullptr);
std::string read_bytes(const json& obj, const char* name, std::size_t min_len, std::size_t max_len,
                       const char* field = nullptr);
std::int64_t read_int(const json& obj, const char* name, std::int64_t min, std::int64_t max,
                      const char* field = nullptr);
bool read_bool(const json& obj, const char* name, const char* field = nullptr);
const json& read_object(const json& obj, const char* name, const char* field = nullptr);
const json& read_array(const json& obj, const char* name, const char* field = nullptr);

// A signed decimal integer: optional "+" or "-", then digits, within the i64 range.
std::optional<std::int64_t> parse_decimal(std::string_view text);

}  // namespace plavo_sync
