// Matchmaking inside one process: the master looks at this process's own room table.
#include "directory.h"
#include "room_table.h"
#include "ticket.h"

namespace ringbound::rooms {

namespace {

// Promises seats straight in the room table's own seat books, so a promise and the later admission
// are counted in the same place. The table is held by reference and must outlive this object.
class LocalDirectory final : public Directory {
 public:
  LocalDirectory(RoomTable& table, std::string url) : table_(table), url_(std::move(url)) {}

  std::optional<Assignment> join_random(const std::string& version, int region,
                                        std::chrono::milliseconds hold) override {
    auto expires = std::chrono::steady_clock::now() + hold;
    // First fit: the walk stops at the first room that matches and still has a seat.
    for (const auto& room : table_.all()) {
      const RoomInfo& info = room->info();
      if (info.version != version || info.region != region || !info.visible || !info.open) continue;
      std::string id = random_hex(12);
      // The reservation is the real test for space. A room that is full or closed answers false,
      // and the search moves on.
      if (room->seats().reserve(id, expires)) return Assignment{url_, info, id, false};
    }
    return std::nullopt;
  }

  std::optional<Assignment> create(const RoomInfo& wanted, std::chrono::milliseconds hold) override {
    RoomInfo info = wanted;
    if (info.name.empty()) info.name = random_hex(8);
    if (table_.find(info.name)) return std::nullopt;  // a named room that already exists
    auto room = table_.get(info, true);
    std::string id = random_hex(12);
    // The creator needs a promised seat like anyone else, so the new room counts as taken while
    // its first player is on the way.
    if (!room->seats().reserve(id, std::chrono::steady_clock::now() + hold)) return std::nullopt;
    return Assignment{url_, info, id, true};
  }

  std::pair<int, int> lobby_stats(const std::string& version, int region) override {
    int rooms = 0, players = 0;
    for (const auto& room : table_.all()) {
      if (room->info().version != version || room->info().region != region) continue;
      ++rooms;
      // Counts admitted players only; promised seats are left out.
      players += room->seats().players();
    }
    return {rooms, players};
  }

  // Nothing to report: the lookups above read the live table each time.
  void players_changed(const RoomInfo&, int) override {}
  void room_closed(const std::string&) override {}
  bool ready() override { return true; }

 private:
  RoomTable& table_;
  std::string url_;
};

}  // namespace

std::unique_ptr<Directory> make_local_directory(RoomTable& table, std::string game_url) {
  return std::make_unique<LocalDirectory>(table, std::move(game_url));
}

}  // namespace ringbound::rooms
