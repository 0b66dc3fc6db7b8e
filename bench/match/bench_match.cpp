// One simulated frame of a full room, headless, on one core: eight player avatars with 18 heroes
// each, the offline bot cap of bots with full armies too, 200 boxes, and every gun firing. The
// armies face each other across the arena's centre, so bullets meet bullets, heroes and boxes.
// Nobody dies (health is out of reach) and the box refill runs, so the room stays full however
// long the benchmark runs. The figure is printed as a share of the game's 33 ms frame at 30 fps.
//
// The drawn frame adds the draw list (built and counted through the null renderer), for the full
// room and against the number of armies, 1 to 64.
//
// Variants split the frame: with the guns silent (the formation, movement and physics upkeep of
// the armies alone), and the bullet ray test of Control_Amm by itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "game/data/scr_game_data.h"
#include "game/match/ai_control.h"
#include "game/match/control_amm.h"
#include "game/match/control_map.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "platform/net/network.h"
#include "platform/physics2d/physics2d.h"
#include "platform/render/system/render_service.h"

using namespace rb;

namespace {

constexpr float kDt = 1.0f / 30;
constexpr int kPlayers = 8;
constexpr int kHeroes = 18;

struct Room {
  World w;
  World::Scope scope{w};
  std::vector<Player_Control*> players;
  std::vector<AI_Control*> bots;
  Control_Amm* stopper = nullptr;
  bool guns = true;

  static WorldOptions options() {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 99;
    return o;
  }

