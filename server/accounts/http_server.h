// The HTTP face of the accounts server: routes, JSON errors for everything that
// goes wrong, health and metrics endpoints, and an orderly stop.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "config.h"

namespace httplib {
class Server;
}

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

 private:
  void routes();
  ServerConfig config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<PasswordHasher> hasher_;
  std::unique_ptr<Metrics> metrics_;
  std::unique_ptr<Spool> spool_;
  std::unique_ptr<AccountService> service_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<bool> stopping_{false};
  std::thread maintenance_;
};

}  // namespace ringbound::accounts
