/*
 * Charges the bytes each request holds to the total and to its network, address and account, and
 * cuts one grant to make room for another when the total is reached. A Grant is a handle on an
 * Entry in the budget's list. Its changes in size go through add() and remove(), which wrap them
 * in unindex() and reindex(), so the ranking that cut_for() reads agrees with the sums. Private
 * BodyBudget methods expect the mutex to be held and, as it is not recursive, must not call the
 * public ones that lock it.
 */
#include "http/body_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace plavo_sync {

namespace {

std::size_t held_in(const std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// Subtracts without a check, so `bytes` must be no more than the key holds: an unsigned sum would
// wrap instead of going below zero.
void lower(std::unordered_map<std::string, std::size_t>& map, const std::string& key, std::size_t bytes) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  it->second -= bytes;
  if (it->second == 0) map.erase(it);  // a holder that holds nothing costs nothing
}

}  // namespace

BodyBudget::Grant::Grant(Grant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), entry_(other.entry_) {}

BodyBudget::Grant& BodyBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

BodyBudget::Grant::~Grant() { release(); }

// A null budget_ makes a second call, or one on a moved-from grant, do nothing. remove() has to
// come before the erase, because the index holds a raw pointer to the entry.
void BodyBudget::Grant::release() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->remove(*entry_, entry_->bytes);  // and out of the index: it holds nothing now
  budget_->entries_.erase(entry_);
  budget_ = nullptr;
}

std::size_t BodyBudget::Grant::bytes() const {
  if (!budget_) return 0;
  std::lock_guard lock(budget_->mutex_);
  return entry_->bytes;
}

bool BodyBudget::Grant::cut() const {
  if (!budget_) return false;
  std::lock_guard lock(budget_->mutex_);
  return entry_->cut;
}

bool BodyBudget::Grant::grow(std::size_t bytes) {
  if (!budget_ || bytes == 0) return budget_ != nullptr;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.cut || budget_->fits(e, bytes) < bytes) return false;
  // Each turn frees one victim's bytes. With 900 of 900 held and 50 wanted, cutting a grant of 50
  // leaves 850, and 850 + 50 no longer passes 900. Grants already cut stay cut if a later turn
  // finds no victim.
  while (budget_->held_ + bytes > budget_->total_) {
    if (!budget_->cut_for(e)) return false;
  }
  budget_->add(e, bytes);
  return true;
}

void BodyBudget::Grant::hold(std::size_t bytes) {
  if (!budget_ || bytes == 0) return;
  std::lock_guard lock(budget_->mutex_);
  if (entry_->cut) return;  // its request is being closed: nothing of it is kept
  budget_->add(*entry_, bytes);
}

void BodyBudget::Grant::shrink(std::size_t bytes) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  budget_->remove(*entry_, std::min(bytes, entry_->bytes));
}

bool BodyBudget::Grant::count_account(const std::string& account, std::size_t first) {
  if (!budget_ || account.empty()) return budget_ != nullptr;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.holder.account == account) return true;
  // Nothing has changed yet, so a refusal leaves the grant on its former account. With a share of
  // 100, the account at 50 and this grant at 60, 110 is too much.
  if (held_in(budget_->by_account_, account) + e.bytes + first > budget_->share()) return false;
  if (!e.holder.account.empty()) lower(budget_->by_account_, e.holder.account, e.bytes);
  e.holder.account = account;
  if (e.bytes > 0) budget_->by_account_[account] += e.bytes;
  return true;
}

void BodyBudget::Grant::restart() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  entry_->moved = 0;
  entry_->start = Clock::now();
  budget_->rekey(*entry_);
}

void BodyBudget::Grant::moved(std::size_t bytes) {
  if (!budget_ || bytes == 0) return;
  std::lock_guard lock(budget_->mutex_);
  entry_->moved += bytes;
  budget_->rekey(*entry_);
}

void BodyBudget::Grant::running(bool yes) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.running == yes) return;
  // The bytes stay the same, but reindex() skips a running entry, so the flag must flip between
  // the two calls.
  budget_->unindex(e);
  e.running = yes;
  budget_->reindex(e);
}

bool BodyBudget::admits(const Holder& holder, std::size_t first) const {
  std::lock_guard lock(mutex_);
  const std::size_t share = this->share();
  return held_in(by_network_, holder.network) + first <= share && held_in(by_address_, holder.address) + first <= share &&
         (holder.account.empty() || held_in(by_account_, holder.account) + first <= share);
}

BodyBudget::Grant BodyBudget::open(Holder holder, std::function<void()> on_cut) {
  std::lock_guard lock(mutex_);
  entries_.push_front(Entry{std::move(holder), 0, 0, Clock::now(), std::move(on_cut), false, false});
  entries_.front().serial = next_serial_++;
  return Grant(this, entries_.begin());
}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyBudget::held_by(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const std::size_t network = held_in(by_network_, key), address = held_in(by_address_, key);
  // An IPv4 address is its own network: counted once.
  return (network == address ? network : network + address) + held_in(by_account_, key);
}

