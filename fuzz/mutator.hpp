// The mutation engine of the fuzz driver: a seeded generator and the byte-level edits
// that turn one corpus entry into the next input (flips, inserts, deletes, repeats,
// splices with another entry, truncations, and the tokens of the input's own format).
//
// Deterministic for a given seed, so a run can be repeated exactly. Not thread-safe:
// one Mutator per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plavo_fuzz {

// splitmix64: small, fast and good enough to pick edits.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }

 private:
  std::uint64_t state_;
};

class Mutator {
 public:
  // `tokens` are pieces of the format under test ("null", "FREQ=", a MessagePack map
  // header) that byte edits alone would take long to spell.
  Mutator(Rng& rng, std::vector<std::string> tokens) : rng_(rng), tokens_(std::move(tokens)) {}

  // A new input from `base`: one to eight edits, each may splice in a piece of `other`
  // (another corpus entry). The result is at most `max_size` bytes.
  std::string mutate(std::string_view base, std::string_view other, std::size_t max_size);

 private:
  void edit_once(std::string& s, std::string_view other);

  Rng& rng_;
  std::vector<std::string> tokens_;
};

}  // namespace plavo_fuzz
