// Cluster state in Redis: game servers publish themselves and their rooms, stateless masters
// match players from it. Every change to a room is one Lua script (atomic on the Redis side), so
// two masters never promise the last seat twice and the lists and figures below never disagree
// with the rooms. The game server still has the last word, counting its own players, so a room
// is never over full even if Redis is behind.
//
// Keys (all short-lived or cleaned up by their writer, or swept once their writer is dead), shown
// with the default redis_key_prefix "rb:":
//   rb:alive:<server>          "1" with a TTL, refreshed by the heartbeat
//   rb:server:<server>         hash: url, players, regions (",0,1,": the regions it hosts rooms of)
//   rb:server-rooms:<server>   set of the room names a game server hosts
//   rb:servers                 set of server ids
//   rb:room:<name>             hash: server, version, region, max, players, open, visible, clean,
//                              seq (age order), counted (in its lobby's figures)
//   rb:free:<region>:<ver>     sorted set: the open, visible rooms with a seat to give, oldest first
//   rb:seats:<name>            sorted set: promised ticket ids scored by expiry (unix ms, Redis's clock)
//   rb:expiring                sorted set: rooms with promises, scored by the first to run out
//   rb:lobby:<region>:<ver>    hash: rooms, players of the visible rooms, for lobby figures
//   rb:room-seq                counter behind seq
// Join random reads the head of one free list and lobby figures read one hash: neither grows with
// the number of rooms. A room leaves its free list when it fills, closes or its server is taken for
// dead, and comes back with the change (a player leaving, a promise given back or run out) that
// frees a seat.
//
// Redis is spoken to from a thread of its own and nothing else waits for it: rooms hand over
// their player counts (the latest per room is kept, however long Redis is away), masters hand
// over their requests with a callback. While Redis does not answer, /readyz says so, master
// requests fail at once, and the thread tries again once a heartbeat period.
#include "directory.h"
#include "log.h"
#include "server.h"
#include "ticket.h"

#include <hiredis/hiredis.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <algorithm>
#include <set>
#include <string_view>
#include <thread>

