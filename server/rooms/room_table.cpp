#include "room_table.h"


namespace ringbound::rooms {

std::shared_ptr<Room> RoomTable::get(const RoomInfo& info, bool create) {
  std::unique_lock lock(mu_);
  auto it = rooms_.find(info.name);
  if (it != rooms_.end()) return it->second.room;
  if (!create) return nullptr;
  RoomHooks h = hooks;
  // Pinned for life to the loop that holds the fewest rooms.
  Loop* loop = loops_.front().get();
  for (auto& l : loops_)
    if (l->rooms.load() < loop->rooms.load()) loop = l.get();
  auto room = std::make_shared<Room>(*loop, info, h, metrics_);
  loop->rooms++;
  // The book tells us when the room fills or frees a seat; by then we may not hold the lock.
  room->seats().watch([this, name = info.name] { seats_changed(name); });
  std::uint64_t seq = next_seq_++;
  rooms_.emplace(info.name, Entry{room, seq});
  Bucket& b = buckets_[{info.version, info.region}];
  b.all.emplace(seq, room);
  if (info.visible && info.open) b.free.emplace(seq, room);
  metrics_.rooms++;
  return room;
}

void RoomTable::seats_changed(const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = rooms_.find(name);
  if (it == rooms_.end()) return;
  const auto& room = it->second.room;
  const RoomInfo& info = room->info();
  Bucket& b = buckets_[{info.version, info.region}];
  // Read afresh, so notices that cross each other on the way here still end right.
  if (info.visible && info.open && room->seats().joinable()) b.free.emplace(it->second.seq, room);
  else b.free.erase(it->second.seq);
}

std::shared_ptr<Room> RoomTable::find(const std::string& name) {
  std::shared_lock lock(mu_);
  auto it = rooms_.find(name);
  return it == rooms_.end() ? nullptr : it->second.room;
}

std::vector<std::shared_ptr<Room>> RoomTable::all() {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Room>> out;
  for (const auto& [key, b] : buckets_)
    for (const auto& [seq, room] : b.all) out.push_back(room);
  return out;
}

std::vector<std::shared_ptr<Room>> RoomTable::of(const std::string& version, int region) {
  std::shared_lock lock(mu_);
  std::vector<std::shared_ptr<Room>> out;
  auto it = buckets_.find({version, region});
  if (it != buckets_.end())
    for (const auto& [seq, room] : it->second.all) out.push_back(room);
  return out;
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<Room>>> RoomTable::with_free_seats(const std::string& version,
                                                                                        int region, std::uint64_t from,
                                                                                        std::size_t n) {
  std::shared_lock lock(mu_);
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Room>>> out;
  auto it = buckets_.find({version, region});
  if (it == buckets_.end()) return out;
  for (auto r = it->second.free.lower_bound(from); r != it->second.free.end() && out.size() < n; ++r)
    out.emplace_back(r->first, r->second);
  return out;
}

void RoomTable::remove(const std::string& name) {
  std::unique_lock lock(mu_);
  auto it = rooms_.find(name);
  if (it == rooms_.end()) return;
  const RoomInfo& info = it->second.room->info();
  auto b = buckets_.find({info.version, info.region});
  if (b != buckets_.end()) {
    b->second.all.erase(it->second.seq);
    b->second.free.erase(it->second.seq);
    if (b->second.all.empty()) buckets_.erase(b);
  }
  it->second.room->loop().rooms--;
  rooms_.erase(it);
  metrics_.rooms--;
}

void RoomTable::clear() {
  std::unique_lock lock(mu_);
  rooms_.clear();
  buckets_.clear();
}

}  // namespace ringbound::rooms
