// The server's answer to GET /v1/sync/records as the pull reads it: one page of sealed
// records and whether more follow. The body is read in one pass (a SAX reader over the
// bytes, no JSON tree), strictly typed: a record or the answer may be an object, with
// keys in any order and unknown keys skipped whatever they hold, or an array of its
// fields in declared order. Byte fields are padded standard base64 and nothing else
// (the core's one strict codec, text::base64_decode).
//
// A page is taken whole or not at all: any fault anywhere gives no records, so none is
// applied. Plain functions of their input; safe on any thread, no locks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::sync {

// One record of a page; JSON keys are the field names as they stand.
struct PulledRecord {
  std::string record_id;            // the server's id; the apply checks it against the payload's
  std::int64_t version = 0;         // the server's version; a page's last one is the next cursor
  std::vector<std::uint8_t> ciphertext;  // the sealed item; empty for a deletion sent without one
  bool deleted = false;             // a deletion: its ciphertext is never opened

  bool operator==(const PulledRecord&) const = default;
};

// The whole answer: {"records": [...], "has_more": bool} or [[...], bool].
struct PullReply {
  std::vector<PulledRecord> records;
  bool has_more = false;
};

// Reads a 2xx answer body. A body that is empty or only white space (space, tab, line
// feed, form feed, carriage return) is CoreError::Account "сервер прислал пустой
// ответ"; every other fault is CoreError::Account "сервер прислал ответ, который
// приложение не понимает: обновите его". Faults: not one JSON value; a field missing, of
// the wrong type, or named twice in one object (an unknown key may repeat); an array
// form of the wrong length; a "version" outside signed 64 bits or written with a
// fraction or an exponent; base64 that is not canonical. "ciphertext" may be absent or
// null only when "deleted" is true.
Result<PullReply> read_pull_reply(std::span<const std::uint8_t> body);

}  // namespace vindrel_core::sync