std::size_t BodyBudget::fits(const Entry& e, std::size_t bytes) const {
  const std::size_t share = this->share();
  std::size_t held = std::max(held_in(by_network_, e.holder.network), held_in(by_address_, e.holder.address));
  if (!e.holder.account.empty()) held = std::max(held, held_in(by_account_, e.holder.account));
  // hold() can push a sum past the share, and then share - held would wrap. With a share of 112
  // and 100 held, a wish for 50 gives 12, which grow() takes as a refusal.
  return held >= share ? 0 : std::min(bytes, share - held);
}

void BodyBudget::add(Entry& e, std::size_t bytes) {
  if (bytes == 0) return;
  unindex(e);
  e.bytes += bytes;
  held_ += bytes;
  by_network_[e.holder.network] += bytes;
  by_address_[e.holder.address] += bytes;
  if (!e.holder.account.empty()) by_account_[e.holder.account] += bytes;
  reindex(e);
}

void BodyBudget::remove(Entry& e, std::size_t bytes) {
  if (bytes == 0) return;
  unindex(e);
  e.bytes -= bytes;
  held_ -= bytes;
  lower(by_network_, e.holder.network, bytes);
  lower(by_address_, e.holder.address, bytes);
  if (!e.holder.account.empty()) lower(by_account_, e.holder.account, bytes);
  reindex(e);
}

BodyBudget::BehindKey BodyBudget::behind(const Entry& e) const {
  // How long the bytes moved so far last at the pace: at 8192 bytes a second, 100 bytes last 12207
  // µs from the start. The earliest end is the furthest behind. A pace of 0 counts as 1, to keep
  // the division defined.
  const auto behind_pace = std::chrono::microseconds(e.moved * std::uint64_t{1'000'000} / std::max<std::size_t>(pace_, 1));
  return {e.start + behind_pace, e.serial};
}

void BodyBudget::unindex(Entry& e) {
  const auto network = network_index_.find(e.holder.network);
  if (network == network_index_.end()) return;  // nothing of its network is there
  // Its rank goes first, while what the network holds is still what it was ranked by.
  networks_.erase({held_in(by_network_, e.holder.network), e.holder.network});
  // A running entry has no place of its own here, yet its bytes count in its network's rank, so
  // the rank is erased before this return.
  if (!e.indexed) return;
  NetworkIndex& n = network->second;
  const auto address = n.by_address.find(e.holder.address);
  AddressIndex& a = address->second;
  n.addresses.erase({a.cuttable, e.holder.address});
  a.cuttable -= e.indexed_bytes;
  n.cuttable -= e.indexed_bytes;
  a.grants.erase(e.indexed_key);
  if (a.grants.empty()) {
    n.by_address.erase(address);
  } else {
    n.addresses.emplace(a.cuttable, e.holder.address);
  }
  e.indexed = false;
}

void BodyBudget::reindex(Entry& e) {
  const std::string& network = e.holder.network;
  if (!e.cut && !e.running && e.bytes > 0) {
    NetworkIndex& n = network_index_[network];
    AddressIndex& a = n.by_address[e.holder.address];
    // A sum above 0 means the address already has a pair in the set. Adding 40 to an address at 60
    // swaps (60, address) for (100, address); without the erase both would stay.
    if (a.cuttable > 0) n.addresses.erase({a.cuttable, e.holder.address});
    e.indexed = true;
    e.indexed_bytes = e.bytes;
    e.indexed_key = behind(e);
    a.cuttable += e.bytes;
    n.cuttable += e.bytes;
    a.grants.emplace(e.indexed_key, &e);
    n.addresses.emplace(a.cuttable, e.holder.address);
  }
  const auto it = network_index_.find(network);
  if (it == network_index_.end()) return;
  if (it->second.cuttable == 0) {
    network_index_.erase(it);  // a network with nothing to cut is not ranked
    return;
  }
  networks_.emplace(held_in(by_network_, network), network);
}

void BodyBudget::rekey(Entry& e) {
  if (!e.indexed) return;
  auto& grants = network_index_.at(e.holder.network).by_address.at(e.holder.address).grants;
  auto node = grants.extract(e.indexed_key);
  e.indexed_key = node.key() = behind(e);
  grants.insert(std::move(node));
}

bool BodyBudget::cut_for(const Entry& e) {
  // Only a network with a body or answer that may be cut can give way, and only when it
  // holds more than `e`'s own.
  if (networks_.empty()) return false;
  const auto& [network_held, network] = *networks_.rbegin();
  // The last item of networks_ is the largest, so if it is the grower's own or no larger, no other
  // network can serve either.
  if (network == e.holder.network || network_held <= held_in(by_network_, e.holder.network)) return false;
  const NetworkIndex& n = network_index_.at(network);
  const std::string& address = n.addresses.rbegin()->second;
  Entry& slowest = *n.by_address.at(address).grants.begin()->second;
  slowest.cut = true;
  // `network` and `address` refer to strings inside the sets that this call changes, so they must
  // not be read after it.
  remove(slowest, slowest.bytes);  // which takes it out of the index, ranks and all
  if (slowest.on_cut) slowest.on_cut();
  return true;
}

}  // namespace plavo_sync
