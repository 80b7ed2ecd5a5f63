// What goes over the wire: the error answer every route gives, strict standard base64,
// and strict readers of request bodies. A reader that refuses a member throws ApiError
// naming it, so a route reads its body top to bottom and the wrapper turns the throw into
// {"error":"invalid_request","field":name}.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plavo_sync {

using json = nlohmann::json;
// Answers keep their members in the order the protocol lists them.
using ojson = nlohmann::ordered_json;

struct ApiError : std::runtime_error {
  int status;
  std::string code;
  std::string field;  // only for invalid_request
  std::optional<std::int64_t> retry_after_s;

  ApiError(int status, std::string code, std::string field = {})
      : std::runtime_error(code), status(status), code(std::move(code)), field(std::move(field)) {}

  json body() const;
};

ApiError invalid(std::string field);
// 503 server_busy with Retry-After: 1, for a request that may come again in a moment.
ApiError server_busy();

std::string base64_encode(std::string_view bytes);
// The same spelling, written at the end of `out`.
void base64_append(std::string& out, std::string_view bytes);
// Standard alphabet, "=" padding required, no white space, unused bits zero: the one
// spelling each byte string has. Anything else gives no value.
std::optional<std::string> base64_decode(std::string_view text);

// How wide a body's JSON may be: members of any one object, items of any one array.
struct JsonWidth {
  std::size_t members = 16;
  std::size_t items = 16;
  // The error of a 413 for an array over `items` (a push's batch); none: 400 like the rest.
  const char* too_many_items = nullptr;
};

// Parses a request body: one JSON object, no key twice anywhere, nested at most 16 levels
// (the object itself the first) and no wider than `width`, refused before either parser
// takes memory for a deeper or wider one. A refusal names the field "body" or the repeated
// key.
json parse_body(std::string_view body, JsonWidth width = {});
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
