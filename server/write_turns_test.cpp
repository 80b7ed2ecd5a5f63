// The writer's turns on their own: accounts served in turn whatever each has queued, and
// the bound on waiting writes, which the account holding the most gives way to.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire.hpp"
#include "write_turns.hpp"

namespace plavo_sync {
namespace {

using namespace std::chrono_literals;

// Threads that each wait for a turn of their account and note, when they get it, who they
// are; or that they were refused.
class Writers {
 public:
  explicit Writers(WriteTurns& turns) : turns_(turns) {}
  ~Writers() {
    for (auto& t : threads_) t.join();
  }
  // Starts a write of `account` named `name` and waits until it waits.
  void start(const std::string& account, const std::string& name) {
    const std::size_t before = turns_.waiting();
    threads_.emplace_back([this, account, name] {
      try {
        const auto turn = turns_.take(account);
        std::lock_guard lock(mutex_);
        served_.push_back(name);
      } catch (const ApiError& e) {
        std::lock_guard lock(mutex_);
        refused_.push_back(name + " " + std::to_string(e.status));
      }
    });
    // It waits, or it displaced another and waits, or it was refused at once.
    for (int i = 0; i < 2000 && turns_.waiting() == before && refused_count() == refused_before_; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    refused_before_ = refused_count();
  }
  void finish() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  std::vector<std::string> served() const { return served_; }
  std::vector<std::string> refused() const { return refused_; }

 private:
  std::size_t refused_count() {
    std::lock_guard lock(mutex_);
    return refused_.size();
  }
  WriteTurns& turns_;
  std::mutex mutex_;
  std::vector<std::string> served_, refused_;
  std::size_t refused_before_ = 0;
  std::vector<std::thread> threads_;
};

TEST(WriteTurns, AccountsAreServedInTurnNotInArrivalOrder) {
  WriteTurns turns(16);
  Writers writers(turns);
  {
    const auto held = turns.take("holder");
    for (int i = 1; i <= 4; ++i) writers.start("crowd", "crowd-" + std::to_string(i));
    writers.start("other", "other-1");
    writers.start("bystander", "bystander-1");
    writers.start("other", "other-2");
  }
  writers.finish();
  // Each account's writes in their order; the accounts one after another.
  EXPECT_EQ(writers.served(), (std::vector<std::string>{"crowd-1", "other-1", "bystander-1", "crowd-2", "other-2",
                                                        "crowd-3", "crowd-4"}));
  EXPECT_TRUE(writers.refused().empty());
}

TEST(WriteTurns, WhenTheWaitingPlacesAreFullTheLargestHolderGivesWay) {
  WriteTurns turns(4);
  Writers writers(turns);
  std::thread upkeep;
  {
    const auto held = turns.take("holder");
    for (int i = 1; i <= 4; ++i) writers.start("crowd", "crowd-" + std::to_string(i));
    writers.start("bystander", "bystander-1");  // takes crowd-4's place
    writers.start("crowd", "crowd-5");          // the crowd holds 3 of 4, more than any other: refused
    writers.start("second", "second-1");        // takes crowd-3's place
    writers.start("bystander", "bystander-2");  // 1 against the crowd's 2: takes crowd-2's
    writers.start("third", "third-1");          // the bystander now holds the most: bystander-2 goes
    EXPECT_EQ(turns.waiting(), 4u);
    EXPECT_FALSE(turns.take_if_room("fourth").has_value()) << "room is never made for a write that may be left out";
    // Upkeep waits outside the bound and goes first.
    upkeep = std::thread([&] { const auto turn = turns.take_for_upkeep(); });
    while (turns.waiting() < 5) std::this_thread::sleep_for(1ms);
  }
  upkeep.join();
  writers.finish();
  EXPECT_EQ(writers.served(), (std::vector<std::string>{"crowd-1", "bystander-1", "second-1", "third-1"}));
  EXPECT_EQ(writers.refused(), (std::vector<std::string>{"crowd-4 503", "crowd-5 503", "crowd-3 503", "crowd-2 503",
                                                         "bystander-2 503"}));
  EXPECT_EQ(turns.waiting(), 0u);
}

TEST(WriteTurns, ANewcomerThatKeepsAskingGivesWayToWaitingAccountsThatAskedLess) {
  WriteTurns turns(2);
  // Turns asked for of late: 40 by one that keeps asking, 4 each by two others, 1 by a
  // quiet one; halving them all, should a second pass, keeps that order.
  for (int i = 0; i < 40; ++i) turns.take("keeps-asking");
  for (int i = 0; i < 3; ++i) {
    turns.take("first");
    turns.take("second");
  }
  Writers writers(turns);
  {
    const auto held = turns.take("holder");
    writers.start("first", "first-1");
    writers.start("second", "second-1");
    EXPECT_FALSE(turns.has_room("keeps-asking"));
    EXPECT_TRUE(turns.has_room("quiet"));
    writers.start("keeps-asking", "keeps-asking-1");  // refused at once: no waiting write is displaced
    EXPECT_EQ(writers.refused(), (std::vector<std::string>{"keeps-asking-1 503"}));
    writers.start("quiet", "quiet-1");  // takes the place of second-1, the newest of the two alike
    EXPECT_EQ(turns.waiting(), 2u);
  }
  writers.finish();
  EXPECT_EQ(writers.served(), (std::vector<std::string>{"first-1", "quiet-1"}));
  EXPECT_EQ(writers.refused(), (std::vector<std::string>{"keeps-asking-1 503", "second-1 503"}));
}

}  // namespace
}  // namespace plavo_sync
