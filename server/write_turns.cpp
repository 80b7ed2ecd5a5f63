// The writer's turns: three levels of rounds (networks, their addresses, their accounts),
// each account with its queue of waiting writes. The waiting writes are few (max_waiting_),
// so the one that gives way is found by looking at them all.
#include "write_turns.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "wire.hpp"

namespace plavo_sync {
namespace {

ApiError server_busy() {
  ApiError e(503, "server_busy");
  e.retry_after_s = 1;
  return e;
}

// The member holding the most, of those alike the one that joined last.
template <class Map>
auto largest(const Map& members) {
  auto best = members.begin();
  for (auto it = members.begin(); it != members.end(); ++it) {
    const auto &m = it->second, &b = best->second;
    if (m.count() > b.count() || (m.count() == b.count() && m.joined > b.joined)) best = it;
  }
  return best;
}

template <class Map>
std::size_t count_in(const Map& members, const std::string& name) {
  const auto it = members.find(name);
  return it == members.end() ? 0 : it->second.count();
}

}  // namespace

std::string network_of_key(const std::string& address) {
  constexpr std::string_view kSixtyFour = "/64";
  if (!address.ends_with(kSixtyFour)) return address;
  const std::string bare = address.substr(0, address.size() - kSixtyFour.size());
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, bare.c_str(), bytes) != 1) return address;
  std::fill(bytes + 6, bytes + 16, 0);
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, bytes, text, sizeof text)) return address;
  return std::string(text) + "/48";
}

WriteTurns::Turn WriteTurns::take(const Writer& who) {
  const std::string network = network_of_key(who.address);
  std::unique_lock lock(mutex_);
  if (!busy_ && waiting_ == 0 && upkeep_.empty()) {
    busy_ = true;
    return Turn(this);
  }
  Waiter me;
  if (waiting_ >= max_waiting_) {
    Place victim;
    if (!displaces(who, network, victim)) throw server_busy();
    Waiter* displaced = dequeue(victim, true, false);
    displaced->state = State::refused;
    displaced->wake.notify_one();
  }
  enqueue(Place{network, who.address, who.account}, me);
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

bool WriteTurns::has_room(const Writer& who) const {
  const std::string network = network_of_key(who.address);
  std::lock_guard lock(mutex_);
  Place ignored;
  return waiting_ < max_waiting_ || displaces(who, network, ignored);
}

std::size_t WriteTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_ + upkeep_.size();
}

bool WriteTurns::displaces(const Writer& who, const std::string& network, Place& victim) const {
  if (networks_.members.empty()) return false;
  const auto top_network = largest(networks_.members);
  const auto top_address = largest(top_network->second.addresses.members);
  const auto top_account = largest(top_address->second.accounts.members);
  victim = Place{top_network->first, top_address->first, top_account->first};

  const auto mine_network = networks_.members.find(network);
  const Address* mine_address = nullptr;
  std::size_t mine_account = 0;
  if (mine_network != networks_.members.end()) {
    const auto& addresses = mine_network->second.addresses.members;
    if (const auto it = addresses.find(who.address); it != addresses.end()) {
      mine_address = &it->second;
      mine_account = count_in(mine_address->accounts.members, who.account);
    }
  }
  // Nothing of its account waits: it is never the one refused.
  if (mine_account == 0) return true;
  // Else the holder gives way only when it still holds at least as many once the newcomer
  // waited too, so that the last place does not change hands at every ask.
  if (victim.network != network) return top_network->second.held > mine_network->second.held + 1;
  if (victim.address != who.address) return top_address->second.held > mine_address->held + 1;
  if (victim.account != who.account) return top_account->second.count() > mine_account + 1;
  return false;
}

void WriteTurns::enqueue(const Place& at, Waiter& me) {
  auto [n, fresh_network] = networks_.members.try_emplace(at.network);
  if (fresh_network) {
    n->second.joined = ++clock_;
    networks_.round.push_back(at.network);
  }
  Network& net = n->second;
  auto [a, fresh_address] = net.addresses.members.try_emplace(at.address);
  if (fresh_address) {
    a->second.joined = ++clock_;
    net.addresses.round.push_back(at.address);
  }
  Address& address = a->second;
  auto [q, fresh_account] = address.accounts.members.try_emplace(at.account);
  if (fresh_account) {
    q->second.joined = ++clock_;
    address.accounts.round.push_back(at.account);
  }
  q->second.waiters.push_back(&me);
  ++address.held;
  ++net.held;
  ++waiting_;
}

namespace {

// After a member of `level` lost a write: it leaves when it holds none, else with
// `served` it goes to the back of its round.
template <class L>
void settle(L& level, const std::string& name, bool served) {
  const auto it = level.members.find(name);
  if (it->second.count() > 0 && !served) return;
  level.round.erase(std::find(level.round.begin(), level.round.end(), name));
  if (it->second.count() == 0) {
    level.members.erase(it);
  } else {
    level.round.push_back(name);
  }
}

}  // namespace

WriteTurns::Waiter* WriteTurns::dequeue(const Place& at, bool newest, bool served) {
  Network& net = networks_.members.find(at.network)->second;
  Address& address = net.addresses.members.find(at.address)->second;
  Account& q = address.accounts.members.find(at.account)->second;
  Waiter* w = newest ? q.waiters.back() : q.waiters.front();
  if (newest) q.waiters.pop_back();
  else q.waiters.pop_front();
  --address.held;
  --net.held;
  --waiting_;
  // Inner levels first: settling a level may erase the member the outer ones still name.
  settle(address.accounts, at.account, served);
  settle(net.addresses, at.address, served);
  settle(networks_, at.network, served);
  return w;
}

bool WriteTurns::release(bool only_to_next) {
  std::lock_guard lock(mutex_);
  Waiter* next = nullptr;
  if (!upkeep_.empty()) {
    next = upkeep_.front();
    upkeep_.pop_front();
  } else if (!networks_.round.empty()) {
    Place at;
    at.network = networks_.round.front();
    const Network& net = networks_.members.find(at.network)->second;
    at.address = net.addresses.round.front();
    at.account = net.addresses.members.find(at.address)->second.accounts.round.front();
    next = dequeue(at, false, true);
  }
  if (!next) {
    if (!only_to_next) busy_ = false;
    return false;
  }
  // The writer passes straight to the next: busy_ stays set.
  next->state = State::granted;
  next->wake.notify_one();
  return true;
}

}  // namespace plavo_sync
