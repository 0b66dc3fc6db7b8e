// Every setting of the accounts server, with the defaults a small deployment
// runs on. Flags and the --config file fill the same fields (see main.cpp).
#pragma once

#include <string>
#include <vector>

#include "input_limits.h"
#include "mail.h"
#include "passwords.h"
#include "store.h"

namespace ringbound::accounts {

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 8088;                       // 0: any free port (printed at start)
  std::string db = "accounts.db";        // file path, or postgresql://user@host:port/db
  std::string spool;                     // outbox spool folder; default "<db>.outbox" or "outbox"
  std::string public_url;                // how players reach us, for the reset link; default http://host:port
  std::vector<std::string> allow_origins;  // page origins whose scripts may call the API (CORS); none by default
  std::string tls_cert;                  // PEM certificate chain; with tls_key, serve https only
  std::string tls_key;                   // PEM private key
  bool trust_forwarded_for = false;      // take the client address from X-Forwarded-For (behind a proxy only)
  unsigned http_threads = 32;            // request threads; writes wait on a commit, so more than cores
  unsigned io_threads = 0;               // network threads (0: one per core, at most 4); they never block
  int request_timeout_seconds = 10;      // a whole request, headers and body, must arrive within this
  unsigned max_connections = 10000;      // open connections at most
  unsigned connections_per_address = 64;  // open connections per client address at most
  int session_seconds = 30 * 86400;      // a session token's life
  int reset_seconds = 30 * 60;           // a reset link's life
  int account_failures = 5;              // failed logins per account name from one address per window
  int address_failures = 50;             // failed logins per client address per window
  int account_slowdown = 10;             // failed logins per account from all addresses before its logins slow down
  int failure_window_seconds = 900;
  int resets_per_hour = 3;               // reset messages per account per hour (more are dropped silently)
  int db_wait_seconds = 10;               // at start, keep trying an unreachable database this long
  std::string admin_token_file;          // enables /admin/v1/...: the token operators send as a bearer token
  std::string log_level = "info";
  InputLimits input;
  DataLimits data;
  HashSettings hash;
  StoreOptions store;
  SmtpSettings smtp;                     // a relay to send the outbox to; none: the spool folder
};

}  // namespace ringbound::accounts
