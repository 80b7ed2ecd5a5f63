/*
 * Turns the account server's HTTP replies into typed values or user-facing errors, and builds the
 * JSON sent to it. A call goes out through send_request, which reports transport failures but
 * leaves the HTTP status unread; read_json_response then sorts the reply into a mapped error, an
 * empty body or a strictly parsed document. The small readers take fields out of that document and
 * give an empty result for a wrong type, so callers choose the error. JsonBody writes the opposite
 * direction piece by piece, with a stack of flags placing the commas. Buffers that may hold
 * secrets are wiped along the way.
 */
#include "account/answers.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/json_text.hpp"
#include "text/base64.hpp"

namespace vindrel_core::account {

namespace {

// Pairs a code from a reply's "error" member with the text shown to the user. A code absent from
// the table falls through to a message chosen by HTTP status.
struct CodeText {
  std::string_view code;
  std::string_view text;
};

// "invalid_request" and "too_many_attempts" take a value and are handled beside it.
constexpr CodeText kCodeTexts[] = {
    {"email_taken", "этот email уже зарегистрирован: войдите"},
    {"invite_invalid", "код приглашения не подходит или уже использован"},
    {"bad_credentials", "неверный email или пароль"},
    {"bad_recovery", "слова не подходят к аккаунту с этим email"},
    {"wrong_password", "нынешний пароль неверный"},
    {"recovery_mismatch", "ключ данных на устройстве не совпадает с ключом аккаунта: войдите заново"},
    {"too_many_devices", "к аккаунту подключено 10 устройств: отключите лишнее с другого"},
    {"device_not_found", "такого устройства в аккаунте нет"},
    {"unauthorized", "устройство отключено от аккаунта: войдите заново"},
    {"quota_exceeded", "место в облаке закончилось: удалите лишнее или попросите больше"},
    {"file_too_large", "запись или файл слишком велики для облака"},
    {"batch_too_large", "запись или файл слишком велики для облака"},
    {"files_unavailable", "хранилище файлов на сервере недоступно: попробуйте позже"},
    {"file_not_found", "файла нет на сервере"},
    {"upload_missing", "файл не дошёл до хранилища целиком"},
    {"upload_mismatch", "файл не дошёл до хранилища целиком"},
    {"resync_required", "нужна полная сверка с сервером"},
    {"too_many_requests", "слишком много запросов: подождите немного"},
};

// Form feed counts here although JSON does not allow it as whitespace, so a body of "\f" is
// treated as empty, not as unreadable.
bool is_blank_byte(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }

// {"error","field"}: each an optional text; anything else about the body makes both empty.
std::pair<std::string, std::string> error_reply(std::span<const std::uint8_t> body) {
  auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) return {};
  std::string code, field;
  if (const Json* e = member(*parsed, "error")) {
    auto text = text_value(*e);
    // A member that is present with the wrong type, null included, discards the whole reply:
    // {"error":"email_taken","field":3} loses its valid code too, and the message then comes from
    // the status.
    if (!text) return {};
    code = std::move(*text);
  }
  if (const Json* f = member(*parsed, "field")) {
    auto text = text_value(*f);
    if (!text) return {};
    field = std::move(*text);
  }
  return {std::move(code), std::move(field)};
}

// Records the keys of every open object so that a repeated one can be noticed: the
// parser itself keeps the last of two equal keys silently.
struct DuplicateKeyGuard {
  // One key list per object still open, innermost last. Keys are compared within their own object,
  // so {"a":{"a":1}} passes while {"a":1,"a":2} sets the flag.
  std::vector<std::vector<std::string>> open;
  bool repeated = false;

  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::key: {
        auto& keys = open.back();
        const auto& key = parsed.get_ref<const std::string&>();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
        keys.push_back(key);
        break;
      }
      case Json::parse_event_t::object_end:
        open.pop_back();
        break;
      default:
        break;
    }
    // Returning true keeps the value. Parsing runs on after a repeat, and parse_strict checks the
    // flag at the end.
    return true;
  }
};

}  // namespace

