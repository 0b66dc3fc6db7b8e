#include "room_table.h"

#include <algorithm>


namespace ringbound::rooms {

std::shared_ptr<Room> RoomTable::get(const RoomInfo& info, bool create) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(info.name);
  if (it != rooms_.end()) return it->second;
  if (!create) return nullptr;
  RoomHooks h = hooks;
  Loop* loop = loops_.front().get();
  for (auto& l : loops_)
    if (l->rooms.load() < loop->rooms.load()) loop = l.get();
  auto room = std::make_shared<Room>(*loop, info, h, metrics_);
  loop->rooms++;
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
  auto it = rooms_.find(name);
  if (it != rooms_.end()) {
    it->second->loop().rooms--;
    rooms_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
    metrics_.rooms--;
  }
}

}  // namespace ringbound::rooms

namespace ringbound::rooms {

void RoomTable::clear() {
  std::lock_guard lock(mu_);
  rooms_.clear();
  order_.clear();
}

}  // namespace ringbound::rooms
