// What request bodies held in memory may take: one budget for the whole server, of which no
// one client address and no one account holds more than an eighth. Under pressure whoever
// holds the most is refused first, while everybody else goes on being served. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace plavo_sync {

class BodyBudget {
 public:
  // Room taken from the budget; given back when the grant goes, which is when the memory it
  // stands for goes.
  class Grant {
   public:
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&& other) noexcept;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant();
    std::size_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Grant(BodyBudget* budget, std::size_t bytes, std::string address, std::string account)
        : budget_(budget), bytes_(bytes), address_(std::move(address)), account_(std::move(account)) {}
    BodyBudget* budget_;
    std::size_t bytes_;
    std::string address_, account_;
  };

  explicit BodyBudget(std::size_t total) : total_(total) {}

  // Room for `bytes` held for `address` and, when it is known, `account` (empty: not yet
  // known, as before a token is checked); none when the server's budget, or the address's
  // or the account's share of it, has not that much left.
  std::optional<Grant> take(std::size_t bytes, const std::string& address, const std::string& account = {});

  std::size_t total() const { return total_; }
  // What one address or one account may hold at most.
  std::size_t share() const { return total_ / 8; }
  // What is held now, in all and for one address or account.
  std::size_t held() const;
  std::size_t held_by(const std::string& address_or_account) const;

 private:
  void give(const Grant& grant);

  const std::size_t total_;
  mutable std::mutex mutex_;  // guards what follows
  std::size_t held_ = 0;
  // Kept apart: an address and an account never share a name, but the two maps need not know it.
  std::unordered_map<std::string, std::size_t> by_address_, by_account_;
};

}  // namespace plavo_sync
