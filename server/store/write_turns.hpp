// The turns at the Store's one writer, shared between client networks, then client
// addresses, then accounts, in turn rather than between writes in arrival order: a write
// waits in a queue of its account, the account in a round of its address's accounts, the
// address in a round of its network's, the network in the round of networks. The writer, as
// it comes free, serves the network at the front, of it the address whose turn it is, of that
// the account whose turn it is; each goes to the back of its round if it has more. So a write
// waits for at most one write of each other network waiting, however many accounts or writes
// a crowd has there, and a client that writes now and then is served beside crowds that keep
// asking, however patiently they ask.
//
// A write that waits holds one of the server's few workers, so waiting is bounded too: at
// most `max_waiting` writes wait at once. When that many wait, the one who holds the most
// gives way: the network holding the most waiting writes, within it the address holding the
// most, within it the account, whose newest waiting write is refused with 503 server_busy.
// Of holders alike, the one that asked for the most turns of late gives way (asks counted,
// refused ones too, halved every second, for each network, address and account), then the
// one that joined its round last: a network whose crowd of accounts keeps asking gives way
// to one that asks now and then, however slowly each of the crowd's accounts asks.
// A network with nothing waiting always takes the largest holder's place, however often it
// asked: a client alone on its network is never refused beside crowds, whichever way their
// places are spread. Another newcomer takes that place when, at the first of network, address
// and account where its own differs from the largest holder, the largest would still hold
// more than its own once it waited, or as many and asked more than twice as often of late;
// else it is refused, on the header as a rule. So an account of a network that has writes
// waiting takes the place of a holder two ahead, or one ahead and asking more, and a crowd of
// accounts that each ask once is refused as the one network it is, rather than each of its
// accounts displacing a write of the crowd's own already read.
//
// Upkeep (the sweep, the start) waits outside the bound and goes first. A Turn may be
// passed straight on to the next write (pass_on), so that writes may share one commit; a
// write that passed its turn on and waits for that commit still holds a worker, so it keeps
// its place among the `max_waiting` until shared_done(), and at most half of them are held
// so: the rest stay for writes that wait, of which one may always give way.
// Safe from any thread. A Turn is held by one thread at a time and given back when it goes.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace plavo_sync {

// Who asks for a turn: the account, and the client address (client_key) its request came
// from; the network is derived from the address.
struct Writer {
  std::string account;
  std::string address;
};

// The network of a client key: an IPv6 /64 key ("a:b:c:d::/64") gives its /48; an IPv4
// address, or anything else, is its own network.
std::string network_of_key(const std::string& address);

class WriteTurns {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    ~Turn() {
      if (owner_) owner_->release(false);
    }
    // Hands the writer straight to the next write waiting, if any, and keeps a place for
    // this write until shared_done(): true when it did (the Turn is then given back), false
    // when none waits or half the places are held so (the Turn is still held).
    bool pass_on() {
      if (!owner_ || !owner_->release(true)) return false;
      owner_ = nullptr;
      return true;
    }

   private:
    friend class WriteTurns;
    explicit Turn(WriteTurns* owner) : owner_(owner) {}
    WriteTurns* owner_;
  };

  explicit WriteTurns(std::size_t max_waiting) : max_waiting_(max_waiting) {}
  WriteTurns(const WriteTurns&) = delete;
  WriteTurns& operator=(const WriteTurns&) = delete;

  // Waits for the writer's turn. ApiError 503 server_busy (Retry-After 1) when the waiting
  // places are full and this write, or a later newcomer, had to give way.
  Turn take(const Writer& who);
  // Waits for a turn outside the bound, never refused: the server's own upkeep (the sweep,
  // the start), which no client can multiply.
  Turn take_for_upkeep();

  // Whether a write of `who` taken now would wait its turn rather than be refused: a look
  // ahead, for refusing a request before its body is read and parsed.
  bool has_room(const Writer& who) const;
  // Writes waiting now (not the one holding the writer, nor those whose turn was passed on).
  std::size_t waiting() const;
  // `writes` that passed their turn on were committed: their places are free.
  void shared_done(std::size_t writes);

 private:
  enum class State { waiting, granted, refused };
  struct Waiter {
    std::condition_variable wake;
    State state = State::waiting;
  };
  // One level of the rounds: its members by name, each with what it holds, when it joined,
  // and the order they are served in.
  template <class Member>
  struct Level {
    std::map<std::string, Member> members;
    std::deque<std::string> round;
  };
  struct Account {
    std::deque<Waiter*> waiters;
    std::uint64_t joined = 0;
    std::size_t count() const { return waiters.size(); }
  };
  struct Address {
    Level<Account> accounts;
    std::size_t held = 0;
    std::uint64_t joined = 0;
    std::size_t count() const { return held; }
  };
  struct Network {
    Level<Address> addresses;
    std::size_t held = 0;
    std::uint64_t joined = 0;
    std::size_t count() const { return held; }
  };
  struct Place {
    std::string network, address, account;
  };

  enum Kind { kNetwork, kAddress, kAccount };
  std::uint64_t asked(Kind kind, const std::string& name) const;
  // Counts a turn asked for at each level, and once a second halves the counts.
  void note_asked(const Place& at);
  // The member of `level` that gives way first: holding the most, then asked the most.
  template <class L>
  auto largest(const L& level, Kind kind) const;
  // The waiting write a newcomer `who` would take the place of, or none when it is refused;
  // the caller holds mutex_ and the places are full.
  bool displaces(const Writer& who, const std::string& network, Place& victim) const;
  void enqueue(const Place& at, Waiter& me);
  // Takes the account's oldest (or newest) waiting write out of its queue; with `served`,
  // its account, address and network go to the back of their rounds if they have more.
  Waiter* dequeue(const Place& at, bool newest, bool served);
  // Gives the writer to the next write waiting; without one, only when `passing` is false
  // is the writer freed. With `passing`, the giver keeps a place, and only while fewer than
  // half are kept so. True when it went to a next.
  bool release(bool passing);
  // All places taken, by writes waiting or waiting for a commit they share.
  bool full() const { return waiting_ + sharing_ >= max_waiting_; }

  const std::size_t max_waiting_;
  mutable std::mutex mutex_;  // taken for a moment by every call; nothing is waited for while it is held
  bool busy_ = false;         // a Turn is out
  std::size_t waiting_ = 0;
  std::size_t sharing_ = 0;  // writes that passed their turn on, waiting for their commit
  std::uint64_t clock_ = 0;
  Level<Network> networks_;    // the networks with writes waiting (at most max_waiting_)
  std::deque<Waiter*> upkeep_; // served before the round, outside the bound
  // Turns asked for of late, by network, address and account: only those that asked within
  // the last few seconds, which the registrations per address bound.
  std::array<std::map<std::string, std::uint64_t>, 3> asked_;
  std::chrono::steady_clock::time_point halved_ = std::chrono::steady_clock::now();
};

}  // namespace plavo_sync
