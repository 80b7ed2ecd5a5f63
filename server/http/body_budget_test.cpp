// The budget of bodies and answers without a socket: no network, address or account past
// an eighth, and when the whole is held, room taken from the largest holder's slowest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/body_budget.hpp"

namespace plavo_sync {
namespace {

// The slowest pace, in bytes a second, that tells which of an address's grants is slowest.
constexpr std::size_t kPace = 8 * 1024;

struct Grow {
  Holder holder;
  std::size_t bytes;
  bool granted;
};

struct ShareCase {
  const char* name;
  std::vector<Grow> grows;  // each on a grant of its own, every grant kept
};

TEST(BodyBudget, NoNetworkAddressOrAccountHoldsMoreThanItsShare) {
  // 800 in all: a share is 100.
  const ShareCase cases[] = {
      {"an address up to its share", {{{"a", "a", ""}, 60, true}, {{"a", "a", ""}, 40, true}, {{"a", "a", ""}, 1, false},
                                      {{"b", "b", ""}, 100, true}}},
      {"the addresses of one network", {{{"n", "n1", ""}, 60, true}, {{"n", "n2", ""}, 40, true},
                                        {{"n", "n3", ""}, 1, false}, {{"m", "m1", ""}, 100, true}}},
      {"one account from several addresses", {{{"a", "a", "x"}, 60, true}, {{"b", "b", "x"}, 40, true},
                                              {{"c", "c", "x"}, 1, false}, {{"c", "c", "y"}, 100, true}}},
      {"more than a share at once", {{{"a", "a", ""}, 101, false}, {{"a", "a", ""}, 100, true}}},
  };
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget(800, kPace);
    std::list<BodyBudget::Grant> kept;
    std::size_t sum = 0;
    for (std::size_t i = 0; i < c.grows.size(); ++i) {
      const Grow& g = c.grows[i];
      kept.push_back(budget.open(g.holder, {}));
      EXPECT_EQ(kept.back().grow(g.bytes), g.granted) << "grow " << i;
      sum += g.granted ? g.bytes : 0;
    }
    EXPECT_EQ(budget.held(), sum);
  }
}

TEST(BodyBudget, AdmissionAndTheAccountAreCheckedAgainstWhatIsHeld) {
  BodyBudget budget(800, kPace);
  BodyBudget::Grant a = budget.open({"n", "a", ""}, {});
  ASSERT_TRUE(a.grow(90));
  EXPECT_TRUE(budget.admits({"n", "a", ""}, 10));
  EXPECT_FALSE(budget.admits({"n", "a", ""}, 11));
  EXPECT_FALSE(budget.admits({"n", "other", ""}, 11)) << "its network holds the same";
  EXPECT_TRUE(budget.admits({"m", "b", ""}, 100));
  // The account, once a gate finds it, counts what the grant holds already.
  BodyBudget::Grant b = budget.open({"m", "b", ""}, {});
  ASSERT_TRUE(b.grow(50));
  EXPECT_TRUE(b.count_account("x", 0));
  BodyBudget::Grant c = budget.open({"k", "c", ""}, {});
  ASSERT_TRUE(c.grow(60));
  EXPECT_FALSE(c.count_account("x", 0)) << "x would hold 110";
  EXPECT_EQ(budget.held_by("x"), 50u);
  // Room given back is room again.
  b = BodyBudget::Grant();
  EXPECT_EQ(budget.held_by("x"), 0u);
  EXPECT_TRUE(c.count_account("x", 40));
}

// The whole budget held by nine networks, one of them the largest: it may not take room
// for itself, and a smaller holder takes room from it, cutting its slowest body.
TEST(BodyBudget, WhenFullTheLargestHoldersSlowestGivesWay) {
  BodyBudget budget(900, kPace);  // a share is 112
  std::list<BodyBudget::Grant> held;
  std::vector<std::string> cut;
  const auto hold = [&](const std::string& network, const std::string& name, std::size_t bytes, std::size_t moved) {
    held.push_back(budget.open({network, network + "-address", ""}, [&cut, name] { cut.push_back(name); }));
    EXPECT_TRUE(held.back().grow(bytes)) << name;
    held.back().moved(moved);
    return std::prev(held.end());
  };
  for (int n = 0; n < 7; ++n) {
    hold("n" + std::to_string(n), "n" + std::to_string(n) + "-0", 50, 1000);
    hold("n" + std::to_string(n), "n" + std::to_string(n) + "-1", 50, 1000);
  }
  const auto largest_fast = hold("n7", "n7-fast", 55, 1000);
  const auto largest_slow = hold("n7", "n7-slow", 50, 1);
  hold("n8", "n8", 95, 1000);
  ASSERT_EQ(budget.held(), 900u);

  EXPECT_FALSE(largest_fast->grow(1)) << "the largest holder took room from others";
  EXPECT_TRUE(cut.empty());

  BodyBudget::Grant newcomer = budget.open({"m", "m", ""}, {});
  EXPECT_TRUE(newcomer.grow(50));
  EXPECT_EQ(cut, std::vector<std::string>{"n7-slow"});
  EXPECT_EQ(budget.held(), 900u);
  EXPECT_EQ(budget.held_by("n7"), 55u);
  // The cut grant holds nothing and grows no more.
  EXPECT_TRUE(largest_slow->cut());
  EXPECT_EQ(largest_slow->bytes(), 0u);
  EXPECT_FALSE(largest_slow->grow(1));
}

TEST(BodyBudget, AGrantWhoseHandlerRunsIsNeverCut) {
  BodyBudget budget(800, kPace);
  int cuts = 0;
  std::list<BodyBudget::Grant> held;
  for (int n = 0; n < 8; ++n) {
    held.push_back(budget.open({"n" + std::to_string(n), "a" + std::to_string(n), ""}, [&cuts] { ++cuts; }));
    ASSERT_TRUE(held.back().grow(100));
    held.back().running(true);
  }
  BodyBudget::Grant newcomer = budget.open({"m", "m", ""}, {});
  EXPECT_FALSE(newcomer.grow(1));
  EXPECT_EQ(cuts, 0);
  held.front().running(false);
  EXPECT_TRUE(newcomer.grow(1));
  EXPECT_EQ(cuts, 1);
}

// Grants grown, shrunk and dropped from several threads at once: the totals come back to
// nothing (a lost update would leave bytes held for good).
TEST(BodyBudget, GrantsFromManyThreadsBalance) {
  BodyBudget budget(1 << 20, kPace);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&budget, t] {
      for (int i = 0; i < 2000; ++i) {
        BodyBudget::Grant g = budget.open({"n" + std::to_string(t % 3), "a" + std::to_string(t), ""}, {});
        if (g.grow(1000)) g.shrink(400);
        g.grow(100);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(budget.held(), 0u);
}

// The budget's choice of whom to cut, made through its index, against the same choice made
// by scanning every grant: random grants from a dozen networks of one to three addresses
// grow, shrink, move, run and go, filling the budget over and over. The grants' moves are
// far apart in time at the pace (an hour each), so their starts, microseconds apart, never
// decide who is slowest except among equals, where the older goes first.
TEST(BodyBudget, ItsIndexChoosesAsAScanOfEveryGrantWould) {
  constexpr std::size_t kTotal = 2400, kShare = kTotal / 8;
  constexpr std::size_t kHour = 3600 * kPace;
  struct Plain {
    Holder holder;
    std::size_t bytes = 0, moved = 0;
    bool cut = false, running = false;
  };
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    BodyBudget budget(kTotal, kPace);
    std::vector<BodyBudget::Grant> grants;
    std::vector<Plain> plain;  // the same grants, in the order they were opened
    std::vector<std::size_t> cut, expected_cut;
    const auto held_by = [&plain](const std::string& key, bool by_network) {
      std::size_t sum = 0;
      for (const Plain& p : plain) sum += (by_network ? p.holder.network : p.holder.address) == key ? p.bytes : 0;
      return sum;
    };
    const auto cuttable = [](const Plain& p) { return !p.cut && !p.running && p.bytes > 0; };
    // The largest network (by all it holds, of those with a grant that may be cut; of equals
    // the greatest name), its address holding the most that may be cut, and that address's
    // grant least moved (of equals the oldest); none when that network is the grower's or
    // holds no more than it.
    const auto victim = [&](const Plain& grower) -> std::optional<std::size_t> {
      std::optional<std::pair<std::size_t, std::string>> network;
      for (const Plain& p : plain) {
        if (!cuttable(p)) continue;
        const std::pair<std::size_t, std::string> rank{held_by(p.holder.network, true), p.holder.network};
        if (!network || rank > *network) network = rank;
      }
      if (!network || network->second == grower.holder.network || network->first <= held_by(grower.holder.network, true)) {
        return std::nullopt;
      }
      std::map<std::string, std::size_t> addresses;
      for (const Plain& p : plain) {
        if (cuttable(p) && p.holder.network == network->second) addresses[p.holder.address] += p.bytes;
      }
      std::pair<std::size_t, std::string> address{0, ""};
      for (const auto& [name, bytes] : addresses) address = std::max(address, {bytes, name});
      std::optional<std::size_t> slowest;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        if (cuttable(plain[i]) && plain[i].holder.address == address.second &&
            (!slowest || plain[i].moved < plain[*slowest].moved)) {
          slowest = i;
        }
      }
      return slowest;
    };
    const auto plain_grow = [&](std::size_t i, std::size_t bytes) {
      Plain& g = plain[i];
      const std::size_t held = std::max(held_by(g.holder.network, true), held_by(g.holder.address, false));
      if (g.cut || held + bytes > kShare) return false;
      std::size_t all = 0;
      for (const Plain& p : plain) all += p.bytes;
      while (all + bytes > kTotal) {
        const auto v = victim(g);
        if (!v) return false;
        expected_cut.push_back(*v);
        all -= plain[*v].bytes;
        plain[*v].bytes = 0;
        plain[*v].cut = true;
      }
      g.bytes += bytes;
      return true;
    };
    for (int step = 0; step < 4000; ++step) {
      const std::size_t op = pick(10);
      if (grants.empty() || op < 2) {
        const std::string network = "n" + std::to_string(pick(12));
        plain.push_back({{network, network + "-a" + std::to_string(pick(3)), ""}});
        const std::size_t i = grants.size();
        grants.push_back(budget.open(plain.back().holder, [&cut, i] { cut.push_back(i); }));
        continue;
      }
      const std::size_t i = pick(grants.size());
      if (op < 6) {
        const std::size_t bytes = 1 + pick(120);
        ASSERT_EQ(grants[i].grow(bytes), plain_grow(i, bytes)) << "step " << step;
      } else if (op == 6) {
        const std::size_t bytes = pick(plain[i].bytes + 1);
        grants[i].shrink(bytes);
        plain[i].bytes -= bytes;
      } else if (op == 7) {
        const std::size_t hours = 1 + pick(4);
        grants[i].moved(hours * kHour);
        plain[i].moved += hours * kHour;
      } else if (op == 8) {
        plain[i].running = !plain[i].running;
        grants[i].running(plain[i].running);
      } else {
        grants[i] = BodyBudget::Grant();
        plain[i].bytes = 0;
        plain[i].cut = true;  // gone: never chosen again
      }
      ASSERT_EQ(cut, expected_cut) << "step " << step;
      std::size_t all = 0;
      for (const Plain& p : plain) all += p.bytes;
      ASSERT_EQ(budget.held(), all) << "step " << step;
    }
    EXPECT_GT(cut.size(), 100u) << "the budget was seldom full: the choice was hardly tried";
  }
}

