// MessagePack through text/msgpack rather than msgpack-cxx. The writer must give the
// exact bytes every device expects (shortest forms, one key order), which the shared
// smallest-form writer guarantees more plainly than the library's packer overloads. The
// library's reader builds a tree and reserves room for a declared element count before
// any element arrives, so five forged bytes could ask for gigabytes; the shared reader
// works in one pass and skips unknown values without recursion up to a fixed depth, and
// this file caps what a count reserves.
#include "sync/payload.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "text/msgpack.hpp"
#include "text/text.hpp"

namespace vindrel_core::sync {

namespace {

// The payload's keys in written order; a key given as an integer is an index here.
constexpr std::array<std::string_view, 5> kFieldNames = {"schema", "table", "pk", "columns", "clocks"};
// Cell variant names by variant index (Cell's alternative order).
constexpr std::array<std::string_view, 5> kCellNames = {"Null", "Int", "Real", "Text", "Blob"};

// What a declared element count of `columns` may reserve ahead; a longer list grows
// while it is read, so a forged count costs nothing.
constexpr std::size_t kColumnsReserveBytes = 1 << 20;

constexpr std::string_view kUnreadableRecordText = "запись с сервера не разбирается: обновите приложение";

// ---- Writing. Everything appends to `out`; growth failures are exceptions that only
// pack_sync_record sees.

// A length or count beyond 32 bits has no MessagePack form. Writing it cut short would
// hand every other device a broken record, so packing fails instead.
struct ValueTooLong {};

void write_str(Bytes& out, std::string_view text) {
  if (!msgpack::put_str(out, text)) throw ValueTooLong{};
}

void write_bin(Bytes& out, std::span<const std::uint8_t> bytes) {
  if (!msgpack::put_bin(out, bytes)) throw ValueTooLong{};
}

void write_head(Bytes& out, std::optional<msgpack::Head> head) {
  if (!head) throw ValueTooLong{};
  msgpack::put(out, *head);
}

// Null is its bare name; every other variant a map of one entry keyed by its name.
void write_cell(Bytes& out, const Cell& cell) {
  const std::string_view name = kCellNames[cell.index()];
  if (std::holds_alternative<Null>(cell)) return write_str(out, name);
  out.push_back(0x81);
  write_str(out, name);
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
    msgpack::put(out, msgpack::int_head(*integer));
  } else if (const auto* real = std::get_if<double>(&cell)) {
    msgpack::put(out, msgpack::float64_head(*real));
  } else if (const auto* text = std::get_if<std::string>(&cell)) {
    write_str(out, *text);
  } else {
    write_bin(out, std::get<Bytes>(cell));
  }
}

void encode_columns(const Column& column, Bytes& out) {
  out.push_back(0x92);
  write_str(out, column.first);
  write_cell(out, column.second);
}

void encode_sync_payload(const Payload& payload, Bytes& out) {
  out.push_back(0x85);
  write_str(out, kFieldNames[0]);
  msgpack::put(out, msgpack::unsigned_head(payload.schema));
  write_str(out, kFieldNames[1]);
  write_str(out, payload.table);
  write_str(out, kFieldNames[2]);
  write_str(out, payload.pk);
  write_str(out, kFieldNames[3]);
  write_head(out, msgpack::array_head(payload.columns.size()));
  for (const Column& column : payload.columns) encode_columns(column, out);
  write_str(out, kFieldNames[4]);
  write_head(out, msgpack::map_head(payload.clocks.size()));
  // The map iterates in ascending byte order of the column name, the written order.
  for (const auto& [name, clock] : payload.clocks) {
    write_str(out, name);
    write_str(out, clock);
  }
}

// ---- Reading

using msgpack::Item;
using msgpack::Reader;
using msgpack::Type;

// Every text of the payload: a str, or a bin whose bytes are UTF-8.
std::optional<std::string> text_of(const std::optional<Item>& item) {
  if (!item || (item->type != Type::Str && item->type != Type::Bin)) return std::nullopt;
  if (!text::is_valid_utf8(item->text())) return std::nullopt;
  return std::string(item->text());
}

std::optional<std::int64_t> int64_of(const Item& item) {
  if (item.type == Type::Signed) return item.signed_value;
  if (item.type == Type::Unsigned && item.unsigned_value <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
    return static_cast<std::int64_t>(item.unsigned_value);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> uint32_of(const Item& item) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (item.type == Type::Unsigned && item.unsigned_value <= kMax) return static_cast<std::uint32_t>(item.unsigned_value);
  if (item.type == Type::Signed && item.signed_value >= 0 && static_cast<std::uint64_t>(item.signed_value) <= kMax) {
    return static_cast<std::uint32_t>(item.signed_value);
  }
  return std::nullopt;
}

// A key naming one of `names` by its bytes (str or bin) or by its index (an unsigned
// integer). `known` is false for a name or index past the list; none for a key of any
// other type.
struct NamedKey {
  bool known = false;
  std::size_t index = 0;
};

template <std::size_t N>
std::optional<NamedKey> key_among(const Item& key, const std::array<std::string_view, N>& names) {
  if (key.type == Type::Str || key.type == Type::Bin) {
    auto found = std::find(names.begin(), names.end(), key.text());
    if (found == names.end()) return NamedKey{};
    return NamedKey{true, static_cast<std::size_t>(found - names.begin())};
  }
  if (key.type == Type::Unsigned) {
    if (key.unsigned_value >= N) return NamedKey{};
    return NamedKey{true, static_cast<std::size_t>(key.unsigned_value)};
  }
  return std::nullopt;
}

enum class Field { Schema, Table, Pk, Columns, Clocks, Skip };

// Keys are compared exactly; an unknown name or an index from 5 up is skipped.
std::optional<Field> payload_field(const Item& key) {
  auto named = key_among(key, kFieldNames);
  if (!named) return std::nullopt;
  return named->known ? static_cast<Field>(named->index) : Field::Skip;
}

std::optional<Bytes> blob_of(Reader& reader, const Item& item) {
  if (item.type == Type::Bin || item.type == Type::Str) return Bytes(item.bytes.begin(), item.bytes.end());
  if (item.type != Type::Array) return std::nullopt;
  // Each element takes at least one byte, which bounds what the count may reserve.
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(item.size, reader.remaining())));
  for (std::uint64_t i = 0; i < item.size; ++i) {
    auto element = reader.next();
    if (!element) return std::nullopt;
    auto value = int64_of(*element);
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*value));
  }
  return bytes;
}

