// A room: up to max_players players, their networked objects and the master client.
//
// Each room is an actor on its own strand: every change to its state runs there, one at a time,
// so the room needs no locks, and a room's trouble stays inside it. Sessions post their
// messages in; the room answers through Peer::deliver. What a recipient is owed in one tick
// (one drain of the room's queue) is handed over in one batch, so it goes out as one frame.
// Relayed messages are encoded once and the same buffer goes to every recipient.
//
// The room is the referee of what only it can check: player ids and view ids come from it,
// destruction, kicking and room-owned creation are checked against the owner and the master
// client, and anything refused is logged and dropped without touching anyone else. It also
// holds players to the game's rules of control (GameRules, from the settings): which objects
// change hands, which remote calls exist, who becomes master and who may be kicked. A client
// that speaks the protocol perfectly is still a stranger.
#pragma once

#include "protocol/codec.h"
#include "config.h"
#include "metrics.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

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

// What the room needs from a connection. Every call is safe from any thread.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void deliver(std::vector<wire::Buffer> batch) = 0;
  virtual void joined_room(std::shared_ptr<Room> room, int actor) = 0;
  virtual void join_refused(const std::string& reason) = 0;
  virtual void left_room() = 0;
  virtual void kick(const std::string& reason) = 0;  // tell the client why, then close
  virtual std::string describe() const = 0;          // address, for log lines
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
  // Promises a seat to a ticket until `expires`. False when the room is full or closed.
  bool reserve(const std::string& ticket_id, std::chrono::steady_clock::time_point expires);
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
  bool free_locked() const { return !closed_ && players_ + static_cast<int>(promised_.size()) < max_; }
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
  mutable std::unordered_map<std::string, std::chrono::steady_clock::time_point> promised_;
  mutable std::unordered_map<std::string, std::chrono::steady_clock::time_point> used_;  // kept past any ticket's life
};

struct RoomHooks {
  std::function<void(const RoomInfo&, int players)> players_changed;
  std::function<void(const std::string& room)> closed;
  // A ticket holder took its seat: the promise is kept.
  std::function<void(const RoomInfo&, const std::string& ticket_id)> seat_taken;
  GameRules rules;
  // Milliseconds a room gathers outgoing messages before it writes them. 0: at the end of each
  // drain of its queue (lowest latency; under load a drain holds many messages anyway). More
  // trades relay latency for fewer writes, one per recipient per tick.
  double tick_ms = 0;
};

class Room : public std::enable_shared_from_this<Room> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  Room(Strand strand, RoomInfo info, RoomHooks hooks, Metrics& metrics);

  const RoomInfo& info() const { return info_; }
  SeatBook& seats() { return seats_; }

  // Entry points, safe from any thread; the work runs on the room's strand, at once when the
  // caller already runs on it (one thread: everything shares one strand, and a relayed message
  // skips a trip through the queue).
  void post_join(std::shared_ptr<Peer> peer, std::string ticket_id, std::string nick);
  void post_message(std::shared_ptr<Peer> peer, wire::Buffer message);
  void post_leave(std::shared_ptr<Peer> peer, bool connection_lost);
  void post_shutdown(std::string reason);
  void post_close_if_unused();  // nobody inside and no seat promised: the room ends

 private:
  struct Member {
    std::shared_ptr<Peer> peer;
    int actor = 0;
    std::string nick;
    std::map<std::string, wire::Scalar> props;
    std::vector<wire::Buffer> outbox;  // this tick's messages, sent as one frame
    int created = 0;                   // live objects this player created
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
    wire::Buffer state;  // latest ObjectState, for late joiners
  };

  void join(const std::shared_ptr<Peer>& peer, const std::string& ticket_id, const std::string& nick);
  void handle(const std::shared_ptr<Peer>& peer, const wire::Buffer& message);
  void leave(const std::shared_ptr<Peer>& peer, bool connection_lost);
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
  void on_set_scene(Member& m, const wire::SetScene& msg);

  bool controls(int actor, const Object& o) const;
  bool owns_avatar(int actor) const;
  std::map<int, Object>::iterator erase_object(std::map<int, Object>::iterator it);
  // `view_id`: the object the refused operation was about; `with_object`: the sender gets the
  // object as the room has it (or learns it is gone), to undo its own copy's change.
  void refuse(const Member& m, wire::ErrorCode code, const std::string& what, int view_id = 0,
              bool with_object = false);
  void send_to(Member& m, const wire::Buffer& b);
  void send_all(const wire::Buffer& b, int except_actor = -1);
  void schedule_flush();
  void flush();

  Member* find(int actor);
  Member* find(const Peer* peer);
  flatbuffers::Offset<wire::ObjectInfo> encode_object(flatbuffers::FlatBufferBuilder& fbb, const Object& o);
  flatbuffers::Offset<wire::PlayerInfo> encode_player(flatbuffers::FlatBufferBuilder& fbb, const Member& m);
  void broadcast_destroyed(const std::vector<int>& ids);

  Strand strand_;
  RoomInfo info_;
  RoomHooks hooks_;
  Metrics& metrics_;
  SeatBook seats_;
  std::map<int, Member> members_;  // by player id: the service's player order
  std::map<int, Object> objects_;  // by view id
  int next_actor_ = 1;
  static constexpr int kViewIdBlock = 1000;
  int next_view_id_ = 1000 * 1000;  // room-assigned ids sit above every player's block
  int master_ = 0;
  std::string scene_;
  bool flush_scheduled_ = false;
  boost::asio::steady_timer tick_;
  bool closed_ = false;
  flatbuffers::FlatBufferBuilder fbb_{1024};
};

}  // namespace ringbound::rooms
