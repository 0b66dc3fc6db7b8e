#include "room.h"

#include "log.h"
#include "loop.h"
#include "ticket.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace ringbound::rooms {

namespace asio = boost::asio;
using namespace wire;

namespace {

constexpr std::size_t kMaxPrefab = 128;    // characters of a resource path
constexpr std::size_t kMaxMethod = 64;     // characters of a remote call name
constexpr std::size_t kMaxValues = 16;     // instantiation data, call arguments, stream entries
constexpr std::size_t kMaxProps = 16;      // custom properties per player
constexpr std::size_t kMaxObjects = 2048;  // networked objects per room
constexpr std::size_t kMaxNick = 32;
// A newcomer's snapshot carries objects up to this many bytes; the rest follow as creations,
// so no single message grows with the room.
constexpr std::size_t kSnapshotBytes = 16 * 1024;

// What a list of values costs on the wire, near enough to bound it.
std::size_t data_bytes(const flatbuffers::Vector<flatbuffers::Offset<Value>>* data) {
  std::size_t n = 0;
  if (data)
    for (const auto* v : *data) n += 24 + (v->s() ? v->s()->size() : 0);
  return n;
}

// FlatBuffers gives a null pointer for a vector the sender left out. It counts as zero here, so
// the limit checks need no null test.
template <class V>
std::size_t count(const V* v) { return v ? v->size() : 0; }

// A player's properties, counted as data is, each key with its value.
std::size_t property_bytes(const std::map<std::string, Scalar>& props) {
  std::size_t n = 0;
  for (const auto& [key, value] : props) n += 24 + key.size() + value.s.size();
  return n;
}

}  // namespace

// ---- seats --------------------------------------------------------------------------------

void SeatBook::purge(std::chrono::steady_clock::time_point now) const {
  for (auto it = promised_.begin(); it != promised_.end();)
    it = (it->second.expires <= now) ? promised_.erase(it) : std::next(it);
  for (auto it = used_.begin(); it != used_.end();)
    it = (it->second <= now) ? used_.erase(it) : std::next(it);
}

template <class F>
auto SeatBook::change(F&& f) {
  bool before, after;
  std::invoke_result_t<F> out;
  {
    std::lock_guard lock(mu_);
    before = free_locked();
    out = f();
    after = free_locked();
  }
  if (before != after && watcher_) watcher_();
  return out;
}

int SeatBook::weak_locked() const {
  int n = 0;
  for (const auto& [id, p] : promised_) n += p.weak;
  return n;
}

bool SeatBook::reserve(const std::string& ticket_id, std::chrono::steady_clock::time_point expires, bool weak) {
  return change([&] {
    purge(std::chrono::steady_clock::now());
    if (closed_) return false;
    if (players_ + static_cast<int>(promised_.size()) >= max_) {
      if (weak) return false;
      auto bumped = std::find_if(promised_.begin(), promised_.end(), [](const auto& p) { return p.second.weak; });
      if (bumped == promised_.end()) return false;
      promised_.erase(bumped);
    }
    promised_[ticket_id] = Promise{expires, weak};
    return true;
  });
}

SeatBook::Admit SeatBook::admit(const std::string& ticket_id) {
  return change([&] {
    auto now = std::chrono::steady_clock::now();
    if (closed_) return Admit::Full;
    if (used_.count(ticket_id)) return Admit::Used;
    // Tickets live seconds; remembering a used one for ten minutes outlives any of them.
    auto remember = [&] { used_[ticket_id] = now + std::chrono::minutes(10); };
    if (promised_.erase(ticket_id)) {
      ++players_;
      remember();
      return Admit::Yes;
    }
    purge(now);
    if (players_ + static_cast<int>(promised_.size()) >= max_) return Admit::Full;
    ++players_;
    remember();
    return Admit::Yes;
  });
}

void SeatBook::cancel(const std::string& ticket_id) {
  change([&] { return promised_.erase(ticket_id); });
}

void SeatBook::release() {
  change([&] {
    if (players_ > 0) --players_;
    return true;
  });
}

void SeatBook::close() {
  change([&] {
    closed_ = true;
    return true;
  });
}

void SeatBook::expire() {
  change([&] {
    purge(std::chrono::steady_clock::now());
    return true;
  });
}

int SeatBook::players() const {
  std::lock_guard lock(mu_);
  return players_;
}

int SeatBook::taken() const {
  std::lock_guard lock(mu_);
  purge(std::chrono::steady_clock::now());
  return players_ + static_cast<int>(promised_.size());
}

bool SeatBook::joinable() const {
  std::lock_guard lock(mu_);
  purge(std::chrono::steady_clock::now());
  return free_locked();
}

// ---- room ---------------------------------------------------------------------------------

Room::Room(Loop& loop, RoomInfo info, RoomHooks hooks, Metrics& metrics)
    : loop_(loop),
      info_(std::move(info)),
      hooks_(std::move(hooks)),
      metrics_(metrics),
      seats_(info_.max_players) {}

