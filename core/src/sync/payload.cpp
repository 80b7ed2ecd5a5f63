// MessagePack is written and read by hand here rather than through msgpack-cxx. The
// writer must give the exact bytes every device expects (shortest forms, one key
// order), which a dozen small functions guarantee more plainly than the library's
// packer overloads. The library's reader builds a tree and reserves room for a declared
// element count before any element arrives, so five forged bytes could ask for
// gigabytes; this reader works in one pass, caps what a count reserves, and skips
// unknown values without recursion up to a fixed depth.
#include "sync/payload.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "text/text.hpp"

namespace vindrel_core::sync {

namespace {

// The payload's keys in written order; a key given as an integer is an index here.
constexpr std::array<std::string_view, 5> kFieldNames = {"schema", "table", "pk", "columns", "clocks"};
// Cell variant names by variant index (Cell's alternative order).
constexpr std::array<std::string_view, 5> kCellNames = {"Null", "Int", "Real", "Text", "Blob"};

constexpr std::size_t kMaxDepth = 1024;
// What a declared element count of `columns` may reserve ahead; a longer list grows
// while it is read, so a forged count costs nothing.
constexpr std::size_t kColumnsReserveBytes = 1 << 20;

constexpr std::string_view kUnreadableRecordText = "запись с сервера не разбирается: обновите приложение";

// ---- Writing. Everything appends to `out`; growth failures are exceptions that only
// pack_sync_record sees.

// A length or count beyond 32 bits has no MessagePack form. Writing it cut short would
// hand every other device a broken record, so packing fails instead.
struct ValueTooLong {};

void put_big_endian(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_marker(Bytes& out, std::uint8_t marker, std::uint64_t value, int bytes) {
  out.push_back(marker);
  put_big_endian(out, value, bytes);
}

void check_length(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw ValueTooLong{};
}

void write_str(Bytes& out, std::string_view text) {
  const std::size_t n = text.size();
  check_length(n);
  if (n < 32) {
    out.push_back(static_cast<std::uint8_t>(0xa0 | n));
  } else if (n < 256) {
    put_marker(out, 0xd9, n, 1);
  } else if (n < 65536) {
    put_marker(out, 0xda, n, 2);
  } else {
    put_marker(out, 0xdb, n, 4);
  }
  out.insert(out.end(), text.begin(), text.end());
}

void write_bin(Bytes& out, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  check_length(n);
  if (n < 256) {
    put_marker(out, 0xc4, n, 1);
  } else if (n < 65536) {
    put_marker(out, 0xc5, n, 2);
  } else {
    put_marker(out, 0xc6, n, 4);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Array (0x90, 0xdc, 0xdd) and map (0x80, 0xde, 0xdf) headers share one shape.
void write_header(Bytes& out, std::size_t n, std::uint8_t fix, std::uint8_t marker16, std::uint8_t marker32) {
  check_length(n);
  if (n < 16) {
    out.push_back(static_cast<std::uint8_t>(fix | n));
  } else if (n < 65536) {
    put_marker(out, marker16, n, 2);
  } else {
    put_marker(out, marker32, n, 4);
  }
}

void write_unsigned(Bytes& out, std::uint64_t v) {
  if (v <= 0x7f) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v <= 0xff) {
    put_marker(out, 0xcc, v, 1);
  } else if (v <= 0xffff) {
    put_marker(out, 0xcd, v, 2);
  } else if (v <= 0xffffffff) {
    put_marker(out, 0xce, v, 4);
  } else {
    put_marker(out, 0xcf, v, 8);
  }
}

void write_int(Bytes& out, std::int64_t v) {
  // Non-negative values always take the unsigned forms.
  if (v >= 0) return write_unsigned(out, static_cast<std::uint64_t>(v));
  // The low bytes of the two's complement are the value in every signed width.
  const auto bits = static_cast<std::uint64_t>(v);
  if (v >= -32) {
    out.push_back(static_cast<std::uint8_t>(bits));
  } else if (v >= std::numeric_limits<std::int8_t>::min()) {
    put_marker(out, 0xd0, bits, 1);
  } else if (v >= std::numeric_limits<std::int16_t>::min()) {
    put_marker(out, 0xd1, bits, 2);
  } else if (v >= std::numeric_limits<std::int32_t>::min()) {
    put_marker(out, 0xd2, bits, 4);
  } else {
    put_marker(out, 0xd3, bits, 8);
  }
}

// Null is its bare name; every other variant a map of one entry keyed by its name.
void write_cell(Bytes& out, const Cell& cell) {
  const std::string_view name = kCellNames[cell.index()];
  if (std::holds_alternative<Null>(cell)) return write_str(out, name);
  out.push_back(0x81);
  write_str(out, name);
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
    write_int(out, *integer);
  } else if (const auto* real = std::get_if<double>(&cell)) {
    // Always float 64 with its bits unchanged: NaN payloads and signed zeros travel too.
    put_marker(out, 0xcb, std::bit_cast<std::uint64_t>(*real), 8);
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
  write_unsigned(out, payload.schema);
  write_str(out, kFieldNames[1]);
  write_str(out, payload.table);
  write_str(out, kFieldNames[2]);
  write_str(out, payload.pk);
  write_str(out, kFieldNames[3]);
  write_header(out, payload.columns.size(), 0x90, 0xdc, 0xdd);
  for (const Column& column : payload.columns) encode_columns(column, out);
  write_str(out, kFieldNames[4]);
  write_header(out, payload.clocks.size(), 0x80, 0xde, 0xdf);
  // The map iterates in ascending byte order of the column name, the written order.
  for (const auto& [name, clock] : payload.clocks) {
    write_str(out, name);
    write_str(out, clock);
  }
}

// ---- Reading

enum class Type { Nil, Bool, Unsigned, Signed, Float32, Float64, Str, Bin, Ext, Array, Map };

// One value's header. Strings, byte strings and extension data are consumed with it;
// the elements of an array or a map follow in the input.
struct Item {
  Type type = Type::Nil;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned (the positive fixint and 0xcc-0xcf forms)
  std::int64_t signed_value = 0;     // Signed (negative fixint and 0xd0-0xd3, of any sign)
  double real = 0;                   // Float32 (widened) and Float64
  std::uint64_t size = 0;            // Array: elements; Map: entries
  std::span<const std::uint8_t> bytes;

  bool is_container() const { return type == Type::Array || type == Type::Map; }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  std::optional<Item> next();
  // Reads past the elements of `item`, whatever they hold; `depth` is the nesting of
  // the container that holds `item` (the payload's own map is depth 1).
  bool skip(const Item& item, std::size_t depth);
  std::size_t remaining() const { return input_.size() - pos_; }

 private:
  std::optional<std::uint64_t> big_endian(std::size_t bytes);
  // A declared length beyond what is left is truncated input.
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t n);

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
};

std::optional<std::uint64_t> Reader::big_endian(std::size_t bytes) {
  if (remaining() < bytes) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | input_[pos_ + i];
  pos_ += bytes;
  return value;
}

std::optional<std::span<const std::uint8_t>> Reader::take(std::uint64_t n) {
  if (remaining() < n) return std::nullopt;
  auto taken = input_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return taken;
}

std::optional<Item> Reader::next() {
  auto lead = big_endian(1);
  if (!lead) return std::nullopt;
  const auto b = static_cast<std::uint8_t>(*lead);
  Item item;
  auto unsigned_of = [&](std::size_t width) -> std::optional<Item> {
    auto v = big_endian(width);
    if (!v) return std::nullopt;
    item.type = Type::Unsigned;
    item.unsigned_value = *v;
    return item;
  };
  auto signed_of = [&](std::size_t width) -> std::optional<Item> {
    auto v = big_endian(width);
    if (!v) return std::nullopt;
    const unsigned bits = static_cast<unsigned>(width * 8);
    std::uint64_t extended = *v;
    if (bits < 64 && (extended >> (bits - 1)) != 0) extended |= ~std::uint64_t{0} << bits;
    item.type = Type::Signed;
    item.signed_value = static_cast<std::int64_t>(extended);
    return item;
  };
  auto data_of = [&](Type type, std::optional<std::uint64_t> length) -> std::optional<Item> {
    if (!length) return std::nullopt;
    auto data = take(*length);
    if (!data) return std::nullopt;
    item.type = type;
    item.bytes = *data;
    return item;
  };
  // Extensions carry one type byte before their data; only skipped values hold them.
  auto ext_of = [&](std::optional<std::uint64_t> length) -> std::optional<Item> {
    if (!length || !take(1)) return std::nullopt;
    return data_of(Type::Ext, length);
  };
  auto container_of = [&](Type type, std::optional<std::uint64_t> size) -> std::optional<Item> {
    if (!size) return std::nullopt;
    item.type = type;
    item.size = *size;
    return item;
  };

  if (b <= 0x7f) {
    item.type = Type::Unsigned;
    item.unsigned_value = b;
    return item;
  }
  if (b <= 0x8f) return container_of(Type::Map, b & 0x0f);
  if (b <= 0x9f) return container_of(Type::Array, b & 0x0f);
  if (b <= 0xbf) return data_of(Type::Str, b & 0x1f);
  if (b >= 0xe0) {
    item.type = Type::Signed;
    item.signed_value = static_cast<std::int8_t>(b);
    return item;
  }
  switch (b) {
    case 0xc0:
      item.type = Type::Nil;
      return item;
    case 0xc2:
    case 0xc3:
      item.type = Type::Bool;
      item.boolean = b == 0xc3;
      return item;
    case 0xc4: return data_of(Type::Bin, big_endian(1));
    case 0xc5: return data_of(Type::Bin, big_endian(2));
    case 0xc6: return data_of(Type::Bin, big_endian(4));
    case 0xc7: return ext_of(big_endian(1));
    case 0xc8: return ext_of(big_endian(2));
    case 0xc9: return ext_of(big_endian(4));
    case 0xca: {
      auto bits = big_endian(4);
      if (!bits) return std::nullopt;
      item.type = Type::Float32;
      item.real = std::bit_cast<float>(static_cast<std::uint32_t>(*bits));
      return item;
    }
    case 0xcb: {
      auto bits = big_endian(8);
      if (!bits) return std::nullopt;
      item.type = Type::Float64;
      item.real = std::bit_cast<double>(*bits);
      return item;
    }
    case 0xcc: return unsigned_of(1);
    case 0xcd: return unsigned_of(2);
    case 0xce: return unsigned_of(4);
    case 0xcf: return unsigned_of(8);
    case 0xd0: return signed_of(1);
    case 0xd1: return signed_of(2);
    case 0xd2: return signed_of(4);
    case 0xd3: return signed_of(8);
    case 0xd4: return ext_of(1);
    case 0xd5: return ext_of(2);
    case 0xd6: return ext_of(4);
    case 0xd7: return ext_of(8);
    case 0xd8: return ext_of(16);
    case 0xd9: return data_of(Type::Str, big_endian(1));
    case 0xda: return data_of(Type::Str, big_endian(2));
    case 0xdb: return data_of(Type::Str, big_endian(4));
    case 0xdc: return container_of(Type::Array, big_endian(2));
    case 0xdd: return container_of(Type::Array, big_endian(4));
    case 0xde: return container_of(Type::Map, big_endian(2));
    case 0xdf: return container_of(Type::Map, big_endian(4));
    default: return std::nullopt;  // 0xc1, the one byte MessagePack never uses
  }
}

bool Reader::skip(const Item& item, std::size_t depth) {
  if (!item.is_container()) return true;
  // Values still to read in each open container, innermost last. No recursion: a
  // hostile nesting costs one counter per level and stops at the depth limit.
  std::vector<std::uint64_t> open;
  auto enter = [&](const Item& container) {
    if (depth + open.size() + 1 > kMaxDepth) return false;
    open.push_back(container.type == Type::Map ? container.size * 2 : container.size);
    return true;
  };
  if (!enter(item)) return false;
  while (!open.empty()) {
    if (open.back() == 0) {
      open.pop_back();
      continue;
    }
    --open.back();
    auto value = next();
    if (!value) return false;
    if (value->is_container() && !enter(*value)) return false;
  }
  return true;
}

std::string_view view_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every text of the payload: a str, or a bin whose bytes are UTF-8.
std::optional<std::string> text_of(const std::optional<Item>& item) {
  if (!item || (item->type != Type::Str && item->type != Type::Bin)) return std::nullopt;
  if (!text::is_valid_utf8(view_of(item->bytes))) return std::nullopt;
  return std::string(view_of(item->bytes));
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
    auto found = std::find(names.begin(), names.end(), view_of(key.bytes));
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
