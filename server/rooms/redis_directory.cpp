// Cluster state in Redis: game servers publish themselves and their rooms, stateless masters
// match players from it. A master promises a seat with a Lua script (atomic on the Redis side,
// so two masters never promise the last seat twice); the game server still has the last word,
// counting its own players, so a room is never over full even if Redis is behind.
//
// Keys (all short-lived or cleaned up by their writer):
//   rb:alive:<server>          "1" with a TTL, refreshed by the heartbeat
//   rb:server:<server>         hash: url, players
//   rb:servers                 set of server ids
//   rb:room:<name>             hash: server, version, region, max, players, open, visible, clean
//   rb:rooms:<region>:<ver>    set of room names, for join random
//   rb:seats:<name>            sorted set: promised ticket ids scored by expiry (unix ms)
//
// The calls are synchronous, a fraction of a millisecond each on a local Redis, made from the
// master's and the room's strands; one connection guarded by a lock is plenty at our rates.
#include "directory.h"
#include "log.h"
#include "server.h"
#include "ticket.h"

#include <hiredis/hiredis.h>

#include <mutex>

namespace ringbound::rooms {

namespace {

const char* kReserve = R"LUA(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
local h = redis.call('HMGET', KEYS[1], 'server', 'max', 'players', 'open', 'visible')
if h[4] ~= '1' or h[5] ~= '1' then return 0 end
if redis.call('EXISTS', 'rb:alive:' .. h[1]) == 0 then return 0 end
redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', ARGV[1])
local taken = tonumber(h[3]) + redis.call('ZCARD', KEYS[2])
if taken >= tonumber(h[2]) then return 0 end
redis.call('ZADD', KEYS[2], ARGV[2], ARGV[3])
redis.call('PEXPIRE', KEYS[2], ARGV[4])
return 1
)LUA";

struct Reply {
  redisReply* r = nullptr;
  ~Reply() { if (r) freeReplyObject(r); }
  explicit operator bool() const { return r && r->type != REDIS_REPLY_ERROR; }
};

class RedisDirectory final : public Directory {
 public:
  RedisDirectory(Server& server, redisContext* ctx, std::string host, int port)
      : server_(server), ctx_(ctx), host_(std::move(host)), port_(port) {
    id_ = server.config().server_id.empty() ? random_hex(6) : server.config().server_id;
    serves_games_ = server.config().role != Role::Master;
  }
  ~RedisDirectory() override {
    if (serves_games_) {
      std::lock_guard lock(mu_);
      command({"DEL", "rb:alive:" + id_, "rb:server:" + id_});
      command({"SREM", "rb:servers", id_});
    }
    if (ctx_) redisFree(ctx_);
  }

