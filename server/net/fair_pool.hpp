// The workers that run the routes' gates and handlers and move an upload's or a download's
// pieces, shared between client networks and addresses in turn rather than between jobs in
// arrival order. A job waits in a queue of its address, which waits in a round of its
// network's addresses; a free worker takes the next network of the round of networks, and
// of it the job of the address whose turn it is; each goes to the back of its round if it
// has more. So a job waits for at most one job of each other network, however many jobs a
// crowd has queued: a client that asks now and then is served beside connections by the
// thousand that keep asking, and the /64s of one IPv6 /48, one network, share one turn.
//
// Safe from any thread; a job may post others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plavo_sync {

class FairPool {
 public:
  using Job = std::move_only_function<void()>;

  // Starts `workers` threads (at least one).
  explicit FairPool(std::size_t workers);
  // Joins, if join() was not called.
  ~FairPool();
  FairPool(const FairPool&) = delete;
  FairPool& operator=(const FairPool&) = delete;

  // Queues `job` for the client at `address` of `network` (client_key, client_network).
  void post(const std::string& network, const std::string& address, Job job);
  // Runs every job queued, also those they post meanwhile, then ends the threads. A job
  // posted after that is dropped unrun.
  void join();

 private:
  struct Network {
    std::unordered_map<std::string, std::deque<Job>> queues;  // addresses with jobs waiting
    std::deque<std::string> round;                            // the same addresses, in their turn
  };

  void work();
  // The job whose turn it is; the caller holds mutex_ and has made sure one is waiting.
  Job next();

  std::mutex mutex_;  // guards what follows; no job runs while it is held
  std::condition_variable wake_;
  std::unordered_map<std::string, Network> networks_;  // networks with jobs waiting
  std::deque<std::string> round_;                      // the same networks, in their turn
  bool joining_ = false;
  bool joined_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace plavo_sync
