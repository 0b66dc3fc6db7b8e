#include "custom_data.h"

#include <limits>

namespace ringbound::accounts {

using nlohmann::json;

std::optional<ApiError> check_entry(std::string_view key, const json& value, const DataLimits& limits) {
  if (key.empty() || key.size() > limits.max_key_bytes)
    return ApiError{422, "invalid_key",
                    "Custom data keys are 1 to " + std::to_string(limits.max_key_bytes) + " characters"};
  for (char c : key) {
    // Only ASCII passes, so for an accepted key the byte count equals the character count.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    if (!ok)
      return ApiError{422, "invalid_key",
                      "Custom data key \"" + std::string(key) + "\" may hold only letters, digits, '_', '-' and '.'"};
  }
  if (value.is_boolean() || value.is_number_integer()) {
    // The parser holds non-negative integers as unsigned, so 9223372036854775807 passes and
    // 9223372036854775808 is refused here. Negative integers are already signed 64-bit.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return ApiError{422, "invalid_value", "Custom data \"" + std::string(key) + "\" is out of range"};
    return std::nullopt;
  }
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().size() > limits.max_string_bytes)
      return ApiError{422, "invalid_value", "Custom data \"" + std::string(key) + "\" is longer than " +
                                                std::to_string(limits.max_string_bytes) + " bytes"};
    return std::nullopt;
  }
  return ApiError{422, "invalid_value",
                  "Custom data \"" + std::string(key) + "\" must be a whole number, a text or true/false"};
}

std::optional<json> parse_stored(std::string_view stored) {
  // The parser checks UTF-8 inside strings too, so a damaged byte fails here.
  json doc = json::parse(stored.begin(), stored.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

ApiError data_damaged_error() {
  return ApiError{500, "data_damaged",
                  "This account's saved data is damaged on the server; it is kept as it is until an operator "
                  "repairs it"};
}

Result<json> apply_patch(std::string_view stored, const DataPatch& patch, const DataLimits& limits) {
  auto parsed = parse_stored(stored);
  if (!parsed) return data_damaged_error();
  json data = std::move(*parsed);
  for (const auto& change : patch.changes) {
    if (change.value) data[change.key] = *change.value;
    else data.erase(change.key);
  }
  if (data.size() > limits.max_keys)
    return ApiError{422, "data_limit", "At most " + std::to_string(limits.max_keys) + " custom data keys per player"};
  if (data.dump().size() > limits.max_total_bytes)
    return ApiError{422, "data_limit", "Custom data is limited to " + std::to_string(limits.max_total_bytes) +
                                           " bytes per player"};
  return data;
}

}  // namespace ringbound::accounts