namespace ringbound::rooms {

namespace {

// Shared by every script below.
const char* kLib = R"LUA(
local function now_ms()
  local t = redis.call('TIME')
  return tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
end

-- A visible room's share of its lobby's figures, put in (sign 1) or taken out (sign -1).
local function count(region, version, players, sign)
  local lobby = 'rb:lobby:' .. region .. ':' .. version
  redis.call('HINCRBY', lobby, 'rooms', sign)
  local n = tonumber(players) or 0
  if n ~= 0 then redis.call('HINCRBY', lobby, 'players', sign * n) end  -- never "-0", not an integer to Redis
end

-- Files the room in its free list or takes it out, from its players and live promises, and
-- files its next promise to run out.
local function refresh(name, now)
  local h = redis.call('HMGET', 'rb:room:' .. name, 'version', 'region', 'max', 'players', 'open', 'visible', 'seq')
  if not h[1] then
    redis.call('ZREM', 'rb:expiring', name)
    return
  end
  local seats = 'rb:seats:' .. name
  redis.call('ZREMRANGEBYSCORE', seats, '-inf', now)
  local first = redis.call('ZRANGE', seats, 0, 0, 'WITHSCORES')
  if first[2] then redis.call('ZADD', 'rb:expiring', first[2], name) else redis.call('ZREM', 'rb:expiring', name) end
  local free = 'rb:free:' .. h[2] .. ':' .. h[1]
  local taken = (tonumber(h[4]) or 0) + redis.call('ZCARD', seats)
  if h[5] == '1' and h[6] == '1' and taken < (tonumber(h[3]) or 0) then
    redis.call('ZADD', free, h[7] or 0, name)
  else
    redis.call('ZREM', free, name)
  end
end

-- Promises that ran out give their seats back; each is seen once, so this stays cheap.
local function expire(now, limit)
  for _, name in ipairs(redis.call('ZRANGEBYSCORE', 'rb:expiring', '-inf', now, 'LIMIT', 0, limit)) do
    refresh(name, now)
  end
end

-- Removes a room of `server` and everything that points at it; false if it is not that server's.
local function drop(name, server)
  local key = 'rb:room:' .. name
  local h = redis.call('HMGET', key, 'server', 'version', 'region', 'players', 'counted')
  if h[1] ~= server then return false end
  if h[5] == '1' then count(h[3], h[2], h[4], -1) end
  redis.call('ZREM', 'rb:free:' .. h[3] .. ':' .. h[2], name)
  redis.call('ZREM', 'rb:expiring', name)
  redis.call('DEL', key, 'rb:seats:' .. name)
  return true
end
)LUA";

// Join random. KEYS: the lobby's free list. ARGV: version, region, hold ms, ticket id, seats TTL ms.
// The promised room: {name, url, version, region, max, visible, open, clean}, or nil.
const char* kJoin = R"LUA(
local now = now_ms()
expire(now, 64)
while true do
  local name = redis.call('ZRANGE', KEYS[1], 0, 0)[1]
  if not name then return false end
  local key = 'rb:room:' .. name
  local h = redis.call('HMGET', key, 'server', 'max', 'players', 'open', 'visible', 'version', 'region', 'clean')
  local url = h[1] and redis.call('EXISTS', 'rb:alive:' .. h[1]) == 1 and redis.call('HGET', 'rb:server:' .. h[1], 'url')
  local seats = 'rb:seats:' .. name
  redis.call('ZREMRANGEBYSCORE', seats, '-inf', now)
  local taken = (tonumber(h[3]) or 0) + redis.call('ZCARD', seats)
  -- Gone, listed elsewhere, full, or its server is taken for dead (which, if it still lives,
  -- finds so at its next heartbeat and publishes its rooms again): off the list.
  if not url or h[6] ~= ARGV[1] or h[7] ~= ARGV[2] or h[4] ~= '1' or h[5] ~= '1' or taken >= tonumber(h[2]) then
    redis.call('ZREM', KEYS[1], name)
  else
    local expires = now + tonumber(ARGV[3])
    redis.call('ZADD', seats, expires, ARGV[4])
    redis.call('PEXPIRE', seats, ARGV[5])
    redis.call('ZADD', 'rb:expiring', 'LT', expires, name)
    -- A room still waiting for its creator lives as long as its promises.
    local ttl = redis.call('PTTL', key)
    if ttl >= 0 and ttl < tonumber(ARGV[5]) then redis.call('PEXPIRE', key, ARGV[5]) end
    if taken + 1 >= tonumber(h[2]) then redis.call('ZREM', KEYS[1], name) end
    return {name, url, h[6], h[7], h[2], h[5], h[4], h[8]}
  end
end
)LUA";

// A master opens a room on a game server and promises its first seat. KEYS: the room.
// ARGV: name, server, version, region, max, open, visible, clean, hold ms, ticket id, TTL ms.
// 1: done; 0: the name is taken or the server is not alive.
const char* kCreate = R"LUA(
if redis.call('EXISTS', KEYS[1]) == 1 then return 0 end
if redis.call('EXISTS', 'rb:alive:' .. ARGV[2]) == 0 then return 0 end
local now = now_ms()
redis.call('HSET', KEYS[1], 'server', ARGV[2], 'version', ARGV[3], 'region', ARGV[4], 'max', ARGV[5],
           'players', '0', 'open', ARGV[6], 'visible', ARGV[7], 'clean', ARGV[8],
           'seq', redis.call('INCR', 'rb:room-seq'))
-- A room whose creator never shows up disappears with its last promised seat. It counts in its
-- lobby's figures once its game server has it.
redis.call('PEXPIRE', KEYS[1], ARGV[11])
redis.call('SADD', 'rb:server-rooms:' .. ARGV[2], ARGV[1])
local seats = 'rb:seats:' .. ARGV[1]
redis.call('ZADD', seats, now + tonumber(ARGV[9]), ARGV[10])
redis.call('PEXPIRE', seats, ARGV[11])
refresh(ARGV[1], now)
-- Players of the new room count toward its host at once, so a burst of creates spreads.
redis.call('HINCRBY', 'rb:server:' .. ARGV[2], 'players', 1)
return 1
)LUA";

// A game server publishes one of its rooms. KEYS: the room, the server's room set.
// ARGV: name, server, version, region, max, players, open, visible, clean.
const char* kPublish = R"LUA(
local name = ARGV[1]
local old = redis.call('HMGET', KEYS[1], 'counted', 'version', 'region', 'players', 'seq')
if old[1] == '1' then count(old[3], old[2], old[4], -1) end
if old[2] and (old[2] ~= ARGV[3] or old[3] ~= ARGV[4]) then
  redis.call('ZREM', 'rb:free:' .. old[3] .. ':' .. old[2], name)
