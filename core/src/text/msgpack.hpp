// MessagePack as the sync payload and the backup file write and read it.
//
// Writing: every value in its smallest form. MessagePack allows wider forms for the same
// value, but both formats need one encoding: a sync record is read by every other device,
// and a backup's bytes must not depend on the version that wrote it. A length or count of
// 2^32 or more has no form at all, and no writer here cuts one short.
//
// Reading: one pass over borrowed bytes. Each value's head is read on its own, so a
// declared count reserves nothing; skipping a value needs no recursion and stops at a
// fixed depth. The reader takes any form, not only the smallest: the formats' own readers
// decide what they accept.
//
// Plain functions and one small reader over data the caller owns; no locks, safe on any
// thread, nothing throws except the growth of a caller's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vindrel_core::msgpack {

using Bytes = std::vector<std::uint8_t>;

// ---- Writing

// The head of one value: its type byte and what follows it, at most 9 bytes. For an
// integer or a float it is the whole value; a str or bin is followed by its bytes, an
// array or map by its elements.
struct Head {
  std::array<std::uint8_t, 9> data{};
  std::size_t size = 0;
  std::span<const std::uint8_t> bytes() const { return {data.data(), size}; }
};

// None for a length or count of 2^32 or more.
std::optional<Head> str_head(std::uint64_t length);
std::optional<Head> bin_head(std::uint64_t length);
std::optional<Head> array_head(std::uint64_t count);
std::optional<Head> map_head(std::uint64_t count);
// Non-negative values always take the unsigned forms.
Head unsigned_head(std::uint64_t value);
Head int_head(std::int64_t value);
// Always float 64 with its bits unchanged: NaN payloads and signed zeros travel too.
Head float64_head(double value);

// Append one value to `out`; false, with nothing appended, when a length has no form.
void put(Bytes& out, const Head& head);
bool put_str(Bytes& out, std::string_view text);
bool put_bin(Bytes& out, std::span<const std::uint8_t> bytes);

// ---- Reading

enum class Type { Nil, Bool, Unsigned, Signed, Float32, Float64, Str, Bin, Ext, Array, Map };

// One value's head. Strings, byte strings and extension data come with it, as views of
// the input; the elements of an array or a map follow in the input.
struct Item {
  Type type = Type::Nil;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // Unsigned (the positive fixint and 0xcc-0xcf forms)
  std::int64_t signed_value = 0;     // Signed (negative fixint and 0xd0-0xd3, of any sign)
  double real = 0;                   // Float32 (widened) and Float64
  std::uint64_t size = 0;            // Array: elements; Map: entries
  std::span<const std::uint8_t> bytes;

  bool is_container() const { return type == Type::Array || type == Type::Map; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// How deep containers may nest inside a skipped value, counting the outermost value's
// container as level 1.
inline constexpr std::size_t kMaxDepth = 1024;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  // None on truncated input (a declared length beyond what is left counts as such) and
  // on 0xc1, the one byte MessagePack never uses.
  std::optional<Item> next();
  // Reads past the elements of `item`, whatever they hold; `depth` is the level of the
  // container that holds `item` (0 for a value that stands alone). False on truncation,
  // 0xc1, or a container deeper than kMaxDepth.
  bool skip(const Item& item, std::size_t depth);
  std::size_t remaining() const { return input_.size() - pos_; }
  bool at_end() const { return pos_ == input_.size(); }

 private:
  std::optional<std::uint64_t> big_endian(std::size_t bytes);
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t n);

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;
};

}  // namespace vindrel_core::msgpack
