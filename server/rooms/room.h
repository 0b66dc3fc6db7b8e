// A room: up to max_players players, their networked objects and the master client.
//
// Each room is pinned to one event loop (loop.h): every change to its state runs on that loop's
// thread, one at a time, so the room needs no locks, and a room's trouble stays inside it. Its
// members' connections live on the same loop, so a message is handled inline as it is read.
// What a recipient is owed in one tick of the loop goes out as one frame (Peer::write_frame).
// Relayed messages are encoded once; the room holds each for the tick, and the recipients'
// outboxes point at it, so no reference count changes per recipient.
//
// The room is the referee of what only it can check: player ids and view ids come from it,
// destruction, kicking and room-owned creation are checked against the owner and the master
// client, and anything refused is logged and dropped without touching anyone else. It also
// holds players to the game's rules of control (GameRules, from the settings): which objects
// change hands, which remote calls exist, who becomes master and who may be kicked. A client
// that speaks the protocol perfectly is still a stranger.
#pragma once

#include "protocol/codec.h"
#include "protocol/state_pack.h"
#include "config.h"
#include "metrics.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ringbound::rooms {

class Room;
class Loop;

// What the room needs from a connection. Called on the room's loop, where the connection lives
// from its join on.
class Peer {
 public:
  virtual ~Peer() = default;
  // One frame holding these encoded messages, in order.
  virtual void write_frame(std::span<const std::vector<std::uint8_t>* const> messages) = 0;
  virtual void joined_room(std::shared_ptr<Room> room, int actor) = 0;
  virtual void join_refused(const std::string& reason) = 0;
  virtual void left_room() = 0;
  virtual void kick(const std::string& reason) = 0;  // tell the client why, then close
  virtual std::string describe() const = 0;          // address, for log lines
  // A lost connection that may come back for its seat: not one the server or the player ended.
  virtual bool may_rejoin() const { return false; }
};

struct RoomInfo {
  std::string name;
  std::string version;  // verNetwork: only equal versions meet
  int region = 0;
  int max_players = 8;
  bool visible = true;
  bool open = true;
  bool cleanup_on_leave = true;
};

// Seats: the players in the room plus the seats masters have promised with a ticket. Shared
// with the matchmaking side (another thread), hence the lock; held for a few instructions only.
class SeatBook {
 public:
  explicit SeatBook(int max_players) : max_(max_players) {}
  // Promises a seat to a ticket until `expires`. False when the room is full or closed. A room
  // whose seats are all taken or promised still finds one for a strong promise when a weak one
  // holds it: the weak one loses the seat (its ticket then admits only if a seat is free).
  bool reserve(const std::string& ticket_id, std::chrono::steady_clock::time_point expires, bool weak = false);
  // A ticket holder arrives: takes its promised seat, or a free one. A ticket admits once.
  enum class Admit { Yes, Full, Used };
  Admit admit(const std::string& ticket_id);
  // The ticket's holder asked for another seat instead: its promise ends now.
  void cancel(const std::string& ticket_id);
  void release();
  void close();
  // Lets expired promises go (about once a second), telling the watcher if a seat came free.
  void expire();
  int players() const;
  int taken() const;
  bool joinable() const;
  // Called, outside the book's lock, whenever the room may have gained or lost its last free seat.
  void watch(std::function<void()> fn) { watcher_ = std::move(fn); }

 private:
  // Free for the room list: weak promises do not keep a room from being offered.
  bool free_locked() const { return !closed_ && players_ + static_cast<int>(promised_.size()) - weak_locked() < max_; }
  int weak_locked() const;
  // Runs `change` under the lock; tells the watcher when it turned the room full or free.
  template <class F>
  auto change(F&& f);
  std::function<void()> watcher_;
  // Expired promises free their seat: a room whose creator never came is empty, and closes.
  void purge(std::chrono::steady_clock::time_point now) const;
  mutable std::mutex mu_;
  int max_;
  int players_ = 0;
  bool closed_ = false;
  struct Promise {
    std::chrono::steady_clock::time_point expires;
    bool weak = false;
  };
  mutable std::unordered_map<std::string, Promise> promised_;
  mutable std::unordered_map<std::string, std::chrono::steady_clock::time_point> used_;  // kept past any ticket's life
};

