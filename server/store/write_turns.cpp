// The writer's turns: three levels of rounds (networks, their addresses, their accounts),
// each account with its queue of waiting writes. The waiting writes are few (max_waiting_),
// so the one that gives way is found by looking at them all.
#include "store/write_turns.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

#include "api/wire.hpp"

namespace plavo_sync {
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

std::uint64_t WriteTurns::asked(Kind kind, const std::string& name) const {
  const auto it = asked_[kind].find(name);
  return it == asked_[kind].end() ? 0 : it->second;
}

void WriteTurns::note_asked(const Place& at) {
  ++asked_[kNetwork][at.network];
  ++asked_[kAddress][at.address];
  ++asked_[kAccount][at.account];
  const auto now = std::chrono::steady_clock::now();
  if (now - halved_ < std::chrono::seconds(1)) return;
  halved_ = now;
  for (auto& counts : asked_) {
    for (auto it = counts.begin(); it != counts.end();) {
      it->second /= 2;
      it = it->second == 0 ? counts.erase(it) : std::next(it);
    }
  }
}

template <class L>
auto WriteTurns::largest(const L& level, Kind kind) const {
  auto best = level.members.begin();
  auto key = [&](auto it) { return std::tuple(it->second.count(), asked(kind, it->first), it->second.joined); };
  for (auto it = level.members.begin(); it != level.members.end(); ++it) {
    if (key(it) > key(best)) best = it;
  }
  return best;
}

WriteTurns::Turn WriteTurns::take(const Writer& who) {
  const std::string network = network_of_key(who.address);
  std::unique_lock lock(mutex_);
  note_asked(Place{network, who.address, who.account});
  if (!busy_ && waiting_ == 0 && upkeep_.empty()) {
    busy_ = true;
    return Turn(this);
  }
  Waiter me;
  if (full()) {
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
  return !full() || displaces(who, network, ignored);
}

std::size_t WriteTurns::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_ + upkeep_.size();
}

void WriteTurns::shared_done(std::size_t writes) {
  std::lock_guard lock(mutex_);
  sharing_ -= std::min(sharing_, writes);
}

bool WriteTurns::displaces(const Writer& who, const std::string& network, Place& victim) const {
  if (networks_.members.empty()) return false;  // every place waits for a commit: none may give way
  const auto top_network = largest(networks_, kNetwork);
  const auto top_address = largest(top_network->second.addresses, kAddress);
  const auto top_account = largest(top_address->second.accounts, kAccount);
  victim = Place{top_network->first, top_address->first, top_account->first};
  // Its own account's write would give way to it: nothing gained, a body already read lost.
  if (victim.account == who.account) return false;
  // A network with nothing waiting always takes the largest holder's place, however often it
  // asked. Else level by level, from the networks in: its own holding as it would be once it
  // waited, against the largest holder's; where its own is the largest, the choice goes down a
  // level. As many, it takes the place only when the holder asked more than twice as often:
  // of holders that ask alike (a crowd's accounts, or its networks), none takes another's
  // place, so that the places do not change hands at every ask, each time for a body already
  // read.
  const auto mine_network = networks_.members.find(network);
  if (mine_network == networks_.members.end()) return true;
  const auto gives_way = [&](Kind kind, const std::string& holder, std::size_t held, const std::string& mine,
                             std::size_t mine_held) {
    if (held != mine_held + 1) return held > mine_held + 1;
    return asked(kind, holder) > 2 * asked(kind, mine) + 1;
  };
  if (mine_network != top_network) {
    const std::size_t mine = mine_network->second.count();
    return gives_way(kNetwork, victim.network, top_network->second.count(), network, mine);
  }
  const auto& addresses = top_network->second.addresses.members;
  const auto mine_address = addresses.find(who.address);
  if (mine_address != top_address) {
    const std::size_t mine = mine_address == addresses.end() ? 0 : mine_address->second.count();
    return gives_way(kAddress, victim.address, top_address->second.count(), who.address, mine);
  }
  const auto& accounts = top_address->second.accounts.members;
  const auto mine_account = accounts.find(who.account);
  if (mine_account != top_account) {
    const std::size_t mine = mine_account == accounts.end() ? 0 : mine_account->second.count();
    return gives_way(kAccount, victim.account, top_account->second.count(), who.account, mine);
  }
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

bool WriteTurns::release(bool passing) {
  std::lock_guard lock(mutex_);
  if (passing && 2 * (sharing_ + 1) > max_waiting_) return false;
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
    if (!passing) busy_ = false;
    return false;
  }
  if (passing) ++sharing_;
  // The writer passes straight to the next: busy_ stays set.
  next->state = State::granted;
  next->wake.notify_one();
  return true;
}

}  // namespace plavo_sync