// A Peer call may come straight back (a connection the room writes to dies and leaves): the
// busy flag turns that into a post, so a room handler never runs inside another.
template <class F>
void Room::run(F&& f) {
  if (loop_.here() && !busy_) {
    busy_ = true;
    f();
    busy_ = false;
    return;
  }
  asio::post(loop_.io(), [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
    if (self->busy_) {  // cannot happen from the queue, but keep the rule in one place
      self->run(std::move(f));
      return;
    }
    self->busy_ = true;
    f();
    self->busy_ = false;
  });
}

void Room::post_join(std::shared_ptr<Peer> peer, std::string ticket_id, std::string nick) {
  run([this, peer = std::move(peer), id = std::move(ticket_id), nick = std::move(nick)] { join(peer, id, nick); });
}

void Room::post_rejoin(std::shared_ptr<Peer> peer, int actor, std::string token, std::string nick) {
  run([this, peer = std::move(peer), actor, token = std::move(token), nick = std::move(nick)] {
    rejoin(peer, actor, token, nick);
  });
}

void Room::post_expire_inactive() {
  run([this] { expire_inactive(); });
}

void Room::post_message(std::shared_ptr<Peer> peer, Buffer message) {
  run([this, peer = std::move(peer), m = std::move(message)] { handle(peer, m); });
}

void Room::post_leave(std::shared_ptr<Peer> peer, bool connection_lost) {
  run([this, peer = std::move(peer), connection_lost] { leave(peer, connection_lost); });
}

void Room::post_shutdown(std::string reason) {
  run([this, reason = std::move(reason)] {
    std::vector<std::shared_ptr<Peer>> peers;
    for (auto& [actor, m] : members_)
      if (m.peer) peers.push_back(m.peer);
    for (auto& p : peers) p->kick(reason);
  });
}

void Room::post_close_if_unused() {
  run([this] {
    if (members_.empty() && seats_.taken() == 0) close_room();
  });
}

void Room::post_snapshot(std::function<void(RoomSnapshot)> done) {
  run([this, done = std::move(done)] {
    RoomSnapshot snap;
    snap.info = info_;
    snap.master = master_;
    snap.objects = static_cast<int>(objects_.size());
    for (const auto& [actor, m] : members_)
      snap.players.push_back({actor, m.nick, m.peer ? m.peer->describe() : "inactive"});
    done(std::move(snap));
  });
}

void Room::post_kick(int actor, std::string reason, std::function<void(bool)> done) {
  run([this, actor, reason = std::move(reason), done = std::move(done)] {
    Member* m = find(actor);
    if (!m) return done(false);
    spdlog::info("event=admin_kick room={} actor={} reason={}", info_.name, actor, reason);
    std::shared_ptr<Peer> peer = m->peer;  // its leave comes back through the queue
    if (peer) peer->kick(reason);
    else remove_member(actor, "kicked");  // dropped already: its seat is not kept
    done(true);
  });
}

void Room::post_close(std::string reason, std::function<void(int)> done) {
  run([this, reason = std::move(reason), done = std::move(done)] {
    seats_.close();
    std::vector<int> inactive;
    for (auto& [actor, m] : members_)
      if (!m.peer) inactive.push_back(actor);
    int players = static_cast<int>(members_.size());
    for (int actor : inactive) remove_member(actor, "room_closed");  // may close the room
    std::vector<std::shared_ptr<Peer>> peers;
    for (auto& [actor, m] : members_) peers.push_back(m.peer);
    spdlog::info("event=admin_close room={} players={} reason={}", info_.name, peers.size(), reason);
    for (auto& p : peers) p->kick(reason);
    if (members_.empty()) close_room();
    done(players);
  });
}

void Room::close_room() {
  // A second call does nothing, so the closed hook fires once per room.
  if (closed_) return;
  closed_ = true;
  // Matchmaking reads the seat book from other threads and does not see closed_, so the book has
  // to be shut as well to stop new promises.
  seats_.close();
  objects_.clear();
  spdlog::info("event=room_closed room={}", info_.name);
  if (hooks_.closed) hooks_.closed(info_.name);
}

Room::Member* Room::find(int actor) {
  auto it = members_.find(actor);
  return it == members_.end() ? nullptr : &it->second;
}

// A linear walk, with the pointer as identity: a player who returns on a new connection object is
// a stranger here.
Room::Member* Room::find(const Peer* peer) {
  for (auto& [actor, m] : members_)
    if (m.peer.get() == peer) return &m;
  return nullptr;
}

bool Room::owns_avatar(int actor) const {
  for (const auto& [id, o] : objects_)
    if (o.owner == actor && o.prefab == hooks_.rules.avatar) return true;
  return false;
}

// Every object leaves through here, so the per-player books stay right.
std::map<int, Room::Object>::iterator Room::erase_object(std::map<int, Object>::iterator it) {
  if (Member* c = find(it->second.creator)) --c->created;
  int owner = it->second.owner;
  bool avatar = it->second.prefab == hooks_.rules.avatar;
  auto next = objects_.erase(it);
  if (avatar)
    if (Member* o = find(owner); o && !owns_avatar(owner)) o->avatarless_since = std::chrono::steady_clock::now();
  return next;
}

// Says who may move or destroy an object. The owner may; the master may only when the owner is 0
// (a room object) or has left. If actor 3 owns a bot and leaves, master 1 controls it, but while 3
// is present 1 does not.
bool Room::controls(int actor, const Object& o) const {
  if (o.owner == actor) return true;
  bool orphan = o.owner == 0 || !members_.count(o.owner);
  return orphan && actor == master_;
}

