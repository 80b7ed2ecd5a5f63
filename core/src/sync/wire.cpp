#include "sync/wire.hpp"

#include <array>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/answers.hpp"
#include "text/base64.hpp"

namespace vindrel_core::sync {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 2> kReplyKeys = {"records", "has_more"};
constexpr std::array<std::string_view, 4> kRecordKeys = {"record_id", "version", "ciphertext", "deleted"};
constexpr std::size_t kRecords = 0, kHasMore = 1;
constexpr std::size_t kRecordId = 0, kVersion = 1, kCiphertext = 2, kDeleted = 3;
// The field of a key that is none of the known ones; its value is skipped.
constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();

template <std::size_t N>
std::size_t field_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return i;
  }
  return kUnknown;
}

// One JSON value as the SAX parser reports it; containers only by their opening.
struct Value {
  enum class Kind { Null, Bool, Integer, Unsigned, Float, String, Object, Array };
  Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_value = 0;
  std::string* text = nullptr;

  bool opens() const { return kind == Kind::Object || kind == Kind::Array; }
};

// Follows the parse with a stack of open containers. Every value is checked where it
// stands, and the parse stops at the first fault, so nothing of a bad page is kept.
class ReplyReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return on_value({Value::Kind::Null}); }
  bool boolean(bool v) override { return on_value({Value::Kind::Bool, v}); }
  bool number_integer(number_integer_t v) override { return on_value({Value::Kind::Integer, false, v}); }
  bool number_unsigned(number_unsigned_t v) override { return on_value({Value::Kind::Unsigned, false, 0, v}); }
  // Includes integers past 64 bits, which the parser only has as doubles.
  bool number_float(number_float_t, const string_t&) override { return on_value({Value::Kind::Float}); }
  bool string(string_t& v) override { return on_value({Value::Kind::String, false, 0, 0, &v}); }
  bool binary(binary_t&) override { return false; }  // never produced from JSON text
  bool start_object(std::size_t) override { return on_value({Value::Kind::Object}); }
  bool start_array(std::size_t) override { return on_value({Value::Kind::Array}); }
  bool key(string_t& name) override;
  bool end_object() override { return on_end(); }
  bool end_array() override { return on_end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The reply once the parse has ended without a fault.
  std::optional<PullReply> take() {
    if (!done_) return std::nullopt;
    return std::move(reply_);
  }

 private:
  enum class Frame { ReplyObject, ReplyArray, Records, RecordObject, RecordArray, Skip };
  struct Open {
    Frame frame;
    // Objects: the field of the last key; arrays of fields: the next position; Skip:
    // how many containers are open inside the skipped value.
    std::size_t at = 0;
  };

  bool on_value(const Value& value);
  bool on_end();
  bool reply_field(std::size_t field, const Value& value);
  bool record_field(std::size_t field, const Value& value);
  bool skip(const Value& value);
  void begin_record();
  bool finish_record();

  std::vector<Open> open_;
  bool done_ = false;
  PullReply reply_;
  std::array<bool, kReplyKeys.size()> reply_seen_{};
  PulledRecord record_;
  std::array<bool, kRecordKeys.size()> record_seen_{};
  bool ciphertext_null_ = false;
};

bool ReplyReader::key(string_t& name) {
  Open& top = open_.back();
  if (top.frame == Frame::Skip) return true;
  const bool reply = top.frame == Frame::ReplyObject;
  top.at = reply ? field_of(kReplyKeys, name) : field_of(kRecordKeys, name);
  if (top.at == kUnknown) return true;
  bool& seen = reply ? reply_seen_[top.at] : record_seen_[top.at];
  if (seen) return false;
  seen = true;
  return true;
}

