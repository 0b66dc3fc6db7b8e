// Failed-login limits. A key (an account's name from one address, a client
// address, an account's name from anywhere) may fail `max_failures` times within
// `window`; after that it is refused until the window that holds the oldest
// counted failure has passed, and the answer says when.
//
// The counts live in this process's memory: one accounts process per deployment
// keeps them exact; several processes behind a balancer each keep their own, which
// multiplies the allowance by the process count (acceptable; shared state would
// cost a database round trip on every failed login). The table holds at most
// `max_keys` keys; when full, the keys whose latest failure is oldest go first, so
// a flood of fresh names never wipes the count of a key that failed recently.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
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
  // Failures of the key inside the window (at most max_failures are kept).
  std::size_t count(const std::string& key, Clock::time_point now = Clock::now());
  void record_failure(const std::string& key, Clock::time_point now = Clock::now());
  void clear(const std::string& key);
  std::size_t keys();

 private:
  struct Entry {
    std::deque<Clock::time_point> times;
    std::list<std::string>::iterator order;
  };
  Entry* live(const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);
  std::size_t max_failures_;
  std::chrono::seconds window_;
  std::size_t max_keys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> failures_;
  std::list<std::string> order_;  // keys by their latest failure, oldest first
};

}  // namespace ringbound::accounts