namespace {
// Long enough for a stream sent just before the news of a change to arrive over a slow phone link.
constexpr auto kInFlight = std::chrono::seconds(2);
}  // namespace

bool Room::controlled_until_just_now(int actor, const Object& o) const {
  const auto now = std::chrono::steady_clock::now();
  if (o.former == actor && now - o.handed_over < kInFlight) return true;
  const bool orphan = o.owner == 0 || !members_.count(o.owner);
  return orphan && former_master_ == actor && now - master_moved < kInFlight;
}

void Room::send_to(Member& m, const Buffer& b) {
  held_.push_back(b);
  m.outbox.push_back(b.get());
  schedule_flush();
}

void Room::send_all(const Buffer& b, int except_actor) {
  held_.push_back(b);
  for (auto& [actor, m] : members_)
    if (actor != except_actor) m.outbox.push_back(b.get());
  schedule_flush();
}

// Output waits for the loop's tick (or, immediate, for the end of the current batch of reads),
// so each recipient gets one frame for all of it.
void Room::schedule_flush() {
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  owed_since_ = std::chrono::steady_clock::now();
  loop_.mark_dirty(shared_from_this());
}

void Room::flush_tick() {
  run([this] { flush(); });
}

void Room::flush() {
  flush_scheduled_ = false;
  if (!tick_entries_.empty()) {
    // One envelope per recipient for every stream it hears this tick: the entries are copied as
    // they came, only the sender's own are left out.
    for (auto& [actor, m] : members_) {
      states_scratch_.clear();
      for (const TickEntry& e : tick_entries_)
        if (e.sender != actor)
          states_scratch_.insert(states_scratch_.end(), tick_states_.begin() + std::ptrdiff_t(e.begin),
                                 tick_states_.begin() + std::ptrdiff_t(e.end));
      if (states_scratch_.empty()) continue;
      auto v = fbb_.CreateVector(states_scratch_);
      held_.push_back(seal(fbb_, CreateStates(fbb_, v)));
      m.outbox.push_back(held_.back().get());
    }
    tick_entries_.clear();
    tick_states_.clear();
    if (tick_states_.capacity() > 64 * 1024) tick_states_.shrink_to_fit();
  }
  if (!held_.empty()) metrics_.delivery_seconds.observe(std::chrono::steady_clock::now() - owed_since_);
  // A write may end a member's connection; its leave is queued (busy_), so the array holds.
  for (auto& [actor, m] : members_) {
    if (m.outbox.empty()) continue;
    if (m.peer) m.peer->write_frame(m.outbox);  // an inactive player's share is dropped
    m.outbox.clear();
    if (m.outbox.capacity() > 256) m.outbox.shrink_to_fit();
  }
  held_.clear();
}

void Room::refuse(const Member& m, ErrorCode code, Why why, const std::string& what, int view_id, bool with_object,
                  bool honest) {
  metrics_.refused++;
  spdlog::log(honest ? spdlog::level::info : spdlog::level::warn,
              "event=refused room={} actor={} peer={} code={} op={} reason={} what={}", info_.name, m.actor,
              m.peer ? m.peer->describe() : "inactive", EnumNameErrorCode(code), EnumNameRoomOp(why.op),
              EnumNameRefusal(why.reason), quoted(what));
  Offset<ObjectInfo> object;
  if (with_object)
    if (auto it = objects_.find(view_id); it != objects_.end()) object = encode_object(fbb_, it->second);
  auto msg = fbb_.CreateString(what);
  auto body = CreateError(fbb_, code, msg, view_id, object, why.op, why.reason, why.about_view, why.about_actor);
  send_to(*find(m.actor), seal(fbb_, body));
}

Offset<PlayerInfo> Room::encode_player(flatbuffers::FlatBufferBuilder& fbb, const Member& m, bool with_props) {
  std::vector<Offset<Property>> props;
  if (with_props)
    for (const auto& [key, value] : m.props) {
    auto k = fbb.CreateString(key);
    auto v = make_value(fbb, value);
    props.push_back(CreateProperty(fbb, k, v));
  }
  auto nick = fbb.CreateString(m.nick);
  auto pv = fbb.CreateVector(props);
  return CreatePlayerInfo(fbb, m.actor, nick, pv);
}

Buffer Room::properties_of(const Member& m) {
  std::vector<Offset<Property>> props;
  for (const auto& [key, value] : m.props) {
    auto k = fbb_.CreateString(key);
    auto v = make_value(fbb_, value);
    props.push_back(CreateProperty(fbb_, k, v));
  }
  auto pv = fbb_.CreateVector(props);
  return seal(fbb_, CreatePropertiesChanged(fbb_, m.actor, 0, pv));
}

