// Cluster state in Redis: game servers publish themselves and their rooms, stateless masters
// match players from it. A master promises a seat with a Lua script (atomic on the Redis side,
// so two masters never promise the last seat twice); the game server still has the last word,
// counting its own players, so a room is never over full even if Redis is behind.
//
// Keys (all short-lived or cleaned up by their writer, or swept once their writer is dead):
//   rb:alive:<server>          "1" with a TTL, refreshed by the heartbeat
//   rb:server:<server>         hash: url, players
//   rb:server-rooms:<server>   set of the room names a game server hosts
//   rb:servers                 set of server ids
//   rb:room:<name>             hash: server, version, region, max, players, open, visible, clean
//   rb:rooms:<region>:<ver>    set of room names, for join random
//   rb:seats:<name>            sorted set: promised ticket ids scored by expiry (unix ms)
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
#include <deque>
#include <set>
#include <thread>

namespace ringbound::rooms {

namespace {

// 1: promised; 0: full, closed or its server is not alive; -1: the room is gone.
const char* kReserve = R"LUA(
if redis.call('EXISTS', KEYS[1]) == 0 then return -1 end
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

// The rooms of a game server whose heartbeat has expired. Checked and done in one step, so a
// server that beats again in the meantime keeps everything. Returns the rooms swept, -1 if alive.
const char* kSweep = R"LUA(
if redis.call('EXISTS', KEYS[1]) == 1 then return -1 end
local n = 0
for _, name in ipairs(redis.call('SMEMBERS', KEYS[2])) do
  local key = 'rb:room:' .. name
  local h = redis.call('HMGET', key, 'server', 'region', 'version')
  if h[1] == ARGV[1] then
    redis.call('SREM', 'rb:rooms:' .. h[2] .. ':' .. h[3], name)
    redis.call('DEL', key, 'rb:seats:' .. name)
    n = n + 1
  end
end
redis.call('DEL', KEYS[2], KEYS[3])
redis.call('SREM', 'rb:servers', ARGV[1])
return n
)LUA";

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

class RedisDirectory final : public Directory {
 public:
  RedisDirectory(Server& server, redisContext* ctx, std::string host, int port)
      : server_(server), ctx_(ctx), host_(std::move(host)), port_(port) {
    const auto& cfg = server.config();
    id_ = cfg.server_id.empty() ? random_hex(6) : cfg.server_id;
    serves_games_ = cfg.role != Role::Master;
    sweeps_ = cfg.role != Role::Game;
    period_ = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(cfg.heartbeat_period));
    ttl_ms_ = static_cast<long>(cfg.heartbeat_ttl * 1000);
    url_ = cfg.effective_public_url();
  }

  void start() {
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

  void join_random(const std::string& version, int region, std::chrono::milliseconds hold, AssignFn done) override {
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
    submit([this, room, ticket_id] { command({"ZREM", seats_key(room), ticket_id}); }, [] {});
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
    submit([this, name = room.name, ticket_id] { command({"ZREM", seats_key(name), ticket_id}); }, [] {});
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

  static std::string room_key(const std::string& n) { return "rb:room:" + n; }
  static std::string seats_key(const std::string& n) { return "rb:seats:" + n; }
  static std::string set_key(int region, const std::string& v) {
    return "rb:rooms:" + std::to_string(region) + ":" + v;
  }
  std::string hosted_key() const { return "rb:server-rooms:" + id_; }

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
      command({"DEL", "rb:alive:" + id_, "rb:server:" + id_});
      command({"SREM", "rb:servers", id_});
    }
  }

