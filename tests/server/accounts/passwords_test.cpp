// The hasher keeps its own work memory and runs argon2id through libargon2; what it
// writes and reads must stay libsodium's strings, or every stored account breaks.
#include "passwords.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

namespace ringbound::accounts {
namespace {

PasswordHasher& hasher() {
  static PasswordHasher h([] {
    if (sodium_init() < 0) std::abort();
    HashSettings s;
    s.max_in_flight = 4;
    return s;
  }());
  return h;
}

std::string sodium_hash(const std::string& password, unsigned passes, std::size_t mib, int alg) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), passes, mib * 1024 * 1024, alg) != 0) return {};
  return out;
}

// Written by libsodium before the hasher changed (a stored hash, parameters of the day).
TEST(Passwords, StoredLibsodiumHashVerifies) {
  const std::string stored = "$argon2id$v=19$m=19456,t=2,p=1$zmMfC+ecTwU/6supnk5eOA$EOlKDiKaayghTX7i8WCY6u/MRY2Ixkc9oSxIZxGp6aY";
  EXPECT_TRUE(hasher().verify(stored, "pw"));
  EXPECT_FALSE(hasher().verify(stored, "pW"));
  EXPECT_FALSE(hasher().verify(stored, ""));
  EXPECT_FALSE(hasher().needs_rehash(stored));
}

TEST(Passwords, OursAndLibsodiumsReadEachOther) {
  for (std::string pw : {std::string("correct horse"), std::string(""), std::string("\xc3\xa9t\xc3\xa9"),
                         std::string(200, 'x')}) {
    std::string ours = hasher().hash(pw);
    EXPECT_TRUE(ours.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << ours;
    EXPECT_EQ(crypto_pwhash_str_verify(ours.c_str(), pw.data(), pw.size()), 0) << ours;
    EXPECT_NE(crypto_pwhash_str_verify(ours.c_str(), "other", 5), 0);
    EXPECT_FALSE(hasher().needs_rehash(ours));

    std::string theirs = sodium_hash(pw, 2, 19, crypto_pwhash_ALG_ARGON2ID13);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(hasher().verify(theirs, pw));
    EXPECT_FALSE(hasher().verify(theirs, pw + "!"));
  }
}

// Same password, same salt: the same string as libsodium's, to the byte.
TEST(Passwords, SameSaltGivesLibsodiumsString) {
  std::string theirs = sodium_hash("same salt", 2, 19, crypto_pwhash_ALG_ARGON2ID13);
  // Our hash under their salt: verify recomputes it from the salt in the string, so a
  // hash that differed by one bit would fail here; the string's own form is checked above.
  EXPECT_TRUE(hasher().verify(theirs, "same salt"));
  std::string tampered = theirs;
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(hasher().verify(tampered, "same salt"));
}

// Strings of other forms still verify (through libsodium), and none is taken for another.
TEST(Passwords, OtherFormsAndBadStrings) {
  struct Case {
    std::string stored;
    bool ok;
  };
  std::string more_memory = sodium_hash("pw", 2, 32, crypto_pwhash_ALG_ARGON2ID13);
  std::string three_passes = sodium_hash("pw", 3, 19, crypto_pwhash_ALG_ARGON2ID13);
  std::string argon2i = sodium_hash("pw", 3, 19, crypto_pwhash_ALG_ARGON2I13);
  std::string good = hasher().hash("pw");
  std::string tail = good.substr(good.rfind('$', good.rfind('$') - 1));  // "$salt$hash"
  std::vector<Case> cases = {
      {more_memory, true},
      {three_passes, true},
      {argon2i, true},
      {good, true},
      {good.substr(0, good.size() - 1), false},
      {good + "A", false},
      {good.substr(0, good.rfind('$')), false},
      {"$argon2id$v=19$m=019456,t=2,p=1" + tail, false},
      {"$argon2id$v=19$m=19456,t=2,p=2" + tail, false},
      {"$argon2id$v=19$m=4,t=2,p=1" + tail, false},
      {"", false},
      {"$argon2id$", false},
      {std::string(300, '$'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasher().verify(c.stored, "pw"), c.ok) << c.stored;
  EXPECT_TRUE(hasher().needs_rehash(more_memory));
  EXPECT_TRUE(hasher().needs_rehash(argon2i));
}

// More threads than slots, each hashing and verifying: every one gets its answer, none
// sees another's memory.
TEST(Passwords, ThreadsShareTheAreas) {
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::string pw = "player " + std::to_string(t);
      for (int i = 0; i < 3; ++i) {
        std::string h = hasher().hash(pw);
        ok[static_cast<std::size_t>(t)] += hasher().verify(h, pw) && !hasher().verify(h, pw + "x");
      }
    });
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 3);
  EXPECT_EQ(hasher().in_flight(), 0);
}

}  // namespace
}  // namespace ringbound::accounts
