// The budget of bodies and answers without a socket: no network, address or account past
// an eighth, and when the whole is held, room taken from the largest holder's slowest.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include "body_budget.hpp"

namespace plavo_sync {
namespace {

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
    BodyBudget budget(800);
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
  BodyBudget budget(800);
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
  BodyBudget budget(900);  // a share is 112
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
  BodyBudget budget(800);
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
  BodyBudget budget(1 << 20);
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

}  // namespace
}  // namespace plavo_sync
