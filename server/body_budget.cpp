#include "body_budget.hpp"

#include <algorithm>
#include <utility>

namespace plavo_sync {

namespace {

std::size_t held_in(const std::unordered_map<std::string, std::size_t>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

void lower(std::unordered_map<std::string, std::size_t>& map, const std::string& key, std::size_t bytes) {
  const auto it = map.find(key);
  if (it == map.end()) return;
  it->second -= bytes;
  if (it->second == 0) map.erase(it);  // an address that holds nothing costs nothing
}

}  // namespace

BodyBudget::Grant::Grant(Grant&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(other.bytes_),
      address_(std::move(other.address_)),
      account_(std::move(other.account_)) {}

BodyBudget::Grant& BodyBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->give(*this);
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
    address_ = std::move(other.address_);
    account_ = std::move(other.account_);
  }
  return *this;
}

BodyBudget::Grant::~Grant() {
  if (budget_) budget_->give(*this);
}

std::optional<BodyBudget::Grant> BodyBudget::take(std::size_t bytes, const std::string& address,
                                                  const std::string& account) {
  std::lock_guard lock(mutex_);
  if (bytes > total_ - held_ || bytes > share() - std::min(share(), held_in(by_address_, address))) return std::nullopt;
  if (!account.empty() && bytes > share() - std::min(share(), held_in(by_account_, account))) return std::nullopt;
  if (bytes == 0) return Grant(nullptr, 0, {}, {});
  held_ += bytes;
  by_address_[address] += bytes;
  if (!account.empty()) by_account_[account] += bytes;
  return Grant(this, bytes, address, account);
}

void BodyBudget::give(const Grant& grant) {
  std::lock_guard lock(mutex_);
  held_ -= grant.bytes_;
  lower(by_address_, grant.address_, grant.bytes_);
  if (!grant.account_.empty()) lower(by_account_, grant.account_, grant.bytes_);
}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyBudget::held_by(const std::string& address_or_account) const {
  std::lock_guard lock(mutex_);
  return held_in(by_address_, address_or_account) + held_in(by_account_, address_or_account);
}

}  // namespace plavo_sync
