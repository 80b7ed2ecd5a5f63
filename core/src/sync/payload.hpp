// The record payload: the plaintext inside every sealed sync record, one row of one
// synced table written as MessagePack. A record written by one device is read by every
// other, so the writer's bytes are fixed to the byte: a map of the five fields in one
// order, every number, text, list and map in its shortest form, clocks in ascending
// byte order of the column name. The reader is more forgiving (any key order, the
// array form, wider number forms) and refuses everything else.
//
// Plain functions over data the caller owns; no locks, safe on any thread. Nothing here
// throws: running out of memory comes back as an error value too.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::sync {

using Bytes = std::vector<std::uint8_t>;
// SQLite's NULL.
using Null = std::monostate;

// One column value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB. The
// alternatives stand in the order of the variant indexes on the wire, so index() is
// that index (0 Null, 1 Int, 2 Real, 3 Text, 4 Blob): keep them in this order.
using Cell = std::variant<Null, std::int64_t, double, std::string, Bytes>;

// (column name, value).
using Column = std::pair<std::string, Cell>;

// The value of the named column among `cells`; null when none is named so.
inline const Cell* find_cell(std::span<const Column> cells, std::string_view column) {
  for (const auto& [name, cell] : cells) {
    if (name == column) return &cell;
  }
  return nullptr;
}

struct Payload {
  // The record schema the writer follows; this version writes its database schema, 11.
  std::uint32_t schema = 0;
  std::string table;
  std::string pk;  // the row's primary-key value as text
  // In the producer's order; neither sorted nor de-duplicated, on writing or reading.
  std::vector<Column> columns;
  // Column name to clock text. std::string orders by unsigned bytes, which is the
  // order the writer needs.
  std::map<std::string, std::string> clocks;
};

// The payload's MessagePack bytes, ready to be sealed. Fails only when the writer
// cannot grow its output: CoreError::Invalid "запись не упаковалась: {}".
Result<Bytes> pack_sync_record(const Payload& payload);

// Reads opened bytes back into a new payload; bytes after the payload's value are
// ignored. A schema number above this version's is not refused here: deciding about it
// is the apply's. Every refusal (truncated input, a wrong type, a missing or repeated
// field, a wrong array length, an unknown Cell variant, a number out of range, text that
// is not UTF-8, nesting past 1,024 levels) is the one error the user sees for it,
// CoreError::Account "запись с сервера не разбирается: обновите приложение", and keeps
// no detail of the cause.
Result<Payload> decode_sync_payload(std::span<const std::uint8_t> bytes);

}  // namespace vindrel_core::sync
