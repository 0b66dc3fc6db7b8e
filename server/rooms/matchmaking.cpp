#include "matchmaking.h"

#include "log.h"
#include "server.h"
#include "ticket.h"

namespace ringbound::rooms {

using namespace wire;

namespace {

flatbuffers::FlatBufferBuilder& scratch() {
  thread_local flatbuffers::FlatBufferBuilder fbb(512);
  return fbb;
}

}  // namespace

MasterDesk::MasterDesk(Server& server, std::string address, std::string version, int region, Home home, Answer answer)
    : server_(server),
      address_(std::move(address)),
      version_(std::move(version)),
      region_(region),
      home_(std::move(home)),
      answer_(std::move(answer)) {}

bool MasterDesk::known_region() const {
  for (const auto& r : server_.config().regions)
    if (r.code == region_) return true;
  return false;
}

void MasterDesk::forget_promise() {
  if (promised_ticket_.empty()) return;
  server_.directory().release(promised_room_, promised_ticket_);
  server_.promises().forget(promised_ticket_, false);  // renewed, never used
  promised_ticket_.clear();
}

// Past the address's count, promises whose tickets were used on another game server are looked
// up before the request is refused.
void MasterDesk::within_count(bool create, std::function<void()> go) {
  if (server_.promises().allow(address_)) return go();
  server_.directory().still_promised(server_.promises().of(address_), [self = shared_from_this(), create, go](std::vector<std::string> used) {
    self->home_([self, create, go, used = std::move(used)] {
      for (const auto& t : used) self->server_.promises().forget(t, true);
      if (self->server_.promises().allow(self->address_)) return go();
      spdlog::warn("event=seat_refused peer={} reason=promised_seats limit_per_address={} limit={}", self->address_,
                   self->server_.config().max_promised_seats_per_address, self->server_.config().max_promised_seats);
      self->assigned(std::nullopt, create, "TooManySeatsPromised");
    });
  });
}

std::function<void(std::optional<Assignment>)> MasterDesk::back_home(bool create) {
  return [self = shared_from_this(), create](std::optional<Assignment> a) {
    self->home_([self, create, a = std::move(a)]() mutable { self->assigned(std::move(a), create, {}); });
  };
}

void MasterDesk::join_lobby() {
  server_.directory().lobby_stats(version_, region_, [self = shared_from_this()](int rooms, int players) {
    self->home_([self, rooms, players] { self->answer_(seal(scratch(), CreateLobbyJoined(scratch(), rooms, players))); });
  });
}

void MasterDesk::join_random() {
  forget_promise();  // one outstanding seat per connection
  if (!known_region()) return assigned(std::nullopt, false, {});
  within_count(false, [self = shared_from_this()] {
    const auto& cfg = self->server_.config();
    auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
    bool weak = self->server_.promises().unkept(self->address_) >= PromiseBook::kWeakAfter;
    self->server_.directory().join_random(self->version_, self->region_, hold, weak, self->back_home(false));
  });
}

void MasterDesk::create_room(RoomInfo want) {
  forget_promise();
  want.version = version_;
  want.region = region_;
  std::string bad;
  if (!known_region()) bad = "unknown region " + std::to_string(region_);
  else if (want.name.size() > 64) bad = "room name longer than 64 characters";
  else if (want.max_players > 16) bad = "at most 16 players per room";
  if (!bad.empty()) return assigned(std::nullopt, true, bad);
  within_count(true, [self = shared_from_this(), want] {
    const auto& cfg = self->server_.config();
    auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
    self->server_.directory().create(want, hold, self->back_home(true));
  });
}

void MasterDesk::assigned(std::optional<Assignment> a, bool create, const std::string& refused) {
  if (!a) {
    auto why = scratch().CreateString(!refused.empty() ? refused : create ? "GameIdAlreadyExists" : "NoRandomMatchFound");
    if (create) answer_(seal(scratch(), CreateCreateRoomFailed(scratch(), why)));
    else answer_(seal(scratch(), CreateJoinRandomFailed(scratch(), why)));
    return;
  }
  const auto& cfg = server_.config();
  auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
  Ticket t;
  t.room = a->room.name;
  t.version = version_;
  t.region = region_;
  t.id = a->ticket_id;
  t.expires_ms = unix_ms() + static_cast<std::uint64_t>(hold.count());
  t.create = a->created;
  t.max_players = a->room.max_players;
  t.visible = a->room.visible;
  t.open = a->room.open;
  t.cleanup_on_leave = a->room.cleanup_on_leave;
  auto url = scratch().CreateString(a->game_url);
  auto room = scratch().CreateString(a->room.name);
  auto ticket = scratch().CreateString(sign_ticket(t, server_.ticket_secret()));
  auto opts = CreateRoomOptions(scratch(), static_cast<std::uint8_t>(a->room.max_players), a->room.visible,
                                a->room.open, 0, 0, a->room.cleanup_on_leave);
  if (!answer_(seal(scratch(), CreateRoomAssigned(scratch(), url, room, ticket, a->created, opts)))) {
    server_.directory().release(a->room.name, a->ticket_id);  // nobody left to use it
    return;
  }
  promised_room_ = a->room.name;
  promised_ticket_ = a->ticket_id;
  server_.promises().add(address_, a->room.name, a->ticket_id, std::chrono::steady_clock::now() + hold);
}

}  // namespace ringbound::rooms
