// The room networking service client, as game code sees it.
//
// One interface, two modes, each a Session behind this class: Network asks the one of the mode
// that is on. Offline mode (OfflineSession) runs a local room inside the client: the device counts
// as connected, creating a room joins it at once, the local player is the only player and the
// master client. Online mode (the session the game attaches) walks name server -> regional master
// -> game server, and the connection states it reports are the states it is really in. The rules
// game code relies on whichever mode (who may do what, the local copies of networked objects, the
// paused queue) live here, once.
//
// Delivery: notifications, remote calls, state-stream reads and networked creations reach game
// code on the main thread, in the frame's network dispatch, and only while incoming messages are
// not paused. Messages that arrive while paused are delivered in order after resuming.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"

namespace rb::net {

// The detailed connection states, by value; state_name gives the names the lobby shows.
enum class ClientState : int {
  Uninitialized = 0, PeerCreated = 1, Queued = 2, Authenticated = 3, JoinedLobby = 4,
  DisconnectingFromMasterserver = 5, ConnectingToGameserver = 6, ConnectedToGameserver = 7,
  Joining = 8, Joined = 9, Leaving = 10, DisconnectingFromGameserver = 11, ConnectingToMasterserver = 12,
  QueuedComingFromGameserver = 13, Disconnecting = 14, Disconnected = 15, ConnectedToMaster = 16,
  ConnectingToNameServer = 17, ConnectedToNameServer = 18, DisconnectingFromNameServer = 19, Authenticating = 20,
};
const char* state_name(ClientState s);

// Why a connection ended or failed ("Cause: " lines print the name).
enum class DisconnectCause : int {
  None = 0, DisconnectByClientLogic, ExceptionOnConnect, Exception, ServerTimeout, ClientTimeout,
  DisconnectByServerLogic, DisconnectByServerReasons, InvalidRegion, InvalidAuthentication, MaxCcuReached,
  OperationNotAllowedInCurrentState, DnsExceptionOnConnect, ServerAddressInvalid, VersionMismatch,
};
const char* cause_name(DisconnectCause c);

// Region codes by the lobby's saved "server" value.
int region_code_for(std::string_view saved_server);

// Values that cross devices: remote-call arguments, instantiation data, stream values. A JSON
// array of numbers, strings, booleans and [x, y, z] lists; see the README of the room service.
using Values = Json;

struct Player {
  int id = 0;                        // actor number in the room, from 1
  std::string nick_name;
  std::map<std::string, Json> props; // custom properties ("score")
  bool is_master = false;
  bool is_local = false;
  bool is_inactive = false;
  int score() const;                 // the "score" property; 0 when unset
};

struct RoomOptions {
  int max_players = 8;
  bool is_visible = true;
  bool is_open = true;
  int player_ttl = 0;         // ms
  int empty_room_ttl = 0;     // ms
  bool cleanup_cache_on_leave = true;
};

enum class RpcTarget { One, Others, All };

class NetworkView;

// What a component may implement to hear the service. The service calls every active, enabled
// component of the world that implements it.
class NetCallbacks {
 public:
  virtual ~NetCallbacks() = default;
  virtual void on_connected_to_master() {}
  virtual void on_joined_lobby() {}
  virtual void on_join_random_failed(int /*code*/, const std::string& /*message*/) {}
  virtual void on_create_room_failed(int /*code*/, const std::string& /*message*/) {}
  virtual void on_failed_to_connect(DisconnectCause /*cause*/) {}
  virtual void on_joined_room() {}
  virtual void on_left_room() {}
  virtual void on_disconnected(DisconnectCause /*cause*/) {}
  virtual void on_player_entered(const Player& /*p*/) {}
  virtual void on_player_left(const Player& /*p*/) {}
  virtual void on_master_client_switched(const Player& /*new_master*/) {}
};

// A component of a networked object that takes part in its state stream (writer: the controlling
// device at the send rate; readers: every other copy), or wants the networked-creation callback.
class NetObserved {
 public:
  virtual ~NetObserved() = default;
  // Writing: append values to `out`. Reading: consume values from `in` starting at `at`.
  virtual void on_serialize_write(Values& /*out*/) {}
  virtual void on_serialize_read(const Values& /*in*/, size_t& /*at*/) {}
  // Runs on every device's copy right after it is created, before its first frame.
  virtual void on_network_instantiate() {}
};

// The network identity of a networked object: its view id, owner and instantiation data.
class NetworkView : public Component {
 public:
  // "view_id" is set in scenes only: a scene object with a fixed id is the same object on every
  // device of the room (owned by the room). Networked copies get theirs from the service.
  static void declare(Declare<NetworkView>& d) {
    d.field("observed", &NetworkView::observed).field("view_id", &NetworkView::view_id_);
  }
  void awake() override;
  void on_destroy() override;

