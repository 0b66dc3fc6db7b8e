/*
 * Draws random bytes and computes digests with libsodium, then encodes them as text in fixed
 * buffers that include room for the closing zero.
 */
#include "tokens.h"

#include <sodium.h>

namespace ringbound::accounts {

// sodium_init returns 1 when already initialised and -1 on failure, so a repeated call still gives
// true.
bool crypto_init() { return sodium_init() >= 0; }

std::string new_token() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(raw, sizeof raw);
  return out;
}

// No key or salt goes in, so equal tokens give equal digests.
std::string token_digest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::string new_user_id() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

}  // namespace ringbound::accounts
