// Failed-login limits. A key (an account's name, or a client address) may fail
// `max_failures` times within `window`; after that it is refused until the window
// that holds the oldest counted failure has passed, and the answer says when.
//
// The counts live in this process's memory: one accounts process per deployment
// keeps them exact; several processes behind a balancer each keep their own, which
// multiplies the allowance by the process count (acceptable; shared state would
// cost a database round trip on every failed login).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ringbound::accounts {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(std::size_t max_failures, std::chrono::seconds window, std::size_t max_keys = 100000);

  // Seconds until the key may try again; 0 when it may try now.
  int retry_after(const std::string& key, Clock::time_point now = Clock::now());
  void record_failure(const std::string& key, Clock::time_point now = Clock::now());
  void clear(const std::string& key);

 private:
  void prune(Clock::time_point now);
  std::size_t max_failures_;
  std::chrono::seconds window_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace ringbound::accounts
