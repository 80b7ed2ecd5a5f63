// The writer's turns: one queue of waiting writes per account, the round of accounts that
// have any, and an index of the accounts by how much they hold, for the one that gives way.
#include "write_turns.hpp"

#include <algorithm>

#include "wire.hpp"

namespace plavo_sync {
namespace {

ApiError server_busy() {
  ApiError e(503, "server_busy");
  e.retry_after_s = 1;
  return e;
}

}  // namespace

WriteTurns::Turn WriteTurns::take(const std::string& account) { return *take(account, true); }

std::optional<WriteTurns::Turn> WriteTurns::take_if_room(const std::string& account) {
  try {
    return take(account, false);
  } catch (const ApiError&) {
    return std::nullopt;  // it waited, and a newcomer took its place
  }
}

std::optional<WriteTurns::Turn> WriteTurns::take(const std::string& account, bool may_displace) {
  std::unique_lock lock(mutex_);
  note_asked(account);
  if (!busy_ && waiting_ == 0 && upkeep_.empty()) {
    busy_ = true;
    return Turn(this);
  }
  Waiter me;
  if (waiting_ >= max_waiting_) {
    if (!may_displace) return std::nullopt;
    // The newcomer counts among the holders it would join: otherwise one that keeps asking
    // takes the place of a quieter account's write that has just taken a place itself, and
    // the last place changes hands at every ask, none of its holders reaching the writer.
    if (!gives_way_to(account, asked_of(account))) throw server_busy();
    const std::string holder = std::get<3>(*holders_.rbegin());
    Waiter* displaced = dequeue(holder, true);
    displaced->state = State::refused;
    displaced->wake.notify_one();
  }
  enqueue(account, me);
  me.wake.wait(lock, [&] { return me.state != State::waiting; });
  // Whoever changed the state took this write out of its queue.
  if (me.state == State::refused) throw server_busy();
  return Turn(this);
}

WriteTurns::Turn WriteTurns::take_for_upkeep() {
  std::unique_lock lock(mutex_);
  if (!busy_ && waiting_ == 0 && upkeep_.empty()) {
    busy_ = true;
    return Turn(this);
  }
  Waiter me;
  upkeep_.push_back(&me);
  me.wake.wait(lock, [&] { return me.state != State::waiting; });
  return Turn(this);
}

bool WriteTurns::has_room(const std::string& account) const {
  std::lock_guard lock(mutex_);
  // The write itself would count as one more ask.
  return waiting_ < max_waiting_ || gives_way_to(account, asked_of(account) + 1);
}

std::size_t WriteTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_ + upkeep_.size();
}

WriteTurns::Holding WriteTurns::holding(const std::string& account, const Queue& q) const {
  return {q.waiters.size(), asked_of(account), q.entered, account};
}

std::uint64_t WriteTurns::asked_of(const std::string& account) const {
  const auto asked = asked_.find(account);
  return asked == asked_.end() ? 0 : asked->second;
}

bool WriteTurns::gives_way_to(const std::string& account, std::uint64_t asked) const {
  if (holders_.empty()) return false;
  // The newcomer's write as it would wait: one more of its account's, joining the round last
  // when its account has none waiting yet, so that of holdings alike in all else the
  // newcomer's is the one that gives way.
  const auto it = queues_.find(account);
  const Holding mine = it == queues_.end() ? Holding{1, asked, clock_ + 1, account}
                                           : Holding{it->second.waiters.size() + 1, asked, it->second.entered, account};
  return *holders_.rbegin() > mine;
}

void WriteTurns::note_asked(const std::string& account) {
  if (const auto it = queues_.find(account); it != queues_.end()) {
    holders_.erase(holding(account, it->second));
    ++asked_[account];
    holders_.insert(holding(account, it->second));
  } else {
    ++asked_[account];
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - halved_ < std::chrono::seconds(1)) return;
  halved_ = now;
  // Every count changes: the index of the waiting accounts (at most max_waiting_) is made
  // again around them.
  holders_.clear();
  for (auto it = asked_.begin(); it != asked_.end();) {
    it->second /= 2;
    it = it->second == 0 ? asked_.erase(it) : std::next(it);
  }
  for (const auto& [name, q] : queues_) holders_.insert(holding(name, q));
}

void WriteTurns::enqueue(const std::string& account, Waiter& me) {
  auto [it, fresh] = queues_.try_emplace(account);
  Queue& q = it->second;
  if (fresh) {
    q.entered = ++clock_;
    round_.push_back(account);
  } else {
    holders_.erase(holding(account, q));
  }
  q.waiters.push_back(&me);
  ++waiting_;
  holders_.insert(holding(account, q));
}

WriteTurns::Waiter* WriteTurns::dequeue(const std::string& account, bool newest) {
  const auto it = queues_.find(account);
  Queue& q = it->second;
  holders_.erase(holding(account, q));
  Waiter* w = newest ? q.waiters.back() : q.waiters.front();
  if (newest) q.waiters.pop_back();
  else q.waiters.pop_front();
  --waiting_;
  if (q.waiters.empty()) {
    queues_.erase(it);
    // The round holds at most max_waiting_ accounts.
    round_.erase(std::find(round_.begin(), round_.end(), account));
  } else {
    holders_.insert(holding(account, q));
  }
  return w;
}

void WriteTurns::release() {
  std::lock_guard lock(mutex_);
  Waiter* next = nullptr;
  if (!upkeep_.empty()) {
    next = upkeep_.front();
    upkeep_.pop_front();
  } else if (!round_.empty()) {
    const std::string account = round_.front();
    next = dequeue(account, false);
    const auto it = queues_.find(account);
    if (it != queues_.end()) holders_.erase(holding(account, it->second));
    if (it != queues_.end()) {
      // Served: to the back of the round.
      Queue& q = it->second;
      q.entered = ++clock_;
      holders_.insert(holding(account, q));
      round_.erase(std::find(round_.begin(), round_.end(), account));
      round_.push_back(account);
    }
  }
  if (!next) {
    busy_ = false;
    return;
  }
  // The writer passes straight to the next: busy_ stays set.
  next->state = State::granted;
  next->wake.notify_one();
}

}  // namespace plavo_sync