end
redis.call('HSET', KEYS[1], 'server', ARGV[2], 'version', ARGV[3], 'region', ARGV[4], 'max', ARGV[5],
           'players', ARGV[6], 'open', ARGV[7], 'visible', ARGV[8], 'clean', ARGV[9],
           'seq', old[5] or redis.call('INCR', 'rb:room-seq'), 'counted', ARGV[8])
redis.call('PERSIST', KEYS[1])
redis.call('SADD', KEYS[2], name)
if ARGV[8] == '1' then count(ARGV[4], ARGV[3], ARGV[6], 1) end
refresh(name, now_ms())
return 1
)LUA";

// A game server's room closed. KEYS: the server's room set. ARGV: name, server.
const char* kClose = R"LUA(
drop(ARGV[1], ARGV[2])
redis.call('SREM', KEYS[1], ARGV[1])
return 1
)LUA";

// A promise ends: its ticket was used, or its holder asked for another seat. ARGV: room, ticket.
const char* kGiveBack = R"LUA(
if redis.call('ZREM', 'rb:seats:' .. ARGV[1], ARGV[2]) == 1 then refresh(ARGV[1], now_ms()) end
return 1
)LUA";

// Promises that ran out while nobody asked for a seat, once a heartbeat on masters.
const char* kExpire = R"LUA(
expire(now_ms(), 4096)
return 1
)LUA";

// The rooms of a game server whose heartbeat has expired. Checked and done in one step, so a
// server that beats again in the meantime keeps everything. Returns the rooms swept, -1 if alive.
// ARGV[2] "own": a game server starting under its id drops what its last run left, alive or not.
const char* kSweep = R"LUA(
if ARGV[2] ~= 'own' and redis.call('EXISTS', KEYS[1]) == 1 then return -1 end
local n = 0
for _, name in ipairs(redis.call('SMEMBERS', KEYS[2])) do
  if drop(name, ARGV[1]) then n = n + 1 end
end
redis.call('DEL', KEYS[2], KEYS[3])
redis.call('SREM', 'rb:servers', ARGV[1])
return n
)LUA";

// A script is sent once per connection (SCRIPT LOAD) and then called by its digest.
// The keys in the scripts are written with the default prefix "rb:" and take the configured one
// here (it is checked at start to hold no character a Lua string would mind).
struct Script {
  Script(const char* body, const std::string& prefix) : text(std::string(kLib) + body) {
    for (std::size_t at = 0; (at = text.find("'rb:", at)) != std::string::npos; at += prefix.size() + 1)
      text.replace(at + 1, 3, prefix);
  }
  std::string text;
  std::string sha;
};

struct Reply {
  redisReply* r = nullptr;
  Reply() = default;
  Reply(Reply&& o) noexcept : r(o.r) { o.r = nullptr; }
  Reply& operator=(Reply&& o) noexcept {
    std::swap(r, o.r);
    return *this;
  }
  ~Reply() {
    if (r) freeReplyObject(r);
  }
  explicit operator bool() const { return r && r->type != REDIS_REPLY_ERROR; }
};

std::string where_of(const ServerConfig& cfg) {
  RedisTarget t;
  parse_redis_address(cfg.redis, t);
  return t.host + ":" + std::to_string(t.port);
}

// A connection that has said who it is (AUTH, with the ACL user if there is one) and picked its
// database: done for the first connection and for every reconnection. nullptr, and `err` says
// why, if Redis cannot be reached or refuses us.
redisContext* connect_redis(const RedisTarget& t, std::string& err) {
  const std::string where = t.host + ":" + std::to_string(t.port);
  timeval tv{1, 0};
  redisContext* ctx = redisConnectWithTimeout(t.host.c_str(), t.port, tv);
  if (!ctx || ctx->err) {
    err = "cannot reach Redis at " + where + (ctx ? std::string(": ") + ctx->errstr : std::string());
    if (ctx) redisFree(ctx);
    return nullptr;
  }
  redisSetTimeout(ctx, tv);
  auto call = [&](std::vector<std::string> args, const char* what) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    Reply r;
    r.r = static_cast<redisReply*>(redisCommandArgv(ctx, static_cast<int>(args.size()), argv.data(), lens.data()));
    if (!r.r) {
      err = "Redis at " + where + " closed the connection during " + what + ": " + ctx->errstr;
      return false;
    }
    if (r.r->type == REDIS_REPLY_ERROR) {
      // Redis's own words ("WRONGPASS ...", "NOAUTH ..."): never the password itself.
      err = "Redis at " + where + " refused " + what + ": " + std::string(r.r->str, r.r->len);
      return false;
    }
    return true;
  };
  bool ok = true;
  if (!t.password.empty()) {
    std::vector<std::string> auth{"AUTH"};
    if (!t.user.empty()) auth.push_back(t.user);
    auth.push_back(t.password);
    ok = call(std::move(auth), t.user.empty() ? "the password" : "the user and password");
  }
  if (ok && t.db != 0) ok = call({"SELECT", std::to_string(t.db)}, "the database number");
  // Without a password, a Redis that wants one says so here rather than at the first script.
  if (ok) ok = call({"PING"}, "PING");
  if (!ok) {
    redisFree(ctx);
    return nullptr;
  }
  return ctx;
}

