// The offline room: the second implementation of Session, the one that runs inside the client.
//
// Offline there is no server and no other device. The device counts as connected, creating a room
// (or "joining a random one") joins it at once, the local player is the only player and always the
// master client, and view ids come from the local player's block as they would online. Nothing it
// is told leaves the device: remote calls to others, ownership hand-overs, state streams and room
// scene loads go nowhere. Notifications follow the same delivery rules as online (through
// Network::deliver and deliver_own), except the two the game expects at once: joining the room and
// disconnecting, which end offline mode.
//
// Its player is also the device's own record outside an online room: Network keeps its name and
// score whichever mode is on, and local_player() falls back on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/network.h"

namespace rb::net {

class OfflineSession final : public Session {
 public:
  explicit OfflineSession(Network& net);

  // Offline mode switched on (the connected-to-master news comes in the next dispatch) or off:
  // either way no room is left standing.
  void open();
  void close();

  bool connect(int region_code, std::string_view app_version) override;
  void disconnect() override;
  bool join_random_room() override;
  bool create_room(std::string_view name, const RoomOptions& o) override;
  bool leave_room(bool become_inactive) override;
  void set_nick_name(std::string_view name) override;
  void set_property(std::string_view key, const Json& value) override;
  bool set_master_client(int player_id) override;
  bool close_connection(int player_id) override;
  int instantiate(std::string_view path, Vec3 pos, Quat rot, int group, const Values& data, bool room_object) override;
  void destroy(int) override {}
  void destroy_player_objects(int) override {}
  void destroy_all() override {}
  void transfer_ownership(int, int) override {}
  void rpc(int, std::string_view, RpcTarget, int, const Values&) override {}
  void send_stream(int, const Values&) override {}
  void load_level_for_room(std::string_view) override {}
  void poll() override {}
  ClientState state() const override;
  bool in_room() const override { return in_room_; }
  bool in_lobby() const override { return false; }
  const std::string& room_name() const override { return room_name_; }
  std::vector<const Player*> players() const override;
  const Player* local_player() const override { return &player_; }
  void set_paused(bool) override {}
  bool is_master_client() const override { return true; }
  bool streams_state() const override { return false; }
  bool may_destroy_all() const override { return true; }

 private:
  int next_view_id();

  Network& net_;
  bool in_room_ = false;
  std::string room_name_;
  Player player_;
  // The local player's block of ids, as online (player id x 1000 and up).
  static constexpr int kFirstViewId = 1001;
  int next_view_id_ = kFirstViewId;
};

}  // namespace rb::net
