// Counters for /metrics (Prometheus text format). Plain atomics: every thread bumps them and
// the scrape reads them without stopping anyone. Rates (messages and bytes per second) are the
// scraper's job, from the *_total counters.
#pragma once

#include "server/common/prometheus.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace ringbound::rooms {

struct Metrics {
  std::atomic<std::int64_t> connections{0};
  std::atomic<std::uint64_t> connections_total{0};
  std::atomic<std::int64_t> rooms{0};
  std::atomic<std::int64_t> players{0};
  std::atomic<std::uint64_t> messages_in{0};
  std::atomic<std::uint64_t> messages_out{0};
  std::atomic<std::uint64_t> bytes_in{0};
  std::atomic<std::uint64_t> bytes_out{0};
  std::atomic<std::uint64_t> writes{0};
  std::atomic<std::int64_t> send_queue_bytes{0};
  std::atomic<std::uint64_t> drops_malformed{0};
  std::atomic<std::uint64_t> drops_rate{0};
  std::atomic<std::uint64_t> refused{0};  // authority checks that said no
  std::atomic<std::uint64_t> closed_slow{0};
  std::atomic<std::uint64_t> closed_rate{0};
  std::atomic<std::uint64_t> closed_oversize{0};
  std::atomic<std::uint64_t> closed_timeout{0};
  std::atomic<std::uint64_t> refused_address_limit{0};
  std::atomic<std::uint64_t> refused_socket_limit{0};  // past the file-descriptor budget, or shed for a probe
  std::atomic<std::uint64_t> closed_unfinished{0};     // past the bytes all unfinished messages may hold
  std::atomic<std::uint64_t> kicked{0};
  std::atomic<std::uint64_t> moved{0};  // connections that moved to their room's loop
  // How long a loop's tick takes to write out every room it flushes, and how long output a room
  // owes waits before it is written (the tick's own delay plus the time the loop was busy).
  metrics::Histogram tick_seconds;
  metrics::Histogram delivery_seconds;

  std::string render() const;
};

}  // namespace ringbound::rooms
