// The connection table's policy without a socket: whom a newcomer may displace when the
// table is full, and that a place taken and a place given up never meet.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "net/connection_table.hpp"

namespace plavo_sync {
namespace {

using Stage = ConnectionTable::Stage;

struct Holding {
  const char* address;
  int count;
  Stage stage;
};

struct AdmitCase {
  const char* name;
  std::size_t places;
  std::vector<Holding> held;  // taken in this order
  const char* newcomer;
  bool admitted;
  const char* displaced_from;  // nullptr: nobody gives way
  Stage displaced_stage = Stage::Waiting;
};

class Filled {
 public:
  Filled(std::size_t places, const std::vector<Holding>& held) : table(places, 64) {
    for (const Holding& h : held) {
      for (int i = 0; i < h.count; ++i) {
        const auto a = table.admit(h.address);
        EXPECT_TRUE(a && !a->displaced) << h.address;
        if (!a) continue;
        table.enter(a->id, h.stage);
        owner[a->id] = {h.address, h.stage};
      }
    }
  }
  ConnectionTable table;
  std::map<ConnectionTable::Id, std::pair<std::string, Stage>> owner;
};

TEST(ConnectionTable, AFullTableGivesAPlaceOnlyFromTheAddressThatHoldsTheMost) {
  const AdmitCase cases[] = {
      {"room left", 4, {{"a", 2, Stage::Waiting}}, "b", true, nullptr},
      {"full, taken from the biggest holder", 5, {{"a", 3, Stage::Waiting}, {"b", 2, Stage::Waiting}}, "c", true, "a"},
      {"full, the biggest holds exactly two more", 4, {{"a", 3, Stage::Waiting}, {"c", 1, Stage::Waiting}}, "c", true, "a"},
      {"full, the biggest holds only one more", 5, {{"a", 3, Stage::Waiting}, {"c", 2, Stage::Waiting}}, "c", false, nullptr},
      {"full, the newcomer's address is the biggest", 4, {{"a", 3, Stage::Waiting}, {"b", 1, Stage::Waiting}}, "a", false,
       nullptr},
      {"full, every place in a handler", 3, {{"a", 3, Stage::Running}}, "b", false, nullptr},
      {"full, the biggest all in handlers: the next biggest gives way", 6,
       {{"a", 4, Stage::Running}, {"b", 2, Stage::Waiting}}, "c", true, "b"},
      {"full, a body or answer only when nothing waits for a header", 4,
       {{"a", 2, Stage::Moving}, {"a", 1, Stage::Waiting}, {"b", 1, Stage::Moving}}, "c", true, "a", Stage::Waiting},
      {"full, a body arriving gives way too", 3, {{"a", 3, Stage::Moving}}, "b", true, "a", Stage::Moving},
      {"full, but never one whose handler runs", 4, {{"a", 3, Stage::Running}, {"b", 1, Stage::Moving}}, "c", false,
       nullptr},
  };
  for (const AdmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filled f(c.places, c.held);
    const std::size_t before = f.table.size();
    const auto admission = f.table.admit(c.newcomer);
    ASSERT_EQ(admission.has_value(), c.admitted);
    if (!admission) {
      EXPECT_EQ(f.table.size(), before);
      continue;
    }
    std::size_t had = 0;
    for (const Holding& h : c.held) had += std::string(h.address) == c.newcomer ? h.count : 0;
    EXPECT_EQ(f.table.places_of(c.newcomer), had + 1);
    if (!c.displaced_from) {
      EXPECT_FALSE(admission->displaced);
      continue;
    }
    ASSERT_TRUE(admission->displaced);
    const auto& [address, stage] = f.owner.at(*admission->displaced);
    EXPECT_EQ(address, c.displaced_from);
    EXPECT_EQ(stage, c.displaced_stage);
    EXPECT_EQ(f.table.size(), before);
  }
}

TEST(ConnectionTable, APlaceTakenAndAPlaceGivenUpNeverMeet) {
  ConnectionTable table(2, 64);
  const auto first = table.admit("crowd");
  const auto second = table.admit("crowd");
  ASSERT_TRUE(first && second);
  // The newcomer takes the longest waiting place of the crowd.
  const auto newcomer = table.admit("client");
  ASSERT_TRUE(newcomer && newcomer->displaced);
  EXPECT_EQ(*newcomer->displaced, first->id);
  // The displaced connection, on its way out, still moves and leaves: it finds no place,
  // and neither touches anyone else's.
  EXPECT_FALSE(table.enter(first->id, Stage::Moving));
  table.leave(first->id);
  table.leave(first->id);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table.places_of("crowd"), 1u);
  EXPECT_EQ(table.places_of("client"), 1u);
  EXPECT_TRUE(table.enter(second->id, Stage::Running));
  table.leave(second->id);
  table.leave(newcomer->id);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.places_of("crowd"), 0u);
}

