// The per-player dictionary of small values (gold, unlocked heroes, ...). The
// backend gives no key a meaning; it only keeps the dictionary within its bounds.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "input_limits.h"
#include "requests.h"
#include "result.h"

namespace ringbound::accounts {

// Checks one key/value as a client may send it: key characters and length; the value a
// whole number (64-bit), a text within the size bound, or true/false.
std::optional<ApiError> check_entry(std::string_view key, const nlohmann::json& value,
                                    const DataLimits& limits);

// Applies a patch to a stored dictionary and checks the whole result against the
// bounds. A stored text that does not read back (damaged JSON or UTF-8) is refused
// with data_damaged, and nothing is written over it: a save never replaces a
// player's progress with whatever survived.
Result<nlohmann::json> apply_patch(std::string_view stored, const DataPatch& patch,
                                   const DataLimits& limits);

// The stored text of a dictionary, read back as a JSON object; nothing when damaged.
std::optional<nlohmann::json> parse_stored(std::string_view stored);

// The refusal for an account whose stored data is damaged (the row is kept as it is).
ApiError data_damaged_error();

}  // namespace ringbound::accounts
