// Counters for /metrics in the Prometheus text format. Lock-free on the hot path
// except the per-route table, which takes a short lock per request.
#pragma once

#include "server/common/prometheus.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ringbound::accounts {

class Metrics {
 public:
  // One answered request: its count by route and status, its time (arrival to answer, without
  // the deliberate hold that makes answers alike) by route.
  void request(const std::string& route, int status, std::chrono::nanoseconds took = {});
  std::atomic<std::uint64_t> registrations{0};
  std::atomic<std::uint64_t> logins_ok{0};
  std::atomic<std::uint64_t> logins_failed{0};
  std::atomic<std::uint64_t> rate_limited{0};
  std::atomic<std::uint64_t> logins_slowed{0};
  std::atomic<std::uint64_t> data_updates{0};
  std::atomic<std::uint64_t> resets_started{0};
  std::atomic<std::uint64_t> resets_confirmed{0};
  std::atomic<std::uint64_t> resets_dropped{0};
  std::atomic<std::uint64_t> store_unavailable{0};
  std::atomic<std::uint64_t> hasher_busy{0};
  std::atomic<std::uint64_t> spool_failures{0};
  std::atomic<std::uint64_t> data_damaged{0};
  std::atomic<std::uint64_t> deletions{0};
  std::atomic<std::uint64_t> bans{0};
  std::atomic<std::uint64_t> banned_refused{0};
  std::atomic<std::uint64_t> admin_refused{0};
  std::atomic<std::uint64_t> mail_sent{0};
  std::atomic<std::uint64_t> mail_failures{0};

  // Gauges and store counters are read at scrape time and passed in.
  std::string render(int hashes_in_flight, unsigned hash_capacity, std::uint64_t commits,
                     std::uint64_t writes, bool ready, std::int64_t outbox_waiting = -1,
                     std::uint64_t open_connections = 0) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::uint64_t> requests_;
  std::map<std::string, std::unique_ptr<metrics::Histogram>> latency_;  // by route
};

}  // namespace ringbound::accounts