CoreError unreadable_answer() { return CoreError::account(std::string(kUnreadableAnswerText)); }
CoreError empty_answer() { return CoreError::account(std::string(kEmptyAnswerText)); }
CoreError request_not_built(std::string_view reason) {
  return CoreError::account(fmt::format("запрос не собрался: {}", reason));
}
// Keeps the transport's failure kind beside the text, so a caller can tell kinds of failure apart
// without reading the message.
CoreError no_answer(const transport::TransportError& failure) {
  return CoreError::no_answer(fmt::format("сервер не отвечает: {}", failure.text), failure.kind);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// An empty body is blank too, since all_of holds for an empty range.
bool is_blank(std::span<const std::uint8_t> body) { return std::all_of(body.begin(), body.end(), is_blank_byte); }

// Gives a suffix for an error message, empty when the server named no delay. 59 stays "59 с", 60
// becomes 1 minute, and 90 becomes 2, as 90 / 60 is 1 with a remainder.
std::string wait_text(std::optional<std::uint64_t> retry_after) {
  if (!retry_after) return {};
  std::uint64_t seconds = *retry_after;
  if (seconds < 60) return fmt::format(": подождите {} с", seconds);
  // Rounded up without overflow for values near the top of the range.
  std::uint64_t minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  return fmt::format(": подождите {} мин", minutes);
}

// The code in the body wins over the status, so a known code sent with a 500 still gets its own
// text. An "invalid_request" without a field name matches no table entry and ends at the status:
// 400 is quoted by number, 503 gets the general server message.
CoreError map_server_error(const transport::HttpResponse& response) {
  auto [code, field] = error_reply(response.body);
  if (code == "invalid_request" && !field.empty()) {
    return CoreError::account(fmt::format("сервер не принял поле «{}»", field));
  }
  if (code == "too_many_attempts") {
    return CoreError::account("слишком много неудачных попыток" + wait_text(response.retry_after));
  }
  for (const auto& known : kCodeTexts) {
    if (code == known.code) return CoreError::account(std::string(known.text));
  }
  if (response.status <= 499) return CoreError::account(fmt::format("сервер ответил ошибкой {}", response.status));
  return CoreError::account("ошибка на сервере: попробуйте позже");
}

// A successful but blank reply is a value holding nullopt, distinct from a body of "null", which
// holds a JSON null. Callers that need a document must check for the former.
Result<std::optional<Json>> read_json_response(const transport::HttpResponse& response) {
  if (!is_success(response.status)) return fail(map_server_error(response));
  if (is_blank(response.body)) return std::optional<Json>();
  auto parsed = parse_strict(response.body);
  if (!parsed) return fail(unreadable_answer());
  return std::optional<Json>(std::move(*parsed));
}

// An HTTP error status is still a successful result here; the caller has to pass the response on
// to have it judged.
Result<transport::HttpResponse> send_request(db::Core& core, transport::HttpRequest request) {
  VC_TRY_ASSIGN(auto transport, core.transport_handle());
  auto answer = transport->request(std::move(request));
  if (!answer) return fail(no_answer(answer.error()));
  return std::move(*answer);
}

Result<transport::HttpResponse> post_json(db::Core& core, std::string_view server, std::string_view path,
                                    std::string_view email) {
  JsonBody body;
  body.begin_object().text("email", email).end_object();
  transport::HttpRequest request;
  request.method = "POST";
  // The parts are joined as they are, so the path must bring its own leading slash.
  request.url = std::string(server) + std::string(path);
  request.body = body.take();
  return send_request(core, std::move(request));
}

std::optional<Json> parse_strict(std::span<const std::uint8_t> body) {
  DuplicateKeyGuard guard;
  // std::ref matters: the parser takes its callback by value, and a copied guard would leave this
  // one's repeated flag false. With exceptions off, malformed input comes back as a discarded
  // value.
  Json parsed = Json::parse(body.begin(), body.end(), std::ref(guard), /*allow_exceptions=*/false);
  if (parsed.is_discarded() || guard.repeated) {
    // A document refused for a repeated key was fully parsed and may carry tokens, so its strings
    // are wiped before it is dropped.
    if (!parsed.is_discarded()) wipe_json_strings(parsed);
    return std::nullopt;
  }
  return parsed;
}

std::optional<Json> parse_strict(std::string_view text) { return parse_strict(crypto::as_bytes(text)); }

// The pointer borrows from value and lasts no longer than it. A key present with null gives a
// non-null pointer; nullptr means absent or not an object.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Fields come back in the order of keys, whichever form the record has. For keys a and b,
// {"b":2,"a":1,"c":3} gives 1, 2 with the extra member ignored; [1,2] gives the same if arrays are
// allowed, but [1,2,3] is refused because the length must match. The pointers borrow from value.
std::optional<std::vector<const Json*>> record_fields(const Json& value, std::initializer_list<std::string_view> keys,
                                                      bool allow_array) {
  std::vector<const Json*> fields;
  if (value.is_object()) {
    for (std::string_view key : keys) {
      const Json* found = member(value, key);
      if (!found) return std::nullopt;
      fields.push_back(found);
    }
    return fields;
  }
  if (allow_array && value.is_array() && value.size() == keys.size()) {
    for (const Json& element : value) fields.push_back(&element);
    return fields;
  }
  return std::nullopt;
}

std::optional<std::string> text_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> bool_value(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::int64_t> i64_value(const Json& value) {
  // Must come before the integer test, which is also true for unsigned values. The parser stores
  // non-negative integers as unsigned, and 9223372036854775808 would otherwise turn negative in
  // the conversion.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> u32_value(const Json& value) {
  auto v = i64_value(value);
  // Refuses -1 and 4294967296, which the cast below would silently wrap to 4294967295 and 0.
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::vector<std::uint8_t>> base64_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return text::base64_decode(value.get_ref<const std::string&>());
}

void wipe_json_strings(Json& value) {
  // An explicit stack: a hostile answer may nest a million arrays deep, which recursion
  // would not survive.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      crypto::wipe_string(current->get_ref<std::string&>());
    } else if (current->is_structured()) {
      // For an object this visits the member values; key names are not wiped. The stored pointers
      // stay valid because the tree's shape does not change during the walk.
      for (auto& element : *current) pending.push_back(&element);
    }
  }
}

