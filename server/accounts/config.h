// Every setting of the accounts server, with the defaults a small deployment
// runs on. Flags and the --config file fill the same fields (see main.cpp).
#pragma once

#include <string>

#include "input_limits.h"
#include "passwords.h"
#include "store.h"

namespace ringbound::accounts {

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 8088;                       // 0: any free port (printed at start)
  std::string db = "accounts.db";        // file path, or postgresql://user@host:port/db
  std::string spool;                     // outbox spool folder; default "<db>.outbox" or "outbox"
  std::string public_url;                // how players reach us, for the reset link; default http://host:port
  std::string allow_origin = "*";        // CORS for the web build; bearer tokens, no cookies, so * is safe
  bool trust_forwarded_for = false;      // take the client address from X-Forwarded-For (behind a proxy only)
  unsigned http_threads = 32;            // request threads; writes wait on a commit, so more than cores
  int session_seconds = 30 * 86400;      // a session token's life
  int reset_seconds = 30 * 60;           // a reset link's life
  int account_failures = 5;              // failed logins per account name per window
  int address_failures = 50;             // failed logins per client address per window
  int failure_window_seconds = 900;
  int resets_per_hour = 3;               // reset messages per account per hour (more are dropped silently)
  int db_wait_seconds = 10;               // at start, keep trying an unreachable database this long
  std::string log_level = "info";
  InputLimits input;
  DataLimits data;
  HashSettings hash;
  StoreOptions store;
};

}  // namespace ringbound::accounts
