// The failed-login table on its own: when it is full, the stalest keys go.
#include <gtest/gtest.h>

#include "rate_limiter.h"

namespace ringbound::accounts {
namespace {

TEST(AccountsLimiter, AFloodOfNewKeysPushesOutTheOldestNotTheFreshCounts) {
  using namespace std::chrono_literals;
  RateLimiter limiter(2, std::chrono::seconds(3600), 64);
  auto t0 = RateLimiter::Clock::now();
  for (int i = 0; i < 32; ++i) limiter.record_failure("old" + std::to_string(i), t0);
  // 32 accounts being guessed at, each at its limit.
  for (int i = 0; i < 32; ++i) {
    limiter.record_failure("victim" + std::to_string(i), t0 + 1s);
    limiter.record_failure("victim" + std::to_string(i), t0 + 2s);
  }
  ASSERT_EQ(limiter.keys(), 64u);
  // A spray of fresh names fills the table past its size.
  for (int i = 0; i < 16; ++i) limiter.record_failure("spray" + std::to_string(i), t0 + 3s);
  EXPECT_LE(limiter.keys(), 64u);
  for (int i = 0; i < 32; ++i)
    EXPECT_GT(limiter.retry_after("victim" + std::to_string(i), t0 + 4s), 0) << "victim" << i << " was reset";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(limiter.count("old" + std::to_string(i), t0 + 4s), 0u);
  EXPECT_EQ(limiter.count("spray15", t0 + 4s), 1u);
  // Touching a key makes it fresh again.
  limiter.record_failure("old20", t0 + 5s);
  for (int i = 0; i < 20; ++i) limiter.record_failure("more" + std::to_string(i), t0 + 6s);
  EXPECT_EQ(limiter.count("old20", t0 + 7s), 2u);
}

TEST(AccountsLimiter, LimitWindowAndClear) {
  using namespace std::chrono_literals;
  RateLimiter limiter(3, std::chrono::seconds(60));
  auto t = RateLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) limiter.record_failure("k", t + std::chrono::seconds(i));
  EXPECT_EQ(limiter.retry_after("k", t + 2s), 59);
  EXPECT_EQ(limiter.retry_after("k", t + 60s), 0);  // the first failure aged out
  EXPECT_EQ(limiter.count("k", t + 60s), 2u);
  limiter.clear("k");
  EXPECT_EQ(limiter.count("k", t + 2s), 0u);
}

}  // namespace
}  // namespace ringbound::accounts
