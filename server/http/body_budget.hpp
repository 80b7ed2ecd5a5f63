// What the bodies and answers held in memory may take: one budget for the whole server,
// counted in the bytes that are there (a body's as they arrive, an answer's once it is made),
// never in announced lengths, and given back as they are handled or written. No one client
// network, address or account holds more than an eighth of it. When it is full, a holder
// smaller than the largest takes its room from the largest network, within it from its
// largest address, by cutting that address's slowest body or answer (the one furthest behind
// the slowest pace); so a client that holds little is served however much the others hold.
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace plavo_sync {

// Whom a body or an answer counts against. The network is the address itself for IPv4.
struct Holder {
  std::string network, address;
  std::string account;  // empty until a gate has found it
};

class BodyBudget {
  struct Entry;

 public:
  using Clock = std::chrono::steady_clock;

  // The room of one request's body, then of its answer. It grows as bytes come and shrinks
  // as they go; what it holds is given back when it goes. Used by one thread at a time.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant();

    explicit operator bool() const { return budget_ != nullptr; }
    std::size_t bytes() const;
    // Whether it was cut to make room for someone else; it then holds nothing, grows no
    // more, and its request is being closed.
    bool cut() const;
    // `bytes` more; false when its network, address or account would pass its share, or
    // the budget is full and nobody holds more than its network does.
    bool grow(std::size_t bytes);
    // `bytes` more whatever its shares hold: for an answer its handler has already made,
    // which nothing may refuse any more. What passes a share then refuses that holder's
    // next requests until it is written; handlers make small answers outside room taken
    // first (GET's), so that is little.
    void hold(std::size_t bytes);
    void shrink(std::size_t bytes);
    // Counts it against the account as well, from now on; false when the account has not
    // room for what it holds and `first` more.
    bool count_account(const std::string& account, std::size_t first);
    // Starts it over as another body or answer: what moved, and when it started, tell which
    // of an address's is the slowest: the one that falls behind the slowest pace first.
    void restart();
    void moved(std::size_t bytes);
    // While its handler runs, its bytes are in use and it is never cut.
    void running(bool yes);

   private:
    friend class BodyBudget;
    Grant(BodyBudget* budget, std::list<Entry>::iterator entry) : budget_(budget), entry_(entry) {}
    void release();
    BodyBudget* budget_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  // `slowest_pace` (bytes a second) is what tells the slowest of an address's bodies and
  // answers: the one that falls behind it first.
  BodyBudget(std::size_t total, std::size_t slowest_pace) : total_(total), pace_(slowest_pace) {}

  // Whether a new request of `holder` may begin: each share it counts against has room for
  // `first` bytes. A request refused here is answered 503 before its body is read.
  bool admits(const Holder& holder, std::size_t first) const;
  // The room of a request that was admitted, holding nothing yet. `on_cut` runs (under the
  // budget's lock: it must only post work elsewhere) when it is cut for someone else.
  Grant open(Holder holder, std::function<void()> on_cut);

  std::size_t total() const { return total_; }
  // What one network, address or account may hold at most.
  std::size_t share() const { return total_ / 8; }
  // What is held now, in all and by one network, address or account.
  std::size_t held() const;
  std::size_t held_by(const std::string& key) const;

 private:
  // Of an address's grants that may be cut, the one furthest behind the slowest pace first:
  // by when it falls behind it, then by age.
  using BehindKey = std::pair<Clock::time_point, std::uint64_t>;

  struct Entry {
    Holder holder;
    std::size_t bytes = 0, moved = 0;
    Clock::time_point start = Clock::now();
    std::function<void()> on_cut;
    bool cut = false, running = false;
    std::uint64_t serial = 0;
    // How it stands in the index of what may be cut, while it is there.
    bool indexed = false;
    std::size_t indexed_bytes = 0;
    BehindKey indexed_key;
  };
  using Totals = std::unordered_map<std::string, std::size_t>;

  // The index of what may be cut (grants neither cut, nor running, nor empty), kept with
  // every change, so that choosing whom to cut takes a few map operations: the networks
  // with something to cut by what they hold in all; within each, its addresses by what
  // they hold that may be cut; within each address, its grants by how far behind they are.
  // With 4,096 grants holding the whole budget a cut takes about 1 µs, where a scan of them
  // took 130-290 µs under the lock; keeping it costs a read's grow, move and shrink about
  // 0.5 µs more (0.2 to 0.77 µs).
  struct AddressIndex {
    std::size_t cuttable = 0;
    std::map<BehindKey, Entry*> grants;
  };
  struct NetworkIndex {
    std::size_t cuttable = 0;
    std::set<std::pair<std::size_t, std::string>> addresses;  // (cuttable, address)
    std::unordered_map<std::string, AddressIndex> by_address;
  };

  // All of these with mutex_ held.
  std::size_t fits(const Entry& e, std::size_t bytes) const;
  void add(Entry& e, std::size_t bytes);
  void remove(Entry& e, std::size_t bytes);
  // Every change to an entry, or to what its network holds, goes between these two: the
  // first takes the entry (and its network's rank) out of the index, the second puts them
  // back as they are now.
  void unindex(Entry& e);
  void reindex(Entry& e);
  // After what it moved, or its start, changed: its place among its address's grants.
  void rekey(Entry& e);
  BehindKey behind(const Entry& e) const;
  // Cuts the slowest body or answer of the largest holder, when that holder is larger than
  // `e`'s network; false when there is none.
  bool cut_for(const Entry& e);

  const std::size_t total_, pace_;
  mutable std::mutex mutex_;  // guards what follows
  std::size_t held_ = 0;
  // Kept apart: the same text never names two kinds of holder, but the maps need not know it.
  Totals by_network_, by_address_, by_account_;
  std::list<Entry> entries_;  // node-based: a Grant's iterator stays valid, and so do the index's pointers
  std::uint64_t next_serial_ = 0;
  std::set<std::pair<std::size_t, std::string>> networks_;  // (held in all, network) of those in network_index_
  std::unordered_map<std::string, NetworkIndex> network_index_;  // only networks with something to cut
};

}  // namespace plavo_sync