// A small map kept as one sorted array: a room has a handful of members, and a walk over an
// array is what every relayed message pays. Keys only grow in practice (player ids are never
// reused), so an insert is an append.
template <class K, class V>
class FlatMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  iterator find(const K& k) {
    auto it = lower(k);
    return it != items_.end() && it->first == k ? it : items_.end();
  }
  const_iterator find(const K& k) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), k, [](const value_type& a, const K& b) { return a.first < b; });
    return it != items_.end() && it->first == k ? it : items_.end();
  }
  std::size_t count(const K& k) const { return find(k) != end() ? 1 : 0; }
  V& operator[](const K& k) {
    auto it = lower(k);
    if (it == items_.end() || it->first != k) it = items_.emplace(it, k, V{});
    return it->second;
  }
  std::size_t erase(const K& k) {
    auto it = find(k);
    if (it == items_.end()) return 0;
    items_.erase(it);
    return 1;
  }
  iterator erase(iterator it) { return items_.erase(it); }
  void clear() { items_.clear(); }

 private:
  iterator lower(const K& k) {
    return std::lower_bound(items_.begin(), items_.end(), k, [](const value_type& a, const K& b) { return a.first < b; });
  }
  std::vector<value_type> items_;
};

struct RoomHooks {
  std::function<void(const RoomInfo&, int players)> players_changed;
  std::function<void(const std::string& room)> closed;
  // A ticket holder took its seat: the promise is kept.
  std::function<void(const RoomInfo&, const std::string& ticket_id)> seat_taken;
  GameRules rules;
  // Seconds a player whose connection dropped stays in the room, inactive, for a rejoin; 0: none.
  double rejoin_grace = 0;
};

// What an operator's listing shows of a room (admin requests).
struct RoomSnapshot {
  RoomInfo info;
  int master = 0;
  int objects = 0;
  struct Player {
    int actor = 0;
    std::string nick;
    std::string peer;  // address
  };
  std::vector<Player> players;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  Room(Loop& loop, RoomInfo info, RoomHooks hooks, Metrics& metrics);

  const RoomInfo& info() const { return info_; }
  SeatBook& seats() { return seats_; }
  Loop& loop() const { return loop_; }

  // The loop's tick: everything owed goes out, one frame per member.
  void flush_tick();

  // Entry points, safe from any thread; the work runs on the room's loop, at once when the
  // caller already runs there and the room is not in the middle of something else (a member's
  // connection that dies while the room writes to it leaves afterwards, not inside the write).
  // A dropped player comes back for its seat (actor) with the token its Joined gave it.
  void post_rejoin(std::shared_ptr<Peer> peer, int actor, std::string token, std::string nick);
  // Inactive players past their grace time leave as a lost connection always did.
  void post_expire_inactive();
  void post_join(std::shared_ptr<Peer> peer, std::string ticket_id, std::string nick);
  void post_message(std::shared_ptr<Peer> peer, wire::Buffer message);
  void post_leave(std::shared_ptr<Peer> peer, bool connection_lost);
  void post_shutdown(std::string reason);
  void post_close_if_unused();  // nobody inside and no seat promised: the room ends
  // Operators' requests. `done` runs on the room's loop.
  void post_snapshot(std::function<void(RoomSnapshot)> done);
  // Disconnects one player with `reason`; false when no such player is inside.
  void post_kick(int actor, std::string reason, std::function<void(bool)> done);
  // Takes no one in any more and disconnects everyone inside with `reason`: the room ends with
  // its last player's leave (at once when it is empty). Passes on how many were inside.
  void post_close(std::string reason, std::function<void(int)> done);

 private:
  struct Member {
    std::shared_ptr<Peer> peer;  // null while inactive: dropped, its seat kept for a rejoin
    std::string rejoin_token;
    std::chrono::steady_clock::time_point inactive_until;
    int actor = 0;
    std::string nick;
    std::map<std::string, wire::Scalar> props;
    std::vector<const std::vector<std::uint8_t>*> outbox;  // this tick's messages (held_ keeps them)
    int created = 0;                                        // live objects this player created
    // Since when the player has owned no avatar (its arrival, or its last avatar's end).
    std::chrono::steady_clock::time_point avatarless_since;
  };
  struct Object {
    int view_id = 0;
    std::string prefab;
    int owner = 0;  // 0: room-owned
    int creator = 0;
    bool room_owned = false;  // created for the room: it outlives whoever runs it at the moment
    bool bots = false;        // a bot, or an object whose instantiation data names a bot: it may change hands
    std::uint8_t group = 0;
    wire::Vec3 position{0, 0, 0};
    wire::Quat rotation{0, 0, 0, 1};
    std::vector<wire::Scalar> data;
    wire::Buffer state;           // latest ObjectState, for late joiners
    wire::pack::Baseline packed;  // or the latest compact state, its deltas merged in
    int former = 0;      // who controlled it before its last hand-over, and when that was
    std::chrono::steady_clock::time_point handed_over;
  };

