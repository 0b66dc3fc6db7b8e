// Pieces both services put on /metrics in the Prometheus text format: a latency histogram that
// any thread may feed without a lock, the process's own CPU, memory and open files, and the
// build it runs. Every name is given with the service's prefix, so one service's metrics never
// mix with the other's on a shared dashboard.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ringbound::metrics {

// Bucket bounds in seconds, from 0.5 ms to 10 s: wide enough for a room's tick (tens of ms) and
// for an HTTP request that waits on a password hash (hundreds of ms).
inline constexpr std::array<double, 14> kLatencyBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                       0.1,    0.25,  0.5,    1,     2.5,   5,    10};

class Histogram {
 public:
  void observe(std::chrono::nanoseconds d);
  // The _bucket, _sum and _count lines, each with `labels` (`route="login"`, or empty).
  // The # HELP and # TYPE lines are the caller's, once per family.
  void render(std::string& out, std::string_view name, std::string_view labels = {}) const;

 private:
  std::array<std::atomic<std::uint64_t>, kLatencyBounds.size() + 1> buckets_{};  // the last is +Inf
  std::atomic<std::uint64_t> sum_ns_{0};
  std::atomic<std::uint64_t> count_{0};
};

// # HELP / # TYPE of one family.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help);

// <prefix>_build_info{version,commit} 1, and <prefix>_process_cpu_seconds_total,
// _process_resident_memory_bytes, _process_open_fds, _process_start_time_seconds from /proc.
void render_process(std::string& out, std::string_view prefix);

}  // namespace ringbound::metrics
