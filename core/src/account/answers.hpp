// The sync server's answers as the account and sync code reads them: a 2xx answer is
// one JSON value (or nothing), anything else is an error code turned into the Russian
// text the user sees. Also the strict JSON reading every reply reader shares, the
// compact writer of request bodies, and the one request that goes out before any
// session exists (an e-mail alone, no token).
//
// Every failure here is CoreError::account with a text meant for the user; none of them
// quotes a body, a token or a key. Nothing here takes a Core lock except the transport
// slot's, held only to copy the handle. All functions are safe on any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/error.hpp"
#include "storage/transport.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::account {

using Json = nlohmann::json;

inline constexpr std::string_view kUnreadableAnswerText =
    "сервер прислал ответ, который приложение не понимает: обновите его";
inline constexpr std::string_view kEmptyAnswerText = "сервер прислал пустой ответ";

// Account "сервер прислал ответ, который приложение не понимает: обновите его".
CoreError unreadable_answer();
// Account "сервер прислал пустой ответ".
CoreError empty_answer();
// Account "запрос не собрался: {}".
CoreError request_not_built(std::string_view reason);
// Account "сервер не отвечает: {}" around the transport's own text.
CoreError no_answer(const transport::TransportError& failure);

bool is_success(std::uint16_t status);  // 200..299
// Empty, or only space, tab, line feed, form feed and carriage return.
bool is_blank(std::span<const std::uint8_t> body);

// ": подождите 45 с", ": подождите 2 мин" (minutes rounded up), or empty without a value.
std::string wait_text(std::optional<std::uint64_t> retry_after);
// The error text of a non-2xx answer: a known "error" code wins over the status; an
// unknown or missing code (or "invalid_request" without "field") falls back to
// "сервер ответил ошибкой {}" below 500 and "ошибка на сервере: попробуйте позже" from 500.
CoreError map_server_error(const transport::HttpResponse& response);
// 2xx: the body as one JSON value, none for a blank body; other statuses:
// map_server_error. An unreadable 2xx body is unreadable_answer().
Result<std::optional<Json>> read_json_response(const transport::HttpResponse& response);

// One request through the Core's transport slot: "сеть на этом устройстве недоступна"
// for an empty slot, no_answer() for a transport failure, else the answer of any status.
Result<transport::HttpResponse> send_request(db::Core& core, transport::HttpRequest request);
// POST server+path with {"email": email} and no bearer; the answer of any status.
Result<transport::HttpResponse> post_json(db::Core& core, std::string_view server, std::string_view path,
                                    std::string_view email);

// ---- Reading replies. Every reader refuses what a typed reader would: a repeated key
// anywhere, trailing text, a value of the wrong type. None of them throws.

// The body as one JSON value with JSON white space around it and no key repeated in any
// object; none for anything else (blank bodies included).
std::optional<Json> parse_strict(std::span<const std::uint8_t> body);
std::optional<Json> parse_strict(std::string_view text);

// The members of a record, in the order of `keys`, each required. An object gives its
// members by key (other keys ignored); with `allow_array`, an array of exactly
// keys.size() values gives them by position. None when a key is missing or the value is
// neither form.
std::optional<std::vector<const Json*>> record_fields(const Json& value, std::initializer_list<std::string_view> keys,
                                                      bool allow_array = false);
// The member of an object, or nullptr (also when `value` is not an object).
const Json* member(const Json& value, std::string_view key);

std::optional<std::string> text_value(const Json& value);
std::optional<bool> bool_value(const Json& value);
// JSON integers only: a fraction, a float written "2.0" or a value out of range is none.
std::optional<std::int64_t> i64_value(const Json& value);
std::optional<std::uint32_t> u32_value(const Json& value);
// A JSON text in standard base64 with "=" padding; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_value(const Json& value);

// Zeroes every string held anywhere inside `value` (tokens and keys that a reply
// carried), so dropping the parsed value leaves no copy behind.
void wipe_json_strings(Json& value);

// ---- Writing request bodies: compact JSON, members in the order written, byte fields
// in padded standard base64. Texts that are not UTF-8 are written with U+FFFD in place
// of the broken bytes, so writing never fails. The buffer is zeroed when the writer goes
// (bodies carry verifiers, proofs and tokens).
class JsonBody {
 public:
  JsonBody() { out_.reserve(1024); }
  JsonBody(const JsonBody&) = delete;
  JsonBody& operator=(const JsonBody&) = delete;
  ~JsonBody();

  // Inside an object every value needs its key; inside an array pass an empty key.
  JsonBody& begin_object(std::string_view key = {});
  JsonBody& end_object();
  JsonBody& begin_array(std::string_view key = {});
  JsonBody& end_array();
  JsonBody& text(std::string_view key, std::string_view value);
  JsonBody& bytes(std::string_view key, std::span<const std::uint8_t> value);
  JsonBody& number(std::string_view key, std::int64_t value);
  JsonBody& boolean(std::string_view key, bool value);
  JsonBody& null(std::string_view key);

  // The text so far; the caller closes every object it opened first.
  std::string_view view() const { return out_; }
  // The bytes for an HttpRequest; the writer is left empty.
  std::vector<std::uint8_t> take();

 private:
  void start_value(std::string_view key);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
};

}  // namespace vindrel_core::account
