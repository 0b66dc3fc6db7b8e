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
    directory->join_random("1.0", 0, std::chrono::milliseconds(15000), [&](std::optional<Assignment> a) { got = a; });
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

// A game server's directory that has published N full rooms of each version and then one room
// with a free seat, and a master's directory to ask.
struct Cluster {
  explicit Cluster(int n) {
    spdlog::set_level(spdlog::level::warn);
    if (!redis.ctx) {
      error = "redis-server did not start (is it installed?)";
      return;
    }
    ServerConfig cfg;
    cfg.redis = "127.0.0.1:" + std::to_string(redis.port);
    cfg.public_url = "ws://127.0.0.1:1";
    cfg.heartbeat_ttl = 30;  // a loaded machine must not take the game server for dead mid-run
    ServerConfig game_cfg = cfg, master_cfg = cfg;
    game_cfg.role = Role::Game;
    game_cfg.server_id = "g1";
    master_cfg.role = Role::Master;
    game = make_redis_directory(game_cfg);
    master = make_redis_directory(master_cfg);
    if (!game || !master) {
      error = "cannot reach redis-server";
      return;
    }
    for (int i = 0; i < n; ++i)
      for (const char* version : {"1.0", "0.9"})
        game->players_changed(RoomInfo{std::string(version) + "-" + std::to_string(i), version, 0, 2, true, true, true}, 2);
    if (!hosted(2LL * n)) return;
    game->players_changed(RoomInfo{"open", "1.0", 0, 2, true, true, true}, 1);  // the newest
    hosted(2LL * n + 1);
  }

  bool hosted(long long rooms) {
    for (int i = 0; i < 6000 && redis.integer("SCARD rb:server-rooms:g1") != rooms; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (redis.integer("SCARD rb:server-rooms:g1") == rooms) return true;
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
  std::unique_ptr<Directory> game, master;
  std::string error;
  std::mutex mu;
  std::condition_variable cv;
};

void BM_JoinRandomCluster(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Cluster c(n);
  if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
  for (auto _ : state) {
    std::optional<Assignment> got;
    c.wait([&](auto answered) {
      c.master->join_random("1.0", 0, std::chrono::milliseconds(15000), [&, answered](std::optional<Assignment> a) {
        got = std::move(a);
        answered();
      });
    });
    if (!got || got->room.name != "open") {
      state.SkipWithError("join random missed the open room");
      break;
    }
    c.master->release("open", got->ticket_id);  // queued before the next request
  }
  state.counters["rooms"] = 2.0 * n + 1;
}
BENCHMARK(BM_JoinRandomCluster)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LobbyStatsCluster(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Cluster c(n);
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
BENCHMARK(BM_LobbyStatsCluster)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
