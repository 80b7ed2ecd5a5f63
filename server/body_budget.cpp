/*
 * Shares one limit of bytes, total_, among many holders and caps what a single network, address or
 * account may hold of it. open() adds an entry that holds nothing and returns a Grant; grow,
 * grow_free and shrink then move bytes in and out, and release, which the destructor also runs,
 * gives back the rest and erases the entry. add and remove keep the entry, held_ and the three
 * maps in step, and run with mutex_ held. When the total is spent, cut_for takes back the bytes of
 * a slow entry in a larger network.
 */
#include "body_budget.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

namespace plavo_sync {

namespace {

std::size_t held_in(const std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// bytes must not exceed what the key holds, since the count is unsigned and would wrap.
void lower(std::unordered_map<std::string, std::size_t>& map, const std::string& key, std::size_t bytes) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  it->second -= bytes;
  if (it->second == 0) map.erase(it);  // a holder that holds nothing costs nothing
}

// The largest holder in `map` of those `in` lets through.
template <class Filter>
const std::pair<const std::string, std::size_t>* largest(const std::unordered_map<std::string, std::size_t>& map,
                                                         Filter in) {
  // The result points into the map, so it is good only until that element is erased. Null means
  // the filter let nothing through.
  const std::pair<const std::string, std::size_t>* top = nullptr;
  for (const auto& held : map) {
    if (in(held.first) && (!top || held.second > top->second)) top = &held;
  }
  return top;
}

}  // namespace

// Leaves the source without a budget, so its destructor gives nothing back and the entry keeps one
// owner.
BodyBudget::Grant::Grant(Grant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), entry_(other.entry_) {}

BodyBudget::Grant& BodyBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // The old entry goes first, or its bytes would stay counted with no grant left to return them.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    entry_ = other.entry_;
  }
  return *this;
}

BodyBudget::Grant::~Grant() { release(); }

void BodyBudget::Grant::release() {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  // Must come before the erase, as it reads the entry's holder to lower the maps.
  budget_->remove(*entry_, entry_->bytes);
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

// Takes all of bytes or none. The holder's share is checked first, so a holder at its own cap
// never causes a cut. Each pass of the loop cuts one entry that holds bytes, so it ends; if
// nothing more may be cut it returns false, and the cuts already made stand.
bool BodyBudget::Grant::grow(std::size_t bytes) {
  if (!budget_ || bytes == 0) return budget_ != nullptr;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.cut || budget_->fits(e, bytes) < bytes) return false;
  while (budget_->held_ + bytes > budget_->total_) {
    if (!budget_->cut_for(e)) return false;
  }
  budget_->add(e, bytes);
  return true;
}

// Takes what is free without cutting others, and leaves spare bytes of the share untouched. With
// at_most 50, 30 left in the share, spare 10 and 25 left in the total, it takes 20.
std::size_t BodyBudget::Grant::grow_free(std::size_t at_most, std::size_t spare) {
  if (!budget_) return 0;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.cut) return 0;
  const std::size_t in_share = budget_->fits(e, SIZE_MAX);
  const std::size_t in_total = budget_->total_ - budget_->held_;
  const std::size_t bytes = std::min({at_most, in_share > spare ? in_share - spare : 0, in_total});
  budget_->add(e, bytes);
  return bytes;
}

void BodyBudget::Grant::shrink(std::size_t bytes) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  // Capped at what the entry still holds, because a cut may already have taken everything back.
  budget_->remove(*entry_, std::min(bytes, entry_->bytes));
}

bool BodyBudget::Grant::count_account(const std::string& account, std::size_t first) {
  if (!budget_ || account.empty()) return budget_ != nullptr;
  std::lock_guard lock(budget_->mutex_);
  Entry& e = *entry_;
  if (e.holder.account == account) return true;
  // The entry's bytes are not yet under this account, so they are added to the test along with
  // first. With a share of 100, an account holding 60 refuses an entry of 30 that wants 20 more. A
  // refusal leaves the entry under its former account.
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
}

void BodyBudget::Grant::moved(std::size_t bytes) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  entry_->moved += bytes;
}

// While this is set, cut_for passes the entry over.
void BodyBudget::Grant::running(bool yes) {
  if (!budget_) return;
  std::lock_guard lock(budget_->mutex_);
  entry_->running = yes;
}

