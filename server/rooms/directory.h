// Where rooms are found. The master's matchmaking (join random, create) and the game server's
// reports (players per room, rooms closing) go through this interface: in one process it reads
// the room table directly; in a cluster it is Redis, shared by stateless masters and by every
// game server (see redis_directory.cpp).
#pragma once

#include "room.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace ringbound::rooms {

struct Assignment {
  std::string game_url;
  RoomInfo room;
  std::string ticket_id;
  bool created = false;
};

class Directory {
 public:
  virtual ~Directory() = default;
  // Master side. Both promise the seat until `expires`.
  virtual std::optional<Assignment> join_random(const std::string& version, int region,
                                                std::chrono::milliseconds hold) = 0;
  virtual std::optional<Assignment> create(const RoomInfo& wanted, std::chrono::milliseconds hold) = 0;
  virtual std::pair<int, int> lobby_stats(const std::string& version, int region) = 0;  // rooms, players
  // Game-server side.
  virtual void players_changed(const RoomInfo& room, int players) = 0;
  virtual void room_closed(const std::string& room) = 0;
  virtual bool ready() = 0;
  virtual void heartbeat() {}  // about once a second
};

class RoomTable;
std::unique_ptr<Directory> make_local_directory(RoomTable& table, std::string game_url);

}  // namespace ringbound::rooms
