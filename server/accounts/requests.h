// Decoding of request bodies. Everything a client sends passes through here before
// the service sees it: size, nesting, JSON syntax, field names, types and bounds are
// checked, and each refusal names the field and what was expected.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_limits.h"
#include "result.h"

namespace ringbound::accounts {

struct RegisterRequest {
  std::string user_name;
  std::string password;
  std::string email;
};

struct LoginRequest {
  std::string user_name;
  std::string password;
};

struct ResetStartRequest {
  std::string user_name;
};

struct ResetConfirmRequest {
  std::string token;
  std::string password;
};

struct DeleteAccountRequest {
  std::string password;
};

// An operator's request about one account, named as players name it.
struct AdminUserRequest {
  std::string user_name;
};

// One change to the custom data: a value to store, or nullopt to remove the key.
struct DataChange {
  std::string key;
  std::optional<nlohmann::json> value;
};
struct DataPatch {
  std::vector<DataChange> changes;
};

Result<RegisterRequest> decode_register(std::string_view body, const InputLimits&);
Result<LoginRequest> decode_login(std::string_view body, const InputLimits&);
Result<ResetStartRequest> decode_reset_start(std::string_view body, const InputLimits&);
Result<ResetConfirmRequest> decode_reset_confirm(std::string_view body, const InputLimits&);
Result<DeleteAccountRequest> decode_delete_account(std::string_view body, const InputLimits&);
Result<AdminUserRequest> decode_admin_user(std::string_view body, const InputLimits&);
Result<DataPatch> decode_data_patch(std::string_view body, const InputLimits&, const DataLimits&);

// "Bearer <token>" -> token; empty when the header is missing or malformed.
std::string bearer_token(std::string_view authorization_header);

// The form a user name is unique under: Unicode NFKC with case folding, then the
// confusable skeleton, so "Ann", "ANN", "ａｎｎ", "Аnn" (Cyrillic А) and "ᴀnn" are
// one player ("Änn" is another).
std::string name_key(std::string_view user_name);
// The key of accounts made under the rule before that: NFKC with case folding only.
std::string folded_name_key(std::string_view user_name);
// The key of accounts made before both (ASCII letters folded, nothing else).
std::string legacy_name_key(std::string_view user_name);

}  // namespace ringbound::accounts
