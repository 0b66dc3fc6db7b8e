#include "rate_limiter.h"

namespace ringbound::accounts {

RateLimiter::RateLimiter(std::size_t max_failures, std::chrono::seconds window, std::size_t max_keys)
    : max_failures_(max_failures == 0 ? 1 : max_failures), window_(window), max_keys_(max_keys) {}

int RateLimiter::retry_after(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  auto& times = it->second;
  while (!times.empty() && times.front() + window_ <= now) times.pop_front();
  if (times.size() < max_failures_) return 0;
  // Free again when enough old failures have aged out to drop below the limit.
  auto free_at = times[times.size() - max_failures_] + window_;
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(free_at - now).count();
  return static_cast<int>(wait < 1 ? 1 : wait + 1);
}

void RateLimiter::record_failure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (failures_.size() >= max_keys_) prune(now);
  auto& times = failures_[key];
  times.push_back(now);
  // Only the last max_failures matter for the decision; keep no more.
  while (times.size() > max_failures_) times.pop_front();
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

// O(keys), run only when the table is full: an address spraying random names cannot
// grow our memory without bound; if everything is still fresh, the oldest half goes.
void RateLimiter::prune(Clock::time_point now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (it->second.empty() || it->second.back() + window_ <= now) it = failures_.erase(it);
    else ++it;
  }
  if (failures_.size() >= max_keys_) {
    std::size_t drop = failures_.size() / 2;
    for (auto it = failures_.begin(); it != failures_.end() && drop > 0; --drop) it = failures_.erase(it);
  }
}

}  // namespace ringbound::accounts
