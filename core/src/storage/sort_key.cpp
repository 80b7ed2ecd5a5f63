/*
 * Makes a key that sorts strictly between two neighbours, so a record can be placed without
 * changing the other keys. A key is read as the digits of a base-62 fraction, with missing digits
 * as "0". key_for_position turns a place into a left and a right neighbour, key_between checks
 * them, and midpoint works out the digits.
 */
#include "storage/sort_key.hpp"

#include <fmt/format.h>

namespace vindrel_core::sort_key {

namespace {

constexpr int kBase = 62;

// The character of `text` at `i`; past the end a key reads as "0".
char digit_at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '0'; }

int value_of(char c) { return digit_value(static_cast<unsigned char>(c)).value_or(0); }

std::optional<std::string> check_key(std::string_view key, std::string_view side) {
  if (key.empty()) return fmt::format("{}: пустой ключ порядка", side);
  for (char c : key) {
    if (!digit_value(static_cast<unsigned char>(c))) return fmt::format("{}: в ключе порядка недопустимый символ", side);
  }
  // No key fits between "a" and "a0", so a trailing zero could leave a gap that can't be filled.
  if (key.back() == '0') return fmt::format("{}: ключ порядка кончается нулём", side);
  return std::nullopt;
}

}  // namespace

// The ranges follow ASCII order, so comparing keys as bytes agrees with comparing their digits.
std::optional<int> digit_value(unsigned char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 36;
  return std::nullopt;
}

std::string midpoint(std::string_view low, std::optional<std::string_view> high) {
  bool bounded = high && !high->empty();
  if (bounded) {
    std::size_t n = 0;
    while (n < high->size() && digit_at(low, n) == (*high)[n]) ++n;
    // The shared prefix is kept and the rest is halved. For "a" and "a05" the prefix is "a0", with
    // low padded by a zero; between nothing and "5" lies "2", giving "a02".
    if (n > 0) {
      std::string_view low_rest = low.size() > n ? low.substr(n) : std::string_view();
      return std::string(high->substr(0, n)) + midpoint(low_rest, high->substr(n));
    }
  }
  int a = low.empty() ? 0 : value_of(low[0]);
  int b = bounded ? value_of((*high)[0]) : kBase;
  // At least one digit lies between: "V" (31) with no upper bound gives (31 + 62) / 2 = 46, "k".
  // The result is above a, so it is never "0".
  if (b - a >= 2) return std::string(1, kAlphabet[static_cast<std::size_t>((a + b) / 2)]);
  // No digit fits between, so low's digit is kept and the rest has no upper bound: "a" and "b"
  // give "a" plus "V".
  if (!bounded || high->size() < 2) {
    std::string_view low_rest = low.empty() ? std::string_view() : low.substr(1);
    return std::string(1, kAlphabet[static_cast<std::size_t>(a)]) + midpoint(low_rest, std::nullopt);
  }
  // high's first digit alone lies above everything that starts with low's and below high.
  return std::string(1, (*high)[0]);
}

Result<std::string> key_between(const std::optional<std::string>& left, const std::optional<std::string>& right) {
  if (left) {
    if (auto problem = check_key(*left, "слева")) return fail_invalid(*problem);
  }
  if (right) {
    if (auto problem = check_key(*right, "справа")) return fail_invalid(*problem);
  }
  // Equal keys are refused as well, since nothing lies strictly between them.
  if (left && right && !(*left < *right)) {
    return fail_invalid(fmt::format("порядок нарушен: \"{}\" должен быть меньше \"{}\"", *left, *right));
  }
  std::optional<std::string_view> high;
  if (right) high = *right;
  return midpoint(left ? std::string_view(*left) : std::string_view(), high);
}

Result<std::string> key_for_position(const SiblingList& siblings, const Position& position) {
  std::optional<std::string> left;
  std::optional<std::string> right;
  switch (position.kind) {
    // Without siblings both neighbours stay empty, and the key is "V".
    case Position::Kind::First:
      if (!siblings.empty()) right = siblings.front().second;
      break;
    case Position::Kind::Last:
      if (!siblings.empty()) left = siblings.back().second;
      break;
    case Position::Kind::Before:
    case Position::Kind::After: {
      std::size_t i = 0;
      while (i < siblings.size() && siblings[i].first != position.id) ++i;
      if (i == siblings.size()) return fail_invalid(fmt::format("соседа {} нет в списке", position.id));
      if (position.kind == Position::Kind::Before) {
        // Before the first sibling there is no left neighbour, the same as Kind::First.
        if (i > 0) left = siblings[i - 1].second;
        right = siblings[i].second;
      } else {
        left = siblings[i].second;
        if (i + 1 < siblings.size()) right = siblings[i + 1].second;
      }
      break;
    }
  }
  return key_between(left, right);
}

Result<std::string> key_for_position(SiblingReader& siblings, const Position& position) {
  std::optional<std::string> left;
  std::optional<std::string> right;
  switch (position.kind) {
    case Position::Kind::First: {
      VC_TRY_ASSIGN(right, siblings.first_key());
      break;
    }
    case Position::Kind::Last: {
      VC_TRY_ASSIGN(left, siblings.last_key());
      break;
    }
    case Position::Kind::Before:
    case Position::Kind::After: {
      VC_TRY_ASSIGN(auto key, siblings.key_of(position.id));
      if (!key) return fail_invalid(fmt::format("соседа {} нет в списке", position.id));
      if (position.kind == Position::Kind::Before) {
        // Must run before the move below, as it still reads key. The id goes along because
        // siblings may share a key.
        VC_TRY_ASSIGN(left, siblings.key_before(*key, position.id));
        right = std::move(key);
      } else {
        VC_TRY_ASSIGN(right, siblings.key_after(*key, position.id));
        left = std::move(key);
      }
      break;
    }
  }
  return key_between(left, right);
}

}  // namespace vindrel_core::sort_key