  int view_id() const { return view_id_; }
  int owner_id() const { return owner_id_; }        // 0: owned by the room
  int creator_id() const { return creator_id_; }
  bool is_room_object() const { return owner_id_ == 0; }
  // This device controls the object: it owns it, or the object has no active owner in the room
  // and the local player is the master client.
  bool is_mine() const;
  const Player* owner() const;  // nullptr for room objects and owners who left
  const Values& instantiation_data() const { return data_; }
  const std::string& resource_path() const { return path_; }

  // Remote call of a method registered by name (Declare::rpc) on this object's copy on the target.
  void rpc(std::string_view method, RpcTarget target, const Values& args = Values::array(), int player_id = 0);
  void transfer_ownership(int player_id);

  // Components whose state stream this view carries, by type name, in order.
  std::vector<std::string> observed;

 private:
  friend class Network;
  int view_id_ = 0;
  int owner_id_ = 0;
  int creator_id_ = 0;
  Values data_ = Values::array();
  std::string path_;
};

// What Network asks of a mode: the online session over the room service's wire, or the offline
// room (offline_session.h).
class Session;
class OfflineSession;

class Network : public Service {
 public:
  explicit Network(World& w);
  ~Network() override;
  static Network& of(World& w);  // the world's client, created on first use
  static Network& get() { return of(rb::world()); }

  // ---- operations -----------------------------------------------------------------------------
  void set_offline_mode(bool on);
  bool connect(int region_code, std::string_view app_version);
  void set_automatically_sync_scene(bool on) { auto_sync_scene_ = on; }
  void set_background_timeout(float seconds) { background_timeout_ = seconds; }
  float background_timeout() const { return background_timeout_; }
  void disconnect();
  bool join_random_room();
  bool create_room(std::string_view name, const RoomOptions& options = {});
  bool leave_room(bool become_inactive = true);
  // Service scene load: pauses incoming messages until the new scene has started.
  void load_level(std::string_view scene);
  void set_message_queue_running(bool on);
  bool message_queue_running() const { return queue_running_; }
  void set_nick_name(std::string_view name);
  void set_local_score(int score);  // the "score" property
  bool set_master_client(int player_id);
  bool close_connection(int player_id);

  // Networked creation: every device of the room gets a copy. nullptr (and a log line) on failure.
  GameObject* instantiate(std::string_view path, Vec3 position, Quat rotation, int group = 0,
                          const Values& data = Values::array());
  GameObject* instantiate_room_object(std::string_view path, Vec3 position, Quat rotation, int group = 0,
                                      const Values& data = Values::array());
  void destroy(GameObject* networked);
  void destroy_player_objects(int player_id);
  void destroy_all();

  // ---- queries --------------------------------------------------------------------------------
  bool offline_mode() const { return offline_; }
  bool connected() const;
  bool in_room() const;
  bool in_lobby() const;
  bool is_master_client() const;
  ClientState state() const;
  const char* state_name() const { return net::state_name(state()); }
  std::vector<const Player*> players() const;        // the room's players, by id
  std::vector<const Player*> other_players() const;
  const Player* local_player() const;
  const Player* player(int id) const;
  const Player* master_client() const;
  const Player* next_player(const Player& after) const;  // next higher id, wrapping to the lowest
  NetworkView* find_view(int view_id) const;
  const std::string& room_name() const;  // empty outside a room
  bool reconnecting() const;  // a dropped room connection being mended: "Reconnecting…"
  // Whether the game creates this template on every device of a room: the project's "networked"
  // setting (resource paths, or folders ending in '/' for the templates directly in them). A copy
  // the room announces of anything else is refused here, whatever the room let through. A project
  // without the setting networks any template.
  bool networks(std::string_view resource_path) const;
  float send_rate() const { return send_rate_; }  // state-stream writes per second

  // ---- the frame ------------------------------------------------------------------------------
  void net_dispatch() override;
  void scene_started() override;
  void application_pause(bool paused) override;
  void frame_end() override;