// Only a test: it reserves nothing, so grow checks the share again. An empty account is not
// tested.
bool BodyBudget::admits(const Holder& holder, std::size_t first) const {
  std::lock_guard lock(mutex_);
  const std::size_t share = this->share();
  return held_in(by_network_, holder.network) + first <= share && held_in(by_address_, holder.address) + first <= share &&
         (holder.account.empty() || held_in(by_account_, holder.account) + first <= share);
}

BodyBudget::Grant BodyBudget::open(Holder holder, std::function<void()> on_cut) {
  std::lock_guard lock(mutex_);
  entries_.push_front(Entry{std::move(holder), 0, 0, Clock::now(), std::move(on_cut), false, false});
  // The grant keeps this iterator while other entries come and go, so entries_ must be a container
  // whose iterators survive that.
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

// What the fullest of the holder's counts leaves free, at most bytes. With a share of 100, a
// network at 70, an address at 40 and an account at 90, 10 are left.
std::size_t BodyBudget::fits(const Entry& e, std::size_t bytes) const {
  const std::size_t share = this->share();
  std::size_t held = std::max(held_in(by_network_, e.holder.network), held_in(by_address_, e.holder.address));
  if (!e.holder.account.empty()) held = std::max(held, held_in(by_account_, e.holder.account));
  return held >= share ? 0 : std::min(bytes, share - held);
}

void BodyBudget::add(Entry& e, std::size_t bytes) {
  e.bytes += bytes;
  held_ += bytes;
  by_network_[e.holder.network] += bytes;
  by_address_[e.holder.address] += bytes;
  if (!e.holder.account.empty()) by_account_[e.holder.account] += bytes;
}

void BodyBudget::remove(Entry& e, std::size_t bytes) {
  if (bytes == 0) return;
  e.bytes -= bytes;
  held_ -= bytes;
  lower(by_network_, e.holder.network, bytes);
  lower(by_address_, e.holder.address, bytes);
  if (!e.holder.account.empty()) lower(by_account_, e.holder.account, bytes);
}

// Frees the bytes of one entry, or returns false. It narrows from network to address to entry. The
// caller holds mutex_.
bool BodyBudget::cut_for(const Entry& e) {
  // Scans, not indexes: it runs only when the whole budget is held, and then over no more
  // holders than there are connections.
  // Only a network with a body or answer that may be cut can give way.
  std::unordered_set<std::string> cuttable;
  for (const Entry& other : entries_) {
    if (!other.cut && !other.running && other.bytes > 0) cuttable.insert(other.holder.network);
  }
  const auto* network = largest(by_network_, [&](const std::string& key) { return cuttable.contains(key); });
  // Only a network that holds strictly more than the asker's gives way, so equals do not cut each
  // other and a network never cuts its own.
  if (!network || network->first == e.holder.network || network->second <= held_in(by_network_, e.holder.network)) {
    return false;
  }
  // Its addresses are those of its entries.
  std::unordered_map<std::string, std::size_t> addresses;
  for (const Entry& other : entries_) {
    if (other.holder.network == network->first && !other.cut && !other.running && other.bytes > 0) {
      addresses[other.holder.address] += other.bytes;
    }
  }
  const auto* address = largest(addresses, [](const std::string&) { return true; });
  if (!address) return false;
  // The slowest of them: the least moved for the time it has had.
  const auto now = Clock::now();
  Entry* slowest = nullptr;
  double slowest_rate = 0;
  for (Entry& other : entries_) {
    if (other.holder.address != address->first || other.cut || other.running || other.bytes == 0) continue;
    // The floor of a millisecond avoids dividing by zero for an entry just started. The rate
    // decides, not the amount: 5000 bytes in 100 s is 50 a second and is cut before 1000 bytes in
    // 10 s.
    const double seconds = std::max(1e-3, std::chrono::duration<double>(now - other.start).count());
    const double rate = static_cast<double>(other.moved) / seconds;
    if (!slowest || rate < slowest_rate) {
      slowest = &other;
      slowest_rate = rate;
    }
  }
  if (!slowest) return false;
  // From here the entry can grow no more, and its bytes are free at once, before its grant is
  // released. The entry itself stays until then, since the grant still points to it. on_cut runs
  // with mutex_ held.
  slowest->cut = true;
  remove(*slowest, slowest->bytes);
  if (slowest->on_cut) slowest->on_cut();
  return true;
}

}  // namespace plavo_sync
