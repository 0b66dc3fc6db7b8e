// Index of this file
//   [names]      connection state and cause names, region codes
//   [view]       NetworkView
//   [operations] what game code asks of the service
//   [objects]    networked creation, destruction, remote calls
//   [queries]
//   [frame]      dispatch, the paused queue, the service scene load
#include "platform/net/network.h"

#include <algorithm>

#include "platform/net/offline_session.h"
#include "protocol/networked_template.h"

namespace rb::net {

// ---- [names] ------------------------------------------------------------------------------------

const char* state_name(ClientState s) {
  // The table is indexed by the enum value, so the names must stay in the order of ClientState.
  static const char* names[] = {"Uninitialized",
                                "PeerCreated",
                                "Queued",
                                "Authenticated",
                                "JoinedLobby",
                                "DisconnectingFromMasterserver",
                                "ConnectingToGameserver",
                                "ConnectedToGameserver",
                                "Joining",
                                "Joined",
                                "Leaving",
                                "DisconnectingFromGameserver",
                                "ConnectingToMasterserver",
                                "QueuedComingFromGameserver",
                                "Disconnecting",
                                "Disconnected",
                                "ConnectedToMaster",
                                "ConnectingToNameServer",
                                "ConnectedToNameServer",
                                "DisconnectingFromNameServer",
                                "Authenticating"};
  int i = int(s);
  // The bound 20 is the last enum value, Authenticating, and is written out by hand: a new state
  // needs its name in the table and a higher bound here. A value outside the range reads as
  // "Uninitialized".
  return i >= 0 && i <= 20 ? names[i] : "Uninitialized";
}

const char* cause_name(DisconnectCause c) {
  static const char* names[] = {"None",
                                "DisconnectByClientLogic",
                                "ExceptionOnConnect",
                                "Exception",
                                "ServerTimeout",
                                "ClientTimeout",
                                "DisconnectByServerLogic",
                                "DisconnectByServerReasons",
                                "InvalidRegion",
                                "InvalidAuthentication",
                                "MaxCcuReached",
                                "OperationNotAllowedInCurrentState",
                                "DnsExceptionOnConnect",
                                "ServerAddressInvalid",
                                "VersionMismatch"};
  // Here the bound follows the table's own size, so a cause added to both the enum and the table
  // needs no other change. A value past the end, such as 15, gives "None".
  int i = int(c);
  return i >= 0 && i < int(std::size(names)) ? names[i] : "None";
}

int region_code_for(std::string_view saved) {
  if (saved == "eu") return 0;
  if (saved == "us") return 1;
  if (saved == "asie") return 2;
  if (saved == "jp") return 3;
  if (saved == "russia") return 11;
  return 8;  // Canada, East
}

int Player::score() const {
  auto it = props.find("score");
  // Props hold arbitrary JSON, so the type is checked before reading: a score stored as the string
  // "12" or as 12.5 counts as 0.
  if (it == props.end() || !it->second.is_number_integer()) return 0;
  auto v = it->second.get<int64_t>();
  // A score that does not fit an int becomes 0 instead of being cut down: 3000000000 gives 0, not
  // a negative number.
  return v < INT32_MIN || v > INT32_MAX ? 0 : int(v);
}

// ---- [view] -------------------------------------------------------------------------------------

bool NetworkView::is_mine() const {
  // Three cases: the local player owns the object; another active player owns it, so it is not
  // ours; or nobody active does, and the master client controls it. If player 3 goes inactive,
  // objects owned by 3 answer true on the master's device until 3 is active again.
  Network& n = Network::of(world());
  const Player* local = n.local_player();
  if (local && owner_id_ != 0 && owner_id_ == local->id) return true;
  bool owner_active = owner_id_ != 0 && n.player(owner_id_) && !n.player(owner_id_)->is_inactive;
  return !owner_active && n.is_master_client();
}

const Player* NetworkView::owner() const {
  if (owner_id_ == 0) return nullptr;
  return Network::of(world()).player(owner_id_);
}

void NetworkView::rpc(std::string_view method, RpcTarget target, const Values& args, int player_id) {
  Network& n = Network::of(world());
  const Player* local = n.local_player();
  bool to_self = target == RpcTarget::All || (target == RpcTarget::One && local && player_id == local->id);
  if (Session* s = n.active(); s && !(target == RpcTarget::One && to_self))
    s->rpc(view_id_, method, target, player_id, args);
  // A call to the local player runs here at once; a call to the others never runs on the sender.
  if (to_self) n.run_rpc(*this, method, args);
}

void NetworkView::transfer_ownership(int player_id) {
  Network& n = Network::of(world());
  if (Session* s = n.active()) s->transfer_ownership(view_id_, player_id);
  owner_id_ = player_id;
}

void NetworkView::awake() {
  // An id of 0 means none has been assigned. Such a view stays out of the registry, so find_view
  // and incoming streams cannot reach it.
  if (view_id_ > 0) Network::of(world()).register_view(*this);
}

void NetworkView::on_destroy() { Network::of(world()).forget_view(*this); }

RB_COMPONENT(NetworkView)

// ---- [operations] -------------------------------------------------------------------------------

Network::Network(World& w) : world_(w), offline_room_(std::make_unique<OfflineSession>(*this)) {
  const auto& settings = w.project().settings;
  if (auto it = settings.find("networked"); it != settings.end()) {
    networked_.emplace();
    if (!it->second.is_array())
      w.log().error("project setting \"networked\" must be a list of resource paths; no template is networked");
    else
      for (const Json& e : it->second) {
        if (e.is_string() && !e.get<std::string>().empty()) networked_->push_back(e.get<std::string>());
        else w.log().error("project setting \"networked\": " + e.dump() + " is not a resource path; left out");
      }
  }
}

bool Network::networks(std::string_view path) const {
  // The same rule the room service applies to the same list.
  return !networked_ || ringbound::wire::networked_template(*networked_, path);
}

Network::~Network() = default;

Network& Network::of(World& w) {
  // The world owns the service, so each world has its own client, with its own views and queue.
  if (auto* n = w.service<Network>()) return *n;
  return w.add_service(std::make_unique<Network>(w));
}

// Takes ownership; a session attached earlier is destroyed by the assignment.
void Network::attach_session(std::unique_ptr<Session> s) { session_ = std::move(s); }

Session* Network::active() const { return offline_ ? offline_room_.get() : session_.get(); }

void Network::set_offline_mode(bool on) {
  if (on == offline_) return;
  if (on && session_ && session_->state() != ClientState::Disconnected &&
      session_->state() != ClientState::PeerCreated && session_->state() != ClientState::Uninitialized) {
    world_.log().error("offline mode cannot be switched on while connected; disconnect first");
    return;
  }
  offline_ = on;
  if (on) {
    offline_room_->open();
  } else {
    offline_room_->close();
    idle_state_ = ClientState::PeerCreated;
  }
}

void Network::end_offline_mode() {
  offline_ = false;
  idle_state_ = ClientState::Disconnected;
}

bool Network::connect(int region_code, std::string_view app_version) {
  if (Session* s = active()) return s->connect(region_code, app_version);
  // No room service is configured for this build: the attempt fails the way a dropped
  // connection does, through the disconnected notification.
  idle_state_ = ClientState::Disconnected;
  world_.log().warning("connect: no room service address is set for this build");
  deliver([this] { notify([](NetCallbacks& c) { c.on_disconnected(DisconnectCause::ExceptionOnConnect); }); });
  return false;
}

void Network::disconnect() {
  if (Session* s = active()) s->disconnect();
}

bool Network::join_random_room() {
  Session* s = active();
  return s && s->join_random_room();
}

bool Network::create_room(std::string_view name, const RoomOptions& options) {
  Session* s = active();
  return s && s->create_room(name, options);
}

bool Network::leave_room(bool become_inactive) {
  Session* s = active();
  return s && s->leave_room(become_inactive);
}

void Network::load_level(std::string_view scene) {
  paused_for_load_ = true;
  Session* s = active();
  if (s && auto_sync_scene_ && in_room() && is_master_client()) s->load_level_for_room(scene);
  if (!world_.load_scene(scene)) paused_for_load_ = false;
}

// Separate from the pause that load_level sets: net_dispatch runs messages only when both allow
// it, so turning this on during a load releases nothing yet.
void Network::set_message_queue_running(bool on) { queue_running_ = on; }

// The offline room's player is the device's own record whichever mode is on (local_player() falls
// back on it outside an online room), so it always keeps the name and score. The online session
// keeps the name whichever mode too, for the next connection.
void Network::set_nick_name(std::string_view name) {
  offline_room_->set_nick_name(name);
  if (session_) session_->set_nick_name(name);
}

void Network::set_local_score(int score) {
  offline_room_->set_property("score", score);
  if (Session* s = active(); s && s != offline_room_.get()) s->set_property("score", score);
}

bool Network::set_master_client(int player_id) {
  // A player takes the role for itself; only the master hands it to someone else (the room
  // refuses anything more).
  const Player* me = local_player();
  if (in_room() && me && player_id != me->id && !is_master_client()) {
    world_.log().info("set master: only the master client hands the role on");
    return false;
  }
  Session* s = active();
  return s && s->set_master_client(player_id);
}

bool Network::close_connection(int player_id) {
  if (!is_master_client()) {
    world_.log().warning("close_connection: only the master client may close a player's connection");
    return false;
  }
  Session* s = active();
  return s && s->close_connection(player_id);
}

// ---- [objects] ----------------------------------------------------------------------------------

GameObject* Network::spawn_copy(std::string_view path, Vec3 pos, Quat rot, int view_id, int owner_id, int creator_id,
                                const Values& data) {
  // Shared by both creation calls and the session. The view id and owner are decided by the
  // caller; this builds the object, records its view and runs the creation hooks. A path that does
  // not load gives nullptr and leaves the registry untouched.
  auto t = world_.load(path);
  if (!t) return nullptr;
  GameObject* go = world_.instantiate(*t, pos, rot, nullptr, [&](GameObject& g) {
    auto* v = g.get_component<NetworkView>();
    // A template without a NetworkView gets one here, so every copy made by this method has an
    // identity.
    if (!v) v = g.add_component<NetworkView>();
    v->view_id_ = view_id;
    v->owner_id_ = owner_id;
    v->creator_id_ = creator_id;
    // Data that is not an array, such as a JSON null, is replaced by an empty array, so readers of
    // instantiation_data() can rely on the type.
    v->data_ = data.is_array() ? data : Values::array();
    // A non-empty path also marks the object as made through the service: clear_room_copies keeps
    // views whose path is empty.
    v->path_ = std::string(path);
  });
  if (!go) return nullptr;
  auto* view = go->get_component<NetworkView>();
  views_[view_id] = Ref<NetworkView>(view);
  // The networked-creation callback, before the object's first frame.
  std::vector<Component*> comps;
  go->get_components_in_children<Component>(comps, true);
  // Held as Refs because a hook may destroy components later in the list; those then read as null
  // and the cast below skips them.
  std::vector<Ref<Component>> refs(comps.begin(), comps.end());
  for (auto& r : refs)
    if (auto* o = dynamic_cast<NetObserved*>(r.get())) o->on_network_instantiate();
  return go;
}

GameObject* Network::instantiate(std::string_view path, Vec3 position, Quat rotation, int group, const Values& data) {
  if (!in_room()) {
    world_.log().error("instantiate '" + std::string(path) + "' failed: not in a room");
    return nullptr;
  }
  if (!networks(path)) {
    world_.log().error("instantiate '" + std::string(path) + "' failed: the game does not network that template");
    return nullptr;
  }
  const Player* local = local_player();
  int owner = local ? local->id : 0;
  // In a room, so a session is active.
  int id = active()->instantiate(path, position, rotation, group, data, false);
  if (id <= 0) return nullptr;
  return spawn_copy(path, position, rotation, id, owner, owner, data);
}

GameObject* Network::instantiate_room_object(std::string_view path, Vec3 position, Quat rotation, int group,
                                             const Values& data) {
  if (!in_room()) {
    world_.log().error("instantiate '" + std::string(path) + "' failed: not in a room");
    return nullptr;
  }
  if (!is_master_client()) {
    world_.log().error("instantiate '" + std::string(path) + "' failed: room objects are the master client's");
    return nullptr;
  }
  if (!networks(path)) {
    world_.log().error("instantiate '" + std::string(path) + "' failed: the game does not network that template");
    return nullptr;
  }
  int id = active()->instantiate(path, position, rotation, group, data, true);
  if (id <= 0) return nullptr;
  return spawn_copy(path, position, rotation, id, 0, local_player() ? local_player()->id : 0, data);
}

void Network::destroy(GameObject* networked) {
  if (!networked) return;
  auto* v = networked->get_component<NetworkView>();
  if (!v) {
    world_.log().error("network destroy: '" + networked->name + "' is not a networked object");
    return;
  }
  // Already gone from the room (its owner's objects went all at once just before): only the
  // local copy is left to remove.
  const bool registered = find_view(v->view_id()) == v;
  if (Session* s = active(); s && registered) {
    if (!v->is_mine()) {
      world_.log().warning("network destroy: '" + networked->name + "' is not controlled by this device");
      return;
    }
    s->destroy(v->view_id());
  }
  views_.erase(v->view_id());
  world_.destroy(networked);
}

void Network::destroy_player_objects(int player_id) {
  if (Session* s = active()) s->destroy_player_objects(player_id);
  for (auto it = views_.begin(); it != views_.end();) {
    NetworkView* v = it->second.get();
    if (!v) {
      it = views_.erase(it);
    } else if (v->owner_id() == player_id) {
      world_.destroy(&v->game_object());
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
}

void Network::destroy_all() {
  if (Session* s = active(); s && !s->may_destroy_all()) {
    // The game clears everything only offline; a room refuses it, so nothing is touched here.
    world_.log().warning("destroy all: only in offline mode");
    return;
  }
  clear_room_copies();
}

void Network::run_rpc(NetworkView& view, std::string_view method, const Values& args) {
  World::Scope scope(world_);
  Ref<NetworkView> alive(&view);
  // Only what an object declares as its remote calls runs; any other method name is ignored.
  for (auto& c : view.game_object().components()) {
    if (const RpcInfo* r = c->type().rpc(method)) {
      r->call(c.get(), args);
      return;
    }
  }
  world_.log().error("remote call '" + std::string(method) + "' has no receiver on '" + view.game_object().name + "'");
}

namespace {
// The components a view streams: those it names, in order, or else every observer on its object.
std::vector<NetObserved*> observers(NetworkView& v) {
  // The order of this list is part of the stream format. Writer and readers walk it the same way
  // over one flat array without markers: if the first observer writes 2 values, the second must
  // start reading at index 2. Names that match no NetObserved component are left out.
  std::vector<NetObserved*> out;
  GameObject& go = v.game_object();
  if (!v.observed.empty()) {
    for (auto& name : v.observed)
      if (auto* o = dynamic_cast<NetObserved*>(go.get_component(name))) out.push_back(o);
    return out;
  }
  for (auto& c : go.components())
    if (auto* o = dynamic_cast<NetObserved*>(c.get())) out.push_back(o);
  return out;
}
}  // namespace

// Changes the local record only and sends nothing. An unknown view id is ignored.
void Network::apply_owner(int view_id, int owner_id) {
  if (NetworkView* v = find_view(view_id)) v->owner_id_ = owner_id;
}

void Network::remove_copies(const std::vector<int>& view_ids) {
  for (int id : view_ids) {
    auto it = views_.find(id);
    // An id that is not registered is skipped, so a removal reported for an object already gone
    // here does no harm.
    if (it == views_.end()) continue;
    if (NetworkView* v = it->second.get()) world_.destroy(&v->game_object());
    views_.erase(it);
  }
}

void Network::rekey_view(int old_id, int new_id) {
  auto it = views_.find(old_id);
  if (it == views_.end() || old_id == new_id) return;
  // Copied before the erase, which would destroy the map's own Ref.
  Ref<NetworkView> v = it->second;
  views_.erase(it);
  if (v) {
    // The view's field and the map key must change together: forget_view looks the entry up by the
    // view's current id and would otherwise miss it. A view that has already been destroyed is
    // dropped instead of moved.
    v->view_id_ = new_id;
    views_[new_id] = v;
  }
}

std::vector<int> Network::room_copies() const {
  std::vector<int> out;
  for (const auto& [id, v] : views_)
    if (NetworkView* nv = v.get(); nv && !nv->resource_path().empty()) out.push_back(id);
  return out;
}

void Network::clear_room_copies() {
  // Copies made through the service go; scene objects with fixed ids stay with their scene.
  for (auto it = views_.begin(); it != views_.end();) {
    NetworkView* nv = it->second.get();
    if (nv && nv->resource_path().empty()) {
      ++it;
      continue;
    }
    if (nv) world_.destroy(&nv->game_object());
    it = views_.erase(it);
  }
}

void Network::register_view(NetworkView& v) {
  auto it = views_.find(v.view_id());
  // The first live holder keeps the id and the newcomer stays unregistered. An entry whose view is
  // gone may be taken over, and registering the same view twice is harmless.
  if (it != views_.end() && it->second && it->second.get() != &v) {
    world_.log().error("network view id " + std::to_string(v.view_id()) + " of '" + v.game_object().name +
                       "' is taken by '" + it->second->game_object().name + "'");
    return;
  }
  views_[v.view_id()] = Ref<NetworkView>(&v);
}

void Network::forget_view(NetworkView& v) {
  auto it = views_.find(v.view_id());
  // The entry must belong to this view. Without that test, destroying an object whose id was
  // refused in register_view would unregister the rightful holder.
  if (it != views_.end() && (!it->second || it->second.get() == &v)) views_.erase(it);
}

Values Network::collect_stream(NetworkView& view) {
  Values out = Values::array();
  for (NetObserved* o : observers(view)) o->on_serialize_write(out);
  return out;
}

void Network::receive_stream(int view_id, const Values& values) {
  NetworkView* v = find_view(view_id);
  if (!v || !values.is_array()) return;
  World::Scope scope(world_);
  // One read position is shared by all observers: each must advance it by exactly as many values
  // as its writer appended, or those after it read the wrong values.
  size_t at = 0;
  for (NetObserved* o : observers(*v)) {
    if (at > values.size()) break;
    o->on_serialize_read(values, at);
  }
}

// ---- [queries] ----------------------------------------------------------------------------------

bool Network::connected() const {
  Session* s = active();
  if (!s) return false;
  ClientState st = s->state();
  return st != ClientState::Disconnected && st != ClientState::PeerCreated && st != ClientState::Uninitialized &&
         st != ClientState::ConnectingToNameServer && st != ClientState::Disconnecting;
}

bool Network::reconnecting() const {
  Session* s = active();
  return s && s->reconnecting();
}

bool Network::in_room() const {
  Session* s = active();
  return s && s->in_room();
}

const std::string& Network::room_name() const {
  if (Session* s = active()) return s->room_name();
  static const std::string none;
  return none;
}

bool Network::in_lobby() const {
  Session* s = active();
  return s && s->in_lobby();
}

bool Network::is_master_client() const {
  Session* s = active();
  return s && s->is_master_client();
}

ClientState Network::state() const {
  if (Session* s = active()) return s->state();
  return idle_state_;
}

std::vector<const Player*> Network::players() const {
  Session* s = active();
  if (!s) return {};
  auto v = s->players();
  std::sort(v.begin(), v.end(), [](const Player* a, const Player* b) { return a->id < b->id; });
  return v;
}

std::vector<const Player*> Network::other_players() const {
  std::vector<const Player*> out;
  for (const Player* p : players())
    if (!p->is_local) out.push_back(p);
  return out;
}

const Player* Network::local_player() const {
  if (Session* s = active())
    if (const Player* p = s->local_player()) return p;
  return offline_room_->local_player();
}

const Player* Network::player(int id) const {
  for (const Player* p : players())
    if (p->id == id) return p;
  return nullptr;
}

const Player* Network::master_client() const {
  for (const Player* p : players())
    if (p->is_master) return p;
  return nullptr;
}

const Player* Network::next_player(const Player& after) const {
  auto all = players();
  if (all.empty()) return nullptr;
  // With players 1, 3 and 4, the one after 3 is 4 and the one after 4 is 1. The given player need
  // not be in the room any more: after 2 comes 3. Someone alone in the room gets themselves back.
  for (const Player* p : all)
    if (p->id > after.id) return p;
  return all.front();
}

NetworkView* Network::find_view(int view_id) const {
  auto it = views_.find(view_id);
  // Null also for an entry whose view was destroyed but not yet swept out.
  return it == views_.end() ? nullptr : it->second.get();
}

// ---- [frame] ------------------------------------------------------------------------------------

void Network::deliver(std::function<void()> fn) { queued_.push_back(std::move(fn)); }

void Network::deliver_own(std::function<void()> fn) { own_.push_back(std::move(fn)); }

void Network::net_dispatch() {
  // The online session is polled whichever mode: the end of a connection it still reports.
  if (session_) session_->poll();
  // The controlling device writes its objects' streams at the send rate (online only: offline
  // there is no one to read them).
  Session* s = active();
  if (s && s->streams_state() && in_room() && world_.time() >= next_send_) {
    next_send_ = world_.time() + 1.0 / double(send_rate_);
    for (auto& [id, ref] : views_) {
      NetworkView* v = ref.get();
      if (!v || !v->is_mine() || !v->game_object().active_in_hierarchy()) continue;
      Values vals = collect_stream(*v);
      if (!vals.empty()) s->send_stream(id, vals);
    }
  }
  // The news of this device's own doing first; a scene load still holds it for the new scene.
  if (!paused_for_load_ && !own_.empty()) {
    auto own = std::move(own_);
    own_.clear();
    for (auto& fn : own) fn();
  }
  // Deliver in arrival order; a handler may pause delivery again (the rest then waits).
  size_t i = 0;
  while (i < queued_.size() && queue_running_ && !paused_for_load_) {
    auto fn = std::move(queued_[i]);
    ++i;
    fn();
  }
  queued_.erase(queued_.begin(), queued_.begin() + long(i));
}

void Network::scene_started() { paused_for_load_ = false; }

void Network::application_pause(bool paused) {
  // The online session keeps its connection alive in the background whichever mode.
  if (session_) session_->set_paused(paused);
}

void Network::frame_end() {
  // Removes entries whose view died without leaving the registry, so the map does not collect dead
  // Refs.
  for (auto it = views_.begin(); it != views_.end();) {
    if (!it->second) it = views_.erase(it);
    else ++it;
  }
}

}  // namespace rb::net
