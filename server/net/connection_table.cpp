#include "net/connection_table.hpp"

namespace plavo_sync {

ConnectionTable::ConnectionTable(std::size_t places, std::size_t places_per_address)
    : capacity_(places), per_address_(places_per_address) {}

std::size_t ConnectionTable::places_of(const std::string& address) const {
  const auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.places;
}

std::size_t ConnectionTable::places_of_network(const std::string& network) const {
  const auto it = networks_.find(network);
  return it == networks_.end() ? 0 : it->second.places;
}

// An address's rank sits in its network's, and the network's in the table's; both depend
// on the address's places and tiers, so both are taken out before a change and put back
// after it.
void ConnectionTable::unrank(Address& a) {
  Network& n = *a.network;
  if (!n.addresses.empty()) ranking_.erase({n.places, &n});
  if (displaceable(a)) n.addresses.erase({a.places, &a});
}

void ConnectionTable::rank(Address& a) {
  Network& n = *a.network;
  if (displaceable(a)) n.addresses.emplace(a.places, &a);
  if (!n.addresses.empty()) ranking_.emplace(n.places, &n);
}

void ConnectionTable::put(Id id, Address& a, Stage stage) {
  unrank(a);
  ++a.places;
  ++a.network->places;
  Place place{&a, stage, {}};
  if (const int tier = tier_of(stage); tier >= 0) place.in_tier = a.tiers[tier].insert(a.tiers[tier].end(), id);
  places_.emplace(id, place);
  rank(a);
}

void ConnectionTable::remove(Id id) {
  const auto it = places_.find(id);
  Address& a = *it->second.address;
  Network& n = *a.network;
  unrank(a);
  if (const int tier = tier_of(it->second.stage); tier >= 0) a.tiers[tier].erase(it->second.in_tier);
  places_.erase(it);
  --n.places;
  if (--a.places == 0) {
    addresses_.erase(addresses_.find(a.key));  // unranked already: nothing names it now
    if (n.places == 0) {
      networks_.erase(networks_.find(n.key));
      return;
    }
    if (!n.addresses.empty()) ranking_.emplace(n.places, &n);
    return;
  }
  rank(a);
}

std::optional<ConnectionTable::Admission> ConnectionTable::admit(const std::string& address, const std::string& network) {
  const std::string& network_key = network.empty() ? address : network;
  const std::size_t own = places_of(address);
  if (own >= per_address_) return std::nullopt;
  std::optional<Id> displaced;
  if (places_.size() >= capacity_) {
    if (ranking_.empty()) return std::nullopt;  // every place is inside a handler
    Network& top = *ranking_.begin()->second;
    Address& holder = *top.addresses.begin()->second;
    // The newcomer's network, and within its own network its address, would then hold no
    // more than the one that gave way.
    if (top.key == network_key ? holder.places < own + 2 : top.places < places_of_network(network_key) + 2) {
      return std::nullopt;
    }
    const int tier = holder.tiers[0].empty() ? 1 : 0;
    displaced = holder.tiers[tier].front();
    remove(*displaced);
  }
  auto [net, net_made] = networks_.try_emplace(network_key);
  if (net_made) net->second.key = network_key;
  auto [it, made] = addresses_.try_emplace(address);
  if (made) {
    it->second.key = address;
    it->second.network = &net->second;
  }
  const Id id = next_id_++;
  put(id, it->second, Stage::Waiting);
  return Admission{id, displaced};
}

bool ConnectionTable::enter(Id id, Stage stage) {
  const auto it = places_.find(id);
  if (it == places_.end()) return false;
  Place& place = it->second;
  if (place.stage == stage) return true;
  Address& a = *place.address;
  unrank(a);
  if (const int from = tier_of(place.stage); from >= 0) a.tiers[from].erase(place.in_tier);
  place.stage = stage;
  if (const int to = tier_of(stage); to >= 0) place.in_tier = a.tiers[to].insert(a.tiers[to].end(), id);
  rank(a);
  return true;
}

void ConnectionTable::leave(Id id) {
  if (places_.contains(id)) remove(id);
}

}  // namespace plavo_sync
