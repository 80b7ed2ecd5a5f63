// The attempt log: exact entries in flat arrays (no allocation per event once the arrays are
// reserved), found through an open-addressing index, ordered by last event in a list that
// links them by slot; and the sketch behind them for the entries that had to make room.
#include "store/attempts.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace plavo_sync {

AttemptLog::AttemptLog(std::int64_t limit, std::int64_t window_ms, std::size_t max_keys, Overflow overflow)
    : limit_(limit),
      window_ms_(window_ms),
      slice_ms_(window_ms >= 1 ? (window_ms + kSlices - 1) / kSlices : 1),
      max_keys_(std::min(max_keys,
                         kMaxExactTimes / static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kMaxLimit)))),
      overflow_(overflow),
      secret_(random_bytes(32)) {
  if (limit < 1 || limit > kMaxLimit) throw std::invalid_argument("an attempt limit must be from 1 to " + std::to_string(kMaxLimit));
  if (window_ms < 1) throw std::invalid_argument("an attempt window must be at least 1 ms");
  if (max_keys < 1) throw std::invalid_argument("an attempt log must keep at least one key");
}

AttemptLog::Digest AttemptLog::digest(std::string_view key) const {
  const Bytes mac = hmac_sha256(secret_, key);
  Digest d;
  std::memcpy(&d.low, mac.data(), sizeof d.low);
  std::memcpy(&d.high, mac.data() + sizeof d.low, sizeof d.high);
  return d;
}

std::optional<std::int64_t> AttemptLog::wait_ms(std::string_view key, std::int64_t now) {
  expire(now);
  const Digest d = digest(key);
  // When each counted event leaves the window, and how many leave then.
  std::vector<std::pair<std::int64_t, std::int64_t>> leaving;
  if (const std::uint32_t slot = find(d); slot != kNone) {
    for (std::size_t i = 0; i < entries_[slot].count; ++i) {
      const std::int64_t leaves = time_at(slot, i) + window_ms_;
      if (leaves > now) leaving.emplace_back(leaves, 1);
    }
  }
  if (!sketch_.empty()) {
    advance_sketch(now);
    for (std::int64_t slice = sketch_slice_ - kSlices; slice <= sketch_slice_; ++slice) {
      // As if every event of the slice came at its very end: never earlier than the truth.
      const std::int64_t leaves = (slice + 1) * slice_ms_ + window_ms_;
      const std::int64_t events = sketch_estimate(d, slice);
      if (events > 0 && leaves > now) leaving.emplace_back(leaves, events);
    }
  }
  std::int64_t counted = 0;
  for (const auto& [leaves, events] : leaving) counted += events;
  if (counted < limit_) return std::nullopt;
  std::sort(leaving.begin(), leaving.end());
  for (const auto& [leaves, events] : leaving) {
    counted -= events;
    if (counted < limit_) return leaves - now;
  }
  return std::nullopt;  // not reached: all of them leave
}

void AttemptLog::note(std::string_view key, std::int64_t now) {
  expire(now);
  const Digest d = digest(key);
  std::uint32_t slot = find(d);
  if (slot == kNone) {
    if (exact_keys() == max_keys_) push_out_oldest(now);
    slot = add_entry(d);
  }
  drop_aged(slot, now);
  Entry& e = entries_[slot];
  if (e.count == limit_) {
    // Only the newest `limit` events decide when the key may try again, so the oldest
    // makes room.
    time_at(slot, 0) = now;
    e.first = static_cast<std::uint16_t>((e.first + 1) % limit_);
  } else {
    time_at(slot, e.count) = now;
    ++e.count;
  }
  e.last_ms = std::max(e.last_ms, now);
  unlink(slot);
  link_newest(slot);
}

void AttemptLog::withdraw(std::string_view key, std::int64_t now) {
  const std::uint32_t slot = find(digest(key));
  if (slot == kNone) return;
  Entry& e = entries_[slot];
  for (std::size_t i = e.count; i-- > 0;) {
    if (time_at(slot, i) != now) continue;
    for (std::size_t j = i; j + 1 < e.count; ++j) time_at(slot, j) = time_at(slot, j + 1);
    --e.count;
    if (e.count == 0) remove_entry(slot);
    return;
  }
}

void AttemptLog::forget(std::string_view key) {
  if (const std::uint32_t slot = find(digest(key)); slot != kNone) remove_entry(slot);
}

bool AttemptLog::any_kept(std::string_view key, std::int64_t now) {
  expire(now);
  const std::uint32_t slot = find(digest(key));
  if (slot == kNone) return false;
  drop_aged(slot, now);
  return entries_[slot].count > 0;
}

std::size_t AttemptLog::memory_bytes() const {
  return sizeof(*this) + secret_.capacity() + entries_.capacity() * sizeof(Entry) +
         times_.capacity() * sizeof(std::int64_t) + free_.capacity() * sizeof(std::uint32_t) +
         index_.capacity() * sizeof(std::uint32_t) + sketch_.capacity() * sizeof(std::uint16_t);
}