  explicit Room(bool guns_on, int bot_count = 8, int player_count = kPlayers, bool drawn = false)
      : w(options()), guns(guns_on) {
    if (drawn) RenderService::of(w).set_headless_stats(true);
    net::Network& net = net::Network::of(w);
    net.set_offline_mode(true);
    net.create_room("room");
    w.create_object("AmmMap")->tag = "AmmMap";
    stopper = w.create_object("ControlAmm")->add_component<Control_Amm>();
    stopper->layer = {"Obstacle"};
    auto* map = w.create_object("ControlMap")->add_component<Control_Map>();
    map->maxAI_Offline = std::max(8, bot_count);
    Scr_GameData* data = Scr_GameData::In(w);
    const int kinds = int(data->hero_data.size());
    auto army = [&](GameObject& owner, int first_kind) {
      const int id = owner.get_component<net::NetworkView>()->view_id();
      for (int k = 0; k < kHeroes; ++k) {
        const std::string path = "Hero/" + data->hero_data[size_t((first_kind + k) % kinds)].objHero.name();
        GameObject* h = net.instantiate(path, Vec3(500, 500, 0), Quat(1, 0, 0, 0), 0, net::Values::array({id}));
        h->get_component<Hero_Control>()->hero_hp = 1e12f;
      }
    };
    for (int i = 0; i < player_count; ++i) {
      const float a = float(i) * 6.2831853f / float(player_count);
      GameObject* o = net.instantiate("Player", Vec3(30 * std::cos(a), 30 * std::sin(a), 0), Quat(1, 0, 0, 0));
      auto* p = o->get_component<Player_Control>();
      p->player_hp = p->player_hpmax = 1e12f;
      players.push_back(p);
      army(*o, i);
    }
    for (int i = 0; i < bot_count; ++i) {
      const float a = (float(i) + 0.5f) * 6.2831853f / float(std::max(8, bot_count));
      const float r = 45.0f + 12.0f * float(i / 8);  // rings of eight
      GameObject* o = net.instantiate_room_object("AI001", Vec3(r * std::cos(a), r * std::sin(a), 0), Quat(1, 0, 0, 0),
                                                  0, net::Values::array({"gust" + std::to_string(100 + i)}));
      auto* b = o->get_component<AI_Control>();
      b->player_hp = 1e12f;
      b->player_speed = 0;  // they hold their places in the ring
      bots.push_back(b);
      army(*o, i + 3);
    }
    // The players aim at the centre and, with the guns on, hold fire.
    w.input().set_key("Space", guns);
    for (int i = 0; i < 20; ++i) step();  // everything started, armies out of the centre
    for (auto* p : players) {
      const Vec3 at = p->transform().position();
      p->angel_move = angle_deg(-Vec2(at.x, at.y));
    }
    for (int i = 0; i < 200 && w.find_all_with_tag("Box").size() < 200; ++i) {
      Random& r = w.random();
      w.instantiate("Box", Vec3(float(r.range(-60, 60)), float(r.range(-60, 60)), 0), Quat(1, 0, 0, 0));
    }
    for (int i = 0; i < 90; ++i) step();  // three seconds: the bullet stream is at its steady state
  }
  void step() {
    for (auto* b : bots) {
      b->lock_tranform = guns ? &players[size_t(&b - &bots[0]) % players.size()]->game_object() : nullptr;
      b->move_tranform = b->transform().position();
    }
    w.step(kDt);
  }
};

void report(benchmark::State& state, Room& room) {
  state.counters["bullets"] = double(room.w.find_all_with_tag("Amm").size());
  state.counters["boxes"] = double(room.w.find_all_with_tag("Box").size());
  state.counters["heroes"] = double(room.w.find_components("Hero_Control").size());
  state.counters["contacts"] = double(Physics2D::of(room.w).contacts_last_step());
}

void BM_FullRoomFrame(benchmark::State& state) {
  Room room(true);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_FullRoomFrame)->Unit(benchmark::kMicrosecond);

// The reading where the players fill the cap themselves: eight armies and no bots.
void BM_PlayersOnlyFrame(benchmark::State& state) {
  Room room(true, 0);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_PlayersOnlyFrame)->Unit(benchmark::kMicrosecond);

// The same frame with its draw list built and counted (the null renderer: no pixels), as a
// window would have it: what the frame costs with the drawing's own share in it.
void BM_FullRoomFrameDrawn(benchmark::State& state) {
  Room room(true, 8, kPlayers, true);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_FullRoomFrameDrawn)->Unit(benchmark::kMicrosecond);

// The drawn frame against the number of armies (players first, up to eight, then bots): the
// cost of one more army should not grow with the armies already there.
void BM_ArmiesDrawn(benchmark::State& state) {
  const int armies = int(state.range(0));
  const int players = std::min(armies, kPlayers);
  Room room(true, armies - players, players, true);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_ArmiesDrawn)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Arg(48)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_FullRoomFrameGunsSilent(benchmark::State& state) {
  Room room(false);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_FullRoomFrameGunsSilent)->Unit(benchmark::kMicrosecond);

void BM_BulletRayTest(benchmark::State& state) {
  Room room(true);
  // Bullets frozen in flight: the ray test alone, over a full frame's bullets.
  room.stopper->set_enabled(false);
  for (auto _ : state) {
    room.stopper->set_enabled(true);
    room.stopper->update();
    room.stopper->set_enabled(false);
  }
  report(state, room);
}
BENCHMARK(BM_BulletRayTest)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration so main() can print the shares of a frame.
class Keep : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> us;
  std::map<int, double> armies;  // BM_ArmiesDrawn by its argument
  void ReportRuns(const std::vector<Run>& runs) override {
    // One figure per benchmark: the median when repeated, else the single run.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.run_name.args.size()) {
        armies[std::stoi(r.run_name.args)] = r.GetAdjustedRealTime();
        continue;
      }
      if (r.run_type == Run::RT_Iteration && !us.count(r.run_name.function_name))
        us[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        us[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keep keep;
  benchmark::RunSpecifiedBenchmarks(&keep);
  const double frame_us = 1e6 / 30;
  for (auto& [name, us] : keep.us)
    std::printf("%-32s %9.1f us = %6.3f%% of a 33 ms frame (goal for the full frame: 250 us, 0.75%%)\n", name.c_str(), us,
                100.0 * us / frame_us);
  if (keep.us.count("BM_FullRoomFrameDrawn") && keep.us.count("BM_FullRoomFrame"))
    std::printf("drawn / simulated full-room frame: %.1f / %.1f us = %.2f\n", keep.us["BM_FullRoomFrameDrawn"],
                keep.us["BM_FullRoomFrame"], keep.us["BM_FullRoomFrameDrawn"] / keep.us["BM_FullRoomFrame"]);
  // Cost per army between neighbouring readings: flat when the frame is linear in armies.
  int prev = 0;
  for (auto& [n, us] : keep.armies) {
    if (prev) std::printf("armies %2d -> %2d: %6.1f us per army\n", prev, n, (us - keep.armies[prev]) / (n - prev));
    else std::printf("armies %2d: %6.1f us\n", n, us);
    prev = n;
  }
  benchmark::Shutdown();
  return 0;
}
