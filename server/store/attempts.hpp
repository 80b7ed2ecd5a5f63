// Counts events per key in a sliding window against a limit: the server's failed logins per
// e-mail and per client address, and its new accounts per client address. Whoever floods it
// with keys, it holds a bounded amount of memory (memory_bound()), spends per call a time
// that does not grow with the keys it holds (a few expected probes of its index, and the
// key's own times, at most `limit`; never a pass over the keys), and never counts a key
// lower than the truth.
//
// How: up to max_keys() keys are kept exactly, each as a keyed digest (not the key's text)
// with the times of its newest `limit` events, in one list ordered by last event. Entries
// whose events have all aged out leave from the old end of that list as calls come. When a
// new key finds the exact part full, the entry with the oldest last event makes room, and
// its events go into a count-min sketch: a fixed table of counters per time slice of the
// window, kept with the conservative update, whose estimate for a key is never below the
// events the key put in. A key's count is its exact events plus the sketch's estimate. The
// digest is keyed with a secret made at construction, so nobody can choose keys that meet
// another's counters, in the index or in the sketch.
//
// Why the sketch and not dropping the oldest entry: a flood of made-up keys would then
// erase a key's count, and a guesser could spend one flood per fresh set of guesses at one
// account. Why not keep every key exactly: the table would grow with the flood.
//
// What a caller sees: while no entry was ever pushed out, the counts and waits are exact. A
// key whose events reached the sketch is counted at least as high as the truth, and its
// wait is reckoned as if each of those events came at the end of its time slice (a quarter
// of the window), so it is never shorter than the true one. The price of the sketch's
// sharing is that a key may be counted higher than its own events: a key with none of its
// own is refused only when, in each of the 4 rows, its counters gathered `limit` of the
// others'. Measured for a limit of 5, with the events pushed out all in one slice: not one
// of a million fresh keys refused after 300,000 events, 7 of 20,000 after 500,000. Such a
// flood within one window takes 3,000 addresses at the server's 100 failed logins each.
//
// Memory, as the server sets its logs: failed logins per e-mail (limit 5, 65,536 keys)
// 8,650,984 bytes at most, per address (limit 100, 4,096 keys) 6,111,464, new accounts per
// address (limit 10, 4,096 keys) 3,162,344, new accounts per network (limit 40, 4,096 keys)
// 4,145,384; of each, the sketch's 2.5 MiB only once an entry was pushed out, and the rest
// as keys come.
//
// Not safe across threads: the caller runs one call at a time (the Store holds a mutex of
// its own for its logs). Times are milliseconds, at least 0, from one clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/secrets.hpp"

namespace plavo_sync {

class AttemptLog {
 public:
  // What becomes of the events of an entry that has to make room: kept in the sketch, or
  // forgotten with it (for a log whose keys a flood can hold in any number, where a sketch
  // that filled would refuse every fresh key; see the Store's per-address log).
  enum class Overflow { sketch, forget };

  // The most events a window may allow: it bounds the times each exact entry holds.
  static constexpr std::int64_t kMaxLimit = 4000;
  static constexpr std::size_t kMaxKeys = 65'536;
  // The exact part holds at most this many event times in all, so a large limit is kept
  // for fewer keys rather than in more memory.
  static constexpr std::size_t kMaxExactTimes = std::size_t{1} << 19;
  // The sketch: rows, columns per row (a row's column is 16 bits of the digest), and the
  // slices a window is cut into.
  static constexpr std::size_t kSketchRows = 4;
  static constexpr std::size_t kSketchColumns = std::size_t{1} << 16;
  static constexpr std::int64_t kSlices = 4;

  // `limit` events per `window_ms`: 1 ≤ limit ≤ kMaxLimit, window_ms ≥ 1. Exact entries for
  // at most `max_keys` keys, and fewer when limit × max_keys would pass kMaxExactTimes.
  // Throws std::invalid_argument outside those bounds.
  AttemptLog(std::int64_t limit, std::int64_t window_ms, std::size_t max_keys = kMaxKeys,
             Overflow overflow = Overflow::sketch);

  // None when `key` may try at `now`: fewer than `limit` of its events are inside the
  // window. Else the milliseconds (at least 1) until that is so again, if nothing more is
  // noted for it.
  std::optional<std::int64_t> wait_ms(std::string_view key, std::int64_t now);
  // Counts an event of `key` at `now`, whether or not the key was over the limit.
  void note(std::string_view key, std::int64_t now);
  // Takes back one event of `key` noted at `now` (an attempt counted before its outcome was
  // known, that then succeeded), when it is still kept exactly; one that went into the
  // sketch meanwhile stays counted, which errs on the safe side.
  void withdraw(std::string_view key, std::int64_t now);
  // Drops the key's exact entry. Events of it that went into the sketch stay until they
  // age out of the window.
  void forget(std::string_view key);
  // Whether the key's exact entry holds an event inside the window at `now`; what the
  // sketch holds of it is not looked at.
  bool any_kept(std::string_view key, std::int64_t now);

  std::int64_t limit() const { return limit_; }
  std::int64_t window_ms() const { return window_ms_; }
  // The cap of exactly kept keys, and how many are kept now.
  std::size_t max_keys() const { return max_keys_; }
  std::size_t exact_keys() const { return entries_.size() - free_.size(); }
  // Whether some entry was ever pushed out into the sketch.
  bool sketch_used() const { return !sketch_.empty(); }
  // The bytes this log holds now, and the most it can ever hold, whatever it is fed.
  std::size_t memory_bytes() const;
  std::size_t memory_bound() const;

