// One seedable random source per world. Integer ranges exclude their upper bound, float ranges
// include both ends, as game code expects.
#pragma once

#include <cstdint>
#include <random>

namespace rb {

class Random {
 public:
  explicit Random(uint64_t seed = 1) : rng_(seed) {}
  void seed(uint64_t s) { rng_.seed(s); }

  // [lo, hi) for integers; lo when hi <= lo.
  int range(int lo, int hi) {
    if (hi <= lo) return lo;
    return lo + int(next() % uint64_t(int64_t(hi) - lo));
  }
  // [lo, hi] for floats.
  float range(float lo, float hi) { return lo + (hi - lo) * value(); }
  // [0, 1]
  float value() { return float(next() >> 40) / float((1u << 24) - 1); }

 private:
  uint64_t next() { return rng_(); }
  std::mt19937_64 rng_;
};

}  // namespace rb
