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

}  // namespace vindrel_core::sort_key
