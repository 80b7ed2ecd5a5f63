/*
 * Encodes MessagePack heads and decodes values from borrowed bytes. On the writing side the head
 * functions compare a value with each range from narrow to wide, `head_of` lays out the chosen
 * form, and the put functions append it to the caller's buffer. On the reading side `next` takes a
 * lead byte and gets the rest through `big_endian` and `take`, the two places that move `pos_`.
 * The elements of a container stay in the input, so a caller reads them with further `next` calls
 * or passes them with `skip`. Items hold views, so the input must outlive them.
 */
#include "text/msgpack.hpp"

#include <bit>
#include <limits>

namespace vindrel_core::msgpack {

namespace {

// `marker`, then the low `value_bytes` bytes of `value`, big-endian as MessagePack has it.
Head head_of(std::uint8_t marker, std::uint64_t value, int value_bytes) {
  Head head;
  head.data[0] = marker;
  head.size = 1;
  // With `value_bytes` 0 the shift starts at -8 and the loop does not run, which leaves a one-byte
  // head. With 2 it takes shifts 8 and 0, so 256 becomes 01 00.
  for (int shift = (value_bytes - 1) * 8; shift >= 0; shift -= 8) {
    head.data[head.size++] = static_cast<std::uint8_t>(value >> shift);
  }
  return head;
}

Head single(std::uint8_t byte) { return head_of(byte, 0, 0); }

constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

// The fix form below `fix_limit` (0: none), then 8 bits (marker8 0: none), 16 and 32.
std::optional<Head> length_head(std::uint64_t n, std::uint8_t fix, std::uint64_t fix_limit, std::uint8_t marker8,
                                std::uint8_t marker16, std::uint8_t marker32) {
  // Below the limit the length's bits do not overlap the marker's: a str of 31 gives 0xa0 | 31 =
  // 0xbf, while 32 goes on to the 8-bit form.
  if (n < fix_limit) return single(static_cast<std::uint8_t>(fix | n));
  // Arrays and maps have no 8-bit form, so a count of 16 goes straight to 16 bits: dc 00 10.
  if (marker8 != 0 && n <= 0xff) return head_of(marker8, n, 1);
  if (n <= 0xffff) return head_of(marker16, n, 2);
  if (n <= kMaxLength) return head_of(marker32, n, 4);
  return std::nullopt;
}

}  // namespace

std::optional<Head> str_head(std::uint64_t length) { return length_head(length, 0xa0, 32, 0xd9, 0xda, 0xdb); }
// No length is below a limit of 0, so even an empty byte string takes the 8-bit form, c4 00.
std::optional<Head> bin_head(std::uint64_t length) { return length_head(length, 0, 0, 0xc4, 0xc5, 0xc6); }
std::optional<Head> array_head(std::uint64_t count) { return length_head(count, 0x90, 16, 0, 0xdc, 0xdd); }
std::optional<Head> map_head(std::uint64_t count) { return length_head(count, 0x80, 16, 0, 0xde, 0xdf); }

Head unsigned_head(std::uint64_t value) {
  if (value <= 0x7f) return single(static_cast<std::uint8_t>(value));
  if (value <= 0xff) return head_of(0xcc, value, 1);
  if (value <= 0xffff) return head_of(0xcd, value, 2);
  if (value <= 0xffffffff) return head_of(0xce, value, 4);
  return head_of(0xcf, value, 8);
}

Head int_head(std::int64_t value) {
  if (value >= 0) return unsigned_head(static_cast<std::uint64_t>(value));
  // The low bytes of the two's complement are the value in every signed width.
  const auto bits = static_cast<std::uint64_t>(value);
  // The low byte is itself the negative fixint, with no marker before it: -1 is 0xff and -32 is
  // 0xe0. From -33 on a marker is needed: d0 df.
  if (value >= -32) return single(static_cast<std::uint8_t>(bits));
  if (value >= std::numeric_limits<std::int8_t>::min()) return head_of(0xd0, bits, 1);
  if (value >= std::numeric_limits<std::int16_t>::min()) return head_of(0xd1, bits, 2);
  if (value >= std::numeric_limits<std::int32_t>::min()) return head_of(0xd2, bits, 4);
  return head_of(0xd3, bits, 8);
}

Head float64_head(double value) { return head_of(0xcb, std::bit_cast<std::uint64_t>(value), 8); }

void put(Bytes& out, const Head& head) { out.insert(out.end(), head.data.begin(), head.data.begin() + head.size); }

bool put_str(Bytes& out, std::string_view text) {
  // The head is settled before `out` is touched, so a false return leaves the buffer as it was.
  auto head = str_head(text.size());
  if (!head) return false;
  put(out, *head);
  out.insert(out.end(), text.begin(), text.end());
  return true;
}

bool put_bin(Bytes& out, std::span<const std::uint8_t> bytes) {
  auto head = bin_head(bytes.size());
  if (!head) return false;
  put(out, *head);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return true;
}

// The length check comes before any read, so a failure leaves `pos_` in place. `bytes` must be at
// most 8, or the first bytes would be shifted out of `value`.
std::optional<std::uint64_t> Reader::big_endian(std::size_t bytes) {
  if (remaining() < bytes) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | input_[pos_ + i];
  pos_ += bytes;
  return value;
}

std::optional<std::span<const std::uint8_t>> Reader::take(std::uint64_t n) {
  // Compared in 64 bits before the casts: a length that passes is no larger than `remaining()` and
  // so fits `std::size_t`. It also keeps `pos_` within the input, without which `remaining()`
  // would wrap.
  if (remaining() < n) return std::nullopt;
  auto taken = input_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return taken;
}

// The lead byte is consumed first, so after a failure further on the position may lie inside a
// value; reading should not go on from there.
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
    // Copies the sign bit upwards: d1 ff 7f reads 0xff7f, whose top bit is set, and becomes -129.
    // Eight bytes are already full width, and a shift by 64 would be undefined.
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
    // The input holds length, type, data, and the length was read as the argument. From c7 02 01
    // aa bb the 01 is dropped here and aa bb becomes the item's bytes.
    if (!length || !take(1)) return std::nullopt;
    return data_of(Type::Ext, length);
  };
  auto container_of = [&](Type type, std::optional<std::uint64_t> size) -> std::optional<Item> {
    if (!size) return std::nullopt;
    item.type = type;
    item.size = *size;
    return item;
  };

  // These tests rely on their order: each upper bound assumes that the lower ranges have returned.
  // What remains for the switch is 0xc0 to 0xdf.
  if (b <= 0x7f) {
    item.type = Type::Unsigned;
    item.unsigned_value = b;
    return item;
  }
  if (b <= 0x8f) return container_of(Type::Map, b & 0x0f);
  if (b <= 0x9f) return container_of(Type::Array, b & 0x0f);
  // A fixstr has five length bits, against four for the small maps and arrays.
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
    default: return std::nullopt;  // 0xc1
  }
}

