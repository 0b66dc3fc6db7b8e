/*
 * Keeps the table of open rooms: a map finds them by name and a separate list remembers the order
 * they were opened in. Both change together under one lock, and the room gauge moves with them.
 */
#include "room_table.h"

#include <algorithm>

#include <boost/asio/strand.hpp>

namespace ringbound::rooms {

// Lookup and insertion share one lock, so two callers asking for the same name get the same room.
// An existing room keeps its own settings; the passed `info` is then ignored beyond its name.
std::shared_ptr<Room> RoomTable::get(const RoomInfo& info, bool create) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(info.name);
  if (it != rooms_.end()) return it->second;
  if (!create) return nullptr;
  RoomHooks h = hooks;
  auto room = std::make_shared<Room>(shared_strand ? *shared_strand : boost::asio::make_strand(io_), info, h, metrics_);
  rooms_.emplace(info.name, room);
  order_.push_back(info.name);
  metrics_.rooms++;
  return room;
}

std::shared_ptr<Room> RoomTable::find(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(name);
  return it == rooms_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Room>> RoomTable::all() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Room>> out;
  for (const auto& n : order_) out.push_back(rooms_.at(n));
  return out;
}

void RoomTable::remove(const std::string& name) {
  std::lock_guard lock(mu_);
  if (rooms_.erase(name)) {
    order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
    metrics_.rooms--;
  }
}

}  // namespace ringbound::rooms