// The slowest is the one furthest behind the pace for the time it has had, not the one
// that has moved least: an answer just made, not read yet, outlasts a body that has
// trickled far below the pace since long before.
TEST(BodyBudget, TheSlowestIsTheFurthestBehindThePaceNotTheNewest) {
  BodyBudget budget(900, kPace);  // a share is 112
  std::vector<std::string> cut;
  std::list<BodyBudget::Grant> held;
  const auto hold = [&](const std::string& network, const std::string& name, std::size_t bytes, std::size_t moved) {
    held.push_back(budget.open({network, network + "-address", ""}, [&cut, name] { cut.push_back(name); }));
    ASSERT_TRUE(held.back().grow(bytes)) << name;
    held.back().moved(moved);
  };
  // 100 bytes, an eightieth of a second at the pace, in the 50 ms before the answer is made.
  hold("n", "trickle", 56, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  hold("n", "answer just made", 56, 0);
  for (int i = 0; i < 7; ++i) hold("o" + std::to_string(i), "other", 100, 0);
  hold("p", "other", 88, 0);
  ASSERT_EQ(budget.held(), 900u);
  BodyBudget::Grant newcomer = budget.open({"m", "m", ""}, {});
  EXPECT_TRUE(newcomer.grow(50));
  EXPECT_EQ(cut, std::vector<std::string>{"trickle"});
}

}  // namespace
}  // namespace plavo_sync
