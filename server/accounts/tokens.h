// Bearer and reset tokens: 256 bits from the system CSPRNG, handed out in URL-safe
// base64 and stored only as their BLAKE2b-256 digest, so a copy of the database
// lets nobody sign in as anyone.
#pragma once

#include <string>
#include <string_view>

namespace ringbound::accounts {

bool crypto_init();                                // once per process, before any call below
std::string new_token();                           // 43 characters
std::string token_digest(std::string_view token);  // 64 hex characters
std::string new_user_id();                         // 32 hex characters, random

}  // namespace ringbound::accounts
