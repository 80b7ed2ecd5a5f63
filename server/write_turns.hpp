// The turns at the Store's one writer, given to accounts in turn rather than to writes in
// arrival order: an account's writes wait in a queue of its own, and the writer, as it comes
// free, serves the account at the front of a round, which then goes to the back if it has
// more. So a write waits for at most one write of each other account waiting, however many
// each of them has queued.
//
// A write that waits holds one of the server's few workers, so waiting is bounded too: at
// most `max_waiting` writes wait at once. When that many wait, a newcomer takes the place of
// the newest waiting write of the account with the most waiting, provided that account would
// give way to the newcomer's own once its write waited too: it has more waiting than the
// newcomer's would then have, or as many and asked for more turns of late. The write it
// displaces, or else the newcomer, is refused with 503 server_busy. Writes beyond the bound
// are thus answered at once instead of holding workers that other accounts' requests need,
// and the account that holds the most waiting places gives way first; of accounts holding
// as many, the newcomer among them, the one that asked for the most turns of late (asks
// counted, refused ones too, halved every second), so a client that writes now and then is
// not the one to go beside accounts that keep asking.
//
// Safe from any thread. A Turn is held by one thread at a time and given back when it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace plavo_sync {

class WriteTurns {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (owner_) owner_->release();
    }

   private:
    friend class WriteTurns;
    explicit Turn(WriteTurns* owner) : owner_(owner) {}
    WriteTurns* owner_;
  };

  explicit WriteTurns(std::size_t max_waiting) : max_waiting_(max_waiting) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // Waits for `account`'s turn. ApiError 503 server_busy (Retry-After 1) when the waiting
  // places are full and this write, or a later newcomer, had to give way.
  Turn take(const std::string& account);
  // The turn when a place is free, without displacing anyone; none when there is none, or
  // when a newcomer displaced it while it waited. For writes that may be left out (a
  // device's last-seen time).
  std::optional<Turn> take_if_room(const std::string& account);
  // Waits for a turn outside the bound, never refused: the server's own upkeep (the sweep,
  // the start), which no client can multiply.
  Turn take_for_upkeep();

  // Whether a write of `account` taken now would wait its turn rather than be refused: a
  // look ahead, for refusing a request before its body is read and parsed.
  bool has_room(const std::string& account) const;
  // Writes waiting now (not the one holding the writer).
  std::size_t waiting() const;

 private:
  enum class State { waiting, granted, refused };
  struct Waiter {
    std::condition_variable wake;
    State state = State::waiting;
  };
  struct Queue {
    std::deque<Waiter*> waiters;
    std::uint64_t entered = 0;  // when it last joined the round: the last of holders_'s ties
  };
  // An account's place in holders_: waiting writes, turns asked for of late, when it joined.
  using Holding = std::tuple<std::size_t, std::uint64_t, std::uint64_t, std::string>;
  Holding holding(const std::string& account, const Queue& q) const;
  // Whether the account holding the most would give way to a write of `account` that has
  // asked `asked` turns of late, once that write waited.
  bool gives_way_to(const std::string& account, std::uint64_t asked) const;
  std::uint64_t asked_of(const std::string& account) const;
  // Counts a turn asked for by `account`, and once a second halves the counts.
  void note_asked(const std::string& account);

  // None only when the places are full and `may_displace` is false.
  std::optional<Turn> take(const std::string& account, bool may_displace);
  void enqueue(const std::string& account, Waiter& me);
  // Takes the account's oldest (or newest) waiting write out of its queue.
  Waiter* dequeue(const std::string& account, bool newest);
  void release();

  const std::size_t max_waiting_;
  mutable std::mutex mutex_;  // taken for a moment by every call; nothing is waited for while it is held
  bool busy_ = false;         // a Turn is out
  std::size_t waiting_ = 0;
  std::uint64_t clock_ = 0;
  std::map<std::string, Queue> queues_;      // accounts with writes waiting
  std::deque<std::string> round_;            // the same accounts, in the order they are served
  std::deque<Waiter*> upkeep_;               // served before the round, outside the bound
  // The same accounts by their Holding: the last is the one that gives way.
  std::set<Holding> holders_;
  // Turns asked for of late, by account: only accounts that asked within the last few
  // seconds, which the registrations per address bound.
  std::map<std::string, std::uint64_t> asked_;
  std::chrono::steady_clock::time_point halved_ = std::chrono::steady_clock::now();
};

}  // namespace plavo_sync