Offset<ObjectInfo> Room::encode_object(flatbuffers::FlatBufferBuilder& fbb, const Object& o) {
  auto prefab = fbb.CreateString(o.prefab);
  std::vector<Offset<Value>> data;
  for (const auto& s : o.data) data.push_back(make_value(fbb, s));
  auto dv = fbb.CreateVector(data);
  Offset<wire::ObjectState> state;
  Offset<flatbuffers::Vector<std::uint8_t>> packed;
  if (o.packed.has) {
    states_scratch_.clear();
    pack::write_entry(states_scratch_, pack::full_of(o.packed, o.view_id));
    packed = fbb.CreateVector(states_scratch_);
  } else if (o.state) {
    const auto* st = open(o.state).body_as_ObjectState();
    std::vector<Offset<Value>> stream;
    if (st->stream())
      for (const auto* v : *st->stream()) stream.push_back(make_value(fbb, to_scalar(*v)));
    auto sv = fbb.CreateVector(stream);
    state = CreateObjectState(fbb, st->view_id(), st->position(), st->rotation(), sv, st->sender());
  }
  return CreateObjectInfo(fbb, o.view_id, prefab, o.owner, o.creator, o.group, &o.position,
                          &o.rotation, dv, state, packed);
}

void Room::join(const std::shared_ptr<Peer>& peer, const std::string& ticket_id, const std::string& nick) {
  if (closed_) {
    peer->join_refused("GameClosed");
    return;
  }
  if (find(peer.get())) {
    peer->join_refused("AlreadyJoined");
    return;
  }
  switch (seats_.admit(ticket_id)) {
    case SeatBook::Admit::Yes:
      if (hooks_.seat_taken) hooks_.seat_taken(info_, ticket_id);
      break;
    case SeatBook::Admit::Full:
      spdlog::info("event=join_refused room={} peer={} reason=GameFull", info_.name, peer->describe());
      peer->join_refused("GameFull");
      return;
    case SeatBook::Admit::Used:
      spdlog::warn("event=join_refused room={} peer={} reason=TicketUsed", info_.name, peer->describe());
      peer->join_refused("TicketUsed");
      return;
  }
  if (next_actor_ > kMaxActor) {  // a million joins in one room's life: it takes no more
    seats_.release();
    spdlog::warn("event=join_refused room={} peer={} reason=GameFull detail=player_numbers", info_.name, peer->describe());
    peer->join_refused("GameFull");
    return;
  }
  int actor = next_actor_++;
  Member& m = members_[actor];
  m.peer = peer;
  m.actor = actor;
  m.nick = nick.substr(0, kMaxNick);
  m.avatarless_since = std::chrono::steady_clock::now();
  m.rejoin_token = random_hex(16);
  if (master_ == 0) master_ = actor;
  metrics_.players++;

  auto info = encode_player(fbb_, m);
  Buffer arrived = seal(fbb_, CreatePlayerJoined(fbb_, info));
  peer->joined_room(shared_from_this(), actor);
  send_room(m, false);
  send_all(arrived, actor);
  spdlog::info("event=joined room={} actor={} peer={} players={}", info_.name, actor,
               peer->describe(), members_.size());
  if (hooks_.players_changed) hooks_.players_changed(info_, static_cast<int>(members_.size()));
}

void Room::send_room(Member& m, bool rejoined) {
  // The room as it stands: players, the master client, every live object with its latest
  // state. Remote calls are never kept, so late joiners never see old ones. Every player is
  // listed; their properties ride along up to the snapshot's size, and the rest follow as
  // changes, so no single message grows with the room.
  std::vector<Offset<PlayerInfo>> players;
  std::vector<const Member*> props_later;
  for (const auto& [a, other] : members_) {
    bool fits = fbb_.GetSize() < kSnapshotBytes;
    players.push_back(encode_player(fbb_, other, fits));
    if (!fits && !other.props.empty()) props_later.push_back(&other);
  }
  std::vector<Offset<ObjectInfo>> objects;
  auto rest = objects_.begin();
  for (; rest != objects_.end() && fbb_.GetSize() < kSnapshotBytes; ++rest)
    objects.push_back(encode_object(fbb_, rest->second));
  auto name = fbb_.CreateString(info_.name);
  auto pv = fbb_.CreateVector(players);
  auto ov = fbb_.CreateVector(objects);
  auto opts = CreateRoomOptions(fbb_, static_cast<std::uint8_t>(info_.max_players), info_.visible,
                                info_.open, 0, 0, info_.cleanup_on_leave);
  auto scene = fbb_.CreateString(scene_);
  auto token = fbb_.CreateString(m.rejoin_token);
  Offset<flatbuffers::Vector<int>> live;
  if (rejoined) {
    std::vector<int> ids;
    ids.reserve(objects_.size());
    for (const auto& [id, o] : objects_) ids.push_back(id);
    live = fbb_.CreateVector(ids);
  }
  auto joined = CreateJoined(fbb_, name, m.actor, master_, pv, ov, opts, scene, token, rejoined, live);
  send_to(m, seal(fbb_, joined));
  for (const Member* other : props_later) send_to(m, properties_of(*other));
  for (; rest != objects_.end(); ++rest) {
    auto info = encode_object(fbb_, rest->second);
    send_to(m, seal(fbb_, CreateInstantiated(fbb_, info, 0)));
  }
}

void Room::leave(const std::shared_ptr<Peer>& peer, bool connection_lost) {
  Member* m = find(peer.get());
  if (!m) return;
  int actor = m->actor;
  if (connection_lost && hooks_.rejoin_grace > 0 && !closed_ && peer->may_rejoin()) return go_inactive(*m);
  if (!connection_lost) {
    send_to(*m, seal(fbb_, CreateLeft(fbb_)));
    flush();  // the Left goes out before the member is gone
    peer->left_room();
  }
  remove_member(actor, connection_lost ? "connection_lost" : "left");
}

