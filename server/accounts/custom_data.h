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
// bounds. The stored text is trusted (we wrote it); an unreadable one counts as empty.
Result<nlohmann::json> apply_patch(std::string_view stored, const DataPatch& patch,
                                   const DataLimits& limits);

// The stored text of a dictionary, read back as JSON (an empty object if unreadable).
nlohmann::json parse_stored(std::string_view stored);

}  // namespace ringbound::accounts
