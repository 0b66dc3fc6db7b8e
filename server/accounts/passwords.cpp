#include "passwords.h"

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tokens.h"

namespace ringbound::accounts {

namespace {

constexpr std::size_t kSaltBytes = crypto_pwhash_SALTBYTES;  // what libsodium writes: 16
constexpr std::size_t kHashBytes = 32;  // what libsodium writes
constexpr std::uint32_t kVersion = ARGON2_VERSION_13;

// libargon2 asks for its memory through callbacks that carry no context of their own;
// the calling thread says which area the hash it is about to run may use.
thread_local std::uint8_t* t_area = nullptr;
thread_local std::size_t t_area_bytes = 0;

int lend_area(std::uint8_t** memory, std::size_t bytes) {
  if (t_area == nullptr || bytes > t_area_bytes) return ARGON2_MEMORY_ALLOCATION_ERROR;
  *memory = t_area;
  return ARGON2_OK;
}
void keep_area(std::uint8_t*, std::size_t) {}  // the area outlives the hash; libargon2 has wiped it

// The parts of "$argon2id$v=19$m=<kib>,t=<passes>,p=1$<salt>$<hash>" (base64 without padding).
struct Encoded {
  std::uint32_t memory_kib = 0, passes = 0, lanes = 0;
  std::uint8_t salt[64] = {};
  std::size_t salt_len = 0;
  std::uint8_t hash[64] = {};
  std::size_t hash_len = 0;
};

bool take(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

bool take_number(std::string_view& s, std::uint32_t& out) {
  if (s.empty() || s[0] < '1' || s[0] > '9') return false;  // no sign, no leading zeros
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{}) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool take_base64(std::string_view& s, std::uint8_t* out, std::size_t cap, std::size_t& len) {
  std::size_t n = std::min(s.find('$'), s.size());
  if (n == 0) return false;
  const char* end = nullptr;
  if (sodium_base642bin(out, cap, s.data(), n, nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != s.data() + n)
    return false;
  s.remove_prefix(n);
  return true;
}

// Only the one form this server writes; anything else is left to libsodium.
bool decode(std::string_view s, Encoded& e) {
  return take(s, "$argon2id$v=19$m=") && take_number(s, e.memory_kib) && take(s, ",t=") &&
         take_number(s, e.passes) && take(s, ",p=") && take_number(s, e.lanes) && take(s, "$") &&
         take_base64(s, e.salt, sizeof e.salt, e.salt_len) && take(s, "$") &&
         take_base64(s, e.hash, sizeof e.hash, e.hash_len) && s.empty() && e.lanes == 1 &&
         e.salt_len >= ARGON2_MIN_SALT_LENGTH && e.hash_len >= 16;
}

std::string base64(const std::uint8_t* bin, std::size_t len) {
  std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bin, len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

struct PasswordHasher::WorkArea {
  explicit WorkArea(std::size_t n) : bytes(n), memory(static_cast<std::uint8_t*>(std::aligned_alloc(64, n))) {}
  ~WorkArea() { std::free(memory); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  std::size_t bytes;
  std::uint8_t* memory;
};

// A place in the queue of hashes and the work memory that goes with it.
class PasswordHasher::Slot {
 public:
  explicit Slot(PasswordHasher& h) : h_(h) {
    if (!h_.slots_->try_acquire_for(h_.settings_.slot_wait)) throw HasherBusy{};
    area_ = h_.take_area();
    if (area_ == nullptr) {
      h_.slots_->release();
      throw HasherBusy{};  // out of memory: the same answer as a full queue, try again later
    }
    h_.in_flight_.fetch_add(1);
  }
  ~Slot() {
    h_.in_flight_.fetch_sub(1);
    h_.give_back(area_);
    h_.slots_->release();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // argon2id of the password into out[0, out_len); false only on bad parameters.
  bool run(std::string_view password, const std::uint8_t* salt, std::size_t salt_len, std::uint32_t passes,
           std::uint32_t memory_kib, std::uint8_t* out, std::size_t out_len) {
    argon2_context c{};
    c.out = out;
    c.outlen = static_cast<std::uint32_t>(out_len);
    c.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));  // read only: no clear flag
    c.pwdlen = static_cast<std::uint32_t>(password.size());
    c.salt = const_cast<std::uint8_t*>(salt);
    c.saltlen = static_cast<std::uint32_t>(salt_len);
    c.t_cost = passes;
    c.m_cost = memory_kib;
    c.lanes = 1;
    c.threads = 1;
    c.version = kVersion;
    c.allocate_cbk = lend_area;
    c.free_cbk = keep_area;
    c.flags = ARGON2_DEFAULT_FLAGS;
    t_area = area_->memory;
    t_area_bytes = area_->bytes;
    int rc = argon2_ctx(&c, Argon2_id);
    t_area = nullptr;
    t_area_bytes = 0;
    return rc == ARGON2_OK;
  }
  std::size_t area_kib() const { return area_->bytes / 1024; }

 private:
  PasswordHasher& h_;
  WorkArea* area_ = nullptr;
};

PasswordHasher::PasswordHasher(HashSettings settings) : settings_(settings) {
  if (settings_.memory_mib < 19 || settings_.passes < 2)
    throw std::invalid_argument("argon2id needs at least 19 MiB and 2 passes");
  if (settings_.memory_mib > 4096) throw std::invalid_argument("argon2id memory above 4 GiB");
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  capacity_ = std::clamp(settings_.max_in_flight == 0 ? hw : settings_.max_in_flight, 1u, 4096u);
  slots_ = std::make_unique<std::counting_semaphore<4096>>(capacity_);
  dummy_hash_ = hash(new_token());
}

PasswordHasher::~PasswordHasher() = default;

// Areas are made on first need and kept: no more exist than hashes ever ran at once,
// never more than the capacity (each needs a slot first).
PasswordHasher::WorkArea* PasswordHasher::take_area() {
  std::lock_guard lock(areas_mutex_);
  if (!free_areas_.empty()) {
    WorkArea* a = free_areas_.back();
    free_areas_.pop_back();
    return a;
  }
  auto a = std::make_unique<WorkArea>(settings_.memory_mib * 1024 * 1024);
  if (a->memory == nullptr) return nullptr;
  areas_.push_back(std::move(a));
  return areas_.back().get();
}

void PasswordHasher::give_back(WorkArea* area) {
  std::lock_guard lock(areas_mutex_);
  free_areas_.push_back(area);
}

std::string PasswordHasher::hash(std::string_view password) {
  Slot slot(*this);
  std::uint8_t salt[kSaltBytes];
  randombytes_buf(salt, sizeof salt);
  std::uint8_t out[kHashBytes];
  auto kib = static_cast<std::uint32_t>(settings_.memory_mib * 1024);
  if (!slot.run(password, salt, sizeof salt, settings_.passes, kib, out, sizeof out)) throw HasherBusy{};
  std::string s = "$argon2id$v=19$m=" + std::to_string(kib) + ",t=" + std::to_string(settings_.passes) + ",p=1$" +
                  base64(salt, sizeof salt) + "$" + base64(out, sizeof out);
  sodium_memzero(out, sizeof out);
  return s;
}

bool PasswordHasher::verify(std::string_view stored_hash, std::string_view password) {
  if (stored_hash.size() >= crypto_pwhash_STRBYTES) return false;
  Slot slot(*this);
  Encoded e;
  if (decode(stored_hash, e) && e.memory_kib <= slot.area_kib() && e.memory_kib >= 8) {
    std::uint8_t out[sizeof e.hash];
    bool ok = slot.run(password, e.salt, e.salt_len, e.passes, e.memory_kib, out, e.hash_len) &&
              sodium_memcmp(out, e.hash, e.hash_len) == 0;
    sodium_memzero(out, sizeof out);
    return ok;
  }
  // Another form (another variant, an older version, more memory than ours): libsodium's own path.
  char stored[crypto_pwhash_STRBYTES] = {};
  std::copy(stored_hash.begin(), stored_hash.end(), stored);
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