std::size_t AttemptLog::memory_bound() const {
  return sizeof(*this) + secret_.capacity() +
         max_keys_ * (sizeof(Entry) + static_cast<std::size_t>(limit_) * sizeof(std::int64_t) + sizeof(std::uint32_t)) +
         std::bit_ceil(2 * max_keys_) * sizeof(std::uint32_t) +
         static_cast<std::size_t>(kSlices + 1) * kSketchRows * kSketchColumns * sizeof(std::uint16_t);
}

// ----- exact entries -----

std::uint32_t AttemptLog::find(const Digest& d) const {
  if (index_.empty()) return kNone;
  // The index is at most half full, so a run always ends in an empty place.
  for (std::size_t i = index_home(d.low);; i = (i + 1) & (index_.size() - 1)) {
    const std::uint32_t slot = index_[i];
    if (slot == kNone || entries_[slot].id == d) return slot;
  }
}

std::uint32_t AttemptLog::add_entry(const Digest& d) {
  if (index_.empty()) {
    // Reserved whole at once and never again, so no array passes the bound; the pages
    // are touched only as entries come.
    entries_.reserve(max_keys_);
    times_.reserve(max_keys_ * static_cast<std::size_t>(limit_));
    free_.reserve(max_keys_);
    index_.assign(std::bit_ceil(2 * max_keys_), kNone);
  }
  std::uint32_t slot = 0;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(entries_.size());
    entries_.emplace_back();
    times_.resize(times_.size() + static_cast<std::size_t>(limit_));
  }
  entries_[slot] = Entry{};
  entries_[slot].id = d;
  index_insert(slot);
  link_newest(slot);
  return slot;
}

void AttemptLog::remove_entry(std::uint32_t slot) {
  index_erase(slot);
  unlink(slot);
  entries_[slot] = Entry{};
  free_.push_back(slot);
}

void AttemptLog::unlink(std::uint32_t slot) {
  Entry& e = entries_[slot];
  if (e.older != kNone) entries_[e.older].newer = e.newer;
  else oldest_ = e.newer;
  if (e.newer != kNone) entries_[e.newer].older = e.older;
  else newest_ = e.older;
  e.older = e.newer = kNone;
}

void AttemptLog::link_newest(std::uint32_t slot) {
  Entry& e = entries_[slot];
  e.older = newest_;
  e.newer = kNone;
  if (newest_ != kNone) entries_[newest_].newer = slot;
  else oldest_ = slot;
  newest_ = slot;
}

void AttemptLog::expire(std::int64_t now) {
  // The list runs from the oldest last event, so the first entry still inside the window
  // ends the walk: each entry is walked over once when it goes.
  while (oldest_ != kNone && entries_[oldest_].last_ms + window_ms_ <= now) remove_entry(oldest_);
}

void AttemptLog::push_out_oldest(std::int64_t now) {
  const std::uint32_t slot = oldest_;
  drop_aged(slot, now);
  const Entry& e = entries_[slot];
  if (e.count > 0 && overflow_ == Overflow::sketch) {
    if (sketch_.empty()) {
      sketch_.assign(static_cast<std::size_t>(kSlices + 1) * kSketchRows * kSketchColumns, 0);
      sketch_slice_ = slice_of(now);
    }
    advance_sketch(now);
    // Events of one slice go in together. Every event left is inside the window, so in
    // one of the slices held; the clamp is for a clock that stepped back.
    const auto held_slice = [&](std::size_t i) {
      return std::clamp(slice_of(time_at(slot, i)), sketch_slice_ - kSlices, sketch_slice_);
    };
    for (std::size_t i = 0; i < e.count;) {
      const std::int64_t slice = held_slice(i);
      std::size_t j = i + 1;
      while (j < e.count && held_slice(j) == slice) ++j;
      sketch_add(e.id, slice, static_cast<std::int64_t>(j - i));
      i = j;
    }
  }
  remove_entry(slot);
}

std::int64_t& AttemptLog::time_at(std::uint32_t slot, std::size_t i) {
  const auto limit = static_cast<std::size_t>(limit_);
  return times_[slot * limit + (entries_[slot].first + i) % limit];
}

void AttemptLog::drop_aged(std::uint32_t slot, std::int64_t now) {
  Entry& e = entries_[slot];
  while (e.count > 0 && time_at(slot, 0) + window_ms_ <= now) {
    e.first = static_cast<std::uint16_t>((e.first + 1) % limit_);
    --e.count;
  }
}

// ----- the index -----

void AttemptLog::index_insert(std::uint32_t slot) {
  std::size_t i = index_home(entries_[slot].id.low);
  while (index_[i] != kNone) i = (i + 1) & (index_.size() - 1);
  index_[i] = slot;
}

void AttemptLog::index_erase(std::uint32_t slot) {
  const std::size_t mask = index_.size() - 1;
  std::size_t hole = index_home(entries_[slot].id.low);
  while (index_[hole] != slot) hole = (hole + 1) & mask;
  // No tombstones: the rest of the run closes up. A member moves into the hole unless its
  // home lies after the hole, up to where it stands, since a lookup from that home would
  // never pass the hole.
  for (std::size_t j = (hole + 1) & mask; index_[j] != kNone; j = (j + 1) & mask) {
    const std::size_t home = index_home(entries_[index_[j]].id.low);
    const bool home_after_hole = hole < j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!home_after_hole) {
      index_[hole] = index_[j];
      hole = j;
    }
  }
  index_[hole] = kNone;
}