  void join(const std::shared_ptr<Peer>& peer, const std::string& ticket_id, const std::string& nick);
  void handle(const std::shared_ptr<Peer>& peer, const wire::Buffer& message);
  void leave(const std::shared_ptr<Peer>& peer, bool connection_lost);
  // rejoin.cpp
  void rejoin(const std::shared_ptr<Peer>& peer, int actor, const std::string& token, const std::string& nick);
  void go_inactive(Member& m);
  void expire_inactive();
  // The room as it stands, for a newcomer or a returning player: players, master, every live
  // object with its latest state.
  void send_room(Member& m, bool rejoined);
  void remove_member(int actor, const char* why);
  void close_room();

  void on_set_properties(Member& m, const wire::SetProperties& msg);
  void on_set_master(Member& m, const wire::SetMaster& msg);
  void on_close_connection(Member& m, const wire::CloseConnection& msg);
  void on_instantiate(Member& m, const wire::Instantiate& msg);
  void on_destroy(Member& m, const wire::Destroy& msg);
  void on_transfer(Member& m, const wire::TransferOwnership& msg);
  void on_rpc(Member& m, const wire::Rpc& msg);
  void on_state(Member& m, const wire::ObjectState& msg);
  void on_states(Member& m, const wire::States& msg);
  void on_set_scene(Member& m, const wire::SetScene& msg);

  bool controls(int actor, const Object& o) const;
  // The actor controlled `o` until a change of control a moment ago: what it sends for `o` now
  // was on its way before it heard of the change.
  bool controlled_until_just_now(int actor, const Object& o) const;
  bool owns_avatar(int actor) const;
  std::map<int, Object>::iterator erase_object(std::map<int, Object>::iterator it);
  // What a refusal tells the sender's game: the operation, the reason, and the object (a view id,
  // or the request number of a refused creation) and the player the request was about.
  struct Why {
    wire::RoomOp op = wire::RoomOp::Unspecified;
    wire::Refusal reason = wire::Refusal::Unspecified;
    int about_view = 0;
    int about_actor = 0;
  };
  // `what`: the text for logs; `view_id`: the object to undo on the sender's copy; `with_object`:
  // the sender gets the object as the room has it (or learns it is gone), to undo its change;
  // `honest`: a refusal an honest client runs into (logged as news, not as a warning).
  void refuse(const Member& m, wire::ErrorCode code, Why why, const std::string& what, int view_id = 0,
              bool with_object = false, bool honest = false);
  void send_to(Member& m, const wire::Buffer& b);
  void send_all(const wire::Buffer& b, int except_actor = -1);
  void schedule_flush();
  void flush();
  template <class F>
  void run(F&& f);  // inline when allowed (see the entry points), else posted to the loop

  Member* find(int actor);
  Member* find(const Peer* peer);
  flatbuffers::Offset<wire::ObjectInfo> encode_object(flatbuffers::FlatBufferBuilder& fbb, const Object& o);
  flatbuffers::Offset<wire::PlayerInfo> encode_player(flatbuffers::FlatBufferBuilder& fbb, const Member& m,
                                                      bool with_props = true);
  wire::Buffer properties_of(const Member& m);  // all of a player's properties, as a change
  void broadcast_destroyed(const std::vector<int>& ids);

  Loop& loop_;
  RoomInfo info_;
  RoomHooks hooks_;
  Metrics& metrics_;
  SeatBook seats_;
  FlatMap<int, Member> members_;  // by player id: the service's player order
  std::map<int, Object> objects_;  // by view id
  int next_actor_ = 1;
  // Player n creates objects in its own block of view ids, n * 1000 .. n * 1000 + 999; ids the
  // room assigns sit above the block of the last player number a room ever hands out, so a
  // newcomer's block never holds anybody else's object however many have come and gone.
  static constexpr int kViewIdBlock = 1000;
  static constexpr int kMaxActor = 1000 * 1000;
  static constexpr int kFirstRoomViewId = (kMaxActor + 1) * kViewIdBlock;
  int next_view_id_ = kFirstRoomViewId;
  int master_ = 0;
  int former_master_ = 0;  // the master before the last set-master, and when it moved
  std::chrono::steady_clock::time_point master_moved;
  std::string scene_;
  bool flush_scheduled_ = false;
  std::chrono::steady_clock::time_point owed_since_;  // when the output waiting for the flush began
  bool busy_ = false;                // a room handler is running
  std::vector<wire::Buffer> held_;   // every message some outbox points at, once each
  // The compact state entries of this tick, in arrival order, with their senders: each
  // recipient gets the others' in one States envelope at the flush.
  struct TickEntry {
    int sender;
    std::size_t begin, end;
  };
  std::vector<std::uint8_t> tick_states_;
  std::vector<TickEntry> tick_entries_;
  std::vector<std::uint8_t> states_scratch_;
  bool closed_ = false;
  flatbuffers::FlatBufferBuilder fbb_{1024};
};

}  // namespace ringbound::rooms