TEST(ConnectionTable, TheCapPerAddressHoldsWhateverRoomIsLeft) {
  ConnectionTable table(100, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(table.admit("a"));
  EXPECT_FALSE(table.admit("a"));
  EXPECT_TRUE(table.admit("b"));
}

// A crowd of addresses reconnecting, moving on and leaving at random against a full table,
// beside a client that keeps two connections waiting for their next request: the client is
// never displaced, and a third connection of its address still gets in.
TEST(ConnectionTable, ACrowdNeverDisplacesAClientWithAFewConnections) {
  constexpr std::size_t kPlaces = 200;
  ConnectionTable table(kPlaces, 64);
  std::mt19937 random(7);
  std::map<ConnectionTable::Id, std::string> held;
  std::vector<ConnectionTable::Id> client;
  for (int i = 0; i < 2; ++i) client.push_back(table.admit("client")->id);
  std::uniform_int_distribution<int> crowd_address(0, 9), stage(0, 2), dice(0, 99);
  for (int round = 0; round < 50'000; ++round) {
    if (dice(random) < 30 && !held.empty()) {  // one of the crowd moves on or goes
      auto it = std::next(held.begin(), std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random));
      if (dice(random) < 50) {
        table.leave(it->first);
        held.erase(it);
      } else if (!table.enter(it->first, static_cast<Stage>(stage(random)))) {
        held.erase(it);
      }
      continue;
    }
    const std::string from = "crowd-" + std::to_string(crowd_address(random));
    const auto admission = table.admit(from);
    if (!admission) continue;
    if (admission->displaced) {
      ASSERT_TRUE(held.contains(*admission->displaced)) << "a client's place was taken in round " << round;
      held.erase(*admission->displaced);
    }
    held[admission->id] = from;
  }
  for (const auto id : client) EXPECT_TRUE(table.enter(id, Stage::Waiting));
  // Now the whole crowd waits, and the table is full of it.
  for (auto& [id, from] : held) table.enter(id, Stage::Waiting);
  while (table.size() < kPlaces) {
    const auto a = table.admit("crowd-0");
    if (!a) break;
    held[a->id] = "crowd-0";
  }
  const auto newcomer = table.admit("client");
  ASSERT_TRUE(newcomer);
  ASSERT_TRUE(newcomer->displaced);
  EXPECT_TRUE(held.contains(*newcomer->displaced));
}

struct NetworkCase {
  const char* name;
  std::size_t places;
  std::vector<std::pair<const char*, const char*>> held;  // network, address: one place each, waiting
  const char* network;
  const char* address;  // the newcomer's
  const char* displaced_from;  // the address, or its network's name that starts it; nullptr: refused
};

// The /64s of one /48 are one network: a crowd of them gives way as one holder, and within
// its own network a newcomer is weighed against the addresses beside it.
TEST(ConnectionTable, TheAddressesOfOneNetworkGiveWayAsOne) {
  const NetworkCase cases[] = {
      {"one place from each of four addresses of one network", 4, {{"x", "x1"}, {"x", "x2"}, {"x", "x3"}, {"x", "x4"}},
       "y", "y1", "x"},
      {"the same network's newcomer, beside addresses of one place", 4,
       {{"x", "x1"}, {"x", "x2"}, {"x", "x3"}, {"x", "x4"}}, "x", "x5", nullptr},
      {"from the network that holds the most, its address that holds the most", 5,
       {{"x", "x1"}, {"x", "x2"}, {"x", "x2"}, {"z", "z1"}, {"z", "z1"}}, "w", "w1", "x2"},
      {"the largest network only one more than the newcomer's", 3, {{"x", "x1"}, {"x", "x2"}, {"z", "z1"}}, "z", "z2",
       nullptr},
      {"the largest network two more than the newcomer's", 4, {{"x", "x1"}, {"x", "x2"}, {"x", "x3"}, {"z", "z1"}}, "z",
       "z2", "x"},
  };
  for (const NetworkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTable table(c.places, 64);
    std::map<ConnectionTable::Id, std::string> owner;
    for (const auto& [network, address] : c.held) {
      const auto a = table.admit(address, network);
      ASSERT_TRUE(a && !a->displaced);
      owner[a->id] = address;
    }
    const auto admission = table.admit(c.address, c.network);
    ASSERT_EQ(admission.has_value(), c.displaced_from != nullptr);
    if (!admission) continue;
    ASSERT_TRUE(admission->displaced);
    EXPECT_TRUE(owner.at(*admission->displaced).starts_with(c.displaced_from)) << owner.at(*admission->displaced);
    EXPECT_EQ(table.places_of(c.address), 1u);
  }
}

TEST(ConnectionTable, WithinAnAddressTheLongestWaitingGoesFirst) {
  ConnectionTable table(3, 64);
  const auto a = table.admit("crowd"), b = table.admit("crowd"), c = table.admit("crowd");
  // b steps out of the line into a body and back: it is now the last in line.
  table.enter(b->id, Stage::Moving);
  table.enter(b->id, Stage::Waiting);
  EXPECT_EQ(table.admit("x")->displaced, a->id);
  EXPECT_EQ(table.admit("y")->displaced, c->id);
}

}  // namespace
}  // namespace plavo_sync
