/*
 * Hashes and checks passwords with argon2id while a semaphore limits how many run at once. hash()
 * and verify() hold a Slot for the length of the libsodium call, and the Slot gives its place back
 * even when an exception is thrown. needs_rehash() takes no slot because it reads only the
 * parameters in the stored string.
 */
#include "passwords.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "tokens.h"

namespace ringbound::accounts {

class PasswordHasher::Slot {
 public:
  explicit Slot(PasswordHasher& h) : h_(h) {
    if (!h_.slots_->try_acquire_for(h_.settings_.slot_wait)) throw HasherBusy{};
    h_.in_flight_.fetch_add(1);
  }
  // Lowers the count before releasing, so in_flight_ never exceeds capacity_.
  ~Slot() {
    h_.in_flight_.fetch_sub(1);
    h_.slots_->release();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  PasswordHasher& h_;
};

PasswordHasher::PasswordHasher(HashSettings settings) : settings_(settings) {
  if (settings_.memory_mib < 19 || settings_.passes < 2)
    throw std::invalid_argument("argon2id needs at least 19 MiB and 2 passes");
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  // With 8 hardware threads, 0 gives 8 slots; 5000 is cut to 4096, the most the semaphore type can
  // hold.
  capacity_ = std::clamp(settings_.max_in_flight == 0 ? hw : settings_.max_in_flight, 1u, 4096u);
  slots_ = std::make_unique<std::counting_semaphore<4096>>(capacity_);
  // Needs slots_ to exist, since hash() takes a Slot. Using the current settings makes the dummy
  // check cost what a fresh hash costs.
  dummy_hash_ = hash(new_token());
}

std::string PasswordHasher::hash(std::string_view password) {
  Slot slot(*this);
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), settings_.passes,
                            settings_.memory_mib * 1024 * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw HasherBusy{};  // out of memory: the same answer as a full queue, try again later
  return out;
}

bool PasswordHasher::verify(std::string_view stored_hash, std::string_view password) {
  // Too long to be a libsodium hash, and it would overrun the buffer.
  if (stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  char stored[crypto_pwhash_STRBYTES] = {};
  std::copy(stored_hash.begin(), stored_hash.end(), stored);
  Slot slot(*this);
  // Cost parameters come from the stored string, so hashes made under older settings still verify.
  return crypto_pwhash_str_verify(stored, password.data(), password.size()) == 0;
}

bool PasswordHasher::needs_rehash(std::string_view stored_hash) const {
  if (stored_hash.size() >= crypto_pwhash_STRBYTES) return true;
  char stored[crypto_pwhash_STRBYTES] = {};
  std::copy(stored_hash.begin(), stored_hash.end(), stored);
  return crypto_pwhash_str_needs_rehash(stored, settings_.passes, settings_.memory_mib * 1024 * 1024) != 0;
}

void PasswordHasher::verify_dummy(std::string_view password) { (void)verify(dummy_hash_, password); }

}  // namespace ringbound::accounts
