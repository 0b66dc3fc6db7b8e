// bench_rejoin: how long a dropped connection inside a match keeps a player out, end to end:
// the game's own online client (platform/net/online) against a real ringbound-rooms, its socket
// cut from outside for 1 to 5 s (50 cuts, the lengths in turn) with no goodbye, while every new
// connection fails until the cut ends. Measures the time from the cut to playing again (in the
// room, no longer reconnecting) and, of it, the time after the network came back; and what the
// other player saw meanwhile (leaves, joins: the goal is none).
// Environment: RINGBOUND_BENCH_CUTS=50.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "cut_transport.h"
#include "platform/core/world.h"
#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "process.h"

namespace rb::online_test {

class Taker : public Component, public net::NetCallbacks {
 public:
  RB_NO_DECLARATIONS(Taker)
  void on_joined_lobby() override { net::Network::of(world()).join_random_room(); }
  void on_join_random_failed(int, const std::string&) override {
    net::Network::of(world()).create_room("", net::RoomOptions{});
  }
  void on_player_left(const net::Player&) override { ++left; }
  void on_player_entered(const net::Player&) override { ++entered; }
  int left = 0, entered = 0;
};

}  // namespace rb::online_test

namespace rb {
using online_test::Taker;
RB_COMPONENT(Taker)
}  // namespace rb

using namespace rb;
using namespace rb::online_test;
using SteadyClock = std::chrono::steady_clock;

struct Device {
  std::unique_ptr<World> world;
  std::shared_ptr<Cable> cable = std::make_shared<Cable>();
  Taker* taker = nullptr;
  Device(const std::string& name_server, const std::string& nick) {
    WorldOptions o;
    o.name = nick;
    world = std::make_unique<World>(o);
    World::Scope s(*world);
    taker = world->create_object("Taker")->add_component<Taker>();
    net().attach_session(net::make_online_session(
        net(), net::OnlineOptions{name_server, [c = cable] { return std::make_unique<CutTransport>(c); }}));
    net().set_nick_name(nick);
  }
  void connect() {
    World::Scope s(*world);
    net().connect(net::region_code_for("eu"), "1.0");
  }
  net::Network& net() const { return net::Network::of(*world); }
};

int main() {
  const int cuts = std::getenv("RINGBOUND_BENCH_CUTS") ? std::atoi(std::getenv("RINGBOUND_BENCH_CUTS")) : 50;
  ringbound::test::RoomsServer server;
  if (!server.start()) return 1;
  Device a(server.url("/"), "alice"), b(server.url("/"), "bob");
  auto step = [&] {
    a.world->step(1.0f / 60);
    b.world->step(1.0f / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  auto until = [&](auto done, double seconds) {
    auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
    while (!done() && SteadyClock::now() < end) step();
    return done();
  };
  a.connect();  // one after the other: both asking at once would open two rooms
  until([&] { return a.net().in_room(); }, 10);
  b.connect();
  if (!until([&] { return a.net().in_room() && b.net().in_room() && a.net().players().size() == 2; }, 10)) {
    std::fprintf(stderr, "the two devices did not meet (%s, %s)\n", a.net().state_name(), b.net().state_name());
    for (const LogLine& l : a.world->log().lines()) std::fprintf(stderr, "  alice: %s\n", l.text.c_str());
    return 1;
  }
  const int room_actor = b.net().local_player()->id;
  a.taker->left = a.taker->entered = 0;  // bob's arrival is not part of it
  std::vector<double> total, after;
  int failed = 0;
  for (int i = 0; i < cuts; ++i) {
    const double d = 1 + i % 5;
    auto t0 = SteadyClock::now();
    b.cable->cut(d);
    until([&] { return b.net().reconnecting(); }, 2);
    bool back = until([&] { return b.net().in_room() && !b.net().reconnecting(); }, d + 15);
    double t = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    if (!back || b.net().local_player()->id != room_actor) {
      ++failed;
      break;
    }
    total.push_back(t);
    after.push_back(t - d);
    until([] { return false; }, 0.3);  // a moment of play between cuts
  }
  auto pct = [](std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
  };
  std::printf("rejoin after a cut of 1-5 s, %zu cuts (game client, loopback)\n", total.size());
  std::printf("  cut to playing again:      median %.3f s  p99 %.3f s\n", pct(total, 0.5), pct(total, 0.99));
  std::printf("  network back to playing:   median %.3f s  p99 %.3f s\n", pct(after, 0.5), pct(after, 0.99));
  std::printf("  the other device saw: %d leaves, %d joins (goal: none); rejoins failed: %d\n", a.taker->left,
              a.taker->entered, failed);
  return failed == 0 && a.taker->left == 0 && a.taker->entered == 0 ? 0 : 3;
}