// `item` must be the one just read, with the position at its first element. Other types are
// already passed, because `next` consumes their data. After false the position stays where reading
// stopped.
bool Reader::skip(const Item& item, std::size_t depth) {
  if (!item.is_container()) return true;
  // Values still to read in each open container, innermost last. No recursion: a
  // hostile nesting costs one counter per level and stops at the depth limit.
  std::vector<std::uint64_t> open;
  auto enter = [&](const Item& container) {
    // With `depth` 0 the outermost container is level 0 + 0 + 1 = 1. The 1024th finds 1023 open
    // and still enters; the next one is refused.
    if (depth + open.size() + 1 > kMaxDepth) return false;
    // A map entry is two values, key and value. Sizes come from at most 32 bits, so doubling
    // cannot overflow.
    open.push_back(container.type == Type::Map ? container.size * 2 : container.size);
    return true;
  };
  if (!enter(item)) return false;
  while (!open.empty()) {
    if (open.back() == 0) {
      open.pop_back();
      continue;
    }
    // Counted before it is read, since entering a container pushes a new counter and `open.back()`
    // would then be that one. A finished inner container therefore needs no further step in its
    // parent.
    --open.back();
    auto value = next();
    if (!value) return false;
    if (value->is_container() && !enter(*value)) return false;
  }
  return true;
}

}  // namespace vindrel_core::msgpack