  std::optional<Assignment> join_random(const std::string& version, int region,
                                        std::chrono::milliseconds hold) override {
    std::lock_guard lock(mu_);
    Reply names = command({"SMEMBERS", set_key(region, version)});
    if (!names || names.r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    for (std::size_t i = 0; i < names.r->elements; ++i) {
      std::string room(names.r->element[i]->str, names.r->element[i]->len);
      std::string id = random_hex(12);
      if (!reserve(room, id, hold)) continue;
      auto a = load(room);
      if (!a) continue;
      a->ticket_id = id;
      return a;
    }
    return std::nullopt;
  }

  std::optional<Assignment> create(const RoomInfo& wanted, std::chrono::milliseconds hold) override {
    std::lock_guard lock(mu_);
    // The live game server with the fewest players hosts the new room.
    Reply ids = command({"SMEMBERS", "rb:servers"});
    if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::string best, best_url;
    long best_players = 0;
    for (std::size_t i = 0; i < ids.r->elements; ++i) {
      std::string sid(ids.r->element[i]->str, ids.r->element[i]->len);
      Reply alive = command({"EXISTS", "rb:alive:" + sid});
      if (!alive || alive.r->integer == 0) continue;
      Reply info = command({"HMGET", "rb:server:" + sid, "url", "players"});
      if (!info || info.r->elements != 2 || !info.r->element[0]->str) continue;
      long players = info.r->element[1]->str ? std::atol(info.r->element[1]->str) : 0;
      if (best.empty() || players < best_players) {
        best = sid;
        best_url = info.r->element[0]->str;
        best_players = players;
      }
    }
    if (best.empty()) {
      spdlog::warn("event=create_failed reason=no_live_game_server");
      return std::nullopt;
    }
    RoomInfo info = wanted;
    if (info.name.empty()) info.name = random_hex(8);
    Reply fresh = command({"HSETNX", room_key(info.name), "server", best});
    if (!fresh || fresh.r->integer == 0) return std::nullopt;  // the name is taken
    command({"HSET", room_key(info.name), "version", info.version, "region", std::to_string(info.region),
             "max", std::to_string(info.max_players), "players", "0", "open", info.open ? "1" : "0",
             "visible", info.visible ? "1" : "0", "clean", info.cleanup_on_leave ? "1" : "0"});
    // A room whose creator never shows up disappears with its last promised seat.
    command({"PEXPIRE", room_key(info.name), std::to_string(hold.count() + 5000)});
    if (info.visible) command({"SADD", set_key(info.region, info.version), info.name});
    std::string id = random_hex(12);
    if (!reserve(info.name, id, hold)) return std::nullopt;
    // Players of the new room count toward its host at once, so a burst of creates spreads.
    command({"HINCRBY", "rb:server:" + best, "players", "1"});
    return Assignment{best_url + "/game", info, id, true};
  }

  std::pair<int, int> lobby_stats(const std::string& version, int region) override {
    std::lock_guard lock(mu_);
    Reply names = command({"SMEMBERS", set_key(region, version)});
    if (!names || names.r->type != REDIS_REPLY_ARRAY) return {0, 0};
    int players = 0;
    for (std::size_t i = 0; i < names.r->elements; ++i) {
      Reply p = command({"HGET", room_key(names.r->element[i]->str), "players"});
      if (p && p.r->str) players += std::atoi(p.r->str);
    }
    return {static_cast<int>(names.r->elements), players};
  }

  void players_changed(const RoomInfo& room, int players) override {
    std::lock_guard lock(mu_);
    command({"HSET", room_key(room.name), "server", id_, "version", room.version, "region",
             std::to_string(room.region), "max", std::to_string(room.max_players), "players",
             std::to_string(players), "open", room.open ? "1" : "0", "visible", room.visible ? "1" : "0",
             "clean", room.cleanup_on_leave ? "1" : "0"});
    command({"PERSIST", room_key(room.name)});
    // A promised seat turned into a player: drop the oldest promise.
    auto prev = rooms_.find(room.name);
    if (prev == rooms_.end() || players > prev->second.players) command({"ZPOPMIN", seats_key(room.name)});
    if (room.visible) command({"SADD", set_key(room.region, room.version), room.name});
    rooms_[room.name] = {room, players};
  }

  void room_closed(const std::string& name) override {
    std::lock_guard lock(mu_);
    auto it = rooms_.find(name);
    if (it != rooms_.end()) {
      command({"SREM", set_key(it->second.info.region, it->second.info.version), name});
      rooms_.erase(it);
    }
    command({"DEL", room_key(name), seats_key(name)});
  }

  bool ready() override {
    std::lock_guard lock(mu_);
    Reply pong = command({"PING"});
    return static_cast<bool>(pong);
  }

  void heartbeat() override {
    if (!serves_games_) return;
    std::lock_guard lock(mu_);
    long players = 0;
    for (const auto& [name, r] : rooms_) players += r.players;
    long ttl_ms = static_cast<long>(server_.config().heartbeat_ttl * 1000);
    command({"SET", "rb:alive:" + id_, "1", "PX", std::to_string(ttl_ms)});
    command({"HSET", "rb:server:" + id_, "url", server_.config().effective_public_url(), "players",
             std::to_string(players)});
    command({"SADD", "rb:servers", id_});
  }

  bool connected() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(command({"PING"}));
  }

