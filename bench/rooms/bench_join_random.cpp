// Join random against many rooms: the full rooms, the closed ones and those of other versions
// must not make it slower. Each run holds N full rooms of the player's version, N rooms of
// another version, and one room with a free seat, the newest of all.
//
// BM_JoinRandom reads this process's room table; BM_JoinRandomCluster asks a real redis-server
// (started on a free loopback port) through the cluster directory, the rooms published by a game
// server's directory in the same process, as a game server would.
#include "config.h"
#include "directory.h"
#include "loop.h"
#include "room_table.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace ringbound::rooms;

void BM_JoinRandom(benchmark::State& state) {
  std::vector<std::unique_ptr<Loop>> loops;
  loops.push_back(std::make_unique<Loop>(0, 33, 1));
  Metrics metrics;
  RoomTable table(loops, metrics);
  auto directory = make_local_directory(table, "ws://127.0.0.1:1/game");
  auto hold = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    for (const char* version : {"1.0", "0.9"}) {
      RoomInfo info{std::string(version) + "-" + std::to_string(i), version, 0, 2, true, true, true};
      auto room = table.get(info, true);
      room->seats().reserve("a" + info.name, hold);
      room->seats().reserve("b" + info.name, hold);
    }
  }
  table.get(RoomInfo{"open", "1.0", 0, 2, true, true, true}, true);
  for (auto _ : state) {
    std::optional<Assignment> got;
    directory->join_random("1.0", 0, std::chrono::milliseconds(15000), false, [&](std::optional<Assignment> a) { got = a; });
    if (!got || got->room.name != "open") state.SkipWithError("join random missed the open room");
    table.find("open")->seats().cancel(got->ticket_id);
  }
}
BENCHMARK(BM_JoinRandom)->Arg(10)->Arg(1000)->Arg(10000);

// A redis-server of the benchmark's own, gone with it.
class RedisServer {
 public:
  RedisServer() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(s);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string p = std::to_string(port);
      ::execlp("redis-server", "redis-server", "--port", p.c_str(), "--bind", "127.0.0.1", "--save", "",
               "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    for (int i = 0; i < 100 && !ctx; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      redisContext* c = redisConnect("127.0.0.1", port);
      if (c && !c->err) ctx = c;
      else if (c) redisFree(c);
    }
  }
  ~RedisServer() {
    if (ctx) redisFree(ctx);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  long long integer(const char* cmd) {
    auto* r = static_cast<redisReply*>(redisCommand(ctx, cmd));
    long long v = r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
    if (r) freeReplyObject(r);
    return v;
  }
  int port = 0;
  redisContext* ctx = nullptr;

 private:
  pid_t pid_ = -1;
};

// Per region, a game server's directory that has published N full rooms of each version and then
// one room with a free seat, and a master's directory (serving every region) to ask. Players
// join region 0; the other regions' rooms share the Redis and its key space.
struct Cluster {
  Cluster(int n, int regions) {
    spdlog::set_level(spdlog::level::warn);
    if (!redis.ctx) {
      error = "redis-server did not start (is it installed?)";
      return;
    }
    cfg.redis = "127.0.0.1:" + std::to_string(redis.port);
    cfg.public_url = "ws://127.0.0.1:1";
    cfg.heartbeat_ttl = 30;  // a loaded machine must not take the game server for dead mid-run
    cfg.regions.clear();
    for (int r = 0; r < regions; ++r) cfg.regions.push_back({r, "r" + std::to_string(r), {}});
    ServerConfig master_cfg = cfg;
    master_cfg.role = Role::Master;
    std::string err;
    master = make_redis_directory(master_cfg, err);
    for (int r = 0; r < regions && master; ++r) {
      ServerConfig game_cfg = cfg;
      game_cfg.role = Role::Game;
      game_cfg.server_id = "g" + std::to_string(r);
      game_cfg.public_url = "ws://127.0.0.1:" + std::to_string(r + 1);
      game_cfg.regions = {cfg.regions[static_cast<std::size_t>(r)]};
      games.push_back(make_redis_directory(game_cfg, err));
      if (!games.back()) break;
    }
    if (!err.empty()) {
      error = "cannot reach redis-server: " + err;
      return;
    }
    for (int r = 0; r < regions; ++r) {
      auto& game = games[static_cast<std::size_t>(r)];
      for (int i = 0; i < n; ++i)
        for (const char* version : {"1.0", "0.9"})
          game->players_changed(
              RoomInfo{std::string(version) + "-" + std::to_string(r) + "-" + std::to_string(i), version, r, 2, true, true, true}, 2);
      if (!hosted(r, 2LL * n)) return;
      game->players_changed(RoomInfo{"open-" + std::to_string(r), "1.0", r, 2, true, true, true}, 1);  // the newest
      if (!hosted(r, 2LL * n + 1)) return;
    }
  }

