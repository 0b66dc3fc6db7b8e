// bench_rolling_update: a rolling update of a two-server cluster under load, against real
// processes (redis-server, one master, game servers g1 and g2). Bench players play 4-player
// matches of a few seconds back to back on both servers (each player changes its nick ten times
// a second, the others must see every change); meanwhile g1 gets SIGTERM, drains, exits and is
// started again, then g2 the same. Reports the matches played, the matches lost (a player told
// "ServerShutdown", a socket lost, a change that never arrived; the goal is none), where the
// matches ran while each server drained, and how long each drain took.
// Environment: RINGBOUND_BENCH_MATCHES_AT_ONCE=4, RINGBOUND_BENCH_MATCH_SECONDS=4.
#include "process.h"
#include "rooms_client.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace ringbound::test;
using namespace ringbound::wire;
using clock_type = std::chrono::steady_clock;

namespace {

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Tally {
  std::mutex mu;
  int played = 0, lost = 0;
  std::map<std::string, int> per_server;
  std::vector<std::string> why_lost;
};

// One match: four players meet through the master and play for `seconds`.
void play_match(const std::string& master, double seconds, int id, Tally& t) {
  std::vector<std::unique_ptr<RoomsClient>> p;
  std::string room, server;
  // Players who go close their sockets themselves: a dropped one would keep its seat for a rejoin.
  struct Goodbye {
    std::vector<std::unique_ptr<RoomsClient>>& p;
    ~Goodbye() {
      for (auto& c : p) c->close();
    }
  } goodbye{p};
  for (int i = 0; i < 4; ++i) {
    p.push_back(std::make_unique<RoomsClient>("roll", 0, "m" + std::to_string(id) + "p" + std::to_string(i)));
    auto s = p.back()->enter_room(master, 5);
    if (!s) return;  // no match started: not a loss
    if (i == 0) room = s->room, server = s->game_url;
    if (s->room != room) return;  // the room filled from elsewhere; try again later
  }
  std::string lost;
  auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  for (int n = 0; clock_type::now() < end && lost.empty(); ++n) {
    RoomsClient& from = *p[n % 4];
    std::string nick = "n" + std::to_string(n);
    auto s = from.fbb.CreateString(nick);
    from.send(CreateSetProperties(from.fbb, s));
    for (auto& c : p) {
      bool seen = false;
      while (!seen) {
        const Envelope* e = c->wait({Body::PropertiesChanged, Body::Disconnected}, 3);
        if (!e) { lost = "a change did not arrive"; break; }
        if (e->body_type() == Body::Disconnected) { lost = e->body_as_Disconnected()->reason()->str(); break; }
        seen = e->body_as_PropertiesChanged()->nick() && e->body_as_PropertiesChanged()->nick()->str() == nick;
      }
      if (!lost.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& c : p) c->send(CreateLeave(c->fbb));
  std::lock_guard lock(t.mu);
  ++t.played;
  ++t.per_server[server];
  if (!lost.empty()) {
    ++t.lost;
    t.why_lost.push_back(lost);
  }
}

}  // namespace

int main() {
  const int at_once = env_int("RINGBOUND_BENCH_MATCHES_AT_ONCE", 4);
  const double match_seconds = env_int("RINGBOUND_BENCH_MATCH_SECONDS", 4);
  Process redis;
  int rport = free_port();
  if (!redis.start({"redis-server", "--port", std::to_string(rport), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"},
                   temp_path("roll-redis.log")) || !wait_port(rport)) {
    std::fprintf(stderr, "redis-server did not start\n");
    return 1;
  }
  std::string cfg = R"({"ticket_secret": "rolling-update-secret-0123456789", "heartbeat_ttl": 2, "redis": "127.0.0.1:)" +
                    std::to_string(rport) + "\"}";
  auto game = [&](const char* id) {
    auto s = std::make_unique<RoomsServer>();
    if (!s->start(cfg, {"--role", "game", "--server-id", id})) std::exit(1);
    return s;
  };
  std::unique_ptr<RoomsServer> g[2] = {game("g1"), game("g2")};
  RoomsServer master;
  if (!master.start(cfg, {"--role", "master"})) return 1;

  Tally t;
  std::atomic<bool> stop{false};
  std::vector<std::thread> players;
  std::atomic<int> next{0};
  for (int i = 0; i < at_once; ++i)
    players.emplace_back([&] {
      while (!stop) play_match(master.url("/"), match_seconds, next++, t);
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double drain_s[2] = {0, 0};
  int exit_code[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    auto t0 = clock_type::now();
    g[k]->proc.signal(SIGTERM);
    exit_code[k] = g[k]->proc.wait(120);
    drain_s[k] = std::chrono::duration<double>(clock_type::now() - t0).count();
    g[k] = game(k == 0 ? "g1" : "g2");  // the updated one
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  stop = true;
  for (auto& th : players) th.join();

  std::printf("rolling update of a two-server cluster, %d matches at once of %.0f s\n", at_once, match_seconds);
  std::printf("  matches played %d, lost %d (goal: none)\n", t.played, t.lost);
  for (const auto& w : t.why_lost) std::printf("    lost: %s\n", w.c_str());
  for (int k = 0; k < 2; ++k) std::printf("  g%d: drained and exited %d after %.2f s\n", k + 1, exit_code[k], drain_s[k]);
  for (const auto& [server, n] : t.per_server) std::printf("  %s: %d matches\n", server.c_str(), n);
  return t.lost == 0 ? 0 : 3;
}