void Room::remove_member(int actor, const char* why) {
  Member* m = find(actor);
  if (!m) return;
  members_.erase(actor);
  seats_.release();
  metrics_.players--;

  if (info_.cleanup_on_leave) {
    std::vector<int> gone;
    for (auto it = objects_.begin(); it != objects_.end();) {
      // A room object a player has taken over (a bot hit by its bullets) stays with the room,
      // and the master client runs it once its owner is gone.
      if (it->second.owner == actor && !it->second.room_owned) {
        gone.push_back(it->first);
        it = erase_object(it);
      } else {
        ++it;
      }
    }
    if (!gone.empty()) broadcast_destroyed(gone);
  }
  if (master_ == actor) master_ = members_.empty() ? 0 : members_.begin()->first;
  send_all(seal(fbb_, CreatePlayerLeft(fbb_, actor, master_)));
  spdlog::info("event=left room={} actor={} reason={} players={} master={}", info_.name, actor, why,
               members_.size(), master_);
  if (hooks_.players_changed) hooks_.players_changed(info_, static_cast<int>(members_.size()));

  if (members_.empty()) close_room();  // empty-room time-to-live 0: it ends with its last player
}

void Room::broadcast_destroyed(const std::vector<int>& ids) {
  auto v = fbb_.CreateVector(ids);
  send_all(seal(fbb_, CreateDestroyed(fbb_, v)));
}

void Room::handle(const std::shared_ptr<Peer>& peer, const Buffer& message) {
  Member* m = find(peer.get());
  if (!m) return;  // not (or no longer) in this room: a late message after leaving
  const Envelope& env = open(message);
  switch (env.body_type()) {
    case Body::SetProperties: on_set_properties(*m, *env.body_as_SetProperties()); break;
    case Body::SetMaster: on_set_master(*m, *env.body_as_SetMaster()); break;
    case Body::CloseConnection: on_close_connection(*m, *env.body_as_CloseConnection()); break;
    case Body::Instantiate: on_instantiate(*m, *env.body_as_Instantiate()); break;
    case Body::Destroy: on_destroy(*m, *env.body_as_Destroy()); break;
    case Body::TransferOwnership: on_transfer(*m, *env.body_as_TransferOwnership()); break;
    case Body::Rpc: on_rpc(*m, *env.body_as_Rpc()); break;
    case Body::ObjectState: on_state(*m, *env.body_as_ObjectState()); break;
    case Body::States: on_states(*m, *env.body_as_States()); break;
    case Body::SetScene: on_set_scene(*m, *env.body_as_SetScene()); break;
    default:
      refuse(*m, ErrorCode::BadMessage, Why{RoomOp::Unspecified, Refusal::Malformed},
             std::string("message ") + body_name(env.body_type()) + " is not used inside a room");
  }
}

void Room::on_set_properties(Member& m, const SetProperties& msg) {
  if (count(msg.props()) > kMaxProps)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::SetProperties, Refusal::TooMany}, "too many properties");
  // The change is taken whole or not at all: what a player's properties may weigh is what
  // every newcomer's snapshot carries for it.
  auto props = m.props;
  if (msg.props()) {
    for (const auto* p : *msg.props()) {
      if (!p->key() || p->key()->size() == 0 || p->key()->size() > 32 || !p->value()) continue;
      if (props.size() >= kMaxProps && !props.count(p->key()->str())) continue;
      props[p->key()->str()] = to_scalar(*p->value());
    }
  }
  if (property_bytes(props) > hooks_.rules.max_property_bytes)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::SetProperties, Refusal::TooLarge},
                  "set properties: over " + std::to_string(hooks_.rules.max_property_bytes) + " bytes");
  if (msg.nick()) m.nick = msg.nick()->str().substr(0, kMaxNick);
  m.props = std::move(props);
  // Everyone hears the change, the sender too: it is how it knows the room took it.
  std::vector<Offset<Property>> changed;
  if (msg.props())
    for (const auto* p : *msg.props()) {
      if (!p->key() || !p->value()) continue;
      auto it = m.props.find(p->key()->str());
      if (it == m.props.end()) continue;
      auto k = fbb_.CreateString(it->first);
      auto v = make_value(fbb_, it->second);
      changed.push_back(CreateProperty(fbb_, k, v));
    }
  auto nick = msg.nick() ? fbb_.CreateString(m.nick) : Offset<flatbuffers::String>();
  auto pv = fbb_.CreateVector(changed);
  send_all(seal(fbb_, CreatePropertiesChanged(fbb_, m.actor, nick, pv)));
}

