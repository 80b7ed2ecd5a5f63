// The pool's rounds: networks in turn, and within a network its addresses in turn.
#include "net/fair_pool.hpp"

#include <algorithm>
#include <utility>

namespace plavo_sync {

FairPool::FairPool(std::size_t workers) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, workers); ++i) threads_.emplace_back([this] { work(); });
}

FairPool::~FairPool() { join(); }

void FairPool::post(const std::string& network, const std::string& address, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (joined_) return;
    auto [net, new_network] = networks_.try_emplace(network);
    if (new_network) round_.push_back(network);
    auto [queue, new_address] = net->second.queues.try_emplace(address);
    if (new_address) net->second.round.push_back(address);
    queue->second.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FairPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (joining_) return;
    joining_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  // Posted from elsewhere after every worker had looked for more and gone; dropped outside
  // the lock, since what they hold may post again as it goes.
  std::unordered_map<std::string, Network> dropped;
  {
    std::lock_guard lock(mutex_);
    joined_ = true;
    dropped.swap(networks_);
    round_.clear();
  }
}

void FairPool::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return !round_.empty() || joining_; });
    if (round_.empty()) return;  // joining, and nothing left
    Job job = next();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

FairPool::Job FairPool::next() {
  const std::string network = std::move(round_.front());
  round_.pop_front();
  const auto net = networks_.find(network);
  Network& n = net->second;
  const std::string address = std::move(n.round.front());
  n.round.pop_front();
  const auto queue = n.queues.find(address);
  Job job = std::move(queue->second.front());
  queue->second.pop_front();
  // Served: each to the back of its round, if it has more.
  if (queue->second.empty()) {
    n.queues.erase(queue);
  } else {
    n.round.push_back(address);
  }
  if (n.round.empty()) {
    networks_.erase(net);
  } else {
    round_.push_back(network);
  }
  return job;
}

}  // namespace plavo_sync
