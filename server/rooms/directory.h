// Where rooms are found. The master's matchmaking (join random, create) and the game server's
// reports (players per room, rooms closing) go through this interface: in one process it reads
// the room table directly; in a cluster it is Redis, shared by stateless masters and by every
// game server (see redis_directory.cpp).
#pragma once

#include "room.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>
#include <optional>
#include <string>

namespace ringbound::rooms {

struct Assignment {
  std::string game_url;
  RoomInfo room;
  std::string ticket_id;
  bool created = false;
};

// Answers come through callbacks: at once in one process, from Redis's own thread in a cluster
// (callers post them back to their strand). No caller waits on Redis.
using AssignFn = std::function<void(std::optional<Assignment>)>;
using StatsFn = std::function<void(int rooms, int players)>;

class Directory {
 public:
  virtual ~Directory() = default;
  // Master side. Both promise the seat until `expires`. A `weak` promise (to an address that
  // keeps asking and never comes) is the first to give its seat up to someone else.
  virtual void join_random(const std::string& version, int region, std::chrono::milliseconds hold, bool weak,
                           AssignFn done) = 0;
  virtual void create(const RoomInfo& wanted, std::chrono::milliseconds hold, AssignFn done) = 0;
  virtual void lobby_stats(const std::string& version, int region, StatsFn done) = 0;
  // The holder of a ticket asked for another seat: the promise of this one ends.
  virtual void release(const std::string& room, const std::string& ticket_id) = 0;
  // Which of these (room, ticket) promises were kept (their ticket was used) meanwhile. In one
  // process the room says so itself; in a cluster the game server that admitted them did.
  virtual void still_promised(std::vector<std::pair<std::string, std::string>> /*promises*/,
                              std::function<void(std::vector<std::string> used)> done) {
    done({});
  }
  // Game-server side.
  virtual void players_changed(const RoomInfo& room, int players) = 0;
  virtual void seat_taken(const RoomInfo& /*room*/, const std::string& /*ticket_id*/) {}
  virtual void room_closed(const std::string& room) = 0;
  virtual bool ready() = 0;  // never blocks
  virtual void heartbeat() {}  // about once a second
};

// Seats promised to each client address and not yet taken, so one address cannot hoard the free
// seats of a region through many connections, nor all addresses together more than the server's
// total. A promise ends when its ticket is used (kept), replaced or expires (both unkept).
// An address whose promises keep ending unkept is a renewer: its next ones are weak.
class PromiseBook {
 public:
  PromiseBook(int per_address, int total) : limit_(per_address), total_(total) {}
  bool allow(const std::string& address);
  void add(const std::string& address, const std::string& room, const std::string& ticket_id,
           std::chrono::steady_clock::time_point expires);
  void forget(const std::string& ticket_id, bool kept);
  std::vector<std::pair<std::string, std::string>> of(const std::string& address);  // (room, ticket)
  // Promises of this address that ended unkept since its last kept one. From two on, what it is
  // promised next is weak: one honest retry (a join that found the room full) costs nothing.
  int unkept(const std::string& address);
  static constexpr int kWeakAfter = 2;

 private:
  void purge(std::chrono::steady_clock::time_point now);
  void strike(const std::string& address);
  struct Promise {
    std::string address;
    std::string room;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex mu_;
  int limit_;
  int total_;
  std::unordered_map<std::string, Promise> by_ticket_;
  std::unordered_map<std::string, int> per_address_;
  std::unordered_map<std::string, int> unkept_;
};

class RoomTable;
std::unique_ptr<Directory> make_local_directory(RoomTable& table, std::string game_url);
// The cluster's directory in Redis at cfg.redis, for cfg.role; nullptr, and `err` says why, if
// Redis does not answer or refuses our password.
struct ServerConfig;
std::unique_ptr<Directory> make_redis_directory(const ServerConfig& cfg, std::string& err);

}  // namespace ringbound::rooms
