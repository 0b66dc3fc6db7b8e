// The bounds every request is held to. Each is a setting (see config.h) with a
// default that fits the game: a couple of dozen small entries per player.
#pragma once

#include <cstddef>

namespace ringbound::accounts {

struct InputLimits {
  std::size_t max_body_bytes = 16 * 1024;   // whole request body
  std::size_t min_user_name = 3;            // bytes
  std::size_t max_user_name = 64;           // bytes; the game also sends the name as e-mail
  std::size_t min_password = 8;             // bytes
  std::size_t max_password = 1024;          // bytes; argon2id takes any length, we don't
  std::size_t max_email = 254;              // bytes
  std::size_t max_json_depth = 8;           // nesting of objects/arrays in a body
};

struct DataLimits {
  std::size_t max_keys = 64;             // entries per player
  std::size_t max_key_bytes = 64;        // letters, digits, '_', '-', '.'
  std::size_t max_string_bytes = 256;    // a text value
  std::size_t max_total_bytes = 8 * 1024;  // the whole dictionary as stored JSON
};

}  // namespace ringbound::accounts
