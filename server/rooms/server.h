// ringbound-rooms: name server, regional master server and game server behind one port.
//
// The URL path of the WebSocket picks the role: "/" (or "/name") is the name server, "/master"
// the master server of the region the client names in its Hello, "/game" the game server.
// Plain HTTP on the same port answers /metrics, /livez and /readyz. With a certificate and key
// in the settings the port speaks TLS (wss://, https://) instead.
//
// Threads: one event loop per thread (loop.h), one thread per core by default. A room is pinned
// to the loop with the fewest rooms when it opens; a connection is accepted onto the loops in
// turn and moves to its room's loop when it joins, so room logic and delivery need no locks.
// Loop 0 also runs the acceptor, the signals and the housekeeping timer.
#pragma once

#include "config.h"
#include "directory.h"
#include "loop.h"
#include "metrics.h"
#include "room_table.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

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
  std::string render_metrics() const;  // the counters plus the rooms per loop
  RoomTable& rooms() { return rooms_; }
  Directory& directory() { return *directory_; }
  PromiseBook& promises() { return promises_; }
  const std::string& ticket_secret() const { return secret_; }
  const std::string& admin_token() const { return admin_token_; }  // empty: admin requests are off
  bool draining() const { return draining_; }
  std::string game_url() const;
  std::string master_url() const;

  // Connections per address.
  bool admit_address(const std::string& address);
  void release_address(const std::string& address);

  // File descriptors. Every socket counts against a budget below the process's limit, so the
  // server never runs out inside an accept: past the budget a socket may still ask a probe
  // (a few at a time, the oldest shed for a newer one), in the reserve kept for them.
  void socket_opened() { ++sockets_; }
  void socket_closed() { --sockets_; }
  bool over_socket_budget() const { return sockets_.load() > socket_budget_; }
  void keep_for_probe(const std::shared_ptr<Session>& s);
  // Logs `what` at most once a second, with how many times it happened meanwhile.
  void log_limited(const char* event, const std::string& detail);

  // Bytes held by all connections for unfinished requests, frames and fragmented messages.
  // False (and nothing added) when `delta` would go past the limit.
  bool hold_unfinished(std::int64_t delta);

 private:
  void accept();
  void accept_later();  // after an accept failed (out of descriptors): a pause, not a spin
  void housekeeping();

  // Declared first, destroyed last: connections and rooms still queued on the loops when they
  // go use these.
  ServerConfig cfg_;
  Metrics metrics_;
  std::mutex mu_;
  std::unordered_map<std::string, int> per_address_;
  PromiseBook promises_{cfg_.max_promised_seats_per_address, cfg_.max_promised_seats};
  std::string secret_;
  std::string admin_token_;
  std::shared_ptr<SSL_CTX> tls_;
  std::atomic<bool> draining_{false};
  std::atomic<std::chrono::steady_clock::rep> drain_deadline_{0};  // steady clock ticks

  std::vector<std::unique_ptr<Loop>> loops_;
  RoomTable rooms_;
  std::unique_ptr<Directory> directory_;
  // On loop 0. Shutdown runs there too, so these need no lock.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::signal_set> signals_;
  std::optional<boost::asio::steady_timer> tick_;
  std::optional<boost::asio::steady_timer> accept_pause_;
  std::size_t next_loop_ = 0;
  std::uint16_t port_ = 0;

  std::atomic<int> sockets_{0};
  int socket_budget_ = 1 << 30;
  std::mutex probes_mu_;
  std::deque<std::weak_ptr<Session>> fd_probes_;  // oldest first
  std::mutex log_mu_;
  struct Limited {
    std::chrono::steady_clock::time_point last;
    std::uint64_t since_last = 0;
  };
  std::unordered_map<std::string, Limited> limited_logs_;
  std::atomic<std::int64_t> unfinished_{0};
};

}  // namespace ringbound::rooms
