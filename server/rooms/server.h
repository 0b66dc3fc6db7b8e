// ringbound-rooms: name server, regional master server and game server behind one port.
//
// The URL path of the WebSocket picks the role: "/" (or "/name") is the name server, "/master"
// the master server of the region the client names in its Hello, "/game" the game server.
// Plain HTTP on the same port answers /metrics, /livez and /readyz.
//
// Threads: one io_context run by a thread per core. Each connection and each room is its own
// strand, so a connection's handlers and a room's handlers never run concurrently with
// themselves, and neither needs a lock.
#pragma once

#include "config.h"
#include "directory.h"
#include "metrics.h"
#include "room_table.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ringbound::rooms {

class Session;

class Server {
 public:
  explicit Server(ServerConfig cfg);
  ~Server();

  // Binds the port; returns an error text or empty. Call once before run().
  std::string listen();
  std::uint16_t port() const { return port_; }
  // Serves until stop() or SIGTERM/SIGINT finishes a graceful shutdown.
  void run();
  // Graceful: stops accepting, tells every connection why, waits for them, then returns run().
  void stop();

  const ServerConfig& config() const { return cfg_; }
  Metrics& metrics() { return metrics_; }
  RoomTable& rooms() { return rooms_; }
  Directory& directory() { return *directory_; }
  PromiseBook& promises() { return promises_; }
  const std::string& ticket_secret() const { return secret_; }
  bool draining() const { return draining_; }
  std::string game_url() const;
  std::string master_url() const;

  // Connections per address.
  bool admit_address(const std::string& address);
  void release_address(const std::string& address);
  void track(const std::shared_ptr<Session>& s);
  void untrack(const Session* s);

 private:
  void accept();
  void housekeeping();

  ServerConfig cfg_;
  boost::asio::io_context io_;
  // The acceptor, the signals, the housekeeping timer and shutdown share one strand: they touch
  // each other (shutdown closes the acceptor and re-arms the timer) from any worker thread.
  boost::asio::strand<boost::asio::io_context::executor_type> control_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer tick_;
  std::uint16_t port_ = 0;
  Metrics metrics_;
  RoomTable rooms_;
  std::unique_ptr<Directory> directory_;
  PromiseBook promises_{cfg_.max_promised_seats_per_address};
  std::string secret_;
  std::atomic<bool> draining_{false};
  std::atomic<std::chrono::steady_clock::rep> drain_deadline_{0};  // steady clock ticks

  std::mutex mu_;
  std::unordered_map<std::string, int> per_address_;
  std::unordered_map<const Session*, std::weak_ptr<Session>> sessions_;
};

}  // namespace ringbound::rooms