class RedisDirectory final : public Directory {
 public:
  RedisDirectory(const ServerConfig& cfg, redisContext* ctx, RedisTarget target)
      : where_(target.host + ":" + std::to_string(target.port)), p_(cfg.redis_key_prefix), ctx_(ctx),
        target_(std::move(target)) {
    for (const auto& r : cfg.regions)
      if (cfg.serves_region(r.code)) regions_ += std::to_string(r.code) + ",";
    regions_ = "," + regions_;
    id_ = cfg.server_id.empty() ? random_hex(6) : cfg.server_id;
    serves_games_ = cfg.role != Role::Master;
    sweeps_ = cfg.role != Role::Game;
    period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(cfg.heartbeat_period));
    ttl_ms_ = static_cast<long>(cfg.heartbeat_ttl * 1000);
    url_ = cfg.effective_public_url();
  }

  void start() {
    if (serves_games_) {
      // A run before this one under the same id (a crash, a quick restart) may have left rooms
      // that its heartbeat, now ours, would keep listed for ever.
      Reply n = eval(sweep_, {p_ + "alive:" + id_, hosted_key(), p_ + "server:" + id_}, {id_, "own"});
      if (n && n.r->type == REDIS_REPLY_INTEGER && n.r->integer > 0)
        spdlog::info("event=dropped_rooms_of_last_run server={} rooms={}", id_, n.r->integer);
    }
    beat();
    thread_ = std::thread([this] { loop(); });
  }

  ~RedisDirectory() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (ctx_) redisFree(ctx_);
  }

  // ---- master side: queued for the thread, answered through the callback ----------------

  // Promises in Redis are all alike: a renewer's weakness is known to this master only.
  void join_random(const std::string& version, int region, std::chrono::milliseconds hold, bool /*weak*/,
                   AssignFn done) override {
    submit([this, version, region, hold, done] { done(find_random(version, region, hold)); },
           [done] { done(std::nullopt); });
  }

  void create(const RoomInfo& wanted, std::chrono::milliseconds hold, AssignFn done) override {
    submit([this, wanted, hold, done] { done(open_room(wanted, hold)); }, [done] { done(std::nullopt); });
  }

  void lobby_stats(const std::string& version, int region, StatsFn done) override {
    submit([this, version, region, done] {
      auto [rooms, players] = stats(version, region);
      done(rooms, players);
    }, [done] { done(0, 0); });
  }

  void release(const std::string& room, const std::string& ticket_id) override {
    submit([this, room, ticket_id] { eval(give_back_, {}, {room, ticket_id}); }, [] {});
  }

  void still_promised(std::vector<std::pair<std::string, std::string>> promises,
                      std::function<void(std::vector<std::string>)> done) override {
    submit([this, promises, done] {
      std::vector<std::string> used;
      for (const auto& [room, ticket] : promises) {
        Reply r = command({"ZSCORE", seats_key(room), ticket});
        if (r && r.r->type == REDIS_REPLY_NIL) used.push_back(ticket);
      }
      done(std::move(used));
    }, [done] { done({}); });
  }

  // ---- game-server side: the latest state per room, written when Redis answers -------------

  void players_changed(const RoomInfo& room, int players) override {
    {
      std::lock_guard lock(mu_);
      dirty_[room.name] = Hosted{room, players};
      gone_.erase(room.name);
    }
    cv_.notify_one();
  }

  void seat_taken(const RoomInfo& room, const std::string& ticket_id) override {
    submit([this, name = room.name, ticket_id] { eval(give_back_, {}, {name, ticket_id}); }, [] {});
  }

  void room_closed(const std::string& name) override {
    {
      std::lock_guard lock(mu_);
      dirty_.erase(name);
      gone_.insert(name);
    }
    cv_.notify_one();
  }

  bool ready() override { return healthy_.load(); }

  bool connected() { return command({"PING"}) ? true : false; }

 private:
  struct Hosted {
    RoomInfo info;
    int players = 0;
  };
  struct Task {
    std::function<void()> run;
    std::function<void()> fail;
  };

  std::string room_key(const std::string& n) const { return p_ + "room:" + n; }
  std::string seats_key(const std::string& n) const { return p_ + "seats:" + n; }
  static std::string lobby_key(const std::string& what, int region, const std::string& v) {
    return what + std::to_string(region) + ":" + v;
  }
  std::string hosted_key() const { return p_ + "server-rooms:" + id_; }

  void submit(std::function<void()> run, std::function<void()> fail) {
    {
      std::lock_guard lock(mu_);
      if (healthy_ && tasks_.size() < 4096) {
        tasks_.push_back({std::move(run), std::move(fail)});
        cv_.notify_one();
        return;
      }
    }
    fail();  // Redis is away (or far behind): answer now, not later
  }

  void loop() {
    auto next_beat = std::chrono::steady_clock::now() + period_;
    std::unique_lock lock(mu_);
    while (!stop_) {
      cv_.wait_until(lock, next_beat, [&] {
        return stop_ || (healthy_ && (!tasks_.empty() || !dirty_.empty() || !gone_.empty()));
      });
      if (stop_) break;
      lock.unlock();
      if (std::chrono::steady_clock::now() >= next_beat) {
        next_beat = std::chrono::steady_clock::now() + period_;
        beat();
      }
      if (healthy_) write_rooms();
      lock.lock();
      while (healthy_ && !tasks_.empty() && !stop_) {
        Task t = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        t.run();
        lock.lock();
      }
      if (!healthy_) {
        // What was waiting when Redis went away is answered as failed now.
        std::deque<Task> failed;
        failed.swap(tasks_);
        lock.unlock();
        for (auto& t : failed)
          if (t.fail) t.fail();
        lock.lock();
      }
    }
    lock.unlock();
    if (serves_games_ && healthy_) {
      command({"DEL", p_ + "alive:" + id_, p_ + "server:" + id_});
      command({"SREM", p_ + "servers", id_});
    }
  }

  // Once a period: see whether Redis answers, beat, and (masters) sweep the dead.
  void beat() {
    if (!ctx_) reconnect();
    bool was = healthy_;
    healthy_ = ctx_ && command({"PING"});
    if (was != healthy_.load())
      spdlog::warn("event=redis_{} redis={}", healthy_ ? "back" : "unreachable", quoted(where_));
    if (!healthy_) return;
    if (serves_games_) {
      Reply alive = command({"EXISTS", p_ + "alive:" + id_});
      if (alive && alive.r->integer == 0 && !hosted_.empty()) {
        // Taken for dead (a stall past the TTL) and swept: publish every room again.
        std::lock_guard lock(mu_);
        for (const auto& [name, h] : hosted_)
          if (!dirty_.count(name)) dirty_[name] = h;
      }
      long players = 0;
      for (const auto& [name, r] : hosted_) players += r.players;
      command({"SET", p_ + "alive:" + id_, "1", "PX", std::to_string(ttl_ms_)});
      command({"HSET", p_ + "server:" + id_, "url", url_, "players", std::to_string(players), "regions", regions_});
      command({"SADD", p_ + "servers", id_});
    }
    if (sweeps_ && std::chrono::steady_clock::now() >= next_sweep_) {
      next_sweep_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ttl_ms_);
      sweep();
    }
    if (sweeps_) eval(expire_, {}, {});
  }

  void sweep() {
    Reply ids = command({"SMEMBERS", p_ + "servers"});
    if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return;
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < ids.r->elements; ++i) servers.emplace_back(ids.r->element[i]->str, ids.r->element[i]->len);
    for (const auto& sid : servers) {
      Reply n = eval(sweep_, {p_ + "alive:" + sid, p_ + "server-rooms:" + sid, p_ + "server:" + sid}, {sid});
      if (n && n.r->type == REDIS_REPLY_INTEGER && n.r->integer >= 0)
        spdlog::info("event=swept_dead_server server={} rooms={}", sid, n.r->integer);
    }
  }

  void write_rooms() {
    std::unordered_map<std::string, Hosted> dirty;
    std::set<std::string> gone;
    {
      std::lock_guard lock(mu_);
      dirty.swap(dirty_);
      gone.swap(gone_);
    }
    for (auto it = dirty.begin(); it != dirty.end() && healthy_;) {
      const auto& [name, h] = *it;
      const RoomInfo& room = h.info;
      eval(publish_, {room_key(name), hosted_key()},
           {name, id_, room.version, std::to_string(room.region), std::to_string(room.max_players),
            std::to_string(h.players), room.open ? "1" : "0", room.visible ? "1" : "0",
            room.cleanup_on_leave ? "1" : "0"});
      if (!healthy_) break;
      hosted_[name] = h;
      it = dirty.erase(it);
    }
    for (auto it = gone.begin(); it != gone.end() && healthy_;) {
      const std::string& name = *it;
      eval(close_, {hosted_key()}, {name, id_});
      if (!healthy_) break;
      hosted_.erase(name);
      it = gone.erase(it);
    }
    if (!dirty.empty() || !gone.empty()) {
      // Redis went away halfway: keep what is left for later, behind anything newer.
      std::lock_guard lock(mu_);
      for (auto& [name, h] : dirty)
        if (!dirty_.count(name) && !gone_.count(name)) dirty_[name] = std::move(h);
      for (auto& name : gone)
        if (!dirty_.count(name)) gone_.insert(name);
    }
  }

  std::optional<Assignment> find_random(const std::string& version, int region, std::chrono::milliseconds hold) {
    std::string id = random_hex(12);
    Reply r = eval(join_, {lobby_key(p_ + "free:", region, version)},
                   {version, std::to_string(region), std::to_string(hold.count()), id, std::to_string(hold.count() + 5000)});
    if (!r || r.r->type != REDIS_REPLY_ARRAY || r.r->elements != 8) return std::nullopt;
    auto field = [&](std::size_t i) {
      const redisReply* e = r.r->element[i];
      return e->type == REDIS_REPLY_STRING ? std::string(e->str, e->len) : std::string();
    };
    Assignment a;
    a.room.name = field(0);
    a.game_url = field(1) + "/game";
    a.room.version = field(2);
    a.room.region = std::atoi(field(3).c_str());
    a.room.max_players = std::atoi(field(4).c_str());
    a.room.visible = field(5) == "1";
    a.room.open = field(6) == "1";
    a.room.cleanup_on_leave = field(7) == "1";
    a.ticket_id = std::move(id);
    return a;
  }

  std::optional<Assignment> open_room(const RoomInfo& wanted, std::chrono::milliseconds hold) {
    // The live game server with the fewest players hosts the new room.
    Reply ids = command({"SMEMBERS", p_ + "servers"});
    if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < ids.r->elements; ++i) servers.emplace_back(ids.r->element[i]->str, ids.r->element[i]->len);
    std::string best, best_url;
    long best_players = 0;
    for (const auto& sid : servers) {
      Reply alive = command({"EXISTS", p_ + "alive:" + sid});
      if (!alive || alive.r->integer == 0) continue;
      Reply info = command({"HMGET", p_ + "server:" + sid, "url", "players", "regions"});
      if (!info || info.r->elements != 3 || !info.r->element[0]->str) continue;
      // A game server hosts the rooms of its own regions only (one from before regions were
      // listed hosts any).
      if (const char* regions = info.r->element[2]->str;
          regions && !std::strstr(regions, ("," + std::to_string(wanted.region) + ",").c_str()))
        continue;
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
    std::string id = random_hex(12);
    Reply made = eval(create_, {room_key(info.name)},
                      {info.name, best, info.version, std::to_string(info.region), std::to_string(info.max_players),
                       info.open ? "1" : "0", info.visible ? "1" : "0", info.cleanup_on_leave ? "1" : "0",
                       std::to_string(hold.count()), id, std::to_string(hold.count() + 5000)});
    if (!made || made.r->type != REDIS_REPLY_INTEGER || made.r->integer != 1) return std::nullopt;  // the name is taken
    return Assignment{best_url + "/game", info, id, true};
  }

  std::pair<int, int> stats(const std::string& version, int region) {
    Reply h = command({"HMGET", lobby_key(p_ + "lobby:", region, version), "rooms", "players"});
    if (!h || h.r->type != REDIS_REPLY_ARRAY || h.r->elements != 2) return {0, 0};
    auto number = [&](std::size_t i) { return h.r->element[i]->str ? std::max(0, std::atoi(h.r->element[i]->str)) : 0; };
    return {number(0), number(1)};
  }

  // A script by its digest, loaded first if Redis does not know it (a new connection, a
  // restarted Redis). An error of the script itself is logged: it is ours to mend.
  Reply eval(Script& script, const std::vector<std::string>& keys, const std::vector<std::string>& args) {
    auto call = [&] {
      std::vector<std::string> argv{"EVALSHA", script.sha, std::to_string(keys.size())};
      argv.insert(argv.end(), keys.begin(), keys.end());
      argv.insert(argv.end(), args.begin(), args.end());
      return command(argv);
    };
    Reply r;
    if (!script.sha.empty()) {
      r = call();
      if (!r.r || r.r->type != REDIS_REPLY_ERROR || std::string_view(r.r->str, r.r->len).substr(0, 8) != "NOSCRIPT")
        return check(std::move(r));
    }
    Reply loaded = command({"SCRIPT", "LOAD", script.text});
    if (!loaded || loaded.r->type != REDIS_REPLY_STRING) return check(std::move(loaded));
    script.sha.assign(loaded.r->str, loaded.r->len);
    return check(call());
  }

  static Reply check(Reply r) {
    if (r.r && r.r->type == REDIS_REPLY_ERROR) spdlog::error("event=redis_script_error error={}", quoted(std::string(r.r->str, r.r->len)));
    return r;
  }

  // Arguments go to Redis as separate binary-safe strings: no quoting, no injection. A failed
  // call (time-out, closed socket) marks Redis away until the next heartbeat finds it again.
  Reply command(const std::vector<std::string>& args) {
    Reply out;
    if (!ctx_) return out;
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    out.r = static_cast<redisReply*>(redisCommandArgv(ctx_, static_cast<int>(args.size()), argv.data(), lens.data()));
    if (!out.r) {
      spdlog::warn("event=redis_error error={}", quoted(ctx_->errstr));
      redisFree(ctx_);
      ctx_ = nullptr;
      healthy_ = false;
    }
    return out;
  }

  void reconnect() {
    std::string err;
    ctx_ = connect_redis(target_, err);
    if (!ctx_ && err != last_connect_error_) spdlog::error("event=redis_connect_failed error={}", quoted(err));
    last_connect_error_ = err;
  }

  std::string where_;  // "host:port", for the log
  std::string p_;      // put before every key
  // The thread's own: the connection and what this game server has published.
  redisContext* ctx_;
  RedisTarget target_;
  std::string last_connect_error_;
  std::string regions_;  // ",0,1,": the regions this game server hosts rooms of
  std::string id_, url_;
  bool serves_games_;
  bool sweeps_;
  std::chrono::steady_clock::duration period_;
  long ttl_ms_;
  std::chrono::steady_clock::time_point next_sweep_{};
  std::unordered_map<std::string, Hosted> hosted_;
  Script join_{kJoin, p_}, create_{kCreate, p_}, publish_{kPublish, p_}, close_{kClose, p_},
      give_back_{kGiveBack, p_}, expire_{kExpire, p_}, sweep_{kSweep, p_};
  std::thread thread_;
  std::atomic<bool> healthy_{true};

  // Shared with the strands that hand work over.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::deque<Task> tasks_;
  std::unordered_map<std::string, Hosted> dirty_;
  std::set<std::string> gone_;
};

}  // namespace

std::unique_ptr<Directory> make_redis_directory(const ServerConfig& cfg, std::string& err) {
  RedisTarget target;
  if (err = redis_target(cfg, target); !err.empty()) return nullptr;
  redisContext* ctx = connect_redis(target, err);
  if (!ctx) return nullptr;
  auto dir = std::make_unique<RedisDirectory>(cfg, ctx, std::move(target));
  if (!dir->connected()) {
    err = "Redis at " + where_of(cfg) + " does not answer PING";
    return nullptr;
  }
  dir->start();
  return dir;
}

}  // namespace ringbound::rooms