 private:
  struct Hosted {
    RoomInfo info;
    int players = 0;
  };

  static std::string room_key(const std::string& n) { return "rb:room:" + n; }
  static std::string seats_key(const std::string& n) { return "rb:seats:" + n; }
  static std::string set_key(int region, const std::string& v) { return "rb:rooms:" + std::to_string(region) + ":" + v; }

  // Arguments go to Redis as separate binary-safe strings: no quoting, no injection.
  Reply command(const std::vector<std::string>& args) {
    if (!ctx_ || ctx_->err) reconnect();
    Reply out;
    if (!ctx_) return out;
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    out.r = static_cast<redisReply*>(redisCommandArgv(ctx_, static_cast<int>(args.size()), argv.data(), lens.data()));
    if (!out.r) spdlog::warn("event=redis_error error={}", quoted(ctx_->errstr));
    return out;
  }

  void reconnect() {
    if (ctx_) redisFree(ctx_);
    timeval tv{1, 0};
    ctx_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
    if (!ctx_ || ctx_->err) {
      if (ctx_) redisFree(ctx_);
      ctx_ = nullptr;
    } else {
      redisSetTimeout(ctx_, tv);
    }
  }

  bool reserve(const std::string& room, const std::string& id, std::chrono::milliseconds hold) {
    auto now = unix_ms();
    Reply r = command({"EVAL", kReserve, "2", room_key(room), seats_key(room), std::to_string(now),
                       std::to_string(now + static_cast<std::uint64_t>(hold.count())), id,
                       std::to_string(hold.count() + 5000)});
    return r && r.r->type == REDIS_REPLY_INTEGER && r.r->integer == 1;
  }

  std::optional<Assignment> load(const std::string& room) {
    Reply h = command({"HMGET", room_key(room), "server", "version", "region", "max", "visible", "open", "clean"});
    if (!h || h.r->elements != 7) return std::nullopt;
    for (std::size_t i = 0; i < 7; ++i)
      if (!h.r->element[i]->str) return std::nullopt;
    Reply url = command({"HGET", "rb:server:" + std::string(h.r->element[0]->str), "url"});
    if (!url || !url.r->str) return std::nullopt;
    Assignment a;
    a.game_url = std::string(url.r->str) + "/game";
    a.room.name = room;
    a.room.version = h.r->element[1]->str;
    a.room.region = std::atoi(h.r->element[2]->str);
    a.room.max_players = std::atoi(h.r->element[3]->str);
    a.room.visible = std::string(h.r->element[4]->str) == "1";
    a.room.open = std::string(h.r->element[5]->str) == "1";
    a.room.cleanup_on_leave = std::string(h.r->element[6]->str) == "1";
    return a;
  }

  Server& server_;
  std::mutex mu_;
  redisContext* ctx_;
  std::string host_;
  int port_;
  std::string id_;
  bool serves_games_;
  std::unordered_map<std::string, Hosted> rooms_;
};

}  // namespace

std::unique_ptr<Directory> make_redis_directory(Server& server) {
  const std::string& where = server.config().redis;
  auto colon = where.rfind(':');
  std::string host = colon == std::string::npos ? where : where.substr(0, colon);
  int port = colon == std::string::npos ? 6379 : std::atoi(where.c_str() + colon + 1);
  timeval tv{1, 0};
  redisContext* ctx = redisConnectWithTimeout(host.c_str(), port, tv);
  if (!ctx || ctx->err) {
    if (ctx) redisFree(ctx);
    return nullptr;
  }
  redisSetTimeout(ctx, tv);
  auto dir = std::make_unique<RedisDirectory>(server, ctx, host, port);
  if (!dir->connected()) return nullptr;
  dir->heartbeat();
  return dir;
}

}  // namespace ringbound::rooms
