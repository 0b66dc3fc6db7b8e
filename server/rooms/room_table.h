// The rooms this game server hosts, by name, and by version and region for join random.
#pragma once

#include "loop.h"
#include "room.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ringbound::rooms {

class RoomTable {
 public:
  RoomTable(std::vector<std::unique_ptr<Loop>>& loops, Metrics& metrics) : loops_(loops), metrics_(metrics) {}

  // Finds the room, or opens it when `create` and it does not exist.
  std::shared_ptr<Room> get(const RoomInfo& info, bool create);
  std::shared_ptr<Room> find(const std::string& name);
  std::vector<std::shared_ptr<Room>> all();
  // Rooms of this version and region in creation order.
  std::vector<std::shared_ptr<Room>> of(const std::string& version, int region);
  // Up to `n` visible, open rooms of this version and region that had a free seat a moment ago,
  // oldest first, from creation number `from` on, with their creation numbers. The cost does
  // not grow with the rooms that are full, closed or of other versions: those are not listed.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Room>>> with_free_seats(const std::string& version, int region,
                                                                             std::uint64_t from, std::size_t n);
  void remove(const std::string& name);
  void clear();  // at shutdown

  RoomHooks hooks;  // set before the first room opens

 private:
  using Key = std::pair<std::string, int>;  // version, region
  struct Entry {
    std::shared_ptr<Room> room;
    std::uint64_t seq = 0;
  };
  struct Bucket {
    std::map<std::uint64_t, std::shared_ptr<Room>> all;   // by creation
    std::map<std::uint64_t, std::shared_ptr<Room>> free;  // visible, open, a seat free
  };
  void seats_changed(const std::string& name);

  std::vector<std::unique_ptr<Loop>>& loops_;
  Metrics& metrics_;
  std::shared_mutex mu_;
  std::uint64_t next_seq_ = 0;
  std::unordered_map<std::string, Entry> rooms_;
  std::map<Key, Bucket> buckets_;
};

}  // namespace ringbound::rooms
