// Matchmaking inside one process: the master looks at this process's own room table.
#include "directory.h"
#include "room_table.h"
#include "ticket.h"

namespace ringbound::rooms {

namespace {

class LocalDirectory final : public Directory {
 public:
  LocalDirectory(RoomTable& table, std::string url) : table_(table), url_(std::move(url)) {}

  void join_random(const std::string& version, int region, std::chrono::milliseconds hold, bool weak, AssignFn done) override {
    done(find_random(version, region, hold, weak));
  }

  void create(const RoomInfo& wanted, std::chrono::milliseconds hold, AssignFn done) override {
    RoomInfo info = wanted;
    if (info.name.empty()) info.name = random_hex(8);
    if (table_.find(info.name)) return done(std::nullopt);  // a named room that already exists
    auto room = table_.get(info, true);
    std::string id = random_hex(12);
    if (!room->seats().reserve(id, std::chrono::steady_clock::now() + hold)) return done(std::nullopt);
    done(Assignment{url_, info, id, true});
  }

  void lobby_stats(const std::string& version, int region, StatsFn done) override {
    int rooms = 0, players = 0;
    for (const auto& room : table_.of(version, region)) {
      ++rooms;
      players += room->seats().players();
    }
    done(rooms, players);
  }

  void release(const std::string& room, const std::string& ticket_id) override {
    if (auto r = table_.find(room)) {
      r->seats().cancel(ticket_id);
      r->post_close_if_unused();  // a room created for that ticket alone ends with it
    }
  }

  // Nothing to report: the lookups above read the live table each time.
  void players_changed(const RoomInfo&, int) override {}
  void room_closed(const std::string&) override {}
  bool ready() override { return true; }

 private:
  std::optional<Assignment> find_random(const std::string& version, int region, std::chrono::milliseconds hold, bool weak) {
    auto expires = std::chrono::steady_clock::now() + hold;
    // Oldest first, a few at a time: a room that filled since the list was read has left it.
    for (std::uint64_t from = 0;;) {
      auto rooms = table_.with_free_seats(version, region, from, 8);
      for (const auto& [seq, room] : rooms) {
        std::string id = random_hex(12);
        if (room->seats().reserve(id, expires, weak)) return Assignment{url_, room->info(), id, false};
        from = seq + 1;
      }
      if (rooms.size() < 8) return std::nullopt;
    }
  }

  RoomTable& table_;
  std::string url_;
};

}  // namespace

void PromiseBook::strike(const std::string& address) {
  if (unkept_.size() > 65536) unkept_.clear();  // a flood of addresses forgets, never grows
  ++unkept_[address];
}

void PromiseBook::purge(std::chrono::steady_clock::time_point now) {
  for (auto it = by_ticket_.begin(); it != by_ticket_.end();) {
    if (it->second.expires > now) {
      ++it;
      continue;
    }
    strike(it->second.address);
    if (--per_address_[it->second.address] <= 0) per_address_.erase(it->second.address);
    it = by_ticket_.erase(it);
  }
}

bool PromiseBook::allow(const std::string& address) {
  std::lock_guard lock(mu_);
  auto within = [&] {
    auto it = per_address_.find(address);
    return (it == per_address_.end() || it->second < limit_) && static_cast<int>(by_ticket_.size()) < total_;
  };
  if (within()) return true;
  purge(std::chrono::steady_clock::now());
  return within();
}

int PromiseBook::unkept(const std::string& address) {
  std::lock_guard lock(mu_);
  purge(std::chrono::steady_clock::now());
  auto it = unkept_.find(address);
  return it == unkept_.end() ? 0 : it->second;
}

void PromiseBook::add(const std::string& address, const std::string& room, const std::string& ticket_id,
                      std::chrono::steady_clock::time_point expires) {
  std::lock_guard lock(mu_);
  if (by_ticket_.size() > 4096) purge(std::chrono::steady_clock::now());
  if (by_ticket_.emplace(ticket_id, Promise{address, room, expires}).second) ++per_address_[address];
}

std::vector<std::pair<std::string, std::string>> PromiseBook::of(const std::string& address) {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [ticket, p] : by_ticket_)
    if (p.address == address) out.emplace_back(p.room, ticket);
  return out;
}

void PromiseBook::forget(const std::string& ticket_id, bool kept) {
  std::lock_guard lock(mu_);
  auto it = by_ticket_.find(ticket_id);
  if (it == by_ticket_.end()) return;
  if (kept) unkept_.erase(it->second.address);
  else strike(it->second.address);
  if (--per_address_[it->second.address] <= 0) per_address_.erase(it->second.address);
  by_ticket_.erase(it);
}

std::unique_ptr<Directory> make_local_directory(RoomTable& table, std::string game_url) {
  return std::make_unique<LocalDirectory>(table, std::move(game_url));
}

}  // namespace ringbound::rooms
