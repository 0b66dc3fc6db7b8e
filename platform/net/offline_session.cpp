#include "platform/net/offline_session.h"

namespace rb::net {

OfflineSession::OfflineSession(Network& net) : net_(net) {
  player_.id = 1;
  player_.is_local = true;
  player_.is_master = true;
}

void OfflineSession::open() {
  close();
  net_.deliver([n = &net_] { n->notify([](NetCallbacks& c) { c.on_connected_to_master(); }); });
}

void OfflineSession::close() {
  in_room_ = false;
  room_name_.clear();
}

bool OfflineSession::connect(int, std::string_view) { return true; }

void OfflineSession::disconnect() {
  // Disconnecting ends offline mode and is told at once.
  close();
  net_.end_offline_mode();
  net_.notify([](NetCallbacks& c) { c.on_disconnected(DisconnectCause::DisconnectByClientLogic); });
}

bool OfflineSession::join_random_room() {
  if (in_room_) return false;
  return create_room("", {});
}

bool OfflineSession::create_room(std::string_view name, const RoomOptions&) {
  if (in_room_) {
    net_.world().log().error("create_room: already in a room");
    return false;
  }
  in_room_ = true;
  room_name_ = name.empty() ? "offline room" : std::string(name);
  player_.is_master = true;
  net_.notify([](NetCallbacks& c) { c.on_joined_room(); });
  return true;
}

bool OfflineSession::leave_room(bool) {
  if (!in_room_) return false;
  in_room_ = false;
  room_name_.clear();
  // Leaving cleans up every networked object this device made.
  net_.clear_room_copies();
  net_.deliver_own([n = &net_] { n->notify([](NetCallbacks& c) { c.on_left_room(); }); });
  return true;
}

void OfflineSession::set_nick_name(std::string_view name) { player_.nick_name = std::string(name); }

void OfflineSession::set_property(std::string_view key, const Json& value) { player_.props[std::string(key)] = value; }

// The only player is the master already.
bool OfflineSession::set_master_client(int player_id) { return player_id == player_.id; }

bool OfflineSession::close_connection(int) { return false; }

int OfflineSession::instantiate(std::string_view, Vec3, Quat, int, const Values&, bool) { return next_view_id(); }

int OfflineSession::next_view_id() {
  // Ids from the local player's block never meet the fixed ids of scene objects; an id still held
  // by a live copy is skipped.
  for (int tries = 0; tries < 1000000; ++tries) {
    if (next_view_id_ < kFirstViewId) next_view_id_ = kFirstViewId;
    int id = next_view_id_++;
    if (!net_.find_view(id)) return id;
  }
  net_.world().log().error("instantiate: no free network view id");
  return 0;
}

ClientState OfflineSession::state() const { return in_room_ ? ClientState::Joined : ClientState::ConnectedToMaster; }

std::vector<const Player*> OfflineSession::players() const {
  return in_room_ ? std::vector<const Player*>{&player_} : std::vector<const Player*>{};
}

}  // namespace rb::net