// The game moves the master role two ways: a player bids for it for itself, and the master
// hands it on when its app goes to the background. Nobody else names a master.
void Room::on_set_master(Member& m, const SetMaster& msg) {
  if (!find(msg.actor()))
    return refuse(m, ErrorCode::UnknownPlayer, Why{RoomOp::SetMaster, Refusal::NoPlayer, 0, msg.actor()},
                  "set master: no player " + std::to_string(msg.actor()));
  if (msg.actor() != m.actor && m.actor != master_)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::SetMaster, Refusal::NotPermitted, 0, msg.actor()},
                  "set master: a player names only itself, the master hands on");
  if (!find(msg.actor())->peer)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::SetMaster, Refusal::NotPermitted, 0, msg.actor()},
                  "set master: player " + std::to_string(msg.actor()) + " is away");
  if (master_ == msg.actor()) return;
  former_master_ = master_;
  master_moved = std::chrono::steady_clock::now();
  master_ = msg.actor();
  spdlog::info("event=master_changed room={} master={} by={}", info_.name, master_, m.actor);
  send_all(seal(fbb_, CreateMasterChanged(fbb_, master_)));
}

void Room::on_close_connection(Member& m, const CloseConnection& msg) {
  if (m.actor != master_)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::CloseConnection, Refusal::MasterOnly, 0, msg.actor()},
                  "close connection: only the master client may");
  Member* target = find(msg.actor());
  if (!target)
    return refuse(m, ErrorCode::UnknownPlayer, Why{RoomOp::CloseConnection, Refusal::NoPlayer, 0, msg.actor()},
                  "close connection: no player " + std::to_string(msg.actor()));
  if (target->actor == m.actor)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::CloseConnection, Refusal::NotPermitted, 0, msg.actor()},
                  "close connection: the master cannot close itself");
  // Only a player who is not playing: no avatar now, and none for the grace period.
  if (owns_avatar(target->actor))
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::CloseConnection, Refusal::HasAvatar, 0, msg.actor()},
                  "close connection: player " + std::to_string(target->actor) + " has an avatar");
  auto grace = std::chrono::duration<double>(hooks_.rules.kick_grace);
  if (std::chrono::steady_clock::now() - target->avatarless_since < grace)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::CloseConnection, Refusal::InGracePeriod, 0, msg.actor()},
                  "close connection: player " + std::to_string(target->actor) + " is within its grace period");
  spdlog::info("event=kick room={} actor={} by={}", info_.name, target->actor, m.actor);
  metrics_.kicked++;
  auto peer = target->peer;
  int actor = target->actor;
  remove_member(actor, "kicked");
  if (peer) peer->kick("KickedByMaster");
}

void Room::on_instantiate(Member& m, const Instantiate& msg) {
  if (!msg.prefab() || msg.prefab()->size() == 0 || msg.prefab()->size() > kMaxPrefab)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::Instantiate, Refusal::Malformed, msg.request()},
                  "instantiate: resource path missing or too long");
  const int request = msg.request();
  // A stranger's die or ad panel would run on every device of the room: only the game's own
  // networked templates are relayed.
  const auto& templates = hooks_.rules.templates;
  if (!templates.empty() && !networked_template(templates, msg.prefab()->string_view()))
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Instantiate, Refusal::NotNetworked, request},
                  "instantiate: the game does not network " + quoted(msg.prefab()->str()), request);
  if (count(msg.data()) > kMaxValues || data_bytes(msg.data()) > hooks_.rules.max_data_bytes)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::Instantiate, Refusal::TooLarge, request},
                  "instantiate: too much instantiation data", request);
  if (msg.room_owned() && m.actor != master_)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Instantiate, Refusal::MasterOnly, request},
                  "instantiate: only the master client creates room objects", request);
  if (m.created >= hooks_.rules.max_objects_per_player)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Instantiate, Refusal::TooMany, request, m.actor},
                  "instantiate: this player has too many objects", request);
  if (objects_.size() >= kMaxObjects)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Instantiate, Refusal::TooMany, request},
                  "instantiate: the room holds too many objects", request);
  Object o;
  // A creator may name the view id itself, from its own block of ids (actor * 1000 .. + 999), so
  // it can refer to the object (in later calls and in other objects' instantiation data) before
  // this answer comes back. Anything else gets an id from the room's own range above them.
  int proposed = msg.request();
  bool own_block = proposed >= m.actor * kViewIdBlock && proposed < (m.actor + 1) * kViewIdBlock;
  if (own_block && !objects_.count(proposed)) {
    o.view_id = proposed;
  } else {
    do {
      if (next_view_id_ == std::numeric_limits<int>::max()) next_view_id_ = kFirstRoomViewId;  // the live ones are skipped
      o.view_id = next_view_id_++;
    } while (objects_.count(o.view_id));
  }
  o.prefab = msg.prefab()->str();
  o.owner = msg.room_owned() ? 0 : m.actor;
  o.creator = m.actor;
  o.room_owned = msg.room_owned();
  o.group = msg.group();
  if (msg.position()) o.position = *msg.position();
  if (msg.rotation()) o.rotation = *msg.rotation();
  if (msg.data())
    for (const auto* v : *msg.data()) o.data.push_back(to_scalar(*v));
  auto is_bot = [&](const Object& x) {
    return x.room_owned && (hooks_.rules.bot.empty() || x.prefab == hooks_.rules.bot);
  };
  o.bots = is_bot(o);
  if (!o.bots && !o.data.empty() && o.data[0].kind == ValueKind::Int)  // a hero names its avatar or bot
    if (auto b = objects_.find(static_cast<int>(o.data[0].i)); b != objects_.end()) o.bots = is_bot(b->second);
  ++m.created;
  auto info = encode_object(fbb_, o);
  send_all(seal(fbb_, CreateInstantiated(fbb_, info, msg.request())));
  objects_.emplace(o.view_id, std::move(o));
}

