// The account operations, free of HTTP: each takes a decoded request and returns
// the status and JSON body to answer with. The HTTP layer (http_server.cpp) only
// decodes, calls one of these, and writes the reply.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "metrics.h"
#include "outbox.h"
#include "passwords.h"
#include "rate_limiter.h"
#include "requests.h"
#include "store.h"

namespace ringbound::accounts {

struct Reply {
  int status = 200;
  nlohmann::json body;
  int retry_after = 0;
  int hold_ms = 0;  // the answer waits this long before it is sent (a slowed login)
};

Reply error_reply(const ApiError& e);

class AccountService {
 public:
  AccountService(const ServerConfig& config, Store& store, PasswordHasher& hasher, Spool& spool, Metrics& metrics);

  Reply register_user(const RegisterRequest& r);
  Reply login(const LoginRequest& r, const std::string& address);
  Reply me(const std::string& token);
  Reply update_data(const std::string& token, const DataPatch& patch);
  // The same without waiting for the commit: a missing token is refused at once;
  // otherwise the write is queued with the session check, done runs (on the store's
  // thread) once it is durable, and update_reply turns what it got into the answer.
  // Blocks only when the store does not queue session writes (queues_session_writes).
  std::optional<Reply> update_data_async(const std::string& token, DataPatch patch, Store::DataDone done);
  Reply update_reply(Result<nlohmann::json> result, std::exception_ptr failure);
  Reply logout(const std::string& token);
  // The player's own deletion: the session and the password again.
  Reply delete_me(const std::string& token, const DeleteAccountRequest& r, const std::string& address);
  // Operator requests (the admin routes check their token first).
  Reply admin_lookup(const std::string& user_name);
  Reply admin_ban(const std::string& user_name, bool banned);
  Reply admin_delete(const std::string& user_name);
  Reply start_reset(const ResetStartRequest& r);
  Reply confirm_reset(const ResetConfirmRequest& r);
  void purge();
  void rekey_legacy_names();  // at start: accounts made under the old name rule get their new key

 private:
  std::optional<UserRow> session_owner(const std::string& token);
  std::optional<UserRow> find_user(const std::string& user_name);
  Reply damaged(const UserRow& user, const char* route);  // logs it and refuses
  void deliver_reset(const std::string& user_name);  // on the spool thread
  const ServerConfig& config_;
  Store& store_;
  PasswordHasher& hasher_;
  Spool& spool_;
  Metrics& metrics_;
  RateLimiter pair_failures_;     // one account name from one address
  RateLimiter address_failures_;  // one address, every name
  RateLimiter account_failures_;  // one account name, every address: slows, never refuses
  RateLimiter known_addresses_;   // addresses that signed in to an account lately
  RateLimiter reset_requests_;
};

}  // namespace ringbound::accounts
