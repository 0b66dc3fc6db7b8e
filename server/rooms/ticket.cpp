/*
 * Issues and checks the signed tickets that let the master role hand a client over to the game
 * role without shared session state. sign_ticket() writes the fields as JSON, turns them into hex
 * and appends a keyed hash after a dot; verify_ticket() goes the same way back, checking the hash
 * before it decodes anything. Both sides must use the same secret.
 */
#include "ticket.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <stdexcept>

namespace ringbound::rooms {

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

// Accepts just what hex() writes: an odd length or an upper-case digit gives nullopt. "4f" becomes
// 4 * 16 + 15 = 79.
std::optional<std::string> unhex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out(s.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// SHA-256 yields 32 bytes, so the result has 64 hex digits.
std::string mac(const std::string& payload, const std::string& secret) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), out, &len);
  return hex(out, len);
}

}  // namespace

// Returns two characters per byte, 32 for 16 bytes, and throws rather than return weak output when
// the generator fails.
std::string random_hex(int bytes) {
  unsigned char buf[64];
  if (bytes > 64 || RAND_bytes(buf, bytes) != 1) throw std::runtime_error("no randomness");
  return hex(buf, static_cast<std::size_t>(bytes));
}

std::uint64_t unix_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string sign_ticket(const Ticket& t, const std::string& secret) {
  nlohmann::json j = {{"room", t.room},       {"ver", t.version},  {"reg", t.region},
                      {"id", t.id},           {"exp", t.expires_ms}, {"new", t.create},
                      {"max", t.max_players}, {"vis", t.visible},  {"open", t.open},
                      {"clean", t.cleanup_on_leave}};
  std::string payload = j.dump();
  // Hex contains no dot, so the first dot in a ticket separates body and hash.
  std::string body = hex(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  return body + "." + mac(body, secret);
}

// Does not look at expires_ms; the caller must compare it with the clock.
std::optional<Ticket> verify_ticket(const std::string& text, const std::string& secret) {
  auto dot = text.find('.');
  if (dot == std::string::npos || text.size() > 2048) return std::nullopt;
  std::string body = text.substr(0, dot);
  std::string sig = text.substr(dot + 1);
  std::string want = mac(body, secret);
  // CRYPTO_memcmp needs equal lengths, and its running time does not tell how many characters
  // matched.
  if (sig.size() != want.size() || CRYPTO_memcmp(sig.data(), want.data(), sig.size()) != 0)
    return std::nullopt;
  auto payload = unhex(body);
  if (!payload) return std::nullopt;
  // A missing field or one of an unfitting type throws, and ends as nullopt like a bad signature.
  try {
    auto j = nlohmann::json::parse(*payload);
    Ticket t;
    t.room = j.at("room").get<std::string>();
    t.version = j.at("ver").get<std::string>();
    t.region = j.at("reg").get<int>();
    t.id = j.at("id").get<std::string>();
    t.expires_ms = j.at("exp").get<std::uint64_t>();
    t.create = j.at("new").get<bool>();
    t.max_players = j.at("max").get<int>();
    t.visible = j.at("vis").get<bool>();
    t.open = j.at("open").get<bool>();
    t.cleanup_on_leave = j.at("clean").get<bool>();
    return t;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace ringbound::rooms
