// Index of this file
//   [values]    JSON values <-> wire values
//   [checks]    what a message from the server must be before it is used
//   [session]   the state machine: name server, master, game server
//   [room]      messages inside a room
//   [sending]   what game code asks for
#include "platform/net/online/online_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "protocol/codec.h"
#include "protocol/state_pack.h"

namespace rb::net {

namespace w = ringbound::wire;
using ringbound::net::Transport;
using ringbound::net::TransportEvent;
using ringbound::net::TransportState;

namespace {

// ---- [values] -----------------------------------------------------------------------------------

flatbuffers::Offset<w::Value> to_wire(flatbuffers::FlatBufferBuilder& fbb, const Json& v) {
  // The scalar has no field of its own for a bool, so it travels in the integer as 1 or 0 and
  // from_wire reads it back as i != 0.
  if (v.is_boolean()) {
    w::Scalar s;
    s.kind = w::ValueKind::Bool;
    s.i = v.get<bool>() ? 1 : 0;
    return w::make_value(fbb, s);
  }
  if (v.is_number_integer() || v.is_number_unsigned()) return w::make_int(fbb, v.get<int64_t>());
  if (v.is_number_float()) return w::make_float(fbb, v.get<double>());
  if (v.is_string()) return w::make_text(fbb, v.get<std::string>());
  // Only an array of exactly three numbers becomes a vector, and its parts are narrowed to float:
  // [1, 2, 3] is sent as a vec3, while [1, 2] falls through to the text line below.
  if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() && v[2].is_number())
    return w::make_vec3(fbb, v[0].get<float>(), v[1].get<float>(), v[2].get<float>());
  // from_wire does not parse text back, so a null sent here arrives as the string "null" and an
  // object as its JSON text.
  return w::make_text(fbb, v.dump());  // anything else travels as its text
}

// Anything but an array gives an empty vector. The values are built first because the vector
// stores offsets to things that must already be in the buffer.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<w::Value>>> to_wire_list(flatbuffers::FlatBufferBuilder& fbb,
                                                                                     const Json& list) {
  std::vector<flatbuffers::Offset<w::Value>> out;
  if (list.is_array())
    for (const Json& v : list) out.push_back(to_wire(fbb, v));
  return fbb.CreateVector(out);
}

Json from_wire(const w::Value& v) {
  w::Scalar s = w::to_scalar(v);
  switch (s.kind) {
    case w::ValueKind::Int: return Json(s.i);
    case w::ValueKind::Float: return Json(s.f);
    case w::ValueKind::Text: return Json(s.s);
    case w::ValueKind::Vector: return Json::array({s.v[0], s.v[1], s.v[2]});
    case w::ValueKind::Bool: return Json(s.i != 0);
    default: return Json(nullptr);
  }
}

Json from_wire_list(const flatbuffers::Vector<flatbuffers::Offset<w::Value>>* list) {
  Json out = Json::array();
  if (list)
    for (const auto* v : *list) out.push_back(from_wire(*v));
  return out;
}

// A name from the wire for a log line: cut short, and nothing but printable ASCII.
std::string printable(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7f && c != '"' ? char(c) : '?';
  }
  if (text.size() > 64) out += "...";
  return out + "\"";
}

// ---- [checks] -----------------------------------------------------------------------------------
// What the server sends is checked before any of it is used, as the server checks what clients
// send: the verifier proved the buffer well formed, these prove the values fit the game.

constexpr float kMaxCoordinate = 1e6f;      // the arena is 400 units across
constexpr size_t kMaxValues = 64;           // values of one list (data, arguments, stream)
constexpr size_t kMaxText = 4096;           // bytes of one string
constexpr size_t kMaxListed = 4096;         // players, objects, ids, properties of one message

