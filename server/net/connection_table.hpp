// The connection table's policy: who holds a place, and whom a newcomer may take one from
// when the table is full. Places are shared fairly between client networks, then between
// the addresses of a network: a newcomer may displace only a connection of the network that
// holds the most places (of those with a connection that may be displaced), and only when
// that network holds at least two more places than the newcomer's own; within it, of the
// address that holds the most (when the newcomer is of that network itself, only when that
// address holds at least two more than the newcomer's). Of that address it takes the
// connection furthest from its answer: first one that has not sent a whole header or that
// only lingers after its answer, then one whose body is arriving or whose answer waits for
// its client to read it; a connection whose gate or handler runs, or whose answer is being
// read, is never taken. So a client with a few
// connections is never displaced by a crowd, however many connections the crowd opens: to
// lock it out an attacker needs as many networks as the table has places, and the /64s of
// one IPv6 /48 are one network.
//
// Every operation costs a few map operations, never a scan. A place is named by the id it
// was given, never by a node of the table, so a connection that was displaced and one that
// leaves at the same moment cannot both remove the same entry: the second finds nothing.
//
// Not synchronised: the caller keeps every use of one table under one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace plavo_sync {

class ConnectionTable {
 public:
  using Id = std::uint64_t;

  // Where a connection is, as far as displacing it goes.
  enum class Stage {
    Waiting,   // before a whole header (hello, handshake, idle between requests, header arriving), or lingering
    Moving,    // its body arriving or its answer waiting for the client to read it
    Running,   // its gate or handler running, or its answer being read: never displaced
  };

  struct Admission {
    Id id;                         // the newcomer's place
    std::optional<Id> displaced;   // the place it took, whose connection must now be closed
  };

  ConnectionTable(std::size_t places, std::size_t places_per_address);

  // A place for a new connection from `address` of `network` (none: the address is its own
  // network), which starts Waiting; none when the address has its cap, or the table is full
  // and nobody may give way to it.
  std::optional<Admission> admit(const std::string& address, const std::string& network = {});
  // Moves the connection to `stage`; false when it holds no place any more (it was displaced).
  bool enter(Id id, Stage stage);
  // The place goes back to the table; nothing happens when it was taken already.
  void leave(Id id);

  std::size_t size() const { return places_.size(); }
  std::size_t places_of(const std::string& address) const;
  std::size_t places_of_network(const std::string& network) const;

 private:
  // Of the two stages a newcomer may take a place from, the first goes first.
  static constexpr int kTiers = 2;

  struct Network;
  struct Address {
    std::string key;
    Network* network = nullptr;
    std::size_t places = 0;
    std::list<Id> tiers[kTiers];  // the connections that may be displaced, longest there first
  };
  struct Place {
    Address* address;
    Stage stage;
    std::list<Id>::iterator in_tier;  // valid while the stage may be displaced
  };
  // Addresses that have a connection that may be displaced, the most places first; and
  // networks that have such an address, likewise.
  using Ranking = std::set<std::pair<std::size_t, Address*>, std::greater<>>;
  struct Network {
    std::string key;
    std::size_t places = 0;
    Ranking addresses;
  };
  using NetworkRanking = std::set<std::pair<std::size_t, Network*>, std::greater<>>;

  static int tier_of(Stage stage) { return stage == Stage::Waiting ? 0 : stage == Stage::Moving ? 1 : -1; }
  bool displaceable(const Address& a) const { return !a.tiers[0].empty() || !a.tiers[1].empty(); }
  // Brackets every change to an address's places or tiers, which its rank depends on.
  void unrank(Address& a);
  void rank(Address& a);
  void put(Id id, Address& a, Stage stage);
  void remove(Id id);

  std::size_t capacity_, per_address_;
  Id next_id_ = 1;
  // Node-based: Address and Network pointers stay valid.
  std::unordered_map<std::string, Address> addresses_;
  std::unordered_map<std::string, Network> networks_;
  std::unordered_map<Id, Place> places_;
  NetworkRanking ranking_;
};

}  // namespace plavo_sync
