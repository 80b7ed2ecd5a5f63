// The body budget's shares without a socket: no address or account past an eighth, the
// server past its whole, and room given back when its grant goes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "body_budget.hpp"

namespace plavo_sync {
namespace {

struct Take {
  const char* address;
  const char* account;
  std::size_t bytes;
  bool granted;
};

struct BudgetCase {
  const char* name;
  std::vector<Take> takes;  // in order, every grant kept
};

TEST(BodyBudget, NoAddressOrAccountHoldsMoreThanItsShare) {
  // 800 in all: a share is 100.
  const BudgetCase cases[] = {
      {"an address up to its share", {{"a", "", 60, true}, {"a", "", 40, true}, {"a", "", 1, false}, {"b", "", 100, true}}},
      {"one account from several addresses", {{"a", "x", 60, true}, {"b", "x", 40, true}, {"c", "x", 1, false},
                                              {"c", "y", 100, true}}},
      {"an account's share is its own", {{"a", "x", 100, true}, {"a", "y", 1, false}, {"b", "y", 100, true}}},
      {"the whole budget", {{"a", "", 100, true}, {"b", "", 100, true}, {"c", "", 100, true}, {"d", "", 100, true},
                            {"e", "", 100, true}, {"f", "", 100, true}, {"g", "", 100, true}, {"h", "", 100, true},
                            {"i", "", 1, false}}},
      {"nothing is always there", {{"a", "", 100, true}, {"a", "", 0, true}}},
      {"more than a share at once", {{"a", "", 101, false}, {"a", "", 100, true}}},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    BodyBudget budget(800);
    std::vector<BodyBudget::Grant> kept;
    for (std::size_t i = 0; i < c.takes.size(); ++i) {
      const Take& t = c.takes[i];
      auto grant = budget.take(t.bytes, t.address, t.account);
      EXPECT_EQ(grant.has_value(), t.granted) << "take " << i;
      if (grant) kept.push_back(std::move(*grant));
    }
    std::size_t sum = 0;
    for (const auto& g : kept) sum += g.bytes();
    EXPECT_EQ(budget.held(), sum);
  }
}

TEST(BodyBudget, RoomComesBackWhenItsGrantGoes) {
  BodyBudget budget(800);
  std::optional<BodyBudget::Grant> held = budget.take(100, "a", "x");
  ASSERT_TRUE(held);
  EXPECT_FALSE(budget.take(1, "a"));
  EXPECT_FALSE(budget.take(1, "b", "x"));
  // A grant moved is held once: only its last owner gives it back.
  BodyBudget::Grant moved = std::move(*held);
  held.reset();
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_EQ(budget.held_by("a"), 100u);
  { const BodyBudget::Grant gone = std::move(moved); }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.held_by("a"), 0u);
  EXPECT_EQ(budget.held_by("x"), 0u);
  EXPECT_TRUE(budget.take(100, "a", "x"));
}

}  // namespace
}  // namespace plavo_sync
