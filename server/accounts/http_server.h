// The HTTP face of the accounts server: routes, JSON errors for everything that
// goes wrong, health and metrics endpoints, and an orderly stop.
//
// The network side is event driven (Boost.Beast): a few threads own every socket
// and never block, so a connection that sends nothing, or one byte at a time,
// costs memory and a timer but no thread. A request is handed to the request
// threads only once it has fully arrived; those run the blocking work (password
// hashes, database commits) and hand the answer back.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "config.h"

namespace ringbound::accounts {

class Store;
class PasswordHasher;
class Spool;
class Metrics;
class AccountService;

class AccountsServer {
 public:
  explicit AccountsServer(ServerConfig config);  // opens and migrates the database; throws on failure
  ~AccountsServer();
  int bind();   // returns the port (useful with port 0)
  void run();   // serves until stop(); returns after in-flight requests are answered
  void stop();  // safe from any thread
  const ServerConfig& config() const { return config_; }
  bool tls() const { return !config_.tls_cert.empty(); }
  // Reads the certificate and key again (SIGHUP): new connections get them, running ones keep
  // theirs; files that do not load keep the old ones and log why. The error text, or empty.
  std::string reload_tls();

  struct Net;  // the sockets, their threads and the routes (http_server.cpp)

 private:
  ServerConfig config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PasswordHasher> hasher_;
  std::unique_ptr<Metrics> metrics_;
  std::unique_ptr<Spool> spool_;
  std::unique_ptr<AccountService> service_;
  std::unique_ptr<Net> net_;
  std::atomic<bool> stopping_{false};
  std::thread maintenance_;
};

}  // namespace ringbound::accounts