bool finite(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

bool check_text(const flatbuffers::String* s, const char* what, std::string& why) {
  if (s && s->size() > kMaxText) {
    why = std::string(what) + " of " + std::to_string(s->size()) + " bytes";
    return false;
  }
  return true;
}

bool check_values(const flatbuffers::Vector<flatbuffers::Offset<w::Value>>* list, const char* what, std::string& why) {
  if (!list) return true;
  if (list->size() > kMaxValues) {
    why = std::string(what) + ": " + std::to_string(list->size()) + " values";
    return false;
  }
  for (const auto* v : *list) {
    const int kind = int(v->kind());
    if (kind < int(w::ValueKind::MIN) || kind > int(w::ValueKind::MAX)) {
      why = std::string(what) + ": a value of unknown kind " + std::to_string(kind);
      return false;
    }
    if (v->kind() == w::ValueKind::Float && !std::isfinite(v->f())) {
      why = std::string(what) + ": a number that is not finite";
      return false;
    }
    if (v->kind() == w::ValueKind::Vector && (!v->v() || !finite(v->v()->x()) || !finite(v->v()->y()) || !finite(v->v()->z()))) {
      why = std::string(what) + ": a position that is missing or out of range";
      return false;
    }
    if (!check_text(v->s(), what, why)) return false;
  }
  return true;
}

bool check_place(const w::Vec3* p, const w::Quat* q, const char* what, std::string& why) {
  if (p && (!finite(p->x()) || !finite(p->y()) || !finite(p->z()))) {
    why = std::string(what) + ": a position out of range";
    return false;
  }
  if (q) {
    const float n = q->x() * q->x() + q->y() * q->y() + q->z() * q->z() + q->w() * q->w();
    if (!std::isfinite(n) || n < 0.5f || n > 2.0f) {
      why = std::string(what) + ": a rotation that is not a unit quaternion";
      return false;
    }
  }
  return true;
}

bool check_props(const flatbuffers::Vector<flatbuffers::Offset<w::Property>>* props, std::string& why) {
  if (!props) return true;
  if (props->size() > kMaxValues) {
    why = "too many properties";
    return false;
  }
  for (const auto* pr : *props) {
    if (!check_text(pr->key(), "a property name", why)) return false;
    if (pr->value()) {
      const int kind = int(pr->value()->kind());
      if (kind < int(w::ValueKind::MIN) || kind > int(w::ValueKind::MAX) ||
          (pr->value()->kind() == w::ValueKind::Float && !std::isfinite(pr->value()->f()))) {
        why = "a property value of unknown kind or not finite";
        return false;
      }
      if (!check_text(pr->value()->s(), "a property value", why)) return false;
    }
  }
  return true;
}

bool check_player(const w::PlayerInfo* p, std::string& why) {
  if (!p) return true;
  if (p->actor() <= 0) {
    why = "a player id of " + std::to_string(p->actor());
    return false;
  }
  return check_text(p->nick(), "a nick name", why) && check_props(p->props(), why);
}

bool check_object(const w::ObjectInfo* o, std::string& why) {
  if (!o) return true;
  if (o->view_id() <= 0 || o->owner() < 0 || o->creator() < 0) {
    why = "an object with view id " + std::to_string(o->view_id()) + " and owner " + std::to_string(o->owner());
    return false;
  }
  if (!check_text(o->prefab(), "a resource path", why) || !check_place(o->position(), o->rotation(), "an object", why) ||
      !check_values(o->data(), "instantiation data", why))
    return false;
  if (const auto* pk = o->packed()) {
    size_t n = 0;
    if (!w::pack::valid_block(pk->data(), pk->data() + pk->size(), &n) || n != 1) {
      why = "an object's compact state";
      return false;
    }
  }
  if (const auto* st = o->state())
    return check_place(st->position(), st->rotation(), "an object's state", why) &&
           check_values(st->stream(), "an object's state", why);
  return true;
}

// Why the server's message cannot be used; empty when it can.
std::string check_message(const w::Envelope& env) {
  std::string why;
  auto listed = [&why](size_t n) {
    if (n <= kMaxListed) return true;
    why = std::to_string(n) + " entries in one message";
    return false;
  };
  switch (env.body_type()) {
    case w::Body::Regions:
      if (const auto* r = env.body_as_Regions()->regions()) {
        if (!listed(r->size())) return why;
        for (const auto* reg : *r)
          if (!check_text(reg->master_url(), "a master address", why)) return why;
      }
      break;
    case w::Body::RoomAssigned: {
      const auto* a = env.body_as_RoomAssigned();
      if (!check_text(a->game_url(), "a game server address", why) || !check_text(a->room(), "a room name", why) ||
          !check_text(a->ticket(), "a ticket", why))
        return why;
      break;
    }
    case w::Body::Joined: {
      const auto* j = env.body_as_Joined();
      if (j->actor() <= 0) return "joined as player " + std::to_string(j->actor());
      if (!check_text(j->room(), "a room name", why) || !check_text(j->scene(), "a scene name", why)) return why;
      if (j->players()) {
        if (!listed(j->players()->size())) return why;
        for (const auto* p : *j->players())
          if (!check_player(p, why)) return why;
      }
      if (j->objects()) {
        if (!listed(j->objects()->size())) return why;
        for (const auto* o : *j->objects())
          if (!check_object(o, why)) return why;
      }
      break;
    }
    case w::Body::PlayerJoined:
      if (!env.body_as_PlayerJoined()->player()) return "no player";
      if (!check_player(env.body_as_PlayerJoined()->player(), why)) return why;
      break;
    case w::Body::PropertiesChanged: {
      const auto* m = env.body_as_PropertiesChanged();
      if (!check_text(m->nick(), "a nick name", why) || !check_props(m->props(), why)) return why;
      break;
    }
    case w::Body::Instantiated:
      if (!env.body_as_Instantiated()->object()) return "no object";
      if (!check_object(env.body_as_Instantiated()->object(), why)) return why;
      break;
    case w::Body::Destroyed:
      if (const auto* ids = env.body_as_Destroyed()->view_ids(); ids && !listed(ids->size())) return why;
      break;
    case w::Body::Rpc: {
      const auto* m = env.body_as_Rpc();
      if (!check_text(m->method(), "a method name", why) || !check_values(m->args(), "call arguments", why)) return why;
      break;
    }
    case w::Body::ObjectState: {
      const auto* m = env.body_as_ObjectState();
      if (!check_place(m->position(), m->rotation(), "a state", why) || !check_values(m->stream(), "a state", why))
        return why;
      break;
    }
    case w::Body::States:
      if (const auto* pk = env.body_as_States()->packed();
          pk && !w::pack::valid_block(pk->data(), pk->data() + pk->size()))
        return "malformed compact states";
      break;
    case w::Body::Error: {
      const auto* er = env.body_as_Error();
      if (!check_text(er->message(), "an error text", why) || !check_object(er->object(), why)) return why;
      break;
    }
    case w::Body::SceneChanged:
      if (!check_text(env.body_as_SceneChanged()->scene(), "a scene name", why)) return why;
      break;
    default: break;
  }
  return why;
}

// The steady clock does not jump when the wall clock is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- [session] ----------------------------------------------------------------------------------

class OnlineSession final : public Session {
 public:
  OnlineSession(Network& net, OnlineOptions o) : net_(net), opt_(std::move(o)) {
#ifdef __EMSCRIPTEN__
    if (!opt_.make_transport) opt_.make_transport = [] { return ringbound::net::make_web_transport(); };
#else
    if (!opt_.make_transport) opt_.make_transport = [] { return ringbound::net::make_native_transport(); };
#endif
    while (!opt_.name_server.empty() && opt_.name_server.back() == '/') opt_.name_server.pop_back();
  }

  // True means only that the attempt has begun; the result comes later through the callbacks. The
  // region is kept until on_regions looks for it in the name server's list, and the version goes
  // out in the hello of each hop.
  bool connect(int region, std::string_view version) override {
    if (state_ != ClientState::PeerCreated && state_ != ClientState::Disconnected) {
      log().warning("connect: already connecting or connected (" + std::string(state_name(state_)) + ")");
      return false;
    }
    region_ = region;
    version_ = std::string(version);
    // on_closed picks a cause of its own only while this is None, so one left from an earlier
    // connection would be reported again.
    cause_ = DisconnectCause::None;
    open(Hop::name_server, opt_.name_server + "/name");
    return true;
  }

  // The connection is not gone on return: the state is Disconnecting until poll() reads the Closed
  // event. The cause is set before the close so that on_closed keeps it.
  void disconnect() override {
    if (!transport_) return;
    state_ = ClientState::Disconnecting;
    cause_ = DisconnectCause::DisconnectByClientLogic;
    transport_->close(1000, "disconnect");
  }

  bool join_random_room() override {
    if (hop_ != Hop::master || state_ != ClientState::JoinedLobby) return refuse("join_random_room");
    send(w::CreateJoinRandom(fbb_));
    return true;
  }

  bool create_room(std::string_view name, const RoomOptions& o) override {
    // On the way back from a game server (a room left, a ticket refused): asked of the master
    // as soon as it answers.
    bool returning = state_ == ClientState::Leaving || state_ == ClientState::DisconnectingFromGameserver ||
                     (hop_ == Hop::master && state_ == ClientState::ConnectingToMasterserver);
    if (returning && !master_url_.empty()) {
      pending_create_ = PendingCreate{std::string(name), o};
      return true;
    }
    if (hop_ != Hop::master || (state_ != ClientState::JoinedLobby && state_ != ClientState::ConnectedToMaster))
      return refuse("create_room");
    send_create(name, o);
    return true;
  }

  void send_create(std::string_view name, const RoomOptions& o) {
    auto n = fbb_.CreateString(std::string(name));
    auto opts = w::CreateRoomOptions(fbb_, uint8_t(std::clamp(o.max_players, 1, 255)), o.is_visible, o.is_open,
                                     o.player_ttl, o.empty_room_ttl, o.cleanup_cache_on_leave);
    send(w::CreateCreateRoom(fbb_, n, opts));
  }

  bool leave_room(bool) override {
    if (hop_ != Hop::game || !in_room_) return refuse("leave_room");
    state_ = ClientState::Leaving;
    seal_states();  // this frame's states were sent while still in the room: they go before the leave
    send(w::CreateLeave(fbb_));
    return true;
  }

  void set_nick_name(std::string_view name) override {
    local_.nick_name = std::string(name);
    if (in_room_) {
      auto n = fbb_.CreateString(local_.nick_name);
      send(w::CreateSetProperties(fbb_, n, 0));
    }
  }

  // The value is stored even outside a room, because the Joined handler sends everything in
  // local_.props once a room is entered. Inside a room only this one key is sent.
  void set_property(std::string_view key, const Json& value) override {
    local_.props[std::string(key)] = value;
    if (!in_room_) return;
    auto k = fbb_.CreateString(std::string(key));
    auto v = to_wire(fbb_, value);
    std::vector<flatbuffers::Offset<w::Property>> props{w::CreateProperty(fbb_, k, v)};
    auto pv = fbb_.CreateVector(props);
    send(w::CreateSetProperties(fbb_, 0, pv));
  }

  bool set_master_client(int player_id) override {
    if (!in_room_) return false;
    send(w::CreateSetMaster(fbb_, player_id));
    return true;
  }

  bool close_connection(int player_id) override {
    if (!in_room_) return false;
    send(w::CreateCloseConnection(fbb_, player_id));
    return true;
  }

  // Picks a view id and queues the request; it creates no object itself. Returns 0 outside a room
  // or when the whole block of ids is taken.
  int instantiate(std::string_view path, Vec3 pos, Quat rot, int group, const Values& data, bool room_object) override {
    if (!in_room_) return 0;
    // Our own block of view ids: the room accepts them, so the id is known before its answer.
    int id = 0;
    // One pass over the block of 999 numbers at most. Player 3 has 3001 to 3999: after 3005 comes
    // 3006, and after 3999 the count wraps to 1 and tries 3001 again. Ids that still have a view
    // are skipped.
    for (int tries = 0; tries < 999 && id == 0; ++tries) {
      next_local_ = next_local_ % 999 + 1;
      int candidate = local_.id * 1000 + next_local_;
      if (!net_.find_view(candidate)) id = candidate;
    }
    if (id == 0) {
      log().error("instantiate: this player already has 999 networked objects");
      return 0;
    }
    auto p = fbb_.CreateString(std::string(path));
    w::Vec3 wp(pos.x, pos.y, pos.z);
    w::Quat wq(rot.x, rot.y, rot.z, rot.w);
    auto d = to_wire_list(fbb_, data);
    // The id goes along with the request. When the room answers, the Instantiated handler looks up
    // the request number as a view id to find the object this player already has.
    send(w::CreateInstantiate(fbb_, p, &wp, &wq, uint8_t(group), d, room_object, id));
    return id;
  }

  // On the way out of a room (or out of it), nothing more is asked of it: the room takes the
  // leaver's objects itself.
  bool leaving() const { return !in_room_ || state_ == ClientState::Leaving; }

  void destroy(int view_id) override {
    if (leaving()) return;
    send(w::CreateDestroy(fbb_, w::DestroyScope::One, view_id, 0));
  }
  void destroy_player_objects(int player_id) override {
    send(w::CreateDestroy(fbb_, w::DestroyScope::Player, 0, player_id));
  }
  void destroy_all() override { send(w::CreateDestroy(fbb_, w::DestroyScope::All, 0, 0)); }
  void transfer_ownership(int view_id, int player_id) override {
    if (leaving()) return;
    send(w::CreateTransferOwnership(fbb_, view_id, player_id));
  }

  void rpc(int view_id, std::string_view method, RpcTarget target, int player_id, const Values& args) override {
    if (leaving()) return;
    auto m = fbb_.CreateString(std::string(method));
    auto a = to_wire_list(fbb_, args);
    w::RpcTarget t = target == RpcTarget::One ? w::RpcTarget::One
                     : target == RpcTarget::Others ? w::RpcTarget::Others
                                                   : w::RpcTarget::Others;  // All ran locally already
    send(w::CreateRpc(fbb_, view_id, m, t, player_id, a, 0));
  }

  void send_stream(int view_id, const Values& values) override {
    NetworkView* v = net_.find_view(view_id);
    if (!v || state_ == ClientState::Leaving) return;  // on the way out, nothing is ours to stream
    // Control moves the frame we hear of it, even while the game holds the news back.
    if (!controls_after_news(*v)) return;
    // A stream of whole numbers (all the game's streams) goes compact: only what changed since
    // this stream's previous state, nothing when nothing did, and a full state at least every
    // `kFullEvery` seconds, or after a pause in writing (control came back to this device).
    if (std::vector<std::int64_t> now; whole_numbers(values, now)) {
      const double t = now_s();
      Written& wr = written_[view_id];
      const float rate = net_.send_rate();
      const bool full = t - wr.full_at >= kFullEvery || t - wr.seen_at > 2.5 / double(rate > 0 ? rate : 10);
      wr.seen_at = t;
      w::pack::Entry e;
      if (!w::pack::next(wr.base, view_id, now, full, e)) return;
      if (e.full) wr.full_at = t;
      w::pack::write_entry(states_out_, e);
      return;
    }
    Vec3 p = v->transform().position();
    Quat q = v->transform().rotation();
    w::Vec3 wp(p.x, p.y, p.z);
    w::Quat wq(q.x, q.y, q.z, q.w);
    auto s = to_wire_list(fbb_, values);
    send(w::CreateObjectState(fbb_, view_id, &wp, &wq, s, 0));
  }

  void load_level_for_room(std::string_view scene) override {
    auto s = fbb_.CreateString(std::string(scene));
    send(w::CreateSetScene(fbb_, s));
  }

  void poll() override {
    // A hop leaves the previous server's transport closing; once closed, it goes with its thread.
    for (auto it = old_.begin(); it != old_.end();) {
      (*it)->poll([](TransportEvent&) {});
      it = (*it)->state() == TransportState::Closed ? old_.erase(it) : std::next(it);
    }
    while (old_.size() > 2) old_.erase(old_.begin());
    if (state_ == ClientState::ConnectedToGameserver) state_ = ClientState::Joining;  // shown for a frame
    if (rejoin_.active && !transport_ && now_s() >= rejoin_.next_try) open(Hop::game, game_url_);
    if (rejoin_.active && now_s() >= rejoin_.give_up_at + 5) give_up_rejoin("the room did not answer the rejoin");
    reread_heard_states();
    flush();
    check_background();
    if (transport_ && hello_at_ > 0 && now_s() - hello_at_ > opt_.welcome_timeout) {
      abandon("no answer to Hello in " + std::to_string(int(opt_.welcome_timeout)) + " s", DisconnectCause::ServerTimeout);
      return;
    }
    if (!transport_) return;
    Transport* t = transport_.get();
    t->poll(
        [&](TransportEvent& e) {
          if (t != transport_.get()) return;  // a hop replaced the transport mid-batch
          on_event(e);
        },
        opt_.frame_budget);
    flush();
  }

  ClientState state() const override { return state_; }
  bool in_room() const override { return in_room_; }
  bool reconnecting() const override { return rejoin_.active; }
  bool in_lobby() const override { return state_ == ClientState::JoinedLobby; }
  const std::string& room_name() const override {
    static const std::string none;
    return in_room_ ? room_ : none;
  }
  std::vector<const Player*> players() const override {
    std::vector<const Player*> out;
    if (!in_room_) return out;
    for (auto& [id, p] : players_) out.push_back(&p);
    return out;
  }
  const Player* local_player() const override {
    if (in_room_) {
      auto it = players_.find(local_.id);
      if (it != players_.end()) return &it->second;
    }
    return &local_;
  }
  void set_paused(bool paused) override {
    // A phone's main loop does not run in the background, so the time-out may only be noticed on
    // the way back: a connection held past it is given up then.
    if (!paused) check_background();
    paused_since_ = paused ? now_s() : 0;
    // Ask the server to hold the silent connection for the time-out; back in front, its idle
    // rule applies again. Sent at once: the main loop may not run again until we return.
    if (transport_ && transport_->state() == TransportState::Open) {
      send(w::CreateBackground(fbb_, paused ? net_.background_timeout() : 0.0f));
      flush();
    }
  }

 private:
  // Which server the current transport talks to. Welcome looks the same from all three, so
  // on_welcome needs this to choose the next request.
  enum class Hop { none, name_server, master, game };

  Log& log() { return net_.world().log(); }
  bool refuse(const char* what) {
    log().warning(std::string(what) + ": not possible in state " + state_name(state_));
    return false;
  }

  template <class T>
  void send(flatbuffers::Offset<T> body) {
    if (rejoin_.active) {  // the room is frozen until the seat is back: nothing to say meanwhile
      fbb_.Clear();
      return;
    }
    send_always(body);
  }
  template <class T>
  void send_always(flatbuffers::Offset<T> body) {
    out_.push_back(w::seal(fbb_, body));
    // The app is going to sleep (the master hand-over comes after the service heard the pause):
    // there may be no next frame to send it in.
    if (paused_since_ > 0) flush();
  }
  // The compact states written so far go into one envelope, in order after what was sent before.
  void seal_states() {
    if (states_out_.empty()) return;
    auto v = fbb_.CreateVector(states_out_);
    out_.push_back(w::seal(fbb_, w::CreateStates(fbb_, v)));
    states_out_.clear();
  }
  // What one frame produced goes out as one WebSocket frame, the frame's compact states in one
  // envelope.
  void flush() {
    if (!transport_ || transport_->state() != TransportState::Open) return;
    seal_states();
    if (out_.empty()) return;
    transport_->send(w::join(out_));
    out_.clear();
  }

  void open(Hop hop, const std::string& url) {
    if (transport_) {
      switching_ = true;
      transport_->close(1000, "next server");
      old_.push_back(std::move(transport_));
    }
    out_.clear();
    states_out_.clear();
    hello_at_ = 0;
    hop_ = hop;
    state_ = hop == Hop::name_server ? ClientState::ConnectingToNameServer
             : hop == Hop::master    ? ClientState::ConnectingToMasterserver
                                     : ClientState::ConnectingToGameserver;
    transport_ = opt_.make_transport();
    transport_->connect(url);
    switching_ = false;
  }

  // Leaves this server at once, as a connection that was lost (or failed, before its Welcome):
  // the game hears it through the usual notifications. The transport finishes closing on its own.
  void abandon(const std::string& why, DisconnectCause cause) {
    log().warning("rooms: leaving the server: " + why);
    if (cause_ == DisconnectCause::None) cause_ = cause;
    TransportEvent e;
    e.kind = TransportEvent::Kind::Closed;
    e.close_code = 1008;
    e.reason = why;
    if (transport_) {
      transport_->close(1008, "policy");
      old_.push_back(std::move(transport_));
    }
    on_closed(e);
  }

  // News from the server for the game, counted while it waits (the game may be holding
  // messages): a server that sends more than the game may hold meanwhile is left.
  struct Held {
    OnlineSession* s;
    size_t bytes;
    Held(OnlineSession* s, size_t bytes) : s(s), bytes(bytes) {
      ++s->held_messages_;
      s->held_bytes_ += bytes;
    }
    Held(const Held&) = delete;
    ~Held() {
      --s->held_messages_;
      s->held_bytes_ -= bytes;
    }
  };
  bool may_hold(size_t bytes) {
    if (held_messages_ + 1 <= opt_.max_held_messages && held_bytes_ + bytes <= opt_.max_held_bytes) return true;
    abandon("it sent more than the game holds while its messages wait (" + std::to_string(held_messages_) +
                " messages, " + std::to_string(held_bytes_ >> 10) + " KiB)",
            DisconnectCause::Exception);
    return false;
  }
  template <class F>
  void later(F&& fn) {
    if (!may_hold(64)) return;
    net_.deliver([fn = std::forward<F>(fn), held = std::make_shared<Held>(this, 64)] { fn(); });
  }
  void hand_over(std::span<const std::uint8_t> raw) {
    if (!may_hold(raw.size())) return;
    auto held = std::make_shared<Held>(this, raw.size());
    auto copy = std::make_shared<std::vector<std::uint8_t>>(raw.begin(), raw.end());
    net_.deliver([this, copy, held, gen = room_generation_] {
      if (gen == room_generation_) on_room_message(*w::GetSizePrefixedEnvelope(copy->data()));
    });
  }

  void hello() {
    hello_at_ = now_s();
    auto v = fbb_.CreateString(version_);
    auto n = fbb_.CreateString(local_.nick_name);
    send_always(w::CreateHello(fbb_, v, region_, n));
  }

  void check_background() {
    // While the app is in the background the connection is held for the time-out, then dropped.
    if (paused_since_ > 0 && transport_ && now_s() - paused_since_ > double(net_.background_timeout())) {
      // Cleared before closing so that later frames do not close and log again. With a time-out of
      // 60 and a pause begun at 100, the connection is still held at 160 and given up just after.
      paused_since_ = 0;
      log().info("background time-out: closing the connection");
      cause_ = DisconnectCause::ClientTimeout;
      transport_->close(1000, "background time-out");
    }
  }

  void on_event(TransportEvent& e) {
    switch (e.kind) {
      case TransportEvent::Kind::Opened: hello(); break;
      case TransportEvent::Kind::Closed: on_closed(e); break;
      case TransportEvent::Kind::Message: {
        Transport* t = transport_.get();
        auto r = w::decode_frame(e.data, 64 * 1024, [&](const w::Envelope& env, std::span<const std::uint8_t> raw) {
          if (t == transport_.get()) on_message(env, raw);  // the rest of a frame from a server left
        });
        if (!r.ok) log().warning("rooms: dropped a bad frame from the server: " + r.error);
        break;
      }
    }
  }

  void on_closed(const TransportEvent& e) {
    if (switching_) return;
    if (try_rejoin(e)) return;
    bool was_connecting = state_ == ClientState::ConnectingToNameServer || state_ == ClientState::ConnectingToMasterserver ||
                          state_ == ClientState::ConnectingToGameserver;
    bool in_room = in_room_;
    pending_create_.reset();
    // Not destroyed here: this runs inside the transport's own poll(), which may still walk its
    // queue after we return. It goes with the closed ones at the next poll.
    if (transport_) old_.push_back(std::move(transport_));
    hello_at_ = 0;
    if (e.overrun && cause_ == DisconnectCause::None) {
      log().warning("rooms: leaving the server: " + e.reason);
      cause_ = DisconnectCause::Exception;
    }
    hop_ = Hop::none;
    state_ = ClientState::Disconnected;
    if (cause_ == DisconnectCause::None)
      cause_ = was_connecting ? DisconnectCause::ExceptionOnConnect
               : e.close_code == 0 ? DisconnectCause::ServerTimeout
                                   : DisconnectCause::DisconnectByServerLogic;
    if (!e.reason.empty() && cause_ != DisconnectCause::DisconnectByClientLogic)
      log().info("rooms: connection closed: " + e.reason);
    DisconnectCause cause = cause_;
    net_.deliver([this, cause, in_room, was_connecting] {
      if (in_room) leave_room_state();
      if (cause == DisconnectCause::ExceptionOnConnect || cause == DisconnectCause::VersionMismatch ||
          (was_connecting && cause == DisconnectCause::ServerTimeout))
        net_.notify([cause](NetCallbacks& c) { c.on_failed_to_connect(cause); });
      net_.notify([cause](NetCallbacks& c) { c.on_disconnected(cause); });
    });
  }

  // ---- rejoin after a drop ------------------------------------------------------------------

  // An unplanned drop inside a room starts (or continues) the attempts to take the seat back.
  bool try_rejoin(const TransportEvent& e) {
    const bool unplanned = cause_ == DisconnectCause::None && hop_ == Hop::game;
    if (!rejoin_.active) {
      if (!unplanned || !in_room_ || rejoin_.token.empty() || state_ != ClientState::Joined) return false;
      rejoin_.active = true;
      rejoin_.tries = 0;
      rejoin_.delay = 0.25;
      rejoin_.give_up_at = now_s() + opt_.rejoin_seconds;
      log().info("rooms: connection lost in the room (" + e.reason + "): reconnecting");
    } else if (now_s() >= rejoin_.give_up_at) {
      transport_.reset();
      give_up_rejoin("no way back within the grace time");
      return true;
    }
    transport_.reset();
    out_.clear();
    hop_ = Hop::none;
    rejoin_.next_try = now_s() + rejoin_.delay;  // backoff: 0.25, 0.5, 1, 2, 2... s
    rejoin_.delay = std::min(2.0, rejoin_.delay * 2);
    ++rejoin_.tries;
    return true;
  }

  // The seat is back: the same actor, its objects untouched; the room's snapshot brings what
  // happened meanwhile. The game hears no leave and no join.
  void resume(const w::Joined& j) {
    rejoin_ = Rejoin{false, rejoin_.token};
    state_ = ClientState::Joined;
    drop_what_ended(j);
    std::map<int, Player> before;
    before.swap(players_);
    if (j.players())
      for (const auto* p : *j.players()) remember(*p);
    for (auto& [id, p] : players_) {
      auto it = before.find(id);
      if (it != before.end()) p.is_inactive = it->second.is_inactive;
    }
    set_master(j.master());
    if (j.objects())
      for (const auto* o : *j.objects()) {
        if (!net_.find_view(o->view_id())) {
          spawn(*o);
          continue;
        }
        net_.apply_owner(o->view_id(), o->owner());
        if (o->state() && o->owner() != local_.id) net_.receive_stream(o->view_id(), from_wire_list(o->state()->stream()));
      }
    log().info("rooms: rejoined the room as player " + std::to_string(local_.id));
  }

  void player_left(int actor, int master) {
    auto it = players_.find(actor);
    Player gone = it != players_.end() ? it->second : Player{};
    if (it != players_.end()) players_.erase(it);
    bool master_changed = players_.count(master) && !players_[master].is_master;
    heard_gone_.erase(actor);
    left_players_.insert(actor);
    if (heard_master_ == master) heard_master_.reset();
    set_master(master);
    net_.notify([&gone](NetCallbacks& c) { c.on_player_left(gone); });
    if (master_changed) {
      Player nm = players_[master];
      net_.notify([&nm](NetCallbacks& c) { c.on_master_client_switched(nm); });
    }
  }

  // What ended while the connection was down ends here too, as the room's own news would have
  // said: players no longer listed leave (the game cleans up after them), and copies of other
  // players' objects the room no longer has are destroyed. This device's own objects are its own
  // business: the room kept them while the seat was held.
  void drop_what_ended(const w::Joined& j) {
    std::set<int> listed;
    if (j.players())
      for (const auto* p : *j.players()) listed.insert(p->actor());
    std::vector<int> left;
    for (const auto& [id, p] : players_)
      if (id != local_.id && !listed.count(id)) left.push_back(id);
    for (int id : left) player_left(id, j.master());
    if (!j.view_ids()) return;  // a room that does not list them: nothing to go by
    std::set<int> live(j.view_ids()->begin(), j.view_ids()->end());
    std::vector<int> gone;
    for (int id : net_.room_copies()) {
      NetworkView* v = net_.find_view(id);
      if (v && v->creator_id() != local_.id && !live.count(id)) gone.push_back(id);
    }
    for (int id : gone) {
      written_.erase(id);
      heard_states_.erase(id);
    }
    net_.remove_copies(gone);
  }

  void give_up_rejoin(const std::string& why) {
    log().warning("rooms: " + why + "; leaving the room");
    rejoin_ = Rejoin{};
    if (transport_) {
      switching_ = true;
      transport_->close(1000, "rejoin given up");
      old_.push_back(std::move(transport_));
      switching_ = false;
    }
    TransportEvent lost;
    lost.kind = TransportEvent::Kind::Closed;
    lost.close_code = 0;
    hop_ = Hop::game;
    state_ = ClientState::Joined;
    cause_ = DisconnectCause::ServerTimeout;
    on_closed(lost);
  }

  // Ownership and master news as it arrives, before the game hears of it (it may be holding
  // messages): what this device may still stream.
  void forget_heard_news() {
    heard_owner_.clear();
    heard_master_.reset();
    heard_gone_.clear();
    left_players_.clear();
    refused_creations_.clear();
    heard_destroyed_.clear();
  }

  bool controls_after_news(const NetworkView& v) const {
    int owner = v.owner_id();
    if (auto it = heard_owner_.find(v.view_id()); it != heard_owner_.end()) owner = it->second;
    if (owner != 0 && owner == local_.id) return true;
    auto p = players_.find(owner);
    const bool owner_active = owner != 0 && p != players_.end() && !p->second.is_inactive && !heard_gone_.count(owner);
    return !owner_active && master_after_news() == local_.id;
  }

  int master_after_news() const {
    if (heard_master_) return *heard_master_;
    for (const auto& [id, p] : players_)
      if (p.is_master) return id;
    return 0;
  }

  // The room's refusals are told apart by their operation and reason, never by their text (it is
  // for logs). A room older than those fields sends neither: its refusals are only reported.

  // A room object this device created as the master while the role moved on: the room refused it
  // (and this device removes its copy in turn). What it sent for the object meanwhile is refused too.
  bool room_object_made_as_master_moved(const w::Error& er) {
    if (er.operation() != w::RoomOp::Instantiate || er.reason() != w::Refusal::MasterOnly) return false;
    const int view_id = er.view_id();
    if (view_id == 0 || master_after_news() == local_.id) return false;
    refused_creations_.insert(view_id);
    return true;
  }
  // Sent for an object the room no longer has, or never had: it crossed the news of the object's
  // end (another device destroyed it) or the refusal of its creation.
  bool sent_for_an_object_gone(const w::Error& er) const {
    const w::RoomOp op = er.operation();
    if (er.reason() != w::Refusal::NoObject) return false;
    if (op != w::RoomOp::State && op != w::RoomOp::RemoteCall && op != w::RoomOp::Destroy &&
        op != w::RoomOp::Transfer)
      return false;
    const int id = er.about_view();
    return refused_creations_.count(id) > 0 || heard_destroyed_.count(id) > 0;
  }

  // A refused stream of an object this device no longer controls: it was on its way before the
  // news of the move came. The room's refusal of anything else is reported as it is.
  bool stream_sent_before_control_moved(const w::Error& er) const {
    if (er.operation() != w::RoomOp::State || er.reason() != w::Refusal::NotController) return false;
    const NetworkView* v = net_.find_view(er.about_view());
    return v && !controls_after_news(*v);
  }

  // A refused remote call to a player this device has heard leaving (or no longer counts in the
  // room): the call crossed the news on its way.
  bool call_to_player_who_left(const w::Error& er) const {
    if (er.operation() != w::RoomOp::RemoteCall || er.reason() != w::Refusal::NoPlayer) return false;
    const int id = er.about_actor();
    return id > 0 && (heard_gone_.count(id) || left_players_.count(id));
  }

  void leave_room_state() {
    written_.clear();
    heard_states_.clear();
    states_out_.clear();
    in_room_ = false;
    players_.clear();
    forget_heard_news();
    net_.clear_room_copies();
  }

  void on_message(const w::Envelope& env, std::span<const std::uint8_t> raw) {
    if (const std::string why = check_message(env); !why.empty()) {
      log().warning(std::string("rooms: dropped a message from the server (") + w::body_name(env.body_type()) +
                    "): " + why);
      return;
    }
    switch (env.body_type()) {
      case w::Body::Welcome: on_welcome(); return;
      case w::Body::Regions: on_regions(*env.body_as_Regions()); return;
      case w::Body::LobbyJoined:
        state_ = ClientState::JoinedLobby;
        later([this] { net_.notify([](NetCallbacks& c) { c.on_joined_lobby(); }); });
        return;
      case w::Body::JoinRandomFailed: {
        std::string why = env.body_as_JoinRandomFailed()->reason() ? env.body_as_JoinRandomFailed()->reason()->str() : "";
        later([this, why] { net_.notify([&why](NetCallbacks& c) { c.on_join_random_failed(32760, why); }); });
        return;
      }
      case w::Body::CreateRoomFailed: {
        std::string why = env.body_as_CreateRoomFailed()->reason() ? env.body_as_CreateRoomFailed()->reason()->str() : "";
        later([this, why] { net_.notify([&why](NetCallbacks& c) { c.on_create_room_failed(32766, why); }); });
        return;
      }
      case w::Body::RoomAssigned: {
        const auto* a = env.body_as_RoomAssigned();
        if (!a->game_url() || !a->room() || !a->ticket()) return;
        room_ = a->room()->str();
        ticket_ = a->ticket()->str();
        state_ = ClientState::DisconnectingFromMasterserver;
        game_url_ = a->game_url()->str();
        open(Hop::game, game_url_);
        return;
      }
      case w::Body::JoinFailed: {
        std::string why = env.body_as_JoinFailed()->reason() ? env.body_as_JoinFailed()->reason()->str() : "";
        if (rejoin_.active) return give_up_rejoin("the room refused the rejoin: " + why);
        log().warning("rooms: join failed: " + why);
        back_to_master();
        later([this, why] { net_.notify([&why](NetCallbacks& c) { c.on_join_random_failed(32758, why); }); });
        return;
      }
      case w::Body::Error: {
        const auto* er = env.body_as_Error();
        const std::string what = er->message() ? er->message()->str() : "?";
        // A refused state leaves the room's copy of that stream behind ours: every stream of this
        // device starts over from a full state (a few bytes, once).
        if (er->operation() == w::RoomOp::State) written_.clear();
        if (er->code() == w::ErrorCode::NotAllowed && stream_sent_before_control_moved(*er)) {
          log().info("rooms: a stream sent before control moved was dropped: " + what);
          return;
        }
        if (er->code() == w::ErrorCode::UnknownPlayer && call_to_player_who_left(*er)) {
          log().info("rooms: a call to a player who left meanwhile was dropped: " + what);
          return;
        }
        if (er->code() == w::ErrorCode::NotAllowed && room_object_made_as_master_moved(*er)) {
          log().info("rooms: room object " + std::to_string(er->view_id()) +
                     " made as the master role moved was refused: " + what);
          break;  // its copy goes in turn with the room's messages
        }
        if (er->code() == w::ErrorCode::UnknownObject && sent_for_an_object_gone(*er)) {
          log().info("rooms: sent for an object the room no longer has, dropped: " + what);
          if (er->view_id() == 0) return;
          break;  // the copy, if still here, goes in turn
        }
        log().warning("rooms: refused: " + what);
        if (er->code() == w::ErrorCode::VersionMismatch) cause_ = DisconnectCause::VersionMismatch;
        if (er->view_id() == 0) return;
        break;  // a refused room operation: undone on this device in turn with the room's messages
      }
      case w::Body::Disconnected: {
        std::string why = env.body_as_Disconnected()->reason() ? env.body_as_Disconnected()->reason()->str() : "";
        cause_ = why == "ServerShutdown" ? DisconnectCause::DisconnectByServerReasons : DisconnectCause::DisconnectByServerLogic;
        log().info("rooms: disconnected by the server: " + why);
        return;
      }
      case w::Body::Pong: return;
      case w::Body::OwnerChanged: {
        const auto* m = env.body_as_OwnerChanged();
        heard_owner_[m->view_id()] = m->owner();
        break;
      }
      case w::Body::MasterChanged: heard_master_ = env.body_as_MasterChanged()->actor(); break;
      case w::Body::Destroyed:
        if (const auto* ids = env.body_as_Destroyed()->view_ids())
          for (int id : *ids) heard_destroyed_.insert(id);
        break;
      case w::Body::PlayerLeft: {
        const auto* m = env.body_as_PlayerLeft();
        heard_gone_.insert(m->actor());
        heard_master_ = m->master();
        break;
      }
      case w::Body::Left: {
        // Our own leaving is told at once, paused messages or not; what the room sent before it
        // is about a room this device is no longer in, and is dropped.
        ++room_generation_;
        if (!may_hold(raw.size())) return;
        auto copy = std::make_shared<std::vector<std::uint8_t>>(raw.begin(), raw.end());
        net_.deliver_own([this, copy, held = std::make_shared<Held>(this, raw.size())] {
          on_room_message(*w::GetSizePrefixedEnvelope(copy->data()));
        });
        return;
      }
      default: break;
    }
    // Everything about the room waits while incoming messages are paused.
    hand_over(raw);
  }

  void on_welcome() {
    hello_at_ = 0;
    switch (hop_) {
      case Hop::name_server:
        state_ = ClientState::ConnectedToNameServer;
        send(w::CreateGetRegions(fbb_));
        break;
      case Hop::master:
        state_ = ClientState::ConnectedToMaster;
        later([this] { net_.notify([](NetCallbacks& c) { c.on_connected_to_master(); }); });
        send(w::CreateJoinLobby(fbb_));
        if (pending_create_) {
          send_create(pending_create_->name, pending_create_->options);
          pending_create_.reset();
        }
        break;
      case Hop::game: {
        state_ = ClientState::ConnectedToGameserver;
        auto r = fbb_.CreateString(room_);
        auto n = fbb_.CreateString(local_.nick_name);
        if (rejoin_.active) {
          auto tk = fbb_.CreateString(rejoin_.token);
          send_always(w::CreateJoinRoom(fbb_, r, 0, n, local_.id, tk));
          break;
        }
        auto t = fbb_.CreateString(ticket_);
        send(w::CreateJoinRoom(fbb_, r, t, n));
        break;
      }
      case Hop::none: break;
    }
  }

  void on_regions(const w::Regions& r) {
    std::string master;
    // If several entries carry the code, the last one with a master address wins. If none does,
    // the cause is set before the close so that on_closed keeps InvalidRegion.
    if (r.regions())
      for (const auto* reg : *r.regions())
        if (reg->code() == region_ && reg->master_url()) master = reg->master_url()->str();
    if (master.empty()) {
      cause_ = DisconnectCause::InvalidRegion;
      log().warning("rooms: the name server knows no region " + std::to_string(region_));
      state_ = ClientState::DisconnectingFromNameServer;
      transport_->close(1000, "no such region");
      return;
    }
    // Kept so that leaving a room can return to the master without asking the name server again.
    master_url_ = master;
    state_ = ClientState::DisconnectingFromNameServer;
    open(Hop::master, master_url_);
  }

  // Starts the master hop over: hello, Welcome and LobbyJoined follow, so on_connected_to_master
  // and on_joined_lobby run again.
  void back_to_master() {
    state_ = ClientState::DisconnectingFromGameserver;
    open(Hop::master, master_url_);
  }

  // ---- [room] -----------------------------------------------------------------------------------

  Player& remember(const w::PlayerInfo& info) {
    // Adds the player or updates the known one. Absent fields leave old values alone and
    // properties are merged key by key, so none is removed. local_.id must be set before this
    // runs, or is_local comes out wrong.
    Player& p = players_[info.actor()];
    p.id = info.actor();
    if (info.nick()) p.nick_name = info.nick()->str();
    if (info.props())
      for (const auto* pr : *info.props())
        if (pr->key() && pr->value()) p.props[pr->key()->str()] = from_wire(*pr->value());
    p.is_local = p.id == local_.id;
    return p;
  }

  void set_master(int actor) {
    // Only existing entries are touched, so an actor not in the map leaves nobody flagged as
    // master.
    for (auto& [id, p] : players_) p.is_master = id == actor;
  }

  GameObject* spawn(const w::ObjectInfo& o) {
    if (!o.prefab()) return nullptr;
    // Only what the game networks is built here, whatever the room relayed: a stranger's die
    // would bring a physics world of its own into the match, an ad panel would cover the screen.
    if (!net_.networks(o.prefab()->string_view())) {
      log().warning("rooms: refused a copy of " + printable(o.prefab()->string_view()) + " (object " +
                    std::to_string(o.view_id()) + " of player " + std::to_string(o.creator()) +
                    "): the game does not network that template");
      return nullptr;
    }
    Vec3 pos = o.position() ? Vec3(o.position()->x(), o.position()->y(), o.position()->z()) : Vec3(0);
    Quat rot = o.rotation() ? Quat(o.rotation()->w(), o.rotation()->x(), o.rotation()->y(), o.rotation()->z()) : Quat(1, 0, 0, 0);
    GameObject* go = net_.spawn_copy(o.prefab()->str(), pos, rot, o.view_id(), o.owner(), o.creator(), from_wire_list(o.data()));
    if (go && o.packed()) {
      const std::uint8_t* p = o.packed()->data();
      w::pack::Entry e;
      if (w::pack::read_entry(p, p + o.packed()->size(), e) && e.view_id == o.view_id()) hear_state(e);
    } else if (go && o.state()) {
      net_.receive_stream(o.view_id(), from_wire_list(o.state()->stream()));
    }
    return go;
  }

  void on_room_message(const w::Envelope& env) {
    World::Scope scope(net_.world());
    switch (env.body_type()) {
      case w::Body::Joined: {
        const auto* j = env.body_as_Joined();
        rejoin_.token = j->rejoin_token() ? j->rejoin_token()->str() : "";
        if (rejoin_.active && j->rejoined()) return resume(*j);
        local_.id = j->actor();
        players_.clear();
        forget_heard_news();
        if (j->players())
          for (const auto* p : *j->players()) remember(*p);
        Player& me = players_[local_.id];
        me.id = local_.id;
        me.is_local = true;
        if (me.nick_name.empty()) me.nick_name = local_.nick_name;
        for (auto& [k, v] : local_.props) me.props[k] = v;
        set_master(j->master());
        in_room_ = true;
        state_ = ClientState::Joined;
        if (!local_.props.empty())
          for (auto& [k, v] : local_.props) set_property(k, v);
        // Late joiners get the room's live objects with their latest state, never earlier calls.
        if (j->objects())
          for (const auto* o : *j->objects()) spawn(*o);
        std::string scene = j->scene() ? j->scene()->str() : "";
        net_.notify([](NetCallbacks& c) { c.on_joined_room(); });
        if (!scene.empty() && net_.auto_sync_scene() && scene != net_.world().scene_name()) net_.load_level(scene);
        break;
      }
      case w::Body::Left:
        leave_room_state();
        net_.notify([](NetCallbacks& c) { c.on_left_room(); });
        back_to_master();
        break;
      case w::Body::PlayerJoined: {
        if (!env.body_as_PlayerJoined()->player()) break;
        Player p = remember(*env.body_as_PlayerJoined()->player());
        net_.notify([&p](NetCallbacks& c) { c.on_player_entered(p); });
        break;
      }
      case w::Body::PlayerLeft: {
        const auto* m = env.body_as_PlayerLeft();
        player_left(m->actor(), m->master());
        break;
      }
      case w::Body::PropertiesChanged: {
        const auto* m = env.body_as_PropertiesChanged();
        auto it = players_.find(m->actor());
        if (it == players_.end()) break;
        if (m->nick() && m->nick()->size()) it->second.nick_name = m->nick()->str();
        if (m->props())
          for (const auto* pr : *m->props())
            if (pr->key() && pr->value()) it->second.props[pr->key()->str()] = from_wire(*pr->value());
        break;
      }
      case w::Body::MasterChanged: {
        int actor = env.body_as_MasterChanged()->actor();
        if (heard_master_ == actor) heard_master_.reset();
        set_master(actor);
        if (players_.count(actor)) {
          Player nm = players_[actor];
          net_.notify([&nm](NetCallbacks& c) { c.on_master_client_switched(nm); });
        }
        break;
      }
      case w::Body::Instantiated: {
        const auto* m = env.body_as_Instantiated();
        if (!m->object()) break;
        int id = m->object()->view_id();
        int request = m->request();
        bool ours = m->object()->creator() == local_.id;
        if (ours && request != 0 && net_.find_view(request)) {
          if (request != id) net_.rekey_view(request, id);  // the room renumbered it
          break;
        }
        if (!net_.find_view(id)) spawn(*m->object());
        break;
      }
      case w::Body::Destroyed: {
        std::vector<int> ids;
        if (env.body_as_Destroyed()->view_ids())
          for (int id : *env.body_as_Destroyed()->view_ids()) ids.push_back(id);
        for (int id : ids) {
          written_.erase(id);
          heard_states_.erase(id);
        }
        net_.remove_copies(ids);
        break;
      }
      case w::Body::OwnerChanged: {
        const auto* m = env.body_as_OwnerChanged();
        if (auto it = heard_owner_.find(m->view_id()); it != heard_owner_.end() && it->second == m->owner())
          heard_owner_.erase(it);
        net_.apply_owner(m->view_id(), m->owner());
        break;
      }
      case w::Body::Rpc: {
        const auto* m = env.body_as_Rpc();
        NetworkView* v = net_.find_view(m->view_id());
        if (!v || !m->method()) break;
        net_.run_rpc(*v, m->method()->str(), from_wire_list(m->args()));
        break;
      }
      case w::Body::ObjectState: {
        const auto* m = env.body_as_ObjectState();
        // The controlling device writes the stream and never reads it: what its former controller
        // sent before hearing of a transfer must not undo the hits the new one has counted.
        if (NetworkView* v = net_.find_view(m->view_id()); v && v->is_mine()) break;
        heard_states_.erase(m->view_id());
        net_.receive_stream(m->view_id(), from_wire_list(m->stream()));
        break;
      }
      case w::Body::States: {
        const auto* pk = env.body_as_States()->packed();
        if (!pk) break;
        const std::uint8_t* p = pk->data();
        const std::uint8_t* end = p + pk->size();
        w::pack::Entry e;
        while (p != end && w::pack::read_entry(p, end, e)) hear_state(e);
        break;
      }
      case w::Body::Error: {
        // What this device did to its own copy before the room refused it is undone: the copy
        // takes the room's version of the object, or goes if the room has none.
        const auto* er = env.body_as_Error();
        int id = er->view_id();
        if (const auto* o = er->object()) {
          if (!net_.find_view(id)) spawn(*o);
          else net_.apply_owner(id, o->owner());
        } else if (net_.find_view(id)) {
          net_.remove_copies({id});
        }
        break;
      }
      case w::Body::SceneChanged: {
        const auto* m = env.body_as_SceneChanged();
        if (m->scene() && net_.auto_sync_scene() && m->scene()->str() != net_.world().scene_name())
          net_.load_level(m->scene()->str());
        break;
      }
      default: break;
    }
  }

  static bool whole_numbers(const Values& values, std::vector<std::int64_t>& out) {
    if (values.empty() || values.size() > w::pack::kMaxFields) return false;
    out.reserve(values.size());
    for (const auto& v : values) {
      std::int64_t n = 0;
      if (v.is_number_integer()) n = v.get<std::int64_t>();
      else return false;
      if (n < INT32_MIN || n > INT32_MAX) return false;
      out.push_back(n);
    }
    return true;
  }

  // A compact state heard: merged into the stream's baseline, then read by the copy. A delta
  // that does not follow what this device holds waits for the next full state.
  void hear_state(const w::pack::Entry& e) {
    auto& b = heard_states_[e.view_id];
    if (!w::pack::apply(b, e)) return;
    // The controlling device writes the stream and never reads it: what its former controller
    // sent before hearing of a transfer must not undo the hits the new one has counted.
    NetworkView* v = net_.find_view(e.view_id);
    if (!v) {
      heard_states_.erase(e.view_id);
      return;
    }
    if (v->is_mine()) return;
    Values vals = Values::array();
    for (std::int64_t f : b.fields) vals.push_back(f);
    net_.receive_stream(e.view_id, vals);
  }

  // A stream that stopped changing is not sent, yet copies keep overwriting their fields with it
  // at the send rate, as they did when every state crossed: a hit a copy counted on its own
  // gives way to its controller's value within a send interval. In delivery order, behind what
  // has arrived.
  void reread_heard_states() {
    if (!in_room_ || heard_states_.empty() || reread_queued_) return;
    const float rate = net_.send_rate();
    const double t = now_s();
    if (t - reread_at_ < 1.0 / double(rate > 0 ? rate : 10)) return;
    reread_at_ = t;
    reread_queued_ = true;
    net_.deliver([this, gen = room_generation_] {
      reread_queued_ = false;
      if (gen != room_generation_) return;
      World::Scope scope(net_.world());
      for (const auto& [id, b] : heard_states_) {
        NetworkView* v = net_.find_view(id);
        if (!v || v->is_mine() || !b.has) continue;
        Values vals = Values::array();
        for (std::int64_t f : b.fields) vals.push_back(f);
        net_.receive_stream(id, vals);
      }
    });
  }
  bool reread_queued_ = false;
  double reread_at_ = 0;

  static constexpr double kFullEvery = 2.0;  // seconds between full states of a changing stream
  struct Written {
    w::pack::Baseline base;
    double full_at = -1e9, seen_at = -1e9;
  };
  std::map<int, Written> written_;                   // this device's streams, by view id
  std::map<int, w::pack::Baseline> heard_states_;    // the others' streams as last heard
  std::vector<std::uint8_t> states_out_;             // this frame's compact entries

  Network& net_;
  OnlineOptions opt_;
  std::unique_ptr<Transport> transport_;
  std::vector<std::unique_ptr<Transport>> old_;  // closing transports, kept until their thread is done
  std::vector<w::Buffer> out_;
  flatbuffers::FlatBufferBuilder fbb_{1024};
  Hop hop_ = Hop::none;
  ClientState state_ = ClientState::PeerCreated;
  DisconnectCause cause_ = DisconnectCause::None;
  std::string game_url_;
  // A dropped connection inside a room: tries with backoff to take the seat back (rejoin.cpp-like
  // logic kept here, beside the wire it speaks).
  struct Rejoin {
    bool active = false;
    std::string token;  // from the room's Joined; secret
    double next_try = 0, give_up_at = 0, delay = 0;
    int tries = 0;
  } rejoin_;
  bool switching_ = false;
  bool in_room_ = false;
  int region_ = 0;
  std::string version_;
  std::string master_url_;
  std::string room_, ticket_;
  Player local_{-1, "", {}, false, true, false};
  std::map<int, Player> players_;
  int next_local_ = 0;
  double paused_since_ = 0;
  double hello_at_ = 0;        // when Hello went to the server now connecting; 0: none waiting
  size_t held_messages_ = 0;   // room messages handed to the game and not yet delivered
  size_t held_bytes_ = 0;
  struct PendingCreate {
    std::string name;
    RoomOptions options;
  };
  std::optional<PendingCreate> pending_create_;
  int room_generation_ = 0;  // counts the rooms left: room messages from before a leave are stale
  std::map<int, int> heard_owner_;  // view id -> owner, heard but not yet told to the game
  std::optional<int> heard_master_;
  std::set<int> heard_gone_;        // players heard leaving
  std::set<int> left_players_;      // players who left this room
  std::set<int> refused_creations_; // room objects the room refused as the master role moved
  std::set<int> heard_destroyed_;   // objects heard destroyed in this room
};

}  // namespace

// The session starts in PeerCreated, and no transport exists until connect() opens the first.
std::unique_ptr<Session> make_online_session(Network& net, OnlineOptions options) {
  return std::make_unique<OnlineSession>(net, std::move(options));
}

}  // namespace rb::net