void Room::on_destroy(Member& m, const Destroy& msg) {
  std::vector<int> gone;
  switch (msg.scope()) {
    case DestroyScope::One: {
      auto it = objects_.find(msg.view_id());
      if (it == objects_.end())
        return refuse(m, ErrorCode::UnknownObject, Why{RoomOp::Destroy, Refusal::NoObject, msg.view_id()},
                      "destroy: no object " + std::to_string(msg.view_id()), msg.view_id(), true);
      if (!controls(m.actor, it->second))
        return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Destroy, Refusal::NotController, msg.view_id()},
                      "destroy: object " + std::to_string(msg.view_id()) + " is not controlled by the sender",
                      msg.view_id(), true);
      gone.push_back(it->first);
      erase_object(it);
      break;
    }
    case DestroyScope::Player: {
      if (msg.actor() != m.actor)
        return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Destroy, Refusal::NotPermitted, 0, msg.actor()},
                      "destroy: a player destroys only its own objects");
      for (auto it = objects_.begin(); it != objects_.end();) {
        if (it->second.owner == m.actor) {
          gone.push_back(it->first);
          it = erase_object(it);
        } else {
          ++it;
        }
      }
      break;
    }
    case DestroyScope::All: {
      if (!hooks_.rules.destroy_all)
        return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Destroy, Refusal::Disabled},
                      "destroy all: not done in an online room");
      if (m.actor != master_)
        return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Destroy, Refusal::MasterOnly},
                      "destroy all: only the master client may");
      for (auto it = objects_.begin(); it != objects_.end();) {
        gone.push_back(it->first);
        it = erase_object(it);
      }
      break;
    }
    default:
      return refuse(m, ErrorCode::BadMessage, Why{RoomOp::Destroy, Refusal::Malformed}, "destroy: unknown scope");
  }
  if (!gone.empty()) broadcast_destroyed(gone);
}

// A device that does not control a bot (or a bot's hero) hands it to the shooter's owner when its
// bullet hits there: any player of the room may do that, to a player who is in the room. Nothing
// else changes hands: a player's avatar and heroes stay its own.
void Room::on_transfer(Member& m, const TransferOwnership& msg) {
  auto it = objects_.find(msg.view_id());
  if (it == objects_.end())
    return refuse(m, ErrorCode::UnknownObject, Why{RoomOp::Transfer, Refusal::NoObject, msg.view_id(), msg.owner()},
                  "transfer: no object " + std::to_string(msg.view_id()), msg.view_id(), true);
  if (!find(msg.owner()))
    return refuse(m, ErrorCode::UnknownPlayer, Why{RoomOp::Transfer, Refusal::NoPlayer, msg.view_id(), msg.owner()},
                  "transfer: no player " + std::to_string(msg.owner()), msg.view_id(), true);
  if (!find(msg.owner())->peer)  // dropped, its seat kept: its objects stay frozen, it takes on none
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Transfer, Refusal::NotPermitted, msg.view_id(), msg.owner()},
                  "transfer: player " + std::to_string(msg.owner()) + " is away", msg.view_id(), true);
  if (!it->second.bots)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::Transfer, Refusal::NotPermitted, msg.view_id(), msg.owner()},
                  "transfer: object " + std::to_string(msg.view_id()) + " is neither a bot nor a bot's", msg.view_id(),
                  true);
  if (it->second.owner == msg.owner()) return;
  const bool orphan = it->second.owner == 0 || !members_.count(it->second.owner);
  it->second.former = orphan ? master_ : it->second.owner;
  it->second.handed_over = std::chrono::steady_clock::now();
  it->second.owner = msg.owner();
  send_all(seal(fbb_, CreateOwnerChanged(fbb_, msg.view_id(), msg.owner())));
}

void Room::on_rpc(Member& m, const Rpc& msg) {
  if (!msg.method() || msg.method()->size() == 0 || msg.method()->size() > kMaxMethod)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::RemoteCall, Refusal::Malformed, msg.view_id()},
                  "remote call: method name missing or too long");
  if (count(msg.args()) > kMaxValues)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::RemoteCall, Refusal::TooLarge, msg.view_id()},
                  "remote call: too many arguments");
  const auto& calls = hooks_.rules.remote_calls;
  if (std::find(calls.begin(), calls.end(), msg.method()->string_view()) == calls.end())
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::RemoteCall, Refusal::NoSuchCall, msg.view_id()},
                  "remote call: no call named " + quoted(msg.method()->str()));
  if (!objects_.count(msg.view_id()))
    return refuse(m, ErrorCode::UnknownObject, Why{RoomOp::RemoteCall, Refusal::NoObject, msg.view_id()},
                  "remote call: no object " + std::to_string(msg.view_id()));
  Member* target = nullptr;
  if (msg.target() == RpcTarget::One) {
    target = find(msg.actor());
    if (!target)
      return refuse(m, ErrorCode::UnknownPlayer, Why{RoomOp::RemoteCall, Refusal::NoPlayer, msg.view_id(), msg.actor()},
                    "remote call: no player " + std::to_string(msg.actor()));
  } else if (msg.target() != RpcTarget::Others && msg.target() != RpcTarget::All) {
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::RemoteCall, Refusal::Malformed, msg.view_id()},
                  "remote call: unknown target");
  }
  // Re-encoded with the sender stamped by the room: a client cannot speak for someone else.
  auto method = fbb_.CreateString(msg.method());
  std::vector<Offset<Value>> args;
  if (msg.args())
    for (const auto* v : *msg.args()) args.push_back(make_value(fbb_, to_scalar(*v)));
  auto av = fbb_.CreateVector(args);
  Buffer out = seal(fbb_, CreateRpc(fbb_, msg.view_id(), method, msg.target(), msg.actor(), av, m.actor));
  if (target) send_to(*target, out);
  else send_all(out, msg.target() == RpcTarget::Others ? m.actor : -1);
}