  // For the online session: the game-facing side it drives.
  World& world() { return world_; }
  void attach_session(std::unique_ptr<Session> s);
  Session* session() const { return session_.get(); }  // the attached online session
  // Runs `fn` now if messages flow, or queues it for when they do (in arrival order).
  void deliver(std::function<void()> fn);
  // Runs `fn` in the next dispatch even while the game holds incoming messages: the news of what
  // this device did itself (its own leaving of a room) is no message of the room.
  void deliver_own(std::function<void()> fn);
  template <class F>
  void notify(F&& f) {
    // Snapshot: callbacks may create or destroy components.
    std::vector<Ref<Component>> targets;
    for (GameObject* o : world_.objects())
      if (o && o->active_in_hierarchy())
        for (auto& c : o->components())
          if (c->is_active_and_enabled() && dynamic_cast<NetCallbacks*>(c.get())) targets.emplace_back(c.get());
    for (auto& r : targets)
      if (Component* c = r.get()) f(*dynamic_cast<NetCallbacks*>(c));
  }
  // Builds the local copy of a networked object (offline, or as the session reports one).
  GameObject* spawn_copy(std::string_view path, Vec3 pos, Quat rot, int view_id, int owner_id, int creator_id,
                         const Values& data);
  void run_rpc(NetworkView& view, std::string_view method, const Values& args);
  // A state stream received for a view: its observed components read it in order.
  void receive_stream(int view_id, const Values& values);
  // What the controlling device sends for a view at the send rate (empty: nothing to send).
  Values collect_stream(NetworkView& view);
  void set_send_rate(float per_second) { send_rate_ = per_second > 0 ? per_second : send_rate_; }
  bool auto_sync_scene() const { return auto_sync_scene_; }
  // Bookkeeping the online session reports: an owner change, copies removed by the room, a view
  // the room renumbered, and the end of the room (every copy goes).
  void apply_owner(int view_id, int owner_id);
  void remove_copies(const std::vector<int>& view_ids);
  void rekey_view(int old_id, int new_id);
  void clear_room_copies();
  std::vector<int> room_copies() const;  // view ids of the copies made through the service
  void register_view(NetworkView& v);
  void forget_view(NetworkView& v);

 private:
  friend class NetworkView;
  friend class OfflineSession;
  // The session of the mode that is on: the offline room, the attached online session, or none
  // (no room service configured for this build).
  Session* active() const;
  void end_offline_mode();  // the offline room disconnected

  World& world_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<OfflineSession> offline_room_;
  bool offline_ = false;
  bool auto_sync_scene_ = false;
  bool queue_running_ = true;
  bool paused_for_load_ = false;
  float background_timeout_ = 60;
  float send_rate_ = 10;
  std::vector<std::function<void()>> queued_;
  std::vector<std::function<void()>> own_;
  std::map<int, Ref<NetworkView>> views_;
  double next_send_ = 0;
  ClientState idle_state_ = ClientState::PeerCreated;  // reported while no session is active
  std::optional<std::vector<std::string>> networked_;  // unset: any template
};

// A mode of the service (the online session, the offline room): what Network asks of it.
class Session {
 public:
  virtual ~Session() = default;
  virtual bool connect(int region_code, std::string_view app_version) = 0;
  virtual void disconnect() = 0;
  virtual bool join_random_room() = 0;
  virtual bool create_room(std::string_view name, const RoomOptions& o) = 0;
  virtual bool leave_room(bool become_inactive) = 0;
  virtual void set_nick_name(std::string_view name) = 0;
  virtual void set_property(std::string_view key, const Json& value) = 0;
  virtual bool set_master_client(int player_id) = 0;
  virtual bool close_connection(int player_id) = 0;
  // Allocates a view id and announces the object; the local copy is built by Network.
  virtual int instantiate(std::string_view path, Vec3 pos, Quat rot, int group, const Values& data, bool room_object) = 0;
  virtual void destroy(int view_id) = 0;
  virtual void destroy_player_objects(int player_id) = 0;
  virtual void destroy_all() = 0;
  virtual void transfer_ownership(int view_id, int player_id) = 0;
  virtual void rpc(int view_id, std::string_view method, RpcTarget target, int player_id, const Values& args) = 0;
  virtual void send_stream(int view_id, const Values& values) = 0;
  virtual void load_level_for_room(std::string_view scene) = 0;
  virtual void poll() = 0;  // hands received messages to Network::deliver
  virtual ClientState state() const = 0;
  virtual bool in_room() const = 0;
  virtual bool in_lobby() const = 0;
  virtual const std::string& room_name() const = 0;  // the room joined; empty outside a room
  virtual std::vector<const Player*> players() const = 0;
  virtual const Player* local_player() const = 0;
  virtual void set_paused(bool app_paused) = 0;  // background: keep alive for the time-out
  // A dropped connection inside a room being mended: the room stays, frozen, until the seat is
  // taken back (or given up, which then ends as a lost connection).
  virtual bool reconnecting() const { return false; }
  // The local player holds the master client's role: in a room, as the room says.
  virtual bool is_master_client() const {
    const Player* p = local_player();
    return in_room() && (!p || p->is_master);
  }
  // Whether other devices read the state streams this device writes (the send rate's work).
  virtual bool streams_state() const { return true; }
  // Whether destroy_all may clear every networked copy (a room refuses it).
  virtual bool may_destroy_all() const { return false; }
};

}  // namespace rb::net