bool ReplyReader::on_value(const Value& value) {
  if (open_.empty()) {
    if (value.kind == Value::Kind::Object) {
      open_.push_back({Frame::ReplyObject, kUnknown});
      return true;
    }
    if (value.kind == Value::Kind::Array) {
      open_.push_back({Frame::ReplyArray});
      return true;
    }
    return false;
  }
  Open& top = open_.back();
  switch (top.frame) {
    case Frame::Skip:
      if (value.opens()) ++top.at;
      return true;
    case Frame::ReplyObject: return reply_field(top.at, value);
    case Frame::ReplyArray: {
      const std::size_t field = top.at++;
      if (field >= kReplyKeys.size()) return false;
      reply_seen_[field] = true;
      return reply_field(field, value);
    }
    case Frame::Records:
      if (value.kind == Value::Kind::Object) {
        begin_record();
        open_.push_back({Frame::RecordObject, kUnknown});
        return true;
      }
      if (value.kind == Value::Kind::Array) {
        begin_record();
        open_.push_back({Frame::RecordArray});
        return true;
      }
      return false;
    case Frame::RecordObject: return record_field(top.at, value);
    case Frame::RecordArray: {
      const std::size_t field = top.at++;
      if (field >= kRecordKeys.size()) return false;
      record_seen_[field] = true;
      return record_field(field, value);
    }
  }
  return false;
}

bool ReplyReader::on_end() {
  Open& top = open_.back();
  switch (top.frame) {
    case Frame::Skip:
      if (--top.at == 0) open_.pop_back();
      return true;
    case Frame::ReplyObject:
    case Frame::ReplyArray:
      if (!reply_seen_[kRecords] || !reply_seen_[kHasMore]) return false;
      open_.pop_back();
      done_ = true;
      return true;
    case Frame::Records:
      open_.pop_back();
      return true;
    case Frame::RecordObject:
    case Frame::RecordArray:
      open_.pop_back();
      return finish_record();
  }
  return false;
}

bool ReplyReader::reply_field(std::size_t field, const Value& value) {
  switch (field) {
    case kRecords:
      if (value.kind != Value::Kind::Array) return false;
      open_.push_back({Frame::Records});
      return true;
    case kHasMore:
      if (value.kind != Value::Kind::Bool) return false;
      reply_.has_more = value.boolean;
      return true;
    default: return skip(value);
  }
}

bool ReplyReader::record_field(std::size_t field, const Value& value) {
  switch (field) {
    case kRecordId:
      if (value.kind != Value::Kind::String) return false;
      record_.record_id = std::move(*value.text);
      return true;
    case kVersion:
      if (value.kind == Value::Kind::Integer) {
        record_.version = value.integer;
        return true;
      }
      if (value.kind == Value::Kind::Unsigned &&
          value.unsigned_value <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
        record_.version = static_cast<std::int64_t>(value.unsigned_value);
        return true;
      }
      return false;
    case kCiphertext: {
      if (value.kind == Value::Kind::Null) {
        ciphertext_null_ = true;
        return true;
      }
      if (value.kind != Value::Kind::String) return false;
      auto bytes = text::base64_decode(*value.text);
      if (!bytes) return false;
      record_.ciphertext = std::move(*bytes);
      return true;
    }
    case kDeleted:
      if (value.kind != Value::Kind::Bool) return false;
      record_.deleted = value.boolean;
      return true;
    default: return skip(value);
  }
}

bool ReplyReader::skip(const Value& value) {
  if (value.opens()) open_.push_back({Frame::Skip, 1});
  return true;
}

void ReplyReader::begin_record() {
  record_ = PulledRecord{};
  record_seen_ = {};
  ciphertext_null_ = false;
}

bool ReplyReader::finish_record() {
  if (!record_seen_[kRecordId] || !record_seen_[kVersion] || !record_seen_[kDeleted]) return false;
  // A deletion has nothing to open, and a server may send it without its sealed item;
  // refusing it would refuse the page, and the pull would stop at it on every round.
  // A live record without its item is a fault.
  const bool has_ciphertext = record_seen_[kCiphertext] && !ciphertext_null_;
  if (!has_ciphertext && !record_.deleted) return false;
  reply_.records.push_back(std::move(record_));
  return true;
}

}  // namespace

Result<PullReply> read_pull_reply(std::span<const std::uint8_t> body) {
  if (account::is_blank(body)) return fail(account::empty_answer());
  try {
    ReplyReader reader;
    if (Json::sax_parse(body.begin(), body.end(), &reader)) {
      if (auto reply = reader.take()) return std::move(*reply);
    }
  } catch (const std::bad_alloc&) {
    // An answer this device cannot hold is one it cannot use either.
  }
  return fail(account::unreadable_answer());
}

}  // namespace vindrel_core::sync
