// The pool's turns without a server: a job of a client that asks now and then runs after
// at most one job of each crowd, however many the crowds have queued, and every job runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "net/fair_pool.hpp"

namespace plavo_sync {
namespace {

using namespace std::chrono_literals;

struct Queued {
  const char* network;
  const char* address;
  int jobs;
};

struct TurnCase {
  const char* name;
  std::vector<Queued> crowd;  // queued in this order, before the newcomer
  Queued newcomer;            // one job
  std::size_t at_most_before;  // jobs of the crowd that may run before the newcomer's
};

// One worker, held while the crowd and the newcomer queue, so that the order of the
// turns alone decides when the newcomer's job runs.
TEST(FairPool, ANewcomersJobWaitsForAtMostOneJobOfEachOtherNetwork) {
  const TurnCase cases[] = {
      {"one address's backlog", {{"10.0.0.1", "10.0.0.1", 500}}, {"10.0.0.9", "10.0.0.9", 1}, 1},
      {"three addresses' backlogs", {{"10.0.0.1", "10.0.0.1", 200}, {"10.0.0.2", "10.0.0.2", 200}, {"10.0.0.3", "10.0.0.3", 200}},
       {"10.0.0.9", "10.0.0.9", 1}, 3},
      // The /64s of one /48 share one network's turn: a newcomer of another network waits
      // for one of their jobs, not one of each.
      {"many /64s of one /48",
       {{"2001:db8:5::/48", "2001:db8:5:1::/64", 100},
        {"2001:db8:5::/48", "2001:db8:5:2::/64", 100},
        {"2001:db8:5::/48", "2001:db8:5:3::/64", 100},
        {"2001:db8:5::/48", "2001:db8:5:4::/64", 100}},
       {"2001:db8:77::/48", "2001:db8:77::/64", 1}, 1},
      // Within a network its addresses take turns: a quiet /64 beside a busy one of the same /48.
      {"a quiet address of a busy network", {{"2001:db8:5::/48", "2001:db8:5:1::/64", 300}},
       {"2001:db8:5::/48", "2001:db8:5:2::/64", 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    pool.post("hold", "hold", [&holding, released] {
      holding.set_value();
      released.wait();
    });
    holding.get_future().wait();
    std::mutex mutex;
    std::vector<std::string> order;
    const auto job = [&](const char* who) {
      return [&mutex, &order, who] {
        std::lock_guard lock(mutex);
        order.emplace_back(who);
      };
    };
    std::size_t crowd_jobs = 0;
    for (const auto& q : c.crowd) {
      for (int i = 0; i < q.jobs; ++i) pool.post(q.network, q.address, job("crowd"));
      crowd_jobs += static_cast<std::size_t>(q.jobs);
    }
    pool.post(c.newcomer.network, c.newcomer.address, job("newcomer"));
    release.set_value();
    pool.join();
    ASSERT_EQ(order.size(), crowd_jobs + 1) << "every job runs";
    const auto at = static_cast<std::size_t>(std::find(order.begin(), order.end(), "newcomer") - order.begin());
    EXPECT_LE(at, c.at_most_before);
  }
}

// Jobs run on as many threads as the pool was given: four that each wait for all four to
// have started end only when they run at once.
TEST(FairPool, RunsAsManyJobsAtOnceAsItHasWorkers) {
  FairPool pool(4);
  std::mutex mutex;
  std::condition_variable all_in;
  int started = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < 4; ++i) {
    pool.post("10.0.0.1", "10.0.0.1", [&] {
      std::unique_lock lock(mutex);
      ++started;
      all_in.notify_all();
      if (all_in.wait_for(lock, 10s, [&] { return started == 4; })) ++met;
    });
  }
  pool.join();
  EXPECT_EQ(met, 4);
}

// A join runs what is queued and what the jobs post while it runs, then ends.
TEST(FairPool, JoinRunsEveryJobQueuedAndEveryJobTheyPost) {
  std::atomic<int> ran{0};
  {
    FairPool pool(3);
    for (int i = 0; i < 300; ++i) {
      const std::string address = "10.0.0." + std::to_string(i % 7);
      pool.post(address, address, [&pool, &ran, address] {
        ++ran;
        pool.post(address, address, [&ran] { ++ran; });
      });
    }
    pool.join();
    EXPECT_EQ(ran, 600);
  }
  EXPECT_EQ(ran, 600);
}

}  // namespace
}  // namespace plavo_sync