std::optional<Cell> cell_of(Reader& reader, const Item& item) {
  if (item.type != Type::Map) {
    // A bare value names its variant, which only a variant without a value may do.
    auto named = key_among(item, kCellNames);
    if (!named || !named->known || named->index != 0) return std::nullopt;
    return Cell{Null{}};
  }
  if (item.size != 1) return std::nullopt;
  auto key = reader.next();
  if (!key) return std::nullopt;
  auto named = key_among(*key, kCellNames);
  if (!named || !named->known) return std::nullopt;
  auto value = reader.next();
  if (!value) return std::nullopt;
  switch (named->index) {
    case 0:
      if (value->type != Type::Nil) return std::nullopt;
      return Cell{Null{}};
    case 1: {
      auto integer = int64_of(*value);
      if (!integer) return std::nullopt;
      return Cell{*integer};
    }
    case 2:
      if (value->type == Type::Float64 || value->type == Type::Float32) return Cell{value->real};
      if (value->type == Type::Unsigned) return Cell{static_cast<double>(value->unsigned_value)};
      if (value->type == Type::Signed) return Cell{static_cast<double>(value->signed_value)};
      return std::nullopt;
    case 3: {
      auto text = text_of(value);
      if (!text) return std::nullopt;
      return Cell{std::move(*text)};
    }
    default: {
      auto blob = blob_of(reader, *value);
      if (!blob) return std::nullopt;
      return Cell{std::move(*blob)};
    }
  }
}

