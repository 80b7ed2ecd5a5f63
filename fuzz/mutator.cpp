#include "mutator.hpp"

#include <algorithm>

namespace plavo_fuzz {

namespace {

// Values at the edges of the integer forms the readers decode.
constexpr std::uint8_t kInterestingBytes[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0xc0, 0xcc, 0xcd, 0xce, 0xcf,
                                              0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf, 0x90, 0x9f, 0xe0};
constexpr std::string_view kInterestingTexts[] = {
    "0", "-1", "1e309", "-0", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
    "18446744073709551616", "4294967296", "2147483648", "1.5", "\"\"", "null", "true", "[]", "{}", "\\u0000",
    "\\ud800", "\xc3\x28", "\xf0\x9f\x98\x80", "\t", "\n", "\"", ",", ":", "[", "]", "{", "}"};

}  // namespace

std::string Mutator::mutate(std::string_view base, std::string_view other, std::size_t max_size) {
  std::string s(base);
  const std::size_t edits = 1 + rng_.below(8);
  for (std::size_t i = 0; i < edits; ++i) edit_once(s, other);
  if (s.size() > max_size) s.resize(max_size);
  return s;
}

void Mutator::edit_once(std::string& s, std::string_view other) {
  auto at = [&](std::size_t extra) { return rng_.below(s.size() + extra); };
  switch (rng_.below(s.empty() ? 3 : 12)) {
    case 0: {  // insert a token of the format
      if (tokens_.empty()) return;
      s.insert(at(1), tokens_[rng_.below(tokens_.size())]);
      return;
    }
    case 1: {  // insert an edge value
      s.insert(at(1), kInterestingTexts[rng_.below(std::size(kInterestingTexts))]);
      return;
    }
    case 2: {  // splice: a piece of the other entry into this one, or this one's tail replaced
      if (other.empty()) return;
      std::size_t from = rng_.below(other.size());
      std::size_t len = 1 + rng_.below(other.size() - from);
      if (rng_.one_in(2)) {
        s.insert(at(1), other.substr(from, len));
      } else {
        s.resize(at(1));
        s.append(other.substr(from));
      }
      return;
    }
    case 3: {  // flip one bit
      std::size_t i = at(0);
      s[i] = static_cast<char>(s[i] ^ (1u << rng_.below(8)));
      return;
    }
    case 4: {  // set a byte to an edge value
      s[at(0)] = static_cast<char>(kInterestingBytes[rng_.below(std::size(kInterestingBytes))]);
      return;
    }
    case 5: {  // a random byte
      s[at(0)] = static_cast<char>(rng_.below(256));
      return;
    }
    case 6: {  // delete a run
      std::size_t i = at(0);
      s.erase(i, 1 + rng_.below(std::min<std::size_t>(16, s.size() - i)));
      return;
    }
    case 7: {  // repeat a run, sometimes many times (deep nesting, long lists)
      std::size_t i = at(0);
      std::size_t len = 1 + rng_.below(std::min<std::size_t>(8, s.size() - i));
      std::string piece = s.substr(i, len);
      std::size_t times = rng_.one_in(8) ? 1 + rng_.below(2000) : 1 + rng_.below(4);
      std::string run;
      for (std::size_t k = 0; k < times; ++k) run += piece;
      s.insert(i, run);
      return;
    }
    case 8: {  // truncate
      s.resize(at(0));
      return;
    }
    case 9: {  // swap two bytes
      std::swap(s[at(0)], s[at(0)]);
      return;
    }
    case 10: {  // add to a byte (counts, lengths)
      std::size_t i = at(0);
      const int delta = static_cast<int>(rng_.below(17)) - 8;
      s[i] = static_cast<char>(static_cast<std::uint8_t>(s[i]) + delta);
      return;
    }
    default: {  // replace a run with a token
      if (tokens_.empty()) return;
      std::size_t i = at(0);
      s.replace(i, rng_.below(std::min<std::size_t>(8, s.size() - i) + 1), tokens_[rng_.below(tokens_.size())]);
      return;
    }
  }
}

}  // namespace plavo_fuzz
