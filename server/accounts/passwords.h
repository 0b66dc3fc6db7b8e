// Password hashing: argon2id through libsodium. Each hash takes memory_mib of RAM
// and a core for tens of milliseconds, so a burst of logins could exhaust the host;
// a semaphore caps the hashes in flight and a request that cannot get a slot in
// time is told to come back (503 + Retry-After) instead of queueing without end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>

namespace ringbound::accounts {

struct HashSettings {
  std::size_t memory_mib = 19;  // OWASP's floor for argon2id; lower values are refused
  unsigned passes = 2;          // OWASP's floor with 19 MiB
  unsigned max_in_flight = 0;   // 0: one per hardware thread
  std::chrono::milliseconds slot_wait{5000};
};

struct HasherBusy : std::exception {
  const char* what() const noexcept override { return "too many password hashes in flight"; }
};

class PasswordHasher {
 public:
  explicit PasswordHasher(HashSettings settings);
  std::string hash(std::string_view password);  // throws HasherBusy
  bool verify(std::string_view stored_hash, std::string_view password);  // throws HasherBusy
  bool needs_rehash(std::string_view stored_hash) const;
  // Checks a password against a hash of nothing in particular: a login for a name
  // nobody has costs the same time as one with a wrong password.
  void verify_dummy(std::string_view password);
  int in_flight() const { return in_flight_.load(); }
  unsigned capacity() const { return capacity_; }
  const HashSettings& settings() const { return settings_; }

 private:
  class Slot;
  HashSettings settings_;
  unsigned capacity_;
  std::unique_ptr<std::counting_semaphore<4096>> slots_;
  std::atomic<int> in_flight_{0};
  std::string dummy_hash_;
};

}  // namespace ringbound::accounts