 private:
  // The first 16 bytes of HMAC-SHA256(secret, key) name the key: `low` places it in the
  // index, and the four 16-bit parts of `high` are its columns in the sketch's rows.
  struct Digest {
    std::uint64_t high = 0, low = 0;
    bool operator==(const Digest& other) const = default;
    std::uint16_t column(std::size_t row) const { return static_cast<std::uint16_t>(high >> (16 * row)); }
  };
  struct Entry {
    Digest id;
    std::int64_t last_ms = 0;  // its newest event: the order of the list
    std::uint32_t older = kNone, newer = kNone;
    // Its newest events, oldest first, in a ring of `limit` times at times_[slot × limit].
    std::uint16_t first = 0, count = 0;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;

  Digest digest(std::string_view key) const;
  std::uint32_t find(const Digest& d) const;
  std::uint32_t add_entry(const Digest& d);
  void remove_entry(std::uint32_t slot);
  void unlink(std::uint32_t slot);
  void link_newest(std::uint32_t slot);
  // Every entry whose events have all aged out at `now` goes, from the old end of the list.
  void expire(std::int64_t now);
  // The entry with the oldest last event goes, its events into the sketch.
  void push_out_oldest(std::int64_t now);
  std::int64_t& time_at(std::uint32_t slot, std::size_t i);
  void drop_aged(std::uint32_t slot, std::int64_t now);

  std::size_t index_home(std::uint64_t low) const { return static_cast<std::size_t>(low) & (index_.size() - 1); }
  void index_insert(std::uint32_t slot);
  void index_erase(std::uint32_t slot);

  std::int64_t slice_of(std::int64_t t) const { return t / slice_ms_; }
  // Where a slice's counters are: slices kSlices + 1 apart share them. The slices held run
  // a little below 0 in the first moments of the clock.
  static std::size_t sketch_place(std::int64_t slice) {
    return static_cast<std::size_t>(((slice % (kSlices + 1)) + kSlices + 1) % (kSlices + 1));
  }
  // Moves the sketch's current slice to `now`'s, clearing the slices that left the window.
  void advance_sketch(std::int64_t now);
  std::uint16_t& counter(std::int64_t slice, std::size_t row, const Digest& d);
  void sketch_add(const Digest& d, std::int64_t slice, std::int64_t events);
  // At least the events of the key in that slice; one of the kSlices + 1 it holds.
  std::int64_t sketch_estimate(const Digest& d, std::int64_t slice);

  const std::int64_t limit_, window_ms_;
  // A slice is at least a kSlices-th of the window, so the kSlices + 1 slices up to the
  // current one cover every event still inside it.
  const std::int64_t slice_ms_;
  const std::size_t max_keys_;
  const Overflow overflow_;
  const Bytes secret_;

  // Reserved to max_keys_ when first used, so they never grow past it. A free slot is in
  // free_, and its times in times_ are unused.
  std::vector<Entry> entries_;
  std::vector<std::int64_t> times_;
  std::vector<std::uint32_t> free_;
  std::uint32_t oldest_ = kNone, newest_ = kNone;
  // Open addressing with linear probing over slots, at most half full: a slot or kNone.
  std::vector<std::uint32_t> index_;

  // Made when the first entry is pushed out: counters by [slice % (kSlices + 1)][row][column],
  // saturating; sketch_slice_ is the newest slice the counters hold.
  std::vector<std::uint16_t> sketch_;
  std::int64_t sketch_slice_ = 0;
};

// Counts events per key in a sliding window against a limit, every key exactly and never
// pushed out: for keys whose number the caller bounds itself (accounts that exist), so
// that no flood of other keys can raise or erase a key's count. It holds an entry only for
// a key with an event inside the window, at most `limit` times each; a call costs a hash
// lookup and the key's own times, and entries whose events aged out leave as calls come.
// Not safe across threads, like AttemptLog; the same clock.
class ExactAttemptLog {
 public:
  // 1 ≤ limit ≤ AttemptLog::kMaxLimit, window_ms ≥ 1; else std::invalid_argument.
  ExactAttemptLog(std::int64_t limit, std::int64_t window_ms);

  // As AttemptLog's, exact.
  std::optional<std::int64_t> wait_ms(const std::string& key, std::int64_t now);
  // Whether the key has any event inside the window at `now`.
  bool any(const std::string& key, std::int64_t now);
  void note(const std::string& key, std::int64_t now);
  void withdraw(const std::string& key, std::int64_t now);
  void forget(const std::string& key);
  // Keys with an event inside the window at the last call.
  std::size_t keys() const { return entries_.size(); }

 private:
  struct Entry {
    std::deque<std::int64_t> times;  // oldest first, at most limit_
    std::list<std::string>::iterator in_order;
  };
  void expire(std::int64_t now);
  void drop_aged(Entry& e, std::int64_t now) const;

  const std::int64_t limit_, window_ms_;
  std::unordered_map<std::string, Entry> entries_;
  // Keys by last event, oldest first: the walk that drops aged entries stops at the first
  // one still inside the window.
  std::list<std::string> order_;
};

}  // namespace plavo_sync