void Room::on_state(Member& m, const wire::ObjectState& msg) {
  auto it = objects_.find(msg.view_id());
  if (it == objects_.end())
    return refuse(m, ErrorCode::UnknownObject, Why{RoomOp::State, Refusal::NoObject, msg.view_id()},
                  "state: no object " + std::to_string(msg.view_id()));
  if (!controls(m.actor, it->second))
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::State, Refusal::NotController, msg.view_id()},
                  "state: object " + std::to_string(msg.view_id()) + " is not controlled by the sender", 0, false,
                  controlled_until_just_now(m.actor, it->second));
  if (count(msg.stream()) > kMaxValues)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::State, Refusal::TooLarge, msg.view_id()},
                  "state: stream too long");
  // The latest state is kept for late joiners, so it is bounded like the object's data: one
  // player's objects then never owe a newcomer more than a slow client may be owed.
  if (data_bytes(msg.stream()) > hooks_.rules.max_data_bytes)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::State, Refusal::TooLarge, msg.view_id()},
                  "state: stream over " + std::to_string(hooks_.rules.max_data_bytes) + " bytes");
  std::vector<Offset<Value>> stream;
  if (msg.stream())
    for (const auto* v : *msg.stream()) stream.push_back(make_value(fbb_, to_scalar(*v)));
  auto sv = fbb_.CreateVector(stream);
  Buffer out = seal(fbb_, CreateObjectState(fbb_, msg.view_id(), msg.position(), msg.rotation(), sv,
                                            m.actor));
  if (msg.position()) it->second.position = *msg.position();
  if (msg.rotation()) it->second.rotation = *msg.rotation();
  it->second.state = out;
  it->second.packed = {};
  send_all(out, m.actor);
}

// Compact states are relayed as they came. The room reads their layout, never what the fields
// mean: enough to check control, to merge each delta into the stream's latest state for late
// joiners, and to drop a delta that does not follow it (its readers could not place it either).
void Room::on_states(Member& m, const States& msg) {
  if (!msg.packed()) return;
  const std::uint8_t* p = msg.packed()->data();
  const std::uint8_t* end = p + msg.packed()->size();
  if (!pack::valid_block(p, end))
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::State, Refusal::Malformed}, "states: malformed entries");
  pack::Entry e;
  while (p != end) {
    const std::uint8_t* begin = p;
    pack::read_entry(p, end, e);
    auto it = objects_.find(e.view_id);
    if (it == objects_.end()) {
      refuse(m, ErrorCode::UnknownObject, Why{RoomOp::State, Refusal::NoObject, e.view_id},
             "state: no object " + std::to_string(e.view_id));
      continue;
    }
    if (!controls(m.actor, it->second)) {
      refuse(m, ErrorCode::NotAllowed, Why{RoomOp::State, Refusal::NotController, e.view_id},
             "state: object " + std::to_string(e.view_id) + " is not controlled by the sender", 0, false,
             controlled_until_just_now(m.actor, it->second));
      continue;
    }
    if (e.full && e.values.size() > kMaxValues) {
      refuse(m, ErrorCode::BadMessage, Why{RoomOp::State, Refusal::TooLarge, e.view_id}, "state: stream too long");
      continue;
    }
    if (!pack::apply(it->second.packed, e)) continue;
    it->second.state = {};
    std::size_t at = tick_states_.size();
    tick_states_.insert(tick_states_.end(), begin, p);
    tick_entries_.push_back({m.actor, at, tick_states_.size()});
  }
  if (!tick_entries_.empty()) schedule_flush();
}

void Room::on_set_scene(Member& m, const SetScene& msg) {
  if (!hooks_.rules.scene_sync)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::SetScene, Refusal::Disabled},
                  "set scene: the game does not change scenes inside a room");
  if (m.actor != master_)
    return refuse(m, ErrorCode::NotAllowed, Why{RoomOp::SetScene, Refusal::MasterOnly},
                  "set scene: only the master client may");
  if (!msg.scene() || msg.scene()->size() > 64)
    return refuse(m, ErrorCode::BadMessage, Why{RoomOp::SetScene, Refusal::Malformed}, "set scene: bad name");
  scene_ = msg.scene()->str();
  auto s = fbb_.CreateString(scene_);
  send_all(seal(fbb_, CreateSceneChanged(fbb_, s)), m.actor);
}

}  // namespace ringbound::rooms
