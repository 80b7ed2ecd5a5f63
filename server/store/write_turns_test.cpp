// The writer's turns on their own: networks, addresses and accounts served in turn whatever
// each has queued, and the bound on waiting writes, which the one holding the most gives way
// to, never a network with nothing waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/wire.hpp"
#include "store/write_turns.hpp"

namespace plavo_sync {
namespace {

using namespace std::chrono_literals;

// Threads that each wait for a turn and note, when they get it, who they are; or that they
// were refused.
class Writers {
 public:
  explicit Writers(WriteTurns& turns) : turns_(turns) {}
  ~Writers() {
    for (auto& t : threads_) t.join();
  }
  // Starts a write of `who` named `name` and waits until it waits or was refused.
  void start(const Writer& who, const std::string& name) {
    const std::size_t before = turns_.waiting();
    threads_.emplace_back([this, who, name] {
      try {
        const auto turn = turns_.take(who);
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
  void start(const std::string& account, const std::string& name) { start(Writer{account, "10.0.0.1"}, name); }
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
    const auto held = turns.take(Writer{"holder", "10.0.0.9"});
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

struct Arrival {
  const char* account;
  const char* address;
  const char* name;
};

struct TurnsCase {
  const char* title;
  std::size_t places;
  std::vector<Arrival> arrivals;  // in this order, while the writer is held
  std::vector<std::string> served, refused;
  std::vector<Arrival> asked_before = {};  // writes served one at a time before, each an ask
};

// A failing case names itself by its title.
void PrintTo(const TurnsCase& c, std::ostream* out) { *out << c.title; }

class WriteTurnsCases : public ::testing::TestWithParam<TurnsCase> {};

TEST_P(WriteTurnsCases, ServeAndRefuseAsTheHoldingsSay) {
  const TurnsCase& c = GetParam();
  WriteTurns turns(c.places);
  Writers writers(turns);
  for (const Arrival& a : c.asked_before) turns.take(Writer{a.account, a.address});
  {
    const auto held = turns.take(Writer{"holder", "192.0.2.1"});
    for (const Arrival& a : c.arrivals) writers.start(Writer{a.account, a.address}, a.name);
    EXPECT_EQ(writers.refused(), c.refused) << "while the writer is held";
  }
  writers.finish();
  EXPECT_EQ(writers.served(), c.served);
  EXPECT_EQ(writers.refused(), c.refused);
  EXPECT_EQ(turns.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, WriteTurnsCases,
    ::testing::Values(
        TurnsCase{"an account with nothing waiting always takes a place, from the account holding the most",
                  4,
                  {{"crowd", "10.0.0.1", "crowd-1"},
                   {"crowd", "10.0.0.1", "crowd-2"},
                   {"crowd", "10.0.0.1", "crowd-3"},
                   {"crowd", "10.0.0.1", "crowd-4"},
                   {"bystander", "10.0.0.1", "bystander-1"},  // takes crowd-4's place
                   {"crowd", "10.0.0.1", "crowd-5"},          // the crowd holds the most itself: refused
                   {"second", "10.0.0.1", "second-1"},        // takes crowd-3's
                   {"bystander", "10.0.0.1", "bystander-2"},  // 2 against 2, the crowd not twice as eager: refused
                   {"third", "10.0.0.1", "third-1"}},         // takes crowd-2's
                  {"crowd-1", "bystander-1", "second-1", "third-1"},
                  {"crowd-4 503", "crowd-5 503", "crowd-3 503", "bystander-2 503", "crowd-2 503"}},
        TurnsCase{"of networks alike, the one whose accounts asked more gives way, however seldom each asks",
                  2,
                  {{"a1", "10.0.0.1", "a1"},
                   {"bystander", "10.0.0.2", "bystander"},
                   {"a2", "10.0.0.1", "a2"},          // 1 each, 10.0.0.1 asked more: only a1 may go, as alike
                   {"a3", "10.0.0.1", "a3"},          // refused too, never the bystander's place
                   {"a4", "10.0.0.1", "a4"},          // likewise
                   {"quiet", "10.0.0.3", "quiet"}},   // 10.0.0.1 asked 4 times to its 1: a1 goes
                  {"bystander", "quiet"},
                  {"a2 503", "a3 503", "a4 503", "a1 503"}},
        TurnsCase{"a crowd of accounts that each ask once never displaces another address's write",
                  3,
                  {{"c1", "10.0.0.1", "c1"},
                   {"c2", "10.0.0.1", "c2"},
                   {"c3", "10.0.0.1", "c3"},
                   {"bystander", "10.0.0.2", "bystander"},  // the crowd's address holds 3: c3 goes
                   {"c4", "10.0.0.1", "c4"},                // its own accounts hold one each: refused
                   {"c5", "10.0.0.1", "c5"},                // likewise, never the bystander's place
                   {"c6", "10.0.0.3", "c6"}},               // a third address: c2 goes
                  {"c1", "bystander", "c6"},
                  {"c3 503", "c4 503", "c5 503", "c2 503"}},
        TurnsCase{"the /64s of one /48 share one network's turn",
                  8,
                  {{"a1", "2001:db8:1:1::/64", "a1"},
                   {"a2", "2001:db8:1:2::/64", "a2"},
                   {"a3", "2001:db8:1:3::/64", "a3"},
                   {"bystander", "2001:db8:2:1::/64", "bystander"},
                   {"v4", "10.0.0.1", "v4"}},
                  {"a1", "bystander", "v4", "a2", "a3"},
                  {}},
        TurnsCase{"networks give way before accounts: a new account of a network holding as many is refused",
                  3,
                  {{"x1", "10.0.0.1", "x1"},
                   {"y1", "10.0.0.2", "y1"},
                   {"y2", "10.0.0.2", "y2"},
                   {"x2", "10.0.0.1", "x2"},   // 2 against 2, as many asks: refused
                   {"z1", "10.0.0.3", "z1"}},  // a network holding nothing: y2 goes
                  {"x1", "y1", "z1"},
                  {"x2 503", "y2 503"}},
        TurnsCase{"an account asking from another network never takes a place of its own account's",
                  2,
                  {{"a", "10.0.0.1", "a-1"}, {"a", "10.0.0.1", "a-2"}, {"a", "10.0.0.2", "a-3"}},
                  {"a-1", "a-2"},
                  {"a-3 503"}},
        TurnsCase{"a write of an account already waiting takes a place only from a holder two ahead",
                  3,
                  {{"crowd", "10.0.0.1", "crowd-1"},
                   {"crowd", "10.0.0.1", "crowd-2"},
                   {"other", "10.0.0.2", "other-1"},
                   {"other", "10.0.0.2", "other-2"},   // 2 against 2: refused
                   {"third", "10.0.0.3", "third-1"},   // nothing waiting: crowd-2 goes
                   {"third", "10.0.0.3", "third-2"}},  // 2 against 1 each: refused
                  {"crowd-1", "other-1", "third-1"},
                  {"other-2 503", "crowd-2 503", "third-2 503"}},
        TurnsCase{"a network with nothing waiting takes a place beside networks holding one each, "
                  "however often it asked",
                  2,
                  {{"u1", "10.0.0.1", "u1"},
                   {"u2", "10.0.0.2", "u2"},
                   {"bystander", "10.0.0.9", "bystander"}},  // asked 6 times to their 1: u2 goes
                  {"u1", "bystander"},
                  {"u2 503"},
                  {{"bystander", "10.0.0.9", "b"}, {"bystander", "10.0.0.9", "b"}, {"bystander", "10.0.0.9", "b"},
                   {"bystander", "10.0.0.9", "b"}, {"bystander", "10.0.0.9", "b"}}}),
    [](const ::testing::TestParamInfo<TurnsCase>& info) { return "case" + std::to_string(info.index); });

TEST(WriteTurns, UpkeepWaitsOutsideTheBoundAndGoesFirst) {
  WriteTurns turns(1);
  Writers writers(turns);
  std::thread upkeep;
  std::vector<std::string> order;
  std::mutex order_mutex;
  {
    const auto held = turns.take(Writer{"holder", "10.0.0.9"});
    writers.start("waiting", "waiting-1");
    upkeep = std::thread([&] {
      const auto turn = turns.take_for_upkeep();
      std::lock_guard lock(order_mutex);
      order.push_back("upkeep");
    });
    while (turns.waiting() < 2) std::this_thread::sleep_for(1ms);
  }
  upkeep.join();
  writers.finish();
  EXPECT_EQ(order, std::vector<std::string>{"upkeep"});
  EXPECT_EQ(writers.served(), std::vector<std::string>{"waiting-1"});
  EXPECT_TRUE(writers.refused().empty());
}

TEST(WriteTurns, ATurnPassedOnGoesToTheNextWaitingOrStaysWhenNoneWaits) {
  WriteTurns turns(4);
  auto held = turns.take(Writer{"first", "10.0.0.1"});
  EXPECT_FALSE(held.pass_on()) << "none waits: the turn is still held";
  std::atomic<bool> got{false};
  std::thread next([&] {
    const auto turn = turns.take(Writer{"second", "10.0.0.2"});
    got = true;
  });
  while (turns.waiting() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(got);
  EXPECT_TRUE(held.pass_on());
  next.join();
  EXPECT_TRUE(got);
  // The writer is free again: a turn is had at once.
  const auto again = turns.take(Writer{"third", "10.0.0.3"});
  EXPECT_EQ(turns.waiting(), 0u);
}

// Writes that passed their turn on keep their places until their commit, at most half of
// them: the rest stay for writes that wait, one of which gives way to a newcomer.
TEST(WriteTurns, WritesWaitingForASharedCommitKeepHalfThePlacesAtMost) {
  WriteTurns turns(4);
  Writers writers(turns);
  std::optional<WriteTurns::Turn> first(turns.take(Writer{"first", "10.0.0.1"}));
  std::vector<std::optional<WriteTurns::Turn>> passed;
  std::mutex passed_mutex;
  std::condition_variable got;
  std::vector<std::thread> sharers;
  for (const char* name : {"second", "third"}) {
    sharers.emplace_back([&, name] {
      WriteTurns::Turn t = turns.take(Writer{name, "10.0.0.2"});
      std::lock_guard lock(passed_mutex);
      passed.emplace_back(std::move(t));
      got.notify_all();
    });
    while (turns.waiting() == 0) std::this_thread::sleep_for(1ms);
    if (first) {
      EXPECT_TRUE(first->pass_on());
      first.reset();
    } else {
      std::unique_lock lock(passed_mutex);
      got.wait(lock, [&] { return passed.size() == 1; });
      EXPECT_TRUE(passed[0]->pass_on()) << "the second of four places";
    }
  }
  {
    std::unique_lock lock(passed_mutex);
    got.wait(lock, [&] { return passed.size() == 2; });
  }
  for (auto& t : sharers) t.join();
  // Two places wait for their commit; the third may not pass on, and keeps its turn.
  writers.start("waiting", "waiting-1");
  EXPECT_FALSE(passed[1]->pass_on());
  writers.start("fourth", "fourth-1");                            // the fourth place
  writers.start(Writer{"fifth", "10.0.0.5"}, "fifth-1");          // takes fourth-1's
  EXPECT_EQ(writers.refused(), std::vector<std::string>{"fourth-1 503"});
  turns.shared_done(2);
  writers.start("sixth", "sixth-1");  // two places free again: no one gives way
  EXPECT_EQ(writers.refused(), std::vector<std::string>{"fourth-1 503"});
  passed.clear();
  writers.finish();
  EXPECT_EQ(writers.served(), (std::vector<std::string>{"waiting-1", "fifth-1", "sixth-1"}));
}

}  // namespace
}  // namespace plavo_sync
