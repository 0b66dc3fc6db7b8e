// The rooms this game server hosts, by name.
#pragma once

#include "loop.h"
#include "room.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ringbound::rooms {

class RoomTable {
 public:
  RoomTable(std::vector<std::unique_ptr<Loop>>& loops, Metrics& metrics) : loops_(loops), metrics_(metrics) {}

  // Finds the room, or opens it when `create` and it does not exist, pinned to the loop that
  // holds the fewest rooms.
  std::shared_ptr<Room> get(const RoomInfo& info, bool create);
  std::shared_ptr<Room> find(const std::string& name);
  std::vector<std::shared_ptr<Room>> all();
  void remove(const std::string& name);
  void clear();  // at shutdown

  RoomHooks hooks;  // set before the first room opens

 private:
  std::vector<std::unique_ptr<Loop>>& loops_;
  Metrics& metrics_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::vector<std::string> order_;  // creation order: join random fills older rooms first
};

}  // namespace ringbound::rooms