bool read_columns(Reader& reader, const Item& item, std::vector<Column>& columns) {
  if (item.type != Type::Array) return false;
  constexpr std::uint64_t kReserveLimit = kColumnsReserveBytes / sizeof(Column);
  columns.reserve(static_cast<std::size_t>(std::min(item.size, kReserveLimit)));
  for (std::uint64_t i = 0; i < item.size; ++i) {
    auto pair = reader.next();
    if (!pair || pair->type != Type::Array || pair->size != 2) return false;
    auto name = text_of(reader.next());
    if (!name) return false;
    auto value = reader.next();
    if (!value) return false;
    auto cell = cell_of(reader, *value);
    if (!cell) return false;
    columns.emplace_back(std::move(*name), std::move(*cell));
  }
  return true;
}

bool read_clocks(Reader& reader, const Item& item, std::map<std::string, std::string>& clocks) {
  if (item.type != Type::Map) return false;
  for (std::uint64_t i = 0; i < item.size; ++i) {
    auto name = text_of(reader.next());
    if (!name) return false;
    auto clock = text_of(reader.next());
    if (!clock) return false;
    clocks.insert_or_assign(std::move(*name), std::move(*clock));  // a repeated name keeps its last clock
  }
  return true;
}

bool read_field(Reader& reader, Field field, const Item& value, Payload& payload) {
  switch (field) {
    case Field::Schema: {
      auto schema = uint32_of(value);
      if (!schema) return false;
      payload.schema = *schema;
      return true;
    }
    case Field::Table:
    case Field::Pk: {
      auto text = text_of(value);
      if (!text) return false;
      (field == Field::Table ? payload.table : payload.pk) = std::move(*text);
      return true;
    }
    case Field::Columns: return read_columns(reader, value, payload.columns);
    case Field::Clocks: return read_clocks(reader, value, payload.clocks);
    case Field::Skip: return reader.skip(value, 1);
  }
  return false;
}

std::optional<Payload> read_payload(Reader& reader) {
  auto top = reader.next();
  if (!top) return std::nullopt;
  Payload payload;
  if (top->type == Type::Array) {
    if (top->size != kFieldNames.size()) return std::nullopt;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      auto value = reader.next();
      if (!value || !read_field(reader, static_cast<Field>(i), *value, payload)) return std::nullopt;
    }
    return payload;
  }
  if (top->type != Type::Map) return std::nullopt;
  std::array<bool, kFieldNames.size()> seen{};
  for (std::uint64_t i = 0; i < top->size; ++i) {
    auto key = reader.next();
    if (!key) return std::nullopt;
    auto field = payload_field(*key);
    if (!field) return std::nullopt;
    if (*field != Field::Skip) {
      bool& was_seen = seen[static_cast<std::size_t>(*field)];
      if (was_seen) return std::nullopt;
      was_seen = true;
    }
    auto value = reader.next();
    if (!value || !read_field(reader, *field, *value, payload)) return std::nullopt;
  }
  if (!std::ranges::all_of(seen, [](bool s) { return s; })) return std::nullopt;
  return payload;
}

}  // namespace

Result<Bytes> pack_sync_record(const Payload& payload) {
  try {
    Bytes out;
    encode_sync_payload(payload, out);
    return out;
  } catch (const ValueTooLong&) {
    return fail_invalid("запись не упаковалась: значение длиннее 4 ГиБ");
  } catch (const std::bad_alloc&) {
    return fail_invalid("запись не упаковалась: не хватило памяти");
  } catch (const std::length_error&) {
    return fail_invalid("запись не упаковалась: не хватило памяти");
  }
}

Result<Payload> decode_sync_payload(std::span<const std::uint8_t> bytes) {
  try {
    Reader reader(bytes);
    if (auto payload = read_payload(reader)) return std::move(*payload);
  } catch (const std::bad_alloc&) {
    // Lengths are bounded by the input, so only a huge honest record gets here; it is
    // as unreadable to this device as a damaged one.
  }
  return fail(CoreError::account(std::string(kUnreadableRecordText)));
}

}  // namespace vindrel_core::sync
