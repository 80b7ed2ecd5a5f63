// Fractional sort keys over a base-62 alphabet (byte order is list order) and Position,
// the one way the interface says where a record goes among its siblings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/error.hpp"

namespace vindrel_core::sort_key {

inline constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct Position {
  enum class Kind { First, Last, Before, After };
  Kind kind = Kind::Last;
  std::string id;  // the sibling of Before and After

  static Position first() { return {Kind::First, {}}; }
  static Position last() { return {Kind::Last, {}}; }
  static Position before(std::string id) { return {Kind::Before, std::move(id)}; }
  static Position after(std::string id) { return {Kind::After, std::move(id)}; }
  bool operator==(const Position&) const = default;
};

// (record id, sort key) in ascending key order, never holding the record being placed.
using SiblingList = std::vector<std::pair<std::string, std::string>>;

std::optional<int> digit_value(unsigned char byte);
Result<std::string> key_between(const std::optional<std::string>& left, const std::optional<std::string>& right);
std::string midpoint(std::string_view low, std::optional<std::string_view> high);
Result<std::string> key_for_position(const SiblingList& siblings, const Position& position);

// The siblings as a placement reads them: only the neighbours it needs, so that placing a
// record among n siblings costs a few index probes instead of reading n keys. Every read
// leaves out the record being placed, and order is (sort key, id), as in SiblingList.
class SiblingReader {
 public:
  virtual ~SiblingReader() = default;
  // The smallest and the largest key; none without siblings.
  virtual Result<std::optional<std::string>> first_key() = 0;
  virtual Result<std::optional<std::string>> last_key() = 0;
  // The key of sibling `id`; none when `id` is not one of them.
  virtual Result<std::optional<std::string>> key_of(std::string_view id) = 0;
  // The key of the sibling just before (after) the sibling (key, id); none at the end.
  virtual Result<std::optional<std::string>> key_before(std::string_view key, std::string_view id) = 0;
  virtual Result<std::optional<std::string>> key_after(std::string_view key, std::string_view id) = 0;
};

// The key key_for_position gives over the whole list, and the same errors, from the
// neighbours alone.
Result<std::string> key_for_position(SiblingReader& siblings, const Position& position);

}  // namespace vindrel_core::sort_key
