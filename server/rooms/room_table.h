// The rooms this game server hosts, by name.
#pragma once

#include "room.h"

#include <boost/asio/io_context.hpp>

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
  RoomTable(boost::asio::io_context& io, Metrics& metrics) : io_(io), metrics_(metrics) {}

  // Finds the room, or opens it when `create` and it does not exist.
  std::shared_ptr<Room> get(const RoomInfo& info, bool create);
  std::shared_ptr<Room> find(const std::string& name);
  std::vector<std::shared_ptr<Room>> all();
  void remove(const std::string& name);

  RoomHooks hooks;  // set before the first room opens
  // With one worker thread every room and connection shares this strand (see Server).
  std::optional<Room::Strand> shared_strand;

 private:
  boost::asio::io_context& io_;
  Metrics& metrics_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Room>> rooms_;
  std::vector<std::string> order_;  // creation order: join random fills older rooms first
};

}  // namespace ringbound::rooms