  bool hosted(int region, long long rooms) {
    std::string cmd = "SCARD rb:server-rooms:g" + std::to_string(region);
    for (int i = 0; i < 6000 && redis.integer(cmd.c_str()) != rooms; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (redis.integer(cmd.c_str()) == rooms) return true;
    error = "the game server's rooms did not reach Redis";
    return false;
  }

  // Runs `ask` and waits for the directory's answer.
  template <class Ask>
  void wait(Ask ask) {
    bool answered = false;
    ask([&] {
      std::lock_guard lock(mu);
      answered = true;
      cv.notify_one();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answered; });
  }

  RedisServer redis;
  ServerConfig cfg;
  std::unique_ptr<Directory> master;
  std::vector<std::unique_ptr<Directory>> games;
  std::string error;
  std::mutex mu;
  std::condition_variable cv;
};

void BM_JoinRandomCluster(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Cluster c(n, static_cast<int>(state.range(1)));
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  for (auto _ : state) {
    std::optional<Assignment> got;
    c.wait([&](auto answered) {
      c.master->join_random("1.0", 0, std::chrono::milliseconds(15000), false, [&, answered](std::optional<Assignment> a) {
        got = std::move(a);
        answered();
      });
    });
    if (!got || got->room.name != "open-0") {
      state.SkipWithError("join random missed the open room");
      break;
    }
    c.master->release("open-0", got->ticket_id);  // queued before the next request
  }
  state.counters["rooms"] = (2.0 * n + 1) * static_cast<double>(state.range(1));
}
// {full rooms per version and region, regions}: {2500, 2} is two regions of 5,001 rooms each.
BENCHMARK(BM_JoinRandomCluster)
    ->Args({10, 1})->Args({1000, 1})->Args({10000, 1})->Args({2500, 2})->Args({5000, 2})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LobbyStatsCluster(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Cluster c(n, static_cast<int>(state.range(1)));
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  for (auto _ : state) {
    int rooms = 0, players = 0;
    c.wait([&](auto answered) {
      c.master->lobby_stats("1.0", 0, [&, answered](int r, int p) {
        rooms = r;
        players = p;
        answered();
      });
    });
    if (rooms != n + 1 || players != 2 * n + 1) {
      state.SkipWithError("wrong lobby stats");
      break;
    }
  }
}
BENCHMARK(BM_LobbyStatsCluster)
    ->Args({10, 1})->Args({1000, 1})->Args({10000, 1})->Args({2500, 2})->Args({5000, 2})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

// From a game server's start (its directory connecting, sweeping what an earlier run left,
// beating) to the master's next create landing on it: a new server has no players, so the first
// room opened after it registers is its own. The region already has a busy game server.
void BM_NewGameServerFirstRoom(benchmark::State& state) {
  Cluster c(static_cast<int>(state.range(0)), 2);
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  ServerConfig cfg = c.cfg;
  cfg.role = Role::Game;
  cfg.regions = {c.cfg.regions[0]};
  cfg.public_url = "ws://127.0.0.1:99";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the busy server's next beat counts its players
  int k = 0;
  for (auto _ : state) {
    cfg.server_id = "new-" + std::to_string(++k);
    std::string err;
    auto fresh = make_redis_directory(cfg, err);
    if (!fresh) {
      state.SkipWithError(err.c_str());
      break;
    }
    std::optional<Assignment> got;
    c.wait([&](auto answered) {
      RoomInfo want{"", "1.0", 0, 8, true, true, true};
      c.master->create(want, std::chrono::milliseconds(15000), [&, answered](std::optional<Assignment> a) {
        got = std::move(a);
        answered();
      });
    });
    if (!got || got->game_url != "ws://127.0.0.1:99/game") {
      state.SkipWithError("the new game server did not get the room");
      break;
    }
    state.PauseTiming();
    fresh.reset();  // leaves Redis; its promised room runs out with its promise
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewGameServerFirstRoom)->Arg(2500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same from a real ringbound-rooms --role game: exec, settings, listening, Redis, first beat,
// then the master's next create lands on it (asked again every millisecond until it does).
void BM_NewGameServerProcessFirstRoom(benchmark::State& state) {
  Cluster c(static_cast<int>(state.range(0)), 2);
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string settings = "/tmp/bench-join-random-" + std::to_string(::getpid()) + ".json";
  {
    std::FILE* f = std::fopen(settings.c_str(), "w");
    std::fprintf(f, R"({"ticket_secret": "bench-secret-0123456789", "heartbeat_ttl": 30, "redis": "%s",)"
                    R"( "regions": [{"code": 0, "name": "r0"}], "public_url": "ws://127.0.0.1:98"})",
                 c.cfg.redis.c_str());
    std::fclose(f);
  }
  int k = 0;
  for (auto _ : state) {
    std::string id = "proc-" + std::to_string(++k);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(RINGBOUND_ROOMS_BIN, RINGBOUND_ROOMS_BIN, "--role", "game", "--port", "0", "--threads", "1",
              "--server-id", id.c_str(), "--config", settings.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    bool landed = false;
    for (int tries = 0; tries < 10000 && !landed; ++tries) {
      std::optional<Assignment> got;
      c.wait([&](auto answered) {
        RoomInfo want{"", "1.0", 0, 8, true, true, true};
        c.master->create(want, std::chrono::milliseconds(15000), [&, answered](std::optional<Assignment> a) {
          got = std::move(a);
          answered();
        });
      });
      landed = got && got->game_url == "ws://127.0.0.1:98/game";
      if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.PauseTiming();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
    if (!landed) {
      state.SkipWithError("the new game server never got a room");
      break;
    }
  }
  std::remove(settings.c_str());
}
BENCHMARK(BM_NewGameServerProcessFirstRoom)->Arg(2500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
