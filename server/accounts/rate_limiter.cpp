#include "rate_limiter.h"

namespace ringbound::accounts {

RateLimiter::RateLimiter(std::size_t max_failures, std::chrono::seconds window, std::size_t max_keys)
    : max_failures_(max_failures == 0 ? 1 : max_failures), window_(window), max_keys_(max_keys == 0 ? 1 : max_keys) {}

RateLimiter::Entry* RateLimiter::live(const std::string& key, Clock::time_point now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return nullptr;
  auto& times = it->second.times;
  while (!times.empty() && times.front() + window_ <= now) times.pop_front();
  return &it->second;
}

int RateLimiter::retry_after(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry* e = live(key, now);
  if (!e || e->times.size() < max_failures_) return 0;
  // Free again when enough old failures have aged out to drop below the limit.
  auto free_at = e->times[e->times.size() - max_failures_] + window_;
  auto wait = std::chrono::duration_cast<std::chrono::seconds>(free_at - now).count();
  return static_cast<int>(wait < 1 ? 1 : wait + 1);
}

std::size_t RateLimiter::count(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Entry* e = live(key, now);
  return e ? e->times.size() : 0;
}

void RateLimiter::record_failure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    if (failures_.size() >= max_keys_) prune(now);
    order_.push_back(key);
    it = failures_.emplace(key, Entry{{}, std::prev(order_.end())}).first;
  } else {
    order_.splice(order_.end(), order_, it->second.order);  // now the freshest
  }
  auto& times = it->second.times;
  times.push_back(now);
  // Only the last max_failures matter for the decision; keep no more.
  while (times.size() > max_failures_) times.pop_front();
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  order_.erase(it->second.order);
  failures_.erase(it);
}

std::size_t RateLimiter::keys() {
  std::lock_guard lock(mutex_);
  return failures_.size();
}

// Drops keys from the stale end: every key whose latest failure has left the
// window, and then the oldest ones until there is room for one more.
void RateLimiter::prune(Clock::time_point now) {
  while (!order_.empty()) {
    auto it = failures_.find(order_.front());
    bool expired = it->second.times.empty() || it->second.times.back() + window_ <= now;
    if (!expired && failures_.size() < max_keys_) break;
    failures_.erase(it);
    order_.pop_front();
  }
}

}  // namespace ringbound::accounts