  // Once a period: see whether Redis answers, beat, and (masters) sweep the dead.
  void beat() {
    if (!ctx_) reconnect();
    bool was = healthy_;
    healthy_ = ctx_ && command({"PING"});
    if (was != healthy_.load())
      spdlog::warn("event=redis_{} redis={}", healthy_ ? "back" : "unreachable", quoted(server_.config().redis));
    if (!healthy_) return;
    if (serves_games_) {
      Reply alive = command({"EXISTS", "rb:alive:" + id_});
      if (alive && alive.r->integer == 0 && !hosted_.empty()) {
        // Taken for dead (a stall past the TTL) and swept: publish every room again.
        std::lock_guard lock(mu_);
        for (const auto& [name, h] : hosted_)
          if (!dirty_.count(name)) dirty_[name] = h;
      }
      long players = 0;
      for (const auto& [name, r] : hosted_) players += r.players;
      command({"SET", "rb:alive:" + id_, "1", "PX", std::to_string(ttl_ms_)});
      command({"HSET", "rb:server:" + id_, "url", url_, "players", std::to_string(players)});
      command({"SADD", "rb:servers", id_});
    }
    if (sweeps_ && std::chrono::steady_clock::now() >= next_sweep_) {
      next_sweep_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ttl_ms_);
      sweep();
    }
  }

  void sweep() {
    Reply ids = command({"SMEMBERS", "rb:servers"});
    if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return;
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < ids.r->elements; ++i) servers.emplace_back(ids.r->element[i]->str, ids.r->element[i]->len);
    for (const auto& sid : servers) {
      Reply n = command({"EVAL", kSweep, "3", "rb:alive:" + sid, "rb:server-rooms:" + sid, "rb:server:" + sid, sid});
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
      command({"HSET", room_key(name), "server", id_, "version", room.version, "region",
               std::to_string(room.region), "max", std::to_string(room.max_players), "players",
               std::to_string(h.players), "open", room.open ? "1" : "0", "visible", room.visible ? "1" : "0",
               "clean", room.cleanup_on_leave ? "1" : "0"});
      command({"PERSIST", room_key(name)});
      command({"SADD", hosted_key(), name});
      if (room.visible) command({"SADD", set_key(room.region, room.version), name});
      if (!healthy_) break;
      hosted_[name] = h;
      it = dirty.erase(it);
    }
    for (auto it = gone.begin(); it != gone.end() && healthy_;) {
      const std::string& name = *it;
      auto h = hosted_.find(name);
      if (h != hosted_.end()) command({"SREM", set_key(h->second.info.region, h->second.info.version), name});
      command({"DEL", room_key(name), seats_key(name)});
      command({"SREM", hosted_key(), name});
      if (!healthy_) break;
      if (h != hosted_.end()) hosted_.erase(h);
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
    Reply names = command({"SMEMBERS", set_key(region, version)});
    if (!names || names.r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::vector<std::string> rooms;
    for (std::size_t i = 0; i < names.r->elements; ++i) rooms.emplace_back(names.r->element[i]->str, names.r->element[i]->len);
    for (const auto& room : rooms) {
      std::string id = random_hex(12);
      int r = reserve(room, id, hold);
      if (r < 0) command({"SREM", set_key(region, version), room});  // its key expired: forget it
      if (r <= 0) continue;
      auto a = load(room);
      if (!a) continue;
      a->ticket_id = id;
      return a;
    }
    return std::nullopt;
  }

  std::optional<Assignment> open_room(const RoomInfo& wanted, std::chrono::milliseconds hold) {
    // The live game server with the fewest players hosts the new room.
    Reply ids = command({"SMEMBERS", "rb:servers"});
    if (!ids || ids.r->type != REDIS_REPLY_ARRAY) return std::nullopt;
    std::vector<std::string> servers;
    for (std::size_t i = 0; i < ids.r->elements; ++i) servers.emplace_back(ids.r->element[i]->str, ids.r->element[i]->len);
    std::string best, best_url;
    long best_players = 0;
    for (const auto& sid : servers) {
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
    command({"SADD", "rb:server-rooms:" + best, info.name});
    if (info.visible) command({"SADD", set_key(info.region, info.version), info.name});
    std::string id = random_hex(12);
    if (reserve(info.name, id, hold) <= 0) return std::nullopt;
    // Players of the new room count toward its host at once, so a burst of creates spreads.
    command({"HINCRBY", "rb:server:" + best, "players", "1"});
    return Assignment{best_url + "/game", info, id, true};
  }

  std::pair<int, int> stats(const std::string& version, int region) {
    Reply names = command({"SMEMBERS", set_key(region, version)});
    if (!names || names.r->type != REDIS_REPLY_ARRAY) return {0, 0};
    int players = 0;
    for (std::size_t i = 0; i < names.r->elements; ++i) {
      Reply p = command({"HGET", room_key(names.r->element[i]->str), "players"});
      if (p && p.r->str) players += std::atoi(p.r->str);
    }
    return {static_cast<int>(names.r->elements), players};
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
    timeval tv{1, 0};
    ctx_ = redisConnectWithTimeout(host_.c_str(), port_, tv);
    if (!ctx_ || ctx_->err) {
      if (ctx_) redisFree(ctx_);
      ctx_ = nullptr;
    } else {
      redisSetTimeout(ctx_, tv);
    }
  }

  int reserve(const std::string& room, const std::string& id, std::chrono::milliseconds hold) {
    auto now = unix_ms();
    Reply r = command({"EVAL", kReserve, "2", room_key(room), seats_key(room), std::to_string(now),
                       std::to_string(now + static_cast<std::uint64_t>(hold.count())), id,
                       std::to_string(hold.count() + 5000)});
    if (!r || r.r->type != REDIS_REPLY_INTEGER) return 0;
    return static_cast<int>(r.r->integer);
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
  // The thread's own: the connection and what this game server has published.
  redisContext* ctx_;
  std::string host_;
  int port_;
  std::string id_, url_;
  bool serves_games_;
  bool sweeps_;
  std::chrono::steady_clock::duration period_;
  long ttl_ms_;
  std::chrono::steady_clock::time_point next_sweep_{};
  std::unordered_map<std::string, Hosted> hosted_;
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
  dir->start();
  return dir;
}

}  // namespace ringbound::rooms
