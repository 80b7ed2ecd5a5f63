#include "json/value.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quembly_lib::json {

double Value::to_double() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(uint_);
    case Kind::Int: return static_cast<double>(int_);
    case Kind::Float: return float_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& [k, v] : object_) {
    if (k == key) return &v;
  }
  return nullptr;
}

const Value* Value::find_last(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const auto& [k, v] : object_) {
    if (k == key) found = &v;
  }
  return found;
}

namespace {

// Deeper nesting than any command argument needs. nlohmann's reader keeps its own
// stack, so hostile depth costs memory for the open containers only, never recursion.
constexpr std::size_t kMaxDepth = 128;

// Hands the text to nlohmann one byte at a time and counts the bytes taken, so the
// builder knows where in the text each container's body begins.
class CountingCursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingCursor(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingCursor& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingCursor operator++(int) {
    CountingCursor before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingCursor& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* taken_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// A broken true/false/null is reported where the word began: the run of bytes before
// the failing one that starts one of the words (none when the failing byte began it).
std::size_t literal_start(std::string_view text, std::size_t failed_at) {
  for (std::size_t run = std::min<std::size_t>(failed_at, 4); run > 0; --run) {
    std::string_view begun = text.substr(failed_at - run, run);
    for (std::string_view word : {"true", "false", "null"}) {
      if (begun.size() < word.size() && word.starts_with(begun)) return failed_at - run;
    }
  }
  return failed_at;
}

// Where the offending token begins. nlohmann reports `position` just past the token
// (one past the end of the text when it ran out). The token text it shows is exact for
// strings and numbers only, except that a byte below 0x20 is spelled "<U+00XX>" (such
// a byte can only be the last one, the one that broke the token); for words and
// structural characters it runs back further, so their own lengths are used.
std::size_t token_start(std::string_view text, std::size_t position, std::string_view detail,
                        std::string_view token) {
  const std::size_t end = std::min(position, text.size());
  if (detail.starts_with("unexpected ")) {
    std::string_view name = detail.substr(11);
    if (name.starts_with("end of input")) return text.size();
    if (name.starts_with("true") || name.starts_with("null")) return end - 4;
    if (name.starts_with("false")) return end - 5;
    if (name.starts_with("string") || name.starts_with("number")) return end - token.size();
    return end - 1;  // a structural character
  }
  const std::size_t failed_at = position - 1;
  if (detail.starts_with("invalid literal")) return literal_start(text, failed_at);
  std::size_t length = token.size();
  if (failed_at < text.size() && static_cast<unsigned char>(text[failed_at]) < 0x20) length -= 7;
  return end - length;
}

struct Failure {
  std::string_view reason;
  std::size_t at;
};

// A string that broke off: `failed_at` is the byte nlohmann stopped on. An escape is
// reported just past the byte that broke it, and an escape cut short by the end of the
// text at the byte after its "\u".
Failure string_failure(std::string_view text, std::size_t failed_at, std::string_view detail) {
  std::string_view what = detail.substr(std::string_view("invalid string: ").size());
  if (what.starts_with("ill-formed UTF-8")) return {"invalid UTF-8 in string", failed_at};
  if (what.starts_with("missing closing quote")) return {"EOF while parsing a string", failed_at};
  if (what.starts_with("control character")) return {"control character in string", failed_at};
  if (what.starts_with("forbidden character")) {
    if (failed_at >= text.size()) return {"EOF while parsing a string", text.size()};
    return {"invalid escape", failed_at + 1};
  }
  if (what.starts_with("'\\u'")) {
    std::size_t digits_from = failed_at;
    while (digits_from > 0 && failed_at - digits_from < 3 && is_hex(text[digits_from - 1])) --digits_from;
    if (digits_from + 4 > text.size()) return {"EOF while parsing a string", digits_from};
    return {"invalid escape", failed_at + 1};
  }
  if (what.starts_with("surrogate U+D800")) {
    // Stopped on a backslash that does not start "\u": reported at the backslash; on
    // the last digit of a partner outside U+DC00..U+DFFF: just past that partner;
    // otherwise on the byte right after the leading escape.
    if (text[failed_at - 1] == '\\') return {"lone leading surrogate", failed_at - 1};
    if (failed_at >= 4 && text[failed_at - 4] == 'u') return {"lone leading surrogate", failed_at + 1};
    return {"lone leading surrogate", failed_at};
  }
  return {"lone trailing surrogate", failed_at + 1};
}

// nlohmann's error as a short reason and the byte it names: what was expected at that
// point, unless the token there is a string, number or word that broke off by itself.
Failure describe_failure(std::string_view text, std::size_t position, std::string_view token,
                         const nlohmann::json::exception& error, bool root_done) {
  if (error.id == 406) return {"number out of range", position};
  std::string_view message = error.what();
  std::string_view context, detail;
  if (auto from = message.find("while parsing "); from != std::string_view::npos) {
    message.remove_prefix(from + 14);
    auto dash = message.find(" - ");
    context = message.substr(0, dash);
    if (dash != std::string_view::npos) detail = message.substr(dash + 3);
  }
  const std::size_t start = token_start(text, position, detail, token);
  const bool end_of_text = detail.starts_with("unexpected end of input");
  const bool broken_string = detail.starts_with("invalid string");
  if (root_done) return {"trailing characters", start};
  if (context == "value") {
    if (broken_string) return string_failure(text, position - 1, detail);
    if (detail.starts_with("invalid number")) return {"invalid number", position - 1};
    if (end_of_text) return {"EOF while parsing a value", text.size()};
    return {"expected value", start};
  }
  if (context == "object key") {
    if (broken_string) return string_failure(text, position - 1, detail);
    return {"key must be a string", start};
  }
  if (context == "object separator") return {"expected `:`", start};
  if (context == "array") {
    if (end_of_text) return {"EOF while parsing a list", text.size()};
    return {"expected `,` or `]`", start};
  }
  if (end_of_text) return {"EOF while parsing an object", text.size()};
  return {"expected `,` or `}`", start};
}

// Builds the Value from nlohmann's events: containers under construction sit on a
// stack, each finished value goes into the innermost one.
class Builder {
 public:
  Builder(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

  bool null() { return add(Value::null()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(std::int64_t i) { return add(Value::integer(i)); }
  bool number_unsigned(std::uint64_t u) { return add(Value::uinteger(u)); }
  bool number_float(double d, const std::string&) { return add(Value::floating(d)); }
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  bool binary(nlohmann::json::binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(true); }
  bool key(std::string& k) {
    open_.back().key = std::move(k);
    open_.back().body_at = taken_;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::json::exception& error) {
    Failure failure = describe_failure(text_, position, token, error, root_done_);
    error_ = fmt::format("{} at byte {}", failure.reason, failure.at);
    return false;
  }

  std::expected<Value, std::string> result(bool parsed) {
    if (!parsed) return std::unexpected(std::move(error_));
    return std::move(root_);
  }

 private:
  struct Open {
    bool is_object = false;
    Value::Array items;
    Value::Object entries;
    std::string key;
    // Just past the '[' of an array, or past the latest key of an object.
    std::size_t body_at = 0;
  };

  // A value about to begin at the depth of the containers now open.
  bool room() {
    if (open_.size() <= kMaxDepth) return true;
    // Only the first value inside the deepest allowed container gets here.
    const Open& parent = open_.back();
    std::size_t at = skip_space(text_, parent.body_at);
    if (parent.is_object) at = skip_space(text_, at + 1);  // past the ':'
    error_ = fmt::format("nesting too deep at byte {}", at);
    return false;
  }

  bool add(Value v) {
    if (!room()) return false;
    place(std::move(v));
    return true;
  }

  void place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
    } else if (open_.back().is_object) {
      open_.back().entries.emplace_back(std::move(open_.back().key), std::move(v));
    } else {
      open_.back().items.push_back(std::move(v));
    }
  }

  bool open(bool is_object) {
    if (!room()) return false;
    open_.push_back(Open{is_object, {}, {}, {}, taken_});
    return true;
  }

  bool close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    place(done.is_object ? Value::object(std::move(done.entries)) : Value::array(std::move(done.items)));
    return true;
  }

  std::string_view text_;
  const std::size_t& taken_;
  std::vector<Open> open_;
  Value root_;
  bool root_done_ = false;
  std::string error_;
};

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // nlohmann skips a leading byte order mark, which is not JSON text.
  if (text.starts_with('\xEF')) return std::unexpected(std::string("expected value at byte 0"));
  // nlohmann also takes a NUL byte for the end of the text. 0x01 is refused in every
  // place a NUL is (outside strings and inside them), at the same byte and for the
  // same reason, so it stands in for it.
  std::string without_nul;
  if (text.find('\0') != std::string_view::npos) {
    without_nul = text;
    std::replace(without_nul.begin(), without_nul.end(), '\0', '\x01');
    text = without_nul;
  }
  std::size_t taken = 0;
  Builder builder(text, taken);
  const bool parsed = nlohmann::json::sax_parse(CountingCursor(text.data(), &taken),
                                                CountingCursor(text.data() + text.size(), &taken), &builder);
  return builder.result(parsed);
}

std::expected<Value, std::string> parse_document(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return parse(text);
}

}  // namespace quembly_lib::json