// ----- the sketch -----

void AttemptLog::advance_sketch(std::int64_t now) {
  const std::int64_t slice = slice_of(now);
  if (slice <= sketch_slice_) return;
  // The places of slices that left the window are cleared for the ones that come: a plane
  // of 512 KiB once per slice (every 150 s for a 10-minute window), a few tens of
  // microseconds, against a per-counter stamp that every call would have to check.
  const std::size_t plane = kSketchRows * kSketchColumns;
  for (std::int64_t s = std::max(sketch_slice_ + 1, slice - kSlices); s <= slice; ++s) {
    std::fill_n(sketch_.begin() + static_cast<std::ptrdiff_t>(sketch_place(s) * plane), plane, std::uint16_t{0});
  }
  sketch_slice_ = slice;
}

std::uint16_t& AttemptLog::counter(std::int64_t slice, std::size_t row, const Digest& d) {
  return sketch_[(sketch_place(slice) * kSketchRows + row) * kSketchColumns + d.column(row)];
}

void AttemptLog::sketch_add(const Digest& d, std::int64_t slice, std::int64_t events) {
  std::int64_t least = UINT16_MAX;
  for (std::size_t row = 0; row < kSketchRows; ++row) least = std::min<std::int64_t>(least, counter(slice, row, d));
  // The conservative update: each of the key's counters is raised to what its count now
  // needs and no further. Every key's least counter stays at least its own count, since a
  // counter only ever grows, and grows the others' estimates less than plain adding would.
  // Saturating at 65,535, far above any limit, keeps a count past the limit past it.
  const auto needed = static_cast<std::uint16_t>(std::min<std::int64_t>(least + events, UINT16_MAX));
  for (std::size_t row = 0; row < kSketchRows; ++row) {
    std::uint16_t& c = counter(slice, row, d);
    c = std::max(c, needed);
  }
}

std::int64_t AttemptLog::sketch_estimate(const Digest& d, std::int64_t slice) {
  std::int64_t least = UINT16_MAX;
  for (std::size_t row = 0; row < kSketchRows; ++row) least = std::min<std::int64_t>(least, counter(slice, row, d));
  return least;
}

// ----- the exact log -----

ExactAttemptLog::ExactAttemptLog(std::int64_t limit, std::int64_t window_ms) : limit_(limit), window_ms_(window_ms) {
  if (limit < 1 || limit > AttemptLog::kMaxLimit) throw std::invalid_argument("an attempt limit must be from 1 to " + std::to_string(AttemptLog::kMaxLimit));
  if (window_ms < 1) throw std::invalid_argument("an attempt window must be at least 1 ms");
}

void ExactAttemptLog::drop_aged(Entry& e, std::int64_t now) const {
  while (!e.times.empty() && e.times.front() + window_ms_ <= now) e.times.pop_front();
}

void ExactAttemptLog::expire(std::int64_t now) {
  while (!order_.empty()) {
    auto it = entries_.find(order_.front());
    const auto& times = it->second.times;  // empty once wait_ms dropped the last of them
    if (!times.empty() && times.back() + window_ms_ > now) break;
    entries_.erase(it);
    order_.pop_front();
  }
}

std::optional<std::int64_t> ExactAttemptLog::wait_ms(const std::string& key, std::int64_t now) {
  expire(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  drop_aged(it->second, now);
  const auto& times = it->second.times;
  if (static_cast<std::int64_t>(times.size()) < limit_) return std::nullopt;
  // At the limit: the key may try again once its oldest counted event leaves the window.
  return std::max<std::int64_t>(1, times.front() + window_ms_ - now);
}

bool ExactAttemptLog::any(const std::string& key, std::int64_t now) {
  expire(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  drop_aged(it->second, now);
  return !it->second.times.empty();
}

void ExactAttemptLog::note(const std::string& key, std::int64_t now) {
  expire(now);
  auto [it, fresh] = entries_.try_emplace(key);
  Entry& e = it->second;
  if (!fresh) order_.erase(e.in_order);
  drop_aged(e, now);
  e.times.push_back(std::max(now, e.times.empty() ? now : e.times.back()));
  if (static_cast<std::int64_t>(e.times.size()) > limit_) e.times.pop_front();
  e.in_order = order_.insert(order_.end(), key);
}

void ExactAttemptLog::withdraw(const std::string& key, std::int64_t now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  auto& times = it->second.times;
  for (auto t = times.end(); t != times.begin();) {
    if (*--t != now) continue;
    times.erase(t);
    if (times.empty()) forget(key);
    return;
  }
}

void ExactAttemptLog::forget(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  order_.erase(it->second.in_order);
  entries_.erase(it);
}

}  // namespace plavo_sync