// ---- JsonBody

JsonBody::~JsonBody() { crypto::wipe_string(out_); }

// Runs before each value. first_ holds a flag per open container, true until its first value is
// written, so {"a":1,"b":2} gets its comma at b alone. An empty key writes no name, which is how
// array elements and the outermost value are added.
void JsonBody::start_value(std::string_view key) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
  if (!key.empty()) {
    json_text::append_string(out_, key);
    out_ += ':';
  }
}

JsonBody& JsonBody::begin_object(std::string_view key) {
  // The comma and name belong to the enclosing container, so they are written before the new
  // container's flag is pushed.
  start_value(key);
  out_ += '{';
  first_.push_back(true);
  return *this;
}

JsonBody& JsonBody::end_object() {
  out_ += '}';
  // Each end call needs a matching begin: popping an empty stack is undefined, and nothing here
  // checks that the bracket kinds agree.
  first_.pop_back();
  return *this;
}

JsonBody& JsonBody::begin_array(std::string_view key) {
  start_value(key);
  out_ += '[';
  first_.push_back(true);
  return *this;
}

JsonBody& JsonBody::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

JsonBody& JsonBody::text(std::string_view key, std::string_view value) {
  start_value(key);
  json_text::append_string(out_, value);
  return *this;
}

JsonBody& JsonBody::bytes(std::string_view key, std::span<const std::uint8_t> value) {
  start_value(key);
  std::string encoded = text::base64_encode(value);
  out_ += '"';
  out_ += encoded;
  out_ += '"';
  // The encoded copy lives outside out_, so the destructor's wipe would not reach it.
  crypto::wipe_string(encoded);
  return *this;
}

JsonBody& JsonBody::number(std::string_view key, std::int64_t value) {
  start_value(key);
  out_ += fmt::format("{}", value);
  return *this;
}

JsonBody& JsonBody::boolean(std::string_view key, bool value) {
  start_value(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonBody& JsonBody::null(std::string_view key) {
  start_value(key);
  out_ += "null";
  return *this;
}

// The returned bytes are a separate copy owned by the caller, and the wipe of out_ does not cover
// them. Call it once every container is closed, as the text is taken as it stands.
std::vector<std::uint8_t> JsonBody::take() {
  std::vector<std::uint8_t> bytes(out_.begin(), out_.end());
  crypto::wipe_string(out_);
  first_.clear();
  return bytes;
}

}  // namespace vindrel_core::account
