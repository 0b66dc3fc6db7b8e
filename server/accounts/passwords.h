// Password hashing: argon2id. Each hash takes memory_mib of RAM and a core for tens
// of milliseconds, so a burst of logins could exhaust the host; a semaphore caps the
// hashes in flight and a request that cannot get a slot in time is told to come back
// (503 + Retry-After) instead of queueing without end.
//
// Each slot owns its work memory for the life of the hasher. Mapping and unmapping
// 19 MiB per hash (what libsodium does) makes the hashing threads of one process wait
// on each other for the address space: after a restart, when every player signs in at
// once, a process kept under two cores busy however many it had. The hashes run
// through libargon2, which takes the memory from us; the encoded strings are the ones
// libsodium writes and reads ($argon2id$v=19$m=..,t=..,p=1$salt$hash), so stored
// hashes verify unchanged, and any other form still goes to libsodium.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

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
  ~PasswordHasher();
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
  struct WorkArea;
  WorkArea* take_area();
  void give_back(WorkArea* area);

  HashSettings settings_;
  unsigned capacity_;
  std::unique_ptr<std::counting_semaphore<4096>> slots_;
  std::atomic<int> in_flight_{0};
  std::mutex areas_mutex_;
  std::vector<std::unique_ptr<WorkArea>> areas_;  // every area made so far
  std::vector<WorkArea*> free_areas_;             // those no hash is using
  std::string dummy_hash_;
};

}  // namespace ringbound::accounts
